/*
 * Paints and drives the calendar from two dates: m_pageDate picks the month and year on show,
 * m_selectedDate the marked day. For an animated step, a mouse release grabs the current look as
 * the old picture, changes the page or view, and lets m_animation write Factor, which asks for
 * repaints. While that runs, paintEvent blends the old picture with a new one; otherwise it calls
 * DrawPage directly. YearAt, MonthAt and DateAt turn a point back into a cell, so their grid
 * arithmetic must stay in step with DrawPage.
 */
#include "CsCalendar.h"

#include "CsCommon.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kHighlight(21, 123, 202, 255);
const QColor kHighlightText(255, 255, 255, 255);

// Restores full opacity so the caller's label is not drawn at 0.2, but leaves the white pen set,
// and the label is then drawn with it.
void FillHover(QPainter& painter, const QRect& cell)
{
    painter.setPen(kHighlightText);
    painter.setOpacity(0.2);
    painter.fillRect(cell, kHighlight);
    painter.setOpacity(1.0);
}

void FillSelected(QPainter& painter, const QRect& cell)
{
    painter.setPen(kHighlightText);
    painter.fillRect(cell, kHighlight);
    painter.setOpacity(1.0);
}

QString WeekdayName(int i)
{
    static const char* const kIds[] = {"T_sunday",   "T_monday", "T_tuesday", "T_wednesday",
                                       "T_thursday", "T_friday", "T_saturday"};
    return GetLanguageText(QString::fromLatin1(kIds[i]));
}

}  // namespace

const QColor& CsCalendar::HighlightColor()
{
    return kHighlight;
}

CsCalendar::CsCalendar(QWidget* parent)
    : QWidget(parent),
      m_pageDate(QDate::currentDate()),
      m_selectedDate(QDate::currentDate()),
      m_animation(this, "Factor", this)
{
    // Without tracking, Qt sends move events only while a button is held, and the hover marks
    // would not follow the pointer.
    setMouseTracking(true);
    // Factor runs from 0, the old page, to 1, the new one. No duration is set here, so Qt's
    // default of 250 ms applies unless it is changed through animation().
    m_animation.setStartValue(0);
    m_animation.setEndValue(1);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QPropertyAnimation::finished, this, &CsCalendar::OnAnimationDone);
}

CsCalendar::~CsCalendar()
{
    m_animation.stop();
}

// Moves the mark but not the page: m_pageDate takes the date over at the next showEvent. The year
// grid follows at once, because it is built around the selected year.
void CsCalendar::setSelectedDate(const QDate& date)
{
    m_selectedDate = date;
    update();
}

void CsCalendar::setFactor(double value)
{
    m_dFactor = value;
    update();
}

QString CsCalendar::MonthName(int nMonth)
{
    static const char* const kIds[] = {"T_january", "T_february", "T_march",     "T_april",
                                       "T_may",     "T_june",     "T_july",      "T_august",
                                       "T_september", "T_october", "T_november", "T_december"};
    // Keeps the index inside the table; a month outside 1 to 12 gives an empty string.
    if (nMonth < 1 || nMonth > 12) return {};
    return GetLanguageText(QString::fromLatin1(kIds[nMonth - 1]));
}

void CsCalendar::resizeEvent(QResizeEvent*)
{
    const QRect r = rect();
    m_headerRect = r;
    // QRect::bottom() is the last row inside, so a height of 240 gives the header rows 0 to 30,
    // and the body starts at row 30 too. The shared row counts as header, since the mouse handlers
    // test the header first.
    m_headerRect.setBottom(r.top() + r.height() / 8);
    m_prevRect = m_headerRect;
    m_prevRect.setRight(m_prevRect.left() + 30);
    m_nextRect = m_headerRect;
    m_nextRect.setLeft(m_nextRect.right() - 30);
    m_bodyRect = r;
    m_bodyRect.setTop(m_headerRect.bottom());
}

