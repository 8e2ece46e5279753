#include "CsAppInstall.h"

#include "CsCommon.h"

CsAppInstall::CsAppInstall(QWidget* parent, Qt::WindowFlags flags) : CsMoveHelp(parent, flags), m_label(this)
{
    setObjectName(QStringLiteral("CsAppInstall"));
    m_label.setGeometry(20, 20, 600, 30);
    SwitchLanguage();
}

CsAppInstall::~CsAppInstall() = default;

void CsAppInstall::SetSkinPath(QString strFolder)
{
    m_strSkinPath = strFolder;
}

void CsAppInstall::OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus)
{
    m_strSerial = strSerial;
    m_lLoginId = lLoginId;
    m_nDevStatus = nDevStatus;
}

void CsAppInstall::SwitchLanguage()
{
    m_label.setText(GetLanguageText(QStringLiteral("Btn_appinstall")));
}

void CsAppInstall::showEvent(QShowEvent* event)
{
    if (parentWidget()) setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    CsMoveHelp::showEvent(event);
}
