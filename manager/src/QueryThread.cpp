/*
 * Searches recordings on a worker thread and fills the page's list, from the PC's database or over
 * the recorder SDK. SetQueryParam stores the conditions, StartQuery picks the source and starts
 * run(), and NotifyQueryInfo tells the page the result. Recorder results arrive as raw
 * fixed-layout records: ReadFindResult decodes and filters them, CheckBackedUp compares them with
 * the database and the disk, and SortRecords orders the list. The list is shared with the page
 * without a lock of its own, so the page should leave it alone while a search runs.
 */
#include "QueryThread.h"
#include "QtHandOver.h"

#include "CsLog.h"
#include "CsRecordsTable.h"
#include "klnetsdk.h"
#include "utils/ByteOrder.h"

#include <QDateTime>
#include <QFileInfo>
#include <mutex>
#include <algorithm>
#include <cstring>
#include <json/json.h>
#include <memory>
#include <vector>

using Tarvo::Utils::ReadLe32;

namespace {

constexpr int kBatch = 10;
constexpr int kWaitMs = 10000;

// Reads six little-endian 32-bit values, so p needs 24 readable bytes: a start time at offset 8
// ends at 32, where the end time begins.
DeviceTime ReadTime(const unsigned char* p)
{
    DeviceTime t;
    t.year = int32_t(ReadLe32(p));
    t.month = int32_t(ReadLe32(p + 4));
    t.day = int32_t(ReadLe32(p + 8));
    t.hour = int32_t(ReadLe32(p + 12));
    t.minute = int32_t(ReadLe32(p + 16));
    t.second = int32_t(ReadLe32(p + 20));
    return t;
}

// Zero-terminated text within its field.
QByteArray FieldText(const unsigned char* p, size_t nField)
{
    // The search stops at the field's end, so a field filled without a terminator yields all
    // nField bytes and no byte of its neighbour.
    const void* end = std::memchr(p, 0, nField);
    const size_t n = end ? static_cast<size_t>(static_cast<const unsigned char*>(end) - p) : nField;
    return QByteArray(reinterpret_cast<const char*>(p), static_cast<int>(n));
}

QString Stamp(const DeviceTime& t)
{
    // 2024-03-05 07:08:09 becomes "20240305070809". This text is the base of the file names looked
    // up in the database.
    return QString::asprintf("%4d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

uint32_t SortKey(const DeviceTime& t)
{
    const QDateTime dt = QDateTime::fromString(FormatDateTime(t), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // The largest key puts an unreadable time at the top of the newest-first order.
    if (!dt.isValid()) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(dt.toSecsSinceEpoch());
}

}  // namespace

QueryThread::QueryThread(FileRecordList* pList, QObject* parent) : QThread(parent), m_pList(pList) {}

QueryThread::~QueryThread()
{
    // The list belongs to the page: no search may outlive it.
    wait();
    HandOverTaken(this);
}

// Plain members that run() reads: set them before StartQuery, not during a search.
void QueryThread::SetQueryParam(long lLoginId, int nType, DeviceTime stStart, DeviceTime stEnd)
{
    m_lLoginId = lLoginId;
    m_nType = nType;
    m_stStart = stStart;
    m_stEnd = stEnd;
}

void QueryThread::StartQuery(int nSource)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nSource = nSource;
        // Set before start(), so IsQuerying() is true as soon as StartQuery returns, even if the
        // worker has not begun yet.
        m_bQuerying = true;
    }
    start();
}

void QueryThread::run()
{
    const HandOverOnExit ended(this);
    bool bSuccess = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before either search, and both fail before adding anything, so a failed search
        // leaves the list empty.
        m_pList->clear();
        bSuccess = m_nSource.load() == 0 ? QueryDatabase() : QueryDevice();
        HandOverSent(this);
        // Emitted with m_mutex held: a directly connected slot that called StartQuery would
        // deadlock. IsQuerying() can still be true when the signal arrives.
        emit NotifyQueryInfo(bSuccess);
    }
    m_bQuerying = false;
}

bool QueryThread::QueryDatabase()
{
    CsRecordsTable table;
    QVector<RecordRow> rows;
    if (!table.QueryRange(FormatDateTime(m_stStart), FormatDateTime(m_stEnd), m_nType, &rows)) {
        CSLOG_INFO("search records of type %d from %s to %s failed: %s", m_nType,
                   FormatDateTime(m_stStart).toUtf8().constData(), FormatDateTime(m_stEnd).toUtf8().constData(),
                   table.LastError().toUtf8().constData());
        return false;
    }
    for (const RecordRow& row : rows) {
        FileRecord rec;
        rec.strFileName = row.strFileName;
        rec.llFileSize = row.llFileSize;
        rec.stStartTime = ParseDateTime(row.strStartTime);
        rec.stEndTime = ParseDateTime(row.strEndTime);
        rec.nRecordType = row.nRecordType;
        rec.strFilePath = row.strFilePath;
        // Database rows rely on their stored status; recorder files are instead checked on disk by
        // CheckBackedUp.
        rec.bBackedUp = row.nBackupStatus != 0;
        m_pList->append(rec);
    }
    return true;
}

