// Edge enhancement through the sharpening companion library (libCrispen.so), slot 1.
#pragma once

#include "IVideoAlgorithm.h"

#include <cstdint>

namespace klplay {

class CCrispenProc : public IVideoAlgorithm {
public:
    CCrispenProc();
    ~CCrispenProc() override = default;

    int IsStart() override;
    // start: pointer to the level (clamped to 0..6), extra: pointer to the algorithm mode.
    int Start(void* start, void* extra) override;
    int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) override;
    int Stop() override;

    int Level() const { return m_level; }
    int Mode() const { return m_mode; }

    static bool Bind();

private:
    int32_t m_running;
    int32_t m_level;
    int32_t m_mode;
};

} // namespace klplay
