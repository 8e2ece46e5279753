// Stabilisation through the stabiliser companion library (libJitterless.so), slot 3.
#pragma once

#include "CDeHazeProc.h"
#include "IVideoAlgorithm.h"

#include <cstdint>

namespace klplay {

class CStableProc : public IVideoAlgorithm {
public:
    CStableProc();
    ~CStableProc() override = default;

    int IsStart() override;
    // start: an ALGORITHM_SIZE_PARAM {width, height, stride}; a size of 0 or less is
    // replaced by 352 x 288, stride 352, in it.
    int Start(void* start, void* extra) override;
    int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) override;
    int Stop() override;
    int Resize(int width, int height, int extra) override;

    static bool Bind();

private:
    void* m_handle;
    int32_t m_width;
    int32_t m_height;
    int32_t m_stride;
};

} // namespace klplay
