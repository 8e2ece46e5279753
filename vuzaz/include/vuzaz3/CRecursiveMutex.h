// A lock that counts its owner's re-entries.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Vuzaz {

class INFRACORE_EXPORT CRecursiveMutex {
public:
    CRecursiveMutex();
    ~CRecursiveMutex();
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    bool enter(); // always true
    bool leave(); // always true; must be called by the owner

private:
    struct RecursiveMutexInternal;
    RecursiveMutexInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
