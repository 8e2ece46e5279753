#pragma once
// The background worker of one thumbnail item: downloads its recorder file (optionally
// converting it to MP4) or produces its thumbnail source, on the one-thread pool.
#include "FileRecord.h"
#include "klplay/PlayAPI.h"

#include <QEvent>
#include <QImage>
#include <mutex>
#include <QRunnable>
#include <QSemaphore>
#include <QString>
#include <atomic>
#include <functional>

class XThumbnailPanelItem;
class XThumbLoader;

// Progress of a copy: bytes done of nTotal, or the end / failure marks of the link library.
// Made on the loader's thread, which may change its record's local path while the GUI
// thread handles the event: whether the copy goes to a file on the PC is taken along.
class XDealProgressEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(1002);
    XDealProgressEvent(quint64 total, quint64 done, XThumbLoader* loader);
    quint64 nTotal;
    quint64 nDone;
    XThumbLoader* pLoader;
    // The record had a local path when the event was made (a download to the PC).
    bool bToFile;
    int nKind = 0;
};

// The item's thumbnail source changed: repaint.
class XUpdateEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(1003);
    XUpdateEvent() : QEvent(kType) {}
};

class XThumbLoader : public QRunnable {
public:
    XThumbLoader(QImage* pImage, std::mutex* pMutex, QSemaphore* pSemaphore, XThumbnailPanelItem* pItem);
    ~XThumbLoader() override;

    void SetFileRecord(const FileRecord& rec) { m_record = rec; }
    const FileRecord& Record() const { return m_record; }
    void SetLoginId(long lLoginId);
    long LoginId() const { return m_lLoginId; }
    void SetSerial(const QString& strSerial) { m_strSerial = strSerial; }
    QString Serial() const { return m_strSerial; }
    void SetDownloadParam(const QString& strSaveDir, bool bConvert);
    void run() override;
    // Cancels a queued run, stops a running copy (the worker deletes its partial file once
    // the copy has returned) and ends a snapshot wait. GUI thread.
    void Stop();

    // Flags shared by the GUI thread, the worker and the decoding thread.
    std::atomic<bool> m_bPending{false};
    std::atomic<bool> m_bDownloading{false};
    std::atomic<bool> m_bSnapshotDone{false};
    // No thumbnail can be made for this record (a video the playback library cannot open, or
    // whose index cannot be built); no run is started again.
    std::atomic<bool> m_bNoSnapshot{false};

    // Snapshot folder ("<data folder>/Snapshot/"), made private when missing
    // (SnapshotNames::SnapshotFolder).
    static QString SnapshotFolder();
    QString SnapshotPath() const;
    static QString AudioIconPath();

    // A file or folder name from recorder data (SnapshotNames::SafeName).
    static QString SafeName(const QString& strName);
    // The first free path for strName in strDir: a name the records table knows gets
    // "_<count + 1>" before its last four characters, and the number counts up while a file
    // of that name exists. Empty when the table cannot be asked.
    static QString PlanPath(const QString& strDir, const QString& strName);
    // Free MB on the download folder's drive > file MB + 10.
    static bool HasFreeSpace(qint64 llSize);
    // Converts one file to MP4: polls the converter every 50 ms, stops when it reports 100 or
    // fails, and gives up after 30 s without progress.
    static bool ConvertToMp4(const char* szSrc, const char* szDst);

    // The copy of a recorder file (the link library's DownloadFile and StopDownLoadFile by
    // default; tests put in their own).
    using DownloadFunction = std::function<bool(int nDeviceId, const QString& strDevPath, const QString& strLocalPath,
                                                void (*callback)(const char16_t*, uint64_t, unsigned int),
                                                unsigned int nUser)>;
    using StopFunction = std::function<void(int nDeviceId)>;
    static void SetDownloadFunctions(DownloadFunction download, StopFunction stop);
    // Called on the decoding thread before a snapshot picture is written (tests hold it back
    // to make the first picture late). Empty by default.
    static void SetPictureHook(std::function<void()> hook);

    // Hang guard of a snapshot playback: the wait ends on the first picture or a definite
    // failure long before this on any machine, however loaded.
    static constexpr int kSnapshotHangGuardMs = 60000;

private:
    static void ThumbDownloadPosCallBack(const char16_t* fileName, uint64_t position, unsigned int user);
    void Download();
    void Snapshot();
    bool CopyFromRecorder(const QString& strLocal);
    void EndDownload(bool bCopied, bool bSuccess);
    bool SnapshotFromFile();
    bool SnapshotFromRecorder();
    static void SnapshotDecodeCallBack(int nPort, uint8_t* pBuf, int nSize, PLAY_FRAME_INFO* pFrameInfo, void* pUser,
                                       intptr_t nReserved);
    static void SnapshotIndexCallBack(int nPort, int nResult, void* pUser);
    static void SnapshotFileEndCallBack(int nPort, void* pUser);
    // Waits on the item's semaphore until bEnded() holds, the run is stopped or the hang guard
    // passes (false); every callback that can end the wait releases a permit.
    bool WaitForSnapshot(const std::function<bool()>& bEnded);
    static int SnapshotDataCallBack(long lPlayHandle, uint32_t nDataType, const uint8_t* pBuffer, uint32_t nSize,
                                    void* pUser);
    void PostToItem(QEvent* event);

    XThumbnailPanelItem* m_pItem;
    QImage* m_pImage;
    std::mutex* m_pMutex;
    QSemaphore* m_pSemaphore;
    long m_lLoginId = 0;
    FileRecord m_record;
    bool m_bConvert = false;
    QString m_strSaveDir;
    QString m_strSerial;
    qint64 m_llFileSize = 0;
    std::atomic<bool> m_bStopped{false};
    // The picture of the current snapshot playback is written (decoding thread).
    std::atomic<bool> m_bSnapshotWritten{false};
    // The index result of the current snapshot playback of a PC file: -1 while it is built.
    std::atomic<int> m_nIndexResult{-1};
    // The playback of the current PC file presented its end (play timer's thread).
    std::atomic<bool> m_bFileEnded{false};
    int m_nSnapshotPort = -1;
    unsigned int m_nId;
};
