// Loop-filter slots replaced by recorders of each kernel call (kind, sample pointer, stride,
// thresholds, clipping values and strengths), for the tests of the deblocking driver.
#pragma once

#include <cstring>
#include <vector>

#include "decoder_internal.h"

namespace deblocktest {

struct Call {
    int kind;
    const uint8_t* pix;
    int stride, alpha, beta, tc0, tc1, bs0, bs1;
    bool operator==(const Call& o) const
    {
        return kind == o.kind && pix == o.pix && stride == o.stride && alpha == o.alpha && beta == o.beta &&
               tc0 == o.tc0 && tc1 == o.tc1 && bs0 == o.bs0 && bs1 == o.bs1;
    }
};

inline std::vector<Call> g_calls;

template <int Kind>
void record(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0, const uint8_t* bs)
{
    g_calls.push_back({Kind, pix, stride, alpha, beta, tc0[0], tc0[1], bs[0], bs[1]});
}

// Replaces the loop-filter slots with the recorders while alive.
class RecordingSlots {
public:
    RecordingSlots()
    {
        std::memcpy(saved_, svac_dsp.loop_filter, sizeof saved_);
        for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
            svac_dsp.loop_filter[SVAC_LF_LUMA_VER][row] = record<SVAC_LF_LUMA_VER>;
            svac_dsp.loop_filter[SVAC_LF_LUMA_HOR][row] = record<SVAC_LF_LUMA_HOR>;
            svac_dsp.loop_filter[SVAC_LF_CHROMA_VER][row] = record<SVAC_LF_CHROMA_VER>;
            svac_dsp.loop_filter[SVAC_LF_CHROMA_HOR][row] = record<SVAC_LF_CHROMA_HOR>;
        }
    }
    ~RecordingSlots() { std::memcpy(svac_dsp.loop_filter, saved_, sizeof saved_); }
    RecordingSlots(const RecordingSlots&) = delete;
    RecordingSlots& operator=(const RecordingSlots&) = delete;

private:
    svac_loop_filter_fn saved_[SVAC_LF_KINDS][SVAC_DSP_ROWS];
};

}  // namespace deblocktest
