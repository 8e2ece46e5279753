#include "FileAnalzyer/FrameRanges.h"

#include <new>

namespace Tarvo {
namespace FrameSift {

namespace {
// A signed difference as an unsigned variable-length number: 7 bits a byte, low first,
// the sign in the lowest bit.
uint8_t* PutDelta(uint8_t* p, int64_t v)
{
    uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    while (u >= 0x80) {
        *p++ = static_cast<uint8_t>(u | 0x80);
        u >>= 7;
    }
    *p++ = static_cast<uint8_t>(u);
    return p;
}
const uint8_t* GetDelta(const uint8_t* p, int64_t& v)
{
    uint64_t u = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const uint8_t b = *p++;
        u |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    v = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
    return p;
}
constexpr size_t kMaxRangeBytes = 3 * 10;  // three differences of at most ten bytes
} // namespace

bool CFrameRanges::Set(int64_t number, int tag, const FS_FILE_RANGE* ranges, size_t count)
{
    if (number < 0 || (!ranges && count) || count > 0xFFFFFFFFu) return false;
    CFSAutoMutexLock lock(m_lock);
    try {
        if (static_cast<uint64_t>(number) >= m_slots.size()) m_slots.resize(static_cast<size_t>(number) + 1);
        const size_t need = count * kMaxRangeBytes;
        if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < need) {
            if (m_blocks.size() >= 0xFFFFFFFFu) return false;
            Block b;
            b.capacity = need > kBlockBytes ? need : kBlockBytes;
            b.bytes.reset(new uint8_t[b.capacity]);
            m_blocks.push_back(std::move(b));
        }
        Block& b = m_blocks.back();
        Slot& s = m_slots[static_cast<size_t>(number)];
        s.block = static_cast<uint32_t>(m_blocks.size() - 1);
        s.offset = static_cast<uint32_t>(b.used);
        s.count = static_cast<uint32_t>(count);
        s.tag = tag;
        // Each range from the end of the one before (the first from 0).
        uint8_t* p = b.bytes.get() + b.used;
        int64_t last = -1;
        for (size_t k = 0; k < count; ++k) {
            const FS_FILE_RANGE& r = ranges[k];
            p = PutDelta(p, static_cast<int64_t>(static_cast<uint64_t>(r.first) - static_cast<uint64_t>(last) - 1));
            p = PutDelta(p, static_cast<int64_t>(static_cast<uint64_t>(r.packet) - static_cast<uint64_t>(r.first)));
            p = PutDelta(p, static_cast<int64_t>(static_cast<uint64_t>(r.last) - static_cast<uint64_t>(r.packet)));
            last = r.last;
        }
        b.used = static_cast<size_t>(p - b.bytes.get());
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
    out.resize(s.count);
    const uint8_t* p = m_blocks[s.block].bytes.get() + s.offset;
    uint64_t last = static_cast<uint64_t>(-1);
    for (FS_FILE_RANGE& r : out) {
        int64_t d = 0;
        p = GetDelta(p, d);
        const uint64_t first = last + 1 + static_cast<uint64_t>(d);
        p = GetDelta(p, d);
        const uint64_t packet = first + static_cast<uint64_t>(d);
        p = GetDelta(p, d);
        last = packet + static_cast<uint64_t>(d);
        r = {static_cast<int64_t>(first), static_cast<int64_t>(packet), static_cast<int64_t>(last)};
    }
    return true;
}

void CFrameRanges::Clear()
{
    CFSAutoMutexLock lock(m_lock);
    m_slots.clear();
    m_blocks.clear();
}

size_t CFrameRanges::MemoryBytes()
{
    CFSAutoMutexLock lock(m_lock);
    size_t bytes = m_slots.capacity() * sizeof(Slot) + m_blocks.capacity() * sizeof(Block);
    for (const Block& b : m_blocks) bytes += b.capacity;
    return bytes;
}

} // namespace FrameSift
} // namespace Tarvo
