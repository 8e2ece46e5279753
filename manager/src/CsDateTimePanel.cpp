/*
 * Lets the user pick a day in a calendar and a time in an editor, and reports the pair as one
 * local date-time. A clicked day or Enter emits dateTimeChanged and then FocusOut, while leaving
 * the panel or losing focus emits FocusOut alone. The panel does not hide itself: the owner does
 * so on FocusOut. Showing it refreshes the caption and takes the focus.
 */
#include "CsDateTimePanel.h"

#include "CsCommon.h"
#include "CsSessionMgr.h"

#include <QKeyEvent>
#include <QPainter>

CsDateTimePanel::CsDateTimePanel(QWidget* parent)
    : QWidget(parent), m_calendar(this), m_timeEdit(this), m_caption(this)
{
    m_calendar.setGeometry(0, 0, 300, 200);
    m_timeEdit.setTime(QTime::currentTime());
    m_timeEdit.setDisplayFormat(QStringLiteral("hh:mm:ss"));
    m_caption.setText(GetLanguageText(QStringLiteral("T_timesel")));
    connect(&m_calendar, &CsCalendar::clicked, this, &CsDateTimePanel::OnDateClicked);
}

CsDateTimePanel::~CsDateTimePanel() = default;

QDateTime CsDateTimePanel::dateTime() const
{
    return QDateTime(m_calendar.selectedDate(), m_timeEdit.time(), Qt::LocalTime);
}

void CsDateTimePanel::setDateTime(const QDateTime& t)
{
    m_calendar.setSelectedDate(t.date());
    m_timeEdit.setTime(t.time());
}

void CsDateTimePanel::OnDateClicked(const QDate&)
{
    // A picked day is the choice: the panel closes.
    Q_EMIT dateTimeChanged(dateTime());
    Q_EMIT FocusOut();
}

void CsDateTimePanel::keyPressEvent(QKeyEvent* event)
{
    // Enter in the time field takes the time and closes the panel; it never reaches the
    // window, whose default button would open another picker.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        Q_EMIT dateTimeChanged(dateTime());
        Q_EMIT FocusOut();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CsDateTimePanel::OnTimeChanged(const QTime&)
{
    Q_EMIT dateTimeChanged(dateTime());
}

void CsDateTimePanel::focusOutEvent(QFocusEvent*)
{
    // Focus that moved to a direct child, such as the time editor, is still inside the panel and
    // must not close it.
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && widget->hasFocus()) return;
    }
    Q_EMIT FocusOut();
}

void CsDateTimePanel::leaveEvent(QEvent*)
{
    // Closing this way emits no dateTimeChanged.
    Q_EMIT FocusOut();
}

void CsDateTimePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

void CsDateTimePanel::showEvent(QShowEvent*)
{
    // Read again at each show, since the language may have changed after construction. Language 1
    // gets a caption 80 wide instead of 60, and the editor moves right by the same 20.
    m_caption.setText(GetLanguageText(QStringLiteral("T_timesel")));
    if (CsSessionMgr::instance()->GetLanguage() != 1) {
        m_caption.setGeometry(20, 200, 60, 30);
        m_timeEdit.setGeometry(80, 200, 210, 30);
    } else {
        m_caption.setGeometry(20, 200, 80, 30);
        m_timeEdit.setGeometry(100, 200, 210, 30);
    }
    raise();
    // The panel must hold the focus for a later loss of it to reach focusOutEvent.
    setFocus();
}
