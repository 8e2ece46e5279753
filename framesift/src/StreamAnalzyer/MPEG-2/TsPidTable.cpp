/*
 * Finds the entry of a PID through blocks of 128 made on demand, and resets entries in place
 * without freeing a block.
 */
#include "StreamAnalzyer/MPEG-2/TsPidTable.h"

#include <new>

namespace Tarvo {
namespace FrameSift {

CTsPidTable::Entry* CTsPidTable::At(int pid)
{
    // PID 4660 falls in block 36, entry 52.
    Block& b = m_blocks[(pid & (kPids - 1)) >> kBlockBits];
    if (!b) {
        b.reset(new (std::nothrow) Entry[kBlockSize]);
        if (!b) return nullptr;
    }
    return &b[pid & (kBlockSize - 1)];
}

void CTsPidTable::Clear()
{
    for (Block& b : m_blocks)
        if (b)
            for (int i = 0; i < kBlockSize; ++i) b[i] = Entry();
}

void CTsPidTable::ForgetChannels()
{
    // Continuity counters and PMT marks stay.
    for (Block& b : m_blocks)
        if (b)
            for (int i = 0; i < kBlockSize; ++i) b[i].channel = nullptr;
}

} // namespace FrameSift
} // namespace Tarvo
