// Copies of decoded pictures staged for backward play, each in a block of shared
// memory that is mapped only while it is written or shown.
#pragma once

#include "SF_Platform/CSFFileMemory.h"

#include <cstdint>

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
    int GetFreeCount() const { return m_nFree; }
    uint32_t BlockSize(int index) const { return index >= 0 && index < kBlocks ? m_sizes[index] : 0; }
    void ReleaseAll();

private:
    CSFFileMemory m_memory[kBlocks];
    uint32_t m_sizes[kBlocks] = {};
    uint8_t m_inUse[kBlocks] = {};
    int m_nCount = 0;
    int m_nFree = 0;
};

} // namespace klplay
