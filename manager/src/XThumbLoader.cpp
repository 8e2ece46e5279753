/*
 * Runs one thumbnail item's background job: either a download from the recorder with a table row
 * and an optional MP4 conversion, or the making of a small preview image. The GUI thread sets the
 * record and parameters and raises m_bPending; run() then holds the item's mutex for the whole job
 * and picks Download or Snapshot. Library callbacks arrive on other threads, set an atomic flag
 * and release the item's semaphore, on which the snapshot code waits. Results go back as events
 * posted to the item. Stop clears the flags and releases a permit, so that a waiting worker wakes
 * up.
 */
#include "XThumbLoader.h"
#include "QtHandOver.h"

#include "CsCommon.h"
#include "CsLog.h"
#include "CsRecordsTable.h"
#include "CsSessionMgr.h"
#include "VQRLinkerGlobal.h"
#include "XThumbnailPanel.h"
#include "XThumbnailPanelItem.h"
#include "DeviceFileInfo.h"
#include "SaveYuvAsBmp.h"
#include "SnapshotNames.h"
#include "klplay/PlayAPI.h"
#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ServerInfo.h"
#include "framemorph/FrameMorphComponent.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QThread>

using Tarvo::Component::Detail::CComponentHelper;
using Tarvo::FrameMorph::IFileToFile;

namespace {

// Loaders by id: the link library hands back a 32-bit user value, never a pointer.
std::mutex g_loadersMutex;
// Holds plain pointers without owning them; an entry lives from constructor to destructor, so a
// late callback with an old id finds nothing and is dropped.
QHash<unsigned int, XThumbLoader*> g_loaders;
unsigned int g_nextId = 0;

// While these are empty, CopyFromRecorder and Stop use the link library instead.
XThumbLoader::DownloadFunction g_download;
XThumbLoader::StopFunction g_stop;
std::function<void()> g_pictureHook;
std::mutex g_functionsMutex;

bool LinkDownload(int nDeviceId, const QString& strDevPath, const QString& strLocalPath,
                  void (*callback)(const char16_t*, uint64_t, unsigned int), unsigned int nUser)
{
    // These two strings own the UTF-16 text behind the c_str() pointers, which are valid only
    // until this function returns.
    const std::u16string dev = strDevPath.toStdU16String();
    const std::u16string local = strLocalPath.toStdU16String();
    return g_vqrLinker.DownloadFile(nDeviceId, dev.c_str(), local.c_str(), callback, nUser);
}

}  // namespace

XThumbLoader::XThumbLoader(QImage* pImage, std::mutex* pMutex, QSemaphore* pSemaphore, XThumbnailPanelItem* pItem)
    : m_pItem(pItem), m_pImage(pImage), m_pMutex(pMutex), m_pSemaphore(pSemaphore)
{
    // The thread pool would otherwise delete the loader after run(), though its record and flags
    // are still used afterwards.
    setAutoDelete(false);
    std::lock_guard<std::mutex> lock(g_loadersMutex);
    // The counter wraps from 4294967295 to 0; 0 is skipped, and so is an id that a living loader
    // still holds.
    do m_nId = ++g_nextId;
    while (m_nId == 0 || g_loaders.contains(m_nId));
    g_loaders.insert(m_nId, this);
}

XThumbLoader::~XThumbLoader()
{
    // Waits for a progress callback that is using this loader, since that callback holds the same
    // lock; after the removal no later one can find it.
    std::lock_guard<std::mutex> lock(g_loadersMutex);
    g_loaders.remove(m_nId);
}

void XThumbLoader::SetDownloadFunctions(DownloadFunction download, StopFunction stop)
{
    std::lock_guard<std::mutex> lock(g_functionsMutex);
    g_download = std::move(download);
    g_stop = std::move(stop);
}

void XThumbLoader::SetPictureHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_functionsMutex);
    g_pictureHook = std::move(hook);
}

void XThumbLoader::SetLoginId(long lLoginId)
{
    m_lLoginId = lLoginId;
    // Handle 0 stands for a file on the PC; the serial then stays as SetSerial left it.
    if (lLoginId != 0) m_strSerial = CsSessionMgr::instance()->GetSerialByLoginHandle(lLoginId);
}

