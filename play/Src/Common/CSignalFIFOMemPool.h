// One ring-shaped chunk of a FIFO pool: blocks are cut one after the other at the tail
// and given back oldest first (at the head) or newest first (at the tail). A block
// never wraps around the end: when it does not fit there it is cut from the start and
// the space left at the end is skipped until the head passes it.
#pragma once

#include <cstdint>

namespace klplay {

class CSignalFIFOMemPool {
public:
    CSignalFIFOMemPool() = default;
    virtual ~CSignalFIFOMemPool() = default;
    CSignalFIFOMemPool(const CSignalFIFOMemPool&) = delete;
    CSignalFIFOMemPool& operator=(const CSignalFIFOMemPool&) = delete;

    virtual int Create(uint32_t size);
    virtual void Destroy();
    uint8_t* Alloc(uint32_t length);
    // 1 when the block was given back, 0 when this chunk does not take it.
    int Free(const uint8_t* block, uint32_t length);

    uint8_t* Base() const { return m_pBase; }
    uint32_t Size() const { return m_nSize; }
    uint8_t* Head() const { return m_pHead; }
    uint8_t* Tail() const { return m_pTail; }

private:
    uint8_t* m_pBase = nullptr;
    uint32_t m_nSize = 0;
    uint8_t* m_pHead = nullptr;
    uint8_t* m_pTail = nullptr;
    // Where the used part ended when the tail last went back to the start; null while
    // the used part does not wrap.
    uint8_t* m_pWrapEnd = nullptr;
};

} // namespace klplay