// Twelve years fill a grid of 4 by 3, with the selected year in cell 5 of page 0. In a body of 280
// by 210, offset (150, 80) is column 2, row 1, index 6; with 2024 selected that is 2024 + 6 - 5 =
// 2025. The size test keeps the divisors above 0, and -1 means no cell.
int CsCalendar::YearAt(const QPoint& pt) const
{
    if (!m_bodyRect.contains(pt) || m_bodyRect.width() < 4 || m_bodyRect.height() < 3) return -1;
    const int x = pt.x() - m_bodyRect.left();
    const int y = pt.y() - m_bodyRect.top();
    const int index = x / (m_bodyRect.width() / 4) + 4 * (y / (m_bodyRect.height() / 3));
    return index + m_selectedDate.year() + 12 * m_nYearPage - 5;
}

int CsCalendar::MonthAt(const QPoint& pt) const
{
    if (!m_bodyRect.contains(pt) || m_bodyRect.width() < 4 || m_bodyRect.height() < 3) return -1;
    const int x = pt.x() - m_bodyRect.left();
    const int y = pt.y() - m_bodyRect.top();
    return x / (m_bodyRect.width() / 4) + 4 * (y / (m_bodyRect.height() / 3)) + 1;
}

// Gives the page date when there is no cell to hit. The top seventh holds the weekday names, so
// one row is taken off y. In a body of 280 by 210, offset (90, 65) is row 1, column 2, index 9;
// March 2024 starts on a Friday, offset 5, so the result is 1 March plus 4 days, the 5th.
QDate CsCalendar::DateAt(const QPoint& pt) const
{
    if (!m_bodyRect.contains(pt) || m_bodyRect.width() < 7 || m_bodyRect.height() < 7) return m_pageDate;
    const int x = pt.x() - m_bodyRect.left();
    const int y = pt.y() - m_bodyRect.top();
    const int cw = m_bodyRect.width() / 7;
    const int ch = m_bodyRect.height() / 7;
    const QDate first(m_pageDate.year(), m_pageDate.month(), 1);
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday; modulo 7 makes Sunday 0, the first
    // column.
    const int offset = first.dayOfWeek() % 7;
    const int index = ((y - ch) / ch) * 7 + x / cw;
    return first.addDays(index - offset);
}

