/*
 * Stores bytes in a circular heap buffer addressed by a read and a write index. Create must
 * succeed before data can pass, and both it and Clear discard what was stored. Write moves only
 * the write index; Read moves the read index and, when it passes the end of the buffer, brings
 * both back by one capacity.
 */
#include "SF_Platform/CSFRingBuffer.h"

#include <cstring>
#include <new>

namespace klplay {

CSFRingBuffer::CSFRingBuffer() = default;

CSFRingBuffer::~CSFRingBuffer()
{
    Clear();
}

int CSFRingBuffer::Create(uint32_t capacity)
{
    CSFAutoMutexLock guard(m_mutex);
    delete[] m_pData;
    m_pData = nullptr;
    m_capacity = 0;
    m_write = 0;
    m_read = 0;
    m_pData = new (std::nothrow) uint8_t[capacity ? capacity : 1];
    if (m_pData == nullptr) {
        return 0;
    }
    m_capacity = capacity;
    return 1;
}

void CSFRingBuffer::Clear()
{
    CSFAutoMutexLock guard(m_mutex);
    delete[] m_pData;
    m_pData = nullptr;
    m_capacity = 0;
    m_write = 0;
    m_read = 0;
}

int CSFRingBuffer::Write(const void* data, uint32_t n)
{
    const uint32_t capacity = m_capacity.load();
    if (data == nullptr || n > capacity || m_pData == nullptr || capacity - (m_write.load() - m_read.load()) < n) {
        return 0;
    }
    CSFAutoMutexLock guard(m_mutex);
    // Create or Clear may have run between the first check and the lock, which would make the
    // capacity read above stale.
    if (m_pData == nullptr || m_capacity.load() != capacity) {
        return 0;
    }
    const uint32_t write = m_write.load();
    const uint8_t* src = static_cast<const uint8_t*>(data);
    // The data is split at the end of the buffer: with capacity 10, write index 8 and 5 bytes, 2
    // go to the end and 3 to the start, and the index becomes 13.
    if (write < capacity && write + n > capacity) {
        const uint32_t first = capacity - write;
        std::memcpy(m_pData + write, src, first);
        std::memcpy(m_pData, src + first, n - first);
    } else if (n > 0) {
        // An index already past the capacity is folded back, 13 to 3. Testing n first avoids a
        // division by zero when the capacity is 0.
        std::memcpy(m_pData + write % capacity, src, n);
    }
    m_write = write + n;
    return 1;
}

uint32_t CSFRingBuffer::Read(void* destination, uint32_t n)
{
    const uint32_t capacity = m_capacity.load();
    if (destination == nullptr || m_read.load() >= m_write.load() || m_pData == nullptr ||
        m_write.load() - m_read.load() < n || n == 0) {
        return 0;
    }
    CSFAutoMutexLock guard(m_mutex);
    if (m_pData == nullptr || m_capacity.load() != capacity) {
        return 0;
    }
    const uint32_t read = m_read.load();
    const uint32_t write = m_write.load();
    if (n > write - read) {
        n = write - read;
    }
    uint8_t* dst = static_cast<uint8_t*>(destination);
    if (n < capacity - read) {
        std::memcpy(dst, m_pData + read, n);
        m_read = read + n;
    } else {
        // Reaching the end wraps both indices together: with capacity 10, read 4, write 13 and 9
        // bytes wanted, 6 come from the end and 3 from the start. Both indices then become 3,
        // which means empty.
        const uint32_t first = capacity - read;
        std::memcpy(dst, m_pData + read, first);
        const uint32_t rest = n - first;
        if (rest > 0) {
            std::memcpy(dst + first, m_pData, rest);
        }
        m_read = rest;
        m_write = write % capacity;
    }
    return n;
}

} // namespace klplay
