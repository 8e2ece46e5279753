/*
 * Multiplies samples by a sine window into a work buffer and runs FFmpeg's MDCT on it. Init must
 * succeed before either transform is called, and both share the work buffer, so one object serves
 * one call at a time.
 */
#include "CAacMdct.h"

#include <cmath>

namespace klplay {

CAacMdct::~CAacMdct()
{
    av_tx_uninit(&m_long);
    av_tx_uninit(&m_short);
}

bool CAacMdct::Init()
{
    // The standard's analysis transform: X[k] = 2 sum z[n] cos(2 pi / N (n + n0)(k + 1/2)).
    const float scale = 2.0f;
    if (av_tx_init(&m_long, &m_longFn, AV_TX_FLOAT_MDCT, 0, 1024, &scale, 0) < 0) return false;
    if (av_tx_init(&m_short, &m_shortFn, AV_TX_FLOAT_MDCT, 0, 128, &scale, 0) < 0) return false;
    for (int n = 0; n < 2048; ++n) m_longWindow[n] = float(std::sin(M_PI / 2048 * (n + 0.5)));
    for (int n = 0; n < 256; ++n) m_shortWindow[n] = float(std::sin(M_PI / 256 * (n + 0.5)));
    return true;
}

void CAacMdct::Long(const float* block, float* coef)
{
    for (int n = 0; n < 2048; ++n) m_work[n] = block[n] * m_longWindow[n];
    m_longFn(m_long, coef, m_work, sizeof(float));
}

void CAacMdct::EightShort(const float* block, float* coef)
{
    for (int w = 0; w < 8; ++w) {
        // Windows start at 448 to 1344, so the last ends at 1600 and 448 samples stay unused at
        // either end.
        const float* src = block + 448 + 128 * w;
        for (int n = 0; n < 256; ++n) m_work[n] = src[n] * m_shortWindow[n];
        m_shortFn(m_short, coef + 128 * w, m_work, sizeof(float));
    }
}

}  // namespace klplay
