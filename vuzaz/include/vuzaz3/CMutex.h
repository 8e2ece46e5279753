// The plain lock of the library. A thread that holds it may enter again and must leave as
// often.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Vuzaz {

class INFRACORE_EXPORT CMutex {
public:
    CMutex();
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    bool enter();    // blocks until held; always true
    bool tryEnter(); // true when taken without waiting
    bool leave();    // releases once; always true

    // Standard lockable names, so the lock also works with std::lock_guard and friends.
    void lock() { enter(); }
    bool try_lock() { return tryEnter(); }
    void unlock() { leave(); }

private:
    struct MutexInternal;
    MutexInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
