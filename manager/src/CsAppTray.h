/*
 * Holds the tray icon and its menu together; the owner acts on Show, Configure and Quit, and calls
 * UpdateMenuTexts after a language change.
 */
#pragma once
// The program's tray icon with its menu (show, settings, exit).
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class CsAppTray : public QObject {
    Q_OBJECT
public:
    explicit CsAppTray(QWidget* parent = nullptr);
    ~CsAppTray() override;

    void UpdateMenuTexts();
    QMenu* menu() { return &m_menu; }
    QSystemTrayIcon* trayIcon() { return &m_trayIcon; }

Q_SIGNALS:
    void Show();
    void Configure();
    void Quit();

public Q_SLOTS:
    void OnActive(QSystemTrayIcon::ActivationReason reason);

private:
    void FillMenu();

    QSystemTrayIcon m_trayIcon;
    QMenu m_menu;
};
