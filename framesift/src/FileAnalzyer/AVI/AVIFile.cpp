#include "FileAnalzyer/AVI/AVIFile.h"

#include <cstring>
#include <new>
#include <vector>

#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

CAVIFile::CAVIFile() { m_analyzer = new (std::nothrow) CAVIStream(); }

int CAVIFile::OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (!info || info->valid != FS_VALID_OK) return 0;
    FS_INDEX_INFO index;
    BuildIndexRecord(index);
    UpdateStatistics(*info);
    const int r = m_index.Add(&index, info, nullptr);
    if (r != FS_OK) return r;
    // The header the analyzer put in front of a raw frame (it makes the payload 7 bytes
    // longer than the chunk's data; frames stored with their own ADTS header get none).
    if (info->frametype == FS_FRAME_AUDIO && info->encodetype == 26 && info->framebodylen > 7 && info->framebody &&
        info->framebodylen == info->framedatalen - 8 + 7) {
        CFSAutoMutexLock lock(m_readLock);
        if (!m_haveAacHeader) {
            std::memcpy(m_aacHeader, info->framebody, 7);
            m_haveAacHeader = true;
        }
    }
    if (m_sink) m_sink->OnIndex(&index, info, nullptr);
    return 0;
}

int CAVIFile::AfterReadBack(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (info->frametype != FS_FRAME_AUDIO || info->encodetype != 26 || !m_haveAacHeader) return FS_OK;
    // The chunk holds the raw frame; an indexed length 7 bytes longer counts the header
    // that indexing put in front. Frames stored with their own header come back as they are.
    const int64_t raw = info->framedatalen - (info->framebody - info->framedata);
    if (raw <= 0 || raw > 0x1FFF - 7) return FS_OK;
    FS_INDEX_INFO entry{};
    FS_FRAME_RECORD stored{};
    if (m_index.GetEntry(index->index, &entry, &stored, nullptr) != FS_OK || stored.framebodylen != raw + 7) return FS_OK;
    const int total = static_cast<int>(raw) + 7;
    std::vector<uint8_t> joined(m_aacHeader, m_aacHeader + 7);
    joined[3] = static_cast<uint8_t>((joined[3] & 0xFC) | ((total >> 11) & 3));
    joined[4] = static_cast<uint8_t>(total >> 3);
    joined[5] = static_cast<uint8_t>((joined[5] & 0x1F) | ((total & 7) << 5));
    joined.insert(joined.end(), info->framebody, info->framebody + raw);
    uint8_t* copy = m_copies.AddCopy(joined.data(), static_cast<int>(joined.size()));
    if (!copy) return FS_ERR_NO_MEMORY;
    info->framebody = copy;
    info->framebodylen = total;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
