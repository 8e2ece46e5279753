/*
 * Fills the frame queue from three sources: entries the parser reports one by one, an exported
 * index handed back by the caller, and the index records of a container. It also writes the queue
 * out again, whole or as key frames only. m_indexComplete tells the other threads that the queue
 * holds the full index. The header of an adopted index is kept in m_imported, and the reader
 * compares it with m_current to choose how it reads.
 */
#include "FileSource/CFileStreamSourcePrivate.h"

namespace klplay {

namespace {

constexpr uint32_t kContainerRecordBytes = 84;
constexpr uint64_t kContainerMaxGap = 0xC800000; // 200 MiB between two index points

// The low byte goes first whatever the host's byte order: 0x0A0B0C0D is stored as 0D 0C 0B 0A.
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
// The offsets are fixed numbers, so the layout does not change with the pointer size of the build.
// 32 bytes of entry fields and the 512-byte frame record make up the 544 bytes of
// kExportEntryBytes.
constexpr size_t kSize = kHead + 0, kType = kHead + 4, kSubType = kHead + 5, kStreamType = kHead + 7,
                 kFrameLen = kHead + 12, kYear = kHead + 44, kMonth = kHead + 46, kDay = kHead + 47,
                 kHour = kHead + 48, kMinute = kHead + 49, kSecond = kHead + 50;

} // namespace

// The buffer needs room for kBytes. The offsets must stay in step with Read, or an index exported
// earlier can no longer be taken in.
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
    // Fields not written below stay 0. This includes the stream type, and SetRefValue accepts 0
    // there.
    std::memset(out, 0, kExportEntryBytes);
    Put64(out, r.filePos);
    Put32(out + 8, r.nHeaderLen);
    Put32(out + 12, r.nParserIndex);
    Put32(out + 16, r.nAbsTime);
    Put32(out + 20, r.nFrameNum);
    Put32(out + 24, r.nPlayTimeMs);
    // SetRefValue refuses an entry whose record size is not 512.
    Put32(out + kSize, 512);
    out[kType] = r.nFrameType;
    out[kSubType] = r.nFrameSubType;
    Put32(out + kFrameLen, r.nFrameLen);
    // An entry without a time keeps zero date fields instead of the date that time 0 would convert
    // to.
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
    // Counted in 64 bits so that a long queue cannot wrap the size: 10 entries need 40 + 5440 =
    // 5480 bytes.
    const uint64_t needed = kKeyRecordBytes + uint64_t(kExportEntryBytes) * uint64_t(m_queue.Count());
    if (buffer == nullptr) {
        *length = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(needed);
        return 1;
    }
    // The length must be the header plus whole entries: 1128 (40 + 2 * 544) passes, 1129 does not.
    // A bare 40 passes here but fails below, as it has no room for an entry.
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
    // Indexing may add entries after the caller asked for the size, so the copy stops at the n
    // entries the buffer can hold.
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
    // This also keeps the subtraction of the header size below from wrapping. With the whole-entry
    // test, the shortest accepted buffer is 40 + 544 = 584 bytes.
    if (buffer == nullptr || length <= kExportEntryBytes) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    // An index is only taken into an empty queue; otherwise its entries would follow those of
    // another one.
    if (m_queue.Count() != 0) {
        SFSetLastError(kErrorIndexExists);
        return 0;
    }
    // Only whole 544-byte entries of 512-byte frame records are taken.
    if ((length - kKeyRecordBytes) % kExportEntryBytes != 0 || ReadLe32(buffer + kKeyRecordBytes + kSize) != 512) {
        SFSetLastError(kErrorFailed);
        return 0;
    }
    // While raw audio is active the reader takes its entries from there and never gets to the
    // queue filled below.
    m_rawAudio.SwitchOff(1);
    const SF_INDEX_HEADER header = SF_INDEX_HEADER::Read(buffer);
    const uint32_t count = (length - kKeyRecordBytes) / kExportEntryBytes;
    // All entries are decoded and checked here first, so a bad one near the end refuses the import
    // before anything is queued.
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
        // The queue is filled before the flag is set, so a thread that sees a complete index finds
        // all of its entries.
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
        // The last key frame itself is left out, because resumed indexing starts with it: with key
        // frames at 0 and 25, entries 0 to 24 are kept. Without a key frame nothing is kept and
        // the resume position is 0.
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
    // Each key frame takes one 40-byte record and no header precedes them, so 3 key frames need
    // 120 bytes. A larger buffer is fine if it is a multiple of 40.
    if (*length < kKeyRecordBytes || *length % kKeyRecordBytes != 0 || *length < kKeyRecordBytes * keys ||
        m_queue.Count() == 0) {
        return 0;
    }
    uint8_t* out = buffer;
    const uint8_t* end = buffer + *length;
    m_queue.ForEach([&](const SF_COMPACT_INDEX& r) {
        // Room is tested for each record, since key frames can join the queue after they were
        // counted.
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

void CFileStreamSource::OnIndexEntry(SF_INDEX_INFO* entry)
{
    // Once the index is complete, further entries are dropped, so they cannot be added twice or
    // mixed with an adopted index.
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
        // The flag asks for any entry in the queue, the result for the frame count, so the two are
        // worked out separately. An index that ends with an empty queue does not count as
        // complete.
        m_indexComplete = m_queue.Count() > 0 ? 1 : 0;
        result = m_queue.GetFrameCount() > 0 ? 1 : 0;
    }
    m_current.nIndexComplete = uint64_t(m_indexComplete.load());
    {
        // A position asked for while indexing is a byte-offset seek now.
        CSFAutoMutexLock guard(m_seekLock);
        // Without a complete index the position stays pending, as there is nothing to seek in.
        if (m_pendingOffset >= 0 && m_indexComplete) {
            m_seekTarget = m_pendingOffset;
            m_seekType = CFrameQueue::kByFileOffset;
            m_seekPending = 1;
            // The end may have been reported already; clearing this lets the read that follows the
            // seek report its own.
            m_endReported = 0;
            m_pendingOffset = -1;
        }
    }
    // Called after the guard is released, so a listener that asks for a seek in its callback does
    // not find m_seekLock held.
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
    // A repeated percentage is not passed on. The listener gets a fraction: 37 becomes 0.37.
    if (percent != m_lastProgress) {
        m_pListener->OnIndexProgress(percent / 100.0);
        m_lastProgress = percent;
    }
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
        // The probe stops at the end of the file, and is 0 bytes when the first point lies at or
        // past it.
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
                // Every frame found in the probe is looked at, not just the first one.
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
        // Offsets must rise strictly, because frame lengths are taken from their differences. The
        // first one that does not ends the list, and the points before it are still used. Record 0
        // is exempt, so the list is never empty.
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
        // From the top bit down: years since 2000, 4 bits of month, 5 of day, 5 of hour, 6 of
        // minute and 6 of second. 1623893278 unpacks to 2024-03-05 10:20:30.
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
            // Play time adds up the steps between points, and a clock that goes back adds nothing:
            // times 100, 104, 102, 105 give 0, 4000, 4000, 7000 ms.
            e.nPlayTimeMs = uint32_t(int64_t(p.nPlayTimeMs) + 1000 * std::max<int64_t>(step, 0));
        }
        entries.push_back(e);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // A point reaches up to the next one, and the last up to the end of the file: offsets 1000
        // and 5000 in a file of 9000 bytes give two lengths of 4000.
        const uint64_t next = i + 1 < entries.size() ? entries[i + 1].filePos : fileSize;
        const uint64_t gap = next > entries[i].filePos ? next - entries[i].filePos : 0;
        // One gap that is too wide turns down the whole index, before the time range or the
        // complete flag is touched. The limit also keeps the length within 32 bits.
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
    // Equal headers make ImportedMatches true for a file size other than 0, which selects chunked
    // reading. The entries need that: each spans all data up to the next point and carries no
    // parser index.
    m_imported = m_current;
    m_indexComplete = 1;
}

// ---- reading

} // namespace klplay
