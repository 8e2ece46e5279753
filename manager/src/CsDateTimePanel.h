/*
 * Holds the calendar, time editor and caption of the popup and tells its owner about a choice and
 * about the wish to close.
 */
#pragma once
// The popup of the date-time picker: a calendar, a time editor and a caption.
#include "CsCalendar.h"

#include <QDateTime>
#include <QLabel>
#include <QTimeEdit>
#include <QWidget>

class CsDateTimePanel : public QWidget {
    Q_OBJECT
public:
    explicit CsDateTimePanel(QWidget* parent = nullptr);
    ~CsDateTimePanel() override;

    QDateTime dateTime() const;
    void setDateTime(const QDateTime& t);

    CsCalendar* calendar() { return &m_calendar; }
    QTimeEdit* timeEdit() { return &m_timeEdit; }
    QLabel* caption() { return &m_caption; }

Q_SIGNALS:
    void dateTimeChanged(const QDateTime& t);
    // Asks the owner to close the panel; nothing is hidden here.
    void FocusOut();

private Q_SLOTS:
    void OnDateClicked(const QDate& d);
    void OnTimeChanged(const QTime& t);

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // These widgets are members and also children of the panel. Members are destroyed before the
    // QWidget base, and each leaves its parent then, so the base does not delete them again.
    CsCalendar m_calendar;
    QTimeEdit m_timeEdit;
    QLabel m_caption;
};
