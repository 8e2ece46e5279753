/*
 * Indexes the frames the STAR analyzer delivers and, on read-back, unpacks video by its
 * streamtype. For 145 and 147 an elementary stream is gathered in m_payload and JoinBehindFrame
 * puts it behind the frame in one copy. For 144 and 8 the record goes to a nested analyzer
 * instead. Non-video frames and other stream types are left as read.
 */
#include "FileAnalzyer/Vendor/StarFile.h"

#include <cstring>
#include <new>

#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/StarStream.h"
#include "StreamAnalzyer/KLAVStream.h"
#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

CStarFile::CStarFile() { m_analyzer = new (std::nothrow) CStarStream(); }

CStarFile::~CStarFile() = default;

int CStarFile::OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    // The STAR analyzer already runs HIK PS frames through its own inner analyzer, so the
    // frame arrives here demultiplexed; it is indexed with a zeroed extension record.
    if (!info) return 0;
    FS_INDEX_INFO index;
    BuildIndexRecord(index);
    FS_FRAME_EXT ext;
    std::memset(&ext, 0, sizeof ext);
    const int r = m_index.Add(&index, info, &ext);
    if (r != FS_OK) return r;
    if (!m_sink) return 0;
    // The sink gets null for the extension; the zeroed one exists only for the index entry.
    return m_sink->OnIndex(&index, info, nullptr);
}

int CStarFile::OnIndex(FS_INDEX_INFO*, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (info) {
        m_saved.framebody = info->framebody;
        m_saved.framebodylen = info->framebodylen;
        m_saved.deinterlace = info->deinterlace;
    }
    return 0;
}

int CStarFile::OnParseEnd(FS_FILE_INFO*) { return 0; }

void CStarFile::CollectVideoPayloads(const uint8_t* f, int64_t length, std::vector<uint8_t>& out)
{
    // Nothing is emptied here: payloads are added to what out already holds, so the caller clears
    // it first.
    if (!f) return;
    int64_t s = 0;
    while (s + 9 <= length) {
        if (!(f[s] == 0 && f[s + 1] == 0 && f[s + 2] == 1 && f[s + 3] == 0xE0)) {
            ++s;
            continue;
        }
        const int64_t total = 6 + ((f[s + 4] << 8) | f[s + 5]);
        const int64_t begin = s + 9 + f[s + 8];
        int64_t end = s + total;
        if (end > length) end = length;
        if (begin < end) out.insert(out.end(), f + begin, f + end);
        // A length field of 0 gives a total of 6, which cannot hold the 9-byte header; no payload
        // is taken and the scan moves on one byte.
        s = total > 9 ? s + total : s + 1;
    }
}

// Needs m_payload to hold just this frame's stream. Example: a 1000-byte frame with 600 bytes of
// stream gives a 1600-byte copy, with framebody at offset 1000 and length 600. framedatalen stays
// unchanged, and an empty stream gives a body length of 0.
int CStarFile::JoinBehindFrame(FS_FRAME_RECORD* info)
{
    // The frame's own bytes come first, the elementary stream follows them.
    m_payload.insert(m_payload.begin(), info->framedata, info->framedata + info->framedatalen);
    uint8_t* copy = m_copies.AddCopy(m_payload.data(), static_cast<int>(m_payload.size()));
    if (!copy) return FS_ERR_NO_MEMORY;
    info->framedata = copy;
    info->framebody = copy + info->framedatalen;
    info->framebodylen = static_cast<int32_t>(m_payload.size()) - info->framedatalen;
    m_payload.clear();
    return FS_OK;
}

int CStarFile::AfterReadBack(FS_INDEX_INFO*, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    // Taken before any case below changes the record, so m_saved starts out as the frame was read
    // back.
    m_saved = *info;
    if (info->frametype != FS_FRAME_VIDEO || !info->framedata || info->framedatalen <= 0) return FS_OK;
    switch (info->streamtype) {
    case 145:
        m_payload.clear();
        CollectVideoPayloads(info->framedata, info->framedatalen, m_payload);
        return JoinBehindFrame(info);
    case 147: {
        CFSBuffer join;
        CollectLengthPrefixedNals(info->framedata, info->framedatalen, &join);
        m_payload.assign(join.Data(), join.Data() + join.Size());
        const int r = JoinBehindFrame(info);
        info->streamtype = 147;
        info->encodetype = 4;
        return r;
    }
    case 144: {
        // The nested analyzer is created for the first frame that needs it and kept for later
        // ones.
        if (!m_hikPrivate) m_hikPrivate.reset(new (std::nothrow) CHikPrivateStream());
        if (!m_hikPrivate) return FS_ERR_NO_MEMORY;
        uint8_t caller[80] = {};
        m_hikPrivate->ParseOneFrame(caller, info);
        return FS_OK;
    }
    case 8: {
        if (!m_klav) m_klav.reset(new (std::nothrow) CKLAVStream());
        if (!m_klav) return FS_ERR_NO_MEMORY;
        // The parser works on a copy of the record, so only the body pointer and length reach the
        // caller, and only on success. After a failed parse the record is as it was read.
        FS_FRAME_RECORD parsed = *info;
        if (m_klav->ParseFrame(parsed.framedata, &parsed) == FS_OK) {
            info->framebody = parsed.framebody;
            info->framebodylen = parsed.framebodylen;
        }
        return FS_OK;
    }
    default: return FS_OK;
    }
}

} // namespace FrameSift
} // namespace Tarvo
