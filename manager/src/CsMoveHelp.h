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

protected:
    virtual void OnMoveEnd() {}

private:
    bool IsMoveWidget(QObject* watched) const;

    bool m_bMoveNotify = false;
    std::vector<QWidget*> m_moveWidgets;
    QPoint m_lastPos{0, 0};
    bool m_bDragging = false;
};
