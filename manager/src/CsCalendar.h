/*
 * Shows a calendar whose state is a view, a page and a selected date. Mouse events change that
 * state, paintEvent draws it, and clicked() reports a day picked in the day view. Page and
 * selection are kept apart, so months can be leafed through without changing the selection.
 * Animated steps mix two stored pictures by m_dFactor, which m_animation writes through the Factor
 * property.
 */
#pragma once
// The program's painted calendar: a day, month and year view in one rectangle, paged
// with arrows (sliding) and climbed or descended with zooms.
#include <QDate>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QRect>
#include <QWidget>

class CsCalendar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double Factor READ factor WRITE setFactor)
public:
    explicit CsCalendar(QWidget* parent = nullptr);
    ~CsCalendar() override;

    QDate selectedDate() const { return m_selectedDate; }
    void setSelectedDate(const QDate& date);
    double factor() const { return m_dFactor; }
    void setFactor(double value);

    static QString MonthName(int nMonth);

    // Inspection, for tests and the panel.
    int view() const { return m_nView; }
    int yearPage() const { return m_nYearPage; }
    QDate pageDate() const { return m_pageDate; }
    QRect headerRect() const { return m_headerRect; }
    QRect bodyRect() const { return m_bodyRect; }
    QRect previousRect() const { return m_prevRect; }
    QRect nextRect() const { return m_nextRect; }
    bool isAnimating() const { return m_bAnimating; }
    QPropertyAnimation* animation() { return &m_animation; }

    // The point is in widget coordinates, and the rectangles it is tested against are empty until
    // the first resizeEvent.
    int YearAt(const QPoint& pt) const;
    int MonthAt(const QPoint& pt) const;
    QDate DateAt(const QPoint& pt) const;

    static const QColor& HighlightColor();

Q_SIGNALS:
    void clicked(const QDate& date);

private Q_SLOTS:
    void OnAnimationDone();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void DrawPage(QPainter& painter, int nView);
    void StartSlide(bool bToPrevious);
    void StartZoom(bool bUp);
    void ClearHover();
    QRect ZoomCell() const;

    QDate m_pageDate;
    QDate m_selectedDate;
    QDate m_hoverDate;
    // 0 is the year view, 1 the month view and 2 the day view; climbing lowers it.
    int m_nView = 2;
    // Steps of 12 years away from the grid around the selected year; negative is earlier.
    int m_nYearPage = 0;
    QRect m_headerRect;
    bool m_bTitleHovered = false;
    QRect m_bodyRect;
    QRect m_prevRect;
    bool m_bPrevHovered = false;
    QRect m_nextRect;
    bool m_bNextHovered = false;
    bool m_bBodyHovered = false;
    double m_dFactor = 0.0;
    QPropertyAnimation m_animation;
    bool m_bAnimating = false;
    QPixmap m_oldPicture;
    QPixmap m_newPicture;
    // Lowered at the start of an animation, so that paintEvent renders m_newPicture once per run.
    bool m_bNewRendered = false;
    bool m_bSliding = false;
    bool m_bSlideToPrevious = false;
    bool m_bZoomingUp = false;
    bool m_bZoomingDown = false;
};
