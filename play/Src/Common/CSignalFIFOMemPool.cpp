#include "Common/CSignalFIFOMemPool.h"

#include <new>

namespace klplay {

int CSignalFIFOMemPool::Create(uint32_t size)
{
    uint8_t* memory = new (std::nothrow) uint8_t[size ? size : 1];
    if (memory == nullptr) {
        return 0;
    }
    m_pBase = memory;
    m_nSize = size;
    m_pHead = m_pTail = memory;
    m_pWrapEnd = nullptr;
    return 1;
}

void CSignalFIFOMemPool::Destroy()
{
    delete[] m_pBase;
    m_pBase = m_pHead = m_pTail = m_pWrapEnd = nullptr;
    m_nSize = 0;
}

uint8_t* CSignalFIFOMemPool::Alloc(uint32_t n)
{
    if (m_pBase == nullptr || n == 0 || n > m_nSize) {
        return nullptr;
    }
    uint8_t* const end = m_pBase + m_nSize;
    if (m_pTail >= m_pHead) {
        if (uint32_t(end - m_pTail) >= n) {
            uint8_t* block = m_pTail;
            m_pTail += n;
            return block;
        }
        if (m_pBase + n < m_pHead) {
            m_pWrapEnd = m_pTail;
            m_pTail = m_pBase + n;
            return m_pBase;
        }
        return nullptr;
    }
    if (uint32_t(m_pHead - m_pTail) > n) {
        uint8_t* block = m_pTail;
        m_pTail += n;
        return block;
    }
    return nullptr;
}

int CSignalFIFOMemPool::Free(const uint8_t* p, uint32_t n)
{
    if (m_pBase == nullptr || p < m_pBase || p + n > m_pBase + m_nSize || n == 0) {
        return 0;
    }
    uint8_t* block = const_cast<uint8_t*>(p);
    if (block == m_pHead) {
        m_pHead = block + n;
        if (m_pWrapEnd != nullptr && m_pHead == m_pWrapEnd) {
            // Everything before the wrap is back: the oldest block is at the start.
            m_pHead = m_pBase;
            m_pWrapEnd = nullptr;
        }
        return 1;
    }
    if (block + n == m_pTail) {
        m_pTail = block;
        return 1;
    }
    // After a wrap, the blocks at the start may come back only once every block before
    // the wrap has (the head reached the skipped end space); otherwise they are middle
    // blocks and taking them would hand out memory that is still in use.
    if (block == m_pBase && m_pWrapEnd != nullptr && m_pHead == m_pWrapEnd) {
        m_pHead = block + n;
        m_pWrapEnd = nullptr;
        return 1;
    }
    // The newest blocks after a wrap were given back: the newest one before it goes next.
    if (m_pTail == m_pBase && m_pWrapEnd != nullptr && block + n == m_pWrapEnd) {
        m_pTail = block;
        m_pWrapEnd = nullptr;
        return 1;
    }
    return 0;
}

} // namespace klplay