void CsCalendar::DrawPage(QPainter& painter, int nView)
{
    // A fresh QPixmap holds undefined pixels, and paintEvent draws the new page into one, so the
    // whole area is filled first.
    painter.fillRect(rect(), Qt::white);

    auto drawArrow = [&painter](const QRect& area, int dx, bool hovered) {
        const QPointF c = area.center();
        QPainterPath path;
        path.moveTo(c);
        path.lineTo(c.x(), c.y() - 4);
        path.lineTo(c.x() + dx, c.y());
        path.lineTo(c.x(), c.y() + 4);
        path.lineTo(c);
        painter.fillPath(path, QBrush(hovered ? Qt::blue : Qt::black));
    };
    drawArrow(m_prevRect, -8, m_bPrevHovered);
    drawArrow(m_nextRect, 8, m_bNextHovered);

    const QString yearText = GetLanguageText(QStringLiteral("T_year"));
    if (nView == 2) {
        painter.setPen(m_bTitleHovered ? Qt::blue : Qt::black);
        painter.drawText(m_headerRect, Qt::AlignCenter,
                         QStringLiteral("%1%2%3").arg(m_pageDate.year()).arg(yearText, MonthName(m_pageDate.month())));
        const int cw = m_bodyRect.width() / 7;
        const int ch = m_bodyRect.height() / 7;
        QRect cell = m_bodyRect;
        cell.setRight(cell.left() + cw);
        cell.setBottom(cell.top() + ch);
        painter.setPen(Qt::black);
        for (int i = 0; i < 7; ++i) {
            painter.drawText(cell, Qt::AlignCenter, WeekdayName(i));
            cell.translate(cw, 0);
        }
        cell.moveLeft(m_bodyRect.left());
        cell.translate(0, ch);
        const int days = m_pageDate.daysInMonth();
        const QDate first(m_pageDate.year(), m_pageDate.month(), 1);
        const int offset = first.dayOfWeek() % 7;
        // The grid opens on the Sunday on or before the 1st: for March 2024, 25 February. Its 42
        // cells cover the largest case, offset 6 plus 31 days, which is 37.
        QDate d = first.addDays(-offset);
        for (int i = 0; i < 42; ++i) {
            painter.setPen((i >= offset && i < offset + days) ? Qt::black : Qt::gray);
            if (m_bBodyHovered && d == m_hoverDate) FillHover(painter, cell);
            if (d == m_selectedDate) FillSelected(painter, cell);
            painter.drawText(cell, Qt::AlignCenter, QStringLiteral("%1").arg(d.day()));
            d = d.addDays(1);
            cell.translate(cw, 0);
            // d is already the next day here; when that is a Sunday, its cell opens a new row.
            if (d.dayOfWeek() == 7) {
                cell.moveLeft(m_bodyRect.left());
                cell.translate(0, ch);
            }
        }
        return;
    }

    const int cw = m_bodyRect.width() / 4;
    const int ch = m_bodyRect.height() / 3;
    QRect cell = m_bodyRect;
    cell.setRight(cell.left() + cw);
    cell.setBottom(cell.top() + ch);
    auto advance = [&](int i) {
        cell.translate(cw, 0);
        if (i % 4 == 0) {
            cell.moveLeft(m_bodyRect.left());
            cell.translate(0, ch);
        }
    };
    if (nView == 1) {
        painter.setPen(m_bTitleHovered ? Qt::blue : Qt::black);
        painter.drawText(m_headerRect, Qt::AlignCenter, QStringLiteral("%1%2").arg(m_pageDate.year()).arg(yearText));
        for (int i = 1; i <= 12; ++i) {
            painter.setPen(Qt::black);
            if (m_bBodyHovered && m_hoverDate.month() == i) FillHover(painter, cell);
            // The selected month is marked only on its own year's page, while the hover compares
            // the month alone, as the hovered cell belongs to the page on show.
            if (m_selectedDate.year() == m_pageDate.year() && m_selectedDate.month() == i) FillSelected(painter, cell);
            painter.drawText(cell, Qt::AlignCenter, QStringLiteral("%1").arg(MonthName(i)));
            advance(i);
        }
        return;
    }

    const int y0 = m_selectedDate.year();
    painter.drawText(m_headerRect, Qt::AlignCenter,
                     QStringLiteral("%1%2-%3%4")
                         .arg(y0 + 12 * m_nYearPage - 5)
                         .arg(yearText)
                         .arg(y0 + 12 * m_nYearPage + 6)
                         .arg(yearText));
    // Must agree with YearAt, whose index is i - 1: with 2024 selected on page 0, the cells run
    // from 2019 to 2030, as the header says.
    for (int i = 1; i <= 12; ++i) {
        const int year = y0 + 12 * m_nYearPage + i - 6;
        painter.setPen(Qt::black);
        if (m_bBodyHovered && m_hoverDate.year() == year) FillHover(painter, cell);
        if (y0 == year) FillSelected(painter, cell);
        painter.drawText(cell, Qt::AlignCenter, QStringLiteral("%1").arg(year));
        advance(i);
    }
}

// The cell that paintEvent uses as the small end of a zoom; m_nView already holds the new view by
// then. July has index 6, so column 2, row 1. The year case adds 5 as YearAt does and needs no
// page term, since climbing resets m_nYearPage.
QRect CsCalendar::ZoomCell() const
{
    const int cw = width() / 4;
    const int ch = m_bodyRect.height() / 3;
    const int index = m_nView != 0 ? m_pageDate.month() - 1 : m_pageDate.year() - m_selectedDate.year() + 5;
    QRect cell = m_bodyRect;
    cell.setRight(cell.left() + cw);
    cell.setBottom(cell.top() + ch);
    cell.translate((index % 4) * cw, (index / 4) * ch);
    return cell;
}

