// Forward MDCT of the AAC encoding core with the sine window: one long window of 2048
// samples into 1024 coefficients, or eight short windows of 256 samples (hop 128, starting
// 448 samples into the block) into 8 x 128 coefficients. Scaled as the standard's
// analysis filter bank, so a decoder gives back the input's sample values.
#pragma once

extern "C" {
#include <libavutil/tx.h>
}

namespace klplay {

class CAacMdct {
public:
    CAacMdct() = default;
    ~CAacMdct();
    CAacMdct(const CAacMdct&) = delete;
    CAacMdct& operator=(const CAacMdct&) = delete;

    // False when the transforms cannot be set up.
    bool Init();
    // block: 2048 samples (the previous frame, then the current one).
    void Long(const float* block, float* coef);
    void EightShort(const float* block, float* coef);

private:
    AVTXContext* m_long = nullptr;
    AVTXContext* m_short = nullptr;
    av_tx_fn m_longFn = nullptr;
    av_tx_fn m_shortFn = nullptr;
    alignas(64) float m_longWindow[2048] = {};
    alignas(64) float m_shortWindow[256] = {};
    alignas(64) float m_work[2048] = {};  // the transforms take aligned buffers
};

}  // namespace klplay
