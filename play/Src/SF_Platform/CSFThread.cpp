#include "SF_Platform/CSFThread.h"

#include "Common/SFLog.h"

#include <chrono>
#include <sys/syscall.h>
#include <unistd.h>

namespace klplay {

CSFThread::CSFThread() = default;

CSFThread::~CSFThread()
{
    if (m_thread.joinable()) {
        m_thread.detach();
    }
}

int CSFThread::CreateThread(unsigned /*stackSize*/, SF_THREAD_ROUTINE routine, void* parameter,
                            unsigned /*creationFlags*/, uint32_t* threadId)
{
    if (m_bStarted || m_thread.joinable()) {
        return 1;
    }
    if (routine == nullptr) {
        return 0;
    }
    auto shared = std::make_shared<Shared>();
    try {
        m_thread = std::thread([routine, parameter, shared] {
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->id = uint32_t(::syscall(SYS_gettid));
                shared->haveId = true;
                shared->cond.notify_all();
            }
            routine(parameter);
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->done = true;
            shared->cond.notify_all();
        });
    } catch (...) {
        return 0;
    }
    if (threadId) {
        std::unique_lock<std::mutex> wait(shared->lock);
        shared->cond.wait(wait, [&] { return shared->haveId; });
        *threadId = shared->id;
    }
    m_pShared = shared;
    m_bStarted = true;
    return 1;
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
    }
    m_thread.join();
    m_bStarted = false;
    m_pShared.reset();
    return 0;
}

int CSFThread::TerminateThread(unsigned exitCode)
{
    SF_LOG(3, "TerminateThread is not supported, exit code %u ignored.\n", exitCode);
    return 0;
}

bool CSFThread::IsCurrentThread() const
{
    return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
}

} // namespace klplay
