#pragma once
// The playback dialog's volume panel: one vertical slider, 1..100 (no mute).
#include "CsMoveHelp.h"

class CsSlider;

class CsVolume : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsVolume(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    // Places the panel's top-left corner at pt (parent coordinates), 40 x 200.
    void MoveTo(const QPoint& pt);
    int GetValue() const;
    CsSlider* slider() const { return m_sldVolume; }

private:
    CsSlider* m_sldVolume;
};
