/*
 * Hands out numbered file-mapping blocks and keeps them for reuse. Reset sets how many slots are
 * usable, Alloc returns a slot's index, and Map and Unmap work on that index until Free marks the
 * slot unused. Reset, ReleaseAll and the destructor close mappings even of blocks in use; the
 * methods share one mutex.
 */
#include "PlayMethod/CBlockVirtualMemory.h"

namespace klplay {

CBlockVirtualMemory::CBlockVirtualMemory() = default;

CBlockVirtualMemory::~CBlockVirtualMemory()
{
    for (auto& memory : m_memory) {
        memory.SFCloseFileMapping();
    }
}

void CBlockVirtualMemory::Reset(int count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (count < 0) {
        count = 0;
    }
    if (count > kBlocks) {
        count = kBlocks;
    }
    m_nCount = count;
    m_nFree = count;
    for (int i = 0; i < kBlocks; ++i) {
        // A block whose size is forgotten is recreated on its next use.
        m_memory[i].SFCloseFileMapping();
        m_sizes[i] = 0;
        m_inUse[i] = 0;
    }
}

int CBlockVirtualMemory::Alloc(uint32_t size)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (size == 0) {
        return -1;
    }
    // Slot 0 is never handed out: a count of 4 gives indices 1 to 3.
    for (int i = 1; i < m_nCount; ++i) {
        if (m_inUse[i]) {
            continue;
        }
        // A freed mapping serves again only for exactly the same size; otherwise it is recreated.
        if (m_sizes[i] != size || !m_memory[i].IsCreated()) {
            m_memory[i].SFCloseFileMapping();
            // Cleared first, so a failed creation leaves the slot marked empty.
            m_sizes[i] = 0;
            if (!m_memory[i].SFCreateFileMapping(size)) {
                return -1;
            }
            m_sizes[i] = size;
        }
        m_inUse[i] = 1;
        --m_nFree;
        return i;
    }
    return -1;
}

int CBlockVirtualMemory::Free(int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 1 || index >= m_nCount) {
        return -1;
    }
    // Freeing a slot twice must not raise the free count twice.
    if (m_inUse[index]) {
        ++m_nFree;
    }
    m_inUse[index] = 0;
    return 1;
}

void* CBlockVirtualMemory::Map(int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 1 || index >= m_nCount || !m_inUse[index]) {
        return nullptr;
    }
    return m_memory[index].SFMapViewOfFile(0, m_sizes[index]);
}

int CBlockVirtualMemory::Unmap(int index, void* address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 1 || index >= m_nCount || address == nullptr) {
        return -1;
    }
    m_memory[index].SFUnmapViewOfFile(address);
    return 1;
}

// The slot count stays, so Alloc can go on without another Reset.
void CBlockVirtualMemory::ReleaseAll()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 1; i < m_nCount; ++i) {
        m_memory[i].SFCloseFileMapping();
        m_sizes[i] = 0;
        if (m_inUse[i]) {
            ++m_nFree;
        }
        m_inUse[i] = 0;
    }
}

} // namespace klplay
