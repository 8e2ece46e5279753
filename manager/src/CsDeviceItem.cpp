#include "CsDeviceItem.h"

CsDeviceItem::CsDeviceItem(long lDeviceId, unsigned short usPort, const QString& strSerial, QWidget* parent)
    : QPushButton(parent), m_lDeviceId(lDeviceId), m_usPort(usPort), m_strSerial(strSerial)
{
    setObjectName(QStringLiteral("CsDeviceItem_%1").arg(strSerial));
    setCheckable(true);
    setFixedSize(168, 60);
    setText(strSerial);
    setStyleSheet(QStringLiteral("QPushButton{color:white;background:rgb(57,61,87);border-radius:4px;}"
                                 "QPushButton:checked{background:rgb(21,123,202);}"));
    connect(this, &QPushButton::clicked, this, [this](bool checked) { Q_EMIT ItemClicked(this, checked); });
}

CsDeviceItem::~CsDeviceItem() = default;