void XThumbLoader::SetDownloadParam(const QString& strSaveDir, bool bConvert)
{
    m_bConvert = bConvert;
    m_strSaveDir = strSaveDir;
    // A stop left over from an earlier download must be cleared here, or the new copy would be
    // deleted as soon as it returned.
    m_bStopped = false;
    m_bDownloading = true;
    // Stored last: run() loads this flag with acquire order, so a worker that sees true also sees
    // the folder and flags written above.
    m_bPending = true;
}

QString XThumbLoader::SnapshotFolder() { return SnapshotNames::SnapshotFolder(); }

QString XThumbLoader::SnapshotPath() const
{
    QString name = SafeName(m_record.strFileName);
    // A video's first picture is a BMP named after the video, whatever its container (a
    // converted ".mp4" included); picture and audio copies keep their own names.
    if (m_record.nRecordType != RECORD_TYPE_PICTURE && m_record.nRecordType != RECORD_TYPE_AUDIO) {
        // "a.dav" becomes "a.bmp" and "clip" becomes "clip.bmp"; a dot in first place does not
        // count as an extension, so ".dav" becomes ".dav.bmp".
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        name = (dot > 0 ? name.left(dot) : name) + QStringLiteral(".bmp");
    }
    return SnapshotFolder() + name;
}

QString XThumbLoader::AudioIconPath()
{
    return CsSessionMgr::ProgramFolder() + QStringLiteral("/Skin/audiodefaulticon_nor.png");
}

QString XThumbLoader::SafeName(const QString& strName) { return SnapshotNames::SafeName(strName); }

QString XThumbLoader::PlanPath(const QString& strDir, const QString& strName)
{
    const QString planned = strDir + QLatin1Char('/') + strName;
    // With a count of 2, "a.dav" is planned as "a_3.dav", and as "a_4.dav" if that exists. With a
    // count of 0 the plain name is tried first, then "a_2.dav".
    const int n = CsRecordsTable().CountBaseName(planned);
    if (n < 0) return QString();
    // The number goes before the last four characters, which fits a dot and a three-letter
    // extension; the clamp keeps the split from going negative.
    const int split = qMax(0, planned.size() - 4);
    auto numbered = [&](int k) { return planned.left(split) + QStringLiteral("_%1").arg(k) + planned.mid(split); };
    QString path = n > 0 ? numbered(n + 1) : planned;
    // A file the table does not know is never overwritten either.
    for (int k = qMax(n + 1, 1); QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++k) path = numbered(k + 1);
    return path;
}

bool XThumbLoader::HasFreeSpace(qint64 llSize)
{
    QStorageInfo storage(CsSessionMgr::instance()->GetSavePath());
    // A drive that cannot be queried counts as full, so the download is refused before a file is
    // made.
    if (!storage.isValid() || !storage.isReady()) return false;
    const qint64 freeBytes = storage.bytesAvailable();
    if (freeBytes < 0) return false;
    // The shift rounds both sides down to whole MB: a file of 150.5 MB counts as 150 and needs at
    // least 161 MB free.
    return (freeBytes >> 20) > (llSize >> 20) + 10;
}

