#pragma once
// Pulls a recorder's debug logs (its "aplog" and "klog" folders) into a folder on the PC
// through adb, with a watchdog that ends a pull which shows no progress within 10 s.
#include <QString>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>

class CsUpgradeProcess;

class DownLoadLogThread : public QThread {
    Q_OBJECT
public:
    explicit DownLoadLogThread(QObject* parent = nullptr);
    ~DownLoadLogThread() override;

    void StartDownload(const QString& strSerial, const QString& strSaveDir);
    void StopDownload();
    CsUpgradeProcess* Process() const { return m_pProcess; }

    // The millisecond tick of the watchdog; replaceable in tests.
    static void SetTickSource(std::function<uint64_t()> source);
    static uint64_t Tick();

Q_SIGNALS:
    // 0: both pulls ended well; 1: the export failed.
    void DownLoadState(int nState);

public Q_SLOTS:
    void OnUpdatePos(int nPos);
    void GetOutDataOutTime();

protected:
    void run() override;

private:
    QString m_strSerial;
    QString m_strSaveDir;
    CsUpgradeProcess* m_pProcess = nullptr;
    std::atomic<uint64_t> m_nStartTick{0};
    // Set when the end of the current pull has been reported, so it is reported once.
    std::atomic<bool> m_bReported{false};
    QTimer m_timer;
};