void CsCalendar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_bAnimating) {
        DrawPage(painter, m_nView);
        return;
    }
    // Rendered once, at the first frame, and not in StartSlide or StartZoom: those run before the
    // mouse handler has changed m_pageDate or m_nView and would capture the old page.
    if (!m_bNewRendered) {
        m_bNewRendered = true;
        QPixmap picture(size());
        QPainter offscreen(&picture);
        DrawPage(offscreen, m_nView);
        offscreen.end();
        m_newPicture = picture;
    }
    const double f = m_dFactor;
    const QRect body = m_bodyRect;
    if (m_bSliding) {
        // A width of 280 and a factor of 0.25 move the old body by 70 pixels. The new page does
        // not slide; it is squeezed into the strip set free and widens to the full body at factor
        // 1.
        const int dx = static_cast<int>(width() * f);
        const QRect oldRect = body.translated(m_bSlideToPrevious ? dx : -dx, 0);
        painter.drawPixmap(oldRect, m_oldPicture, body);
        painter.drawPixmap(m_headerRect, m_newPicture, m_headerRect);
        QRect newRect = body;
        if (m_bSlideToPrevious)
            newRect.setRight(oldRect.left());
        else
            newRect.setLeft(oldRect.right());
        painter.drawPixmap(newRect, m_newPicture, body);
        return;
    }
    const QRect cell = ZoomCell();
    const QSize bodySize = body.size();
    const QSize cellSize = cell.size();
    auto edge = [f](int from, int to) { return static_cast<int>(from + (to - from) * f); };
    painter.drawPixmap(m_headerRect, m_newPicture, m_headerRect);
    // Climbing: the old body shrinks into the cell while fading out, and the new one goes from
    // twice its size to its own while fading in, cropped to the body from its top left corner.
    if (m_bZoomingUp) {
        const QPixmap oldBody = m_oldPicture.copy(body).scaled(cellSize + (bodySize - cellSize) * (1.0 - f),
                                                               Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QPixmap newBody =
            m_newPicture.copy(body).scaled(bodySize * (2.0 - f), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        painter.setOpacity(f);
        painter.drawPixmap(body, newBody, QRect(QPoint(0, 0), bodySize));
        QRect target;
        target.setLeft(edge(body.left(), cell.left()));
        target.setTop(edge(body.top(), cell.top()));
        target.setRight(edge(body.right(), cell.right()));
        target.setBottom(edge(body.bottom(), cell.bottom()));
        painter.setOpacity(1.0 - f);
        painter.drawPixmap(target, oldBody);
    } else if (m_bZoomingDown) {
        // Descending is the reverse: the old body grows to twice its size and fades out, while the
        // new one grows from the cell to the full body on top of it.
        const QPixmap oldBody =
            m_oldPicture.copy(body).scaled(bodySize * (1.0 + f), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        painter.setOpacity(1.0 - f);
        painter.drawPixmap(body, oldBody, QRect(QPoint(0, 0), bodySize));
        const QPixmap newBody = m_newPicture.copy(body).scaled(cellSize + (bodySize - cellSize) * f,
                                                               Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QRect target;
        target.setLeft(edge(cell.left(), body.left()));
        target.setTop(edge(cell.top(), body.top()));
        target.setRight(edge(cell.right(), body.right()));
        target.setBottom(edge(cell.bottom(), body.bottom()));
        painter.setOpacity(f);
        painter.drawPixmap(target, newBody);
    }
    painter.setOpacity(1.0);
}

// Call it before changing m_pageDate, because grab() must still see the page being left. grab()
// runs paintEvent, so it also comes before m_bAnimating is set, which would make it paint an
// animation frame.
void CsCalendar::StartSlide(bool bToPrevious)
{
    m_oldPicture = grab();
    m_bAnimating = true;
    m_bSliding = true;
    m_bNewRendered = false;
    m_bSlideToPrevious = bToPrevious;
    m_animation.start();
}

// As with StartSlide, the view and page may change only after this call.
void CsCalendar::StartZoom(bool bUp)
{
    m_oldPicture = grab();
    m_bZoomingUp = bUp;
    m_bZoomingDown = !bUp;
    m_bNewRendered = false;
    m_bAnimating = true;
    m_animation.start();
}

void CsCalendar::OnAnimationDone()
{
    m_oldPicture = QPixmap();
    m_bAnimating = false;
    m_bSliding = false;
    m_bZoomingUp = false;
    m_bZoomingDown = false;
    // With m_bAnimating down, this repaint goes through DrawPage and replaces the last blended
    // frame with the live page.
    update();
}

void CsCalendar::ClearHover()
{
    m_bTitleHovered = m_bPrevHovered = m_bNextHovered = m_bBodyHovered = false;
    m_hoverDate = m_selectedDate;
}

void CsCalendar::mouseMoveEvent(QMouseEvent* event)
{
    ClearHover();
    const QPoint pos = event->pos();
    if (m_headerRect.contains(pos)) {
        if (m_prevRect.contains(pos))
            m_bPrevHovered = true;
        else if (m_nextRect.contains(pos))
            m_bNextHovered = true;
        else
            m_bTitleHovered = true;
    } else if (m_bodyRect.contains(pos)) {
        m_bBodyHovered = true;
        if (m_nView == 0)
            m_hoverDate = QDate(YearAt(pos), 1, 1);
        else if (m_nView == 1)
            m_hoverDate = QDate(m_hoverDate.year(), MonthAt(pos), 1);
        else
            m_hoverDate = DateAt(pos);
    }
    update();
}

void CsCalendar::leaveEvent(QEvent*)
{
    ClearHover();
    update();
}

void CsCalendar::mouseReleaseEvent(QMouseEvent* event)
{
    // The hover marks go first, so that the picture grabbed by StartSlide or StartZoom does not
    // carry them.
    ClearHover();
    const QPoint pos = event->pos();
    if (m_headerRect.contains(pos)) {
        if (m_prevRect.contains(pos)) {
            if (m_nView == 2) {
                StartSlide(true);
                // QDate clamps the day when the target month is shorter: 31 March 2024 back one
                // month gives 29 February.
                m_pageDate = m_pageDate.addMonths(-1);
            } else if (m_nView == 1) {
                StartSlide(true);
                m_pageDate = m_pageDate.addYears(-1);
            } else {
                --m_nYearPage;
            }
        } else if (m_nextRect.contains(pos)) {
            if (m_nView == 2) {
                StartSlide(false);
                m_pageDate = m_pageDate.addMonths(1);
            } else if (m_nView == 1) {
                StartSlide(false);
                m_pageDate = m_pageDate.addYears(1);
            } else {
                ++m_nYearPage;
            }
        } else if (m_nView > 0) {
            // Makes the year grid open on the page that holds the selected year. In the year view
            // m_nView is 0, so a click on the title does nothing.
            m_nYearPage = 0;
            StartZoom(true);
            --m_nView;
        }
    } else if (m_bodyRect.contains(pos)) {
        if (m_nView == 0) {
            const int year = YearAt(pos);
            StartZoom(false);
            m_pageDate = QDate(year, 1, 1);
            m_nView = 1;
        } else if (m_nView == 1) {
            const int month = MonthAt(pos);
            StartZoom(false);
            m_pageDate = QDate(m_pageDate.year(), month, 1);
            m_nView = 2;
        } else {
            // A grey cell belongs to a neighbouring month, so picking it also turns the page
            // there, without a slide.
            m_pageDate = DateAt(pos);
            m_selectedDate = m_pageDate;
            Q_EMIT clicked(m_selectedDate);
        }
    }
    update();
}

void CsCalendar::showEvent(QShowEvent*)
{
    // Each show starts in the day view at the selected date, whatever view or page was left
    // before.
    m_nView = 2;
    m_pageDate = m_selectedDate;
    m_hoverDate = m_pageDate;
}
