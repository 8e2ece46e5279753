// Copies of decoded pictures staged for backward play, each in a block of shared
// memory that is mapped only while it is written or shown. The reader thread allocates
// and the timer thread frees: the block table is locked.
#pragma once

#include "SF_Platform/CSFFileMemory.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace klplay {

class CBlockVirtualMemory {
public:
    static constexpr int kBlocks = 512;

    CBlockVirtualMemory();
    virtual ~CBlockVirtualMemory();
    CBlockVirtualMemory(const CBlockVirtualMemory&) = delete;
    CBlockVirtualMemory& operator=(const CBlockVirtualMemory&) = delete;

    void Reset(int count);
    int Alloc(uint32_t size);
    int Free(int index);
    void* Map(int index);
    int Unmap(int index, void* address);
    int GetFreeCount() const { return m_nFree.load(); }
    uint32_t BlockSize(int index) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return index >= 0 && index < kBlocks ? m_sizes[index] : 0;
    }
    void ReleaseAll();

private:
    CSFFileMemory m_memory[kBlocks];
    uint32_t m_sizes[kBlocks] = {};
    uint8_t m_inUse[kBlocks] = {};
    int m_nCount = 0;
    std::atomic<int> m_nFree{0};
    mutable std::mutex m_lock;
};

} // namespace klplay