bool XThumbLoader::ConvertToMp4(const char* szSrc, const char* szDst)
{
    // Blocks the calling thread until the conversion ends, fails or stalls. Every exit after the
    // converter is made must release it, and once open() has succeeded close() must come before
    // the release.
    initFrameMorphComponentLibrary();  // registers the converters once; the panel does too
    Tarvo::Component::IClient* client = nullptr;
    // The cast gives null both when there is no such factory and when it is of another type.
    auto* factory = dynamic_cast<IFileToFile::IFactory*>(CComponentHelper::getComponentFactory(
        "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
    if (!factory) return false;
    auto* converter = static_cast<IFileToFile*>(CComponentHelper::makeComponentObject(factory->create("UNKNOWN ", "MP4")));
    if (!converter) return false;
    if (!converter->open(szSrc, szDst)) {
        CSLOG_INFO("Open SrcFile or DstFile Failed!%s", szSrc);
        CComponentHelper::release(converter);
        return false;
    }
    if (!converter->startTransform(Tarvo::FrameMorph::FrameMorphNotice())) {
        CSLOG_INFO("startTransform Failed!%s", szSrc);
        converter->close();
        CComponentHelper::release(converter);
        return false;
    }
    unsigned int nLast = 0;
    QElapsedTimer still;
    still.start();
    bool bGaveUp = false;
    for (;;) {
        // The loop has three ways out: the progress query fails, 100 is reached, or the same
        // percentage lasts over 30 s. A changed value restarts the stall timer, so a slow but
        // moving conversion may take any time.
        unsigned int nPercent = 0;
        if (!converter->getProcess(nPercent)) break;  // failed: close tells
        if (nPercent >= 100) break;
        if (nPercent != nLast) {
            nLast = nPercent;
            still.restart();
        } else if (still.elapsed() > 30000) {
            CSLOG_INFO("conversion of %s made no progress for 30 s", szSrc);
            bGaveUp = true;
            break;
        }
        QThread::msleep(50);
    }
    // Called after every way out of the loop, and its result decides success; a failed progress
    // query only ends the polling.
    const bool bClosed = converter->close();
    if (!bClosed) {
        // The error code has to be read before the release below gives up the converter.
        int64_t nError = 0;
        converter->getParam("error", nError);
        CSLOG_INFO("conversion of %s failed: %lld", szSrc, static_cast<long long>(nError));
    }
    CComponentHelper::release(converter);
    // A stalled conversion is a failure even if close() succeeds.
    return bClosed && !bGaveUp;
}

void XThumbLoader::ThumbDownloadPosCallBack(const char16_t*, uint64_t position, unsigned int user)
{
    // The end and failure marks are reported once DownloadFile has returned.
    if (position == VQR_DOWNLOAD_POS_END || position == VQR_DOWNLOAD_POS_ERROR) return;
    // Held until the event is posted, so the loader cannot be destroyed between the lookup and its
    // use.
    std::lock_guard<std::mutex> lock(g_loadersMutex);
    XThumbLoader* loader = g_loaders.value(user);
    if (!loader || !loader->m_bPending || loader->m_bStopped) return;
    if (loader->m_record.strFilePath.isEmpty()) return;  // a snapshot copy shows no progress
    loader->PostToItem(new XDealProgressEvent(quint64(loader->m_llFileSize), position, loader));
}

XDealProgressEvent::XDealProgressEvent(quint64 total, quint64 done, XThumbLoader* loader)
    : QEvent(kType), nTotal(total), nDone(done), pLoader(loader), bToFile(!loader->Record().strFilePath.isEmpty())
{
}

void XThumbLoader::PostToItem(QEvent* event)
{
    HandOverSent(m_pItem);
    // The event queue takes ownership of the event, so callers pass a new one and do not delete
    // it. The cast does not adjust the pointer: QObject has to sit at the very start of the item.
    QCoreApplication::postEvent(reinterpret_cast<QObject*>(m_pItem), event);
}

void XThumbLoader::run()
{
    // The flag first: its load pairs with the GUI thread's store before the start, so the
    // worker sees the loader as the GUI thread left it (the pool's hand-over is not enough
    // for the thread checker).
    if (!m_bPending.load(std::memory_order_acquire)) return;
    // Held through the whole job, so the image is written under this lock.
    std::lock_guard<std::mutex> lock(*m_pMutex);
    // Checked again because Stop may have cleared the flag while this thread waited for the mutex.
    if (!m_bPending) return;
    // Drops permits left by earlier callbacks or by Stop, which would end the next wait too soon.
    // With 3 left, the first pass takes 3 and the second finds none and ends the loop.
    while (m_pSemaphore->tryAcquire(qMax(1, m_pSemaphore->available()))) {}
    if (!QFileInfo::exists(SnapshotFolder())) CsSessionMgr::MakePrivate(SnapshotFolder(), true);
    if (m_bDownloading)
        Download();
    else
        Snapshot();
    // Stays true until the job is over: progress reports and WaitForSnapshot both treat false as a
    // cancelled run.
    m_bPending = false;
}

bool XThumbLoader::CopyFromRecorder(const QString& strLocal)
{
    DownloadFunction download;
    {
        // The function is copied under the lock and called outside it; a copy can take long, and
        // Stop needs this lock to end it.
        std::lock_guard<std::mutex> lock(g_functionsMutex);
        download = g_download ? g_download : DownloadFunction(&LinkDownload);
    }
    const int nDeviceId = CsSessionMgr::instance()->GetDeviceId(m_strSerial);
    // The id travels as the user value and lets ThumbDownloadPosCallBack find this loader again.
    return download(nDeviceId, m_record.strDevPath, strLocal, &XThumbLoader::ThumbDownloadPosCallBack, m_nId);
}

// The two flags differ in one case: a file that was copied but not converted is reported as stored
// by the event and as failed by the signal.
void XThumbLoader::EndDownload(bool bCopied, bool bSuccess)
{
    const QString strName = m_record.strFileName;
    // The item ends the download state when it handles this event; a file that was copied
    // (and has its row) shows as stored even when its conversion failed.
    PostToItem(new XDealProgressEvent(quint64(m_llFileSize), bCopied ? VQR_DOWNLOAD_POS_END : VQR_DOWNLOAD_POS_ERROR, this));
    // A stopped download sends only the event. The signal is emitted on the worker thread.
    if (!m_bStopped) {
        HandOverSent(m_pItem);
        emit m_pItem->DownloadFileFinish(strName, bSuccess);
    }
}

void XThumbLoader::Download()
{
    const QString strName = m_record.strFileName;
    const QString strFile = SafeName(strName);
    // Becomes the total in each progress event of this download.
    m_llFileSize = m_record.llFileSize;
    if (!HasFreeSpace(m_llFileSize)) {
        ShowTipText(GetLanguageText(QStringLiteral("T_nospace")).arg(strName));
        // Cleared before EndDownload, because the event records at its creation whether a local
        // path is set.
        m_record.strFilePath.clear();
        EndDownload(false, false);
        return;
    }
    CsSessionMgr::MakeFolder(m_strSaveDir);
    const QString strPath = PlanPath(m_strSaveDir, strFile);
    if (strPath.isEmpty()) {
        CSLOG_INFO("no free name for %s in %s", strFile.toUtf8().constData(), m_strSaveDir.toUtf8().constData());
        EndDownload(false, false);
        return;
    }
    m_record.strFilePath = strPath;
    CSLOG_INFO("devices :%s,download file: %s", m_strSerial.toUtf8().constData(), strPath.toUtf8().constData());
    // Downloads are the user's own: each file is private before its first byte arrives.
    const bool bCopied = CsSessionMgr::MakePrivate(strPath, false) && CopyFromRecorder(strPath);
    // A stop discards the file even when the copy itself reported success; the tip is shown only
    // for a real failure.
    if (!bCopied || m_bStopped) {
        // The copy has returned: its partial file can go now.
        QFile::remove(strPath);
        if (!bCopied) {
            CSLOG_INFO(" DownloadFile false %s", strName.toUtf8().constData());
            if (!m_bStopped) ShowTipText(GetLanguageText(QStringLiteral("Msg_filedownloaderr")).arg(strName));
        }
        EndDownload(false, false);
        return;
    }

    // The row first, then (after a conversion) its update, on this one thread.
    RecordRow row;
    // The path is the local one, perhaps cleaned or numbered, while the name stays exactly as the
    // recorder gave it.
    row.strFilePath = strPath;
    row.strFileName = strName;
    row.nRecordType = m_record.nRecordType;
    row.llFileSize = m_record.llFileSize;
    row.strStartTime = FormatDateTime(m_record.stStartTime);
    row.strEndTime = FormatDateTime(m_record.stEndTime);
    row.strDevSeriel = m_strSerial;
    row.nBackupStatus = 1;
    CsRecordsTable table;
    const bool bInserted = table.Insert(row);
    // A failed insert is only logged, and the job goes on with the file already on disk.
    if (!bInserted) CSLOG_INFO("insert of %s failed: %s", strPath.toUtf8().constData(), table.LastError().toUtf8().constData());
    CSLOG_INFO("download file;run Sql: %s,result: %d", strPath.toUtf8().constData(), bInserted ? 1 : 0);

    // Only videos are converted; a name that is already .mp4 (any case) stays as it is.
    if (!m_bConvert || m_record.nRecordType != RECORD_TYPE_VIDEO || strName.contains(QStringLiteral(".mp4"), Qt::CaseInsensitive)) {
        EndDownload(true, true);
        return;
    }
    // Swaps the last three characters, so "a.dav" asks for "a.mp4"; PlanPath then numbers that
    // name on its own, independently of the source's number.
    const QString strMp4 = PlanPath(m_strSaveDir, strFile.left(qMax(0, strFile.size() - 3)) + QStringLiteral("mp4"));
    const bool bConverted = !strMp4.isEmpty() && CsSessionMgr::MakePrivate(strMp4, false) &&
                            ConvertToMp4(strPath.toUtf8().constData(), strMp4.toUtf8().constData());
    if (!bConverted) {
        CSLOG_INFO("devices :%s,covert to MP4 failed; file: %s", m_strSerial.toUtf8().constData(), strName.toUtf8().constData());
        // Only the unfinished MP4 goes; the copied source and its row remain, hence the copied
        // mark below.
        if (!strMp4.isEmpty()) QFile::remove(strMp4);
        EndDownload(true, false);
        return;
    }
    // The row names the MP4, with its own size, before the source goes; a failed update
    // keeps the source.
    const qint64 llMp4Size = QFileInfo(strMp4).size();
    if (!table.UpdateAfterConvert(strName, strPath, strMp4, llMp4Size)) {
        CSLOG_INFO("update after conversion of %s failed: %s", strPath.toUtf8().constData(), table.LastError().toUtf8().constData());
        QFile::remove(strMp4);
        EndDownload(true, false);
        return;
    }
    m_record.strFilePath = strMp4;
    // Tries for about a second (101 times with 10 ms pauses) in case the source cannot be deleted
    // at once. If it still exists after that it is left behind, and the download counts as done.
    for (int attempt = 0; attempt < 101 && QFileInfo::exists(strPath); ++attempt)
        if (!QFile::remove(strPath)) QThread::msleep(10);
    CSLOG_INFO("devices :%s,covert to MP4; file: %s", m_strSerial.toUtf8().constData(), strName.toUtf8().constData());
    EndDownload(true, true);
}

void XThumbLoader::Snapshot()
{
    // Held only while the source picture is made. Each branch below must reach the release, so
    // there can be no early return in between.
    g_SnapshotSemaphore.acquire();
    // An empty path tells ThumbDownloadPosCallBack that a recorder copy is for a snapshot and not
    // for a download.
    if (m_lLoginId != 0) m_record.strFilePath.clear();
    QString strSource;
    const int nType = m_record.nRecordType;
    if (nType == RECORD_TYPE_AUDIO) {
        // A recorder's audio file must be copied successfully before the icon is shown; a file on
        // the PC gets the icon at once.
        if (m_lLoginId == 0 || CopyFromRecorder(SnapshotFolder() + SafeName(m_record.strFileName))) strSource = AudioIconPath();
    } else if (nType == RECORD_TYPE_PICTURE) {
        if (m_lLoginId == 0) {
            strSource = m_record.strFilePath;
        } else {
            const QString strCopy = SnapshotFolder() + SafeName(m_record.strFileName);
            if (CopyFromRecorder(strCopy))
                strSource = strCopy;
            else
                QFile::remove(strCopy);
        }
    } else if (m_lLoginId == 0 ? SnapshotFromFile() : SnapshotFromRecorder()) {
        strSource = SnapshotPath();
    }
    g_SnapshotSemaphore.release();
    // Without a source the old image stays, no repaint is posted and m_bSnapshotDone stays false.
    if (strSource.isEmpty()) return;
    m_bSnapshotDone = true;
    // The picture is fitted into 189 x 146 with its proportions kept: 1920 x 1080 becomes 189 x
    // 106. An unreadable file gives an empty image, and the repaint is still posted.
    QImage image(strSource);
    *m_pImage = image.isNull() ? QImage() : image.scaled(189, 146, Qt::KeepAspectRatio, Qt::FastTransformation);
    PostToItem(new XUpdateEvent);
}

void XThumbLoader::SnapshotDecodeCallBack(int, uint8_t* pBuf, int nSize, PLAY_FRAME_INFO* pFrameInfo, void* pUser, intptr_t)
{
    auto* self = static_cast<XThumbLoader*>(pUser);
    // Once a picture is written, later frames are dropped, so the first one that can be saved
    // wins.
    if (!self || !pFrameInfo || pFrameInfo->nType != 3 || self->m_bSnapshotDone || self->m_bSnapshotWritten) return;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_functionsMutex);
        hook = g_pictureHook;
    }
    // Runs outside the lock, so a hook that blocks does not hold up other users of the functions.
    if (hook) hook();
    const QByteArray path = QFile::encodeName(self->SnapshotPath());
    // A failed write releases no permit; the worker keeps waiting and the next frame gets its
    // chance.
    if (!SaveYuvAsBmp(pBuf, nSize, pFrameInfo, true, path.constData())) return;
    // Set before the permit is released, because the woken worker decides by this flag.
    self->m_bSnapshotWritten = true;
    self->m_pSemaphore->release();
}

