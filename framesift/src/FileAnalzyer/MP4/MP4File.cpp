/*
 * Turns an MP4 file into a list of frames. ParseFile finds the movie box by walking the top-level
 * boxes, loads it into m_moov, reports the totals, and then takes the frames one after another and
 * passes them to the sink. ReadFrame prepares a frame both for this walk and for GetFrameByIndex,
 * putting codec data or an ADTS header in front of the sample where needed. The two paths use
 * separate buffers but share m_moov, m_readBack and the size parser, which is why they work under
 * m_lock.
 */
#include "FileAnalzyer/MP4/MP4File.h"

#include <cstring>
#include <new>

#include "FileAnalzyer/IndexList.h"
#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "Tools/FSLog.h"
#include "Tools/FSError.h"
#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\MP4\\MP4File";
// The movie box is read whole; a larger one is taken as damage.
constexpr int64_t kMaxMoov = 512ll << 20;

// LocateMoov steps over the boxes named here by their size; it scans through a box of another type
// byte by byte.
bool IsTopLevel(uint32_t w)
{
    switch (w) {
    case 0x66726565:  // free
    case 0x66747970:  // ftyp
    case 0x6D646174:  // mdat
    case 0x6D657461:  // meta
    case 0x6D667261:  // mfra
    case 0x6D6F6F66:  // moof
    case 0x6D6F6F76:  // moov
    case 0x7064696E:  // pdin
    case 0x736B6970:  // skip
        return true;
    default:
        return false;
    }
}

// Works in place, since length prefix and start code both take four bytes. A prefix of 00 00 00 05
// becomes 00 00 00 01 and the next is looked for nine bytes on. A zero length, or one that runs
// past the sample, ends the conversion and leaves the rest as it is.
void LengthPrefixToStartCode(uint8_t* p, int64_t n)
{
    int64_t pos = 0;
    while (pos + 4 <= n) {
        const int64_t len = BE32(p + pos);
        if (len <= 0 || len > n - pos - 4) break;
        p[pos] = 0;
        p[pos + 1] = 0;
        p[pos + 2] = 0;
        p[pos + 3] = 1;
        pos += len + 4;
    }
}
} // namespace

CMP4File::CMP4File() = default;

CMP4File::~CMP4File()
{
    if (m_readBack) m_readBack->Close();
}

int CMP4File::GetProcess(int* percent)
{
    if (!percent) return FS_ERR_PARAM;
    *percent = m_progress.load();
    return FS_OK;
}

// Progress goes to 100 on failure too once the file has been reopened, so a caller that polls
// GetProcess must take the outcome from the return value.
int CMP4File::ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink)
{
    m_sink = sink;
    m_progress.store(0);
    if (!file) return FS_ERR_PARAM;
    {
        CFSAutoMutexLock lock(m_lock);
        // Read-back gets a file object of its own, apart from the one the reader below moves
        // through.
        m_readBack = file->Reopen();
        if (!m_readBack || !m_readBack->IsOpen()) return FS_ERR_FILE_OPEN;
        m_fileLength = m_readBack->GetLength();
    }
    CFileCursor reader(file, 0);
    file->Seek(0, 0);
    int64_t start = 0;
    int r = LocateMoov(reader, start);
    if (r != FS_OK) {
        FS_LOG(FS_LOG_ERROR, kSource, "No Moov Found ");
        m_progress.store(100);
        return r;
    }
    r = ParseMoov(reader, start);
    if (r != FS_OK) {
        FS_LOG(FS_LOG_ERROR, kSource, "ParseMoov Failed ");
        m_progress.store(100);
        return r;
    }
    r = CallBackFrameList();
    m_progress.store(100);
    return r;
}

