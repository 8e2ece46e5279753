/*
 * Gives a frameless dialog its dragging, placing and stacking. Handle widgets added with
 * AddMoveWidget send their events through eventFilter, which turns mouse moves into window moves.
 * On a show that the program asks for, showEvent finds the owner, names it to the window manager
 * and centres the dialog over it. The dialog filters its own events as well, which is how Escape
 * is swallowed.
 */
#include "CsMoveHelp.h"
#include "QtHandOver.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>

CsMoveHelp::CsMoveHelp(QWidget* parent, Qt::WindowFlags)
    : QDialog(parent)
{
    // A dialog to the window manager, so that it learns the window's owner (WM_TRANSIENT_FOR)
    // and keeps the window above it; the main window makes itself a plain window.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Without this filter on itself, Escape would reach QDialog, which closes the dialog on that
    // key.
    installEventFilter(this);
}

CsMoveHelp::~CsMoveHelp() = default;

QWidget* CsMoveHelp::MainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("wigVQRManager") && w->isVisible()) return w;
    return nullptr;
}

QWidget* CsMoveHelp::Owner() const
{
    if (!isWindow() || objectName() == QLatin1String("wigVQRManager")) return nullptr;
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner && owner != this && owner->isVisible()) return owner;
    // Made without a shown parent (a notice, the playback dialog): the window it was raised
    // from, the main window at the last.
    for (QWidget* candidate : {QApplication::activeModalWidget(), QApplication::activeWindow(), MainWindow()}) {
        // A candidate may be null or the dialog itself, so both are ruled out before it is taken.
        QWidget* window = candidate ? candidate->window() : nullptr;
        if (window && window != this && window->isVisible()) return window;
    }
    return nullptr;
}

void CsMoveHelp::SetOwnerForWindowManager()
{
    if (!isWindow() || windowType() != Qt::Dialog) return;
    QWidget* owner = Owner();
    QWindow* handle = windowHandle();
    if (owner && handle && owner->windowHandle()) handle->setTransientParent(owner->windowHandle());
}

void CsMoveHelp::CenterOverOwner()
{
    QWidget* owner = Owner();
    if (!owner) return;
    const QRect area = owner->frameGeometry();
    QPoint topLeft = area.center() - QPoint(width() / 2, height() / 2);
    if (QScreen* screen = owner->screen()) {
        const QRect avail = screen->availableGeometry();
        // right() of a QRect is left + width - 1, hence the + 1: on a screen from 0 to 1919, a box
        // 400 wide goes no further right than 1520. The left edge is applied last, so a box wider
        // than the screen keeps its left side in view.
        topLeft.setX(std::max(avail.left(), std::min(topLeft.x(), avail.right() + 1 - width())));
        topLeft.setY(std::max(avail.top(), std::min(topLeft.y(), avail.bottom() + 1 - height())));
    }
    move(topLeft);
}

void CsMoveHelp::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, as on restoring a minimised window; the
    // place the user dragged it to is then kept.
    if (event->spontaneous()) return;
    // Before the window is mapped: the owner goes into WM_TRANSIENT_FOR as it maps.
    SetOwnerForWindowManager();
    CenterOverOwner();
}

void CsMoveHelp::AddMoveWidget(QWidget* pWidget)
{
    if (!pWidget) return;
    m_moveWidgets.push_back(pWidget);
    pWidget->installEventFilter(this);
}

void CsMoveHelp::RemoveMoveWidget(QWidget* pWidget)
{
    // One entry goes per call, and the event filter stays on the widget: Escape is still swallowed
    // there, but the mouse no longer drags.
    auto it = std::find(m_moveWidgets.begin(), m_moveWidgets.end(), pWidget);
    if (it != m_moveWidgets.end()) m_moveWidgets.erase(it);
}

bool CsMoveHelp::IsMoveWidget(QObject* watched) const
{
    return std::find(m_moveWidgets.begin(), m_moveWidgets.end(), watched) != m_moveWidgets.end();
}

bool CsMoveHelp::eventFilter(QObject* watched, QEvent* event)
{
    // An event another thread posted (a device event of the window) is read here first.
    HandOverTaken(event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        if (!IsMoveWidget(watched)) break;
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPos();
        if (m_bDragging) {
            // The first move after a press only records the pointer; later ones shift the window
            // by the distance from the last one.
            QPoint target = pos() + (global - m_lastPos);
            const QRect desktop = QApplication::desktop()->geometry();
            const int w = geometry().width();
            const int h = geometry().height();
            // A window 680 wide may go left to x = -630, which leaves 50 pixels to grab.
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
