/*
 * Runs one login attempt on a worker thread: device login, storage mode, port forwarding, then the
 * network login through the forwarded local port. StartLogin copies the inputs before the thread
 * starts, and run() reports back through signals and the session manager. The atomic running flag
 * is both the busy mark and the stop request; run() checks it between steps and clears it when an
 * attempt ends.
 */
#include "CsLonginThread.h"
#include "QtHandOver.h"

#include "CsCommon.h"
#include "CsDeviceItem.h"
#include "CsLog.h"
#include "CsPageCommon.h"
#include "CsSessionMgr.h"
#include "VQRLinkerGlobal.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <cstring>

#include "klnetsdk.h"

CsLonginThread::CsLonginThread(QObject* parent) : QThread(parent) {}

CsLonginThread::~CsLonginThread()
{
    // A QThread must not be destroyed while its thread still runs, so the worker is stopped and
    // waited for first.
    Stop();
}

void CsLonginThread::StartLogin(CsDeviceItem* pItem, const QString& strUser, const QString& strPassword)
{
    // Both checks are needed: run() clears the flag shortly before the thread really ends, and in
    // that gap only isRunning() still holds off a new start.
    if (m_bRunning.load() || isRunning()) return;  // a running login keeps its inputs
    HandOverTaken(this);  // a finished earlier run
    m_pItem = pItem;
    m_strUser = strUser;
    m_strPassword = strPassword;
    if (pItem) {
        m_nDeviceId = pItem->GetDeviceId();
        m_usPort = pItem->GetPort();
        m_strSerial = pItem->GetSerial();
    }
    m_bRunning = true;
    start(QThread::InheritPriority);
}

void CsLonginThread::Stop()
{
    // Clearing the flag interrupts no call in progress, so wait() can block until the current
    // device or network call returns.
    m_bRunning = false;
    wait();
    HandOverTaken(this);
}

void CsLonginThread::run()
{
    const HandOverOnExit ended(this);
    if (!m_pItem) {
        m_bRunning = false;
        return;
    }
    if (!m_bRunning.load()) return;
    const QByteArray serial = m_strSerial.toUtf8();
    CSLOG_INFO("Dev %s CheckPassword success!", serial.constData());
    bool skipMsdc = false;
    // A nonzero result only skips the storage mode switch; the attempt still goes on to port
    // forwarding and the network login.
    if (g_vqrLinker.LoginDevice(m_nDeviceId, reinterpret_cast<const char16_t*>(m_strPassword.utf16())) != 0) {
        CSLOG_INFO("login device failed ");
        skipMsdc = true;
    }
    if (!skipMsdc) {
        const int msdc = g_vqrLinker.setMSDC(m_nDeviceId);
        CSLOG_INFO("SET MSDC RET %d! device :%s", msdc, serial.constData());
        if (msdc != 0) {
            ShowTipText(GetLanguageText(QStringLiteral("T_SetMSDCErr")).arg(m_strSerial));
            m_bRunning = false;
            return;
        }
    }
    QElapsedTimer elapsed;
    elapsed.start();
    bool forwarded = false;
    // Tries at least once unless stopped, then again after each 10 ms pause. The time spent inside
    // the calls counts towards the 50000 ms limit too, so the number of tries is not fixed.
    while (m_bRunning.load() && !(forwarded = g_vqrLinker.ForwordDevice(m_nDeviceId) == 0)) {
        QThread::msleep(10);
        if (elapsed.elapsed() >= 50000) break;
    }
    // A stop during the wait ends the attempt without a notice, even if the port was forwarded
    // just before.
    if (!m_bRunning.load()) return;
    // Only a port this attempt forwarded leads to the recorder: whatever else listens on
    // 127.0.0.1 there never receives the credentials.
    if (!forwarded) {
        CSLOG_INFO("Dev %s port forward failed; no network login", serial.constData());
        const LoginNotice notice = BuildLoginNotice(true, m_strSerial, KLNET_ERR_CONNECT, 0, 0,
                                                    CsSessionMgr::instance()->GetLanguage());
        if (m_bRunning.load()) Q_EMIT SigLoginNotice(m_pItem, notice.strText, notice.bBox);
        m_bRunning = false;
        return;
    }

    long handle = 0;
    int error = 0;
    uint8_t triesLeft = 0;
    KLNET_DEVICE_INFO info;
    std::memset(&info, 0, sizeof(info));
    handle = KLNET_Login("127.0.0.1", m_usPort, m_strUser.toUtf8().constData(), m_strPassword.toUtf8().constData(),
                         &info, &error);
    triesLeft = info.byLeftLoginTries;
    CSLOG_INFO("Dev %s client login ret %s!, Err: %d ", serial.constData(), QByteArray::number(qint64(handle)).constData(),
               error);
    if (handle != 0) {
        Q_EMIT OnSetLoginId(m_pItem, handle);
        Q_EMIT OnSetLoginUser(m_pItem, m_strUser);
        DeviceSession session;
        session.strSerial = m_strSerial;
        session.strUserName = m_strUser;
        session.strPassword = m_strPassword;
        session.lLoginHandle = handle;
        session.usPort = m_usPort;
        session.nDeviceId = m_nDeviceId;
        // The session is stored before ItemStatusChange goes out, so whoever handles that signal
        // can already look it up.
        CsSessionMgr::instance()->SetDeviceSession(session);
        Q_EMIT ItemStatusChange(m_pItem, true, true);
        m_bRunning = false;
        return;
    }
    unsigned lastError = 0;
    lastError = KLNET_GetLastError();
    CSLOG_INFO("device login err; Error Code %d ; Client Errcode %s", error, QByteArray::number(lastError).constData());
    // The tile lives until the list has stopped this worker, so its lock may be read here.
    const int lockSeconds = (error == 5 || (error == 9 && triesLeft == 0)) ? m_pItem->GetLockSeconds() : 0;
    const LoginNotice notice =
        BuildLoginNotice(true, m_strSerial, error, triesLeft, lockSeconds, CsSessionMgr::instance()->GetLanguage());
    // Queued, so the slot runs in the tile's own thread and not in this worker. The call goes by
    // name, so renaming the slot breaks it only at run time.
    if (notice.bStartLock) QMetaObject::invokeMethod(m_pItem, "StartLockTimer", Qt::QueuedConnection);
    if (m_bRunning.load()) Q_EMIT SigLoginNotice(m_pItem, notice.strText, notice.bBox);
    m_bRunning = false;
}
