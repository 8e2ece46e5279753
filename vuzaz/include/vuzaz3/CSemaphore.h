// Counting semaphore (maximum count 0x7FFFFFFF). Timed waits run on the monotonic clock,
// so a change of the wall clock never stretches them.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Vuzaz {

class INFRACORE_EXPORT CSemaphore {
public:
    explicit CSemaphore(int initialCount = 0);
    ~CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    int pend();                     // 0 when taken, -1 when the wait failed
    int pend(unsigned int timeout); // milliseconds; 0 when taken, -1 on time-out or failure
    int tryPend();                  // 0 when taken, -1 otherwise
    int post();                     // 0, or -1 when the count is at its maximum

private:
    struct SemaphoreInternal;
    SemaphoreInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
