#pragma once
// The login worker of one device tile: checks the password over adb, switches the recorder
// to storage mode, makes sure its port is forwarded and logs in to its network service.
#include <QString>
#include <QThread>
#include <atomic>

class CsDeviceItem;

class CsLonginThread : public QThread {
    Q_OBJECT
public:
    explicit CsLonginThread(QObject* parent = nullptr);
    ~CsLonginThread() override;

    // Called on the GUI thread while the worker is not running.
    void StartLogin(CsDeviceItem* pItem, const QString& strUser, const QString& strPassword);
    // Clears the running flag and waits for the thread.
    void Stop();
    bool IsRunning() const { return m_bRunning.load(); }

Q_SIGNALS:
    void ItemStatusChange(CsDeviceItem* pItem, bool bChcked, bool bLogin);
    void OnSetLoginId(CsDeviceItem* pItem, long lLoginId);
    void OnSetLoginUser(CsDeviceItem* pItem, QString strUser);
    // A failed login's notice, to be shown on the GUI thread (as a box or as a tip).
    void SigLoginNotice(CsDeviceItem* pItem, QString strText, bool bBox);

protected:
    void run() override;

private:
    CsDeviceItem* m_pItem = nullptr;
    QString m_strUser;
    QString m_strPassword;
    // Fixed values of the tile, read on the GUI thread before the start.
    int m_nDeviceId = 0;
    unsigned short m_usPort = 0;
    QString m_strSerial;
    std::atomic<bool> m_bRunning{false};
};
