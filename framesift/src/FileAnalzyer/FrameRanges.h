// The file ranges that carry each indexed frame of a container read packet by packet
// (program and transport streams): read-back reads them again and takes the frame's
// payload out of them. Offsets are 64-bit, so frames anywhere in a large file come back.
// They are kept compact: each range as its differences from the one before in
// variable-length bytes, a run of ranges with the same differences (packets of one size
// one after another) as one, in blocks that never move once written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tools/FSMutex.h"

namespace Tarvo {
namespace FrameSift {

// First byte, first byte of the packet (PES) that the range is for, last byte.
struct FS_FILE_RANGE {
    int64_t first;
    int64_t packet;
    int64_t last;
};

class CFrameRanges {
public:
    // Stores the ranges of entry `number` (entries are numbered as they are indexed), with
    // a trim of the joined payloads (bytes to skip, length; a skip below 0 for none); false
    // when memory fails.
    bool Set(int64_t number, int tag, const FS_FILE_RANGE* ranges, size_t count, int64_t trimSkip = -1,
             int64_t trimLength = 0);
    // The ranges of entry `number` and the tag stored with them, and its trim (skip -1 when
    // it has none); false when it has no ranges.
    bool Get(int64_t number, int& tag, std::vector<FS_FILE_RANGE>& out, int64_t* trimSkip = nullptr,
             int64_t* trimLength = nullptr);
    void Clear();
    size_t MemoryBytes();

    static constexpr size_t kBlockBytes = 64 << 10;
    static constexpr size_t kSlotsPerBlock = 4096;

private:
    // Where an entry's bytes are: block number << 32 | offset, plus 1; 0 for none.
    using Slot = uint64_t;
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
        size_t used = 0;
    };
    Slot* SlotFor(uint64_t number, bool make);

    CFSMutex m_lock;
    std::vector<std::unique_ptr<Slot[]>> m_slots;
    uint64_t m_slotCount = 0;  // slots made (the blocks' slots are cleared when made)
    std::vector<Block> m_blocks;
};

} // namespace FrameSift
} // namespace Tarvo
