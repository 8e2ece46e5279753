/*
 * Does the page's slow work on other threads: one thread checks the chosen file, and each pool
 * task runs adb for one recorder. SetParam has to come before the pool starts a task; run() then
 * goes through the packages in turn, uses a CsInstallProcess for each and gathers the failure
 * texts. Results leave by signal, FindAppFile after a file check and SigInstallFinish at the end
 * of a task.
 */
#include "CsAppInstallWorkers.h"
#include "QtHandOver.h"

#include "CsCommon.h"
#include "CsLog.h"
#include "CsPageCommon.h"

#include <QFileInfo>
#include <chrono>

QueryAppThread::QueryAppThread(QObject* parent, std::atomic<bool>* pbFinding) : QThread(parent), m_pbFinding(pbFinding)
{
    // Needed to carry the map in a queued signal from this thread to the receiver's.
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
}

QueryAppThread::~QueryAppThread()
{
    Stop();
}

void QueryAppThread::Start(const QString& strPath, int nQueryType)
{
    // run() reads m_strPath and m_nQueryType without a lock, so the earlier run must end before
    // they are written; the caller blocks until then.
    wait();
    HandOverTaken(this);
    *m_pbFinding = true;
    m_strPath = strPath;
    m_nQueryType = nQueryType;
    start(QThread::InheritPriority);
}

void QueryAppThread::Stop()
{
    *m_pbFinding = false;
    // run() does not look at the flag, so this waits for the check to finish instead of cutting it
    // short.
    wait();
    HandOverTaken(this);
}

void QueryAppThread::run()
{
    const HandOverOnExit ended(this);
    if (m_nQueryType == 0) {
        // The found package travels in the signal; nothing is shared with the page.
        QMap<QString, QString> found;
        if (!m_strPath.isEmpty()) {
            const QFileInfo info(m_strPath);
            if (info.fileName().contains(QLatin1String(".apk"), Qt::CaseInsensitive))
                found.insert(info.fileName(), info.filePath());
        }
        m_strPath.clear();
        // The page clears its busy flag when it has taken the result from this signal, so
        // it never sees the query done without its package.
        Q_EMIT FindAppFile(!found.isEmpty(), found);
        return;
    }
    *m_pbFinding = false;
}

CsInstallProcess::CsInstallProcess() : QObject(nullptr) {}

CsInstallProcess::~CsInstallProcess()
{
    m_runner.stop();
}

void CsInstallProcess::Stop()
{
    m_runner.stop();
}

int CsInstallProcess::Start(const QString& strWorkDir, const QStringList& argv, int nTimeoutMs)
{
    vqr::platform::ProcessOptions options;
    for (const QString& a : argv) options.argv.push_back(a.toStdString());
    options.workingDirectory = strWorkDir.toStdString();
    options.silenceTimeout = std::chrono::milliseconds(nTimeoutMs);
    options.maxCapture = 1u << 20;
    // A string_view need not end in a null character, so the chunk is copied into a string for %s.
    options.onOutput = [](std::string_view chunk) {
        CSLOG_INFO("Qprocess output: %s", std::string(chunk).c_str());
    };
    CSLOG_INFO("Qprocess start cmd %s", argv.join(QLatin1Char(' ')).toUtf8().constData());
    const vqr::platform::ProcessResult result = m_runner.run(options);
    m_output = QByteArray::fromStdString(result.output);
    const int exitCode = result.end == vqr::platform::ProcessResult::End::Exited ? result.exitCode : -1;
    return InstallSucceeded(m_output, exitCode) ? 0 : -1;
}

CsThreadPoolInstall::CsThreadPoolInstall() : QObject(nullptr)
{
    // The pool leaves the task alone after run(), so IsFinished() can still be asked; its creator
    // has to free it.
    setAutoDelete(false);
}

CsThreadPoolInstall::~CsThreadPoolInstall()
{
    delete m_pProcess.exchange(nullptr);
}

void CsThreadPoolInstall::SetParam(QMap<QString, QString> mapAppFiles, const QString& strSerial)
{
    m_mapAppFiles = mapAppFiles;
    m_strSerial = strSerial;
    m_bRunning = true;
}

// Works between packages: run() reads the flag at its start and before each package, so an adb
// call under way goes on to its end.
void CsThreadPoolInstall::Stop()
{
    m_bRunning = false;
}

QString CsThreadPoolInstall::GetErrorText(const QString& strText)
{
    // For "Failure [INSTALL_FAILED_OLDER_SDK: detail]" the id becomes INSTALL_FAILED_OLDER_SDK.
    const int open = strText.lastIndexOf(QLatin1Char('['));
    const int close = strText.lastIndexOf(QLatin1Char(']'));
    QString text;
    if (open >= 0 && close > open) {
        QString id = strText.mid(open + 1, close - open - 1).trimmed();
        // adb writes "[CODE: detail]": the code is the text id.
        const int colon = id.indexOf(QLatin1Char(':'));
        if (colon >= 0) id = id.left(colon).trimmed();
        if (!id.isEmpty()) text = GetLanguageText(id);
    }
    if (text.isEmpty()) text = GetLanguageText(QStringLiteral("DEFAULT"));
    return text;
}

void CsThreadPoolInstall::run()
{
    if (!m_bRunning.load()) {
        // Stopped before it began (the recorder went offline): nothing was installed, and
        // the page still learns that this recorder's install is over.
        if (!m_strSerial.isEmpty()) Q_EMIT SigInstallFinish(m_strSerial, m_mapAppFiles.isEmpty(), QString());
        m_bFinished = true;
        return;
    }
    int success = 0;
    QString failures;
    // Counts missing files too, so a skipped one makes the result a failure: 2 packages with 1
    // installed end as 1 == 2, false.
    const int total = m_mapAppFiles.size();
    const QString toolFolder = PageToolFolder();
    for (auto it = m_mapAppFiles.constBegin(); it != m_mapAppFiles.constEnd() && m_bRunning.load(); ++it) {
        if (!QFileInfo::exists(it.value())) {
            CSLOG_INFO("app not exists : %s", it.key().toUtf8().constData());
            continue;
        }
        CSLOG_INFO("app install : %s ! ", it.key().toUtf8().constData());
        auto* process = new CsInstallProcess();
        delete m_pProcess.exchange(process);
        int result = -1;
        // A serial that does not pass starts no adb: result stays -1 and the empty output leads to
        // the DEFAULT text. The 180000 is in milliseconds, three minutes.
        if (IsValidSerial(m_strSerial))
            result = process->Start(toolFolder,
                                    {PageAdbPath(), QStringLiteral("-s"), m_strSerial, QStringLiteral("install"),
                                     it.value()},
                                    180000);
        if (result == 0) {
            ++success;
        } else {
            const QString reason = GetErrorText(QString::fromUtf8(process->Output()));
            CSLOG_INFO("app install failed! Error code: %s", reason.toUtf8().constData());
            failures += it.key() + QLatin1Char(':') + reason + QStringLiteral("; ");
        }
    }
    if (failures.endsWith(QLatin1String("; "))) failures.chop(2);
    Q_EMIT SigInstallFinish(m_strSerial, success == total, failures);
    // Set last, so that whoever sees IsFinished() true knows the result signal has been emitted.
    m_bFinished = true;
}