void XThumbLoader::SnapshotIndexCallBack(int, int nResult, void* pUser)
{
    auto* self = static_cast<XThumbLoader*>(pUser);
    if (!self) return;
    // A good index wakes nobody, since the picture or the end of the file is still to come.
    self->m_nIndexResult = nResult == 1 ? 1 : 0;
    if (nResult != 1) self->m_pSemaphore->release();   // the file will never play: end the wait
}

void XThumbLoader::SnapshotFileEndCallBack(int, void* pUser)
{
    auto* self = static_cast<XThumbLoader*>(pUser);
    if (!self) return;
    self->m_bFileEnded = true;
    self->m_pSemaphore->release();
}

bool XThumbLoader::WaitForSnapshot(const std::function<bool()>& bEnded)
{
    // Stop clears m_bPending before it releases its permit (m_bStopped may be left over from
    // a stopped download).
    QDeadlineTimer guard(kSnapshotHangGuardMs);
    // A permit alone proves nothing, as several callbacks and Stop release them, so the condition
    // is tested after each wake-up. A stopped run also returns true; callers have to check
    // m_bPending to tell the two apart.
    while (!bEnded() && m_bPending) {
        if (guard.hasExpired()) return false;
        m_pSemaphore->tryAcquire(1, int(qMax<qint64>(1, guard.remainingTime())));
    }
    return true;
}

