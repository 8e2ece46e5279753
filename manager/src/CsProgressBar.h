/*
 * Declares a slider whose progress lives in the inherited page step rather than in a field of its
 * own, so whatever changes that step also changes what GetProgress returns. Its three signals
 * carry no value.
 */
#pragma once
// A painted progress bar whose filled part (the page step) ends in a draggable handle.
#include "CsSliderBar.h"

#include <QPoint>

class CsProgressBar : public CsSliderBar {
    Q_OBJECT
public:
    CsProgressBar(QWidget* parent, int nOrientation);

    void SetHandlePixmap(const QPixmap& pixmap);
    void SetHandleHoverPixmap(const QPixmap& pixmap);
    void SetProgress(int nProgress);
    int GetProgress() const { return m_nPageStep; }
    void SetHitMargin(int nMargin);
    bool HitHandle(const QPoint& pt) const;
    bool IsHandleHovered() const { return m_bHandleHovered; }

Q_SIGNALS:
    void LeftbuttonDown();
    void LeftbuttonUp();
    void ReleaseCapture();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect HandleRect(const QRect& r) const;

    QPixmap m_handlePixmap;
    QPixmap m_handleHoverPixmap;
    int m_nHitMargin = 5;
    bool m_bHandleHovered = false;
    QPoint m_pressPoint;
    // The initial -1 can be told from a stored progress of 0.
    int m_nPressProgress = -1;
};
