// Time for the link library: every wait and time-out reads this clock, so that tests can
// run the detection and switching windows in virtual time.
#pragma once

#include <cstdint>

namespace vqrlinker {

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint64_t NowMs() = 0;           // monotonic milliseconds
    virtual void SleepMs(uint32_t ms) = 0;
};

// The system's monotonic clock and real sleeps.
IClock& SystemClock();

}  // namespace vqrlinker
