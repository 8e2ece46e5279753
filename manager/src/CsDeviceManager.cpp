/*
 * Runs the selection, login and logout behind the recorder tiles of a one-column grid. A tile's
 * signals lead to CurrentDevChanged, which keeps the selection single, and to DeviceLoginMgr,
 * which picks Login or Logout by the login handle. Login asks for the password in the shared
 * dialog and, when the adb check accepts it, leaves the network login to a worker kept for that
 * tile. m_items decides whether a tile still exists: the slots here that receive a tile pointer
 * look it up there before they use it.
 */
#include "CsDeviceManager.h"

#include "CsCommon.h"
#include "CsDeviceItem.h"
#include "CsLog.h"
#include "CsLonginThread.h"
#include "CsPageCommon.h"
#include "CsSessionMgr.h"
#include "VQRLinkerGlobal.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QThread>
#include <cstring>

#include "klnetsdk.h"

namespace {

int NetLogout(long lHandle)
{
    return KLNET_Logout(lHandle);
}

unsigned NetLastError()
{
    return KLNET_GetLastError();
}

}  // namespace

CsDeviceManager::CsDeviceManager(QGridLayout* grid) : CsMoveHelp(nullptr), m_grid(grid), m_loginDlg(this)
{
    // A queued connection can carry a tile pointer only when its type is registered.
    qRegisterMetaType<CsDeviceItem*>("CsDeviceItem*");
}

CsDeviceManager::~CsDeviceManager()
{
    // Workers go before the tiles, because StartLogin hands them a tile pointer.
    for (CsLonginThread* worker : m_workers) {
        worker->Stop();
        delete worker;
    }
    m_workers.clear();
    for (CsDeviceItem* item : m_items) {
        if (m_grid) m_grid->removeWidget(item);
        delete item;
    }
    m_items.clear();
}

CsDeviceItem* CsDeviceManager::Item(int nDeviceId) const
{
    for (CsDeviceItem* item : m_items)
        if (item->GetDeviceId() == nDeviceId) return item;
    return nullptr;
}

// Compares the serial exactly, upper and lower case included; null when no tile has it.
CsDeviceItem* CsDeviceManager::ItemBySerial(const QString& strSerial) const
{
    for (CsDeviceItem* item : m_items)
        if (item->GetSerial() == strSerial) return item;
    return nullptr;
}

void CsDeviceManager::AddDevice(int nDeviceId, unsigned short usPort, QString strSerial)
{
    CSLOG_INFO("create device: %d; old device size %d", nDeviceId, static_cast<int>(m_items.size()));
    // The serial names files, adb runs and sessions from here on: only plain ones enter.
    if (!IsValidSerial(strSerial)) {
        CSLOG_INFO("refused device %d: serial with characters outside letters, digits and . _ : - (%d characters)",
                   nDeviceId, static_cast<int>(strSerial.size()));
        return;
    }
    auto* item = new CsDeviceItem();
    item->SetDeviceId(nDeviceId);
    item->SetPort(usPort);
    item->SetSerial(strSerial);
    m_items.append(item);
    if (m_grid) {
        // The next free cell of a one-column grid.
        int row = 0;
        while (m_grid->itemAtPosition(row, 0)) ++row;
        // A row freed by a removal is used again: with rows 0 and 2 taken, the new tile goes to
        // row 1.
        m_grid->addWidget(item, row, 0, Qt::AlignHCenter);
    }
    connect(item, &CsDeviceItem::ItemClickedPage, this, &CsDeviceManager::CurrentDevChanged);
    connect(item, &CsDeviceItem::DeviceLogin, this, &CsDeviceManager::DeviceLoginMgr);
    // These two signals reach every tile; the tile pointer they carry says which one is meant.
    connect(this, &CsDeviceManager::OnSetLoginId, item, &CsDeviceItem::OnSetDevLoginState);
    connect(this, &CsDeviceManager::OnSetLoginUser, item, &CsDeviceItem::OnSetLoginDevUser);
    item->show();
    CSLOG_INFO("create device %s; now device size %d", strSerial.toUtf8().constData(),
               static_cast<int>(m_items.size()));
}

