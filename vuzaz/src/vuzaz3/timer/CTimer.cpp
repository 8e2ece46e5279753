// Timers: a sorted list of due times, one scheduler thread and a pool of worker threads.
#include "vuzaz3/CTimer.h"

#include "../Internal.h"
#include "TimerInternal.h"
#include "vuzaz3/CTime.h"
#include "vuzaz3/Error.h"
#include "vuzaz3/TGuard.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace Tarvo {
namespace Vuzaz {

namespace {

// Source path written into the log lines of the timer code.
const char* const kSource = "src/vuzaz3/timer";

class SystemTimerClock : public ITimerClock {
public:
    uint64_t now() override { return CTime::getCurrentMilliSecond(); }
    void sleep(int milliseconds) override { CThread::sleep(milliseconds); }
};

// Never destroyed, like the timer manager itself: the scheduler thread reads it until the
// process ends, after static destruction too.
ITimerClock& systemClock()
{
    static ITimerClock* const clock = new SystemTimerClock;
    return *clock;
}
// Null means no clock was installed, and timerClock() then falls back to the system clock.
// setClock() may store null again to return to it.
std::atomic<ITimerClock*> g_clock{nullptr};

ITimerClock& timerClock()
{
    ITimerClock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

// Set once by instance(), under g_creationLock, and read without a lock after that. The release
// store pairs with the acquire loads, so whoever sees the pointer also sees a fully built manager.
std::atomic<TimerManagerInternal*> g_manager{nullptr};
std::mutex g_creationLock;

// Copies at most 31 characters into the zeroed buffer, so the name ends in a terminator even when
// src is longer. A null src gives an empty name.
void copyName(char (&dst)[32], const char* src)
{
    std::memset(dst, 0, sizeof(dst));
    if (src) {
        std::strncpy(dst, src, sizeof(dst) - 1);
    }
}

bool printHook(char const*)
{
    return true;
}

} // namespace

ITimerClock::~ITimerClock() = default;

// ---------------------------------------------------------------------------------------
// Pooled thread

CTimerThread::CTimerThread() : CThread("[Pooled]", 64, 0, 0) {}

// A worker that is still alive is probably blocked in pend(), so it has to be woken with exitFlag
// already set before destroyThread() can end it.
CTimerThread::~CTimerThread()
{
    if (!isThreadOver()) {
        exitFlag.store(true);
        semaphore.post();
        destroyThread();
    }
}

// The flag is set before the post: the worker wakes, sees exitFlag and leaves its loop instead of
// running the last proc again. The object is gone on return, so the caller must already have
// dropped it from the idle list and read any link it needs.
void CTimerThread::stopAndDelete()
{
    exitFlag.store(true);
    semaphore.post();
    destroyThread();
    delete this;
}

// Each pass serves one dispatch: wait for the post, copy the call under the manager lock, run it
// without the lock, then let go of the timer and go back to the pool.
void CTimerThread::threadProc()
{
    TimerManagerInternal* manager = TimerManagerInternal::existing();
    while (looping()) {
        semaphore.pend();
        if (exitFlag.load()) {
            break;
        }
        CTimer::Proc call;
        unsigned long arg;
        bool stat = false;
        {
            // dispatch() posts while its caller still holds this lock, so the worker gets past
            // here once that caller has finished. The call is copied because the timer may be
            // restarted with another proc, or deleted, while the callback runs.
            TGuard<CRecursiveMutex> guard(manager->lock);
            call = proc;
            arg = param;
            stat = timer && timer->statistics.load();
        }
        const uint64_t start = stat ? CTime::getCurrentMicroSecond() : 0;
        if (!call.empty()) {
            call(arg);
        }
        // The timeout and the name belong to the timer just served, so both are reset before the
        // thread becomes available to another one.
        setTimeout(0);
        setThreadName("[Pooled]");
        std::vector<CTimerThread*> cut;
        {
            TGuard<CRecursiveMutex> guard(manager->lock);
            // The timer may have been deleted from inside its own callback: then it has
            // already let go of this thread and timer is null.
            if (timer) {
                // Time is added when statistics were on both before and after the callback. A
                // callback that restarts its own timer switches them off, and that run is not
                // counted.
                if (stat && timer->statistics.load()) {
                    timer->runningTime += CTime::getCurrentMicroSecond() - start;
                }
                // Cleared under the lock, which is what stopAndWait() polls for. From here on the
                // timer may be dispatched to another worker or deleted.
                timer->runningThread = nullptr;
                timer = nullptr;
            }
            // As soon as the lock is released a dispatch may pick this thread again. Its post is
            // kept by the semaphore, so the next pend() returns at once and no call is lost.
            manager->putTimerThread(this, cut);
        }
        // Surplus threads are stopped after the lock is released, so the scheduler is not held up
        // by their shutdown. This thread is not among them, because it was put at the head of the
        // list and the cut starts behind the head.
        for (CTimerThread* t : cut) {
            t->stopAndDelete();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Scheduler

TimerManagerInternal::TimerManagerInternal() : CThread("TimerManager", 1, 0, 0)
{
    // Gives start() a valid base for due times even before the scheduler has made its first pass.
    schedulerTime = timerClock().now();
}

TimerManagerInternal::~TimerManagerInternal()
{
    // The scheduler ends first, so that no dispatch takes a thread from the idle list while it is
    // being emptied.
    destroyThread();
    TGuard<CRecursiveMutex> guard(lock);
    while (idle) {
        CTimerThread* t = idle;
        idle = t->nextIdle;
        t->stopAndDelete();
    }
    idleCount = 0;
}

// Never creates the manager. setClock() relies on this to install a clock before the first timer
// exists.
TimerManagerInternal* TimerManagerInternal::existing()
{
    return g_manager.load(std::memory_order_acquire);
}

// The pointer is checked again under the creation lock, so that two threads arriving together
// build one manager.
TimerManagerInternal* TimerManagerInternal::instance()
{
    TimerManagerInternal* m = g_manager.load(std::memory_order_acquire);
    if (m) {
        return m;
    }
    std::lock_guard<std::mutex> guard(g_creationLock);
    m = g_manager.load(std::memory_order_acquire);
    if (!m) {
        // Lives until the process ends, with its threads: timers may be used from other
        // modules' exit handlers.
        m = new TimerManagerInternal;
        // Published before the thread starts, because the worker threads find the manager through
        // existing() and use the result without a null check.
        g_manager.store(m, std::memory_order_release);
        m->createThread();
    }
    return m;
}

// Reads the clock directly. Due times are compared with schedulerTime instead, the reading taken
// by the latest scheduler pass.
uint64_t TimerManagerInternal::now()
{
    return timerClock().now();
}

// Keeps the list in ascending order of dueTime, which lets the scheduler look at the head alone. A
// timer goes in front of those with the same due time: adding 20 to 10, 20 puts it right after 10.
// The caller holds the lock, and t must not be linked already.
void TimerManagerInternal::insert(TimerInternal* t)
{
    TimerInternal* prev = nullptr;
    TimerInternal* cur = head;
    while (cur && cur->dueTime < t->dueTime) {
        prev = cur;
        cur = cur->next;
    }
    t->prev = prev;
    t->next = cur;
    if (prev) {
        prev->next = t;
    } else {
        head = t;
    }
    if (cur) {
        cur->prev = t;
    }
    t->linked = true;
}

// Does nothing for a timer that is not linked, so callers need not check first. The caller holds
// the lock.
void TimerManagerInternal::unlink(TimerInternal* t)
{
    if (!t->linked) {
        return;
    }
    if (t->prev) {
        t->prev->next = t->next;
    } else {
        head = t->next;
    }
    if (t->next) {
        t->next->prev = t->prev;
    }
    t->prev = t->next = nullptr;
    t->linked = false;
}

// Hands the callback to a pooled thread and schedules the next tick. The caller holds the lock.
// False means that no callback was started, either because the previous one is still running or
// because no thread could be created.
bool TimerManagerInternal::dispatch(TimerInternal* t)
{
    unlink(t);
    const uint64_t nowTime = schedulerTime;
    if (t->period) {
        if (t->dueTime <= nowTime) {
            // Moves to the first tick after now and skips those that were missed. With dueTime
            // 100, period 30 and now 165 it adds (65 / 30 + 1) * 30 = 90, giving 190; the ticks at
            // 130 and 160 are dropped.
            t->dueTime += ((nowTime - t->dueTime) / t->period + 1) * t->period;
        }
        insert(t);
    } else {
        // A one-shot timer counts as finished before its callback runs, so the callback can start
        // the timer again.
        t->started = false;
        t->called = true;
    }
    if (t->runningThread) {
        return false; // a callback never overlaps itself
    }
    t->lastCallTime = nowTime;
    CTimerThread* thread = idle;
    if (thread) {
        idle = thread->nextIdle;
        thread->nextIdle = nullptr;
        --idleCount;
    } else {
        thread = new CTimerThread;
        if (!thread->createThread()) {
            delete thread;
            return false;
        }
    }
    thread->setThreadName(t->name);
    thread->setTimeout(int(t->timeout));
    thread->proc = t->proc;
    thread->param = t->param;
    t->runningThread = thread;
    thread->timer = t;
    // Posted last, when proc, param and both links are in place, since the post is what lets the
    // worker go on.
    thread->semaphore.post();
    return true;
}

// The caller holds the lock and stops the threads in cut itself. With a limit of 2 and B, A idle,
// returning C gives C, B, A: keep ends on B, and A is cut. A limit below 1, as by default, lets
// the pool grow freely.
void TimerManagerInternal::putTimerThread(CTimerThread* thread, std::vector<CTimerThread*>& cut)
{
    VUZAZ_ASSERT(thread && "pThread");
    thread->nextIdle = idle;
    idle = thread;
    ++idleCount;
    if (idleLimit >= 1 && idleCount > idleLimit) {
        CTimerThread* keep = idle;
        for (int i = 1; i < idleLimit && keep; ++i) {
            keep = keep->nextIdle;
        }
        if (keep) {
            CTimerThread* rest = keep->nextIdle;
            keep->nextIdle = nullptr;
            while (rest) {
                cut.push_back(rest);
                rest = rest->nextIdle;
            }
        }
        idleCount = idleLimit;
    }
}

// One pass dispatches at most one timer and then releases the lock. While more are due, the next
// pass skips the sleep and the clock reading, so the whole batch is judged against the same
// schedulerTime.
void TimerManagerInternal::threadProc()
{
    bool continueNow = false;
    while (looping()) {
        if (!continueNow) {
            timerClock().sleep(10);
        }
        TGuard<CRecursiveMutex> guard(lock);
        if (!continueNow) {
            // Read under the lock, so that setClock() cannot swap the clock between this reading
            // and its comparison with schedulerTime.
            const uint64_t reading = timerClock().now();
            setTimeout(10000, reading);
            // No time has passed since the last reading, so nothing new can be due. With an
            // installed clock that stands still, no delayed timer fires.
            if (reading == schedulerTime) {
                continue;
            }
            VUZAZ_ASSERT_MSG(reading > schedulerTime, "the timer clock went back");
            schedulerTime = reading;
        }
        continueNow = false;
        // The comparison is strict: a timer due at 5200 fires once the reading is 5201 or later.
        // dispatch() moves a periodic timer past schedulerTime and unlinks a one-shot, so a run of
        // due timers comes to an end.
        if (head && head->dueTime < schedulerTime) {
            dispatch(head);
        }
        if (head && head->dueTime < schedulerTime) {
            continueNow = true;
        }
    }
}

// ---------------------------------------------------------------------------------------
// CTimerManager

CTimerManager::CTimerManager() : m_internal(nullptr)
{
    logFilter(5, "Unknown", kSource, __func__, __LINE__, "",
              "[%s:%d] this:%p tid:%d, CTimerManager::CTimerManager()>>>>>>>>>\n", kSource, __LINE__,
              static_cast<const void*>(this), CThread::getCurrentThreadID());
    attachPrint(TFunction1<bool, char const*>(&printHook));
    detachPrint(TFunction1<bool, char const*>(&printHook));
    m_internal = TimerManagerInternal::instance();
}

CTimerManager::~CTimerManager() = default;

CTimerManager* CTimerManager::instance()
{
    static CTimerManager* manager = new CTimerManager;
    return manager;
}

void CTimerManager::setClock(ITimerClock* clock)
{
    TimerManagerInternal* m = TimerManagerInternal::existing();
    if (m == nullptr) {
        g_clock.store(clock, std::memory_order_release);
        return;
    }
    // Timers already scheduled keep their distance from now on the new clock.
    TGuard<CRecursiveMutex> guard(m->lock);
    g_clock.store(clock, std::memory_order_release);
    const uint64_t reading = timerClock().now();
    // With schedulerTime 5000 and a new clock reading 200, delta is -4800, and a timer due at 5300
    // moves to 500, still 300 ahead. All linked timers shift by the same amount, so the list stays
    // sorted.
    const int64_t delta = int64_t(reading) - int64_t(m->schedulerTime);
    for (TimerInternal* t = m->head; t; t = t->next) {
        t->dueTime = uint64_t(int64_t(t->dueTime) + delta);
        t->lastCallTime = uint64_t(int64_t(t->lastCallTime) + delta);
    }
    // Without this the scheduler's next pass would take a clock with a lower reading for one that
    // went back.
    m->schedulerTime = reading;
}

// Takes effect when a thread next returns to the pool; threads already idle are not trimmed here.
bool CTimerManager::limitIdlePooled(int count)
{
    TGuard<CRecursiveMutex> guard(m_internal->lock);
    m_internal->idleLimit = count;
    return true;
}

void CTimerManager::dumpTimers()
{
    TimerManagerInternal* m = m_internal;
    TGuard<CRecursiveMutex> guard(m->lock);
    logInfo("Timers: ( %llu Milli-Seconds Elapsed )\n", (unsigned long long)m->schedulerTime);
    logInfo("            Name            NextTime RunningTime Period   Used/Timeout State\n");
    logInfo("____________________________________________________________________________\n");
    // Walks the scheduled timers, so a one-shot whose callback is running is not listed:
    // dispatch() has already unlinked it.
    for (TimerInternal* t = m->head; t; t = t->next) {
        const bool running = t->runningThread != nullptr;
        const unsigned long long used = running ? (unsigned long long)(m->schedulerTime - t->lastCallTime) : 0;
        logInfo("%24s %11llu %11llu %6lu %6d/%6lu %s\n", t->name, (unsigned long long)t->dueTime,
                (unsigned long long)(t->runningTime / 1000), (unsigned long)t->period, int(used),
                (unsigned long)t->timeout, running ? "Running" : "Idle");
    }
    logInfo("\n");
}

// ---------------------------------------------------------------------------------------
// CTimer

CTimer::CTimer(char const* name) : m_internal(new TimerInternal)
{
    copyName(m_internal->name, name);
    // Makes sure the manager exists before the timer is used.
    CTimerManager::instance();
}

CTimer::~CTimer()
{
    TimerManagerInternal* m = TimerManagerInternal::existing();
    if (m) {
        // Returns with runningThread still set just when the callback is on the calling thread,
        // which is the case handled below.
        stopAndWait();
        TGuard<CRecursiveMutex> guard(m->lock);
        m->unlink(m_internal);
        // Deleted from inside its own callback: the pooled thread must not touch this
        // timer once the callback returns.
        if (m_internal->runningThread) {
            m_internal->runningThread->timer = nullptr;
            m_internal->runningThread = nullptr;
        }
        delete m_internal;
    } else {
        delete m_internal;
    }
    m_internal = nullptr;
}

// Also restarts a timer that is already scheduled. The due time counts from schedulerTime, not
// from a fresh clock reading. With a delay of 0 the callback is handed over at once, and the
// result is that of dispatch().
bool CTimer::start(Proc proc, unsigned int delay, unsigned int period, unsigned long param, unsigned int timeout)
{
    TimerManagerInternal* m = TimerManagerInternal::instance();
    TGuard<CRecursiveMutex> guard(m->lock);
    TimerInternal* t = m_internal;
    t->proc = proc;
    t->dueTime = m->schedulerTime + delay;
    t->period = period;
    t->timeout = timeout;
    t->param = param;
    t->called = false;
    // Each start switches statistics off, so enableStat() has to be called after it. The time
    // collected so far is kept.
    t->statistics.store(false);
    m->unlink(t);
    m->insert(t);
    t->started = true;
    if (delay != 0) {
        return true;
    }
    return m->dispatch(t);
}

// Does not wait for a running callback. Returns false when the timer is not started, which
// includes a one-shot that has already been dispatched.
bool CTimer::stop(bool callNow)
{
    TimerManagerInternal* m = TimerManagerInternal::instance();
    TGuard<CRecursiveMutex> guard(m->lock);
    TimerInternal* t = m_internal;
    if (!t->started) {
        return false;
    }
    m->unlink(t);
    t->started = false;
    // callNow brings the pending call of a one-shot timer forward; for a periodic timer it has no
    // effect.
    if (t->period == 0 && callNow) {
        return m->dispatch(t);
    }
    return true;
}

// The caller must not hold the manager lock: it is recursive, so the single leave() below would
// not free it, and the worker needs it to clear runningThread.
bool CTimer::stopAndWait()
{
    TimerManagerInternal* m = TimerManagerInternal::instance();
    m->lock.enter();
    stop(false);
    const int self = CThread::getCurrentThreadID();
    unsigned long waits = 0;
    // A callback that stops its own timer must not wait for itself, so the loop ends when the
    // running thread is the caller.
    while (m_internal->runningThread && m_internal->runningThread->getThreadID() != self) {
        // Logs on the first wait and then after every 500 waits of 10 ms, about every 5 seconds.
        if (waits % 500 == 0) {
            logFilter(4, "Unknown", kSource, __func__, __LINE__, "",
                      "[%s:%d] this:%p tid:%d, CTimer::Stop '%s' wait callback exit!\n", kSource, __LINE__,
                      static_cast<const void*>(this), self, m_internal->name);
        }
        ++waits;
        m->lock.leave();
        CThread::sleep(10);
        m->lock.enter();
    }
    m->lock.leave();
    return true;
}

void CTimer::setPeriodTime(unsigned int period)
{
    TimerManagerInternal* m = TimerManagerInternal::instance();
    TGuard<CRecursiveMutex> guard(m->lock);
    TimerInternal* t = m_internal;
    if (t->started) {
        m->unlink(t);
    }
    // Keeps the previous tick as the base. Due at 1300 with period 300 means a base of 1000, so a
    // period of 500 gives 1500. A shorter period may put the due time in the past, and the timer
    // then fires on a following scheduler pass.
    t->dueTime = t->dueTime - t->period + period;
    t->period = period;
    if (t->started) {
        m->insert(t);
    }
}

void CTimer::enableStat(bool on)
{
    m_internal->statistics.store(on);
}

// The pointer leads into the timer's own buffer. It is valid as long as the timer exists, and
// setName() changes the text behind it.
char const* CTimer::getName()
{
    return m_internal->name;
}

void CTimer::setName(char const* name)
{
    TimerManagerInternal* m = TimerManagerInternal::instance();
    TGuard<CRecursiveMutex> guard(m->lock);
    copyName(m_internal->name, name);
}

bool CTimer::isStarted()
{
    TGuard<CRecursiveMutex> guard(TimerManagerInternal::instance()->lock);
    return m_internal->started;
}

// Set when a timer without a period is dispatched, which may be shortly before its callback
// begins, and cleared by start(). Ticks of a periodic timer do not set it.
bool CTimer::isCalled()
{
    TGuard<CRecursiveMutex> guard(TimerManagerInternal::instance()->lock);
    return m_internal->called;
}

// True from the dispatch until the worker has taken the lock again after the callback, so it is
// also true inside the callback.
bool CTimer::isRunning()
{
    TGuard<CRecursiveMutex> guard(TimerManagerInternal::instance()->lock);
    return m_internal->runningThread != nullptr;
}

} // namespace Vuzaz
} // namespace Tarvo
