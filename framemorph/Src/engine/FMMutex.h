// The library's one lock type: recursive within a thread.
#pragma once

#include <mutex>

namespace Tarvo {
namespace FrameMorph {

class CFMMutex {
public:
    CFMMutex() = default;
    virtual ~CFMMutex() = default;
    CFMMutex(const CFMMutex&) = delete;
    CFMMutex& operator=(const CFMMutex&) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool tryLock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

}  // namespace FrameMorph
}  // namespace Tarvo
