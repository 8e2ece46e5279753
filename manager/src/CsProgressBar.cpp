/*
 * Draws a horizontal or vertical bar filled up to its progress, with a handle picture on the end
 * of the filled part, and lets the mouse move that progress. The progress is kept as the page step
 * of the base slider bar, so painting, hit testing and dragging all scale the same number by the
 * span from minimum to maximum. A press stores the starting point and progress, moves work from
 * that pair, and the release sets the final progress from the pointer's place before it signals.
 */
#include "CsProgressBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

CsProgressBar::CsProgressBar(QWidget* parent, int nOrientation) : CsSliderBar(parent, nOrientation)
{
    // Without tracking, Qt sends move events only while a button is down, and the hover picture
    // would not follow the pointer.
    setMouseTracking(true);
}

void CsProgressBar::SetHandlePixmap(const QPixmap& pixmap)
{
    m_handlePixmap = pixmap;
    update();
}

void CsProgressBar::SetHandleHoverPixmap(const QPixmap& pixmap)
{
    m_handleHoverPixmap = pixmap;
    update();
}

void CsProgressBar::SetProgress(int nProgress)
{
    // Progress is a distance from the minimum, so a range of 0 to 100 turns 130 into 100. The
    // inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    SetPageStep(std::clamp(nProgress, 0, std::max(0, m_nMaximum - m_nMinimum)));
}

void CsProgressBar::SetHitMargin(int nMargin)
{
    m_nHitMargin = nMargin;
    update();
}

// The handle rectangle on the filled area's end, from the base rectangle r.
QRect CsProgressBar::HandleRect(const QRect& r) const
{
    QRect handle(QPoint(0, 0), m_handlePixmap.size());
    // The span is a divisor below, so callers check HasValidRange() first.
    const int64_t span = m_nMaximum - m_nMinimum;
    if (m_nOrientation != 0) {
        int length = static_cast<int>(int64_t(r.height()) * m_nPageStep / span);
        if (length >= r.height()) length = r.height() - 1;
        QRect filled = r;
        filled.setTop(filled.bottom() - length);
        handle.moveCenter(QPoint(filled.center().x(), filled.top()));
    } else {
        // The product is formed in 64 bits because width times page step can exceed an int. At
        // width 200 and progress 50 of 100 the length is 100.
        int length = static_cast<int>(int64_t(r.width()) * m_nPageStep / span);
        // QRect's right edge is left + width - 1, so full progress at width 200 is cut from 200 to
        // 199 and ends exactly on the bar's last pixel.
        if (length >= r.width()) length = r.width() - 1;
        QRect filled = r;
        filled.setRight(filled.left() + length);
        handle.moveCenter(QPoint(filled.right(), filled.center().y()));
    }
    return handle;
}

bool CsProgressBar::HitHandle(const QPoint& pt) const
{
    if (!HasValidRange()) return false;
    QRect r = rect().adjusted(0, 0, -1, -1);
    if (m_nOrientation != 0)
        r.adjust(m_nHitMargin, 0, -m_nHitMargin, 0);
    else
        r.adjust(0, m_nHitMargin, 0, -m_nHitMargin);
    return HandleRect(r).contains(pt);
}

void CsProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect r = rect();
    if (m_nOrientation != 0) {
        const int d = (width() - m_backgroundPixmap.width()) / 2;
        r.adjust(d, 0, -d, 0);
    } else {
        // Centres the background's thickness in the widget: height 20 with a 6 pixel picture
        // leaves 7 on each side.
        const int d = (height() - m_backgroundPixmap.height()) / 2;
        r.adjust(0, d, 0, -d);
    }
    if (!m_backgroundPixmap.isNull()) DrawThreePieces(painter, r, m_backgroundPixmap);
    if (!HasValidRange()) return;

    const int64_t span = m_nMaximum - m_nMinimum;
    QRect filled = r;
    QRect handle = HandleRect(r);
    int offset;
    if (m_nOrientation != 0) {
        int length = static_cast<int>(int64_t(r.height()) * m_nPageStep / span);
        if (length >= r.height()) length = r.height() - 1;
        filled.setTop(filled.bottom() - length);
        if (handle.top() < -3) handle.moveTop(-3);
        if (handle.bottom() > r.bottom() + 3) handle.moveBottom(r.bottom() + 3);
        offset = static_cast<int>(int64_t(r.height()) * m_nValue / span);
        filled.translate(0, -offset);
    } else {
        int length = static_cast<int>(int64_t(r.width()) * m_nPageStep / span);
        if (length >= r.width()) length = r.width() - 1;
        filled.setRight(filled.left() + length);
        // The handle may stick out at most 3 pixels past either end; centred on the very start, a
        // 16 pixel one would otherwise hang out about 8.
        if (handle.left() < -3) handle.moveLeft(-3);
        if (handle.right() > r.right() + 3) handle.moveRight(r.right() + 3);
        offset = static_cast<int>(int64_t(r.width()) * m_nValue / span);
        filled.translate(offset, 0);
    }

    if (!m_thumbPixmap.isNull()) {
        const QRect p = m_thumbPixmap.rect();
        if (m_nOrientation == 0) {
            if (filled.width() >= p.width()) {
                painter.drawPixmap(QRect(filled.left(), filled.top(), 20, filled.height()), m_thumbPixmap,
                                   QRect(0, 0, 20, p.height()));
                painter.drawPixmap(QRect(filled.left() + 20, filled.top(), filled.width() - 20, filled.height()),
                                   m_thumbPixmap, QRect(20, 0, filled.width() - 20, p.height()));
            } else {
                // A filled part shorter than the picture shows only the picture's beginning,
                // cropped and not squeezed.
                painter.drawPixmap(filled.topLeft(), m_thumbPixmap, QRect(0, 0, filled.width(), p.height()));
            }
        } else {
            if (filled.height() >= p.height()) {
                painter.drawPixmap(QRect(filled.left(), filled.bottom() - 20, filled.width(), 21), m_thumbPixmap,
                                   QRect(0, p.bottom() - 20, p.width(), 21));
                painter.drawPixmap(QRect(filled.left(), filled.top(), filled.width(), filled.height() - 21),
                                   m_thumbPixmap, QRect(0, 0, p.width(), filled.height() - 21));
            } else {
                // Vertical bars grow upwards, so the crop keeps the picture's bottom rows.
                painter.drawPixmap(filled.topLeft(), m_thumbPixmap,
                                   QRect(0, p.height() - filled.height(), p.width(), filled.height()));
            }
        }
    }
    const QPixmap& handlePicture = m_bHandleHovered ? m_handleHoverPixmap : m_handlePixmap;
    if (!handlePicture.isNull()) painter.drawPixmap(handle, handlePicture);
}

void CsProgressBar::mousePressEvent(QMouseEvent* event)
{
    // Global coordinates, matching the ones the drag subtracts from.
    m_pressPoint = event->globalPos();
    m_nPressProgress = GetProgress();
    if (event->buttons() == Qt::LeftButton) Q_EMIT LeftbuttonDown();
}

void CsProgressBar::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() != Qt::LeftButton) {
        m_bHandleHovered = HitHandle(event->pos());
        update();
        return;
    }
    // A drag takes hold only once the pointer is on the handle. After that the hover flag keeps it
    // going even when the pointer runs ahead of the handle.
    if (!m_bHandleHovered && !HitHandle(event->pos())) {
        update();
        return;
    }
    m_bHandleHovered = true;
    const QPoint d = event->globalPos() - m_pressPoint;
    const int64_t span = m_nMaximum - m_nMinimum;
    if (m_nOrientation != 0)
        SetProgress(height() ? static_cast<int>(m_nPressProgress - int64_t(d.y()) * span / height()) : m_nPressProgress);
    else
        SetProgress(width() ? static_cast<int>(m_nPressProgress + int64_t(d.x()) * span / width()) : m_nPressProgress);
    update();
}

void CsProgressBar::mouseReleaseEvent(QMouseEvent* event)
{
    releaseMouse();
    if (event->button() != Qt::LeftButton) return;
    const int64_t span = m_nMaximum - m_nMinimum;
    if (m_nOrientation != 0)
        SetProgress(height() ? static_cast<int>(m_nMaximum - int64_t(event->pos().y()) * span / height()) : 0);
    else
        SetProgress(width() ? static_cast<int>(int64_t(event->pos().x()) * span / width()) : 0);
    // Signalled after the progress is set, so directly connected slots read the new value.
    Q_EMIT ReleaseCapture();
    Q_EMIT LeftbuttonUp();
}
