/*
 * Rebuilds a KAER frame as one buffer holding its original bytes followed by its joined block
 * bodies. AfterReadBack runs JoinBlocks for video and audio frames, then points framedata and
 * framebody into a single copy owned by m_copies.
 */
#include "FileAnalzyer/Vendor/KaerFile.h"

#include <new>

#include "StreamAnalzyer/Company/KaerStream.h"
#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

CKaerFile::CKaerFile() { m_analyzer = new (std::nothrow) CKaerStream(); }

void CKaerFile::JoinBlocks(const uint8_t* f, int64_t length, bool video, std::vector<uint8_t>& out)
{
    out.assign(f, f + length);
    int64_t at = 0;
    uint16_t firstTag = 0;
    while (at + 12 <= length) {
        const uint8_t* h = f + at;
        const uint16_t tag = static_cast<uint16_t>(h[0] | (h[1] << 8));
        // The first block's tag identifies the frame's blocks; a different tag ends the walk.
        if (at == 0) firstTag = tag;
        else if (tag != firstTag) break;
        const int64_t size = h[10] | (h[11] << 8);
        int64_t begin = at + 12;
        int64_t end = begin + size;
        if (end > length) end = length;
        // Four more bytes are skipped for audio and for flagged video blocks. Example: size 100 at
        // offset 0 spans 12 to 111; skipping leaves 96 bytes from 16, and the next header is at
        // 112 either way.
        if (!video || (h[9] & 0x80)) begin += 4;
        if (begin < end) out.insert(out.end(), f + begin, f + end);
        at += 12 + size;
    }
}

int CKaerFile::AfterReadBack(FS_INDEX_INFO*, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (info->frametype != FS_FRAME_VIDEO && info->frametype != FS_FRAME_AUDIO) return FS_OK;
    JoinBlocks(info->framedata, info->framedatalen, info->frametype == FS_FRAME_VIDEO, m_join);
    uint8_t* copy = m_copies.AddCopy(m_join.data(), static_cast<int>(m_join.size()));
    if (!copy) return FS_ERR_NO_MEMORY;
    info->framedata = copy;
    info->framebody = copy + info->framedatalen;
    info->framebodylen = static_cast<int32_t>(m_join.size()) - info->framedatalen;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
