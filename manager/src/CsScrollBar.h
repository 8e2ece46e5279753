#pragma once
// A painted scroll bar whose thumb is dragged with the mouse; reports its value.
#include "CsSliderBar.h"

#include <QPoint>

class CsScrollBar : public CsSliderBar {
    Q_OBJECT
public:
    CsScrollBar(QWidget* parent, int nOrientation);
    bool HitThumb(const QPoint& pt) const;

Q_SIGNALS:
    void CurrentVal(int nVal);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint m_pressPoint{0, 0};
    int m_nPressValue = -1;
    bool m_bDragged = false;
    bool m_bPressedOnThumb = false;
};
