// A timer calls a functor after a delay and then, if asked, every period, on a pool of
// worker threads fed by one scheduler thread ("TimerManager").
#pragma once

#include "infracore_export.h"
#include "vuzaz3/TFunction.h"

namespace Tarvo {
namespace Vuzaz {

struct TimerInternal;

class INFRACORE_EXPORT CTimer {
public:
    typedef TFunction1<void, unsigned long> Proc;

    explicit CTimer(char const* name);
    virtual ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // delay and period in milliseconds (period 0: one shot); timeout is the watchdog
    // time-out of each call (0: none).
    bool start(Proc proc, unsigned int delay, unsigned int period = 0, unsigned long param = 0,
               unsigned int timeout = 0);
    bool stop(bool callNow = false);
    bool stopAndWait();
    void setPeriodTime(unsigned int period);
    void enableStat(bool on);

    char const* getName();
    void setName(char const* name);
    bool isStarted();
    bool isCalled();
    bool isRunning();

private:
    friend class TimerManagerInternal;
    friend class CTimerThread;
    TimerInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
