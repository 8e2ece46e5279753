/*
 * Drives one parse of a file or slice and answers read-backs from the index it builds. Run pulls
 * blocks from the file into m_stream and calls the analyzer, which hands each frame back through
 * OnFrame on the same thread. OnFrame turns the stream position into file offsets, counts the
 * frame, stores it in m_index and passes it to the sink. GetFrameByIndex later looks up such an
 * entry and reads the bytes through m_readBack, a second file object, so that the parse position
 * is not disturbed. m_readLock guards that object and the buffers of the last read-back.
 */
#include "FileAnalzyer/FileParseBase.h"

#include <cstring>
#include <new>

#include "Tools/FSLog.h"
#include "Tools/FSError.h"
#include "memory/CPageBuffer.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\FileParseBase";
// Encode types whose bytes play for a fixed time.
constexpr int kEncodeJpeg = 3;
constexpr int kEncodeG711UTag = 10;  // mu-law by its WAVE tag
constexpr int kEncodeG711A = 14;
constexpr int kEncodePcm = 16;
constexpr int kEncodeG711U = 22;     // mu-law as the WAV analyzer numbers it
}

CFileParseBase::CFileParseBase() = default;

// The base owns m_analyzer, so a derived class hands over an object made with new and must not
// delete it itself.
CFileParseBase::~CFileParseBase()
{
    delete m_analyzer;
    if (m_readBack) m_readBack->Close();
}

int CFileParseBase::ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink)
{
    return Run(file, sink, false, 0, 0);
}

int CFileParseBase::ParseSlice(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink, int64_t start,
                               int64_t length)
{
    return Run(file, sink, true, start, length);
}

int CFileParseBase::Run(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink, bool slice, int64_t start,
                        int64_t length)
{
    if (!file) return FS_ERR_PARAM;
    if (slice) {
        m_sliceStart = start;
        m_sliceLength = length;
    }
    if (m_stream.Init(2 << 20) != FS_OK) return FS_ERR_NO_MEMORY;
    if (m_analyzer && m_analyzer->Init() != FS_OK) return FS_ERR_NO_MEMORY;
    m_sink = sink;
    const int64_t fileLength = file->GetLength();
    // A slice may reach past the end of the file: with 1000 bytes in the file and a length of
    // 5000, the total is 1000.
    m_total = slice ? (fileLength < length ? fileLength : length) : fileLength;
    if (!slice) m_summary.filelength = static_cast<uint32_t>(fileLength);
    m_progress.store(0);
    m_read = 0;
    {
        // Another thread may already be asking for a frame, and GetFrameByIndex uses m_readBack
        // under this same lock.
        CFSAutoMutexLock lock(m_readLock);
        m_readBack = file->Reopen();
    }
    // Files that offer views (local files, bytes in memory) are cut over views of their own
    // pages: no copy, and few frames joined across blocks. Others are read into one block,
    // no larger than the bytes to parse (at least 64 KB, for a file that grows).
    int64_t blockSize = kReadBlock;
    const int64_t expected = m_total < (64 << 10) ? (64 << 10) : m_total;
    if (expected < blockSize) blockSize = expected;
    Tarvo::Memory::CPageBuffer block;
    int64_t unread = length;
    if (slice && !file->Seek(start, 0)) return FS_OK;
    int result = FS_OK;
    while (!m_stop.load()) {
        int64_t want = blockSize;
        int64_t wantView = kViewBlock;
        if (slice) {
            if (unread <= 0) break;
            if (unread < want) want = unread;
            if (unread < wantView) wantView = unread;
        }
        int64_t n = 0;
        const uint8_t* data = file->ReadView(wantView, &n);
        if (!data) {
            // Allocated once, on the first block without a view. It holds blockSize bytes, and
            // want is never larger than that.
            if (block.empty() && !block.resize(static_cast<size_t>(blockSize))) return FS_ERR_NO_MEMORY;
            n = file->Read(block.data(), want);
            data = block.data();
        }
        if (n <= 0) break;
        if (slice) unread -= n;
        if (m_stream.SetInputData(data, static_cast<int>(n)) != FS_OK) {
            result = FS_ERR_NO_MEMORY;
            break;
        }
        if (m_analyzer) result = m_analyzer->ParseData(&m_stream, this);
        m_read += n;
        const int64_t base = slice ? length : m_total;
        if (base > 0 && m_read > 0) {
            // Taking one byte off keeps a fully read file below 100: 1000 of 1000 bytes gives
            // 99.9, stored as 99. The cap covers a file that grew past its first length. 100 is
            // stored only after the flush and the summary.
            int p = static_cast<int>((m_read - 1) * 100.0 / base);
            if (p > 99) p = 99;
            m_progress.store(p);
        }
    }
    if (!m_stop.load() && !slice && result == FS_OK && m_read < m_total) {
        // The file ended before the length it had when the parse began: cut short meanwhile.
        FS_LOG(FS_LOG_WARN, kSource, "file ended at %lld of %lld bytes", static_cast<long long>(m_read),
               static_cast<long long>(m_total));
        result = FS_ERR_FILE_READ;
    }
    // Runs after a stop or a failed block too. It must come before the duration is taken, since
    // frames delivered by the flush still pass through OnFrame and change the statistics.
    if (m_analyzer) m_analyzer->FlushData(&m_stream, this);
    if (sink && !slice && ReportsSummary()) {
        // The reported summary carries whole seconds, so 7500 ms becomes 7. The other branch keeps
        // milliseconds.
        m_summary.duration = static_cast<uint32_t>(DurationMs() / 1000);
        sink->OnParseEnd(&m_summary);
    } else {
        m_summary.duration = static_cast<uint32_t>(DurationMs());
    }
    m_read = m_total;
    m_progress.store(100);
    return result;
}

