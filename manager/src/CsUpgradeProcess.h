#pragma once
// Runs adb command lines one after another in a working folder, on a pseudo-terminal so
// that adb prints its "[ nn%]" progress marks, and reports progress and the end:
// UpdateUpgradePos carries a percentage, -1 when every command exited with 0, or -2.
// Start() blocks its (worker) thread; Stop() and Kill() may come from any thread.
#include "platform/ProcessRunner.h"

#include <QList>
#include <mutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>

class CsUpgradeProcess : public QObject {
    Q_OBJECT
public:
    // LastErrorText of a run stopped before its next command.
    static constexpr const char* kStoppedReason = "stopped";
    CsUpgradeProcess();
    ~CsUpgradeProcess() override;

    // Runs each argv in the folder; a command that stays silent for nWaitMs is killed. The
    // end is always signalled: -1 when all exited with 0, else -2 (also when one could not
    // be started or the run was stopped).
    void Start(const QString& strWorkDir, const QList<QStringList>& commands, int nWaitMs,
               const std::atomic<bool>* pCancel = nullptr);
    // Ends the run: the running command is killed and no further command starts.
    void Stop();
    // Kills the running command at once (its end is reported as a failure).
    void Kill();
    bool HasProgress() const { return m_bHasProgress.load(); }
    // Why the last run failed: the exit code and adb's error line, when there was one.
    QString LastErrorText() const;

Q_SIGNALS:
    void UpdateUpgradePos(int nPos);

private:
    void OnProcessOutput(std::string_view chunk);

    vqr::platform::ProcessRunner m_runner;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bHasProgress{false};
    mutable std::mutex m_errorMutex;
    QString m_strError;
};