// Looks for the first known box type, then jumps from box to box by size until moov turns up. Its
// size is left for ParseMoov to check.
int CMP4File::LocateMoov(CFileCursor& reader, int64_t& start)
{
    uint8_t block[1024];
    while (!m_stop.load()) {
        const int64_t here = reader.Position();
        const int64_t n = reader.Read(block, sizeof block);
        if (n <= 0) return FS_ERR_BAD_FORMAT;
        uint32_t w = 0xFFFFFFFF;
        int64_t hit = -1;
        for (int64_t i = 0; i < n; ++i) {
            w = (w << 8) | block[i];
            // The window holds four bytes of this block from i = 3 on.
            if (i >= 3 && IsTopLevel(w)) {
                hit = i;
                break;
            }
        }
        if (hit < 0) {
            // Nothing known here: on, keeping the last bytes for a type across the boundary.
            const int64_t step = n == static_cast<int64_t>(sizeof block) ? n - 7 : n;
            if (!reader.SeekTo(here + step)) return FS_ERR_BAD_FORMAT;
            if (n < static_cast<int64_t>(sizeof block)) return FS_ERR_BAD_FORMAT;
            continue;
        }
        // hit is the last letter of the type, and the box starts with the four size bytes before
        // it: a file opening with ftyp has hit 7 and box 0.
        const int64_t box = here + hit - 7;
        // No size field fits before a type this close to the start of the file, so the scan
        // resumes just after the match.
        if (box < 0) {
            if (!reader.SeekTo(here + hit + 1)) return FS_ERR_BAD_FORMAT;
            continue;
        }
        if (w == 0x6D6F6F76) {  // moov
            start = box;
            return reader.SeekTo(box) ? FS_OK : FS_ERR_BAD_FORMAT;
        }
        uint8_t head[16];
        if (!reader.SeekTo(box) || !reader.ReadFull(head, 8)) return FS_ERR_BAD_FORMAT;
        uint64_t size = BE32(head);
        // A size field of 1 means that a 64-bit size follows the type. It is followed for mdat
        // alone; on other boxes 1 is refused, as 0 is.
        if (size == 1 && w == 0x6D646174) {  // mdat with a 64-bit size
            if (!reader.ReadFull(head + 8, 8)) return FS_ERR_BAD_FORMAT;
            size = BE64(head + 8);
            // The size includes the header itself. A smaller value would land inside the same box,
            // and 0 would repeat it forever.
            if (size < 16) return FS_ERR_BAD_FORMAT;
        } else if (size < 8) {
            return FS_ERR_BAD_FORMAT;
        }
        // Checked before the sum is formed, which could otherwise overflow.
        if (size > static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(box)) return FS_ERR_BAD_FORMAT;
        if (!reader.SeekTo(box + static_cast<int64_t>(size))) return FS_ERR_BAD_FORMAT;
        // A box that reaches the end of the file leaves no room for a moov after it.
        if (box + static_cast<int64_t>(size) >= m_fileLength) return FS_ERR_BAD_FORMAT;
    }
    // Reached when m_stop is set, so a stopped search returns the same code as a damaged file.
    return FS_ERR_BAD_FORMAT;
}