int CFileParseBase::GetProcess(int* percent)
{
    if (!percent) return FS_ERR_PARAM;
    *percent = m_progress.load();
    return FS_OK;
}

// The stream counts positions from the first byte it was fed. With a slice starting at 1000, a
// frame at 40 whose payload is at 52 gets the file offsets 1040 and 1052.
void CFileParseBase::BuildIndexRecord(FS_INDEX_INFO& index)
{
    std::memset(&index, 0, sizeof index);
    int64_t payload = 0, frame = 0;
    m_stream.GetFramePos(payload, frame);
    index.payloadoffset = m_sliceStart + payload;
    index.frameoffset = m_sliceStart + frame;
}

void CFileParseBase::UpdateStatistics(const FS_FRAME_RECORD& r)
{
    if (r.framedatalen > 0 && static_cast<uint32_t>(r.framedatalen) > m_summary.maxframesize)
        m_summary.maxframesize = static_cast<uint32_t>(r.framedatalen);
    // Frames with a nonzero valid field count towards the largest frame size only, not towards the
    // counts or the duration.
    if (r.valid != 0) return;
    ++m_summary.framecount;
    if (r.frametype == FS_FRAME_AUDIO) {
        ++m_summary.audiocount;
        CountAudio(r);
    } else if (r.frametype == FS_FRAME_VIDEO) {
        ++m_summary.videocount;
        if (r.framesubtype == 0) {
            ++m_summary.keyframecount;
            m_keyFrameRate = r.rate;
        } else if (r.framesubtype == 8 && r.encodetype == kEncodeJpeg && r.rate > 0) {
            // Motion JPEG: every picture stands alone and carries the rate.
            m_keyFrameRate = r.rate;
        }
        // At a key frame rate of 25 each video frame adds 40 ms. Frames that come before a rate is
        // known add nothing.
        if (m_keyFrameRate > 0) m_durationMs += 1000 / m_keyFrameRate;
    }
}

void CFileParseBase::CountAudio(const FS_FRAME_RECORD& r)
{
    if (m_audioFrames == 0) m_firstAudioTs = r.timestamp;
    m_lastAudioTs = r.timestamp;
    ++m_audioFrames;
    const int64_t bitsPerSecond = AudioBitsPerSecond(r);
    // The 8000 is 8 bits per byte times 1000 ms per second: 320 bytes at 64000 bits per second
    // play for 40 ms.
    if (bitsPerSecond > 0 && r.framebodylen > 0)
        m_audioMs += r.framebodylen * 8000.0 / static_cast<double>(bitsPerSecond);
    else
        ++m_audioUnsized;
}

// Example: 16-bit PCM at 8000 Hz with one channel gives 128000. A result of 0 makes CountAudio
// count the frame as unsized.
int64_t CFileParseBase::AudioBitsPerSecond(const FS_FRAME_RECORD& r) const
{
    const int64_t samples = static_cast<int64_t>(r.samplespersec) * r.channels;
    if (samples <= 0) return 0;
    if (r.encodetype == kEncodePcm && r.bitspersample > 0) return samples * r.bitspersample;
    if (r.encodetype == kEncodeG711A || r.encodetype == kEncodeG711U || r.encodetype == kEncodeG711UTag)
        return samples * 8;
    return 0;
}

