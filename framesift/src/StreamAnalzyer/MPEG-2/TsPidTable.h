// What the transport stream analyzer knows of each PID: its last continuity counter, its
// channel and whether the PAT names it as a PMT. Held in blocks of PIDs made on first use,
// so that an analyzer of a stream with a few PIDs neither allocates nor clears the whole
// 13-bit range.
#pragma once

#include <cstdint>
#include <memory>

namespace Tarvo {
namespace FrameSift {

class CTsChnStream;

class CTsPidTable {
public:
    struct Entry {
        CTsChnStream* channel = nullptr;
        int8_t continuity = -1;  // -1: no packet of the PID accepted yet
        bool isPmt = false;
    };
    static constexpr int kPids = 8192;

    // The PID's entry, or nullptr when nothing was stored for it (all fields at their defaults).
    const Entry* Find(int pid) const
    {
        const Block& b = m_blocks[(pid & (kPids - 1)) >> kBlockBits];
        return b ? &b[pid & (kBlockSize - 1)] : nullptr;
    }
    // The PID's entry for writing; nullptr when its block cannot be allocated.
    Entry* At(int pid);
    // Every entry back to its defaults; the blocks are kept for reuse.
    void Clear();
    // Every entry's channel forgotten.
    void ForgetChannels();

private:
    static constexpr int kBlockBits = 7;
    static constexpr int kBlockSize = 1 << kBlockBits;
    using Block = std::unique_ptr<Entry[]>;
    Block m_blocks[kPids >> kBlockBits];
};

} // namespace FrameSift
} // namespace Tarvo
