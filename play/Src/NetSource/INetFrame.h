// What a stream source hands the play graph.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>

namespace klplay {

class INetFrame {
public:
    virtual ~INetFrame() = default;
    virtual int OnFrame(intptr_t user, SF_FRAME_INFO* frame) = 0;
    virtual int OnStreamData(const uint8_t* bytes, uint32_t length) = 0;
    // flag 1 after a reset, 0 at the end of the input.
    virtual int OnFlush(int direction, SF_INDEX_INFO* entry, int flag) = 0;
    virtual int OnReset(int flag) = 0;
    virtual int OnSourceEnd() = 0;
    virtual int GetDecodeThreadNum() = 0;
    // Buffer thresholds in milliseconds.
    virtual int SetPlayMethod(int start, int slow, int fast, int failed) = 0;
};

} // namespace klplay
