// The library's lock: a recursive mutex and its scoped holder.
#pragma once

#include <mutex>

namespace Tarvo {
namespace FrameWrap {

// Recursive: the thread that holds it may lock again, and must unlock as often before another
// thread gets in.
class CFWMutex {
public:
    CFWMutex() = default;
    virtual ~CFWMutex() = default;
    CFWMutex(const CFWMutex&) = delete;
    CFWMutex& operator=(const CFWMutex&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Locks for a scope; a null mutex makes it do nothing. The mutex must outlive the holder.
class CFWAutoMutexLock {
public:
    explicit CFWAutoMutexLock(CFWMutex* mutex) : m_mutex(mutex) {
        if (m_mutex) {
            m_mutex->Lock();
            m_locked = true;
        }
    }
    virtual ~CFWAutoMutexLock() {
        if (m_locked) m_mutex->Unlock();
    }
    // Clearing m_locked keeps the destructor or a second call from unlocking twice.
    void Unlock() {
        if (m_locked) {
            m_mutex->Unlock();
            m_locked = false;
        }
    }
    CFWAutoMutexLock(const CFWAutoMutexLock&) = delete;
    CFWAutoMutexLock& operator=(const CFWAutoMutexLock&) = delete;

private:
    CFWMutex* m_mutex;
    bool m_locked = false;
};

}  // namespace FrameWrap
}  // namespace Tarvo
