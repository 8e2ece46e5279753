// A byte buffer that starts on a page boundary, for reading files in large blocks: the
// kernel copies into a page-aligned buffer much faster than into one a few bytes off (a
// plain 1 MiB allocation starts 16 bytes past its page). Its bytes are not initialised.
// A large buffer gets all its pages at once when it is made: touched page by page, each
// first touch is a fault of its own, which costs far more (above all in a virtual machine).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace Tarvo {
namespace Memory {

class CPageBuffer {
public:
    static constexpr size_t kPage = 4096;

    CPageBuffer() = default;
    explicit CPageBuffer(size_t size) { resize(size); }
    ~CPageBuffer() { Free(m_data, m_rounded); }
    CPageBuffer(const CPageBuffer&) = delete;
    CPageBuffer& operator=(const CPageBuffer&) = delete;
    CPageBuffer(CPageBuffer&& other) noexcept { swap(other); }
    CPageBuffer& operator=(CPageBuffer&& other) noexcept
    {
        swap(other);
        return *this;
    }

    // Room for `size` bytes; the contents are not kept when it grows. False (the buffer
    // unchanged) when memory runs out.
    bool resize(size_t size)
    {
        if (size <= m_rounded) {
            m_size = size;
            return true;
        }
        const size_t rounded = (size + kPage - 1) / kPage * kPage;
        if (rounded < size) return false;
        uint8_t* p = Allocate(rounded);
        if (!p) return false;
        Free(m_data, m_rounded);
        m_data = p;
        m_size = size;
        m_rounded = rounded;
        return true;
    }
    void reset()
    {
        Free(m_data, m_rounded);
        m_data = nullptr;
        m_size = m_rounded = 0;
    }
    void swap(CPageBuffer& other) noexcept
    {
        uint8_t* d = m_data;
        m_data = other.m_data;
        other.m_data = d;
        const size_t s = m_size, r = m_rounded;
        m_size = other.m_size;
        m_rounded = other.m_rounded;
        other.m_size = s;
        other.m_rounded = r;
    }

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // From this size on, the pages are mapped and filled in when the buffer is made.
    static constexpr size_t kPopulated = size_t{128} << 10;

private:
    static uint8_t* Allocate(size_t rounded)
    {
        if (rounded < kPopulated) return static_cast<uint8_t*>(std::aligned_alloc(kPage, rounded));
        void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    static void Free(uint8_t* data, size_t rounded)
    {
        if (!data) return;
        if (rounded < kPopulated)
            std::free(data);
        else
            ::munmap(data, rounded);
    }

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_rounded = 0;
};

} // namespace Memory
} // namespace Tarvo
