#include "CsDebug.h"

#include "CsCommon.h"

CsDebug::CsDebug(QWidget* parent, Qt::WindowFlags flags) : CsMoveHelp(parent, flags), m_label(this)
{
    setObjectName(QStringLiteral("CsDebug"));
    m_label.setGeometry(20, 20, 600, 30);
    SwitchLanguage();
}

CsDebug::~CsDebug() = default;

void CsDebug::SetSkinPath(QString strFolder)
{
    m_strSkinPath = strFolder;
}

void CsDebug::OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus)
{
    m_strSerial = strSerial;
    m_lLoginId = lLoginId;
    m_nDevStatus = nDevStatus;
}

void CsDebug::SwitchLanguage()
{
    m_label.setText(GetLanguageText(QStringLiteral("Btn_debug")));
}

void CsDebug::showEvent(QShowEvent* event)
{
    if (parentWidget()) setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    CsMoveHelp::showEvent(event);
}
