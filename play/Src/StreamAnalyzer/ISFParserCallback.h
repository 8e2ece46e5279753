// What the parser binding hands its owner: each parsed frame and each pushed block.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>

namespace klplay {

class ISFParserCallback {
public:
    virtual ~ISFParserCallback() = default;
    // -1 stops the block and drops what the parser holds.
    virtual int onOutputFrame(intptr_t user, SF_FRAME_INFO* frame) = 0;
    // rawStream: 1 once a frame of a raw stream type (PS, TS, ...) has been seen.
    virtual int OnRawData(const uint8_t* buffer, int length, int rawStream) = 0;
};

} // namespace klplay
