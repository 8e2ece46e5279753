#pragma once
// The app install page's workers: the check of the chosen package file, and the per-recorder
// install task that runs "adb -s <serial> install <package>" for each package.
#include "platform/ProcessRunner.h"

#include <QColor>
#include <QMap>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QThread>
#include <atomic>

// Looks at the chosen file and hands it over when its name holds ".apk" (any case). The
// busy flag is set by Start and cleared by the receiver of FindAppFile (or by Stop).
class QueryAppThread : public QThread {
    Q_OBJECT
public:
    QueryAppThread(QObject* parent, std::atomic<bool>* pbFinding);
    ~QueryAppThread() override;
    void Start(const QString& strPath, int nQueryType);
    void Stop();

Q_SIGNALS:
    // bFind: the file is a package; the map holds it (file name -> full path), else empty.
    void FindAppFile(bool bFind, QMap<QString, QString> mapAppFiles);

protected:
    void run() override;

private:
    QString m_strPath;
    int m_nQueryType = 0;
    std::atomic<bool>* m_pbFinding;
};

// Runs one install and judges it from adb's output and exit status.
class CsInstallProcess : public QObject {
    Q_OBJECT
public:
    CsInstallProcess();
    ~CsInstallProcess() override;
    // 0 when adb printed the line "Success" and exited with 0, -1 otherwise.
    int Start(const QString& strWorkDir, const QStringList& argv, int nTimeoutMs);
    void Stop();
    QByteArray Output() const { return m_output; }

private:
    vqr::platform::ProcessRunner m_runner;
    QByteArray m_output;
};

class CsThreadPoolInstall : public QObject, public QRunnable {
    Q_OBJECT
public:
    CsThreadPoolInstall();
    ~CsThreadPoolInstall() override;

    void SetParam(QMap<QString, QString> mapAppFiles, const QString& strSerial);
    void Stop();
    void run() override;
    bool IsFinished() const { return m_bFinished.load(); }
    // The failure text of a package: the text id in the last "[...]" of adb's reply,
    // looked up; "DEFAULT" when there is none or it has no text.
    static QString GetErrorText(const QString& strText);

Q_SIGNALS:
    void SigUpdateItemText(QString strSerial, int nColumn, QString strText, QColor txtColor = QColor(0, 0, 0));
    void SigInstallFinish(QString strSerial, bool bSuccess, QString strErrText);

private:
    QString m_strSerial;
    QMap<QString, QString> m_mapAppFiles;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bFinished{false};
    std::atomic<CsInstallProcess*> m_pProcess{nullptr};
};