int CMP4File::ParseMoov(CFileCursor& reader, int64_t start)
{
    uint8_t head[4];
    if (!reader.SeekTo(start) || !reader.ReadFull(head, 4)) return FS_ERR_BAD_FORMAT;
    const int64_t size = BE32(head);
    // Bounds the size before memory is taken for it. A movie box with a 64-bit size has 1 in this
    // field and is refused as well.
    if (size < 8 || size > kMaxMoov || start + size > m_fileLength) return FS_ERR_BAD_FORMAT;
    std::vector<uint8_t> box;
    try {
        box.resize(static_cast<size_t>(size));
    } catch (...) {
        return FS_ERR_NO_MEMORY;
    }
    if (!reader.SeekTo(start) || !reader.ReadFull(box.data(), size)) return FS_ERR_BAD_FORMAT;
    {
        CFSAutoMutexLock lock(m_lock);
        // Here 0 means failure, the reverse of m_moov.GetFrameByIndex.
        if (m_moov.Init(box.data(), size, m_fileLength) == 0) return FS_ERR_BAD_FORMAT;
    }
    // A movie without a track to deliver is a failure, not an empty success.
    if (!m_moov.Video() && !m_moov.Audio()) {
        FS_LOG(FS_LOG_ERROR, kSource, "no video or audio track");
        return FS_ERR_BAD_FORMAT;
    }
    FS_FILE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.filelength = static_cast<uint32_t>(m_fileLength);
    info.createtime = m_moov.CreationTime();
    info.duration = m_moov.Duration();
    const int64_t videos = m_moov.Video() ? m_moov.Video()->FrameCount() : 0;
    const int64_t audios = m_moov.Audio() ? m_moov.Audio()->FrameCount() : 0;
    info.videocount = static_cast<uint32_t>(videos);
    info.audiocount = static_cast<uint32_t>(audios);
    info.framecount = static_cast<uint32_t>(videos + audios);
    info.maxframesize = static_cast<uint32_t>(m_moov.LargestFrame());
    if (info.framecount == 0) {
        FS_LOG(FS_LOG_ERROR, kSource, "no frames in the movie");
        return FS_ERR_BAD_FORMAT;
    }
    // The file holds the movie box besides its frames, so it must be longer than the largest of
    // them.
    if (info.maxframesize == 0 || m_fileLength <= static_cast<int64_t>(info.maxframesize)) return FS_ERR_BAD_FORMAT;
    m_frameCount = info.framecount;
    // The sink gets this call before the first OnIndex, because the totals come from the movie box
    // and not from the walk.
    if (m_sink) m_sink->OnParseEnd(&info);
    return FS_OK;
}

int CMP4File::CallBackFrameList()
{
    for (int64_t k = 0; k < m_frameCount && !m_stop.load(); ++k) {
        FS_FRAME_RECORD r;
        FS_INDEX_INFO index;
        std::memset(&r, 0, sizeof r);
        std::memset(&index, 0, sizeof index);
        int got;
        {
            // Held for this call and taken anew in ReadFrame, so read-back can get in between.
            CFSAutoMutexLock lock(m_lock);
            got = m_moov.GetNextFrame(&r, &index);
        }
        if (got != FS_OK) {
            FS_LOG(FS_LOG_WARN, kSource, "FrameCount not correctly! expect %lld, actually %lld",
                   static_cast<long long>(m_frameCount), static_cast<long long>(k + 1));
            // The frames indexed so far stand, and the result is still FS_OK.
            break;
        }
        if (index.frameoffset < 0 || index.frameoffset + r.framedatalen > m_fileLength) r.valid = 17;
        const int read = ReadFrame(&r, index, m_deliverData.load(), m_indexData);
        // A refused size ends the walk; other read errors mark just this frame with 17.
        if (read == 1) {
            FS_LOG(FS_LOG_ERROR, kSource, "frame %lld of %d bytes refused", static_cast<long long>(k), r.framedatalen);
            return FS_ERR_NO_MEMORY;
        }
        if (read != FS_OK && r.valid == 0) r.valid = 17;
        index.index = k;
        // A negative answer does not stop the walk. It turns data delivery off, so that later
        // video frames of known size are indexed without reading their bytes.
        if (m_sink && m_sink->OnIndex(&index, &r, nullptr) < 0) m_deliverData.store(false);
        m_progress.store(static_cast<int>(k * 100 / m_frameCount));
    }
    return FS_OK;
}

