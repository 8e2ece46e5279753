/*
 * Reads or writes one recorder's details on a worker thread. StartOperator stores the request, and
 * run() looks up the session and chooses reading (type 0) or writing (type 1), while the index
 * selects which details are handled. A failed part clears the overall result but does not keep the
 * other selected parts from being tried. Both directions end in Report, which dispatches the
 * record and then emits the finish signal.
 */
#include "DevInfoSetThread.h"
#include "QtHandOver.h"

#include "CsCommon.h"
#include "CsLog.h"
#include "CsPageCommon.h"
#include "CsSessionMgr.h"
#include "EventManager.h"
#include "VQRLinkerGlobal.h"

#include <QDateTime>
#include <QFile>
#include <cstring>

#include "klnetsdk.h"
#include "platform/PrivateFiles.h"

DevInfoRecord::DevInfoRecord()
{
    // Zeroed as raw memory, so that each text field starts out empty and terminated.
    std::memset(&stZfyInfo, 0, sizeof(stZfyInfo));
}

// Copies at most 33 units into a zeroed field of 34, so a terminator always remains: a text of 40
// is cut to 33, and a shorter one leaves no remains of the old text behind it.
void SetZfyField(char16_t (&field)[34], const QString& strText)
{
    std::memset(field, 0, sizeof(field));
    const int n = qMin(strText.size(), 33);
    std::memcpy(field, strText.utf16(), static_cast<size_t>(n) * sizeof(char16_t));
}

// Stops at 34 units, so a field filled to the end without a terminator is not read past its
// bounds.
QString ZfyField(const char16_t (&field)[34])
{
    int n = 0;
    while (n < 34 && field[n] != 0) ++n;
    return QString::fromUtf16(field, n);
}

namespace {
QString StripLineEnds(QString text)
{
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    return text;
}
}  // namespace

DevInfoSetThread::DevInfoSetThread(QObject* parent) : QThread(parent) {}

DevInfoSetThread::~DevInfoSetThread()
{
    // A QThread must not be destroyed while it is still running.
    wait();
    HandOverTaken(this);
}

QString DevInfoSetThread::OsdFilePath()
{
    return PageToolFolder() + "/osd.txt";
}

void DevInfoSetThread::StartOperator(QString strSerial, int nOperType, int nIndex, const DevInfoRecord& record)
{
    // The previous run may still be ending after its finish signal: a start must not be lost.
    wait();
    HandOverTaken(this);
    // run() reads these members without a lock, so they may be written only after the wait above.
    // The record is copied, and the caller's own may go away at once.
    m_strSerial = strSerial;
    m_nOperType = nOperType;
    m_nIndex = nIndex;
    m_stRecord = record;
    start(QThread::InheritPriority);
}

void DevInfoSetThread::WaitFinish()
{
    wait();
    HandOverTaken(this);
}

void DevInfoSetThread::run()
{
    // Declared first, so its destructor runs last, on whichever path the run ends. An operation
    // type other than 0 or 1 ends the run without a report.
    const HandOverOnExit ended(this);
    DeviceSession session;
    CsSessionMgr::instance()->GetDeviceSession(m_strSerial, &session);
    if (m_nOperType == 0)
        GetDevInfo(session.nDeviceId);
    else if (m_nOperType == 1)
        SetDevInfo(session.nDeviceId, session.lLoginHandle);
}

// Index 0 reads everything and index 1 only the product number; another index reports success with
// the record unchanged. The record passed to StartOperator is filled in place, so a detail that
// could not be read keeps the value it came with.
void DevInfoSetThread::GetDevInfo(int nDeviceId)
{
    const QByteArray serial = m_strSerial.toUtf8();
    bool ok = true;
    if (m_nIndex != 0 && m_nIndex != 1) {
        Report(m_stRecord, true);
        return;
    }
    if (nDeviceId == 0) {
        CSLOG_INFO("DevInfoGet failed!Info: Dev:%s DevId:%d", serial.constData(), nDeviceId);
        ok = false;
    } else {
        char16_t buffer[64] = {0};
        const int ret = g_vqrLinker.GetDevProductNo(nDeviceId, buffer, 64);
        if (ret == 0) {
            buffer[63] = 0;
            m_stRecord.strDevNum = StripLineEnds(QString::fromUtf16(buffer));
            CSLOG_INFO("DevInfoGet DevNum success!Info: Dev:%s Ret:%s", serial.constData(),
                       m_stRecord.strDevNum.toUtf8().constData());
        } else {
            CSLOG_INFO("DevInfoGet DevNum failed!Info: Dev:%s Ret:%d", serial.constData(), ret);
            ok = false;
        }
    }
    if (m_nIndex == 0) {
        char16_t osd1[64] = {0};
        char16_t osd2[64] = {0};
        int ret = g_vqrLinker.GetDevOsdInfo(nDeviceId, osd1, osd2, 64);
        if (ret == 0) {
            osd1[63] = osd2[63] = 0;
            m_stRecord.strOsd1 = StripLineEnds(QString::fromUtf16(osd1));
            m_stRecord.strOsd2 = StripLineEnds(QString::fromUtf16(osd2));
            CSLOG_INFO("DevInfoGet GetDevOsdInfo success!Info: Dev:%s strOsd1:%s strOsd2:%s", serial.constData(),
                       m_stRecord.strOsd1.toUtf8().constData(), m_stRecord.strOsd2.toUtf8().constData());
        } else {
            ok = false;
            CSLOG_INFO("DevInfoGet GetDevOsdInfo failed!Info: Dev:%s Ret:%d", serial.constData(), ret);
        }
        // Read into a local block, so a failed call cannot leave the record half filled.
        KLZFY_INFO info;
        std::memset(&info, 0, sizeof(info));
        ret = g_vqrLinker.GetZFYINFO(nDeviceId, info);
        if (ret == 0) {
            m_stRecord.stZfyInfo = info;
            CSLOG_INFO("DevInfoGet GetZFYINFO success!Info: Dev:%s Ret:%d", serial.constData(), 0);
        } else {
            CSLOG_INFO("DevInfoGet GetZFYINFO failed!Info: Dev:%s Ret:%d", serial.constData(), ret);
            ok = false;
        }
    }
    Report(m_stRecord, ok);
}

