/*
 * Hands out fixed-size memory units from larger chunks taken from the C heap. Free units form a
 * singly linked list threaded through their own first bytes, so tracking them costs no extra
 * memory. Allocation pops the head of that list and adds a chunk when it is empty; freeing pushes
 * the unit back. One mutex guards the list and the chunks, which go back to the heap when the pool
 * is destroyed.
 */
#include "memory/CMemPool.h"

#include <cstdint>
#include <cstdlib>

#include "vuzaz3/CMutex.h"
#include "vuzaz3/TGuard.h"

namespace Tarvo {
namespace Memory {
namespace Detail {

namespace {

struct Chunk {
    void* firstUnit;
    Chunk* next;
};

} // namespace

struct CMemPool::Internal {
    Chunk* chunks = nullptr;
    uint32_t unitSize = 0;
    uint32_t unitsPerChunk = 0;
    void* freeList = nullptr;
    Tarvo::Vuzaz::CMutex lock;
};

CMemPool::CMemPool(unsigned int unitSize, unsigned int unitsPerChunk) : m_internal(new Internal)
{
    // Each free unit begins with the link to the next one; units keep the link's alignment.
    uint32_t size = unitSize < sizeof(void*) ? uint32_t(sizeof(void*)) : unitSize;
    // Rounds up to the pointer alignment: with 8-byte pointers a 13-byte unit becomes 16.
    size = (size + alignof(void*) - 1) & ~uint32_t(alignof(void*) - 1);
    m_internal->unitSize = size;
    m_internal->unitsPerChunk = unitsPerChunk ? unitsPerChunk : 1;
}

CMemPool::~CMemPool()
{
    // Units still in use lie inside these chunks, so they become invalid with the pool.
    Chunk* c = m_internal->chunks;
    while (c) {
        Chunk* next = c->next;
        std::free(c);
        c = next;
    }
    delete m_internal;
}

void* CMemPool::malloc()
{
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(m_internal->lock);
    if (!m_internal->freeList) {
        const size_t unit = m_internal->unitSize;
        const size_t count = m_internal->unitsPerChunk;
        // Refuses a chunk whose byte count would overflow size_t.
        if (count > (SIZE_MAX - sizeof(Chunk)) / unit)
            return nullptr;
        Chunk* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + unit * count));
        if (!chunk)
            return nullptr;
        uint8_t* first = reinterpret_cast<uint8_t*>(chunk + 1);
        chunk->firstUnit = first;
        chunk->next = m_internal->chunks;
        m_internal->chunks = chunk;
        // Links the units in address order and ends the last with null, which makes the next call
        // after the chunk is used up allocate another.
        for (size_t i = 0; i < count; ++i) {
            void* next = i + 1 < count ? first + (i + 1) * unit : nullptr;
            *reinterpret_cast<void**>(first + i * unit) = next;
        }
        m_internal->freeList = first;
    }
    void* unit = m_internal->freeList;
    // The link must be read before the unit is returned, because the caller may overwrite it.
    m_internal->freeList = *static_cast<void**>(unit);
    return unit;
}

void CMemPool::free(void* unit)
{
    if (!unit)
        return;
    // The unit must come from this pool and not be in the list already; neither is checked. Its
    // first bytes are overwritten by the link.
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(m_internal->lock);
    *static_cast<void**>(unit) = m_internal->freeList;
    m_internal->freeList = unit;
}

} // namespace Detail
} // namespace Memory
} // namespace Tarvo
