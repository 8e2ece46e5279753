// 32-point DCT of the synthesis by even/odd halving, in 32-bit values with rounded 64-bit
// products: the plain form slot by slot and an AVX2 twin that runs eight slots side by side.
#include "Mp3Dct32.h"
#include "Mp3Simd.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct LeeTable {
    int32_t c[31];  // 1 / (2 cos(pi (2i + 1) / 2n)) for n = 32, 16, 8, 4, 2 in a row, Q27
    LeeTable()
    {
        for (int n = 32, at = 0; n >= 2; at += n / 2, n /= 2)
            for (int i = 0; i < n / 2; ++i) c[at + i] = int32_t(std::lround(0.5 / std::cos(kPi * (2 * i + 1) / (2 * n)) * (1 << 27)));
    }
};
// Built on first use, not when the library loads.
const LeeTable& Lee()
{
    static const LeeTable t;
    return t;
}

inline int32_t MulShift27(int32_t v, int32_t c) { return int32_t((int64_t(v) * c + (1 << 26)) >> 27); }

// Unnormalised DCT-II, X[k] = sum x[i] cos(pi (2i + 1) k / 2n): even outputs are the
// half-size transform of the folded sums, odd outputs the sums of neighbouring outputs of
// the half-size transform of the differences scaled by 1 / (2 cos(pi (2i + 1) / 2n)). For
// inputs below 2^25 every intermediate stays below 50.8 * 2^25, inside 32 bits.
template <int N>
inline void FastDct(int32_t* x, const int32_t* lee)
{
    constexpr int h = N / 2;
    int32_t e[h], o[h];
#pragma GCC unroll 16
    for (int i = 0; i < h; ++i) {
        e[i] = x[i] + x[N - 1 - i];
        o[i] = MulShift27(x[i] - x[N - 1 - i], lee[i]);
    }
    if constexpr (h > 1) {
        FastDct<h>(e, lee + h);
        FastDct<h>(o, lee + h);
    }
#pragma GCC unroll 16
    for (int k = 0; k < h; ++k) {
        x[2 * k] = e[k];
        x[2 * k + 1] = o[k] + (k + 1 < h ? o[k + 1] : 0);
    }
}

#ifdef MP3_SIMD_X86
template <int N>
__attribute__((target("avx2"))) inline void FastDct8(__m256i* x, const int32_t* lee)
{
    constexpr int h = N / 2;
    __m256i e[h], o[h];
    for (int i = 0; i < h; ++i) {
        e[i] = _mm256_add_epi32(x[i], x[N - 1 - i]);
        o[i] = Mp3MulShift8(_mm256_sub_epi32(x[i], x[N - 1 - i]), _mm256_set1_epi32(lee[i]), 27);
    }
    if constexpr (h > 1) {
        FastDct8<h>(e, lee + h);
        FastDct8<h>(o, lee + h);
    }
    for (int k = 0; k < h; ++k) {
        x[2 * k] = e[k];
        x[2 * k + 1] = k + 1 < h ? _mm256_add_epi32(o[k], o[k + 1]) : o[k];
    }
}

__attribute__((target("avx2"))) void Dct32Avx2(const int32_t* in, int32_t* out)
{
    const int32_t* lee = Lee().c;
    for (int t0 = 0; t0 < 18; t0 += 8) {
        // Slots past the 18th repeat the last one (their outputs land in the padding); eight
        // rows of eight values transposed give lanes that are slots.
        const int32_t* rows[8];
        for (int l = 0; l < 8; ++l) rows[l] = in + 32 * (t0 + l < 18 ? t0 + l : 17);
        __m256i x[32];
        for (int k0 = 0; k0 < 32; k0 += 8) {
            __m256i* r = x + k0;
            for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[l] + k0));
            Mp3Transpose8(r);
            for (int l = 0; l < 8; ++l) r[l] = _mm256_srai_epi32(_mm256_add_epi32(r[l], _mm256_set1_epi32(2)), 2);
        }
        FastDct8<32>(x, lee);
        // And back: each slot's outputs in a row.
        for (int m0 = 0; m0 < 32; m0 += 8) {
            Mp3Transpose8(x + m0);
            for (int l = 0; l < 8; ++l) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * (t0 + l) + m0), x[m0 + l]);
        }
    }
}
#endif

}  // namespace

void Mp3Dct32C(const int32_t* in, int32_t* out)
{
    const int32_t* lee = Lee().c;
    for (int t = 0; t < 18; ++t) {
        int32_t x[32];
        for (int k = 0; k < 32; ++k) x[k] = (in[32 * t + k] + 2) >> 2;
        FastDct<32>(x, lee);
        for (int m = 0; m < 32; ++m) out[32 * t + m] = x[m];
    }
}

Mp3Dct32Fn Mp3Dct32Avx2()
{
#ifdef MP3_SIMD_X86
    if (__builtin_cpu_supports("avx2")) return Dct32Avx2;
#endif
    return nullptr;
}

Mp3Dct32Fn Mp3SelectDct32() { return Mp3ChooseKernel<Mp3Dct32Avx2, Mp3Dct32C>(); }
