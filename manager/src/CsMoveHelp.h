#pragma once
// Base of every window that draws its own frame: frameless, dragged by registered handle
// widgets (keeping at least 50 pixels on the desktop), deaf to the Escape key.
#include <QDialog>
#include <QPoint>
#include <vector>

class CsMoveHelp : public QDialog {
public:
    explicit CsMoveHelp(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsMoveHelp() override;

    void AddMoveWidget(QWidget* pWidget);
    void RemoveMoveWidget(QWidget* pWidget);
    void SetMoveNotify(bool bNotify) { m_bMoveNotify = bNotify; }

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The program's main window ("wigVQRManager") when it is shown, else null.
    static QWidget* MainWindow();
    // Places a window of its own centred over its owner: its parent's window, or the main
    // window for a box made without a parent (as owned dialogs open on Windows), kept on the
    // owner's screen. Pages inside the main window and the main window stay where they are.
    void CenterOverOwner();
    // The window this one belongs to: its parent's window when shown, else the window it
    // was raised from (the active modal window, the active window, the main window). Null
    // for the main window and for pages inside it.
    QWidget* Owner() const;

protected:
    // Every show of a window of its own centres it over its owner, wherever the owner has
    // moved meanwhile.
    void showEvent(QShowEvent* event) override;
    virtual void OnMoveEnd() {}

private:
    bool IsMoveWidget(QObject* watched) const;
    // Names the owner as the window's transient parent, so that the window manager keeps
    // a dialog above the window it belongs to.
    void SetOwnerForWindowManager();

    bool m_bMoveNotify = false;
    std::vector<QWidget*> m_moveWidgets;
    QPoint m_lastPos{0, 0};
    bool m_bDragging = false;
};
