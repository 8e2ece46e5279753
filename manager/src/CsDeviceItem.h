#pragma once
// One recorder in the device list: shows its serial; a click selects it.
#include <QPushButton>

class CsDeviceItem : public QPushButton {
    Q_OBJECT
public:
    CsDeviceItem(long lDeviceId, unsigned short usPort, const QString& strSerial, QWidget* parent = nullptr);
    ~CsDeviceItem() override;

    long DeviceId() const { return m_lDeviceId; }
    unsigned short Port() const { return m_usPort; }
    QString Serial() const { return m_strSerial; }
    long LoginHandle() const { return m_lLoginHandle; }

Q_SIGNALS:
    void ItemClicked(CsDeviceItem* pItem, bool bChecked);

private:
    long m_lDeviceId;
    unsigned short m_usPort;
    QString m_strSerial;
    long m_lLoginHandle = 0;
};
