// Dehazing through the dehazing companion library (libdehazing.so), slot 0 of the chain.
#pragma once

#include "IVideoAlgorithm.h"

#include <cstdint>

namespace klplay {

// Start record of dehazing, analysis effects and stabilisation.
struct ALGORITHM_SIZE_PARAM {
    int32_t width;
    int32_t height;
    int32_t third; // 0 for dehazing, the luma stride for the other two
};

struct DEHAZE_PARAM {
    int32_t value[4]; // handed to the library in this order
};

class CDeHazeProc : public IVideoAlgorithm {
public:
    CDeHazeProc();
    ~CDeHazeProc() override = default;

    int IsStart() override;
    // start: an ALGORITHM_SIZE_PARAM; a size of 0 or less is replaced by 352 x 288 in it.
    int Start(void* start, void* extra) override;
    int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) override;
    int Stop() override;
    // params: a DEHAZE_PARAM.
    int SetParams(int type, void* params, void* extra) override;
    int Resize(int width, int height, int extra) override;

    static bool Bind();

private:
    void* m_handle;
    DEHAZE_PARAM m_params;
    ALGORITHM_SIZE_PARAM m_size;
};

} // namespace klplay
