/*
 * Runs an object's threadProc() on its own pthread and lets other threads start, stop, time and
 * query it. createThread() starts ThreadInfoInternal::body(), which sets the system name and nice
 * value, links the info into the manager's list, calls threadProc() and unlinks the info again.
 * Both sides share the info's fields under its lock: looping is the wish to go on, running tells
 * whether body() is still active. Stopping is cooperative, so threadProc() has to watch looping()
 * and return. Where both locks are held, the manager's is taken before the info's.
 */
#include "vuzaz3/CThread.h"

#include "../Internal.h"
#include "ThreadInternal.h"
#include "vuzaz3/CTime.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Tarvo {
namespace Vuzaz {

namespace {
const char* const kSource = "src/vuzaz3/thread";

// A thread can't join itself, so its own handle is detached and the system frees it when the
// thread ends.
void joinOrDetach(pthread_t handle)
{
    if (pthread_equal(handle, pthread_self())) {
        pthread_detach(handle);
    } else {
        pthread_join(handle, nullptr);
    }
}
} // namespace

// A null text gets a fixed name and a long one is cut; strncpy() adds no terminator when the text
// fills the space, so the last byte is set by hand.
void ThreadInfoInternal::setName(const char* text)
{
    if (text == nullptr) {
        text = "Nonamed";
    }
    std::strncpy(name, text, sizeof(name) - 1);
    name[sizeof(name) - 1] = '\0';
}

void* ThreadInfoInternal::body(void* arg)
{
    ThreadInfoInternal* self = static_cast<ThreadInfoInternal*>(arg);
    char name[32];
    int priority;
    int policy;
    {
        // Blocks until createThread() releases the lock, so handle, hasHandle and running are set
        // before the thread goes on. The name is copied because setThreadName() may change it
        // later.
        std::lock_guard<std::mutex> guard(self->lock);
        self->running = 1;
        self->threadId = CThread::getCurrentThreadID();
        std::memcpy(name, self->name, sizeof(name));
        priority = self->priority;
        policy = self->policy;
    }
    // The operating system keeps 15 characters of a thread's name.
    char shortName[16];
    // pthread_setname_np() refuses a longer name outright instead of cutting it.
    const size_t shortLength = strnlen(name, 15);
    std::memcpy(shortName, name, shortLength);
    shortName[shortLength] = '\0';
    pthread_setname_np(pthread_self(), shortName);

    // Always applied, also for the normal level: a new thread starts with its creator's
    // nice value, which may be another thread's priority.
    const int nice = CThread::niceForLevel(CThread::mapPriority(priority, policy));
    // Raising the priority usually needs a privilege; a refusal is only logged and the thread runs
    // on with the nice value it has.
    if (getpriority(PRIO_PROCESS, id_t(CThread::getCurrentThreadID())) != nice &&
        setpriority(PRIO_PROCESS, id_t(CThread::getCurrentThreadID()), nice) != 0) {
        VZ_LOG(5, kSource, "thread '%s' keeps the default priority (nice %d refused, errno=%d)\n", name,
               nice, errno);
    }

    // Called without the info's own lock: the manager's methods lock the list first and then each
    // info, so the reverse order here could deadlock.
    self->manager->add(self);
    int stackMark = 0;
#ifdef VUZAZ_PLAY_BUILD
    logFilter(5, "Unknown", kSource, __func__, __LINE__, "", "ThreadBody Enter name:%s, id:%d, prior:%s%d, stack:%p\n",
              name, CThread::getCurrentThreadID(), policy == 1 ? "R" : "N", priority, static_cast<void*>(&stackMark));
#else
    logFilter(6, "Unknown", kSource, __func__, __LINE__, "",
              "ThreadBody Enter name = %s, id = %d, prior = %s%d, stack = %p \n", name,
              CThread::getCurrentThreadID(), policy == 1 ? "R" : "N", priority,
              static_cast<void*>(&stackMark));
#endif
    self->owner->threadProc();
#ifdef VUZAZ_PLAY_BUILD
    logFilter(5, "Unknown", kSource, __func__, __LINE__, "", "ThreadBody leave name:%s, id:%d \n", name,
              CThread::getCurrentThreadID());
#else
    logFilter(6, "Unknown", kSource, __func__, __LINE__, "", "ThreadBody leave name = %s, id = %d \n",
              name, CThread::getCurrentThreadID());
#endif
    // Unlink before running is cleared: a waiting destructor may delete the info right after that,
    // and the list would keep a dangling pointer.
    self->manager->remove(self);
    {
        std::lock_guard<std::mutex> guard(self->lock);
        self->looping = false;
        self->running = 0;
        self->changed.notify_all();
    }
    return nullptr;
}

CThread::CThread(char const* name, int priority, int policy, int stackSize)
    : m_internal(new ThreadInfoInternal)
{
    m_internal->setName(name);
    m_internal->priority = priority;
    m_internal->policy = policy;
    m_internal->stackSize = stackSize;
    m_internal->owner = this;
    m_internal->manager = ThreadManagerInternal::instance();
}

CThread::~CThread()
{
    bool looping;
    {
        std::lock_guard<std::mutex> guard(m_internal->lock);
        looping = m_internal->looping;
    }
    // Only a thread not yet asked to stop needs destroyThread(); a cancelled one is waited for
    // below.
    if (looping) {
        destroyThread();
    }
    pthread_t handle{};
    bool hasHandle = false;
    {
        std::unique_lock<std::mutex> guard(m_internal->lock);
        const bool self = m_internal->hasHandle && pthread_equal(m_internal->handle, pthread_self());
        unsigned long long tests = 0;
        while (m_internal->running && !self) {
            m_internal->changed.wait_for(guard, std::chrono::milliseconds(1));
            if (++tests % 100 == 0) {
                VZ_LOG_THIS(6, kSource, "CThread::~CThread %s wait for thread over, times : %llu\n",
                            m_internal->name, tests);
            }
        }
        handle = m_internal->handle;
        hasHandle = m_internal->hasHandle;
        m_internal->hasHandle = false;
    }
    // running drops to 0 shortly before body() returns, so joining another thread makes sure it
    // has left the info before the delete.
    if (hasHandle) {
        joinOrDetach(handle);
    }
    delete m_internal;
    m_internal = nullptr;
}

bool CThread::createThread()
{
    std::unique_lock<std::mutex> guard(m_internal->lock);
    if (m_internal->looping) {
        guard.unlock();
        VZ_LOG_THIS(3, kSource, "CThread::CreateThread() thread '%s' is still running!\n", m_internal->name);
        return false;
    }
    // Wait for the body of an earlier run to return.
    while (m_internal->running && !m_internal->looping) {
        m_internal->changed.wait_for(guard, std::chrono::milliseconds(1));
    }
    // The wait gives up the lock, so another caller may have started the thread meanwhile.
    if (m_internal->looping) {
        guard.unlock();
        VZ_LOG_THIS(3, kSource, "CThread::CreateThread() thread '%s' is still running!\n", m_internal->name);
        return false;
    }
    if (m_internal->hasHandle) {
        const pthread_t old = m_internal->handle;
        // Cleared before the lock is released, so that no second caller joins the same handle. A
        // new run may begin during the join, hence the check after it.
        m_internal->hasHandle = false;
        guard.unlock();
        joinOrDetach(old);
        guard.lock();
        if (m_internal->looping || m_internal->hasHandle) {
            guard.unlock();
            VZ_LOG_THIS(3, kSource, "CThread::CreateThread() thread '%s' is still running!\n",
                        m_internal->name);
            return false;
        }
    }
    m_internal->looping = true;
    m_internal->threadId = -1;
    m_internal->destroying = false;
    m_internal->deadline = 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Zero or less keeps the system's default stack size; pthread_attr_setstacksize() refuses
    // sizes below the minimum, so they are raised to it.
    if (m_internal->stackSize > 0) {
        size_t stack = size_t(m_internal->stackSize);
        if (stack < size_t(PTHREAD_STACK_MIN)) {
            stack = size_t(PTHREAD_STACK_MIN);
        }
        pthread_attr_setstacksize(&attr, stack);
    }
    const int err = pthread_create(&m_internal->handle, &attr, &ThreadInfoInternal::body, m_internal);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        m_internal->looping = false;
        guard.unlock();
        VZ_LOG_THIS(2, kSource, "create thread failed,errno=%d\n", err);
        return false;
    }
    m_internal->hasHandle = true;
    // Set here and not left to body(), so that a destroyThread() right after the start sees a
    // running thread and waits for it.
    m_internal->running = 1;
    return true;
}

