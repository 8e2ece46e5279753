/*
 * Turns mouse input into the slider's value. A press stores the value and global position; moves
 * begun on the thumb work from that pair, while a left release without a drag jumps to the clicked
 * place. Both paths emit CurrentVal with the value SetValue left.
 */
#include "CsScrollBar.h"

#include <QMouseEvent>

CsScrollBar::CsScrollBar(QWidget* parent, int nOrientation) : CsSliderBar(parent, nOrientation) {}

bool CsScrollBar::HitThumb(const QPoint& pt) const
{
    QRect thumb;
    if (!ThumbRect(rect().adjusted(0, 0, -1, -1), &thumb)) return false;
    return thumb.contains(pt);
}

void CsScrollBar::mousePressEvent(QMouseEvent* event)
{
    m_bDragged = false;
    m_nPressValue = m_nValue;
    m_pressPoint = event->globalPos();
    m_bPressedOnThumb = HitThumb(event->pos());
    event->accept();
}

void CsScrollBar::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() != Qt::LeftButton || !m_bPressedOnThumb) return;
    m_bDragged = true;
    const QPoint d = event->globalPos() - m_pressPoint;
    // With a span of 1000 and a height of 200, a 20 pixel drag adds 20 * 1000 / 200 = 100. The
    // product is 64-bit because an int could overflow.
    const int64_t span = m_nMaximum - m_nMinimum;
    int64_t value;
    if (m_nOrientation != 0)
        value = height() ? m_nPressValue + int64_t(d.y()) * span / height() : m_nPressValue;
    else
        value = width() ? m_nPressValue + int64_t(d.x()) * span / width() : m_nPressValue;
    SetValue(static_cast<int>(value));
    Q_EMIT CurrentVal(m_nValue);
    update();
    event->accept();
}

void CsScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_bDragged) {
        m_bDragged = false;
    } else if (event->button() == Qt::LeftButton) {
        const int64_t span = m_nMaximum - m_nMinimum;
        if (m_nOrientation != 0)
            SetValue(height() ? static_cast<int>(int64_t(event->pos().y()) * span / height()) : 0);
        else
            SetValue(width() ? static_cast<int>(int64_t(event->pos().x()) * span / width()) : 0);
        Q_EMIT CurrentVal(m_nValue);
    }
    event->accept();
}

// QWidget's own handler would call mousePressEvent a second time.
void CsScrollBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}
