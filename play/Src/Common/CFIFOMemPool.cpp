#include "Common/CFIFOMemPool.h"

#include <new>

namespace klplay {

CFIFOMemPool::CFIFOMemPool(uint32_t chunkSize) : m_nChunkSize(chunkSize) {}

CFIFOMemPool::~CFIFOMemPool()
{
    CSFAutoMutexLock guard(m_mutex);
    for (CSignalFIFOMemPool* chunk : m_chunks) {
        chunk->Destroy();
        delete chunk;
    }
    m_chunks.clear();
}

uint8_t* CFIFOMemPool::Alloc(uint32_t n)
{
    if (n == 0) {
        return nullptr;
    }
    CSFAutoMutexLock guard(m_mutex);
    for (CSignalFIFOMemPool* chunk : m_chunks) {
        if (uint8_t* block = chunk->Alloc(n)) {
            return block;
        }
    }
    if (m_nChunkSize < 2ull * n) {
        if (2ull * n > 0xFFFFFFFFull) {
            return nullptr;
        }
        m_nChunkSize = 2 * n;
    }
    CSignalFIFOMemPool* chunk = new (std::nothrow) CSignalFIFOMemPool;
    if (chunk == nullptr) {
        return nullptr;
    }
    if (!chunk->Create(m_nChunkSize)) {
        delete chunk;
        return nullptr;
    }
    uint8_t* block = chunk->Alloc(n);
    try {
        m_chunks.push_back(chunk);
    } catch (...) {
        chunk->Destroy();
        delete chunk;
        return nullptr;
    }
    return block;
}

void CFIFOMemPool::Free(const uint8_t* block, uint32_t n)
{
    if (block == nullptr) {
        return;
    }
    CSFAutoMutexLock guard(m_mutex);
    for (CSignalFIFOMemPool* chunk : m_chunks) {
        if (chunk->Free(block, n)) {
            return;
        }
    }
}

uint32_t CFIFOMemPool::ChunkSize()
{
    CSFAutoMutexLock guard(m_mutex);
    return m_nChunkSize;
}

size_t CFIFOMemPool::ChunkCount()
{
    CSFAutoMutexLock guard(m_mutex);
    return m_chunks.size();
}

} // namespace klplay
