// Internal blocks of timers, pooled timer threads and the scheduler.
#pragma once

#include "vuzaz3/CRecursiveMutex.h"
#include "vuzaz3/CSemaphore.h"
#include "vuzaz3/CThread.h"
#include "vuzaz3/CTimer.h"
#include "vuzaz3/CTimerManager.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Tarvo {
namespace Vuzaz {

class CTimerThread;

struct TimerInternal {
    uint64_t runningTime = 0; // microseconds spent in callbacks while statistics are on
    uint64_t dueTime = 0;
    uint64_t lastCallTime = 0;
    uint32_t period = 0;
    uint32_t timeout = 0;
    CTimer::Proc proc;
    unsigned long param = 0;
    char name[32] = {0};
    bool started = false;
    bool called = false;
    bool linked = false;
    TimerInternal* prev = nullptr;
    TimerInternal* next = nullptr;
    CTimerThread* runningThread = nullptr;
    std::atomic<bool> statistics{false};
};

class CTimerThread : public CThread {
public:
    CTimerThread();
    ~CTimerThread() override;

    CTimer::Proc proc;
    unsigned long param = 0;
    CSemaphore semaphore{0};
    CTimerThread* nextIdle = nullptr;
    TimerInternal* timer = nullptr;
    std::atomic<bool> exitFlag{false};

    void stopAndDelete();

private:
    void threadProc() override;
};

class TimerManagerInternal : public CThread {
public:
    static TimerManagerInternal* instance();
    static TimerManagerInternal* existing();

    CRecursiveMutex lock;
    CTimerThread* idle = nullptr;
    uint64_t schedulerTime = 0;
    TimerInternal* head = nullptr;
    int idleLimit = -1;
    int idleCount = 0;

    void insert(TimerInternal* t);
    void unlink(TimerInternal* t);
    bool dispatch(TimerInternal* t);
    // Returns a thread to the pool; fills cut with the threads past the idle limit.
    void putTimerThread(CTimerThread* thread, std::vector<CTimerThread*>& cut);
    uint64_t now();

private:
    TimerManagerInternal();
    ~TimerManagerInternal() override;
    void threadProc() override;
};

} // namespace Vuzaz
} // namespace Tarvo
