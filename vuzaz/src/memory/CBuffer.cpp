/*
 * Holds a growable run of bytes in one heap allocation, with a small header in front of the data.
 * The buffer object keeps just a pointer to that header, which stays null until the first call
 * that needs storage. Appending, resizing and reserving share one pattern: allocate a larger
 * block, copy header and data across, free the old one, then switch the pointer. A failed
 * allocation is logged and leaves the previous block and its contents in place. Growth can move
 * the data, so a pointer from getBuffer() must be fetched again afterwards.
 */
#include "memory/CBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vuzaz3/LogFilter.h"

namespace Tarvo {
namespace Memory {

// The heap block: this header, then the data.
struct CBuffer::Block {
    // Address of this very block, which reset() hands to free(). The header is copied along with
    // the data on growth, so each move has to rewrite this field or it would name the freed block.
    Block* self;
    uint32_t size;
    uint32_t capacity;
    // Growth granularity in bytes; 0 means grow to exactly what is needed.
    uint32_t step;
};

namespace {

// The capacity for `needed` bytes with the growth step; 0 when it does not fit 32 bits.
uint64_t roundToStep(uint64_t needed, uint32_t step)
{
    // Rounds up to a multiple of the step: 18 bytes with step 16 give 32. The sum is done in 64
    // bits, and a result too large for 32 bits is returned as it is for allocate() to refuse.
    if (step)
        needed = (needed + step - 1) / step * step;
    return needed;
}

} // namespace

CBuffer::CBuffer() : m_block(nullptr) {}

CBuffer::~CBuffer()
{
    reset();
}

CBuffer::Block* CBuffer::allocate(unsigned long long capacity)
{
    if (capacity > UINT32_MAX)
        return nullptr;
    return static_cast<Block*>(std::malloc(sizeof(Block) + size_t(capacity)));
}

unsigned int CBuffer::putBuffer(const void* data, unsigned int length)
{
    if (!m_block) {
        Block* b = allocate(length);
        if (!b) {
            Tarvo::Vuzaz::logInfo(" CBuffer putbuffer Malloc fail:\n");
            return 0;
        }
        b->self = b;
        b->size = 0;
        b->capacity = length;
        b->step = 0;
        m_block = b;
    }
    // Size never exceeds capacity, so the subtraction cannot wrap. With capacity 16 and size 10,
    // appending 8 bytes finds 6 free and grows to at least 18.
    if (uint64_t(m_block->capacity) - m_block->size < length) {
        uint64_t capacity = roundToStep(uint64_t(m_block->size) + length, m_block->step);
        Block* b = allocate(capacity);
        if (!b) {
            Tarvo::Vuzaz::logInfo("CBuffer putbuffer ReMalloc fail:\n");
            return 0;
        }
        std::memcpy(b, m_block, sizeof(Block) + m_block->size);
        b->self = b;
        b->capacity = uint32_t(capacity);
        std::free(m_block);
        m_block = b;
    }
    // A null data pointer with a nonzero length appends that many zero bytes.
    if (length && data)
        std::memcpy(reinterpret_cast<uint8_t*>(m_block + 1) + m_block->size, data, length);
    else if (length)
        std::memset(reinterpret_cast<uint8_t*>(m_block + 1) + m_block->size, 0, length);
    m_block->size += length;
    return length;
}

unsigned char* CBuffer::getBuffer() const
{
    // An empty buffer yields null even when capacity is reserved, so a caller cannot reserve and
    // then write through this pointer; resize() first.
    if (!m_block || m_block->size == 0)
        return nullptr;
    return reinterpret_cast<unsigned char*>(m_block + 1);
}

unsigned int CBuffer::size() const
{
    return m_block ? m_block->size : 0;
}

unsigned int CBuffer::capacity() const
{
    return m_block ? m_block->capacity : 0;
}

bool CBuffer::resize(unsigned int size)
{
    if (!m_block) {
        Block* b = allocate(size);
        if (!b) {
            Tarvo::Vuzaz::logInfo(" CBuffer resize Malloc fail:\n");
            return false;
        }
        b->self = b;
        b->capacity = size;
        b->step = 0;
        m_block = b;
    } else if (m_block->capacity < size) {
        uint64_t capacity = roundToStep(size, m_block->step);
        Block* b = allocate(capacity);
        if (!b) {
            Tarvo::Vuzaz::logInfo(" CBuffer resize ReMalloc fail:\n");
            return false;
        }
        // Copies the header too, which carries the step over to the new block.
        std::memcpy(b, m_block, sizeof(Block) + m_block->size);
        b->self = b;
        b->capacity = uint32_t(capacity);
        std::free(m_block);
        m_block = b;
    }
    // Also gives a first block its size, which the branch above leaves unset. Bytes gained by
    // growing are not cleared, and shrinking keeps the capacity.
    m_block->size = size;
    return true;
}

bool CBuffer::reserve(unsigned int size)
{
    if (!m_block) {
        Block* b = allocate(size);
        if (!b) {
            Tarvo::Vuzaz::logInfo(" CBuffer reserve Malloc fail:\n");
            return false;
        }
        b->self = b;
        b->size = 0;
        b->capacity = size;
        b->step = 0;
        m_block = b;
    } else if (m_block->capacity < size) {
        // Reserves exactly the requested size; the growth step is not applied here.
        Block* b = allocate(size);
        if (!b) {
            Tarvo::Vuzaz::logInfo(" CBuffer reserve Malloc fail:\n");
            return false;
        }
        std::memcpy(b, m_block, sizeof(Block) + m_block->size);
        b->self = b;
        b->capacity = size;
        std::free(m_block);
        m_block = b;
    }
    return true;
}

bool CBuffer::setIncreasedSize(unsigned int step)
{
    if (!m_block) {
        // The first block gets one step of capacity; on an existing block only later growth is
        // affected.
        Block* b = allocate(step);
        if (!b) {
            Tarvo::Vuzaz::logInfo(" CBuffer setIncreasedSize Malloc fail:\n");
            return false;
        }
        b->self = b;
        b->size = 0;
        b->capacity = step;
        m_block = b;
    }
    m_block->step = step;
    return true;
}

void CBuffer::reset()
{
    if (m_block) {
        std::free(m_block->self);
        m_block = nullptr;
    }
}

} // namespace Memory
} // namespace Tarvo
