// What the frame-detection pass reports to the play graph: one record per found event,
// with its start and end and the frame that carries it.
#pragma once

#include <cstdint>

namespace klplay {

// A found event: its kind (0x81 motion), its start and end as seven values each (year,
// month, day, hour, minute, second, and a seventh value of the data), and the frame
// rebuilt for it. The pointers are valid while the listener runs.
struct SF_FILEFRAME_RESULT {
    int32_t nType;
    int32_t* pStartTime;
    int32_t* pEndTime;
    uint8_t* pFrame;
    int32_t nFrameLen;
};

class ISFFileFrameInfoListener {
public:
    virtual ~ISFFileFrameInfoListener() = default;
    virtual void OnFileFrameInfo(SF_FILEFRAME_RESULT* result) = 0;
};

} // namespace klplay
