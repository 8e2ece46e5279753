#include "CsUpgrade.h"

#include "CsCommon.h"

CsUpgrade::CsUpgrade(QWidget* parent) : QWidget(parent), m_label(this)
{
    setObjectName(QStringLiteral("CsUpgrade"));
    m_label.setGeometry(20, 20, 600, 30);
    SwitchLanguage();
}

CsUpgrade::~CsUpgrade() = default;

void CsUpgrade::SetSkinPath(QString strFolder)
{
    m_strSkinPath = strFolder;
}

void CsUpgrade::OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus)
{
    m_strSerial = strSerial;
    m_lLoginId = lLoginId;
    m_nDevStatus = nDevStatus;
}

void CsUpgrade::SwitchLanguage()
{
    m_label.setText(GetLanguageText(QStringLiteral("Btn_upgrademgr")));
}

void CsUpgrade::showEvent(QShowEvent* event)
{
    if (parentWidget()) setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    QWidget::showEvent(event);
}
