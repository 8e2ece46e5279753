// Naive motion-compensation references from the closed forms: the luma prediction as one
// exact two-dimensional sum of the separable quarter-sample filters, the chroma prediction
// from the four bilinear weights, edge emulation as coordinate clamping. Samples are read
// through a callback S(x, y) so the references know nothing of plane layouts.
#pragma once

#include <cstdint>
#include <functional>

namespace svacmcref {

using Sampler = std::function<int(int x, int y)>;

struct Taps {
    int first;   // offset of the first tap
    int count;
    int tap[5];
    int gain;
};

// Fraction 0 (integer), 1 (quarter), 2 (half), 3 (three quarters).
inline const Taps& taps(int frac)
{
    static const Taps t[4] = {
        {0, 1, {1}, 1},
        {-2, 5, {-1, -2, 96, 42, -7}, 128},
        {-1, 4, {-1, 5, 5, -1}, 8},
        {-1, 5, {-7, 42, 96, -2, -1}, 128},
    };
    return t[frac];
}

inline int log2i(int v)
{
    int n = 0;
    while ((1 << n) < v)
        ++n;
    return n;
}

// Unclipped luma value at output (i, j) of quarter position (dx, dy).
inline int64_t luma_value(const Sampler& s, int i, int j, int dx, int dy)
{
    if ((dx & 1) && (dy & 1)) {
        const Taps& h = taps(2);
        int64_t centre = 0;
        for (int a = 0; a < h.count; ++a)
            for (int b = 0; b < h.count; ++b)
                centre += int64_t(h.tap[a]) * h.tap[b] * s(i + h.first + a, j + h.first + b);
        const int64_t full = s(i + (dx == 3 ? 1 : 0), j + (dy == 3 ? 1 : 0));
        return (centre + 64 * full + 64) >> 7;
    }
    const Taps& h = taps(dx);
    const Taps& v = taps(dy);
    int64_t sum = 0;
    for (int a = 0; a < h.count; ++a)
        for (int b = 0; b < v.count; ++b)
            sum += int64_t(h.tap[a]) * v.tap[b] * s(i + h.first + a, j + v.first + b);
    const int shift = log2i(h.gain * v.gain);
    return shift == 0 ? sum : (sum + (int64_t(1) << (shift - 1))) >> shift;
}

inline int clip(int64_t v, int max)
{
    return static_cast<int>(v < 0 ? 0 : (v > max ? max : v));
}

inline int luma(const Sampler& s, int i, int j, int dx, int dy, int max)
{
    return clip(luma_value(s, i, j, dx, dy), max);
}

inline int chroma(const Sampler& s, int c, int r, int x, int y)
{
    return ((8 - x) * (8 - y) * s(c, r) + x * (8 - y) * s(c + 1, r) + (8 - x) * y * s(c, r + 1) +
            x * y * s(c + 1, r + 1) + 32) >> 6;
}

inline int avg(int d, int p)
{
    return (d + p + 1) >> 1;
}

inline int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace svacmcref
