// The interface of every picture algorithm of the chain, and its slot numbers.
#pragma once

#include "Common/SFFrameInfo.h"

namespace klplay {

enum ALGORITHM_TYPE {
    ALGORITHM_DEHAZE = 0,
    ALGORITHM_SHARPEN = 1,
    ALGORITHM_IVSE = 2,
    ALGORITHM_STABLE = 3,
    ALGORITHM_FISHEYE = 4,
    ALGORITHM_SPLIT = 5,
    ALGORITHM_MOSAIC = 6,
};

class IVideoAlgorithm {
public:
    virtual ~IVideoAlgorithm() = default;
    virtual int IsStart() = 0;
    virtual int Start(void* start, void* extra) = 0;
    // 0 when the output holds the result, negative on failure.
    virtual int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) = 0;
    virtual int Stop() = 0;
    virtual int SetParams(int /*type*/, void* /*params*/, void* /*extra*/) { return 0; }
    virtual int Resize(int /*width*/, int /*height*/, int /*extra*/) { return 0; }
};

} // namespace klplay
