// Worker thread of the stream parser; the derived class provides run() and polls IsRunning().
#pragma once

#include <atomic>
#include <thread>


namespace Tarvo {
namespace FrameSift {

class CFSThread {
public:
    CFSThread() = default;
    virtual ~CFSThread();
    CFSThread(const CFSThread&) = delete;
    CFSThread& operator=(const CFSThread&) = delete;

    bool Start();
    bool IsRunning() const;
    // Clears the keep-running flag and waits for run() to return; 0, or the error of the wait.
    int Stop();
    // Lets the thread run on by itself (it must not touch this object once it has been
    // detached and the object deleted).
    void Detach();

protected:
    virtual void run() = 0;

private:
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_keepRunning{false};
    std::thread m_thread;
};

} // namespace FrameSift
} // namespace Tarvo
