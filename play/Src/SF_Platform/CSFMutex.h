// The playback library's lock: re-entrant for the thread that holds it, with a try-lock.
#pragma once

#include <memory>
#include <mutex>

namespace klplay {

class CSFMutex {
public:
    CSFMutex();
    virtual ~CSFMutex();
    CSFMutex(const CSFMutex&) = delete;
    CSFMutex& operator=(const CSFMutex&) = delete;

    void Lock();
    void Unlock();
    // Non-zero when taken, 0 when another thread holds it.
    int TryLock();

private:
    std::unique_ptr<std::recursive_mutex> m_pState;
};

// Scoped lock over a CSFMutex.
class CSFAutoMutexLock {
public:
    explicit CSFAutoMutexLock(CSFMutex& mutex) : m_mutex(mutex), m_bHeld(true) { m_mutex.Lock(); }
    explicit CSFAutoMutexLock(CSFMutex* mutex) : CSFAutoMutexLock(*mutex) {}
    ~CSFAutoMutexLock()
    {
        if (m_bHeld) {
            m_mutex.Unlock();
        }
    }
    CSFAutoMutexLock(const CSFAutoMutexLock&) = delete;
    CSFAutoMutexLock& operator=(const CSFAutoMutexLock&) = delete;

    void Unlock()
    {
        if (m_bHeld) {
            m_bHeld = false;
            m_mutex.Unlock();
        }
    }

private:
    CSFMutex& m_mutex;
    bool m_bHeld;
};

} // namespace klplay
