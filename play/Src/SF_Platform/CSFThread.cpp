/*
 * Runs a routine on a std::thread and lets the owner wait for it with a time limit. Owner and
 * thread meet in a reference-counted Shared block holding the id, the result and the done and stop
 * flags. Ending a thread is cooperative: TerminateThread raises the stop flag, and the routine has
 * to notice it through StopRequested and return. A successful wait or termination goes through
 * Finish, after which CreateThread can start a new thread.
 */
#include "SF_Platform/CSFThread.h"

#include "Common/SFLog.h"

#include <chrono>
#include <sys/syscall.h>
#include <unistd.h>

namespace klplay {

// Points to the running thread's own Shared block, and is null on a thread not started by this
// class.
thread_local CSFThread::Shared* CSFThread::t_self = nullptr;

CSFThread::CSFThread() = default;

CSFThread::~CSFThread()
{
    // Destroying a joinable std::thread would end the process, so a thread still attached is let
    // go. Its lambda holds its own reference to Shared, which therefore outlives this object.
    if (m_thread.joinable()) {
        m_thread.detach();
    }
}

int CSFThread::CreateThread(unsigned /*stackSize*/, SF_THREAD_ROUTINE routine, void* parameter,
                            unsigned /*creationFlags*/, uint32_t* threadId)
{
    // A thread not yet waited for counts as success, and the new routine is not started.
    if (m_bStarted || m_thread.joinable()) {
        return 1;
    }
    if (routine == nullptr) {
        return 0;
    }
    auto shared = std::make_shared<Shared>();
    try {
        m_thread = std::thread([routine, parameter, shared] {
            t_self = shared.get();
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->id = uint32_t(::syscall(SYS_gettid));
                shared->haveId = true;
                shared->cond.notify_all();
            }
            const unsigned result = routine(parameter);
            t_self = nullptr;
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->result = result;
            shared->done = true;
            shared->cond.notify_all();
        });
    } catch (...) {
        return 0;
    }
    if (threadId) {
        std::unique_lock<std::mutex> wait(shared->lock);
        // The id is known only once the new thread runs, so a caller who wants it waits for that
        // moment.
        shared->cond.wait(wait, [&] { return shared->haveId; });
        *threadId = shared->id;
    }
    m_pShared = shared;
    m_bStarted = true;
    m_exitCode = 0;
    return 1;
}

// Call only when `done` has been seen, so that the join is short, and with Shared's lock released,
// because the reset may destroy that mutex.
void CSFThread::Finish()
{
    m_thread.join();
    m_bStarted = false;
    m_pShared.reset();
}

int CSFThread::WaitForExit(unsigned milliseconds)
{
    if (!m_bStarted || !m_thread.joinable()) {
        return -1;
    }
    {
        std::unique_lock<std::mutex> guard(m_pShared->lock);
        auto done = [this] { return m_pShared->done; };
        if (milliseconds == kInfinite) {
            m_pShared->cond.wait(guard, done);
        } else if (!m_pShared->cond.wait_for(guard, std::chrono::milliseconds(milliseconds), done)) {
            return 258;
        }
        // Copied out before Finish drops the Shared block that holds it.
        m_exitCode = m_pShared->result;
    }
    Finish();
    return 0;
}

int CSFThread::TerminateThread(unsigned exitCode)
{
    // A thread cannot end itself this way: it would wait for its own `done` flag.
    if (!m_bStarted || !m_thread.joinable() || IsCurrentThread()) {
        return 0;
    }
    m_pShared->stop.store(true);
    {
        std::unique_lock<std::mutex> guard(m_pShared->lock);
        auto done = [this] { return m_pShared->done; };
        if (m_terminateWaitMs == kInfinite) {
            m_pShared->cond.wait(guard, done);
        } else if (!m_pShared->cond.wait_for(guard, std::chrono::milliseconds(m_terminateWaitMs), done)) {
            SF_LOG(2, "TerminateThread: thread %u did not end within %u ms.\n", m_pShared->id, m_terminateWaitMs);
            // The thread stays attached and its stop flag stays raised, so a later wait can still
            // collect it.
            return 0;
        }
    }
    // The caller's code replaces whatever the routine returned.
    m_exitCode = exitCode;
    Finish();
    return 1;
}

int CSFThread::JoinOrTerminate(unsigned milliseconds, unsigned exitCode)
{
    const int r = WaitForExit(milliseconds);
    // Only a time-out goes on to force the end; 0 for a finished thread and -1 for none are passed
    // on. After a time-out m_pShared is still set, which the log lines below rely on.
    if (r != 258) {
        return r;
    }
    SF_LOG(3, "thread %u still runs after %u ms, ending it.\n", m_pShared->id, milliseconds);
    if (TerminateThread(exitCode) == 1) {
        return 0;
    }
    // Said once, so that an owner stuck here (a close that never returns) shows why.
    SF_LOG(2, "thread %u ignores the request to end: waiting for it without limit.\n", m_pShared->id);
    return WaitForExit(kInfinite);
}

bool CSFThread::IsCurrentThread() const
{
    return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
}

bool CSFThread::StopRequested()
{
    return t_self != nullptr && t_self->stop.load();
}

} // namespace klplay
