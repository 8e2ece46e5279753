// One thread at a time on std::thread. WaitForExit joins it (0) or reports a time-out
// (258, the thread stays joinable); the destructor detaches a thread that still runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace klplay {

typedef unsigned (*SF_THREAD_ROUTINE)(void* parameter);

class CSFThread {
public:
    static constexpr unsigned kInfinite = 0xFFFFFFFFu;

    CSFThread();
    virtual ~CSFThread();
    CSFThread(const CSFThread&) = delete;
    CSFThread& operator=(const CSFThread&) = delete;

    // 1 when started (or already running), 0 when the thread could not be created.
    int CreateThread(unsigned stackSize, SF_THREAD_ROUTINE routine, void* parameter,
                     unsigned creationFlags = 0, uint32_t* threadId = nullptr);
    // 0 once the thread has ended (joined), 258 on a time-out, -1 when none was started.
    int WaitForExit(unsigned milliseconds);
    // No thread can be killed safely here: logs and answers 0.
    int TerminateThread(unsigned exitCode);
    bool IsStarted() const { return m_bStarted; }
    // Whether the calling thread is this object's thread.
    bool IsCurrentThread() const;

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable cond;
        bool done = false;
        bool haveId = false;
        uint32_t id = 0;
    };
    bool m_bStarted = false;
    std::thread m_thread;
    std::shared_ptr<Shared> m_pShared;
};

} // namespace klplay
