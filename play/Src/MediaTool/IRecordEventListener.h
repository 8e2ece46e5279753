// What the recorders tell the port that owns them: stream parameter changes (the port may
// stop the recording or move it to another file), the bytes written and finished segments.
#pragma once

#include <cstdint>

namespace klplay {

class IRecordEventListener {
public:
    virtual ~IRecordEventListener() = default;
    // frameTime: seconds since 1970 of the frame's date and time. `path` is a zeroed
    // 512-byte buffer. 0 stops the recording; a set *reopen continues in `path`.
    virtual int OnFrameRateChanged(int frameRate, uint32_t frameTime, int* reopen, char* path) = 0;
    virtual int OnResolutionChanged(int width, int height, uint32_t frameTime, int* reopen, char* path) = 0;
    // The bytes just written at the 64-bit file offset (low, high). The result is ignored.
    virtual int OnRecordData(const uint8_t* data, uint32_t length, uint32_t offsetLow, uint32_t offsetHigh) = 0;
    // A finished segment file and its size in bytes.
    virtual int OnSegmentClosed(const char* path, uint64_t size) = 0;
};

} // namespace klplay
