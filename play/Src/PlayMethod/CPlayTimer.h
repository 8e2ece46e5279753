// The one process-wide clock of presentation: while objects are registered, up to 16
// video workers (one per processor) call every registered object's OnTimer about every
// 4 ms and one audio thread calls OnAudioTimer about every 8 ms.
//
// Stopping from a worker (the last object unregisters inside its own tick, as a stop or
// close from a display, audio or draw callback does) joins the other threads; the
// calling worker ends after its tick and is joined at the next start or at destruction.
#pragma once

#include "PlayMethod/IPlayTimer.h"
#include "SF_Platform/CSFEvent.h"
#include "SF_Platform/CSFMutex.h"
#include "SF_Platform/CSFThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <vector>

namespace klplay {

class CPlayTimer : public IPlayTimerService {
public:
    static constexpr int kSlots = 512;
    static constexpr int kMaxVideoWorkers = 16;

    CPlayTimer();
    ~CPlayTimer() override;
    CPlayTimer(const CPlayTimer&) = delete;
    CPlayTimer& operator=(const CPlayTimer&) = delete;

    // The process-wide instance, created on first use.
    static CPlayTimer* Instance();

    int Register(IPlayTimer* object) override;
    int Unregister(int handle) override;

    // Stops the workers and forgets every object (library unload); later registrations
    // start them again.
    void Shutdown();

    // Keeps an object alive until the current tick has returned when called on a timer
    // thread (a port closed from inside its own display or audio callback); elsewhere the
    // reference is dropped at once.
    static void DeferRelease(std::shared_ptr<void> object);
    static bool IsTimerThread();

    int VideoWorkerCount() const { return m_nVideoWorkers.load(); }
    int RegisteredCount() const { return m_nRegistered.load(); }
    // Threads started and not yet joined (workers, audio thread, stopped callers).
    int LiveThreadCount();

private:
    // The stop event of one start of the workers, with a flag the walk reads cheaply.
    struct StopSignal {
        CSFEvent event;
        std::atomic<bool> stopped{false};
    };
    struct WorkerArgs {
        CPlayTimer* timer;
        std::shared_ptr<StopSignal> stop;
        bool audio;
        int index;
    };
    int StartWorkers();
    int StopWorkers();
    void JoinRetired(bool all);
    static bool WaitPeriod(const StopSignal& stop, unsigned milliseconds);
    // Video worker `index` waits here while fewer objects are registered than its
    // number: extra workers only matter when several objects tick at once.
    bool WaitForWork(const StopSignal& stop, int index);
    void WakeWorkers();
    static unsigned VideoWorker(void* param);
    static unsigned AudioWorker(void* param);
    void Walk(bool audio, const StopSignal& stop);

    struct Slot {
        std::atomic<IPlayTimer*> object{nullptr};
        CSFMutex videoLock;
        CSFMutex audioLock;
    };
    Slot m_slots[kSlots];
    CSFMutex m_registry;
    std::atomic<int> m_active[kSlots];
    std::atomic<int> m_nActive{0};
    std::atomic<int> m_nVideoWorkers{0};
    std::atomic<int> m_nRegistered{0};

    std::unique_ptr<CSFThread> m_videoThreads[kMaxVideoWorkers];
    std::unique_ptr<CSFThread> m_audioThread;
    std::unique_ptr<WorkerArgs> m_videoArgs[kMaxVideoWorkers];
    std::unique_ptr<WorkerArgs> m_audioArgs;
    std::shared_ptr<StopSignal> m_stopEvent;
    std::mutex m_parkLock;
    std::condition_variable m_parkCond;
    // Workers that stopped the timer from their own tick: joined later.
    struct Retired {
        std::unique_ptr<CSFThread> thread;
        std::unique_ptr<WorkerArgs> args;
    };
    std::vector<Retired> m_retired;
};

} // namespace klplay
