/*
 * Draws a checkable button with the chosen date and time and opens a panel below it. The checked
 * state and the panel's visibility are kept equal: a toggle leads to ShowPanel, and the panel's
 * FocusOut leads back to an unchecked button. While open, the panel is a child of the top-level
 * window so that the button's borders do not clip it, and on closing it returns to the button. The
 * date itself lives in the panel, and the button reads it at each paint.
 */
#include "CsDateTime.h"

#include <QMoveEvent>
#include <QPainter>

CsDateTime::CsDateTime(QWidget* parent) : QPushButton(parent), m_panel(new CsDateTimePanel(this))
{
    m_panel->hide();
    setCheckable(true);
    // Never the window's default button: Enter elsewhere must not open the picker.
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QPushButton::toggled, this, &CsDateTime::OnButtonClicked);
    connect(m_panel, &CsDateTimePanel::FocusOut, this, &CsDateTime::HideDateTimePanel);
    connect(m_panel, &CsDateTimePanel::dateTimeChanged, this, &CsDateTime::OnDateTimeChanged);
    // Passes the panel's signal on to the button's users, after the connection above has asked for
    // a repaint.
    connect(m_panel, &CsDateTimePanel::dateTimeChanged, this, &CsDateTime::dateTimeChanged);
    if (parent) setGeometry(0, 0, parent->width(), parent->height());
}

CsDateTime::~CsDateTime()
{
    // The panel may lie in the top-level window while open: take it back first.
    delete m_panel.data();
}

void CsDateTime::SetSkinPath(const QString& strPath)
{
    // The file name is appended directly, so the path must end with a separator.
    m_normalPicture = QPixmap(strPath + "ComboBox_Normal.png");
    m_downPicture = QPixmap(strPath + "ComboBox_Down.png");
}

QDateTime CsDateTime::dateTime() const
{
    return m_panel ? m_panel->dateTime() : QDateTime();
}

void CsDateTime::setDateTime(const QDateTime& t)
{
    if (m_panel) m_panel->setDateTime(t);
}

void CsDateTime::OnButtonClicked(bool bClicked)
{
    ShowPanel(bClicked);
}

void CsDateTime::HideDateTimePanel()
{
    // If the button was checked, this already closes the panel through toggled and ShowPanel. The
    // lines below cover a button that was unchecked before.
    setChecked(false);
    if (!m_panel) return;
    m_panel->hide();
    m_panel->setParent(this);
}

void CsDateTime::OnDateTimeChanged(const QDateTime&)
{
    // The text is built in paintEvent, so a repaint is enough to show the new value.
    update();
}

void CsDateTime::ShowPanel(bool bShow)
{
    if (!m_panel) return;
    if (bShow) {
        QWidget* top = parentWidget();
        while (top && top->parentWidget()) top = top->parentWidget();
        if (top) {
            m_panel->setParent(top);
            QRect r(0, 0, m_panel->width(), m_panel->height());
            r.moveTopLeft(rect().bottomLeft());
            r.translate(0, 2);
            // The rectangle is in button coordinates and must be mapped to the window that now
            // holds the panel. With a button 30 high, bottomLeft is at y 29, so the panel starts
            // at y 31 below the button's top.
            const QRect mapped(mapTo(top, r.topLeft()), mapTo(top, r.bottomRight()));
            m_panel->setGeometry(mapped);
        }
        m_panel->adjustSize();
        m_panel->show();
    } else {
        m_panel->setParent(this);
        m_panel->hide();
    }
    // A direct call changes the state here, and toggled runs this method once more. The state is
    // then already equal, so setChecked emits nothing and the loop ends.
    setChecked(bShow);
}

QString CsDateTime::DisplayText() const
{
    const QDateTime t = dateTime();
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(t.date().year(), 4, 10, QLatin1Char('0'))
        .arg(t.date().month(), 2, 10, QLatin1Char('0'))
        .arg(t.date().day(), 2, 10, QLatin1Char('0'))
        .arg(t.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(t.time().minute(), 2, 10, QLatin1Char('0'))
        .arg(t.time().second(), 2, 10, QLatin1Char('0'));
}

void CsDateTime::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect textArea = rect();
    // The right end is kept for the arrow. In a button 200 wide, the text area ends at x 176 and
    // the arrow area runs from 176 to 199.
    textArea.setRight(textArea.right() - 23);
    QRect arrowArea = rect();
    arrowArea.setLeft(arrowArea.right() - 23);

    QRect bodySource = m_normalPicture.rect();
    bodySource.setRight(bodySource.right() - 23);
    // This cut is measured on the down picture but used for both, so the two pictures must have
    // the same size.
    QRect arrowSource = m_downPicture.rect();
    arrowSource.setLeft(arrowSource.right() - 23);

    const QPixmap& picture = isChecked() ? m_downPicture : m_normalPicture;
    if (!picture.isNull()) {
        // The left 5 pixels keep their width and only the middle part is stretched sideways, so
        // the left border looks the same at any button width.
        painter.drawPixmap(QRect(0, 0, 5, textArea.height()), picture, QRect(0, 0, 5, bodySource.height()));
        painter.drawPixmap(QRect(5, 0, textArea.width() - 5, textArea.height()), picture,
                           QRect(5, 0, bodySource.width() - 5, bodySource.height()));
        painter.drawPixmap(arrowArea, picture, arrowSource);
    }
    painter.setFont(font());
    painter.drawText(textArea, Qt::AlignCenter, DisplayText());
}

void CsDateTime::moveEvent(QMoveEvent* event)
{
    // An open panel belongs to the top-level window and does not follow the button by itself, so
    // it is shifted by the same distance.
    if (m_panel) m_panel->move(m_panel->pos() + (event->pos() - event->oldPos()));
}

void CsDateTime::focusOutEvent(QFocusEvent*)
{
    ShowPanel(false);
}
