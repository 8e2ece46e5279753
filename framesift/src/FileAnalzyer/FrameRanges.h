// The file ranges that carry each indexed frame of a container read packet by packet
// (program and transport streams): read-back reads them again and takes the frame's
// payload out of them. Offsets are 64-bit, so frames anywhere in a large file come back.
// They are kept compact, as differences in variable-length bytes (a range that follows the
// one before takes about four bytes), in blocks that never move once written.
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
    // Stores the ranges of entry `number` (entries are numbered as they are indexed);
    // false when memory fails.
    bool Set(int64_t number, int tag, const FS_FILE_RANGE* ranges, size_t count);
    // The ranges of entry `number` and the tag stored with them; false when it has none.
    bool Get(int64_t number, int& tag, std::vector<FS_FILE_RANGE>& out);
    void Clear();
    size_t MemoryBytes();

    static constexpr size_t kBlockBytes = 64 << 10;

private:
    struct Slot {
        uint32_t block = 0;
        uint32_t offset = 0;
        uint32_t count = 0;
        int32_t tag = 0;
    };
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
        size_t used = 0;
    };
    CFSMutex m_lock;
    std::vector<Slot> m_slots;
    std::vector<Block> m_blocks;
};

} // namespace FrameSift
} // namespace Tarvo
