/*
 * Packs the file ranges of numbered entries into byte blocks and unpacks them again. Set encodes
 * an entry after the used bytes of the last block and then puts its place into the entry's slot;
 * Get follows the slot and rebuilds the ranges by adding the same differences up. Both must handle
 * the fields in one order: tag, count, trim, then the runs. The public methods hold m_lock while
 * they touch slots and blocks, and SlotFor relies on its caller for that.
 */
#include "FileAnalzyer/FrameRanges.h"

#include <cstring>
#include <new>

namespace Tarvo {
namespace FrameSift {

namespace {
// A signed value as an unsigned variable-length number: 7 bits a byte, low first, the
// sign in the lowest bit.
uint8_t* PutSigned(uint8_t* p, int64_t v)
{
    // Moving the sign into bit 0 keeps small negative numbers short: -1 becomes 1 and takes one
    // byte, while 100 becomes 200 and takes two, 0xC8 0x01.
    uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    while (u >= 0x80) {
        *p++ = static_cast<uint8_t>(u | 0x80);
        u >>= 7;
    }
    *p++ = static_cast<uint8_t>(u);
    return p;
}
const uint8_t* GetSigned(const uint8_t* p, int64_t& v)
{
    uint64_t u = 0;
    // At most ten bytes are read, with shift going from 0 to 63; a byte without its top bit ends
    // the number sooner.
    for (int shift = 0; shift < 64; shift += 7) {
        const uint8_t b = *p++;
        u |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    v = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
    return p;
}
constexpr size_t kMaxNumber = 10;  // bytes of one variable-length number at most

// The differences of a range from the end of the one before.
struct Step {
    int64_t gap, head, body;
    bool operator==(const Step& o) const { return gap == o.gap && head == o.head && body == o.body; }
};
Step StepOf(const FS_FILE_RANGE& r, uint64_t last)
{
    // Unsigned arithmetic wraps without overflow, which the starting value last = -1 needs. A
    // first range 4, 4, 187 gives gap 4, head 0, body 183; a next one 192, 192, 375 gives the same
    // three and so joins the run.
    const auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
    return {static_cast<int64_t>(u(r.first) - last - 1), static_cast<int64_t>(u(r.packet) - u(r.first)),
            static_cast<int64_t>(u(r.last) - u(r.packet))};
}
} // namespace

// With make, whole blocks of slots are added until the number fits: number 5000 needs two and
// lands in slot 904 of the second. Each block is its own array, so a returned pointer stays good
// while m_slots grows.
CFrameRanges::Slot* CFrameRanges::SlotFor(uint64_t number, bool make)
{
    if (number >= m_slotCount) {
        if (!make) return nullptr;
        while (number >= m_slotCount) {
            std::unique_ptr<Slot[]> block(new Slot[kSlotsPerBlock]);
            // Zero means no ranges, which is what Get finds for numbers that were skipped.
            std::memset(block.get(), 0, kSlotsPerBlock * sizeof(Slot));
            m_slots.push_back(std::move(block));
            m_slotCount += kSlotsPerBlock;
        }
    }
    return &m_slots[number / kSlotsPerBlock][number % kSlotsPerBlock];
}

bool CFrameRanges::Set(int64_t number, int tag, const FS_FILE_RANGE* ranges, size_t count, int64_t trimSkip,
                       int64_t trimLength)
{
    if (number < 0 || (!ranges && count) || count > 0xFFFFFFFFu) return false;
    CFSAutoMutexLock lock(m_lock);
    try {
        // The slot is cleared before encoding, so an entry that is set again loses its old ranges
        // even if a later step fails. The old bytes stay in their block until Clear.
        Slot* slot = SlotFor(static_cast<uint64_t>(number), true);
        *slot = 0;
        // Tag, count, trim, then the ranges: each run as its differences and the count of
        // ranges after it with the same differences.
        const size_t need = (4 + 4 * count) * kMaxNumber;
        if (need >= (size_t(1) << 31)) return false;
        // Room is checked for the longest possible encoding, so the writes below need no bounds
        // checks. When the last block has too little left, a new one is started and the old
        // remainder stays unused.
        if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < need) {
            if (m_blocks.size() >= 0x7FFFFFFF) return false;
            Block b;
            b.capacity = need > kBlockBytes ? need : kBlockBytes;
            b.bytes.reset(new uint8_t[b.capacity]);
            m_blocks.push_back(std::move(b));
        }
        Block& b = m_blocks.back();
        uint8_t* p = b.bytes.get() + b.used;
        p = PutSigned(p, tag);
        p = PutSigned(p, static_cast<int64_t>(count));
        // Each negative skip is stored as -1 with no length after it; Get looks at the same sign
        // to know whether a length follows.
        p = PutSigned(p, trimSkip < 0 ? -1 : trimSkip);
        if (trimSkip >= 0) p = PutSigned(p, trimLength);
        uint64_t last = static_cast<uint64_t>(-1);
        for (size_t k = 0; k < count;) {
            const Step s = StepOf(ranges[k], last);
            last = static_cast<uint64_t>(ranges[k].last);
            size_t same = 0;
            // same counts the repeats after the first range, so three equal steps are written once
            // with same = 2.
            while (k + 1 + same < count && StepOf(ranges[k + 1 + same], last) == s) {
                last = static_cast<uint64_t>(ranges[k + 1 + same].last);
                ++same;
            }
            p = PutSigned(p, s.gap);
            p = PutSigned(p, s.head);
            p = PutSigned(p, s.body);
            p = PutSigned(p, static_cast<int64_t>(same));
            k += 1 + same;
        }
        *slot = ((static_cast<uint64_t>(m_blocks.size() - 1) << 32) | b.used) + 1;
        // The slot was built from the old b.used, the entry's start, so this may move on only
        // afterwards.
        b.used = static_cast<size_t>(p - b.bytes.get());
    } catch (...) {
        return false;
    }
    return true;
}

// On false, out is empty, the trim reads as none and tag is left as it was. An entry stored with a
// count of 0 also gives false.
bool CFrameRanges::Get(int64_t number, int& tag, std::vector<FS_FILE_RANGE>& out, int64_t* trimSkip,
                       int64_t* trimLength)
{
    out.clear();
    if (trimSkip) *trimSkip = -1;
    if (trimLength) *trimLength = 0;
    CFSAutoMutexLock lock(m_lock);
    if (number < 0) return false;
    const Slot* slot = SlotFor(static_cast<uint64_t>(number), false);
    if (!slot || *slot == 0) return false;
    // Takes off the 1 that Set added to tell block 0, offset 0 from an empty slot.
    const uint64_t at = *slot - 1;
    const uint8_t* p = m_blocks[at >> 32].bytes.get() + (at & 0xFFFFFFFFu);
    int64_t v = 0, count = 0, skip = -1, length = 0;
    p = GetSigned(p, v);
    p = GetSigned(p, count);
    p = GetSigned(p, skip);
    if (skip >= 0) p = GetSigned(p, length);
    if (count <= 0) return false;
    tag = static_cast<int>(v);
    if (trimSkip) *trimSkip = skip;
    if (trimLength) *trimLength = length;
    out.reserve(static_cast<size_t>(count));
    uint64_t last = static_cast<uint64_t>(-1);
    while (out.size() < static_cast<size_t>(count)) {
        Step s{};
        int64_t same = 0;
        p = GetSigned(p, s.gap);
        p = GetSigned(p, s.head);
        p = GetSigned(p, s.body);
        p = GetSigned(p, same);
        for (int64_t k = 0; k <= same && out.size() < static_cast<size_t>(count); ++k) {
            const uint64_t first = last + 1 + static_cast<uint64_t>(s.gap);
            const uint64_t packet = first + static_cast<uint64_t>(s.head);
            last = packet + static_cast<uint64_t>(s.body);
            out.push_back({static_cast<int64_t>(first), static_cast<int64_t>(packet), static_cast<int64_t>(last)});
        }
    }
    return true;
}

void CFrameRanges::Clear()
{
    CFSAutoMutexLock lock(m_lock);
    m_slots.clear();
    m_slotCount = 0;
    m_blocks.clear();
}

size_t CFrameRanges::MemoryBytes()
{
    CFSAutoMutexLock lock(m_lock);
    // Whole capacities are counted, including the unused ends of blocks.
    size_t bytes = m_slots.capacity() * sizeof(m_slots[0]) + m_slotCount * sizeof(Slot) +
                   m_blocks.capacity() * sizeof(Block);
    for (const Block& b : m_blocks) bytes += b.capacity;
    return bytes;
}

} // namespace FrameSift
} // namespace Tarvo
