#include "Tools/FSBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

CFSBuffer::~CFSBuffer()
{
    for (uint8_t* p : m_retired) std::free(p);
    std::free(m_data);
}

int CFSBuffer::Init(int capacity)
{
    m_used = 0;
    if (capacity < 0) capacity = 0;
    if (m_data && m_capacity >= capacity) return FS_OK;
    uint8_t* fresh = static_cast<uint8_t*>(std::calloc(capacity > 0 ? capacity : 1, 1));
    if (!fresh) return FS_ERR_NO_MEMORY;
    std::free(m_data);
    m_data = fresh;
    m_capacity = capacity;
    return FS_OK;
}

int CFSBuffer::AppendRaw(const void* data, int length)
{
    if (!data) return FS_ERR_PARAM;
    if (!m_data) return FS_ERR_NO_MEMORY;
    if (length < 0 || static_cast<int64_t>(m_used) + length > m_capacity) return FS_ERR_BUFFER_OVERFLOW;
    std::memcpy(m_data + m_used, data, static_cast<size_t>(length));
    m_used += length;
    return FS_OK;
}

namespace {
// The next capacity: doubling up to 256000 bytes, then half as much again (at least
// 64 KiB more), so that a large frame collected piece by piece is copied a bounded number
// of times.
int64_t NextCapacity(int64_t capacity)
{
    if (capacity <= 256000) return capacity * 2;
    const int64_t step = capacity / 2;
    return capacity + (step > 65536 ? step : 65536);
}
} // namespace

int CFSBuffer::Reserve(int64_t want, bool keepOld)
{
    if (!m_data) {
        int rc = Init(16384);
        if (rc != FS_OK) return rc;
    }
    if (want <= m_capacity) return FS_OK;
    int64_t capacity = m_capacity;
    while (capacity < want) capacity = NextCapacity(capacity);
    if (capacity > 0x7FFF0000) {
        if (want > 0x7FFF0000) return FS_ERR_NO_MEMORY;
        capacity = 0x7FFF0000;
    }
    uint8_t* fresh = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
    if (!fresh) return FS_ERR_NO_MEMORY;
    std::memcpy(fresh, m_data, static_cast<size_t>(m_used));
    if (keepOld) {
        try {
            m_retired.push_back(m_data);
        } catch (...) {
            std::free(fresh);
            return FS_ERR_NO_MEMORY;
        }
    } else {
        std::free(m_data);
    }
    m_data = fresh;
    m_capacity = static_cast<int>(capacity);
    return FS_OK;
}

int CFSBuffer::Grow(bool keepOld)
{
    if (!m_data) return Init(16384);
    return Reserve(NextCapacity(m_capacity), keepOld);
}

int CFSBuffer::Append(const void* data, int length, bool keepOld)
{
    if (!data) return FS_ERR_PARAM;
    if (length <= 0) return FS_OK;
    if (AppendRaw(data, length) == FS_OK) return FS_OK;
    // Grow once to the size that fits, then copy.
    if (Reserve(static_cast<int64_t>(m_used) + length, keepOld) != FS_OK) return FS_ERR_NO_MEMORY;
    return AppendRaw(data, length) == FS_OK ? FS_OK : FS_ERR_NO_MEMORY;
}

void CFSBuffer::Clear()
{
    m_used = 0;
    for (uint8_t* p : m_retired) std::free(p);
    m_retired.clear();
}

void CFSBuffer::ReleaseRetired()
{
    for (uint8_t* p : m_retired) std::free(p);
    m_retired.clear();
}

uint8_t* CFSBuffer::Detach(int* capacity)
{
    ReleaseRetired();
    uint8_t* d = m_data;
    if (capacity) *capacity = m_capacity;
    m_data = nullptr;
    m_capacity = 0;
    m_used = 0;
    return d;
}

void CFSBuffer::Attach(uint8_t* data, int capacity)
{
    ReleaseRetired();
    std::free(m_data);
    m_data = data;
    m_capacity = data ? capacity : 0;
    m_used = 0;
}

void CFSBuffer::Consume(int count)
{
    if (count <= 0) return;
    if (count >= m_used) {
        m_used = 0;
        return;
    }
    std::memmove(m_data, m_data + count, static_cast<size_t>(m_used - count));
    m_used -= count;
}

} // namespace FrameSift
} // namespace Tarvo
