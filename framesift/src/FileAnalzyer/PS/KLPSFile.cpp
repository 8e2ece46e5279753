/*
 * Narrows a frame read back from a program stream to the elementary bytes of one PES stream id.
 * AfterReadBack picks the id from the frame type and CollectPayloads joins the matching payloads
 * in m_payload. The record is then pointed at a copy owned by m_copies, because m_payload is
 * reused for the next frame.
 */
#include "FileAnalzyer/PS/KLPSFile.h"

#include <new>

#include "StreamAnalzyer/MPEG-2/KLPSStream.h"
#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

CKLPSFile::CKLPSFile() { m_analyzer = new (std::nothrow) CKLPSStream(); }

void CKLPSFile::CollectPayloads(const uint8_t* f, int64_t length, uint8_t id, std::vector<uint8_t>& out)
{
    out.clear();
    if (!f) return;
    int64_t s = 0;
    while (s + 9 <= length) {
        if (!(f[s] == 0 && f[s + 1] == 0 && f[s + 2] == 1 && f[s + 3] == id)) {
            ++s;
            continue;
        }
        // Example: length bytes 00 14 give a total of 26; with 5 at byte 8 the payload starts at
        // 14, so 12 bytes are joined.
        const int64_t total = 6 + ((f[s + 4] << 8) | f[s + 5]);
        const int64_t begin = s + 9 + f[s + 8];
        int64_t end = s + total;
        if (end > length) end = length;
        if (begin < end) out.insert(out.end(), f + begin, f + end);
        // The next packet starts behind this one (or, when its length is damaged, one on).
        s = total > 9 ? s + total : s + 1;
    }
}

int CKLPSFile::AfterReadBack(FS_INDEX_INFO*, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    uint8_t id = 0;
    if (info->frametype == FS_FRAME_VIDEO) id = 0xE0;
    else if (info->frametype == FS_FRAME_AUDIO) id = 0xC0;
    else return FS_OK;
    CollectPayloads(info->framedata, info->framedatalen, id, m_payload);
    if (m_payload.empty()) {
        // Only the body is emptied here; framedata still points at the packs as read.
        info->framebody = nullptr;
        info->framebodylen = 0;
        return FS_OK;
    }
    uint8_t* copy = m_copies.AddCopy(m_payload.data(), static_cast<int>(m_payload.size()));
    if (!copy) return FS_ERR_NO_MEMORY;
    info->framedata = info->framebody = copy;
    info->framebodylen = static_cast<int32_t>(m_payload.size());
    info->framedatalen = info->framebodylen;
    m_payload.clear();
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
