// The packet records of the ASF writer: a pool kept in two FIFO lists, ready and free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace klplay {

struct ASF_INFO {
    uint8_t lead[4];
    uint8_t data[2076];
    uint32_t length;
};

class CFrameList {
public:
    // Puts `count` zeroed records on the free list.
    explicit CFrameList(int count = 100);
    ~CFrameList();
    CFrameList(const CFrameList&) = delete;
    CFrameList& operator=(const CFrameList&) = delete;

    // A zeroed record from the free list, or a new one when it is empty (null when memory
    // is short).
    ASF_INFO* TakeFree();
    void PushReady(ASF_INFO* record);
    // The oldest ready record, or null.
    ASF_INFO* PopReady();
    void PushFree(ASF_INFO* record);
    void ReleaseReady();
    size_t ReadyCount() const { return m_ready.size(); }
    size_t FreeCount() const { return m_free.size(); }

private:
    std::deque<ASF_INFO*> m_ready;
    std::deque<ASF_INFO*> m_free;
};

} // namespace klplay
