/*
 * Keeps two pictures and the text flags for a checkable button; the setters only store them and
 * request no repaint.
 */
#pragma once
// A check box drawn from two pictures followed by its text.
#include <QPixmap>
#include <QPushButton>

class XCheckBox : public QPushButton {
    Q_OBJECT
public:
    explicit XCheckBox(QWidget* parent = nullptr);
    ~XCheckBox() override;

    void SetUncheckedPixmap(const QPixmap& pixmap) { m_uncheckedPixmap = pixmap; }
    void SetCheckedPixmap(const QPixmap& pixmap) { m_checkedPixmap = pixmap; }
    void SetTextAlignment(int nFlags) { m_nTextAlignment = nFlags; }

    QRect BoxRect() const;
    QRect TextRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Its size sets the box for both states; if it is null, neither picture is drawn.
    QPixmap m_uncheckedPixmap;
    QPixmap m_checkedPixmap;
    int m_nTextAlignment = Qt::AlignLeft | Qt::AlignVCenter;
};
