// The exported face of the timer scheduler.
#pragma once

#include "infracore_export.h"

#include <cstdint>

namespace Tarvo {
namespace Vuzaz {

class TimerManagerInternal;

// The time source of the timer scheduler: readings in milliseconds (never decreasing) and
// the wait between passes. Tests install a virtual one.
class INFRACORE_EXPORT ITimerClock {
public:
    virtual ~ITimerClock();
    virtual uint64_t now() = 0;
    virtual void sleep(int milliseconds) = 0;
};

class INFRACORE_EXPORT CTimerManager {
public:
    static CTimerManager* instance();

    void dumpTimers();
    bool limitIdlePooled(int count);

    // Replaces the scheduler's clock (null: the real one). Scheduled timers keep their
    // distance from now. A clock must stay alive while installed; a clock whose sleep
    // blocks must release the scheduler when it is taken out.
    static void setClock(ITimerClock* clock);

    CTimerManager(const CTimerManager&) = delete;
    CTimerManager& operator=(const CTimerManager&) = delete;

private:
    CTimerManager();
    ~CTimerManager();
    TimerManagerInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
