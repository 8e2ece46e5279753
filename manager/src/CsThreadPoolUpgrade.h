#pragma once
// Pushes a firmware package to one recorder ("adb -s <serial> push <package>
// /cache/update.zip") on a pool thread, forwarding progress and the end with the serial.
#include <QObject>
#include <QRunnable>
#include <QString>
#include <atomic>

class CsUpgradeProcess;

class CsThreadPoolUpgrade : public QObject, public QRunnable {
    Q_OBJECT
public:
    CsThreadPoolUpgrade();
    ~CsThreadPoolUpgrade() override;

    void SetParam(const QString& strSerial, const QString& strUpFile);
    void run() override;
    // Cuts the push off (it then ends with -2); before the run it keeps the run from pushing.
    void Stop();
    bool IsFinished() const { return m_bFinished.load(); }
    // Why the push failed (set before -2 is forwarded).
    QString ErrorText() const { return m_strErrText; }

Q_SIGNALS:
    void UpdateUpgradePos(QString strSerial, int nPos);

public Q_SLOTS:
    void OnUpdatePos(int nPos);

private:
    QString m_strSerial;
    QString m_strUpFile;
    QString m_strErrText;
    std::atomic<CsUpgradeProcess*> m_pProcess{nullptr};
    std::atomic<bool> m_bStopped{false};
    std::atomic<bool> m_bFinished{false};
};
