/*
 * Expands the sample-to-chunk table into one sample count per chunk. Parse turns first-chunk
 * numbers into run lengths, and each GetCurItem call stands for the next chunk, so it has to be
 * called once per chunk, in chunk order.
 */
#include "FileAnalzyer/MP4/StscBox.h"

#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "FileAnalzyer/MP4/SampleTable.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\MP4\\StscBox";
}

int64_t CStscBox::Parse(const uint8_t* bytes, int64_t available)
{
    if (!bytes || available < 16) return available;
    SampleTableHeader h;
    const bool fits = ReadTableHeader(bytes, available, 16, 12, 12, h);
    const int64_t consumed = h.size < available && h.size >= 16 ? h.size : available;
    if (h.count == 0) {
        if (fits)
            FS_LOG(FS_LOG_ERROR, kSource, "Stsc Box Sample Count Error！");
        else
            FS_LOG(FS_LOG_ERROR, kSource, "Stsc Box is Error！");
        return consumed;
    }
    m_entries.clear();
    try {
        m_entries.resize(h.count);
    } catch (...) {
        FS_LOG(FS_LOG_ERROR, kSource, "alloc memory failed！");
        return available;
    }
    const uint8_t* p = bytes + 16;
    std::vector<uint32_t> first(h.count);
    for (uint32_t i = 0; i < h.count; ++i, p += 12) {
        first[i] = BE32(p);
        m_entries[i].samples = BE32(p + 4);
        m_entries[i].description = BE32(p + 8);
    }
    // A run ends where the next entry begins, hence the second pass: first chunks 1, 5, 8 give
    // runs 4, 3 and -1.
    for (uint32_t i = 0; i < h.count; ++i)
        m_entries[i].run = i + 1 < h.count ? static_cast<int64_t>(first[i + 1]) - first[i] : -1;
    m_current = 0;
    m_taken = 0;
    m_takenAll = 0;
    return consumed;
}

int64_t CStscBox::GetCurItem()
{
    if (m_entries.empty()) {
        FS_LOG(FS_LOG_ERROR, kSource, "m_lsEntry is empty!");
        return -1;
    }
    // Entries that cover no chunk (a first-chunk number that does not grow) are passed over.
    while (m_current + 1 < m_entries.size() && m_entries[m_current].run >= 0 && m_taken >= m_entries[m_current].run) {
        // With runs 4, 3, -1 the fifth call finds m_taken at 4, moves to the second entry and
        // counts from 0 again.
        ++m_current;
        m_taken = 0;
    }
    // The last entry is never left, so calls past the final chunk still return its count; this
    // table signals no end.
    const int64_t samples = m_entries[m_current].samples;
    ++m_taken;
    ++m_takenAll;
    return samples;
}

} // namespace FrameSift
} // namespace Tarvo
