#include "Tools/FSByteArray.h"

#include <cstdlib>
#include <cstring>

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

CFSByteArray::~CFSByteArray() { std::free(m_data); }

CFSByteArray::CFSByteArray(const CFSByteArray& other) : m_length(other.m_length)
{
    if (other.m_data && other.m_length > 0) {
        m_data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(other.m_length)));
        if (m_data) std::memcpy(m_data, other.m_data, static_cast<size_t>(other.m_length));
    }
}

CFSByteArray& CFSByteArray::operator=(const CFSByteArray& other)
{
    if (this == &other) return *this;
    std::free(m_data);
    m_data = nullptr;
    m_length = other.m_length;
    if (other.m_data && other.m_length > 0) {
        m_data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(other.m_length)));
        if (m_data) std::memcpy(m_data, other.m_data, static_cast<size_t>(other.m_length));
    }
    return *this;
}

int CFSByteArray::Alloc(int n)
{
    std::free(m_data);
    m_data = nullptr;
    m_length = 0;
    if (n < 0) return FS_ERR_NO_MEMORY;
    m_data = static_cast<uint8_t*>(std::malloc(n > 0 ? static_cast<size_t>(n) : 1));
    if (!m_data) return FS_ERR_NO_MEMORY;
    m_length = n;
    return FS_OK;
}

int CFSByteArray::Assign(const void* bytes, int n)
{
    if (n < 0) return FS_ERR_PARAM;
    if (!m_data) {
        int rc = Alloc(n);
        if (rc != FS_OK) return rc;
    }
    if (m_length < n) return FS_ERR_PARAM;
    if (!bytes && n > 0) return FS_ERR_PARAM;
    if (n > 0) std::memcpy(m_data, bytes, static_cast<size_t>(n));
    m_length = n;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
