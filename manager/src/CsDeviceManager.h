#pragma once
// The device list controller: one item per online recorder in the main window's grid.
#include "CsMoveHelp.h"

#include <QMap>
#include <QString>

class CsDeviceItem;
class QGridLayout;

class CsDeviceManager : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsDeviceManager(QGridLayout* grid);
    ~CsDeviceManager() override;

    void AddDevice(long lDeviceId, unsigned short usPort, QString strSerial);
    void DelDevice(long lDeviceId);
    void SetSkinPath(QString strFolder);

    int DeviceCount() const { return m_items.size(); }
    CsDeviceItem* Item(long lDeviceId) const { return m_items.value(lDeviceId, nullptr); }
    QStringList Serials() const;

Q_SIGNALS:
    void DeviceChangeMgr(QString strSerial, long lLoginState, int nStatus);

public Q_SLOTS:
    void SwitchLanguage();

private Q_SLOTS:
    void OnItemClicked(CsDeviceItem* pItem, bool bChecked);

private:
    void Relayout();

    QGridLayout* m_grid;
    QMap<long, CsDeviceItem*> m_items;
    CsDeviceItem* m_selected = nullptr;
};
