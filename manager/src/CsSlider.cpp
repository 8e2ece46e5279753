/*
 * Turns a mouse press into a jump to the pressed position and tracks the held button between press
 * and release.
 */
#include "CsSlider.h"

#include <QMouseEvent>

CsSlider::CsSlider(QWidget* parent) : QSlider(parent) {}

void CsSlider::mousePressEvent(QMouseEvent* event)
{
    m_bPressed = true;
    const double span = maximum() - minimum();
    int value = 0;
    if (orientation() == Qt::Horizontal) {
        const int w = width() - 10;
        if (w != 0) value = static_cast<int>(event->pos().x() * 1.0 / w * span + minimum());
    } else if (orientation() == Qt::Vertical) {
        const int h = height() - 10;
        // Qt's y grows downwards, so it is measured from the bottom: with height 110 and range 0
        // to 100, y 25 gives 75.
        if (h != 0) value = static_cast<int>((h - event->pos().y()) * 1.0 / h * span + minimum());
    }
    if (value < 0) value = 0;
    setValue(value);
    QSlider::mousePressEvent(event);
}

void CsSlider::mouseReleaseEvent(QMouseEvent* event)
{
    m_bPressed = false;
    QSlider::mouseReleaseEvent(event);
}
