#include "FileAnalzyer/FrameRanges.h"

namespace Tarvo {
namespace FrameSift {

bool CFrameRanges::Set(int64_t number, int tag, const FS_FILE_RANGE* ranges, size_t count)
{
    if (number < 0 || (!ranges && count)) return false;
    CFSAutoMutexLock lock(m_lock);
    try {
        if (static_cast<uint64_t>(number) >= m_slots.size()) m_slots.resize(static_cast<size_t>(number) + 1);
        Slot& s = m_slots[static_cast<size_t>(number)];
        s.start = m_ranges.size();
        s.count = static_cast<uint32_t>(count);
        s.tag = tag;
        m_ranges.insert(m_ranges.end(), ranges, ranges + count);
    } catch (...) {
        if (static_cast<uint64_t>(number) < m_slots.size()) m_slots[static_cast<size_t>(number)] = Slot{};
        return false;
    }
    return true;
}

bool CFrameRanges::Get(int64_t number, int& tag, std::vector<FS_FILE_RANGE>& out)
{
    out.clear();
    CFSAutoMutexLock lock(m_lock);
    if (number < 0 || static_cast<uint64_t>(number) >= m_slots.size()) return false;
    const Slot& s = m_slots[static_cast<size_t>(number)];
    if (s.count == 0) return false;
    tag = s.tag;
    out.assign(m_ranges.begin() + static_cast<long>(s.start), m_ranges.begin() + static_cast<long>(s.start + s.count));
    return true;
}

void CFrameRanges::Clear()
{
    CFSAutoMutexLock lock(m_lock);
    m_slots.clear();
    m_ranges.clear();
}

size_t CFrameRanges::MemoryBytes()
{
    CFSAutoMutexLock lock(m_lock);
    return m_slots.capacity() * sizeof(Slot) + m_ranges.capacity() * sizeof(FS_FILE_RANGE);
}

} // namespace FrameSift
} // namespace Tarvo
