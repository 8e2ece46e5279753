#pragma once
// The recordings page's search: the PC's database or the logged-in recorder, one search at
// a time, into the page's list.
#include "FileRecord.h"

#include <mutex>
#include <QThread>
#include <atomic>
#include <cstddef>

class QueryThread : public QThread {
    Q_OBJECT
public:
    QueryThread(FileRecordList* pList, QObject* parent);
    ~QueryThread() override;

    void SetQueryParam(long lLoginId, int nType, DeviceTime stStart, DeviceTime stEnd);
    // The caller waits for a previous run (wait()) before it starts the next one.
    void StartQuery(int nSource);
    bool IsQuerying() const { return m_bQuerying.load(); }

    // Reads one found record of nBytes bytes (the recorder's 29024-byte layout). Returns
    // false when the type filter skips it; fills everything but bBackedUp.
    static bool ReadFindResult(const unsigned char* pRecord, size_t nBytes, int nTypeFilter, FileRecord* pRec);
    // The user name of a recorder "User" item's JSON text: the last element's UserInfo.Name.
    static QString UserFromJson(const QByteArray& text);
    // Newest first; equal start times: larger first; an invalid start time sorts first.
    static bool CompareFileRecord(const FileRecord& a, const FileRecord& b);
    static void SortRecords(FileRecordList* pList);

Q_SIGNALS:
    void NotifyQueryInfo(bool bSuccess);

protected:
    void run() override;

private:
    bool QueryDatabase();
    bool QueryDevice();
    void CheckBackedUp(FileRecord* pRec, const QString& strStamp);

    std::mutex m_mutex;
    std::atomic<int> m_nSource{0};
    int m_nType = 0;
    long m_lLoginId = 0;
    DeviceTime m_stStart;
    DeviceTime m_stEnd;
    FileRecordList* m_pList;
    std::atomic<bool> m_bQuerying{false};
};