// Clears looping and waits until body() is done, except on the thread itself, which could never
// see its own end. destroying stays set until the next createThread(), so a second call returns
// false without waiting.
bool CThread::destroyThread()
{
    std::unique_lock<std::mutex> guard(m_internal->lock);
    if (m_internal->destroying) {
        guard.unlock();
        VZ_LOG_THIS(3, kSource, "CThread::DestroyThread() thread '%s' has been destroyed!\n", m_internal->name);
        return false;
    }
    if (!m_internal->running && !m_internal->looping) {
        guard.unlock();
        // A thread that ended by itself: the normal end of a worker, a trace line only.
        VZ_LOG_THIS(5, kSource, "CThread::DestroyThread() thread '%s' has exited!\n", m_internal->name);
        return false;
    }
    m_internal->looping = false;
    m_internal->destroying = true;
    if (!m_internal->hasHandle) {
        guard.unlock();
        VZ_LOG_THIS(3, kSource, "CThread::DestroyThread() thread handle has been invalid!\n");
        return false;
    }
    if (pthread_equal(m_internal->handle, pthread_self())) {
        return true;
    }
    // Testing destroying too releases a waiter that missed the end of the run because
    // createThread() has already begun a new one.
    while (m_internal->running && m_internal->destroying) {
        m_internal->changed.wait_for(guard, std::chrono::milliseconds(50));
    }
    return true;
}

