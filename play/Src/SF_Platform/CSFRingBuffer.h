// A byte ring for one writer and one reader thread. The read index stays below the
// capacity; the write index runs up to twice the capacity, so equal indices mean empty
// and a difference of one capacity means full.
#pragma once

#include "SF_Platform/CSFMutex.h"

#include <atomic>
#include <cstdint>

namespace klplay {

class CSFRingBuffer {
public:
    CSFRingBuffer();
    ~CSFRingBuffer();
    CSFRingBuffer(const CSFRingBuffer&) = delete;
    CSFRingBuffer& operator=(const CSFRingBuffer&) = delete;

    int Create(uint32_t capacity);
    void Clear();
    // All or nothing: 1 written, 0 refused.
    int Write(const void* data, uint32_t length);
    // All or nothing: the length read, or 0.
    uint32_t Read(void* destination, uint32_t length);

    uint32_t Capacity() const { return m_capacity.load(); }
    uint32_t WriteIndex() const { return m_write.load(); }
    uint32_t ReadIndex() const { return m_read.load(); }

private:
    uint8_t* m_pData = nullptr;
    std::atomic<uint32_t> m_capacity{0};
    std::atomic<uint32_t> m_write{0};
    std::atomic<uint32_t> m_read{0};
    CSFMutex m_mutex;
};

} // namespace klplay