int XThumbLoader::SnapshotDataCallBack(long, uint32_t, const uint8_t* pBuffer, uint32_t nSize, void* pUser)
{
    auto* self = static_cast<XThumbLoader*>(pUser);
    if (!self) return 1;
    // The flag is passed by address so that setting it also ends a wait for room in the port.
    InputStreamData(self->m_nSnapshotPort, pBuffer, nSize, &self->m_bSnapshotWritten);
    return 1;
}

// Plays a PC video on a free port until its first picture is written, or until the
// playback shows that none will come: the index cannot be built or the file's end was
// presented without a picture. A wait cut by the hang guard marks nothing, so a later pass
// tries again.
bool XThumbLoader::SnapshotFromFile()
{
    int nPort = -1;
    if (!PLAY_GetFreePort(&nPort)) return false;
    // Results of the previous playback must be gone before the callbacks are set, or the wait
    // could end on old values.
    m_bSnapshotWritten = false;
    m_nIndexResult = -1;
    m_bFileEnded = false;
    // Both callbacks are in place before the file is opened, so an early index result or file end
    // is not missed.
    PLAY_SetFileRefCallBackEx(nPort, &XThumbLoader::SnapshotIndexCallBack, this);
    PLAY_SetFileEndCallBack(nPort, &XThumbLoader::SnapshotFileEndCallBack, this);
    const QByteArray path = QFile::encodeName(m_record.strFilePath).left(1023);
    if (!PLAY_OpenFile(nPort, path.constData())) {
        // The callbacks carry this loader's pointer and must be off the port before it is given
        // back for reuse.
        PLAY_SetFileRefCallBackEx(nPort, nullptr, nullptr);
        PLAY_SetFileEndCallBack(nPort, nullptr, nullptr);
        PLAY_ReleasePort(nPort);
        m_bNoSnapshot = true;   // not a file the playback library reads: no further attempts
        return false;
    }
    PLAY_SetDecCallBackEx(nPort, &XThumbLoader::SnapshotDecodeCallBack, this);
    bool bDone = false;
    if (PLAY_Play(nPort, 0)) {
        const bool bEnded = WaitForSnapshot([this] { return m_bSnapshotWritten || m_nIndexResult == 0 || m_bFileEnded; });
        bDone = m_bSnapshotWritten;
        // Only a playback that ended by itself rules out later attempts. After Stop, bEnded is
        // true but m_bPending is false, so the record stays open for another try.
        if (!bDone && bEnded && m_bPending) {
            if (m_nIndexResult == 0)
                CSLOG_INFO("the index of %s cannot be built", m_record.strFileName.toUtf8().constData());
            else
                CSLOG_INFO("%s ended without a picture", m_record.strFileName.toUtf8().constData());
            m_bNoSnapshot = true;
        } else if (!bEnded) {
            CSLOG_INFO("no picture of %s within %d s; a later pass tries again", m_record.strFileName.toUtf8().constData(),
                       kSnapshotHangGuardMs / 1000);
        }
        PLAY_Stop(nPort);
    }
    // Callbacks come off after playback stops and before the port is released, so the next user of
    // the port cannot reach this loader.
    PLAY_SetDecCallBackEx(nPort, nullptr, nullptr);
    PLAY_SetFileRefCallBackEx(nPort, nullptr, nullptr);
    PLAY_SetFileEndCallBack(nPort, nullptr, nullptr);
    PLAY_CloseFile(nPort);
    PLAY_ReleasePort(nPort);
    return bDone;
}