// Timed video takes precedence over audio. A single unsized audio frame is enough to drop the sum
// by size and use the timestamps for the whole file, because the sum would lack that frame.
int64_t CFileParseBase::DurationMs() const
{
    if (m_durationMs > 0 || m_audioFrames == 0) return m_durationMs;
    if (m_audioUnsized == 0) return static_cast<int64_t>(m_audioMs);
    // The span of the timestamps, and one frame's share of it for the last frame.
    const int64_t span = m_lastAudioTs - m_firstAudioTs;
    if (span <= 0 || m_audioFrames < 2) return 0;
    // Example: five frames with timestamps from 0 to 160 span four gaps, so the result is 160 +
    // 160 / 4 = 200.
    return span + span / (m_audioFrames - 1);
}

// Patches the delivered bytes in place. Item positions count from the start of framedata, and 0 or
// less means there is no item to patch. Each write is checked against framedatalen first. An
// encryption type not handled here leaves the record as it was.
void CFileParseBase::MarkDecrypted(FS_FRAME_RECORD* r)
{
    if (!r->decrypted || !r->framedata) return;
    if (r->encrypttype == 1) {
        const int64_t at = static_cast<int64_t>(r->encryptitempos) + 1;
        if (r->encryptitempos > 0 && at < r->framedatalen) r->framedata[at] = 0xFF;
    } else if (r->encrypttype == 8) {
        const int64_t at = static_cast<int64_t>(r->keyringitempos) + 2;
        if (r->keyringitempos > 0 && at < r->framedatalen) r->framedata[at] = 0;
    } else if (r->encrypttype >= 10 && r->encrypttype <= 13 && r->encodetype == 13) {
        // SVAC 2.0: the first unit's protection flags (after a 4-byte start code).
        uint8_t* b = r->framebody;
        if (b && r->framebodylen > 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1) b[4] &= 0xFC;
    } else if (r->encrypttype >= 10 && r->encrypttype <= 13) {
        // A GM span (item 0xB6): its algorithm byte reads as none.
        const int64_t at = static_cast<int64_t>(r->encryptitempos) + 2;
        if (r->encryptitempos > 0 && at < r->framedatalen) r->framedata[at] = 0;
    } else {
        return;
    }
    // The fields are cleared even when no byte was patched, so a handled type never reaches the
    // sink as still encrypted.
    r->encrypttype = 0;
    r->encryptlen = 0;
}

// A failed index add ends the delivery, so the sink gets no frame that the index refused.
// Otherwise the sink's own result goes back to the analyzer. Without a sink the frame is still
// indexed and counted.
int CFileParseBase::OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    if (!info) return 0;
    FS_INDEX_INFO index;
    BuildIndexRecord(index);
    UpdateStatistics(*info);
    // Read-back reads the frame from the file: the index keeps the length it has there,
    // which differs for a frame the analyzer rebuilt.
    const int32_t delivered = info->framedatalen;
    info->framedatalen = FileLength(*info);
    const int r = m_index.Add(&index, info, ext);
    info->framedatalen = delivered;
    if (r != FS_OK) return r;
    if (!m_sink) return 0;
    // Comes after the index add, so the entry is made from the encryption fields as the analyzer
    // reported them, matching the bytes a read-back finds in the file.
    MarkDecrypted(info);
    return m_sink->OnIndex(&index, info, ext);
}

// On a short read `out` keeps its full requested size, so its contents may be used only when the
// result is FS_OK.
int CFileParseBase::ReadAt(int64_t offset, int64_t length, std::vector<uint8_t>& out)
{
    if (length <= 0) return FS_ERR_PARAM;
    try {
        out.resize(static_cast<size_t>(length));
    } catch (...) {
        return FS_ERR_NO_MEMORY;
    }
    if (!m_readBack) return FS_ERR_FILE_OPEN;
    const int64_t got = m_readBack->ReadAt(offset, out.data(), length);
    if (got != length) {
        FS_LOG(FS_LOG_WARN, kSource, "short read back: %lld of %lld bytes at %lld", static_cast<long long>(got),
               static_cast<long long>(length), static_cast<long long>(offset));
        return FS_ERR_FILE_READ;
    }
    return FS_OK;
}

