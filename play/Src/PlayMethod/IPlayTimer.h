// What the play timer calls: the video tick (about every 4 ms, from a video worker) and
// the audio tick (about every 8 ms, from the audio thread).
#pragma once

namespace klplay {

class IPlayTimer {
public:
    virtual ~IPlayTimer() = default;
    virtual int OnTimer() = 0;
    virtual int OnAudioTimer() = 0;
};

// Where play methods register for ticks: the process-wide CPlayTimer, or a test's own.
class IPlayTimerService {
public:
    virtual ~IPlayTimerService() = default;
    // The registration handle (0..511) or -1.
    virtual int Register(IPlayTimer* object) = 0;
    // 1 when an object was registered under the handle and is removed; -1 otherwise.
    // Returns only after a running tick of that object has ended.
    virtual int Unregister(int handle) = 0;
};

} // namespace klplay
