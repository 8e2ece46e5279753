/*
 * Allocates packet memory either through the configured operators or from a preallocated pool run
 * as a binary buddy system. The pool is an array of equal pages, and a block of order o spans 2^o
 * pages. Each order has a circular free list with its own head node, so a list is empty when the
 * head points to itself. A page's state is order + 1 if it starts a free block, the negative of
 * that if it starts an allocated one, and 0 otherwise. One mutex guards the states and lists once
 * the pool is built.
 */
#include "memory/PacketManagerInternal.h"

#include <cstdlib>
#include <cstring>

#include "utils/InternalLog.h"
#include "vuzaz3/TGuard.h"

namespace Tarvo {
namespace Memory {

namespace {

int floorLog2(uint64_t v)
{
    // Gives 0 for both 0 and 1, and 2 for 5; poolMalloc() relies on the result for 0.
    int r = 0;
    while (v > 1) {
        v >>= 1;
        ++r;
    }
    return r;
}

size_t largestPowerOfTwoNotAbove(size_t v)
{
    size_t p = 1;
    // Comparing with v / 2 keeps the shift from overflowing. An input of 6 gives 4, and 0 gives 1.
    while (p <= v / 2)
        p <<= 1;
    return p;
}

} // namespace

PacketManagerInternal::PacketManagerInternal(int policy, const CPacketManager::MemoryOperator& memop,
                                             const CPacketManager::PoolParameter& param)
    : m_policy(policy),
      m_memop(memop),
      m_totalSize(param.totalSize),
      m_chunkSize(param.chunkSize),
      m_alignment(largestPowerOfTwoNotAbove(param.alignSize ? param.alignSize : 1)),
      m_usePool(policy == CPacketManager::policyPool || policy == CPacketManager::policyPoolData)
{
    if (policy == CPacketManager::policySystem) {
        Tarvo::Vuzaz::logInfo("CPacketManager: System Policy\n");
    } else if (policy != CPacketManager::policyOperator) {
        buildPool();
    }
}

PacketManagerInternal::~PacketManagerInternal()
{
    // The pool goes back through the operator that supplied it, while the node tables came from
    // calloc().
    if (m_originBuffer)
        m_memop.free(m_originBuffer);
    std::free(m_nodes);
    std::free(m_heads);
}

void PacketManagerInternal::buildPool()
{
    m_blockCount = m_chunkSize ? m_totalSize / m_chunkSize : 0;
    m_pageShift = floorLog2(m_chunkSize);
    m_orderCount = floorLog2(m_blockCount) + 1;
    // One page more than needed, so that the start can be moved up to a page boundary and still
    // leave every page whole.
    size_t bytes = (size_t(m_blockCount) + 1) * m_chunkSize;
    m_originBuffer = m_blockCount ? m_memop.malloc(bytes) : nullptr;
    m_nodes = static_cast<Node*>(std::calloc(m_blockCount ? m_blockCount : 1, sizeof(Node)));
    m_heads = static_cast<Node*>(std::calloc(size_t(m_orderCount), sizeof(Node)));
    if (!m_originBuffer || !m_nodes || !m_heads) {
        // Without its memory the pool serves nothing: every allocation fails cleanly.
        Tarvo::Vuzaz::logError("CPacketManager: pool memory of %zu bytes could not be obtained\n",
                               bytes);
        if (m_originBuffer)
            m_memop.free(m_originBuffer);
        m_originBuffer = nullptr;
        std::free(m_nodes);
        std::free(m_heads);
        m_nodes = nullptr;
        m_heads = nullptr;
        m_blockCount = 0;
        m_orderCount = 0;
        return;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(m_originBuffer);
    uintptr_t mask = uintptr_t(m_chunkSize) - 1;
    // Rounds up to a page boundary: with 0x400-byte pages, 0x10010 becomes 0x10400. The original
    // address is kept, as it is the one to free.
    m_base = reinterpret_cast<uint8_t*>((start + mask) & ~mask);
    for (uint32_t i = 0; i < m_blockCount; ++i) {
        m_nodes[i].index = i;
        m_nodes[i].state = 0;
        m_nodes[i].address = m_base + size_t(i) * m_chunkSize;
        m_nodes[i].prev = m_nodes[i].next = nullptr;
    }
    uint32_t remaining = m_blockCount;
    uint32_t page = 0;
    // Carves the pages into the largest blocks first: 13 pages become blocks of 8, 4 and 1 at
    // pages 0, 8 and 12. In this order each block starts at a multiple of its own size, which the
    // buddy calculation in poolFree() depends on.
    for (int o = m_orderCount - 1; o >= 0; --o) {
        Node* head = &m_heads[o];
        head->state = o + 1;
        head->index = 0;
        head->address = nullptr;
        head->prev = head->next = head;
        uint32_t count = remaining >> o;
        for (uint32_t k = 0; k < count; ++k) {
            Node* n = &m_nodes[page];
            n->state = o + 1;
            // Appended at the back, so the list runs in address order.
            n->prev = head->prev;
            n->next = head;
            head->prev->next = n;
            head->prev = n;
            page += 1u << o;
        }
        remaining -= count << o;
    }
    Tarvo::Vuzaz::logInfo(
        "CPacketManager: malloc total(%zu) pagesize(%zu)blockCount (%d) ManagermentSize(%zu)\n",
        size_t(m_totalSize), size_t(m_chunkSize), int(m_blockCount),
        size_t(m_blockCount) * sizeof(Node) + size_t(m_orderCount) * sizeof(Node));
    Tarvo::Vuzaz::logInfo("                AddrRange(%p-%p)\n", static_cast<void*>(m_base),
                          static_cast<void*>(m_base + m_totalSize));
}

void PacketManagerInternal::listInsertFront(int order, Node* node)
{
    // Inserting at the front means the most recently freed block of an order is reused first.
    Node* head = &m_heads[order];
    node->state = order + 1;
    node->prev = head;
    node->next = head->next;
    head->next->prev = node;
    head->next = node;
}

void PacketManagerInternal::listRemove(Node* node)
{
    // The circular list always has a neighbour on both sides, so no order or end case is needed.
    // The state is left for the caller to update.
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = nullptr;
}

void* PacketManagerInternal::poolMalloc(size_t& size)
{
    if (!m_base)
        return nullptr;
    size_t want = size ? size : 1;
    // Counts half pages so that floorLog2() yields the smallest sufficient order. With 1024-byte
    // pages, 1024 bytes give 1 and order 0, 1025 give 2 and order 1, and 3000 give 5 and order 2,
    // which is 4096 bytes.
    uint64_t pages = (uint64_t(want) - 1) >> (m_pageShift - 1);
    int w = floorLog2(pages);
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(m_mutex);
    int o = w;
    // Takes the smallest order that has a free block; a request larger than the top order falls
    // straight through to the failure below.
    while (o < m_orderCount && m_heads[o].next == &m_heads[o])
        ++o;
    if (o >= m_orderCount) {
        Tarvo::Vuzaz::logInfo("CPacket No Free Space\n");
        return nullptr;
    }
    Node* block = m_heads[o].next;
    listRemove(block);
    block->state = 0;
    uint32_t id = block->index;
    // Each split frees the lower half and goes on with the upper. Taking order 1 from an order 3
    // block at page 0 frees pages 0-3 and 4-5 and returns pages 6-7.
    while (o > w) {
        --o;
        listInsertFront(o, &m_nodes[id]);
        id += 1u << o;
    }
    m_nodes[id].state = -(w + 1);
    // Reports the full block size to the caller, who may use all of it; on failure the size is
    // left untouched.
    size = size_t(m_chunkSize) << w;
    return m_nodes[id].address;
}

void PacketManagerInternal::poolFree(void* pointer)
{
    if (!pointer)
        return;
    uint8_t* p = static_cast<uint8_t*>(pointer);
    // Accepts only addresses inside the pool that lie on a page boundary, so the page index
    // computed next is in range.
    if (!m_base || p < m_base || p >= m_base + size_t(m_blockCount) * m_chunkSize ||
        ((p - m_base) & (m_chunkSize - 1)) != 0) {
        Tarvo::Vuzaz::logError("CPacketManager: free of %p that the pool did not hand out\n", pointer);
        return;
    }
    uint32_t id = uint32_t(size_t(p - m_base) >> m_pageShift);
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(m_mutex);
    if (m_nodes[id].state >= 0) {
        // Not the head of an allocated block (a double free, or a pointer inside a block):
        // merging it would corrupt the free lists.
        Tarvo::Vuzaz::logError("CPacketManager: free of %p that is not an allocated block\n",
                               pointer);
        return;
    }
    // From here o is the order plus one, matching the stored states, hence the o - 1 in the
    // shifts.
    int o = -m_nodes[id].state;
    while (o < m_orderCount) {
        // Flipping one bit gives the neighbour this block was split from. Freeing pages 6-7 from
        // the split example finds page 4, then page 0, and restores the block of 8.
        uint32_t buddy = id ^ (1u << (o - 1));
        // The buddy must be free and of the same order; a split or allocated one has another
        // state. The bounds test matters when the page count is not a power of two: with 13 pages,
        // page 12 has buddy 13, which does not exist.
        if (buddy >= m_blockCount || m_nodes[buddy].state != o)
            break;
        listRemove(&m_nodes[buddy]);
        m_nodes[buddy].state = 0;
        m_nodes[id].state = 0;
        // Clearing the bit selects the lower of the two pages as the start of the merged block.
        id &= ~(1u << (o - 1));
        ++o;
    }
    listInsertFront(o - 1, &m_nodes[id]);
}

void* PacketManagerInternal::poolMemcpy(void* destination, const void* source, size_t count)
{
    const uint8_t* d = static_cast<const uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    const uint8_t* end = m_base + m_totalSize;
    // The configured copy operator is used only when both start addresses lie in the pool; other
    // copies go to the standard function.
    if (m_base && d >= m_base && d < end && s >= m_base && s < end)
        return m_memop.memcpy(destination, source, count);
    return std::memcpy(destination, source, count);
}

void* PacketManagerInternal::malloc(size_t& size)
{
    // The size is raised to the block size in the pool case, which callers use to place data at
    // the block's end.
    if (m_usePool)
        return poolMalloc(size);
    return m_memop.malloc(size);
}

void PacketManagerInternal::free(void* pointer)
{
    if (m_usePool)
        poolFree(pointer);
    else if (pointer)
        m_memop.free(pointer);
}

void* PacketManagerInternal::memcpy(void* destination, const void* source, size_t count)
{
    if (m_usePool)
        return poolMemcpy(destination, source, count);
    return m_memop.memcpy(destination, source, count);
}

size_t PacketManagerInternal::bufferSize()
{
    // The configured total, or 0 when no pool is used.
    return m_usePool ? m_totalSize : 0;
}

size_t PacketManagerInternal::freeSize()
{
    if (!m_usePool || !m_base)
        return 0;
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(m_mutex);
    size_t pages = 0;
    for (int o = 0; o < m_orderCount; ++o) {
        size_t n = 0;
        for (Node* p = m_heads[o].next; p != &m_heads[o]; p = p->next)
            ++n;
        // One free block of order 3 and two of order 0 count as 10 pages. The sum may be
        // scattered, so a single request of that size can still fail.
        pages += n << o;
    }
    return pages << m_pageShift;
}

unsigned PacketManagerInternal::freeBlocks(int order)
{
    if (order < 0 || order >= m_orderCount)
        return 0;
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(m_mutex);
    unsigned n = 0;
    for (Node* p = m_heads[order].next; p != &m_heads[order]; p = p->next)
        ++n;
    return n;
}

int PacketManagerInternal::pageState(uint32_t index)
{
    if (index >= m_blockCount)
        return 0;
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(m_mutex);
    // The value is positive, negative or 0 by the encoding above; an index out of range also gives
    // 0.
    return m_nodes[index].state;
}

void PacketManagerInternal::dumpNodes()
{
    if (m_policy == CPacketManager::policySystem || m_policy == CPacketManager::policyPoolData) {
        Tarvo::Vuzaz::logInfo("CPacketManager dump: SYS Policy\n");
        return;
    }
    if (m_policy == CPacketManager::policyOperator)
        return;
    Tarvo::Vuzaz::logInfo("CPacketManager: dump FreeList\n");
    // Held during the whole walk, so the links cannot change between log lines.
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CMutex> guard(m_mutex);
    for (int i = 0; i < m_orderCount; ++i) {
        Node* head = &m_heads[i];
        Tarvo::Vuzaz::logInfo("BufferList id:%d, order(%d) head(%p), headpre(%p)next(%p)\n", i,
                              head->state, static_cast<void*>(head), static_cast<void*>(head->prev),
                              static_cast<void*>(head->next));
        int pos = 0;
        for (Node* p = head->next; p != head; p = p->next, ++pos)
            Tarvo::Vuzaz::logInfo(
                "bufflist(%d)id: %d, realIdx(%d)self(%p)order(%d) pre(%p), next(%p)\n", i, pos,
                int(p->index), static_cast<void*>(p), p->state, static_cast<void*>(p->prev),
                static_cast<void*>(p->next));
    }
}

} // namespace Memory
} // namespace Tarvo
