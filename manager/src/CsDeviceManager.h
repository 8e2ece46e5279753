#pragma once
// The device list: one tile per recorder the link library reports, at most one selected,
// each with its login button. It tells the pages which recorder is selected and whether it
// is logged in (DeviceChangeMgr: 1 selected or selected and logged out, 4 deselected, 0 a
// recorder not selected was logged out or removed, 2 the selected recorder was removed).
#include "CsDeviceLogin.h"
#include "CsMoveHelp.h"

#include <QList>
#include <QMap>
#include <QString>

class CsDeviceItem;
class CsLonginThread;
class QGridLayout;

class CsDeviceManager : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsDeviceManager(QGridLayout* grid);
    ~CsDeviceManager() override;

    void AddDevice(int nDeviceId, unsigned short usPort, QString strSerial);
    void DelDevice(int nDeviceId);
    void SetSkinPath(QString strFolder);

    int DeviceCount() const { return m_items.size(); }
    const QList<CsDeviceItem*>& Items() const { return m_items; }
    // The first tile of the device id (null when none).
    CsDeviceItem* Item(int nDeviceId) const;
    CsDeviceItem* ItemBySerial(const QString& strSerial) const;
    CsDeviceLogin* LoginDialog() { return &m_loginDlg; }
    CsLonginThread* LoginWorker(CsDeviceItem* pItem) const { return m_workers.value(pItem, nullptr); }

Q_SIGNALS:
    void DeviceChangeMgr(QString strSerial, long lLoginState, int nStatus);
    void OnSetLoginId(CsDeviceItem* pItem, long lLoginId);
    void OnSetLoginUser(CsDeviceItem* pItem, QString strUser);

public Q_SLOTS:
    void CurrentDevChanged(CsDeviceItem* pItem, bool bChecked, bool bLogin = false);
    void DeviceLoginMgr(CsDeviceItem* pItem, long lLoginId);
    void SwitchLanguage();

private Q_SLOTS:
    void OnLoginNotice(CsDeviceItem* pItem, QString strText, bool bBox);

private:
    void Login(CsDeviceItem* pItem);
    void Logout(CsDeviceItem* pItem, long lLoginId);

    QGridLayout* m_grid;
    QList<CsDeviceItem*> m_items;
    CsDeviceLogin m_loginDlg;
    QMap<CsDeviceItem*, CsLonginThread*> m_workers;
    // The tile whose login dialog is open: its button's click is still on the stack, so a
    // removal meanwhile only hides it, and it is deleted once the dialog has returned.
    CsDeviceItem* m_pDialogItem = nullptr;
    bool m_bDialogItemRemoved = false;
};