// Only asks the thread to stop and doesn't wait. destroying is left alone, so a later
// destroyThread() can still wait for the end.
bool CThread::cancelThread()
{
    std::unique_lock<std::mutex> guard(m_internal->lock);
    if (m_internal->looping) {
        m_internal->looping = false;
        return true;
    }
    guard.unlock();
    VZ_LOG_THIS(3, kSource, "CThread::cancelThread() thread '%s' not exist!\n", m_internal->name);
    return false;
}

// Returns false even when the thread did stop, because it was not ended by force.
bool CThread::terminateThread()
{
    bool hasHandle;
    {
        std::lock_guard<std::mutex> guard(m_internal->lock);
        hasHandle = m_internal->hasHandle;
    }
    if (!hasHandle) {
        VZ_LOG_THIS(2, kSource, "handle is null, can't be terminated\n");
        return false;
    }
    // A thread cannot be ended safely from outside on this platform: ask it to stop and wait.
    destroyThread();
    VZ_LOG_THIS(2, kSource, "thread '%s' can't be terminated forcibly, it was asked to stop\n",
                getThreadName());
    return false;
}

bool CThread::isThreadOver()
{
    std::lock_guard<std::mutex> guard(m_internal->lock);
    return !m_internal->running && !m_internal->looping;
}

bool CThread::looping() const
{
    std::lock_guard<std::mutex> guard(m_internal->lock);
    return m_internal->looping;
}

// Gives -1 between createThread() and the first steps of body(); after the run the last id stays
// until the next start.
int CThread::getThreadID()
{
    std::lock_guard<std::mutex> guard(m_internal->lock);
    return m_internal->threadId;
}

char const* CThread::getThreadName()
{
    return m_internal->name;
}