// Example: ranges 100-199, 200-299 and 350-399 become one read of 200 bytes and one of 50, and
// `at` receives 0, 100 and 200. A negative or reversed range is passed over and its `at` entry
// stays -1.
int CFileParseBase::ReadRanges(const std::vector<FS_FILE_RANGE>& ranges, std::vector<uint8_t>& out, bool useStream,
                               const char* source, std::vector<int64_t>* at)
{
    out.clear();
    if (at) at->assign(ranges.size(), -1);
    // The stream belongs to the worker: only its own reads (useStream) look at it; a read back
    // from another thread while the file is indexed goes to the file alone.
    const int64_t held = useStream ? m_stream.Size() : 0;
    const int64_t base = useStream ? m_stream.Base() + m_sliceStart : 0;  // file offset of the stream's first byte
    size_t i = 0;
    while (i < ranges.size()) {
        // Consecutive ranges are one read.
        const int64_t first = ranges[i].first;
        int64_t last = ranges[i].last;
        size_t j = i + 1;
        while (j < ranges.size() && ranges[j].first == last + 1 && ranges[j].last >= ranges[j].first) last = ranges[j++].last;
        const size_t from = i;
        i = j;
        if (first < 0 || last < first) continue;
        const int64_t length = last - first + 1;
        // The limit applies to a joined run as a whole, and later runs are still tried. With
        // 5,000,000 bytes gathered, a run of 300,000 passes the limit of 5,242,880 and is left
        // out, while a following one of 200,000 fits.
        if (out.size() + static_cast<uint64_t>(length) > kMaxRangeBytes) {
            FS_LOG(FS_LOG_ERROR, source, "FrameLen is more than 5M.");
            continue;
        }
        const size_t at0 = out.size();
        if (at)
            for (size_t k = from; k < j; ++k) (*at)[k] = static_cast<int64_t>(at0) + (ranges[k].first - first);
        try {
            out.resize(at0 + static_cast<size_t>(length));
        } catch (...) {
            return FS_ERR_NO_MEMORY;
        }
        // The run must lie wholly inside the held bytes: with base 1000 and 500 held, 1499 is the
        // last offset that qualifies. If the copy fails, the file read below fills the same space.
        if (held > 0 && first >= base && last < base + held) {
            if (m_stream.CopyOut(static_cast<int>(first - base), static_cast<int>(length), out.data() + at0)) continue;
        }
        if (!m_readBack) return FS_ERR_FILE_OPEN;
        const int64_t got = m_readBack->ReadAt(first, out.data() + at0, length);
        if (got != length) {
            FS_LOG(FS_LOG_WARN, source, "short read back: %lld of %lld bytes at %lld", static_cast<long long>(got),
                   static_cast<long long>(length), static_cast<long long>(first));
            // Cuts off the space of the failed run, so `out` ends with the last run that was read
            // in full.
            out.resize(at0);
            return FS_ERR_FILE_READ;
        }
    }
    return FS_OK;
}

// Only index->index is needed on entry; the index list fills in the rest. The pointers placed in
// info refer to m_frame, which the next read-back overwrites, so the caller must finish with the
// frame or copy it before asking for another.
int CFileParseBase::GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    CFSAutoMutexLock lock(m_readLock);
    m_copies.FreeAll();
    if (!index || !info) return FS_ERR_PARAM;
    int r = m_index.GetEntry(index->index, index, info, ReadBackWithExt() ? ext : nullptr);
    if (r != FS_OK) return r;
    if (info->framedatalen <= 0) return FS_ERR_PARAM;
    r = ReadAt(index->frameoffset, info->framedatalen, m_frame);
    if (r != FS_OK) return r;
    info->framedata = m_frame.data();
    const int64_t bodyOffset = index->payloadoffset - index->frameoffset;
    // With a frame offset of 1040 and a payload offset of 1052, the body starts 12 bytes in. An
    // offset outside the frame falls back to the frame's start. The check below then limits the
    // body length to what remains, 88 bytes for a frame of 100.
    info->framebody = (bodyOffset >= 0 && bodyOffset <= info->framedatalen) ? m_frame.data() + bodyOffset
                                                                             : m_frame.data();
    if (info->framebodylen > info->framedatalen - (info->framebody - info->framedata))
        info->framebodylen = static_cast<int32_t>(info->framedatalen - (info->framebody - info->framedata));
    return AfterReadBack(index, info, ext);
}

// The number alone selects the entry, so the rest of the record is zeroed before the lookup and no
// old caller values remain.
int CFileParseBase::GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    if (!index || !info) return FS_ERR_PARAM;
    std::memset(index, 0, sizeof *index);
    index->index = number;
    return GetFrameByIndex(index, info, ext);
}

int CFileParseBase::GetIndexCount(int filter, int* count) { return m_index.GetCount(filter, count); }

int CFileParseBase::GetAllIndex(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count)
{
    return m_index.GetAll(filter, indexes, infos, maxCount, count);
}

} // namespace FrameSift
} // namespace Tarvo
