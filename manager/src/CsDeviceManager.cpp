#include "CsDeviceManager.h"

#include "CsDeviceItem.h"
#include "CsLog.h"

#include <QGridLayout>

CsDeviceManager::CsDeviceManager(QGridLayout* grid) : CsMoveHelp(nullptr), m_grid(grid) {}

CsDeviceManager::~CsDeviceManager()
{
    for (CsDeviceItem* item : m_items) {
        if (m_grid) m_grid->removeWidget(item);
        delete item;
    }
}

QStringList CsDeviceManager::Serials() const
{
    QStringList serials;
    for (CsDeviceItem* item : m_items) serials.append(item->Serial());
    return serials;
}

void CsDeviceManager::AddDevice(long lDeviceId, unsigned short usPort, QString strSerial)
{
    CSLOG_INFO("create device: %ld; old device size %d", lDeviceId, static_cast<int>(m_items.size()));
    if (CsDeviceItem* old = m_items.take(lDeviceId)) {
        if (m_grid) m_grid->removeWidget(old);
        if (m_selected == old) m_selected = nullptr;
        delete old;
    }
    auto* item = new CsDeviceItem(lDeviceId, usPort, strSerial);
    m_items.insert(lDeviceId, item);
    connect(item, &CsDeviceItem::ItemClicked, this, &CsDeviceManager::OnItemClicked);
    Relayout();
    item->show();
    CSLOG_INFO("create device %s; now device size %d", strSerial.toUtf8().constData(),
               static_cast<int>(m_items.size()));
}

void CsDeviceManager::DelDevice(long lDeviceId)
{
    CSLOG_INFO("DelDevice deviceID %ld ; old device size %d", lDeviceId, static_cast<int>(m_items.size()));
    CsDeviceItem* item = m_items.take(lDeviceId);
    if (!item) return;
    const QString serial = item->Serial();
    const bool selected = item == m_selected;
    if (selected) m_selected = nullptr;
    if (m_grid) m_grid->removeWidget(item);
    delete item;
    Relayout();
    Q_EMIT DeviceChangeMgr(serial, 0, selected ? 2 : 0);
}

void CsDeviceManager::Relayout()
{
    if (!m_grid) return;
    int row = 0;
    for (CsDeviceItem* item : m_items) {
        m_grid->removeWidget(item);
        m_grid->addWidget(item, row++, 0, Qt::AlignHCenter);
    }
}

void CsDeviceManager::SetSkinPath(QString) {}

void CsDeviceManager::SwitchLanguage() {}

void CsDeviceManager::OnItemClicked(CsDeviceItem* pItem, bool bChecked)
{
    if (!bChecked) {
        if (m_selected == pItem) {
            m_selected = nullptr;
            Q_EMIT DeviceChangeMgr(pItem->Serial(), pItem->LoginHandle(), 4);
        }
        return;
    }
    if (m_selected && m_selected != pItem) m_selected->setChecked(false);
    m_selected = pItem;
    Q_EMIT DeviceChangeMgr(pItem->Serial(), pItem->LoginHandle(), 1);
}
