// The G.729 adaptive post-filter of one decoder channel: long-term filter around the pitch
// delay with 1/8 resolution, short-term filter A(z/0.55)/A(z/0.7) with tilt compensation,
// and adaptive gain control.
#pragma once

#include <cstdint>

namespace g729 {

constexpr int kOrder = 10;
constexpr int kSubLen = 40;
constexpr int kPitMax = 143;
constexpr int kResHistory = kPitMax + 8 + 1;  // residual history of the long-term filter

class G729PostFilter {
public:
    // Filters one subframe in place: speech[0..39], with the subframe's unfiltered
    // predecessors in speech[-10..-1]; az is the subframe's LP filter (Q12, a[0] = 1).
    void Process(const int16_t* az, int pitchDelay, int16_t* speech);

private:
    void Filter(const int16_t* az, int pitchDelay, int16_t* speech);
    int LongTermFilter(int pitchDelay, int16_t* residualFilt);
    int16_t TiltCoefficient(int16_t* lpGn, const int16_t* lpGd, int16_t* speech);
    void AdaptiveGainControl(int32_t before, int32_t after, int16_t* speech);

    int16_t residual_[kSubLen + kResHistory] = {};
    int16_t posFilter_[kSubLen + kOrder] = {};
    int16_t htPrev_ = 0;
    int16_t gainPrev_ = 16384;
};

}  // namespace g729
