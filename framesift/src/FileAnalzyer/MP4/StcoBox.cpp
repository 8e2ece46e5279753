/*
 * Turns a chunk offset table into 64-bit file offsets and hands them out in order. Parse refills
 * the list and rewinds the cursor; GetCurItem reads one entry and advances.
 */
#include "FileAnalzyer/MP4/StcoBox.h"

#include <cstring>

#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "FileAnalzyer/MP4/SampleTable.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\MP4\\StcoBox";
}

int64_t CStcoBox::Parse(const uint8_t* bytes, int64_t available)
{
    if (!bytes || available < 16) {
        FS_LOG(FS_LOG_WARN, kSource, "Stco has no enough data. %d ", static_cast<int>(available));
        return available;
    }
    m_width = std::memcmp(bytes + 4, "co64", 4) == 0 ? 8 : 4;
    SampleTableHeader h;
    // A refused table has count 0, so parsing goes on to an empty list and GetCurItem then returns
    // -1.
    if (!ReadTableHeader(bytes, available, 16, m_width, 12, h)) FS_LOG(FS_LOG_ERROR, kSource, "stco box error！");
    m_entries.clear();
    try {
        m_entries.resize(h.count);
    } catch (...) {
        FS_LOG(FS_LOG_ERROR, kSource, "alloc memory failed！");
        return available;
    }
    const uint8_t* p = bytes + 16;
    for (uint32_t i = 0; i < h.count; ++i, p += m_width)
        m_entries[i] = m_width == 8 ? static_cast<int64_t>(BE64(p)) : static_cast<int64_t>(BE32(p));
    m_cursor = 0;
    // A declared size below 16 or beyond the given bytes cannot serve as a step, so all bytes
    // count as consumed.
    return h.size < available && h.size >= 16 ? h.size : available;
}

int64_t CStcoBox::GetCurItem()
{
    if (m_entries.empty()) {
        FS_LOG(FS_LOG_ERROR, kSource, "m_lsEntry is empty!");
        return -1;
    }
    if (m_cursor >= m_entries.size()) {
        FS_LOG(FS_LOG_DEBUG, kSource, "Stco end nIndex = %d, EntryCount = %d", static_cast<int>(m_cursor),
               static_cast<int>(m_entries.size()));
        return -1;
    }
    const int64_t v = m_entries[m_cursor++];
    // A 64-bit offset with its top bit set is negative here and reads like the end of the table,
    // though the cursor has moved on.
    return v < 0 ? -1 : v;
}

} // namespace FrameSift
} // namespace Tarvo
