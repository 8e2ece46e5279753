// One thread at a time on std::thread. WaitForExit joins it (0) or reports a time-out
// (258, the thread stays joinable); the destructor detaches a thread that still runs.
//
// A thread cannot be killed safely here: killing it mid-way would leave the locks it holds
// taken and its memory unreleased. TerminateThread therefore asks the thread to end and
// waits for it up to a deadline: the library's waits on such a thread (its sleeps, the
// picture-buffer wait, the sources' loops) see the request through StopRequested and
// return, so the routine unwinds and releases what it holds. A thread that does not end in
// time is left running and joinable, and the call fails.
#pragma once

#include <atomic>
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
    // How long TerminateThread waits for the thread to end unless set otherwise.
    static constexpr unsigned kTerminateWaitMs = 2000;

    CSFThread();
    virtual ~CSFThread();
    CSFThread(const CSFThread&) = delete;
    CSFThread& operator=(const CSFThread&) = delete;

    // 1 when started (or already running), 0 when the thread could not be created.
    int CreateThread(unsigned stackSize, SF_THREAD_ROUTINE routine, void* parameter,
                     unsigned creationFlags = 0, uint32_t* threadId = nullptr);
    // 0 once the thread has ended (joined), 258 on a time-out, -1 when none was started.
    int WaitForExit(unsigned milliseconds);
    // Asks the thread to end and waits for it (see above). 1 once it has ended and been
    // joined (its exit code is then `exitCode`); 0 when none runs, when called from the
    // thread itself, or when it did not end within the deadline (it then stays started).
    int TerminateThread(unsigned exitCode);
    void SetTerminateWait(unsigned milliseconds) { m_terminateWaitMs = milliseconds; }
    // For an owner that has asked its thread to end: waits up to `milliseconds`, then ends
    // it with TerminateThread; should that fail too, waits without limit, so that nothing
    // the thread uses is freed under it. 0 once joined, -1 when none runs.
    int JoinOrTerminate(unsigned milliseconds, unsigned exitCode);
    // The routine's result, or the code given to TerminateThread; 0 before an end.
    unsigned GetExitCode() const { return m_exitCode; }
    bool IsStarted() const { return m_bStarted; }
    // Whether the calling thread is this object's thread.
    bool IsCurrentThread() const;

    // On a thread started here: whether it has been asked to end. False on other threads.
    static bool StopRequested();

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable cond;
        std::atomic<bool> stop{false};
        bool done = false;
        bool haveId = false;
        uint32_t id = 0;
        unsigned result = 0;
    };
    // Joins an ended thread and forgets it.
    void Finish();

    bool m_bStarted = false;
    unsigned m_terminateWaitMs = kTerminateWaitMs;
    unsigned m_exitCode = 0;
    std::thread m_thread;
    std::shared_ptr<Shared> m_pShared;
    static thread_local Shared* t_self;
};

} // namespace klplay
