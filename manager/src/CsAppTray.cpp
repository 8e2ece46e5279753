/*
 * Builds the tray menu and passes its choices and clicks on the icon on as signals; it opens,
 * configures and ends nothing itself.
 */
#include "CsAppTray.h"

#include "CsCommon.h"
#include "CsSessionMgr.h"

#include <QAction>

CsAppTray::CsAppTray(QWidget* parent) : QObject(parent), m_trayIcon(parent), m_menu(parent)
{
    FillMenu();
    connect(&m_trayIcon, &QSystemTrayIcon::activated, this, &CsAppTray::OnActive);
    m_trayIcon.setContextMenu(&m_menu);
    m_trayIcon.setIcon(QIcon(CsSessionMgr::ProgramFolder() + "/Skin/Logo.png"));
    m_trayIcon.show();
}

// Hidden first, because m_menu, declared after m_trayIcon, is destroyed before the icon that
// refers to it.
CsAppTray::~CsAppTray()
{
    m_trayIcon.hide();
}

void CsAppTray::FillMenu()
{
    QAction* show = m_menu.addAction(GetLanguageText(QStringLiteral("T_display")));
    connect(show, &QAction::triggered, this, &CsAppTray::Show);
    QAction* configure = m_menu.addAction(GetLanguageText(QStringLiteral("T_setting")));
    connect(configure, &QAction::triggered, this, &CsAppTray::Configure);
    m_menu.addSeparator();
    QAction* quit = m_menu.addAction(GetLanguageText(QStringLiteral("T_exit")));
    connect(quit, &QAction::triggered, this, &CsAppTray::Quit);
}

void CsAppTray::UpdateMenuTexts()
{
    // clear() deletes the menu's own actions with their connections, so FillMenu can add them anew
    // in the current language; the QMenu itself stays the context menu.
    m_menu.clear();
    FillMenu();
}

void CsAppTray::OnActive(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) Q_EMIT Show();
}
