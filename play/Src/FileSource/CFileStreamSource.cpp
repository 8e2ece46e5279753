#include "FileSource/CFileStreamSource.h"

#include "Common/CDateTime.h"
#include "Common/CFileEFS.h"
#include "Common/ConvertFrameInfo.h"
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/SFLastError.h"
#include "StreamAnalyzer/CSFFrameSift.h"
#include "framesift/FrameSiftAPI.h"
#include "utils/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;
using Tarvo::Utils::ReadLe64;
using Tarvo::Utils::WriteLe16;

namespace klplay {

using Tarvo::FrameSift::FS_FRAME_INFO;
using Tarvo::FrameSift::FS_INDEX_INFO;

namespace {

constexpr uint32_t kContainerRecordBytes = 84;
constexpr uint64_t kContainerMaxGap = 0xC800000; // 200 MiB between two index points

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

void Put64(uint8_t* p, uint64_t v)
{
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}

// Offsets of the stored 32-bit frame record inside an exported entry.
constexpr size_t kHead = 32;
constexpr size_t kSize = kHead + 0, kType = kHead + 4, kSubType = kHead + 5, kStreamType = kHead + 7,
                 kFrameLen = kHead + 12, kYear = kHead + 44, kMonth = kHead + 46, kDay = kHead + 47,
                 kHour = kHead + 48, kMinute = kHead + 49, kSecond = kHead + 50;

} // namespace

void SF_INDEX_HEADER::Write(uint8_t* out) const
{
    Put64(out, nFileSize);
    Put64(out + 8, nIndexComplete);
    Put64(out + 16, nModifyTime);
    Put64(out + 24, nCreateTime);
    Put32(out + 32, nBeginTime);
    Put32(out + 36, nEndTime);
}

SF_INDEX_HEADER SF_INDEX_HEADER::Read(const uint8_t* in)
{
    SF_INDEX_HEADER h;
    h.nFileSize = ReadLe64(in);
    h.nIndexComplete = ReadLe64(in + 8);
    h.nModifyTime = ReadLe64(in + 16);
    h.nCreateTime = ReadLe64(in + 24);
    h.nBeginTime = ReadLe32(in + 32);
    h.nEndTime = ReadLe32(in + 36);
    return h;
}

void CFileStreamSource::WriteExportEntry(const SF_COMPACT_INDEX& r, uint8_t* out)
{
    std::memset(out, 0, kExportEntryBytes);
    Put64(out, r.filePos);
    Put32(out + 8, r.nHeaderLen);
    Put32(out + 12, r.nParserIndex);
    Put32(out + 16, r.nAbsTime);
    Put32(out + 20, r.nFrameNum);
    Put32(out + 24, r.nPlayTimeMs);
    Put32(out + kSize, 512);
    out[kType] = r.nFrameType;
    out[kSubType] = r.nFrameSubType;
    Put32(out + kFrameLen, r.nFrameLen);
    if (r.nAbsTime != 0) {
        int32_t t[7];
        TimeToDateTime(t, r.nAbsTime);
        WriteLe16(out + kYear, uint16_t(t[0]));
        out[kMonth] = uint8_t(t[1]);
        out[kDay] = uint8_t(t[2]);
        out[kHour] = uint8_t(t[3]);
        out[kMinute] = uint8_t(t[4]);
        out[kSecond] = uint8_t(t[5]);
    }
}

void CFileStreamSource::ReadExportEntry(const uint8_t* in, SF_INDEX_INFO* out)
{
    std::memset(out, 0, sizeof *out);
    out->filePos = ReadLe64(in);
    out->nHeaderLen = ReadLe32(in + 8);
    out->nParserIndex = ReadLe32(in + 12);
    out->nAbsTime = ReadLe32(in + 16);
    out->nFrameNum = ReadLe32(in + 20);
    out->nPlayTimeMs = ReadLe32(in + 24);
    SF_FRAME_INFO& f = out->stFrameInfo;
    f.nSize = ReadLe32(in + kSize);
    f.nFrameType = in[kType];
    f.nFrameSubType = in[kSubType];
    f.nStreamType = in[kStreamType];
    f.nFrameLen = ReadLe32(in + kFrameLen);
    f.nYear = ReadLe16(in + kYear);
    f.nMonth = in[kMonth];
    f.nDay = in[kDay];
    f.nHour = in[kHour];
    f.nMinute = in[kMinute];
    f.nSecond = in[kSecond];
}

CFileStreamSource::CFileStreamSource(ISFDataCallback* data, ISFFileSourceListener* listener, int port)
    : m_pData(data), m_pListener(listener), m_queue(this), m_parser(this), m_rawAudio(port)
{
    m_exit.SFCreateEvent(0, 0);
}

CFileStreamSource::~CFileStreamSource()
{
    Close();
}

int CFileStreamSource::StartupParser()
{
    return CSFFrameSift::Startup();
}

int CFileStreamSource::SetSourcePath(const char* path)
{
    if (path == nullptr) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    SF_FILE_STAT st{};
    {
        CFileProxy probe;
        if (!probe.Open(path, 1, nullptr)) {
            SF_LOG(2, "Open file fail.file=%s\n", CFileEFS::LoggablePath(path).c_str());
            return 0;
        }
        if (!probe.GetStat(&st)) {
            SF_LOG(2, "Get stat fail.file=%s\n", path);
            return 0;
        }
    }
    if (st.nFileSize == 0) {
        SFSetLastError(kErrorFailed);
        SF_LOG(2, "FileTotalSize equals zero!\n");
        return 0;
    }
    m_current.nFileSize = st.nFileSize;
    m_current.nIndexComplete = uint64_t(m_indexComplete.load());
    m_current.nModifyTime = uint64_t(st.nModifyTime);
    m_current.nCreateTime = uint64_t(st.nCreateTime);
    m_current.nBeginTime = m_beginTime;
    m_current.nEndTime = m_endTime;
    m_path = path;
    return 1;
}

int CFileStreamSource::StartRead()
{
    if (m_path.empty()) {
        return 0;
    }
    {
        CSFAutoMutexLock guard(m_fileLock);
        if (m_readParser == 0) {
            m_readParser = FS_CreateFrameSift(int(kReadBufferSize));
            if (m_readParser == 0) {
                return 0;
            }
        }
        if (m_readBuf.empty()) {
            if (!m_readBuf.resize(kReadBufferSize)) {
                return 0;
            }
        }
        if (!m_file.IsOpen()) {
            m_file.Close();
            if (!m_file.Open(m_path.c_str(), 1, this)) {
                return -1;
            }
        }
    }
    uint64_t resume = 0;
    if (ImportedMatches()) {
        if (m_beginTime != 0 || m_endTime != 0) {
            OnFileTime(int(m_beginTime), int(m_endTime));
        }
        if (m_indexComplete) {
            m_pListener->OnFileIndexCreated(1);
            return 1;
        }
        resume = m_resumePos;
    } else {
        m_indexComplete = 0;
        m_beginTime = m_endTime = 0;
        m_endReported = 0;
        m_queue.Clear();
    }
    if (!m_parser.Start(m_path.c_str(), resume)) {
        CSFAutoMutexLock guard(m_fileLock);
        m_file.Close();
        return 0;
    }
    return 1;
}

int CFileStreamSource::Start()
{
    if (m_started) {
        return -1;
    }
    if (StartReadThread() != 1) {
        return -1;
    }
    m_started = 1;
    return 1;
}

int CFileStreamSource::StartReadThread()
{
    {
        CSFAutoMutexLock guard(m_fileLock);
        if (!m_file.IsOpen()) {
            m_file.Close();
            if (!m_file.Open(m_path.c_str(), 1, nullptr)) {
                return -1;
            }
        }
    }
    m_exit.SFResetEvent();
    return m_reader.CreateThread(0, &CFileStreamSource::ReaderRoutine, this) ? 1 : -1;
}

int CFileStreamSource::Stop()
{
    m_exit.SFSetEvent();
    if (m_reader.IsStarted()) {
        m_reader.JoinOrTerminate(kReaderExitWaitMs, 1);
    }
    if (!m_started) {
        return -1;
    }
    m_started = 0;
    {
        CSFAutoMutexLock guard(m_fileLock);
        m_file.Seek(0, 0, 0);
    }
    m_queue.ResetCursor();
    m_direction = 0;
    m_endReported = 0;
    m_rawAudio.Rewind();
    return 0;
}

void CFileStreamSource::ResetMembers()
{
    m_direction = 0;
    m_indexComplete = 0;
    m_beginTime = m_endTime = 0;
    m_fileStreamType = 0;
    m_current = SF_INDEX_HEADER();
    m_imported = SF_INDEX_HEADER();
    m_resumePos = 0;
    m_endReported = 0;
    m_started = 0;
    m_lastProgress = -1;
    m_bytesDone = m_bytesTarget = 0;
    m_seekTarget = -1;
    m_seekType = 0;
    m_containerSeq = -1;
    m_pendingOffset = -1;
    m_seekPending = 0;
}

int CFileStreamSource::Close()
{
    m_exit.SFSetEvent();
    if (m_reader.IsStarted()) {
        m_reader.JoinOrTerminate(kReaderExitWaitMs, 1);
    }
    StopFrameDetect();
    m_parser.Stop();
    m_queue.Clear();
    {
        CSFAutoMutexLock guard(m_fileLock);
        m_file.Close();
        if (m_readParser != 0) {
            FS_Destroy(m_readParser);
            m_readParser = 0;
        }
        m_readBuf.reset();
    }
    m_path.clear();
    ResetMembers();
    return 0;
}

int CFileStreamSource::SetPlayDirection(int direction, int frameNum, int sequence)
{
    if (direction == m_direction) {
        SFSetLastError(kErrorOrder);
        return -1;
    }
    return RestartReading(direction, frameNum, sequence);
}

int CFileStreamSource::RestartReading(int direction, int frameNum, int sequence)
{
    m_direction = direction;
    {
        CSFAutoMutexLock guard(m_seekLock);
        m_containerSeq = sequence;
    }
    m_queue.SetDirection(direction);
    SeekByFrameNum(uint32_t(frameNum));
    return 1;
}

int CFileStreamSource::RequestSeek(int64_t target, int type)
{
    CSFAutoMutexLock guard(m_seekLock);
    m_seekTarget = target;
    m_seekType = type;
    m_seekPending = 1;
    m_endReported = 0;
    return 1;
}

int CFileStreamSource::SeekByAbsTime(const int32_t* f)
{
    if (f == nullptr) {
        return 0;
    }
    return RequestSeek(MakeTime(f[0], f[1], f[2], f[3], f[4], f[5]), CFrameQueue::kByAbsTime);
}

int CFileStreamSource::SeekByFrameNum(uint32_t frameNum)
{
    return RequestSeek(frameNum, CFrameQueue::kByFrameNum);
}

int CFileStreamSource::SeekByTime(uint32_t ms)
{
    return RequestSeek(ms, CFrameQueue::kByPlayTime);
}

int CFileStreamSource::SeekByFileOffset(uint64_t offset)
{
    return RequestSeek(int64_t(offset), CFrameQueue::kByFileOffset);
}

int CFileStreamSource::SeekByRatio(double ratio)
{
    return RequestSeek(int64_t(double(m_queue.GetTotalTime()) * ratio), CFrameQueue::kByPlayTime);
}

int CFileStreamSource::SetPlayPos(double ratio)
{
    if (m_indexComplete) {
        SeekByRatio(ratio);
        return 1;
    }
    uint64_t size = 0;
    if (!GetFileSize(&size)) {
        return -1;
    }
    CSFAutoMutexLock guard(m_seekLock);
    m_pendingOffset = int64_t(double(size) * ratio);
    return 1;
}

int CFileStreamSource::SetPlayPosByFileOffset(uint64_t offset)
{
    uint64_t size = 0;
    if (GetFileSize(&size)) {
        if (offset > size) {
            return 0;
        }
    } else if (offset != 0) {
        return 0;
    }
    if (m_indexComplete) {
        return SeekByFileOffset(offset);
    }
    CSFAutoMutexLock guard(m_seekLock);
    m_pendingOffset = int64_t(offset);
    return 1;
}

int CFileStreamSource::GetTotalFrames()
{
    if (!m_indexComplete) {
        SFSetLastError(kErrorNoIndex);
        return -1;
    }
    return m_queue.GetFrameCount();
}

uint32_t CFileStreamSource::GetFileTotalTime()
{
    if (IsRawAudio()) {
        return m_rawAudio.GetTotalTime();
    }
    if (m_indexComplete) {
        return m_queue.GetTotalTime();
    }
    if (m_endTime > m_beginTime) {
        return (m_endTime - m_beginTime) * 1000;
    }
    return 0;
}

int CFileStreamSource::GetFileTimeRange(uint32_t* start, uint32_t* end)
{
    if ((m_beginTime == 0 && m_endTime == 0) || m_endTime < m_beginTime) {
        return 0;
    }
    if (start) {
        *start = m_beginTime;
    }
    if (end) {
        *end = m_endTime;
    }
    return 1;
}

bool CFileStreamSource::IsContainerIndexed()
{
    return m_file.GetType() == 3 && ImportedMatches();
}

int CFileStreamSource::GetKeyFrameByTime(SF_INDEX_INFO* out, uint32_t absTime)
{
    return m_queue.GetKeyFrameByTime(out, absTime);
}

int CFileStreamSource::GetKeyFramePos(int64_t value, int type, SF_INDEX_INFO* out)
{
    return m_queue.GetKeyFramePos(value, type, out);
}

int CFileStreamSource::GetNextKeyFramePos(int64_t value, int type, SF_INDEX_INFO* out)
{
    return m_queue.GetNextKeyFramePos(value, type, out);
}

int CFileStreamSource::GetKeyFramePosByAbsTime(uint32_t absTime, SF_INDEX_INFO* out)
{
    return m_queue.GetKeyFramePosByAbsTime(absTime, out);
}

int CFileStreamSource::GetNextKeyFramePosByAbsTime(uint32_t absTime, SF_INDEX_INFO* out)
{
    return m_queue.GetNextKeyFramePosByAbsTime(absTime, out);
}

int CFileStreamSource::GetRefValue(uint8_t* buffer, uint32_t* length)
{
    if (length == nullptr) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    const int t = m_fileStreamType;
    if (t == 7 || t == 12 || t == 15 || t == 31 || t == 144 || t == 145) {
        SFSetLastError(kErrorIndexExport);
        return 0;
    }
    const uint64_t needed = kKeyRecordBytes + uint64_t(kExportEntryBytes) * uint64_t(m_queue.Count());
    if (buffer == nullptr) {
        *length = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(needed);
        return 1;
    }
    if (*length < kKeyRecordBytes || (*length - kKeyRecordBytes) % kExportEntryBytes != 0) {
        SFSetLastError(kErrorFailed);
        return 0;
    }
    const uint32_t n = (*length - kKeyRecordBytes) / kExportEntryBytes;
    if (n == 0) {
        return 0;
    }
    m_current.nIndexComplete = uint64_t(m_indexComplete.load());
    m_current.nBeginTime = m_beginTime;
    m_current.nEndTime = m_endTime;
    m_current.Write(buffer);
    uint32_t written = 0;
    m_queue.ForEach([&](const SF_COMPACT_INDEX& r) {
        if (written < n) {
            WriteExportEntry(r, buffer + kKeyRecordBytes + size_t(written) * kExportEntryBytes);
            ++written;
        }
    });
    return 1;
}

int CFileStreamSource::SetRefValue(const uint8_t* buffer, uint32_t length)
{
    if (buffer == nullptr || length <= kExportEntryBytes) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    if (m_queue.Count() != 0) {
        SFSetLastError(kErrorIndexExists);
        return 0;
    }
    // Only whole 544-byte entries of 512-byte frame records are taken.
    if ((length - kKeyRecordBytes) % kExportEntryBytes != 0 || ReadLe32(buffer + kKeyRecordBytes + kSize) != 512) {
        SFSetLastError(kErrorFailed);
        return 0;
    }
    m_rawAudio.SwitchOff(1);
    const SF_INDEX_HEADER header = SF_INDEX_HEADER::Read(buffer);
    const uint32_t count = (length - kKeyRecordBytes) / kExportEntryBytes;
    std::vector<SF_INDEX_INFO> entries;
    try {
        entries.resize(count);
    } catch (...) {
        SFSetLastError(kErrorFailed);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ReadExportEntry(buffer + kKeyRecordBytes + size_t(i) * kExportEntryBytes, &entries[i]);
        const SF_FRAME_INFO& f = entries[i].stFrameInfo;
        if (f.nSize != 512 || f.nStreamType == 7 || f.nStreamType == 12 || f.nStreamType == 145) {
            m_imported = SF_INDEX_HEADER();
            m_queue.Clear();
            SFSetLastError(kErrorFailed);
            return 0;
        }
    }
    m_imported = header;
    m_beginTime = header.nBeginTime;
    m_endTime = header.nEndTime;
    if (header.nIndexComplete) {
        for (const SF_INDEX_INFO& e : entries) {
            m_queue.PushBack(e);
        }
        m_indexComplete = 1;
        m_current.nIndexComplete = 1;
        m_resumePos = 0;
    } else {
        // Keep what lies before the last key frame; indexing resumes there.
        int lastKey = -1;
        for (uint32_t i = 0; i < count; ++i) {
            if (CFrameQueue::IsKeyFrame(entries[i])) {
                lastKey = int(i);
            }
        }
        for (int i = 0; i < lastKey; ++i) {
            m_queue.PushBack(entries[size_t(i)]);
        }
        m_resumePos = lastKey >= 0 ? entries[size_t(lastKey)].filePos : 0;
        m_indexComplete = 0;
    }
    return 1;
}

int CFileStreamSource::GetIRefValue(uint8_t* buffer, uint32_t* length)
{
    if (length == nullptr) {
        return 0;
    }
    const uint32_t keys = uint32_t(m_queue.GetKeyFrameCount());
    if (buffer == nullptr) {
        *length = kKeyRecordBytes * keys;
        return 1;
    }
    if (*length < kKeyRecordBytes || *length % kKeyRecordBytes != 0 || *length < kKeyRecordBytes * keys ||
        m_queue.Count() == 0) {
        return 0;
    }
    uint8_t* out = buffer;
    const uint8_t* end = buffer + *length;
    m_queue.ForEach([&](const SF_COMPACT_INDEX& r) {
        if (r.nFrameType == kFrameVideo && r.nFrameSubType == kSubTypeI && out + kKeyRecordBytes <= end) {
            std::memset(out, 0, kKeyRecordBytes);
            Put64(out, r.filePos);
            Put32(out + 8, r.nFrameLen);
            Put32(out + 12, r.nFrameNum);
            Put32(out + 16, r.nAbsTime);
            out += kKeyRecordBytes;
        }
    });
    return 1;
}

int CFileStreamSource::SetPercentTarget(uint32_t begin, uint32_t end)
{
    if (begin == 0 && end == 0) {
        m_bytesTarget = m_current.nFileSize;
        m_bytesDone = 0;
        return 1;
    }
    uint64_t offset = 0, count = 0;
    if (!m_indexComplete || !m_queue.GetByteRange(begin, end, &offset, &count) ||
        !m_queue.Seek(begin, CFrameQueue::kByAbsTime)) {
        m_bytesTarget = 0;
        return 0;
    }
    m_bytesTarget = count;
    m_bytesDone = 0;
    return 1;
}

void CFileStreamSource::CountPercent(uint32_t length)
{
    if (m_bytesTarget == 0) {
        return;
    }
    const uint64_t target = m_bytesTarget;
    if (target == 0) {
        return;
    }
    const uint64_t done = std::min<uint64_t>(m_bytesDone + length, target);
    m_bytesDone = done;
    m_pListener->OnPercent(int(done * 100 / target));
}

int CFileStreamSource::SetSecurityKey(const uint8_t* key, uint32_t length)
{
    m_parser.SetSecurityKey(key, length);
    return 0;
}

int CFileStreamSource::SetSecurityKeyEx(int keyType, const DECRYPT_PARAM* record, uint32_t size)
{
    m_parser.SetSecurityKeyEx(keyType, record, size);
    return 0;
}

bool CFileStreamSource::IsRawAudio()
{
    return m_rawAudio.IsActive() && m_rawAudio.Count() > 0;
}

uint32_t CFileStreamSource::GetRawAudioTime(int index)
{
    return m_rawAudio.GetTime(index);
}

uint32_t CFileStreamSource::GetRawAudioTotalTime()
{
    return m_rawAudio.GetTotalTime();
}

int CFileStreamSource::SeekRawAudio(uint32_t ms)
{
    if (!m_indexComplete) {
        return 0;
    }
    m_endReported = 0;
    return m_rawAudio.SeekTime(ms, this);
}

// ---- index builder notices

void CFileStreamSource::OnIndexEntry(SF_INDEX_INFO* entry)
{
    if (m_indexComplete || entry == nullptr) {
        return;
    }
    m_queue.PushBack(*entry);
    m_rawAudio.PushBack(entry);
    if (entry->stFrameInfo.nFrameValid == 0) {
        m_fileStreamType = entry->stFrameInfo.nStreamType;
    }
}

void CFileStreamSource::OnIndexFinished()
{
    int result;
    if (m_rawAudio.IsActive() && m_rawAudio.Count() > 0) {
        m_indexComplete = 1;
        result = 1;
    } else {
        m_indexComplete = m_queue.Count() > 0 ? 1 : 0;
        result = m_queue.GetFrameCount() > 0 ? 1 : 0;
    }
    m_current.nIndexComplete = uint64_t(m_indexComplete.load());
    {
        // A position asked for while indexing is a byte-offset seek now.
        CSFAutoMutexLock guard(m_seekLock);
        if (m_pendingOffset >= 0 && m_indexComplete) {
            m_seekTarget = m_pendingOffset;
            m_seekType = CFrameQueue::kByFileOffset;
            m_seekPending = 1;
            m_endReported = 0;
            m_pendingOffset = -1;
        }
    }
    m_pListener->OnFileIndexCreated(result);
}

void CFileStreamSource::OnIndexFailed()
{
    m_pListener->OnFileIndexCreated(0);
}

void CFileStreamSource::OnIndexReset()
{
    m_indexComplete = 0;
}

void CFileStreamSource::OnFileTime(int start, int end)
{
    m_beginTime = uint32_t(start);
    m_endTime = uint32_t(end);
    m_current.nBeginTime = m_beginTime;
    m_current.nEndTime = m_endTime;
    m_pListener->OnFileTimeDone(m_beginTime, m_endTime);
}

void CFileStreamSource::OnIndexProgress(int percent)
{
    if (percent != m_lastProgress) {
        m_pListener->OnIndexProgress(percent / 100.0);
        m_lastProgress = percent;
    }
}

int CFileStreamSource::OnRawData(const uint8_t* buffer, int length, int)
{
    if (buffer != nullptr && length > 0) {
        m_pData->OnStreamData(buffer, uint32_t(length));
    }
    return 0;
}

int CFileStreamSource::OnSeekDone()
{
    return m_pData->OnReset(1);
}

int CFileStreamSource::GetFileSize(uint64_t* size)
{
    if (size == nullptr || m_current.nFileSize == 0) {
        return 0;
    }
    *size = m_current.nFileSize;
    return 1;
}

void CFileStreamSource::OnIndexDataInfo(const uint8_t* records, uint32_t length, uint64_t fileSize)
{
    m_rawAudio.SwitchOff(1);
    const uint32_t count = records ? length / kContainerRecordBytes : 0; // a partial record is ignored
    if (count == 0) {
        return;
    }
    // An index whose first point starts a frame of subtype 18 is not taken over.
    const uint32_t first = ReadLe32(records);
    {
        const uint32_t probe = uint32_t(std::min<uint64_t>(kReadBufferSize, fileSize > first ? fileSize - first : 0));
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[probe ? probe : 1]);
        const int parser = bytes ? FS_CreateFrameSift(int(kReadBufferSize)) : 0;
        if (parser != 0) {
            uint32_t got = 0;
            if (m_file.Seek(first, 0, 0)) {
                got = m_file.Read(bytes.get(), probe);
            }
            bool subtype18 = false;
            if (got > 0) {
                FS_ParseData(parser, bytes.get(), int(got));
                FS_FRAME_INFO frame{};
                while (FS_GetOneFrame(parser, &frame) == 0) {
                    subtype18 = subtype18 || (frame.frametype == kFrameVideo && frame.framesubtype == kSubTypeRefI);
                    std::memset(&frame, 0, sizeof frame);
                }
            }
            FS_Destroy(parser);
            if (subtype18) {
                return;
            }
        }
    }
    std::vector<SF_INDEX_INFO> entries;
    uint64_t previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = records + size_t(i) * kContainerRecordBytes;
        const uint64_t offset = ReadLe32(r);
        if (i > 0 && offset <= previous) {
            SF_LOG(2, "IndexInfo.filePos Is Error!\n");
            break;
        }
        previous = offset;
        const uint32_t packed = ReadLe32(r + 8);
        SF_INDEX_INFO e;
        std::memset(&e, 0, sizeof e);
        e.filePos = offset;
        SF_FRAME_INFO& f = e.stFrameInfo;
        f.nSize = 512;
        f.nFrameType = kFrameVideo;
        f.nFrameSubType = kSubTypeI;
        f.nYear = uint16_t(packed / 0x4000000 + 2000);
        f.nMonth = uint8_t((packed >> 22) & 0xF);
        f.nDay = uint8_t((packed >> 17) & 0x1F);
        f.nHour = uint8_t((packed >> 12) & 0x1F);
        f.nMinute = uint8_t((packed >> 6) & 0x3F);
        f.nSecond = uint8_t(packed & 0x3F);
        e.nAbsTime = MakeTime(f.nYear, f.nMonth, f.nDay, f.nHour, f.nMinute, f.nSecond);
        e.nFrameNum = i;
        if (!entries.empty()) {
            const SF_INDEX_INFO& p = entries.back();
            const int64_t step = int64_t(e.nAbsTime) - int64_t(p.nAbsTime);
            e.nPlayTimeMs = uint32_t(int64_t(p.nPlayTimeMs) + 1000 * std::max<int64_t>(step, 0));
        }
        entries.push_back(e);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint64_t next = i + 1 < entries.size() ? entries[i + 1].filePos : fileSize;
        const uint64_t gap = next > entries[i].filePos ? next - entries[i].filePos : 0;
        if (gap > kContainerMaxGap) {
            m_queue.Clear();
            return;
        }
        entries[i].stFrameInfo.nFrameLen = uint32_t(gap);
    }
    for (const SF_INDEX_INFO& e : entries) {
        m_queue.PushBack(e);
    }
    m_beginTime = entries.front().nAbsTime;
    m_endTime = entries.back().nAbsTime;
    m_current.nFileSize = fileSize;
    m_current.nModifyTime = 0;
    m_current.nBeginTime = m_beginTime;
    m_current.nEndTime = m_endTime;
    m_current.nIndexComplete = 1;
    m_imported = m_current;
    m_indexComplete = 1;
}

