#include "CsDevInfoMgr.h"

#include "CsCommon.h"

CsDevInfoMgr::CsDevInfoMgr(QWidget* parent, Qt::WindowFlags flags) : CsMoveHelp(parent, flags), m_label(this)
{
    setObjectName(QStringLiteral("CsDevInfoMgr"));
    m_label.setGeometry(20, 20, 600, 30);
    SwitchLanguage();
}

CsDevInfoMgr::~CsDevInfoMgr() = default;

void CsDevInfoMgr::SetSkinPath(QString strFolder)
{
    m_strSkinPath = strFolder;
}

void CsDevInfoMgr::OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus)
{
    m_strSerial = strSerial;
    m_lLoginId = lLoginId;
    m_nDevStatus = nDevStatus;
}

void CsDevInfoMgr::SwitchLanguage()
{
    m_label.setText(GetLanguageText(QStringLiteral("T_btnDevMgr")));
}

void CsDevInfoMgr::showEvent(QShowEvent* event)
{
    if (parentWidget()) setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    CsMoveHelp::showEvent(event);
}
