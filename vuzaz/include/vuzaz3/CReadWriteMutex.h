// Shared readers, one exclusive writer. priorityDefault: a writer blocks new readers and
// waits (yielding) for the active ones to drain. priorityWriteFirst: waiting writers go
// before waiting readers, and writers follow writers.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Vuzaz {

struct RWMutexInternal;

class INFRACORE_EXPORT CReadWriteMutex {
public:
    // Any int may be passed (unknown values fall back to the default): a fixed type.
    enum RWPriority : int {
        priorityDefault = 0,
        priorityWriteFirst = 1,
    };

    CReadWriteMutex();
    explicit CReadWriteMutex(RWPriority priority);
    ~CReadWriteMutex();
    CReadWriteMutex(const CReadWriteMutex&) = delete;
    CReadWriteMutex& operator=(const CReadWriteMutex&) = delete;

    bool enterReading();
    bool enterWriting();
    bool leave(); // true when something was held

private:
    RWMutexInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