// ---- reading

unsigned CFileStreamSource::ReaderRoutine(void* self)
{
    static_cast<CFileStreamSource*>(self)->ReaderThread();
    return 0;
}

void CFileStreamSource::ReaderThread()
{
    while (m_exit.SFWaitEvent(0) == CSFEvent::kWaitTimeout && !CSFThread::StopRequested()) {
        InputDataFromIndex();
    }
    m_pData->OnSourceEnd();
}

bool CFileStreamSource::ReadFrameByIndex(SF_INDEX_INFO* entry)
{
    FS_INDEX_INFO request{};
    request.payloadoffset = int64_t(entry->filePos);
    request.index = entry->nParserIndex;
    FS_FRAME_INFO frame{};
    if (!m_parser.GetFrameByIndex(&request, &frame)) {
        return false;
    }
    std::memset(&entry->stFrameInfo, 0, sizeof entry->stFrameInfo);
    ConvertFrameInfo(&frame, &entry->stFrameInfo);
    return true;
}

void CFileStreamSource::InputDataFromIndex()
{
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof entry);
    if (m_rawAudio.IsActive()) {
        if (m_rawAudio.GetNext(&entry)) {
            CSFSystem::SFSleep(1);
            if (ReadFrameByIndex(&entry)) {
                m_pData->OnFrame(m_direction, &entry, 0);
            }
            return;
        }
        if (!m_endReported && m_indexComplete) {
            m_endReported = 1;
            m_pData->OnFlush(m_direction, &entry, 0);
        }
        // Nothing to hand on: do not spin.
        CSFSystem::SFSleep(10);
        return;
    }
    if (m_seekPending) {
        CSFAutoMutexLock guard(m_seekLock);
        if (m_seekPending) {
            if (!m_queue.Seek(m_seekTarget, m_seekType)) {
                SF_LOG(2, "Seek failed.\n");
            }
            m_seekTarget = -1;
            m_seekPending = 0;
            if (m_readParser != 0) {
                FS_ClearBuffer(m_readParser);
            }
            m_pData->FlushFrame(0, 1);
        }
    }
    if (ImportedMatches()) {
        ReadChunked();
    } else {
        ReadPerFrame();
    }
}

