// Scope lock over a CFMMutex.
#pragma once

#include "engine/FMMutex.h"

namespace Tarvo {
namespace FrameMorph {

// Takes the mutex on construction and releases it when the scope ends, on whichever return path.
// It holds a reference, so the mutex must outlive it; a copy would unlock twice.
class CFMAutoMutexLock {
public:
    explicit CFMAutoMutexLock(CFMMutex& mutex) : m_mutex(mutex) {
        m_mutex.lock();
        m_held = true;
    }
    virtual ~CFMAutoMutexLock() {
        if (m_held) m_mutex.unlock();
        m_held = false;
    }
    CFMAutoMutexLock(const CFMAutoMutexLock&) = delete;
    CFMAutoMutexLock& operator=(const CFMAutoMutexLock&) = delete;

private:
    CFMMutex& m_mutex;
    bool m_held = false;
};

}  // namespace FrameMorph
}  // namespace Tarvo
