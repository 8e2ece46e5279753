/*
 * Copies the big-endian sync sample numbers out of the box in one pass, then hands them out one by
 * one through a cursor that a successful Parse rewinds.
 */
#include "FileAnalzyer/MP4/StssBox.h"

#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "FileAnalzyer/MP4/SampleTable.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\MP4\\StssBox";
}

int64_t CStssBox::Parse(const uint8_t* bytes, int64_t available)
{
    if (!bytes || available < 16) return available;
    SampleTableHeader h;
    if (!ReadTableHeader(bytes, available, 16, 4, 12, h)) FS_LOG(FS_LOG_ERROR, kSource, "stss box is error！");
    m_entries.clear();
    try {
        m_entries.resize(h.count);
    } catch (...) {
        FS_LOG(FS_LOG_ERROR, kSource, "alloc memory failed！");
        return available;
    }
    for (uint32_t i = 0; i < h.count; ++i) m_entries[i] = BE32(bytes + 16 + 4 * i);
    m_cursor = 0;
    return h.size < available && h.size >= 16 ? h.size : available;
}

// Zero can mark the end because sample numbers start at 1; CTrackBox also counts from 1, so the
// mark matches none of its samples.
int64_t CStssBox::GetCurItem()
{
    if (m_entries.empty()) {
        FS_LOG(FS_LOG_ERROR, kSource, "m_lsEntry is empty!");
        return 0;
    }
    if (m_cursor >= m_entries.size()) return 0;
    return m_entries[m_cursor++];
}

} // namespace FrameSift
} // namespace Tarvo
