/*
 * Ticks registered objects from worker threads that start with the first registration and stop
 * with the last. Register fills a slot, starts the workers if needed and adds the slot to the
 * active list. Each worker alternates a short sleep with Walk, which calls the object under the
 * slot's video or audio lock. Unregister takes both locks, and so waits for running ticks.
 * m_registry guards registration, start and stop, while Walk relies on atomics and try-locks. Each
 * start has its own stop signal, so a later start cannot revive an old worker.
 */
#include "PlayMethod/CPlayTimer.h"

#include "Common/PlaySingleton.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"

#include <ctime>
#include <new>

namespace klplay {

namespace {
thread_local bool t_timerThread = false;
// Points at a vector local to the worker function, and is null again once the worker's loop ends.
thread_local std::vector<std::shared_ptr<void>>* t_deferred = nullptr;
} // namespace

bool CPlayTimer::IsTimerThread()
{
    return t_timerThread;
}

void CPlayTimer::DeferRelease(std::shared_ptr<void> object)
{
    // Walk empties the list after the tick has returned, so the object outlives its own running
    // code. If the list cannot grow, the exception is swallowed and the reference is dropped
    // below.
    if (t_timerThread && t_deferred) {
        try {
            t_deferred->push_back(std::move(object));
            return;
        } catch (...) {
        }
    }
    object.reset();
}

CPlayTimer::CPlayTimer()
{
    // -1 marks an unused entry, which Walk skips.
    for (auto& entry : m_active) {
        entry.store(-1, std::memory_order_relaxed);
    }
}

CPlayTimer::~CPlayTimer()
{
    Shutdown();
}

CPlayTimer* CPlayTimer::Instance()
{
    return PlaySingleton<CPlayTimer>::Instance();
}

void CPlayTimer::Shutdown()
{
    {
        CSFAutoMutexLock guard(m_registry);
        StopWorkers();
        m_nRegistered.store(0);
    }
    // Called after m_registry is released, because this wait for the retired threads has no time
    // limit.
    JoinRetired(true);
}

int CPlayTimer::Register(IPlayTimer* object)
{
    if (object == nullptr) {
        return -1;
    }
    CSFAutoMutexLock guard(m_registry);
    int slot = -1;
    // The handle is the lowest free slot number, so a number is used again after its object is
    // removed.
    for (int i = 0; i < kSlots; ++i) {
        if (m_slots[i].object.load(std::memory_order_relaxed) == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        return -1;
    }
    m_slots[slot].object.store(object);
    if (m_nRegistered.load() == 0 && StartWorkers() < 0) {
        // StartWorkers can fail before it reaches StopWorkers, which clears the slots, so the slot
        // is emptied here too.
        m_slots[slot].object.store(nullptr);
        return -1;
    }
    m_nRegistered.fetch_add(1);
    WakeWorkers();
    const int n = m_nActive.load();
    // The entry is written before the count that exposes it, so a walk that sees n + 1 entries
    // also sees this slot number.
    m_active[n].store(slot);
    m_nActive.store(n + 1);
    return slot;
}

int CPlayTimer::Unregister(int handle)
{
    if (handle < 0 || handle >= kSlots) {
        return -1;
    }
    CSFAutoMutexLock registry(m_registry);
    Slot& slot = m_slots[handle];
    // Holding both locks means no other thread is inside this object's ticks. When called from the
    // object's own tick, this thread already holds one of them, so the code depends on the mutex
    // being recursive.
    CSFAutoMutexLock video(slot.videoLock);
    CSFAutoMutexLock audio(slot.audioLock);
    if (slot.object.load() == nullptr) {
        return -1;
    }
    slot.object.store(nullptr);
    if (m_nRegistered.fetch_sub(1) - 1 <= 0) {
        StopWorkers();
    }
    const int n = m_nActive.load();
    for (int i = 0; i < n; ++i) {
        if (m_active[i].load() == handle) {
            // Closes the gap: entries 3, 5, 7 without 5 become 3, 7, -1 with a count of 2. A walk
            // still using the old count meets -1 and skips it. After StopWorkers the count is
            // already 0 and the loop does nothing.
            for (int j = i; j + 1 < n; ++j) {
                m_active[j].store(m_active[j + 1].load());
            }
            m_active[n - 1].store(-1);
            m_nActive.store(n - 1);
            break;
        }
    }
    return 1;
}

int CPlayTimer::StartWorkers()
{
    if (m_nVideoWorkers.load() > 0) {
        return 1;
    }
    // Register already holds m_registry here and JoinRetired locks it again on the same thread,
    // which also needs a recursive mutex. Passing false collects only the threads that have
    // already ended.
    JoinRetired(false);
    CSFSystem::SFTimeBeginPeriod(4);
    const int workers = CSFSystem::SFGetCPUCount(kMaxVideoWorkers);
    auto stop = std::make_shared<StopSignal>();
    if (!stop->event.SFCreateEvent(0, 1)) {
        m_nVideoWorkers.store(0);
        return -1;
    }
    // Both are set before any thread is created, so that StopWorkers does not return early when a
    // later step fails.
    m_stopEvent = stop;
    m_nVideoWorkers.store(workers);
    bool ok = true;
    for (int i = 0; i < workers && ok; ++i) {
        m_videoArgs[i].reset(new (std::nothrow) WorkerArgs{this, stop, false, i});
        m_videoThreads[i].reset(new (std::nothrow) CSFThread);
        ok = m_videoArgs[i] && m_videoThreads[i] &&
             m_videoThreads[i]->CreateThread(0, &CPlayTimer::VideoWorker, m_videoArgs[i].get()) == 1;
    }
    if (ok) {
        m_audioArgs.reset(new (std::nothrow) WorkerArgs{this, stop, true, 0});
        m_audioThread.reset(new (std::nothrow) CSFThread);
        ok = m_audioArgs && m_audioThread &&
             m_audioThread->CreateThread(0, &CPlayTimer::AudioWorker, m_audioArgs.get()) == 1;
    }
    if (!ok) {
        SF_LOG(2, "PlayTimer start workers failed.\n");
        StopWorkers();
        return -1;
    }
    return 1;
}

int CPlayTimer::StopWorkers()
{
    if (m_nVideoWorkers.load() == 0 && !m_stopEvent) {
        return -1;
    }
    if (m_stopEvent) {
        // The flag goes first, since parked workers test it when woken and sleeping ones test it
        // after their period.
        m_stopEvent->stopped.store(true);
        m_stopEvent->event.SFSetEvent();
        WakeWorkers();
    }
    // Joins a thread before freeing its arguments, which the worker reads when it starts. A thread
    // cannot wait for itself, so the calling worker is moved to m_retired together with its
    // arguments.
    auto finish = [this](std::unique_ptr<CSFThread>& thread, std::unique_ptr<WorkerArgs>& args) {
        if (thread && thread->IsStarted()) {
            if (thread->IsCurrentThread()) {
                // Our own tick stopped the timer: this thread ends after it.
                m_retired.push_back(Retired{std::move(thread), std::move(args)});
                return;
            }
            thread->WaitForExit(CSFThread::kInfinite);
        }
        thread.reset();
        args.reset();
    };
    for (int i = 0; i < kMaxVideoWorkers; ++i) {
        finish(m_videoThreads[i], m_videoArgs[i]);
    }
    finish(m_audioThread, m_audioArgs);
    m_stopEvent.reset();
    // Every registration is dropped, so Unregister returns -1 for an old handle until its slot is
    // filled again.
    for (auto& slot : m_slots) {
        slot.object.store(nullptr);
    }
    const int n = m_nActive.load();
    for (int i = 0; i < n; ++i) {
        m_active[i].store(-1);
    }
    m_nActive.store(0);
    m_nVideoWorkers.store(0);
    return 1;
}

void CPlayTimer::JoinRetired(bool all)
{
    std::vector<Retired> keep;
    std::vector<Retired> retired;
    {
        CSFAutoMutexLock guard(m_registry);
        // Takes the whole list under the lock, so that concurrent callers never wait on the same
        // thread entry; whatever has not ended is put back below.
        retired.swap(m_retired);
    }
    for (Retired& r : retired) {
        if (r.thread->IsCurrentThread()) {
            keep.push_back(std::move(r));
            continue;
        }
        if (r.thread->WaitForExit(all ? CSFThread::kInfinite : 0) != 0) {
            keep.push_back(std::move(r));
        }
    }
    if (!keep.empty()) {
        CSFAutoMutexLock guard(m_registry);
        for (Retired& r : keep) {
            m_retired.push_back(std::move(r));
        }
    }
}

int CPlayTimer::LiveThreadCount()
{
    CSFAutoMutexLock guard(m_registry);
    int n = 0;
    for (auto& t : m_videoThreads) {
        n += t && t->IsStarted() ? 1 : 0;
    }
    n += m_audioThread && m_audioThread->IsStarted() ? 1 : 0;
    for (auto& r : m_retired) {
        n += r.thread->IsStarted() ? 1 : 0;
    }
    return n;
}

void CPlayTimer::Walk(bool audio, const StopSignal& stop)
{
    const int n = m_nActive.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        const int index = m_active[i].load(std::memory_order_acquire);
        if (index < 0 || index >= kSlots) {
            continue;
        }
        Slot& slot = m_slots[index];
        if (slot.object.load() == nullptr) {
            continue;
        }
        CSFMutex& lock = audio ? slot.audioLock : slot.videoLock;
        // The lock is tried, not waited for. If another worker is ticking this object, this one
        // moves on to the next, which spreads the objects over the workers. It also keeps workers
        // from blocking on slot locks that Unregister holds while it joins them.
        if (!lock.TryLock()) {
            continue;
        }
        // Loaded again under the lock, because Unregister may have cleared the slot since the
        // first check.
        if (IPlayTimer* object = slot.object.load()) {
            if (audio) {
                object->OnAudioTimer();
            } else {
                object->OnTimer();
            }
        }
        lock.Unlock();
        // Done after the unlock, so destructors of deferred objects do not run under the slot
        // lock.
        t_deferred->clear();
        if (stop.stopped.load(std::memory_order_acquire)) {
            return;   // the timer stopped meanwhile (possibly from this very tick)
        }
    }
}

// One period of a worker: false once the stop is signalled. The workers sleep on their
// own rather than all on the event's lock, which would make every tick of every worker
// contend for it; a stop is seen within one period.
bool CPlayTimer::WaitPeriod(const StopSignal& stop, unsigned milliseconds)
{
    if (stop.stopped.load(std::memory_order_acquire)) {
        return false;
    }
    // The period must stay below 1000 ms, since nanosleep rejects a nanosecond field of a full
    // second; 4 ms gives 4000000. An interrupted sleep writes the remaining time back to ts and
    // continues with it.
    timespec ts{0, long(milliseconds) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
    return !stop.stopped.load(std::memory_order_acquire);
}

void CPlayTimer::WakeWorkers()
{
    {
        // Taking the lock, even with nothing to do under it, ensures that a worker between testing
        // its condition and going to sleep does not miss the notification.
        std::lock_guard<std::mutex> guard(m_parkLock);
    }
    m_parkCond.notify_all();
}

bool CPlayTimer::WaitForWork(const StopSignal& stop, int index)
{
    // With 2 objects registered, workers 0 and 1 run while 2 and above park. Worker 0 never parks.
    if (index < m_nRegistered.load(std::memory_order_acquire) || index == 0) {
        return !stop.stopped.load(std::memory_order_acquire);
    }
    std::unique_lock<std::mutex> guard(m_parkLock);
    m_parkCond.wait(guard, [&] {
        return stop.stopped.load(std::memory_order_acquire) || index < m_nRegistered.load(std::memory_order_acquire);
    });
    return !stop.stopped.load(std::memory_order_acquire);
}

unsigned CPlayTimer::VideoWorker(void* param)
{
    std::vector<std::shared_ptr<void>> deferred;
    t_timerThread = true;
    t_deferred = &deferred;
    WorkerArgs* args = static_cast<WorkerArgs*>(param);
    // The worker keeps its own reference, because StopWorkers drops m_stopEvent while a worker
    // that stopped the timer from its tick still has to read the flag.
    std::shared_ptr<StopSignal> stop = args->stop;
    CPlayTimer* timer = args->timer;
    const int index = args->index;
    while (timer->WaitForWork(*stop, index) && WaitPeriod(*stop, 4)) {
        timer->Walk(false, *stop);
    }
    t_deferred = nullptr;
    return 1;
}

unsigned CPlayTimer::AudioWorker(void* param)
{
    std::vector<std::shared_ptr<void>> deferred;
    t_timerThread = true;
    t_deferred = &deferred;
    WorkerArgs* args = static_cast<WorkerArgs*>(param);
    std::shared_ptr<StopSignal> stop = args->stop;
    CPlayTimer* timer = args->timer;
    while (WaitPeriod(*stop, 8)) {
        timer->Walk(true, *stop);
    }
    t_deferred = nullptr;
    return 1;
}

} // namespace klplay
