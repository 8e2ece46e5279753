/*
 * Paints a bar whose thumb shows how large a page is and where it lies within a range. The setters
 * here store numbers and ask for a repaint; paintEvent then draws the background, gets the thumb
 * from ThumbRect and draws it as a skin picture or a plain fill. Range and page step belong before
 * the value, since SetValue clamps against both. An invalid range leaves just the background.
 */
#include "CsSliderBar.h"

#include <QPainter>
#include <algorithm>

CsSliderBar::CsSliderBar(QWidget* parent, int nOrientation) : QWidget(parent), m_nOrientation(nOrientation) {}

CsSliderBar::~CsSliderBar() = default;

void CsSliderBar::SetRange(int nMin, int nMax)
{
    m_nMinimum = nMin;
    m_nMaximum = nMax;
    update();
}

void CsSliderBar::SetValue(int nValue)
{
    // The last page must still fit: with range 0 to 100 and page step 20, 95 becomes 80. The outer
    // max lets the minimum win when the page is longer than the range.
    m_nValue = std::max(std::min(nValue, m_nMaximum - m_nPageStep), m_nMinimum);
    update();
}

void CsSliderBar::SetPageStep(int nStep)
{
    m_nPageStep = nStep;
    update();
}

bool CsSliderBar::HasValidRange() const
{
    // Fails for the initial 0 to 0 range, which keeps ThumbRect from dividing by zero.
    return m_nMinimum >= 0 && m_nMinimum <= m_nValue && m_nValue <= m_nMaximum &&
           m_nPageStep <= m_nMaximum - m_nMinimum && m_nMaximum - m_nMinimum > 0;
}

bool CsSliderBar::ThumbRect(const QRect& base, QRect* pThumb) const
{
    if (!HasValidRange()) return false;
    const int64_t span = m_nMaximum - m_nMinimum;
    QRect thumb = base;
    if (m_nOrientation != 0) {
        // With height 200, range 0 to 100, page step 20 and value 50, the length is 40 and the
        // offset 100. The products are taken in 64 bits so that large numbers do not overflow an
        // int.
        int length = static_cast<int>(int64_t(base.height()) * m_nPageStep / span);
        // QRect's bottom edge is inclusive, so top + length spans length + 1 pixels; the cap keeps
        // a full page at exactly the base height.
        if (length >= base.height()) length = base.height() - 1;
        const int offset = static_cast<int>(int64_t(base.height()) * m_nValue / span);
        thumb.setBottom(thumb.top() + length);
        thumb.translate(0, offset);
    } else {
        int length = static_cast<int>(int64_t(base.width()) * m_nPageStep / span);
        if (length >= base.width()) length = base.width() - 1;
        const int offset = static_cast<int>(int64_t(base.width()) * m_nValue / span);
        thumb.setRight(thumb.left() + length);
        thumb.translate(offset, 0);
    }
    if (pThumb) *pThumb = thumb;
    return true;
}

void CsSliderBar::DrawThreePieces(QPainter& painter, const QRect& r, const QPixmap& picture)
{
    const QRect p = picture.rect();
    if (m_nOrientation != 0) {
        painter.drawPixmap(QRect(r.left(), r.top(), r.width(), 20), picture, QRect(0, 0, p.width(), 20));
        painter.drawPixmap(QRect(r.left(), r.top() + 20, r.width(), r.height() - 40), picture,
                           QRect(0, 20, p.width(), p.height() - 40));
        // bottom() is the last row itself, so 21 rows are needed to reach it: at height 100 the
        // stretched middle covers rows 20 to 79 and this end 79 to 99.
        painter.drawPixmap(QRect(r.left(), r.bottom() - 20, r.width(), 21), picture,
                           QRect(0, p.bottom() - 20, p.width(), 21));
    } else {
        painter.drawPixmap(QRect(r.left(), r.top(), 20, r.height()), picture, QRect(0, 0, 20, p.height()));
        painter.drawPixmap(QRect(r.left() + 20, r.top(), r.width() - 40, r.height()), picture,
                           QRect(20, 0, p.width() - 40, p.height()));
        painter.drawPixmap(QRect(r.right() - 20, r.top(), 21, r.height()), picture,
                           QRect(p.right() - 20, 0, 21, p.height()));
    }
}

void CsSliderBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect r = rect();
    if (!m_backgroundPixmap.isNull()) {
        DrawThreePieces(painter, r, m_backgroundPixmap);
    } else {
        painter.fillRect(rect(), m_backgroundColor);
        // drawRect with a thin pen reaches one pixel past the right and bottom, so the rectangle
        // shrinks to keep the frame inside the widget.
        if (m_thumbPixmap.isNull()) r.adjust(0, 0, -1, -1);
        const QPen previous = painter.pen();
        painter.setPen(m_frameColor);
        painter.drawRect(r);
        painter.setPen(previous);
    }

    QRect thumb;
    if (!ThumbRect(r, &thumb)) return;
    if (!m_thumbPixmap.isNull()) {
        const QRect p = m_thumbPixmap.rect();
        if (m_nOrientation != 0) {
            int c = height() / 100;
            // On a bar under 1600 pixels high the two ends take 16 pixels together, 8 each; a
            // thumb shorter than 16 has no room for them and is drawn in one piece.
            if (c < 16 && thumb.height() >= 16) c = 16;
            if (c < 16 && thumb.height() < 16) {
                painter.drawPixmap(thumb, m_thumbPixmap);
            } else {
                const int h = c / 2;
                painter.drawPixmap(QRect(thumb.left(), thumb.top(), thumb.width(), h), m_thumbPixmap,
                                   QRect(0, 0, p.width(), h));
                painter.drawPixmap(QRect(thumb.left(), thumb.top() + h, thumb.width(), thumb.height() - c),
                                   m_thumbPixmap, QRect(0, h, p.width(), p.height() - c));
                painter.drawPixmap(QRect(thumb.left(), thumb.bottom() - h, thumb.width(), h + 1), m_thumbPixmap,
                                   QRect(0, p.bottom() - h, p.width(), h + 1));
            }
        } else {
            int c = width() / 100;
            if (c < 16 && thumb.width() >= 16) c = 16;
            if (c < 16 && thumb.width() < 16) {
                painter.drawPixmap(thumb, m_thumbPixmap);
            } else {
                const int h = c / 2;
                painter.drawPixmap(QRect(thumb.left(), thumb.top(), h, thumb.height()), m_thumbPixmap,
                                   QRect(0, 0, h, p.height()));
                painter.drawPixmap(QRect(thumb.left() + h, thumb.top(), thumb.width() - c, thumb.height()),
                                   m_thumbPixmap, QRect(h, 0, p.width() - c, p.height()));
                painter.drawPixmap(QRect(thumb.right() - h, thumb.top(), h + 1, thumb.height()), m_thumbPixmap,
                                   QRect(p.right() - h, 0, h + 1, p.height()));
            }
            const int span = m_nMaximum - m_nMinimum;
            // The text is the page's share of the range, not the value: page step 25 in 0 to 200
            // reads 12%. The span is above zero here because ThumbRect succeeded.
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(m_nPageStep * 100 / span));
        }
        return;
    }
    thumb.setLeft(thumb.left() + 1);
    thumb.setTop(thumb.top() + 1);
    // A frame in its own colour needs one more free pixel on each side.
    if (m_frameColor != m_backgroundColor) thumb.adjust(1, 1, -1, -1);
    painter.fillRect(thumb, m_thumbColor);
}
