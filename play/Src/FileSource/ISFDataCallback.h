// What a file source hands the play graph: frames with their position mark, the raw frame
// bytes, the end of the data, resets and the seek flush.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>

namespace klplay {

class ISFDataCallback {
public:
    virtual ~ISFDataCallback() = default;
    // mark: 0 a frame to show, 1 decoded only to reach a seek target, 2 the target.
    virtual int OnFrame(int direction, SF_INDEX_INFO* entry, int mark) = 0;
    virtual int OnStreamData(const uint8_t* bytes, uint32_t length) = 0;
    virtual int OnFlush(int direction, SF_INDEX_INFO* entry, int flag) = 0;
    virtual int OnReset(int flag) = 0;
    virtual int OnSourceEnd() = 0;
    virtual int FlushFrame(int direction, int clear) = 0;
};

} // namespace klplay