void CFileStreamSource::EndOfData(SF_INDEX_INFO* entry)
{
    if (!m_endReported && m_indexComplete) {
        m_endReported = 1;
        if (m_direction == 0) {
            entry->filePos = m_current.nFileSize;
            entry->nFrameNum = uint32_t(m_queue.GetFrameCount() - 1);
            entry->nPlayTimeMs = m_queue.GetTotalTime();
        }
        m_pListener->OnPercent(100);
        m_pData->OnFlush(m_direction, entry, 0);
    }
    CSFSystem::SFSleep(10);
}

void CFileStreamSource::ReadPerFrame()
{
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof entry);
    int mark = 0;
    if (!m_queue.GetNext(&entry, &mark) || PercentDone()) {
        EndOfData(&entry);
        return;
    }
    if (!ReadFrameByIndex(&entry)) {
        return;
    }
    m_pData->OnStreamData(entry.stFrameInfo.pFrameData, entry.stFrameInfo.nFrameLen);
    m_pData->OnFrame(m_direction, &entry, mark);
    CountPercent(entry.stFrameInfo.nFrameLen);
}

void CFileStreamSource::ReadChunked()
{
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof entry);
    int mark = 0;
    if (!m_queue.GetNext(&entry, &mark) || PercentDone()) {
        EndOfData(&entry);
        return;
    }
    CSFAutoMutexLock guard(m_fileLock);
    if (m_readBuf.empty() || m_readParser == 0 ||
        !m_file.Seek(uint32_t(entry.filePos), int32_t(entry.filePos >> 32), 0)) {
        return;
    }
    const bool container = m_file.GetType() == 3;
    const CSFKeySlots& keys = m_parser.GetKeySlots();
    uint32_t remaining = entry.stFrameInfo.nFrameLen;
    std::memset(&entry.stFrameInfo, 0, sizeof entry.stFrameInfo);
    while (remaining > 0) {
        errno = 0;
        const uint32_t n = m_file.Read(m_readBuf.data(), std::min(remaining, kReadBufferSize));
        if (n == 0) {
            if (errno == ENODEV || errno == ENXIO) {
                m_pListener->OnPercent(-1);
                if (!m_endReported) {
                    m_endReported = 1;
                    m_pData->OnFlush(m_direction, &entry, 0);
                }
            }
            return;
        }
        remaining -= n;
        for (int i = 0; i < CSFKeySlots::kSlots; ++i) {
            keys.ApplySlotToStreamParser(m_readParser, i);
        }
        FS_ParseData(m_readParser, m_readBuf.data(), int(n));
        FS_FRAME_INFO frame{};
        bool stop = false;
        while (!m_seekPending && FS_GetOneFrame(m_readParser, &frame) == 0) {
            if (container && frame.frametype == kFrameVideo) {
                CSFAutoMutexLock seekGuard(m_seekLock);
                if (m_direction == 0) {
                    if (m_containerSeq >= 0 && frame.frameseq < m_containerSeq) {
                        mark = 1;
                    } else {
                        m_containerSeq = -1;
                        mark = 2;
                    }
                } else if (m_containerSeq >= 0 && frame.frameseq > m_containerSeq) {
                    m_containerSeq = -1;
                    stop = true;
                    break;
                }
            }
            ConvertFrameInfo(&frame, &entry.stFrameInfo);
            SF_FRAME_INFO& f = entry.stFrameInfo;
            entry.nHeaderLen = f.pFrameBodyData && f.pFrameData && f.pFrameBodyData >= f.pFrameData
                                   ? uint32_t(f.pFrameBodyData - f.pFrameData)
                                   : 0;
            entry.nAbsTime = MakeTime(f.nYear, f.nMonth, f.nDay, f.nHour, f.nMinute, f.nSecond);
            m_pData->OnStreamData(f.pFrameData, f.nFrameLen);
            m_pData->OnFrame(m_direction, &entry, mark);
            CountPercent(f.nFrameLen);
            std::memset(&frame, 0, sizeof frame);
        }
        if (stop) {
            return;
        }
    }
}

