/*
 * Builds a small panel around one vertical volume slider, styles it from the skin folder and
 * leaves it hidden until it is shown from outside.
 */
#include "CsVolume.h"

#include "CsSessionMgr.h"
#include "CsSlider.h"

#include <QHBoxLayout>

CsVolume::CsVolume(QWidget* parent, Qt::WindowFlags flags) : CsMoveHelp(parent, flags)
{
    setObjectName(QStringLiteral("wigVolume"));
    setWindowTitle(QStringLiteral("Form"));
    resize(92, 199);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(9);
    layout->setContentsMargins(0, 9, 0, 9);
    m_sldVolume = new CsSlider(this);
    m_sldVolume->setObjectName(QStringLiteral("sldVolume"));
    m_sldVolume->setOrientation(Qt::Vertical);
    // The range starts at 1, so GetValue() never returns 0; the panel opens at full volume.
    m_sldVolume->setRange(1, 100);
    m_sldVolume->setValue(100);
    m_sldVolume->setSliderPosition(100);
    layout->addWidget(m_sldVolume);
    QString sheet(QStringLiteral(
        "QSlider::groove:vertical{width:7px;border-radius:2px;margin-top:5px;margin-bottom:5px;border:1px solid #bcbcbc;}"
        "QSlider::handle:vertical{height:15px;border-image:url(@SKIN@indicate.png);border-radius:2px;margin:-7px;}"
        "QSlider::add-page:vertical{background:rgb(0,184,252);}"
        "QSlider::sub-page:vertical{background:rgb(18,20,31);}"
        "*{font-weight:75;font-size:9pt;font-family:Arial;}"));
    // The image name follows the mark directly, so the folder has to end with a slash.
    sheet.replace(QStringLiteral("@SKIN@"), CsSessionMgr::SkinFolder());
    setStyleSheet(sheet);
    hide();
}

void CsVolume::MoveTo(const QPoint& pt)
{
    // Replaces the size set in the constructor as well as the position.
    setGeometry(pt.x(), pt.y(), 40, 200);
}

int CsVolume::GetValue() const
{
    return m_sldVolume->value();
}
