#pragma once
// A painted bar: range, value, page step (the thumb's length), colours and optional
// three-piece skin pictures, horizontal (0) or vertical (any other value).
#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QWidget>

class CsSliderBar : public QWidget {
public:
    CsSliderBar(QWidget* parent, int nOrientation);
    ~CsSliderBar() override;

    void SetRange(int nMin, int nMax);
    void SetValue(int nValue);
    int GetValue() const { return m_nValue; }
    void SetPageStep(int nStep);
    int GetPageStep() const { return m_nPageStep; }
    int GetMinimum() const { return m_nMinimum; }
    int GetMaximum() const { return m_nMaximum; }
    int GetOrientation() const { return m_nOrientation; }
    void SetFrameColor(const QColor& color) { m_frameColor = color; }
    void SetBackgroundColor(const QColor& color) { m_backgroundColor = color; }
    void SetThumbColor(const QColor& color) { m_thumbColor = color; }
    void SetBackgroundPixmap(const QPixmap& pixmap) { m_backgroundPixmap = pixmap; }
    void SetThumbPixmap(const QPixmap& pixmap) { m_thumbPixmap = pixmap; }

    // Whether the range allows a thumb, and the thumb within a base rectangle.
    bool HasValidRange() const;
    bool ThumbRect(const QRect& base, QRect* pThumb) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void DrawThreePieces(QPainter& painter, const QRect& r, const QPixmap& picture);

    int m_nOrientation;
    int m_nMinimum = 0;
    int m_nMaximum = 0;
    int m_nValue = 0;
    int m_nPageStep = 0;
    QColor m_frameColor{193, 194, 196};
    QColor m_backgroundColor{193, 194, 196};
    QColor m_thumbColor{130, 160, 174, 255};
    QPixmap m_backgroundPixmap;
    QPixmap m_thumbPixmap;
};