// Fills header with the codec data to put before a frame of subtype 0, unless the sample already
// brings it. Missing codec data is no error and leaves header empty; a missing track or
// description returns false, which fails the read. The caller holds m_lock.
bool CMP4File::VideoCodecHeader(const FS_FRAME_RECORD* r, int64_t offset, std::vector<uint8_t>& header)
{
    header.clear();
    if (r->framesubtype != 0) return true;
    const CTrackBox* v = m_moov.Video();
    if (!v || !v->Description()) {
        FS_LOG(FS_LOG_WARN, kSource, "CMoovBox::GetCodecInfo type invailed %d", 0);
        return false;
    }
    const uint8_t* codec = v->Description()->CodecData();
    const int codecLength = v->Description()->CodecLength();
    if (!codec || codecLength <= 0) return true;
    if (r->encodetype == 4 || r->encodetype == 1) {
        uint8_t head[256];
        const int64_t n = m_readBack->ReadAt(offset, head, sizeof head);
        if (r->encodetype == 4) {
            // The sample already carries an SPS: nothing in front.
            int64_t pos = 0;
            // Steps over the NAL units by their length prefixes; type 7 is an SPS. An SPS beyond
            // the first 256 bytes goes unseen, and after a failed read the loop does not run, so
            // the header is added in both cases.
            while (pos + 5 < n) {
                const int64_t len = BE32(head + pos);
                if (len <= 0) {
                    FS_LOG(FS_LOG_WARN, kSource, "AVC NAL has error length! %d", static_cast<int>(len));
                    break;
                }
                if ((head[pos + 4] & 0x1F) == 7) return true;
                pos += 4 + len;
            }
        } else {
            // Keeps the comparison within head: a config of 40 bytes is compared whole.
            const int64_t cmp = codecLength % 256;
            if (cmp > 0 && n >= cmp && std::memcmp(head, codec, static_cast<size_t>(cmp)) == 0) return true;
        }
    }
    header.assign(codec, codec + codecLength);
    return true;
}

// Returns 1 for a refused size, apart from the error codes. On a full read r points into out, so
// the frame lasts until that buffer is used again. GetFrameByIndex calls this with m_lock held, so
// the mutex must let the same thread lock it twice.
int CMP4File::ReadFrame(FS_FRAME_RECORD* r, const FS_INDEX_INFO& index, bool readData, std::vector<uint8_t>& out)
{
    CFSAutoMutexLock lock(m_lock);
    std::vector<uint8_t> header;
    const int64_t offset = index.frameoffset;
    if (r->frametype == FS_FRAME_VIDEO) {
        if (r->valid == 0 && !VideoCodecHeader(r, offset, header)) return FS_ERR_NO_MEMORY;
    } else if (r->frametype == FS_FRAME_AUDIO && r->encodetype == 26) {
        const CTrackBox* a = m_moov.Audio();
        if (a && a->Description()) {
            uint8_t adts[7];
            // When no ADTS header can be built, the sample goes out bare.
            if (BuildADTSHeader(a->Description()->CodecData(), a->Description()->CodecLength(), r->framedatalen,
                                adts) == 0)
                header.assign(adts, adts + 7);
        }
    }
    if (r->framedatalen < 1 || r->framedatalen > kMaxFrame) return 1;
    // Keeps the sample's own size, since framedatalen grows by the header below.
    const int64_t length = r->framedatalen;
    // Counts the header in, so that the lengths agree with a later full read. Audio, and video of
    // unknown size, is read even when no data is wanted.
    if (r->frametype == FS_FRAME_VIDEO && r->width > 0 && r->height > 0 && !readData) {
        r->framedatalen += static_cast<int32_t>(header.size());
        r->framebodylen = r->framedatalen;
        return FS_OK;
    }
    if (r->valid == 17) return FS_ERR_FILE_READ;  // its bytes are not in the file
    const bool unknownSize = r->frametype == FS_FRAME_VIDEO && (r->width <= 0 || r->height <= 0);
    if (unknownSize) {
        const int want = r->encodetype == 1 ? 1 : (r->encodetype == 2 || r->encodetype == 4) ? 4 : 0;
        // The parser is kept from frame to frame and replaced when the encode type changes.
        // Without one, the size stays unknown and the frame is still delivered.
        if (m_esParser && m_esParser->GetEncodeType() != want) m_esParser.reset();
        if (!m_esParser && want == 1) m_esParser.reset(new (std::nothrow) CMPEG4ESParser);
        if (!m_esParser && want == 4) m_esParser.reset(new (std::nothrow) CH264ESParser);
    }
    try {
        out.resize(header.size() + static_cast<size_t>(length));
    } catch (...) {
        return FS_ERR_NO_MEMORY;
    }
    if (!header.empty()) std::memcpy(out.data(), header.data(), header.size());
    uint8_t* sample = out.data() + header.size();
    if (!m_readBack || m_readBack->ReadAt(offset, sample, length) != length) return FS_ERR_FILE_READ;
    if (r->encodetype == 4 || r->encodetype == 12) LengthPrefixToStartCode(sample, length);
    r->framedatalen = static_cast<int32_t>(out.size());
    r->framebodylen = r->framedatalen;
    r->framedata = out.data();
    r->framebody = out.data();
    if (r->encodetype == 129 && r->frametype == FS_FRAME_AUDIO && length >= 2) {
        // The layer bits of the MPEG audio header: a second byte of FB gives 1, Layer III, and so
        // 33.
        const int layer = (sample[1] >> 1) & 3;
        r->encodetype = layer == 1 ? 33 : layer == 2 ? 31 : 0;
    }
    if (unknownSize && m_esParser) {
        m_esParser->ParseFrameInfo(r->framedata, r->framedatalen, r);
        // The sample was read whole, so the frame counts as valid whatever the field held before.
        r->valid = 0;
    }
    return FS_OK;
}

