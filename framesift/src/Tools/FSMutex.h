// Lock of the stream parser: recursive, as a critical section is, with its scoped guard.
#pragma once

#include <mutex>


namespace Tarvo {
namespace FrameSift {

class CFSMutex {
public:
    CFSMutex();
    virtual ~CFSMutex();
    CFSMutex(const CFSMutex&) = delete;
    CFSMutex& operator=(const CFSMutex&) = delete;
    void Lock();
    void Unlock();

private:
    std::recursive_mutex* m_section;
};

class CFSAutoMutexLock {
public:
    explicit CFSAutoMutexLock(CFSMutex& mutex);
    virtual ~CFSAutoMutexLock();
    CFSAutoMutexLock(const CFSAutoMutexLock&) = delete;
    CFSAutoMutexLock& operator=(const CFSAutoMutexLock&) = delete;
    void Unlock();

private:
    CFSMutex& m_mutex;
    bool m_held;
};

} // namespace FrameSift
} // namespace Tarvo
