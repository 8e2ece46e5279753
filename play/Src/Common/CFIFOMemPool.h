// A FIFO memory pool: a list of ring-shaped chunks from which short-lived blocks are
// cut in order and given back mostly oldest first. The caller keeps each block's length.
#pragma once

#include "Common/CSignalFIFOMemPool.h"
#include "SF_Platform/CSFMutex.h"

#include <cstdint>
#include <vector>

namespace klplay {

class CFIFOMemPool {
public:
    explicit CFIFOMemPool(uint32_t chunkSize);
    virtual ~CFIFOMemPool();
    CFIFOMemPool(const CFIFOMemPool&) = delete;
    CFIFOMemPool& operator=(const CFIFOMemPool&) = delete;

    uint8_t* Alloc(uint32_t length);
    void Free(const uint8_t* block, uint32_t length);

    uint32_t ChunkSize();
    size_t ChunkCount();

private:
    uint32_t m_nChunkSize;
    CSFMutex m_mutex;
    std::vector<CSignalFIFOMemPool*> m_chunks;
};

} // namespace klplay
