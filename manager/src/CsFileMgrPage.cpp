#include "CsFileMgrPage.h"

#include "CsCommon.h"

CsFileMgrPage::CsFileMgrPage(QWidget* parent, Qt::WindowFlags flags) : CsMoveHelp(parent, flags), m_label(this)
{
    setObjectName(QStringLiteral("CsFileMgrPage"));
    m_label.setGeometry(20, 20, 600, 30);
    SwitchLanguage();
}

CsFileMgrPage::~CsFileMgrPage() = default;

void CsFileMgrPage::SetSkinPath(QString strFolder)
{
    m_strSkinPath = strFolder;
}

void CsFileMgrPage::OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus)
{
    m_strSerial = strSerial;
    m_lLoginId = lLoginId;
    m_nDevStatus = nDevStatus;
}

void CsFileMgrPage::SwitchLanguage()
{
    m_label.setText(GetLanguageText(QStringLiteral("Btn_filemgr")));
}

void CsFileMgrPage::DeviceUpgradeState(QString strSerial, bool bUpgrading)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bUpgrading)
        m_upgrading.insert(strSerial);
    else
        m_upgrading.remove(strSerial);
}

bool CsFileMgrPage::IsUpgrading(const QString& strSerial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_upgrading.contains(strSerial);
}

void CsFileMgrPage::showEvent(QShowEvent* event)
{
    if (parentWidget()) resize(parentWidget()->size());
    CsMoveHelp::showEvent(event);
}