// Index 0 writes everything, 1 the policeno field, 2 the unitno field, 3 the OSD texts, and 4 or 5
// just the time. The work is done on a copy, and that copy is what gets reported.
void DevInfoSetThread::SetDevInfo(int nDeviceId, long lLoginHandle)
{
    const QByteArray serial = m_strSerial.toUtf8();
    DevInfoRecord copy = m_stRecord;
    bool ok = true;
    const int index = m_nIndex;
    if (index == 0 || index == 4 || index == 5) {
        const DeviceTime t = ParseDateTime(copy.strTime);
        int set = 0;
        KLNET_DEVICE_TIME time{t.year, t.month, t.day, t.hour, t.minute, t.second};
        set = KLNET_SetDeviceTime(lLoginHandle, &time);
        // Here a nonzero result means success, the reverse of the g_vqrLinker calls below, where 0
        // does.
        if (set != 0) {
            CSLOG_INFO("DevInfoGet SetDeviceTime success!Info: Dev:%s Ret:%d", serial.constData(), 1);
        } else {
            unsigned err = 0;
            err = KLNET_GetLastError();
            CSLOG_INFO("DevInfoGet SetDeviceTime failed!Info: Dev:%s clientErr:%s", serial.constData(),
                       QByteArray::number(err).constData());
            ok = false;
        }
    }
    if (index == 0 || index == 1 || index == 2) {
        // Write back what the recorder holds now, with only the operator's fields changed,
        // so that fields this page never showed (user and unit names) survive the set.
        KLZFY_INFO current;
        std::memset(&current, 0, sizeof(current));
        int ret = g_vqrLinker.GetZFYINFO(nDeviceId, current);
        if (ret != 0) {
            CSLOG_INFO("DevInfoSet GetZFYINFO failed!Info: Dev:%s Ret:%d", serial.constData(), ret);
            ok = false;
        } else {
            // The serial number is filled in only when the recorder holds none; an existing one is
            // kept. With index 1, policeno then comes from the operator while unitno stays as the
            // recorder had it.
            if (ZfyField(current.serialno).isEmpty()) std::memcpy(current.serialno, copy.stZfyInfo.serialno, sizeof(current.serialno));
            if (index == 0 || index == 1) std::memcpy(current.policeno, copy.stZfyInfo.policeno, sizeof(current.policeno));
            if (index == 0 || index == 2) std::memcpy(current.unitno, copy.stZfyInfo.unitno, sizeof(current.unitno));
            // The report then carries the merged block and not just the fields that were entered.
            copy.stZfyInfo = current;
            ret = g_vqrLinker.SetZFYINFO(nDeviceId, copy.stZfyInfo);
            if (ret == 0) {
                CSLOG_INFO("DevInfoSet SetZFYINFO success!Info: Dev:%s Ret:%d", serial.constData(), 0);
            } else {
                ok = false;
                CSLOG_INFO("DevInfoSet SetZFYINFO failed!Info: Dev:%s Ret:%d", serial.constData(), ret);
            }
        }
    }
    if (index == 0 || index == 3) {
        const QString path = OsdFilePath();
        // Through a private temporary file and a rename: a link at the name is replaced,
        // never followed.
        std::string error;
        if (!vqr::platform::writePrivateFile(
                QFile::encodeName(path).toStdString(),
                QStringLiteral("custom1:%1 custom2:%2").arg(copy.strOsd1, copy.strOsd2).toUtf8().toStdString(),
                &error)) {
            ok = false;
            CSLOG_INFO("DevInfoSet cannot write the OSD file: %s", error.c_str());
        } else {
            const QString quoted = QStringLiteral("\"%1\"").arg(path);
            // The named string keeps the utf16() buffer alive during the call, and the file must
            // exist until the call has returned.
            const int ret = g_vqrLinker.SetDevOsdInfo(nDeviceId, reinterpret_cast<const char16_t*>(quoted.utf16()));
            if (ret == 0) {
                CSLOG_INFO("DevInfoSet SetDevOsdInfo success!Info: Dev:%s Ret:%d", serial.constData(), 0);
            } else {
                ok = false;
                CSLOG_INFO("DevInfoSet SetDevOsdInfo failed!Info: Dev:%s Ret:%d", serial.constData(), ret);
            }
        }
        // Removed after success and failure alike, so the operator's texts do not stay on disk.
        if (QFile::exists(path)) QFile::remove(path);
    }
    Report(copy, ok);
}

// The message joins serial, operation type, index and result: "SN1|1|3|1" is a successful write of
// the OSD texts for SN1. The record travels as a bare address, and SetDevInfo passes a local
// variable, so a handler must copy what it needs and not keep the pointer.
void DevInfoSetThread::Report(const DevInfoRecord& record, bool bOk)
{
    const QString msg = QStringLiteral("%1|%2|%3|%4").arg(m_strSerial).arg(m_nOperType).arg(m_nIndex).arg(bOk ? 1 : 0);
    EventManager::GetInstance(false)->Dispatch(QStringLiteral("UPDATE_PAGE_CONTENT"), msg,
                                               static_cast<qint64>(reinterpret_cast<intptr_t>(&record)));
    Q_EMIT sigOperatorFinish();
}
