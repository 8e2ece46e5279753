#pragma once
// The device information worker: for one recorder it reads (device number, on-screen text
// lines, identity record) or writes (clock, identity record, on-screen text lines), then
// reports through the event bus ("UPDATE_PAGE_CONTENT") and sigOperatorFinish().
#include <QString>
#include <QThread>

#include "VQR9Linker.h"

struct DevInfoRecord {
    DevInfoRecord();
    long lLoginId = 0;
    QString strOsd1;
    QString strOsd2;
    QString strDevNum;
    QString strTime;
    KLZFY_INFO stZfyInfo;
};

// Copies text into a 34-unit identity field (zeroed first, always terminated).
void SetZfyField(char16_t (&field)[34], const QString& strText);
QString ZfyField(const char16_t (&field)[34]);

class DevInfoSetThread : public QThread {
    Q_OBJECT
public:
    explicit DevInfoSetThread(QObject* parent = nullptr);
    ~DevInfoSetThread() override;

    void StartOperator(QString strSerial, int nOperType, int nIndex, const DevInfoRecord& record);
    void WaitFinish();
    // The on-screen text file the set of the on-screen lines writes (and deletes again).
    static QString OsdFilePath();

Q_SIGNALS:
    void sigOperatorFinish();

protected:
    void run() override;

private:
    void GetDevInfo(int nDeviceId);
    void SetDevInfo(int nDeviceId, long lLoginHandle);
    void Report(const DevInfoRecord& record, bool bOk);

    QString m_strSerial;
    int m_nOperType = -1;
    int m_nIndex = -1;
    DevInfoRecord m_stRecord;
};
