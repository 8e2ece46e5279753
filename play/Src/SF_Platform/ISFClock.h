// The clock behind every "now", tick count and sleep of the playback library. The
// default follows CLOCK_MONOTONIC; tests install one they advance by hand.
#pragma once

#include <cstdint>

namespace klplay {

class ISFClock {
public:
    virtual ~ISFClock() = default;
    // Monotonic microseconds.
    virtual uint64_t Microseconds() = 0;
    // Milliseconds since an arbitrary start (32-bit, wraps).
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(unsigned milliseconds) = 0;
};

} // namespace klplay
