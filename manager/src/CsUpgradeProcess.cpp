/*
 * Runs a list of command lines in turn on the calling thread and turns their output into progress
 * signals. Start() blocks while OnProcessOutput examines each chunk; the first command that fails
 * ends the list, and one closing signal follows. Another thread ends the run through the atomic
 * m_bRunning and the runner, and reads the reason under m_errorMutex.
 */
#include "CsUpgradeProcess.h"

#include "CsCommon.h"
#include "CsLog.h"
#include "CsPageCommon.h"

#include <chrono>

CsUpgradeProcess::CsUpgradeProcess() : QObject(nullptr) {}

CsUpgradeProcess::~CsUpgradeProcess()
{
    m_bRunning = false;
    m_runner.stop();
}

void CsUpgradeProcess::Stop()
{
    // Cleared first, so that a stop falling between two commands is seen by the check at the head
    // of the loop.
    m_bRunning = false;
    m_runner.stop();
}

void CsUpgradeProcess::Kill()
{
    m_runner.stop();
}

QString CsUpgradeProcess::LastErrorText() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_strError;
}

void CsUpgradeProcess::OnProcessOutput(std::string_view chunk)
{
    const QByteArray bytes(chunk.data(), static_cast<int>(chunk.size()));
    CSLOG_INFO("Qprocess output: %s", bytes.constData());
    bool sawMark = false;
    int pos = 0;
    const bool signal = ParseProgressChunk(bytes, &sawMark, &pos);
    // A mark counts as progress even when it gives no position to signal.
    if (sawMark) m_bHasProgress = true;
    if (signal) Q_EMIT UpdateUpgradePos(pos);
}

void CsUpgradeProcess::Start(const QString& strWorkDir, const QList<QStringList>& commands, int nWaitMs,
                             const std::atomic<bool>* pCancel)
{
    // This overwrites a Stop() made before the start; pCancel is the way to carry such an early
    // request in.
    m_bRunning = true;
    m_bHasProgress = false;
    {
        std::lock_guard<std::mutex> lock(m_errorMutex);
        m_strError.clear();
    }
    // An empty list counts as a failure, with an empty reason.
    bool ok = !commands.isEmpty();
    QString error;
    for (const QStringList& argv : commands) {
        if (!m_bRunning.load() || (pCancel && pCancel->load())) {
            ok = false;
            error = QString::fromLatin1(kStoppedReason);
            break;
        }
        vqr::platform::ProcessOptions options;
        for (const QString& a : argv) options.argv.push_back(a.toStdString());
        options.workingDirectory = strWorkDir.toStdString();
        options.pseudoTerminal = true;
        options.silenceTimeout = std::chrono::milliseconds(nWaitMs);
        options.maxCapture = 1u << 20;
        options.onOutput = [this](std::string_view chunk) { OnProcessOutput(chunk); };
        CSLOG_INFO("Qprocess start cmd %s", argv.join(QLatin1Char(' ')).toUtf8().constData());
        const vqr::platform::ProcessResult result = m_runner.run(options);
        if (result.ok()) continue;
        ok = false;
        if (result.end == vqr::platform::ProcessResult::End::Exited) {
            error = QString::number(result.exitCode);
            // adb's own reason, when it printed one.
            const QList<QByteArray> lines = QByteArray::fromStdString(result.output).split('\n');
            for (QByteArray line : lines) {
                line = line.trimmed();
                // Only the first such line is added: exit code 1 with "error: closed" gives "1
                // error: closed".
                if (line.startsWith("error:") || line.startsWith("adb: error:")) {
                    error += QLatin1Char(' ') + QString::fromUtf8(line);
                    break;
                }
            }
        } else {
            error = QString::fromLatin1(vqr::platform::endName(result.end));
            const QString why = QString::fromStdString(result.error);
            if (!why.isEmpty() && why != error) error += QLatin1Char(' ') + why;
        }
        break;
    }
    {
        // Stored before the closing signal, so a receiver can already read the reason.
        std::lock_guard<std::mutex> lock(m_errorMutex);
        m_strError = error;
    }
    m_bRunning = false;
    Q_EMIT UpdateUpgradePos(ok ? -1 : -2);
}
