/*
 * Indexes a media file on a worker thread and passes entries, progress and the file's time range
 * to an IFileParserListener. Start resets the counters and launches ParseThread, which first reads
 * both ends of the file for its dates and then hands the file to the FrameSift analyzer. The
 * analyzer calls OnFrame for each frame, and BuildEntry turns the frame into a numbered, timed
 * entry. Stream types 15 and 9 take their duration from ProcessCallBack, and undated files take
 * theirs from the frame count at the end. Keys have to be set before Start to reach the parsers it
 * creates.
 */
#include "FileSource/CFileParser.h"

#include "Common/CDateTime.h"
#include "Common/CFileProxy.h"
#include "Common/ConvertFrameInfo.h"
#include "Common/FrameTypes.h"
#include "Common/SFLog.h"
#include "FileSource/CFrameQueue.h"
#include "framesift/FrameSiftAPI.h"
#include "memory/CPageBuffer.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace klplay {

using Tarvo::FrameSift::FS_FILE_INFO;
using Tarvo::FrameSift::FS_FRAME_INFO;
using Tarvo::FrameSift::FS_INDEX_INFO;

namespace {

bool IsKeySubtype(int s)
{
    return s == kSubTypeI || s == kSubTypeJpeg || s == kSubTypeRefI || s == kSubTypeRefI2;
}

// A range check only, so 31 February passes. It keeps frames with an empty or garbled date from
// setting the end time.
bool SaneDate(const FS_FRAME_INFO& f)
{
    return f.year != 0 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31;
}

uint32_t FrameTime(const FS_FRAME_INFO& f)
{
    return MakeTime(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// A stream parser that is destroyed with its scope.
struct ScopedParser {
    // Zero means that creation failed. The destructor covers the many early returns of the time
    // scan.
    int handle;
    explicit ScopedParser(int bufferSize) : handle(FS_CreateFrameSift(bufferSize)) {}
    ~ScopedParser()
    {
        if (handle != 0) {
            FS_Destroy(handle);
        }
    }
};

} // namespace

// The thread and the analyzer's callbacks hold a raw pointer to this object, so both must have
// ended before its members go.
CFileParser::~CFileParser()
{
    Stop();
}

// Returns 0 for a null path or when the thread can't be created. The keys in m_keys survive from
// one run to the next; the other per-run state is reset here.
int CFileParser::Start(const char* path, uint64_t resumePos)
{
    if (path == nullptr) {
        return 0;
    }
    // An earlier run must have ended before the fields below are reset, because its thread and
    // callbacks use them without a lock.
    Stop();
    m_path = path;
    m_resumePos = resumePos;
    m_stop = 0;
    m_videoCount = 0;
    m_playTime = 0.0;
    m_missingEncode = 0;
    m_firstVideo = false;
    m_firstKey = false;
    m_fileStreamType = 0;
    m_undatedRate = 0.0;
    m_check.Reset(1);
    return m_thread.CreateThread(0, &CFileParser::ParseThreadRoutine, this) ? 1 : 0;
}

// The order matters: the flag makes the loops and callbacks give up, the wait ensures that
// ParseThread can no longer publish a handle, and only then is the handle taken. Taking it earlier
// could miss one stored just afterwards. A second call finds nothing to do.
void CFileParser::Stop()
{
    m_stop = 1;
    if (m_thread.IsStarted()) {
        m_thread.WaitForExit(CSFThread::kInfinite);
    }
    const int handle = m_handle.exchange(0);
    if (handle != 0) {
        FS_Destroy(handle); // waits for the analyzer's worker
    }
}

// Works only while an analyzer handle exists, that is from ParseThread's FS_FileParser step until
// Stop. Outside that span, or with a null argument, it returns 0. The library's 0 for success
// becomes 1 here.
int CFileParser::GetFrameByIndex(const FS_INDEX_INFO* request, FS_FRAME_INFO* out)
{
    const int handle = m_handle.load();
    if (handle == 0 || request == nullptr || out == nullptr) {
        return 0;
    }
    return FS_GetFrameByIndex(handle, request, out) == 0 ? 1 : 0;
}

int CFileParser::SetSecurityKey(const uint8_t* key, uint32_t length)
{
    m_keys.SetKey(key, length);
    return 0;
}

// An unacceptable record is refused before the slots are touched. After that the slot position
// advances even when Fill fails, and the failure still gives -1.
int CFileParser::SetSecurityKeyEx(int keyType, const DECRYPT_PARAM* record, uint32_t size)
{
    if (!CSFKeySlots::Acceptable(record, size)) {
        return -1;
    }
    const bool ok = m_keys.Fill(keyType, record);
    m_keys.Advance();
    return ok ? 0 : -1;
}

unsigned CFileParser::ParseThreadRoutine(void* self)
{
    static_cast<CFileParser*>(self)->ParseThread();
    return 0;
}

void CFileParser::ParseThread()
{
    // A resumed run continues an imported index, so the scan for the time range is left out.
    if (m_resumePos == 0) {
        ParseFileTime();
    }
    if (m_stop) {
        return;
    }
    const int handle = FS_CreateFileHandle(0, m_path.c_str());
    if (handle == 0) {
        SF_LOG(2, "FS_CreateFileParser Failed.\n");
        m_pListener->OnIndexFailed();
        return;
    }
    // The keys go in before the handle is published and before analysis starts, so the first
    // frames are already parsed with them.
    m_keys.ApplyToFileParser(handle);
    m_handle = handle;
    if (FS_FileParser(handle, &CFileParser::FrameCallBack, &CFileParser::ProcessCallBack, this) != 0) {
        // Stop may have taken the handle in the meantime. The exchange lets exactly one side see
        // the non-zero value and destroy it.
        if (m_handle.exchange(0) != 0) {
            FS_Destroy(handle);
        }
        m_pListener->OnIndexFailed();
    }
}

int CFileParser::FrameCallBack(void*, FS_FRAME_INFO* frame, FS_INDEX_INFO* index, int percent, void* user)
{
    return static_cast<CFileParser*>(user)->OnFrame(frame, index, percent);
}

// Only stream types 15 and 9 are reported here, as a range from 0 to the duration. The time scan
// breaks off at these types and ParseFileTime stays silent about them, so the range is not sent
// twice.
int CFileParser::ProcessCallBack(void*, FS_FILE_INFO* info, void* user)
{
    auto* self = static_cast<CFileParser*>(user);
    if (!self->m_stop && info != nullptr && (self->m_fileStreamType == 15 || self->m_fileStreamType == 9)) {
        self->m_pListener->OnFileTime(0, int(info->duration));
    }
    return 1;
}

// Handles one analyzer call: a frame with its index, or a closing call where either is null. It
// returns 0 after an accepted frame and -1 on a stop, a failure or the closing call.
int CFileParser::OnFrame(FS_FRAME_INFO* frame, FS_INDEX_INFO* index, int percent)
{
    if (m_stop || (frame != nullptr && frame->streamtype == 8 && frame->tpcompanytype == 1)) {
        return -1;
    }
    if (frame == nullptr || index == nullptr) {
        // The analyzer's closing call.
        if (percent >= 100) {
            // Adding 0.5 rounds to whole seconds: 1510 frames at 25 per second give 60.4, reported
            // as 60. The range goes out before OnIndexFinished.
            if (m_undatedRate > 0 && m_fileStreamType != 15 && m_fileStreamType != 9) {
                // An undated file lasts its video frames at the first key frame's rate.
                m_pListener->OnFileTime(0, int(m_videoCount / m_undatedRate + 0.5));
            }
            const int handle = m_handle.load();
            if (handle != 0 && FS_GetLastError(handle) == Tarvo::FrameSift::FS_ERR_FILE_READ) {
                // The file went short under the index (truncated by another process).
                SF_LOG(2, "parse file index failed: the file could not be read to its end.\n");
                m_pListener->OnIndexFailed();
                return -1;
            }
            SF_LOG(5, "parse file index finished.\n");
            m_pListener->OnIndexFinished();
        }
        return -1;
    }
    if (frame->frametype == kFrameVideo && frame->framesubtype == kSubTypeI) {
        m_missingEncode = frame->encodetype == VIDEO_UNKNOWN ? m_missingEncode + 1 : 0;
        if (m_missingEncode > 10) {
            SF_LOG(2, "Video Encode type is unknown.\n");
            m_pListener->OnIndexFailed();
            // With the flag raised, later calls return at the top, so OnIndexFinished can't follow
            // this failure.
            m_stop = 1;
            return -1;
        }
    }
    if (BuildEntry(frame, index) < 0) {
        return -1;
    }
    // The analyzer may count 100 before its last frame: the end comes with its closing call.
    m_pListener->OnIndexProgress(percent < 100 ? percent : 99);
    if (frame->frametype == kFrameVideo) {
        m_firstVideo = true;
    }
    return 0;
}

// Converts one frame to an index entry and sends it to the listener. Returns -1 only when a stop
// was requested, and 0 also for entries that are left out.
int CFileParser::BuildEntry(FS_FRAME_INFO* frame, const FS_INDEX_INFO* index)
{
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof entry);
    ConvertFrameInfo(frame, &entry.stFrameInfo);
    SF_FRAME_INFO& f = entry.stFrameInfo;
    entry.filePos = uint64_t(index->frameoffset);
    entry.nParserIndex = uint32_t(index->index);
    // The header is the distance from the frame's start to its body. A missing pointer or a body
    // before the start gives 0, since the unsigned result would otherwise wrap to a huge length.
    entry.nHeaderLen = frame->framebody && frame->framedata && frame->framebody >= frame->framedata
                           ? uint32_t(frame->framebody - frame->framedata)
                           : 0;
    entry.nAbsTime = FrameTime(*frame);
    if (CFrameQueue::IsKeyFrame(entry)) {
        m_firstKey = true;
    }
    // Video before the first key frame is still listed, but keeps number 0 and time 0 from the
    // memset and does not advance the counters.
    if (f.nFrameType == kFrameVideo && frame->rate > 0 && m_firstKey) {
        entry.nFrameNum = m_videoCount++;
        // The entry gets the time before its own duration is added, so the first is 0. The sum
        // stays a double and only the stored value is cut: with rate value 30000 and denominator
        // 1001 a frame lasts 33.37 ms, and the entries read 0, 33, 66, 100.
        entry.nPlayTimeMs = uint32_t(m_playTime);
        const double duration = frame->ratevalue != 0 && frame->ratedenominator != 0
                                    ? double(frame->ratedenominator) * 1000.0 / frame->ratevalue
                                    : 1000.0 / frame->rate;
        if (m_check.CheckFrame(&f, 0) < 1) {
            m_playTime += duration;
        } else {
            // A sequence gap stretches the timeline: a gap of 3 at 40 ms per frame adds 120 ms
            // instead of 40.
            m_playTime += double(m_check.GetFrameGap(&f)) * duration;
            m_check.UpdateLastFrame(&f, 0);
        }
    }
    // These frames stay in the index as unusable entries. The OR fills the low 32 bits of the file
    // position and keeps the high ones.
    if (f.nFrameValid == 5 || f.nFrameValid == 7) {
        f.nFrameID = 0xFFFFFFFFu;
        entry.filePos |= 0xFFFFFFFFull;
        entry.nParserIndex = 0xFFFFFFFFu;
        f.nFrameType = kFrameUnusable;
        f.nFrameSubType = kSubTypeUnusable;
    }
    if (m_stop) {
        m_pListener->OnIndexReset();
        return -1;
    }
    // Entries before the resume position came with an imported index.
    if (m_resumePos > 0 && entry.filePos < m_resumePos) {
        return 0;
    }
    m_pListener->OnIndexEntry(&entry);
    return 0;
}

void CFileParser::ParseFileTime()
{
    double start = -1.0, end = 0.0;
    // The quick pass uses 64 KB reads and goes back at most 29 windows, about 1.9 MB from the end.
    // If it fails, the second pass reads 1 MB at a time with no window limit, as 0 turns the limit
    // off.
    if (!ParseFileTimeUsingAppointMemory(0, 0x10000, 29, &start, &end) && !m_stop) {
        start = -1.0;
        end = 0.0;
        ParseFileTimeUsingAppointMemory(0x100000, 0x100000, 0, &start, &end);
    }
    if (m_undatedRate > 0) {
        return; // reported when the index is complete
    }
    if (!m_stop && m_fileStreamType != 15 && m_fileStreamType != 9) {
        m_pListener->OnFileTime(int(start), int(end + 0.5));
    }
}

// Reads forward to the first key frame, then searches backward from the end for the last dated
// frame. It uses its own parser and file, independent of the analyzer's handle.
bool CFileParser::ParseFileTimeUsingAppointMemory(int parserBuffer, uint32_t readSize, int maxWindows, double* start,
                                                  double* end)
{
    *start = -1.0;
    *end = 0.0;
    ScopedParser parser(parserBuffer);
    if (parser.handle == 0) {
        return false;
    }
    m_keys.ApplyToStreamParser(parser.handle);
    CFileProxy file;
    if (!file.Open(m_path.c_str(), 1, nullptr)) {
        return false;
    }
    Tarvo::Memory::CPageBuffer buffer;
    if (!buffer.resize(readSize)) {
        SF_LOG(2, "out of memory.\n");
        return false;
    }
    SF_FILE_STAT st{};
    if (!file.GetStat(&st)) {
        return false;
    }
    const bool container = file.GetType() == 3;
    if (!container) {
        file.Seek(0, 0, 0);
    }
    SF_LOG(5, "nFileSize:%llu\n", static_cast<unsigned long long>(st.nFileSize));
    const uint64_t fileSize = st.nFileSize;

    FS_FRAME_INFO frame;
    double frameRate = 0.0;
    bool dated = false;
    bool undated = false;
    int pending = 0; // reads minus frames
    uint64_t readTotal = 0;
    while (!m_stop && !dated && !undated) {
        // Gives up when reads outnumber frames by five or more and at least five full buffers were
        // read, for example 320 KB with 64 KB reads. Data that yields no frames thus doesn't cost
        // a read of the whole file.
        if (pending >= 5 && readTotal >= 5ull * readSize) {
            break;
        }
        const uint32_t n = file.Read(buffer.data(), readSize);
        if (n == 0) {
            break;
        }
        readTotal += n;
        ++pending;
        FS_ParseData(parser.handle, buffer.data(), int(n));
        int type = 0;
        FS_GetStreamType(parser.handle, &type);
        m_fileStreamType = type;
        if (type == 15 || type == 9) {
            break;
        }
        std::memset(&frame, 0, sizeof frame);
        while (FS_GetOneFrame(parser.handle, &frame) == 0) {
            --pending;
            if (frame.frametype == kFrameVideo && (frame.valid == 0 || frame.valid == 13)) {
                // A start below -0.5 still holds the initial -1, so only the first key frame is
                // examined. A time of zero marks the file as undated.
                if (IsKeySubtype(frame.framesubtype) && *start < -0.5) {
                    *start = double(FrameTime(frame));
                    if (std::fabs(*start) > 0.000001) {
                        dated = true;
                        break;
                    }
                    frameRate = frame.rate;
                    if (frameRate > 0) {
                        // Counting every frame here would read the whole file twice: the
                        // index builder counts them and reports the range at its end.
                        m_undatedRate = frameRate;
                        undated = true;
                        break;
                    }
                }
                if (frameRate > 0) {
                    *end += 1.0 / frameRate;
                }
            }
            std::memset(&frame, 0, sizeof frame);
        }
    }
    bool found = false;
    if (dated && fileSize > 0) {
        int overshoots = 0;
        // Window j starts j buffers before the end and reads on to the end. With 64 KB reads a
        // 200000-byte file is tried from 134464, 68928 and 3392, then once from 0; the second
        // overshoot ends the search.
        for (int j = 1; !m_stop && !found; ++j) {
            if (maxWindows > 0 && j > maxWindows) {
                break;
            }
            uint64_t from = uint64_t(readSize) * uint64_t(j);
            if (from >= fileSize) {
                if (++overshoots > 1) {
                    break;
                }
                from = fileSize;
            }
            const uint64_t pos = fileSize - from;
            // Seek takes the position in two 32-bit halves: 0x140000000 is passed as low
            // 0x40000000 and high 1.
            if (!file.Seek(uint32_t(pos), int32_t(pos >> 32), 0)) {
                break;
            }
            // Each window jumps to a new position, so data left from the previous one must not be
            // joined to it.
            FS_ClearBuffer(parser.handle);
            bool armed = false;
            uint32_t n;
            while (!m_stop && (n = file.Read(buffer.data(), readSize)) > 0) {
                FS_ParseData(parser.handle, buffer.data(), int(n));
                std::memset(&frame, 0, sizeof frame);
                while (FS_GetOneFrame(parser.handle, &frame) == 0) {
                    if (frame.frametype == kFrameVideo && (frame.valid == 0 || frame.valid == 13) && SaneDate(frame)) {
                        const int s = frame.framesubtype;
                        // A window usually begins in the middle of a picture group. Dates count
                        // only from the first key or reference P frame on, and each later dated
                        // frame overwrites the end, so the last one remains.
                        if (!armed && (IsKeySubtype(s) || s == kSubTypeRefP)) {
                            armed = true;
                        }
                        if (armed) {
                            *end = double(FrameTime(frame));
                            found = true;
                        }
                    }
                    std::memset(&frame, 0, sizeof frame);
                }
            }
        }
    }
    SF_LOG(5, "File time %f %f\n", *start, *end);
    file.Close();
    return found || undated || (!dated && *end != 0.0);
}

} // namespace klplay
