/*
 * Serves sample sizes in file order, from either one fixed size or a copied table. Parse picks the
 * mode, sets count and largest size, and rewinds the cursor. GetCurItem and Take advance that same
 * cursor, so calls to them may be mixed.
 */
#include "FileAnalzyer/MP4/StszBox.h"

#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "FileAnalzyer/MP4/SampleTable.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\MP4\\StszBox";
}

int64_t CStszBox::Parse(const uint8_t* bytes, int64_t available)
{
    if (!bytes || available < 20) return available;
    const int64_t size = BE32(bytes);
    const int64_t consumed = size < available && size >= 20 ? size : available;
    m_fixed = BE32(bytes + 12);
    m_cursor = 0;
    m_entries.clear();
    // A non-zero fixed size means no table follows: the count is taken straight from the header
    // and the entry vector stays empty.
    if (m_fixed != 0) {
        m_count = BE32(bytes + 16);
        m_largest = m_fixed;
        return consumed;
    }
    SampleTableHeader h;
    if (!ReadTableHeader(bytes, available, 20, 4, 16, h)) FS_LOG(FS_LOG_ERROR, kSource, "stsz box is error！");
    try {
        m_entries.resize(h.count);
    } catch (...) {
        FS_LOG(FS_LOG_ERROR, kSource, "alloc memory failed！");
        m_count = 0;
        return available;
    }
    m_count = h.count;
    m_largest = 0;
    for (uint32_t i = 0; i < h.count; ++i) {
        m_entries[i] = BE32(bytes + 20 + 4 * i);
        if (m_entries[i] > m_largest) m_largest = m_entries[i];
    }
    return consumed;
}

int64_t CStszBox::GetCurItem()
{
    // The end is -1, not 0, because a table may hold samples of size zero.
    if (m_cursor >= m_count) return -1;
    if (m_fixed != 0) {
        ++m_cursor;
        return m_fixed;
    }
    if (m_entries.empty()) {
        FS_LOG(FS_LOG_ERROR, kSource, "m_lsEntry is empty!");
        return -1;
    }
    return m_entries[m_cursor++];
}

// With sizes 10, 20, 30 and one already taken, Take(3) is cut to the 2 left and returns 50.
uint64_t CStszBox::Take(uint64_t n)
{
    const uint64_t left = m_count - m_cursor;
    if (n > left) n = left;
    if (m_fixed != 0) {
        m_cursor += static_cast<uint32_t>(n);
        return n * m_fixed;  // below 2^64: both factors are 32-bit
    }
    uint64_t sum = 0;
    for (; n > 0 && m_cursor < m_entries.size(); --n) sum += m_entries[m_cursor++];
    // Entries the count promises but the box does not hold are not handed out.
    if (n > 0) m_cursor = m_count;
    return sum;
}

} // namespace FrameSift
} // namespace Tarvo
