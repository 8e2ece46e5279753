/*
 * Draws a checkable push button as a picture with its text beside it; paintEvent takes both areas
 * from BoxRect and TextRect.
 */
#include "XCheckBox.h"

#include <QPainter>

XCheckBox::XCheckBox(QWidget* parent) : QPushButton(parent)
{
    setCheckable(true);
}

XCheckBox::~XCheckBox() = default;

QRect XCheckBox::BoxRect() const
{
    const QRect r = rect();
    QRect box = m_uncheckedPixmap.rect();
    box.moveCenter(r.center());
    box.moveLeft(r.left() + 3);
    return box;
}

QRect XCheckBox::TextRect() const
{
    QRect text = rect();
    // QRect::right() is left + width - 1, so a 16 px box spans 3 to 18 and the text starts at 21.
    text.setLeft(BoxRect().right() + 3);
    return text;
}

void XCheckBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect box = BoxRect();
    const QPixmap& picture = isChecked() ? m_checkedPixmap : m_uncheckedPixmap;
    if (!picture.isNull() && !box.isEmpty()) painter.drawPixmap(box, picture);
    painter.setFont(font());
    painter.drawText(TextRect(), m_nTextAlignment, text());
}