void CsDeviceManager::DelDevice(int nDeviceId)
{
    CSLOG_INFO("DelDevice deviceID %d ; old device size %d", nDeviceId, static_cast<int>(m_items.size()));
    // Stays -1 for an unknown id, and then nothing is removed.
    int index = -1;
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->GetDeviceId() == nDeviceId) {
            index = i;
            break;
        }
    }
    if (index >= 0) {
        CsDeviceItem* item = m_items[index];
        // Stop the tile's login first: its forward loop and checks see the flag; the network
        // login it may be in is bounded by the connect time-out.
        if (CsLonginThread* worker = m_workers.value(item, nullptr)) worker->Stop();
        // Unlike in Logout the result is not looked at: the tile is taken down either way.
        NetLogout(item->GetLoginHandle());
        const QString serial = item->GetSerial();
        CSLOG_INFO("Dev %s logout!", serial.toUtf8().constData());
        // Sent while the tile is still in m_items, so a slot that runs directly can still look it
        // up.
        Q_EMIT DeviceChangeMgr(serial, 0, item->IsChecked() ? 2 : 0);
        // Ends the exec call in Login with an answer other than 1, so Login returns without using
        // the tile further.
        if (m_loginDlg.GetDevSerial() == serial && m_loginDlg.isVisible()) m_loginDlg.reject();
        if (m_grid) m_grid->removeWidget(item);
        // From here on, slots that look the tile up in m_items ignore signals that still name it.
        m_items.removeAt(index);
        // The worker keeps the tile's address as its map key only; it never runs again.
        if (item == m_pDialogItem) {
            item->hide();
            m_bDialogItemRemoved = true;
        } else {
            delete item;
        }
    }
    update();
}

void CsDeviceManager::SetSkinPath(QString) {}

void CsDeviceManager::SwitchLanguage()
{
    for (CsDeviceItem* item : m_items) item->Retranslate();
}

// Reached from a tile's click and from a worker's ItemStatusChange. A tile checked with handle 7
// is announced as (serial, 7, 1); unchecking it sends (serial, 7, 4), so the receiver has to treat
// the handle as not in use on status 4.
void CsDeviceManager::CurrentDevChanged(CsDeviceItem* pItem, bool bChecked, bool bLogin)
{
    bool found = false;
    // Looping over a copy keeps the iteration valid even if a slot changes m_items meanwhile.
    const QList<CsDeviceItem*> items = m_items;
    for (CsDeviceItem* item : items) {
        if (item == pItem)
            found = true;
        else
            item->SetChecked(false);
    }
    // Until here pItem was only compared, never dereferenced, so a late signal for a removed tile
    // ends harmlessly at this point.
    if (!found) return;
    pItem->SetChecked(bChecked);
    int status = 4;
    if (bChecked) {
        status = 1;
        if (bLogin)
            ShowTipText(QStringLiteral("%1%2").arg(pItem->GetSerial(), GetLanguageText(QStringLiteral("T_loginsuccess"))));
        else
            ShowTipText(GetLanguageText(QStringLiteral("T_SelectToDev")).arg(pItem->GetSerial()));
    }
    Q_EMIT DeviceChangeMgr(pItem->GetSerial(), pItem->GetLoginHandle(), status);
}

void CsDeviceManager::DeviceLoginMgr(CsDeviceItem* pItem, long lLoginId)
{
    if (!pItem || !m_items.contains(pItem)) return;
    if (lLoginId != 0)
        Logout(pItem, lLoginId);
    else
        Login(pItem);
}

// A failed logout changes nothing, so the tile keeps its handle and the next click tries again.
// After a successful one the tile and the session are cleared before the signal goes out, so its
// receivers already find the recorder logged out.
void CsDeviceManager::Logout(CsDeviceItem* pItem, long lLoginId)
{
    const int ok = NetLogout(lLoginId);
    const QString serial = pItem->GetSerial();
    CSLOG_INFO("Dev %s logout!", serial.toUtf8().constData());
    if (!ok) {
        CSLOG_INFO("logout failed %u", NetLastError());
        return;
    }
    ShowTipText(QStringLiteral("%1%2").arg(serial, GetLanguageText(QStringLiteral("T_loginOut"))));
    pItem->SetUser(QString());
    pItem->SetLoginHandle(0);
    CsSessionMgr::instance()->SetDeviceLoginHandle(serial, 0);
    Q_EMIT DeviceChangeMgr(serial, 0, pItem->IsChecked() ? 1 : 0);
}