// Changes the stored name only; the system's name for the thread is set by body() at the next
// start.
void CThread::setThreadName(char const* name)
{
    std::lock_guard<std::mutex> guard(m_internal->lock);
    m_internal->setName(name);
}

void CThread::enableStackSize(bool)
{
}

void CThread::setTimeout(int milliseconds)
{
    setTimeout(milliseconds, CTime::getCurrentMilliSecond());
}

void CThread::setTimeout(int milliseconds, unsigned long long now)
{
    std::lock_guard<std::mutex> guard(m_internal->lock);
    // Zero switches the timeout off. With now = 10000, 500 gives a deadline of 10500, which
    // isTimeout() reports from 10501 on; the signed sum lets -1 give 9999, which is already past.
    m_internal->deadline = milliseconds == 0 ? 0 : uint64_t(int64_t(now) + milliseconds);
}

bool CThread::isTimeout()
{
    const uint64_t now = CTime::getCurrentMilliSecond();
    std::lock_guard<std::mutex> guard(m_internal->lock);
    return m_internal->deadline != 0 && m_internal->deadline < now;
}

// Finds the caller by its id in the manager's list, so it returns false on a thread that was not
// started through createThread(), such as the main thread.
bool CThread::setCurrentTimeout(int milliseconds)
{
    ThreadManagerInternal* manager = ThreadManagerInternal::instance();
    const int self = getCurrentThreadID();
    const uint64_t now = CTime::getCurrentMilliSecond();
    std::lock_guard<std::mutex> guard(manager->lock);
    for (ThreadInfoInternal* t = manager->head; t; t = t->next) {
        std::lock_guard<std::mutex> threadGuard(t->lock);
        if (t->threadId == self) {
            t->deadline = milliseconds == 0 ? 0 : uint64_t(int64_t(now) + milliseconds);
            return true;
        }
    }
    return false;
}

void CThread::load(int percent)
{
    if (percent < 1 || percent > 100) {
        logFilter(2, "Unknown", kSource, __func__, __LINE__, "", "thread load percent %d is invalid!\n", percent);
    }
}

int CThread::shareSocket(int socket)
{
    return socket;
}

namespace {
// The calling thread's id, looked up once per thread; a forked child looks it up again.
thread_local int t_threadId = 0;
const bool g_forkReset = (pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; }) == 0);
} // namespace

int CThread::getCurrentThreadID()
{
    (void)g_forkReset;
    if (t_threadId == 0) {
        t_threadId = int(::syscall(SYS_gettid));
    }
    return t_threadId;
}

void CThread::sleep(int milliseconds)
{
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = long(milliseconds % 1000) * 1000000L;
    // After a signal nanosleep() leaves the remaining time in ts, so the next round sleeps only
    // the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A smaller priority number is more urgent: 1 gives 15, 64 gives 15 - 1890 / 126 = 0 and 127 gives
// -15. Values in between are flattened, so 32 gives 15 - 7 = 8 and returns 2. Policy 1 skips the
// formula and takes the top level.
int CThread::mapPriority(int priority, int policy)
{
    if (policy == 1) {
        return 15;
    }
    const int p = 15 - ((priority - 1) * 30) / 126;
    if (p <= -15) {
        return -15;
    }
    if (p <= -2) {
        return -2;
    }
    if (p >= 15) {
        return 15;
    }
    if (p >= 2) {
        return 2;
    }
    return p; // -1, 0, 1
}

// Turns a level from mapPriority() into a nice value, where lower means more urgent: 15 becomes
// -20, and -15 reaches the default branch and becomes 19.
int CThread::niceForLevel(int level)
{
    switch (level) {
    case 15:
        return -20;
    case 2:
        return -10;
    case 1:
        return -5;
    case 0:
        return 0;
    case -1:
        return 5;
    case -2:
        return 10;
    default:
        return level <= -15 ? 19 : 0;
    }
}

unsigned long long getCurrectProcessID()
{
    return (unsigned long long)getpid();
}

} // namespace Vuzaz
} // namespace Tarvo
