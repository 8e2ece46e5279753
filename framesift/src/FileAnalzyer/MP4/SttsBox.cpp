/*
 * Keeps a run-length table in which each entry gives one delta to a number of consecutive samples.
 * GetCurItem and Take walk it forward through a shared position, the entry index plus the samples
 * already used from that entry, which a successful Parse rewinds. GetDurationByIndex scans from
 * the first entry and leaves that position alone.
 */
#include "FileAnalzyer/MP4/SttsBox.h"

#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "FileAnalzyer/MP4/SampleTable.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\MP4\\SttsBox";
}

int64_t CSttsBox::Parse(const uint8_t* bytes, int64_t available)
{
    if (!bytes || available < 16) return available;
    SampleTableHeader h;
    if (!ReadTableHeader(bytes, available, 16, 8, 12, h)) FS_LOG(FS_LOG_ERROR, kSource, "Stts box is error！");
    m_entries.clear();
    try {
        m_entries.resize(h.count);
    } catch (...) {
        FS_LOG(FS_LOG_ERROR, kSource, "alloc memory failed！");
        return available;
    }
    m_totalSamples = 0;
    m_totalDuration = 0;
    for (uint32_t i = 0; i < h.count; ++i) {
        m_entries[i].count = BE32(bytes + 16 + 8 * i);
        m_entries[i].delta = BE32(bytes + 20 + 8 * i);
        m_totalSamples += m_entries[i].count;
        m_totalDuration += m_entries[i].count * m_entries[i].delta;
    }
    m_current = 0;
    m_takenFromCurrent = 0;
    m_handedOut = 0;
    return h.size < available && h.size >= 16 ? h.size : available;
}

int64_t CSttsBox::GetCurItem()
{
    if (m_entries.empty()) {
        FS_LOG(FS_LOG_ERROR, kSource, "m_lsEntry is empty!");
        return -1;
    }
    // A loop, not a single step, since entries with a count of zero must also be passed over.
    while (m_current < m_entries.size() && m_takenFromCurrent >= m_entries[m_current].count) {
        ++m_current;
        m_takenFromCurrent = 0;
    }
    if (m_current >= m_entries.size()) {
        if (m_handedOut + 1 != m_totalSamples) FS_LOG(FS_LOG_WARN, kSource, "stts sampleCount error!");
        return -1;
    }
    ++m_takenFromCurrent;
    ++m_handedOut;
    return m_entries[m_current].delta;
}

uint64_t CSttsBox::Take(uint64_t n)
{
    uint64_t sum = 0;
    while (n > 0 && m_current < m_entries.size()) {
        const Entry& e = m_entries[m_current];
        // GetCurItem may leave an entry fully used without moving on; left is then 0, nothing is
        // added, and the test below steps to the next entry.
        const uint64_t left = e.count - m_takenFromCurrent;
        const uint64_t take = n < left ? n : left;
        sum += take * e.delta;
        m_takenFromCurrent += static_cast<uint32_t>(take);
        m_handedOut += take;
        n -= take;
        if (m_takenFromCurrent >= e.count) {
            ++m_current;
            m_takenFromCurrent = 0;
        }
    }
    return sum;
}

// Sums whole runs while moving a forward. With runs of 3 samples at delta 10 and 2 at delta 20,
// the range 2 to 5 first adds (3 - 2 + 1) * 10 = 20 and sets a to 4, then returns 20 + (5 - 4) *
// 20 = 40. A range that runs past the table yields only the part covered.
int64_t CSttsBox::GetDurationByIndex(int64_t a, int64_t b) const
{
    if (m_entries.empty()) {
        FS_LOG(FS_LOG_ERROR, kSource, "m_lsEntry is empty!");
        return -1;
    }
    if (b - a <= 0) return -1;
    int64_t sum = 0;
    int64_t total = 0;
    for (const Entry& e : m_entries) {
        total += e.count;
        if (total < a) continue;
        if (b - 1 <= total) return sum + (b - a) * static_cast<int64_t>(e.delta);
        sum += (total - a + 1) * static_cast<int64_t>(e.delta);
        a = total + 1;
    }
    return sum;
}

} // namespace FrameSift
} // namespace Tarvo
