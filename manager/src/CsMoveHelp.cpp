#include "CsMoveHelp.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

CsMoveHelp::CsMoveHelp(QWidget* parent, Qt::WindowFlags)
    : QDialog(parent)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    installEventFilter(this);
}

CsMoveHelp::~CsMoveHelp() = default;

void CsMoveHelp::AddMoveWidget(QWidget* pWidget)
{
    if (!pWidget) return;
    m_moveWidgets.push_back(pWidget);
    pWidget->installEventFilter(this);
}

void CsMoveHelp::RemoveMoveWidget(QWidget* pWidget)
{
    auto it = std::find(m_moveWidgets.begin(), m_moveWidgets.end(), pWidget);
    if (it != m_moveWidgets.end()) m_moveWidgets.erase(it);
}

bool CsMoveHelp::IsMoveWidget(QObject* watched) const
{
    return std::find(m_moveWidgets.begin(), m_moveWidgets.end(), watched) != m_moveWidgets.end();
}

bool CsMoveHelp::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        if (!IsMoveWidget(watched)) break;
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPos();
        if (m_bDragging) {
            QPoint target = pos() + (global - m_lastPos);
            const QRect desktop = QApplication::desktop()->geometry();
            const int w = geometry().width();
            const int h = geometry().height();
            if (target.x() < 50 - w) target.setX(50 - w);
            if (target.y() < 50 - h) target.setY(50 - h);
            if (target.x() > desktop.width() - 50) target.setX(desktop.width() - 50);
            if (target.y() > desktop.height() - 50) target.setY(desktop.height() - 50);
            move(target);
        } else {
            m_bDragging = true;
        }
        m_lastPos = global;
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (IsMoveWidget(watched)) {
            if (m_bMoveNotify && m_bDragging) OnMoveEnd();
            m_bDragging = false;
        }
        break;
    case QEvent::MouseButtonPress:
        if (IsMoveWidget(watched)) m_bDragging = false;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}
