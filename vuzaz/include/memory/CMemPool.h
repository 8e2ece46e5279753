// A pool of fixed-size units taken from chunks that are freed only with the pool.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Memory {
namespace Detail {

class INFRACORE_EXPORT CMemPool {
public:
    // unitSize is raised to the size of a pointer when smaller; unitsPerChunk must be >= 1.
    CMemPool(unsigned int unitSize, unsigned int unitsPerChunk);
    // Frees every chunk, whether or not its units are still in use.
    ~CMemPool();

    // One unit (null only when memory runs out). Safe from any thread.
    void* malloc();
    // Gives a unit back; the next malloc returns it first.
    void free(void* unit);

private:
    CMemPool(const CMemPool&) = delete;
    CMemPool& operator=(const CMemPool&) = delete;
    struct Internal;
    Internal* m_internal;
};

} // namespace Detail
} // namespace Memory
} // namespace Tarvo
