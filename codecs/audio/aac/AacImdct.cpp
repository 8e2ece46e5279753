// DCT-IV through a complex FFT of a quarter of the window length: pre-twiddle, FFT with a
// halving per stage (so values cannot grow), post-twiddle. Scaled by 1/n overall.
#include "AacCore.h"
#include "AacTables.h"

namespace aac {

namespace {

struct Cpx {
    int32_t re, im;
};

// Complex product with a Q31 twiddle, rounded.
inline Cpx Mul(int32_t re, int32_t im, const int32_t* w, int shift)
{
    const int64_t r = int64_t(re) * w[0] - int64_t(im) * w[1];
    const int64_t i = int64_t(re) * w[1] + int64_t(im) * w[0];
    const int64_t half = int64_t(1) << (shift - 1);
    return {int32_t((r + half) >> shift), int32_t((i + half) >> shift)};
}

void Fft(Cpx* z, int n, const int32_t (*tw)[2], int twStride)
{
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            const Cpx t = z[i];
            z[i] = z[j];
            z[j] = t;
        }
    }
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len >> 1;
        const int step = (n / len) * twStride;
        for (int s = 0; s < n; s += len) {
            for (int k = 0; k < half; ++k) {
                Cpx& a = z[s + k];
                Cpx& b = z[s + k + half];
                const Cpx t = Mul(b.re, b.im, tw[k * step], 31);
                const int64_t ar = a.re, ai = a.im;
                a = {int32_t((ar + t.re + 1) >> 1), int32_t((ai + t.im + 1) >> 1)};
                b = {int32_t((ar - t.re + 1) >> 1), int32_t((ai - t.im + 1) >> 1)};
            }
        }
    }
}

int32_t SatShiftLeft(int64_t v, int s)
{
    const int64_t r = v * (int64_t(1) << s);
    return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : int32_t(r);
}

}  // namespace

void InverseDct4(int32_t* x, int n, int guard)
{
    const DerivedTables& t = Derived();
    const int m = n / 2;
    const int32_t (*pre)[2] = n == 1024 ? t.preLong : t.preShort;
    const int32_t (*post)[2] = n == 1024 ? t.postLong : t.postShort;
    // The FFT keeps values within sqrt(2) of the input's largest: leave it room.
    const int pre_shift = guard < 1 ? 1 - guard : 0;
    Cpx z[512];
    for (int k = 0; k < m; ++k) {
        const int32_t re = x[2 * k] >> pre_shift, im = x[n - 1 - 2 * k] >> pre_shift;
        z[k] = Mul(re, im, pre[k], 31);
    }
    Fft(z, m, t.fftTwiddle512, 512 / m);
    for (int k = 0; k < m; ++k) {
        const Cpx u = Mul(z[k].re, z[k].im, post[k], 32);
        x[2 * k] = SatShiftLeft(u.re, pre_shift);
        x[n - 1 - 2 * k] = SatShiftLeft(-int64_t(u.im), pre_shift);
    }
}

}  // namespace aac
