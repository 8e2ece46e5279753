/*
 * Runs two adb pulls on a worker thread and turns their outcome into one DownLoadState signal.
 * StartDownload stores the serial and folder and starts run(), which hands the commands to the
 * CsUpgradeProcess runner; the runner's positions come back queued to OnUpdatePos. A one-second
 * timer calls GetOutDataOutTime, which ends a stalled pull. Both reporting paths share
 * m_bReported, and a nonzero m_nStartTick marks a pull in progress.
 */
#include "DownLoadLogThread.h"
#include "QtHandOver.h"

#include "CsLog.h"
#include "CsPageCommon.h"
#include "CsSessionMgr.h"
#include "CsUpgradeProcess.h"
#include "VQRLinkerGlobal.h"

#include <QDir>
#include <chrono>

namespace {
std::function<uint64_t()>& TickFunction()
{
    static std::function<uint64_t()> tick;
    return tick;
}
}  // namespace

void DownLoadLogThread::SetTickSource(std::function<uint64_t()> source)
{
    // Stored without a lock, so install the source before a pull starts.
    TickFunction() = std::move(source);
}

uint64_t DownLoadLogThread::Tick()
{
    if (TickFunction()) return TickFunction()();
    // The added 1 keeps the value above 0, which m_nStartTick reserves for "no pull".
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count()) + 1;
}

DownLoadLogThread::DownLoadLogThread(QObject* parent) : QThread(parent)
{
    m_pProcess = new CsUpgradeProcess();
    // The runner emits on this thread's worker; the slot runs queued on the GUI thread.
    connect(m_pProcess, &CsUpgradeProcess::UpdateUpgradePos, this, &DownLoadLogThread::OnUpdatePos,
            Qt::QueuedConnection);
    connect(&m_timer, &QTimer::timeout, this, &DownLoadLogThread::GetOutDataOutTime);
    m_timer.start(1000);
}

DownLoadLogThread::~DownLoadLogThread()
{
    // run() uses m_pProcess, so the worker must have ended before the runner is deleted.
    StopDownload();
    delete m_pProcess;
    m_timer.stop();
}

void DownLoadLogThread::StartDownload(const QString& strSerial, const QString& strSaveDir)
{
    // run() reads and clears these strings, so an earlier pull must have ended before they are
    // replaced; the caller blocks until then.
    wait();
    HandOverTaken(this);
    m_strSerial = strSerial;
    m_strSaveDir = strSaveDir;
    m_bReported = false;
    start(QThread::InheritPriority);
}

void DownLoadLogThread::StopDownload()
{
    m_pProcess->Stop();
    if (m_timer.isActive()) m_timer.stop();
    wait();
    HandOverTaken(this);
}

void DownLoadLogThread::run()
{
    const HandOverOnExit ended(this);
    const int deviceId = CsSessionMgr::instance()->GetDeviceId(m_strSerial);
    // mkdir creates a single level, so the save folder itself must already exist.
    QDir().mkdir(m_strSaveDir + "/aplog");
    QDir().mkdir(m_strSaveDir + "/klog");
    bool newType = true;
    newType = g_vqrLinker.IsRunNewType(deviceId);
    const QString root = newType ? QStringLiteral("/data/revotrace") : QStringLiteral("/data/tarvo");
    const QString adb = PageAdbPath();
    QList<QStringList> commands;
    if (IsValidSerial(m_strSerial)) {
        commands = {{adb, QStringLiteral("-s"), m_strSerial, QStringLiteral("pull"), root + "/aplog", m_strSaveDir},
                    {adb, QStringLiteral("-s"), m_strSerial, QStringLiteral("pull"), root + "/klog", m_strSaveDir}};
    }
    // Arms the watchdog just before Start, so the device queries above do not count towards its 10
    // s; it is disarmed once Start returns.
    m_nStartTick = Tick();
    // With no command (a refused serial) the runner reports the failure at once.
    m_pProcess->Start(PageToolFolder(), commands, 180000);
    m_strSerial.clear();
    m_strSaveDir.clear();
    m_nStartTick = 0;
}

void DownLoadLogThread::OnUpdatePos(int nPos)
{
    if (nPos != -1 && nPos != -2) return;
    if (m_bReported.exchange(true)) return;  // the watchdog reported it already
    Q_EMIT DownLoadState(nPos == -1 ? 0 : 1);
}

void DownLoadLogThread::GetOutDataOutTime()
{
    // Loaded once: run() may reset the tick to 0 at any moment, and a second read could then make
    // the age look huge. With a start of 5000, tick 14999 still waits and 15000 goes on to the
    // progress check.
    const uint64_t start = m_nStartTick.load();
    if (start == 0) return;
    if (Tick() - start < 10000) return;
    if (m_pProcess->HasProgress()) return;
    CSLOG_INFO("log pull shows no progress after 10 s: stopped");
    m_pProcess->Kill();
    m_pProcess->Stop();
    m_nStartTick = 0;
    if (!m_bReported.exchange(true)) Q_EMIT DownLoadState(1);
}