QString QueryThread::UserFromJson(const QByteArray& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.constData(), text.constData() + text.size(), &root, &errors) || !root.isArray())
        return QString();
    QString strUser;
    for (const Json::Value& element : root) {
        // Cleared for each element, so the last one decides even without a name:
        // [{"UserInfo":{"Name":"A"}},{}] gives an empty text.
        strUser.clear();
        if (!element.isObject()) continue;
        const Json::Value& info = element["UserInfo"];
        if (!info.isObject()) continue;
        const Json::Value& name = info["Name"];
        if (name.isString()) strUser = QString::fromStdString(name.asString());
    }
    return strUser;
}

bool QueryThread::ReadFindResult(const unsigned char* p, size_t nBytes, int nTypeFilter, FileRecord* pRec)
{
    // The fixed offsets below are read without further size checks, so a short buffer must be
    // refused here.
    if (!p || !pRec || nBytes < KLNET_FIND_RESULT_SIZE) return false;
    const QByteArray path = FieldText(p + offsetof(KLNET_FIND_RESULT, szFilePath), KLNET_PATH_LEN);
    CSLOG_INFO("search devices files : %s", path.constData());
    const bool isAudio = path.contains("/au/");
    const bool isPicture = path.contains("/jpg/");
    // The path tells the kind. A picture filter needs no test here because QueryDevice already
    // asks the recorder for pictures alone.
    if (nTypeFilter == RECORD_TYPE_AUDIO && !isAudio) return false;
    if (nTypeFilter == RECORD_TYPE_VIDEO && (isAudio || isPicture)) return false;
    int nType = nTypeFilter;
    if (nTypeFilter == RECORD_TYPE_ALL) nType = isAudio ? RECORD_TYPE_AUDIO : (isPicture ? RECORD_TYPE_PICTURE : RECORD_TYPE_VIDEO);

    FileRecord rec;
    rec.nDevParam1 = int32_t(ReadLe32(p + 4));
    rec.stStartTime = ReadTime(p + 8);
    rec.stEndTime = ReadTime(p + 32);
    // The size's low 32 bits, and its high ones where the recorder sends them: a file of
    // 4 GiB or more is not listed by its size modulo 4 GiB.
    rec.llFileSize = qint64(uint64_t(uint32_t(int32_t(ReadLe32(p + 56)))) | uint64_t(uint32_t(int32_t(ReadLe32(p + 328)))) << 32);
    // Two bytes form one number: 2 and 5 give 16 * 2 + 5 = 37. MakeDeviceFileInfo later passes it
    // on as nDiskPart, and nDevParam3 as nFileId.
    rec.nDevParam2 = 16 * p[61] + p[62];
    rec.byDevParam4 = p[63];
    rec.nDevParam3 = int32_t(ReadLe32(p + 64));
    rec.nRecordType = nType;
    rec.strDevPath = QString::fromUtf8(path);

    // The named items up to the first "User" or "CheckInfo"; only "User" gives the name.
    const uint32_t nItems = std::min<uint32_t>(static_cast<uint32_t>(int32_t(ReadLe32(p + 2396))), KLNET_MAX_ITEMS);
    // The count was taken as unsigned before the limit, so a stored -1 becomes 4294967295 and is
    // cut to KLNET_MAX_ITEMS.
    for (uint32_t i = 0; i < nItems; ++i) {
        const unsigned char* item = p + 2400 + size_t(i) * sizeof(KLNET_NAMED_ITEM);
        const QByteArray name = FieldText(item, KLNET_ITEM_NAME_LEN);
        if (name == "User") {
            rec.strUserName = UserFromJson(FieldText(item + KLNET_ITEM_NAME_LEN, KLNET_ITEM_TEXT_LEN));
            break;
        }
        if (name == "CheckInfo") break;
    }
    // The last four characters of the recorder's path serve as the extension: a path ending in
    // ".kav" gives "20240305070809.kav".
    rec.strFileName = Stamp(rec.stStartTime) + rec.strDevPath.right(4);
    *pRec = rec;
    return true;
}