// Streams a recorder video into a free port until its first picture is written (at most 2 s).
bool XThumbLoader::SnapshotFromRecorder()
{
    int nPort = -1;
    if (!PLAY_GetFreePort(&nPort)) return false;
    m_bSnapshotWritten = false;
    // Set before the network playback starts, because SnapshotDataCallBack feeds the port named
    // here.
    m_nSnapshotPort = nPort;
    PLAY_SetStreamOpenMode(nPort, 1);
    PLAY_OpenStream(nPort, nullptr, 0, 102400);
    PLAY_SetDecCallBackEx(nPort, &XThumbLoader::SnapshotDecodeCallBack, this);
    PLAY_SetRotateAngle(nPort, 0);
    PLAY_Play(nPort, 0);
    const DeviceFileInfo info = MakeDeviceFileInfo(m_record);
    bool bDone = false;
    const long lPlay = KLNET_PlayBackByFile(m_lLoginId, &info, 0, nullptr, nullptr, &XThumbLoader::SnapshotDataCallBack, this);
    if (lPlay) {
        // The permit may also come from Stop, so the flag has to confirm that a picture was
        // written. A timeout does not set m_bNoSnapshot.
        bDone = m_pSemaphore->tryAcquire(1, 2000) && m_bSnapshotWritten;
        // Must follow the line above: set earlier, it would make bDone claim a picture that does
        // not exist.
        m_bSnapshotWritten = true;   // ends a data callback that waits for room
        KLNET_StopPlayBack(lPlay);
    }
    // The network playback is already stopped here, so the port is closed only after its source of
    // data has ended.
    PLAY_Stop(nPort);
    PLAY_SetDecCallBackEx(nPort, nullptr, nullptr);
    PLAY_CloseStream(nPort);
    PLAY_ReleasePort(nPort);
    return bDone;
}

void XThumbLoader::Stop()
{
    // Cleared first: a queued run returns at its check, and a waiting one finds the flag down when
    // the permit below wakes it.
    m_bPending = false;
    if (m_bDownloading) {
        // Set before the copy is told to stop, so the worker already sees it when CopyFromRecorder
        // returns, and deletes the file without showing an error tip.
        m_bStopped = true;
        StopFunction stop;
        {
            std::lock_guard<std::mutex> lock(g_functionsMutex);
            stop = g_stop;
        }
        const int nDeviceId = CsSessionMgr::instance()->GetDeviceId(m_strSerial);
        if (stop)
            stop(nDeviceId);
        else
            g_vqrLinker.StopDownLoadFile(nDeviceId);
        m_bDownloading = false;
    }
    // Wakes a snapshot wait; if nobody waits, the permit stays until the next run() drains it.
    m_pSemaphore->release();
}