// ---- frame detection

int CFileStreamSource::StartFrameDetect()
{
    StopFrameDetect();
    m_detectStop = 0;
    return m_detect.CreateThread(0, &CFileStreamSource::DetectRoutine, this) ? 1 : 0;
}

int CFileStreamSource::StopFrameDetect()
{
    m_detectStop = 1;
    if (m_detect.IsStarted()) {
        m_detect.WaitForExit(CSFThread::kInfinite);
    }
    return 1;
}

unsigned CFileStreamSource::DetectRoutine(void* self)
{
    static_cast<CFileStreamSource*>(self)->DetectThread();
    return 0;
}

void CFileStreamSource::DetectThread()
{
    CFileProxy file;
    if (m_path.empty() || !file.Open(m_path.c_str(), 1, nullptr)) {
        return;
    }
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kReadBufferSize);
    } catch (...) {
        return;
    }
    const int count = m_queue.Count();
    for (int i = 0; i < count && !m_detectStop; ++i) {
        SF_INDEX_INFO entry;
        std::memset(&entry, 0, sizeof entry);
        if (!m_queue.GetAt(i, &entry)) {
            break;
        }
        uint32_t length = entry.stFrameInfo.nFrameLen;
        // A frame longer than the buffer grows it, up to the file's size.
        if (length > buffer.size()) {
            if (length > m_current.nFileSize) {
                length = uint32_t(m_current.nFileSize);
            }
            try {
                buffer.resize(length);
            } catch (...) {
                length = uint32_t(buffer.size());
            }
        }
        if (!file.Seek(uint32_t(entry.filePos), int32_t(entry.filePos >> 32), 0)) {
            continue;
        }
        const uint32_t got = file.Read(buffer.data(), length);
        entry.stFrameInfo.nFrameLen = got;
        entry.stFrameInfo.pFrameData = buffer.data();
        entry.stFrameInfo.pFrameBodyData = buffer.data() + std::min(entry.nHeaderLen, got);
        m_pListener->OnFrameInfo(&entry, i == count - 1 ? 1 : 0);
    }
}

} // namespace klplay