void QueryThread::CheckBackedUp(FileRecord* pRec, const QString& strStamp)
{
    CsRecordsTable table;
    QString strPath;
    bool bFound = false;
    if (pRec->nRecordType == RECORD_TYPE_PICTURE) {
        // Changes the listed name as well as the one looked up, since pRec is the caller's record.
        pRec->strFileName.replace(QStringLiteral(".kav"), QStringLiteral(".jpg"));
        bFound = table.FindByFileName(pRec->strFileName, &strPath);
    } else if (pRec->nRecordType == RECORD_TYPE_AUDIO) {
        bFound = table.FindByFileName(pRec->strFileName, &strPath);
    } else {
        // A video counts under its own name or as an .mp4 with the same time stamp.
        bFound = table.FindByFileNames(pRec->strFileName, strStamp + QStringLiteral(".mp4"), &strPath);
    }
    if (!bFound && !table.LastError().isEmpty()) CSLOG_INFO("QSqlQuery exec failed");
    // A database row is not enough: the copy it names must still exist on disk.
    pRec->bBackedUp = bFound && !strPath.isEmpty() && QFileInfo::exists(strPath);
}

bool QueryThread::QueryDevice()
{
    if (m_lLoginId == 0) return false;
    KLNET_FIND_CONDITION cond;
    std::memset(&cond, 0, sizeof cond);
    cond.dwSize = KLNET_FIND_CONDITION_SIZE;
    cond.nChannel = 0;
    // Audio and video are both requested as all media; ReadFindResult then drops the unwanted
    // kinds.
    cond.nMediaType = m_nType == RECORD_TYPE_PICTURE ? KLNET_MEDIA_PICTURES : KLNET_MEDIA_ALL;
    cond.nFileFlag = -1;
    std::memcpy(&cond.stStartTime, &m_stStart, sizeof(DeviceTime));
    std::memcpy(&cond.stEndTime, &m_stEnd, sizeof(DeviceTime));
    const long lFind = KLNET_FindFileStart(m_lLoginId, KLNET_FIND_RECORD_FILES, &cond, nullptr, kWaitMs);
    if (lFind == 0) {
        CSLOG_INFO("find files of login %ld failed: %u", m_lLoginId, KLNET_GetLastError());
        return false;
    }
    std::vector<unsigned char> buffer(size_t(kBatch) * KLNET_FIND_RESULT_SIZE);
    for (;;) {
        // Zeroing comes first because it would wipe the size that each record must carry in its
        // first four bytes. It also removes what the previous batch left behind.
        std::fill(buffer.begin(), buffer.end(), 0);
        for (int i = 0; i < kBatch; ++i) {
            const uint32_t size = KLNET_FIND_RESULT_SIZE;
            std::memcpy(buffer.data() + size_t(i) * KLNET_FIND_RESULT_SIZE, &size, 4);
        }
        const int n = KLNET_FindNextFile(lFind, kBatch, buffer.data(), static_cast<int>(buffer.size()), nullptr, kWaitMs);
        if (n <= 0) break;
        // Keeps the loop inside the buffer should the call report more records than were asked
        // for.
        const int nRecords = std::min(n, kBatch);
        for (int i = 0; i < nRecords; ++i) {
            FileRecord rec;
            if (!ReadFindResult(buffer.data() + size_t(i) * KLNET_FIND_RESULT_SIZE, KLNET_FIND_RESULT_SIZE, m_nType, &rec))
                continue;
            CheckBackedUp(&rec, Stamp(rec.stStartTime));
            m_pList->append(rec);
        }
        // A short batch is the last one: 23 records take three calls (10, 10, 3), while 20 need a
        // third call that returns none.
        if (n < kBatch) break;
    }
    // Each way out of the loop passes here, so the find handle is released; a return added inside
    // the loop would have to close it too.
    KLNET_FindClose(lFind);
    SortRecords(m_pList);
    return true;
}

bool QueryThread::CompareFileRecord(const FileRecord& a, const FileRecord& b)
{
    const uint32_t ka = SortKey(a.stStartTime);
    const uint32_t kb = SortKey(b.stStartTime);
    // Recordings of 10:00 with 5 MB, 10:00 with 9 MB and 11:00 with 1 MB come out as 11:00, then 9
    // MB, then 5 MB. Equal pairs compare false both ways, as the sort requires.
    if (ka != kb) return ka > kb;
    return a.llFileSize > b.llFileSize;
}

void QueryThread::SortRecords(FileRecordList* pList)
{
    // The stable sort keeps records with the same time and size in the order the recorder sent
    // them.
    if (pList->size() > 1) std::stable_sort(pList->begin(), pList->end(), &QueryThread::CompareFileRecord);
}
