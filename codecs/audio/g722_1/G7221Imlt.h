// Inverse modulated lapped transform of one frame: a type-IV DCT of the coefficients with
// every odd one negated, the frame's magnitude shift undone, then sine window and
// overlap-add with the second half of the previous frame's aliased block. The transform
// is a plain sum (no 1/sqrt(n/2) factor): a region power index p stands for coefficients
// of rms 2^(p/2) in these units.
#pragma once

#include <cstdint>

namespace g7221 {

class G7221Imlt {
public:
    // n: samples per frame, 320 or 640.
    explicit G7221Imlt(int n);

    // coefs: n coefficients whose value is coef * 2^-shift (shift in -30..15). overlap: the
    // n/2 values kept from the previous call, updated. pcm: n samples, saturated to 16 bits.
    void Synthesize(const int16_t* coefs, int shift, int32_t* overlap, int16_t* pcm) const;

    // The type-IV DCT y[k] = sum x[i] 2^-shift cos(pi/n (i + 1/2)(k + 1/2)) in fixed point,
    // rounded to integers. Exposed for its accuracy test.
    void Dct4(const int16_t* x, int shift, int32_t* y) const;

    int Size() const { return m_n; }

private:
    int m_n;
    const void* m_tables;     // twiddles of the transform
    const int32_t* m_window;  // sin(pi * (i + 0.5) / (2n)) in Q30, i = 0 .. 2n-1
};

}  // namespace g7221
