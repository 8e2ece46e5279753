// The packet manager's private block: the policy, the memory operator and, for the pool
// policies, the buddy-allocated pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "infracore_export.h"
#include "memory/CPacketManager.h"
#include "vuzaz3/CMutex.h"

namespace Tarvo {
namespace Memory {

// Exported for the tests that drive the pool directly.
class INFRACORE_EXPORT PacketManagerInternal {
public:
    PacketManagerInternal(int policy, const CPacketManager::MemoryOperator& memop,
                          const CPacketManager::PoolParameter& param);
    ~PacketManagerInternal();
    PacketManagerInternal(const PacketManagerInternal&) = delete;
    PacketManagerInternal& operator=(const PacketManagerInternal&) = delete;

    int policy() const { return m_policy; }
    // Whether the pool memory was obtained.
    bool hasPool() const { return m_base != nullptr; }
    // Alignment of packet sizes: the largest power of two not above alignSize.
    size_t alignment() const { return m_alignment; }
    uint32_t chunkSize() const { return m_chunkSize; }
    uint32_t blockCount() const { return m_blockCount; }
    int orderCount() const { return m_orderCount; }

    // The policy's operations.
    void* malloc(size_t& size);
    void free(void* pointer);
    void* memcpy(void* destination, const void* source, size_t count);

    // The memory operator itself.
    void* heapMalloc(size_t size) { return m_memop.malloc(size); }
    void heapFree(void* pointer) { m_memop.free(pointer); }

    // Pool operations (policies 2 and 3; also built for unknown policies).
    void* poolMalloc(size_t& size);
    void poolFree(void* pointer);
    void* poolMemcpy(void* destination, const void* source, size_t count);

    size_t bufferSize();
    size_t freeSize();
    void dumpNodes();
    void* originBuffer() const { return m_originBuffer; }

    // Free blocks per order (for tests and the dump).
    unsigned freeBlocks(int order);
    // The state of a page: o + 1 heading a free block of order o, -(o + 1) heading an
    // allocated one, 0 inside a block.
    int pageState(uint32_t index);

private:
    struct Node {
        uint32_t index;
        int32_t state;
        uint8_t* address;
        Node* prev;
        Node* next;
    };

    void buildPool();
    void listInsertFront(int order, Node* node);
    static void listRemove(Node* node);

    int m_policy;
    CPacketManager::MemoryOperator m_memop;
    uint32_t m_totalSize;
    uint32_t m_chunkSize;
    size_t m_alignment;
    bool m_usePool;

    void* m_originBuffer = nullptr;
    uint8_t* m_base = nullptr;
    uint32_t m_blockCount = 0;
    int m_pageShift = 0;
    int m_orderCount = 0;
    Node* m_nodes = nullptr;
    Node* m_heads = nullptr; // sentinel of each free list; state holds order + 1
    Tarvo::Vuzaz::CMutex m_mutex;
};

} // namespace Memory
} // namespace Tarvo