// Takes numbers from 0 and writes to the caller's records on success alone. The frame data lies in
// m_readData, which the next read-back overwrites.
int CMP4File::GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (!index || !info) return FS_ERR_PARAM;
    FS_FRAME_RECORD r;
    FS_INDEX_INFO at;
    std::memset(&r, 0, sizeof r);
    std::memset(&at, 0, sizeof at);
    {
        CFSAutoMutexLock lock(m_lock);
        if (m_moov.GetFrameByIndex(index->index, &r, &at) != 0) return -1;
        at.index = index->index;
        if (at.frameoffset < 0 || at.frameoffset + r.framedatalen > m_fileLength) r.valid = 17;
        // Read-back frames keep their own buffer; the indexing thread's stays untouched.
        const int read = ReadFrame(&r, at, true, m_readData);
        if (read != FS_OK) return read == 1 ? -1 : read;
    }
    *index = at;
    *info = r;
    return FS_OK;
}

// Reads the frame's data as well, and reports every failure of that read as an empty list.
int CMP4File::GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (!index || !info) return FS_ERR_PARAM;
    FS_INDEX_INFO request;
    std::memset(&request, 0, sizeof request);
    request.index = number;
    FS_FRAME_RECORD r;
    if (GetFrameByIndex(&request, &r, nullptr) != FS_OK) return FS_ERR_LIST_EMPTY;
    *index = request;
    *info = r;
    return FS_OK;
}

// Walks the frames up to Delivered() with the lock held, so the cost grows with their number and
// the indexing thread waits meanwhile.
int CMP4File::GetIndexCount(int filter, int* count)
{
    if (!count) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_lock);
    int n = 0;
    const int64_t total = m_moov.Delivered();
    for (int64_t k = 0; k < total; ++k) {
        FS_FRAME_RECORD r;
        FS_INDEX_INFO at;
        std::memset(&r, 0, sizeof r);
        if (m_moov.GetFrameByIndex(k, &r, &at) == 0 && FrameMatchesFilter(r, filter)) ++n;
    }
    *count = n;
    return FS_OK;
}

// Either array may be null. The count is of entries written and stops at maxCount, so the full
// number has to come from GetIndexCount. The records come from m_moov without passing through
// ReadFrame, so its changes to length and encode type are not in them.
int CMP4File::GetAllIndex(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count)
{
    if (!count) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_lock);
    int n = 0;
    const int64_t total = m_moov.Delivered();
    for (int64_t k = 0; k < total && n < maxCount; ++k) {
        FS_FRAME_RECORD r;
        FS_INDEX_INFO at;
        std::memset(&r, 0, sizeof r);
        std::memset(&at, 0, sizeof at);
        if (m_moov.GetFrameByIndex(k, &r, &at) != 0 || !FrameMatchesFilter(r, filter)) continue;
        // The first frame gets 1 here, while GetFrameByIndex knows it as 0.
        at.index = k + 1;  // these entries count from 1
        if (indexes) indexes[n] = at;
        if (infos) infos[n] = r;
        ++n;
    }
    *count = n;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
