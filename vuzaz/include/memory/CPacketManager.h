// The process-wide packet manager: where every packet that owns its storage takes it from.
// By default (policy 1) allocations go to the system heap; policies 2 and 3 serve them from
// one pre-allocated pool run as a buddy allocator. The configuration can change only until
// the first call of instance().
#pragma once

#include <cstddef>
#include <cstdint>

#include "infracore_export.h"
#include "vuzaz3/TFunction.h"

namespace Tarvo {
namespace Memory {

class PacketManagerInternal;

class INFRACORE_EXPORT CPacketManager {
public:
    enum Policy : int32_t {
        policyKeep = 0,        // config: keep the current policy
        policySystem = 1,      // system heap, one block per packet (default)
        policyPool = 2,        // pool, one block per packet
        policyPoolData = 3,    // data from the pool, extra data and record from the heap
        policyOperator = 4,    // no packets; malloc/free/memcpy call the memory operator
    };

    struct PoolParameter {
        uint32_t totalSize;    // pool size in bytes, a multiple of chunkSize
        uint32_t chunkSize;    // page size, a power of two of at least 1024
        uint32_t alignSize;    // alignment of packet sizes (at least 4)
    };

    struct MemoryOperator {
        Tarvo::Vuzaz::TFunction1<void*, size_t> malloc;
        Tarvo::Vuzaz::TFunction1<void, void*> free;
        Tarvo::Vuzaz::TFunction3<void*, void*, const void*, size_t> memcpy;
    };

    // Only before the manager exists: policy 0 keeps the current policy; a given parameter
    // or operator replaces the stored one (their conditions are checked by assertion).
    // Afterwards nothing changes and a warning is logged; the result is then false.
    static bool config(int policy, const MemoryOperator* memop, const PoolParameter* param);

    // The one manager, created on first call.
    static CPacketManager& instance();

    // The policy's allocation (null when it cannot be served).
    void* malloc(size_t size);
    void free(void* pointer);
    void* memcpy(void* destination, const void* source, size_t count);

    // Pool size (0 without a pool policy), free bytes of the pool, dump of the free lists.
    size_t getBufferSize();
    size_t getFreeSize();
    void dumpNodes();
    // The memory obtained for the pool, null when no pool was built.
    void* getPoolBuffer();

    // The current policy (fixed once the manager exists).
    int policy() const;

    // The manager's private block (used by the packet layer).
    PacketManagerInternal* internal() const { return m_internal; }

private:
    explicit CPacketManager(PacketManagerInternal* internal);
    ~CPacketManager();
    CPacketManager(const CPacketManager&) = delete;
    CPacketManager& operator=(const CPacketManager&) = delete;
    friend struct PacketManagerSingleton;

    PacketManagerInternal* m_internal;
};

} // namespace Memory
} // namespace Tarvo