void CsDeviceManager::Login(CsDeviceItem* pItem)
{
    const QString serial = pItem->GetSerial();
    CSLOG_INFO("Dev %s login!", serial.toUtf8().constData());
    CsLonginThread* worker = m_workers.value(pItem, nullptr);
    if (worker && worker->IsRunning()) return;  // a login of this tile is under way

    // The dialog and a notice box run event loops while the tile's click is on the stack: a
    // removal meanwhile only hides the tile, which is deleted after the click.
    m_pDialogItem = pItem;
    m_bDialogItemRemoved = false;
    // As a destructor this runs on every return path of Login, so m_pDialogItem never outlasts the
    // call.
    struct DialogItemGuard {
        CsDeviceManager* list;
        CsDeviceItem* item;
        ~DialogItemGuard()
        {
            list->m_pDialogItem = nullptr;
            if (list->m_bDialogItemRemoved) item->deleteLater();
            list->m_bDialogItemRemoved = false;
        }
    } guard{this, pItem};
    m_loginDlg.SetDevSerial(serial);
    const int answer = m_loginDlg.exec();
    if (m_bDialogItemRemoved || answer != 1) return;
    const QString user = m_loginDlg.GetUserName();
    const QString password = m_loginDlg.GetPassword();
    if (user.isEmpty() || password.isEmpty()) return;
    const int deviceId = pItem->GetDeviceId();
    const unsigned short port = pItem->GetPort();

    int check = 3;
    check = g_vqrLinker.CheckPassword(reinterpret_cast<const char16_t*>(serial.utf16()),
                                      reinterpret_cast<const char16_t*>(password.utf16()));
    if (check == 0) {
        // The worker is made and connected once per tile and then reused; connecting it at each
        // login would deliver its signals several times.
        if (!worker) {
            worker = new CsLonginThread();
            m_workers.insert(pItem, worker);
            connect(worker, &CsLonginThread::ItemStatusChange, this, &CsDeviceManager::CurrentDevChanged);
            connect(worker, &CsLonginThread::OnSetLoginId, this, &CsDeviceManager::OnSetLoginId);
            connect(worker, &CsLonginThread::OnSetLoginUser, this, &CsDeviceManager::OnSetLoginUser);
            connect(worker, &CsLonginThread::SigLoginNotice, this, &CsDeviceManager::OnLoginNotice);
        }
        worker->StartLogin(pItem, user, password);
        return;
    }

    // The adb check refused: ask the network service directly.
    int error = 0;
    uint8_t triesLeft = 0;
    long handle = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    bool forwarded = false;
    // The comparison binds before the assignment, so forwarded becomes true when ForwordDevice
    // returns 0. There is at least one try; further ones follow 10 ms apart until 5000 ms have
    // passed.
    while (!(forwarded = g_vqrLinker.ForwordDevice(deviceId) == 0)) {
        QThread::msleep(10);
        if (elapsed.elapsed() >= 5000) break;
    }
    // Only a port this attempt forwarded leads to the recorder: whatever else listens on
    // 127.0.0.1 there never receives the credentials.
    if (!forwarded) {
        CSLOG_INFO("Dev %s port forward failed; no network login", serial.toUtf8().constData());
        // Reported like a network login that could not connect, with no tries and no lock time to
        // show.
        const LoginNotice notice = BuildLoginNotice(false, serial, KLNET_ERR_CONNECT, 0, 0,
                                                    CsSessionMgr::instance()->GetLanguage());
        OnLoginNotice(pItem, notice.strText, notice.bBox);
        return;
    }
    KLNET_DEVICE_INFO info;
    // Zeroed so that byLeftLoginTries reads 0 if the login call does not fill it in.
    std::memset(&info, 0, sizeof(info));
    handle = KLNET_Login("127.0.0.1", port, user.toUtf8().constData(), password.toUtf8().constData(), &info, &error);
    triesLeft = info.byLeftLoginTries;
    CSLOG_INFO("Dev %s client login ret %s!, Err: %d ", serial.toUtf8().constData(),
               QByteArray::number(qint64(handle)).constData(), error);
    // The recorder took the password although the adb check did not. This session served as a test
    // only: it is closed at once, ChangeConfig gets the password, and no DeviceChangeMgr is sent.
    if (handle != 0) {
        NetLogout(handle);
        ShowTipText(GetLanguageText(QStringLiteral("T_devloginNeedReboot")).arg(serial));
        g_vqrLinker.ChangeConfig(reinterpret_cast<const char16_t*>(serial.utf16()),
                                 reinterpret_cast<const char16_t*>(password.utf16()));
        return;
    }
    CSLOG_INFO("device login err; Error Code %d ; Client Errcode %s", error,
               QByteArray::number(NetLastError()).constData());
    // A lock time is passed on for error 5, or for error 9 with no tries left. Error 9 with 2
    // tries left gives 0 seconds.
    const int lockSeconds = (error == 5 || (error == 9 && triesLeft == 0)) ? pItem->GetLockSeconds() : 0;
    const LoginNotice notice =
        BuildLoginNotice(false, serial, error, triesLeft, lockSeconds, CsSessionMgr::instance()->GetLanguage());
    // Started ahead of the notice, because a box would hold this step back until the user closes
    // it.
    if (notice.bStartLock) pItem->StartLockTimer();
    OnLoginNotice(pItem, notice.strText, notice.bBox);
}

// Serves the workers' SigLoginNotice as well as the direct attempt in Login.
void CsDeviceManager::OnLoginNotice(CsDeviceItem* pItem, QString strText, bool bBox)
{
    if (!m_items.contains(pItem)) return;  // the recorder went meanwhile
    if (bBox) {
        ShowTipText(QString());
        ShowNoticeBox(strText);
    } else {
        ShowTipText(strText);
    }
}
