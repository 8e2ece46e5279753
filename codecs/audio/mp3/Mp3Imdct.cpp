// Long-block IMDCT in 32-bit values with rounded 64-bit products: the plain form and an
// AVX2 twin that runs eight subbands side by side, one per lane.
#include "Mp3Imdct.h"

#include <cmath>

#include "Mp3Simd.h"

#ifdef MP3_SIMD_X86
#define MP3_IMDCT_X86 1
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
// Block scaling shifts a subband's lines up by at most this much: enough to keep the
// rounding far below the output's resolution, small enough that the overlap folded into
// the windowed product stays inside 64 bits.
constexpr int kMaxUp = 6;

struct ImdctTables {
    int32_t dct4pre[18];  // 2 cos(pi (2k + 1) / 72), Q29
    int32_t lee18[9];     // 1 / (2 cos(pi (2i + 1) / 36)), Q28
    int32_t cos9[9][5];   // 9-point DCT-II on folded inputs, Q30
    int32_t win[4][36];   // long windows by block type, Q30
    int32_t imdct12[12][6];  // short window x cosine, Q30
    ImdctTables()
    {
        for (int i = 0; i < 12; ++i) {
            const double w = std::sin(kPi / 12 * (i + 0.5));
            for (int k = 0; k < 6; ++k)
                imdct12[i][k] = int32_t(std::lround(w * std::cos(kPi / 24 * (2 * i + 1 + 6) * (2 * k + 1)) * (1 << 30)));
        }
        for (int k = 0; k < 18; ++k) dct4pre[k] = int32_t(std::lround(2 * std::cos(kPi * (2 * k + 1) / 72) * (1 << 29)));
        for (int i = 0; i < 9; ++i) lee18[i] = int32_t(std::lround(0.5 / std::cos(kPi * (2 * i + 1) / 36) * (1 << 28)));
        for (int k = 0; k < 9; ++k)
            for (int n = 0; n < 5; ++n) cos9[k][n] = int32_t(std::lround(std::cos(kPi * k * (2 * n + 1) / 18) * (1 << 30)));
        for (int bt = 0; bt < 4; ++bt) {
            for (int i = 0; i < 36; ++i) {
                double w;
                if (bt == 0 || (bt == 1 && i < 18) || (bt == 3 && i >= 18)) w = std::sin(kPi / 36 * (i + 0.5));
                else if (bt == 1) w = i < 24 ? 1 : i < 30 ? std::sin(kPi / 12 * (i - 18 + 0.5)) : 0;
                else if (bt == 3) w = i < 6 ? 0 : i < 12 ? std::sin(kPi / 12 * (i - 6 + 0.5)) : 1;
                else w = 0;
                win[bt][i] = int32_t(std::lround(w * (1 << 30)));
            }
        }
    }
};
// Built on first use, not when the library loads.
const ImdctTables& Tables()
{
    static const ImdctTables t;
    return t;
}

// Rounded product: the truncation's bias would add up across the transform's sums.
inline int32_t MulShift(int32_t v, int32_t c, int sh) { return int32_t((int64_t(v) * c + (int64_t(1) << (sh - 1))) >> sh); }

// 9-point DCT-II, X[k] = sum x[n] cos(pi k (2n + 1) / 18): even outputs from the folded
// sums (and the middle input), odd ones from the differences.
inline void Dct9(const int32_t* x, int32_t* out)
{
    const ImdctTables& kI = Tables();
    int32_t s[5], d[4];
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) s[n] = x[n] + x[8 - n], d[n] = x[n] - x[8 - n];
    s[4] = x[4];
#pragma GCC unroll 5
    for (int k = 0; k < 9; k += 2) {
        int64_t acc = 1 << 29;
#pragma GCC unroll 5
        for (int n = 0; n < 5; ++n) acc += int64_t(s[n]) * kI.cos9[k][n];
        out[k] = int32_t(acc >> 30);
    }
#pragma GCC unroll 4
    for (int k = 1; k < 9; k += 2) {
        int64_t acc = 1 << 29;
#pragma GCC unroll 4
        for (int n = 0; n < 4; ++n) acc += int64_t(d[n]) * kI.cos9[k][n];
        out[k] = int32_t(acc >> 30);
    }
}

// 18-point DCT-IV, z[m] = sum in[k] cos(pi (2m + 1) (2k + 1) / 72) / 8: the inputs scaled by
// 2 cos(pi (2k + 1) / 72) give a DCT-II whose outputs are z[m] + z[m - 1]; the DCT-II is
// split into two 9-point ones (even outputs from sums, odd from scaled differences). With
// |in| below 2^28 every intermediate stays below 34.2 * 2^25.
void Dct4x18(const int32_t* in, int32_t* z)
{
    const ImdctTables& kI = Tables();
    int32_t u[18];
#pragma GCC unroll 18
    for (int k = 0; k < 18; ++k) u[k] = MulShift(in[k], kI.dct4pre[k], 32);
    int32_t e[9], o[9], E[9], O[9];
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
        e[i] = u[i] + u[17 - i];
        o[i] = MulShift(u[i] - u[17 - i], kI.lee18[i], 28);
    }
    Dct9(e, E);
    Dct9(o, O);
    z[0] = (E[0] + 1) >> 1;
#pragma GCC unroll 17
    for (int m = 1; m < 18; ++m) {
        const int32_t U = m & 1 ? O[m / 2] + (m / 2 + 1 < 9 ? O[m / 2 + 1] : 0) : E[m / 2];
        z[m] = U - z[m - 1];
    }
}

int32_t Clamp(int64_t v) { return v > kMp3SubbandLimit ? kMp3SubbandLimit : v < -kMp3SubbandLimit ? -kMp3SubbandLimit : int32_t(v); }

#ifdef MP3_IMDCT_X86
// Sums of products kept in 64 bits: even lanes and odd lanes apart.
struct Acc8 {
    __m256i ev, od;
};
__attribute__((target("avx2"))) inline void Mac8(Acc8& a, __m256i v, int32_t c)
{
    const __m256i cc = _mm256_set1_epi32(c);
    a.ev = _mm256_add_epi64(a.ev, _mm256_mul_epi32(v, cc));
    a.od = _mm256_add_epi64(a.od, _mm256_mul_epi32(_mm256_srli_epi64(v, 32), cc));
}
__attribute__((target("avx2"))) inline __m256i Round30(const Acc8& a)
{
    const __m256i r = _mm256_set1_epi64x(int64_t(1) << 29);
    const __m256i ev = _mm256_srli_epi64(_mm256_add_epi64(a.ev, r), 30);
    const __m256i od = _mm256_slli_epi64(_mm256_add_epi64(a.od, r), 2);
    return _mm256_blend_epi32(ev, od, 0xAA);
}

__attribute__((target("avx2"))) void Dct9x8(const __m256i* x, __m256i* out)
{
    const ImdctTables& kI = Tables();
    __m256i s[5], d[4];
    for (int n = 0; n < 4; ++n) s[n] = _mm256_add_epi32(x[n], x[8 - n]), d[n] = _mm256_sub_epi32(x[n], x[8 - n]);
    s[4] = x[4];
    for (int k = 0; k < 9; k += 2) {
        Acc8 a{_mm256_setzero_si256(), _mm256_setzero_si256()};
        for (int n = 0; n < 5; ++n) Mac8(a, s[n], kI.cos9[k][n]);
        out[k] = Round30(a);
    }
    for (int k = 1; k < 9; k += 2) {
        Acc8 a{_mm256_setzero_si256(), _mm256_setzero_si256()};
        for (int n = 0; n < 4; ++n) Mac8(a, d[n], kI.cos9[k][n]);
        out[k] = Round30(a);
    }
}

// Lanes of floor(p / 2^sh) clamped to the subband bound, for 64-bit p and per-lane sh.
__attribute__((target("avx2"))) inline __m256i ShiftClamp64(__m256i p, __m256i sh)
{
    const __m256i hi = _mm256_sllv_epi64(_mm256_set1_epi64x(int64_t(kMp3SubbandLimit) + 1), sh);
    const __m256i lo = _mm256_sllv_epi64(_mm256_set1_epi64x(-int64_t(kMp3SubbandLimit)), sh);
    const __m256i big = _mm256_cmpgt_epi64(p, _mm256_sub_epi64(hi, _mm256_set1_epi64x(1)));
    const __m256i small = _mm256_cmpgt_epi64(lo, p);
    // A logical shift of p + 2^62 (positive) less 2^(62 - sh) is the arithmetic shift of p.
    const __m256i bias = _mm256_set1_epi64x(int64_t(1) << 62);
    __m256i v = _mm256_sub_epi64(_mm256_srlv_epi64(_mm256_add_epi64(p, bias), sh), _mm256_srlv_epi64(bias, sh));
    v = _mm256_blendv_epi8(v, _mm256_set1_epi64x(kMp3SubbandLimit), big);
    return _mm256_blendv_epi8(v, _mm256_set1_epi64x(uint32_t(-kMp3SubbandLimit)), small);
}

__attribute__((target("avx2"))) void ImdctLong8Avx2(const int32_t* in, int blockType, int32_t* ov, int32_t* out)
{
    const ImdctTables& kI = Tables();
    // Lanes are subbands: rows of 18 lines transposed in blocks of eight (lines 10..17 for
    // the last two).
    __m256i x[18], r[8];
    static const int kStarts[3] = {0, 8, 10};
    for (int k0 : kStarts) {
        for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 18 * l + k0));
        Mp3Transpose8(r);
        for (int k = k0 == 10 ? 6 : 0; k < 8; ++k) x[k0 + k] = r[k];
    }
    __m256i mag = _mm256_setzero_si256();
    for (int k = 0; k < 18; ++k) mag = _mm256_or_si256(mag, _mm256_abs_epi32(x[k]));
    // Per lane: up = min(leading zeros - 4, kMaxUp), from the magnitude's bit length.
    alignas(32) int32_t m[8], up[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(m), mag);
    for (int l = 0; l < 8; ++l) {
        const int lz = m[l] ? __builtin_clz(uint32_t(m[l])) - 4 : kMaxUp;
        up[l] = lz < 0 ? 0 : lz < kMaxUp ? lz : kMaxUp;
    }
    const __m256i upv = _mm256_load_si256(reinterpret_cast<const __m256i*>(up));
    __m256i u[18];
    for (int k = 0; k < 18; ++k) u[k] = Mp3MulShift8(_mm256_sllv_epi32(x[k], upv), _mm256_set1_epi32(kI.dct4pre[k]), 32);
    __m256i e[9], o[9], E[9], O[9];
    for (int i = 0; i < 9; ++i) {
        e[i] = _mm256_add_epi32(u[i], u[17 - i]);
        o[i] = Mp3MulShift8(_mm256_sub_epi32(u[i], u[17 - i]), _mm256_set1_epi32(kI.lee18[i]), 28);
    }
    Dct9x8(e, E);
    Dct9x8(o, O);
    __m256i z[18];
    z[0] = _mm256_srai_epi32(_mm256_add_epi32(E[0], _mm256_set1_epi32(1)), 1);
    for (int mi = 1; mi < 18; ++mi) {
        const __m256i U = mi & 1 ? (mi / 2 + 1 < 9 ? _mm256_add_epi32(O[mi / 2], O[mi / 2 + 1]) : O[mi / 2]) : E[mi / 2];
        z[mi] = _mm256_sub_epi32(U, z[mi - 1]);
    }
    // Windowing at shift 27 + up per lane; the overlap enters the product as ov << shift.
    const __m256i sh32 = _mm256_add_epi32(upv, _mm256_set1_epi32(27));
    const __m256i shEv = _mm256_and_si256(sh32, _mm256_set1_epi64x(0xFFFFFFFF));
    const __m256i shOd = _mm256_srli_epi64(sh32, 32);
    const __m256i rEv = _mm256_sllv_epi64(_mm256_set1_epi64x(1), _mm256_sub_epi64(shEv, _mm256_set1_epi64x(1)));
    const __m256i rOd = _mm256_sllv_epi64(_mm256_set1_epi64x(1), _mm256_sub_epi64(shOd, _mm256_set1_epi64x(1)));
    const int32_t* w = kI.win[blockType];
    const __m256i signs = _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i evenOdd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (int j = 0; j < 18; ++j) {
        // Output j (first half) and 18 + j (second half) from z: outputs 0..8 are z[9..17],
        // 9..17 are -z[17..9], 18..26 are -z[8..0] and 27..35 are -z[0..8].
        const __m256i a = j < 9 ? z[j + 9] : _mm256_sub_epi32(zero, z[26 - j]);
        const __m256i b = j < 9 ? _mm256_sub_epi32(zero, z[8 - j]) : _mm256_sub_epi32(zero, z[j - 9]);
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ov + 32 * j));
        const __m256i ca = _mm256_set1_epi32(w[j]), cb = _mm256_set1_epi32(w[j + 18]);
        // The overlap's even and odd lanes sign-extended to 64 bits.
        const __m256i ps = _mm256_permutevar8x32_epi32(p, evenOdd);
        const __m256i pE = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(ps));
        const __m256i pO = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(ps, 1));
        __m256i ye = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, ca), rEv), _mm256_sllv_epi64(pE, shEv));
        __m256i yo = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), ca), rOd), _mm256_sllv_epi64(pO, shOd));
        __m256i v = _mm256_blend_epi32(ShiftClamp64(ye, shEv), _mm256_slli_epi64(ShiftClamp64(yo, shOd), 32), 0xAA);
        if (j & 1) v = _mm256_sign_epi32(v, signs);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j), v);
        const __m256i qe = _mm256_add_epi64(_mm256_mul_epi32(b, cb), rEv);
        const __m256i qo = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(b, 32), cb), rOd);
        const __m256i q = _mm256_blend_epi32(ShiftClamp64(qe, shEv), _mm256_slli_epi64(ShiftClamp64(qo, shOd), 32), 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ov + 32 * j), q);
    }
}
// Lanes of a 64-bit value clamped to the subband bound, the result in the low 32 bits.
__attribute__((target("avx2"))) inline __m256i Clamp64(__m256i v)
{
    const __m256i hi = _mm256_set1_epi64x(kMp3SubbandLimit), lo = _mm256_set1_epi64x(-int64_t(kMp3SubbandLimit));
    v = _mm256_blendv_epi8(v, hi, _mm256_cmpgt_epi64(v, hi));
    return _mm256_blendv_epi8(v, lo, _mm256_cmpgt_epi64(lo, v));
}

__attribute__((target("avx2"))) void ImdctShort8Avx2(const int32_t* in, int32_t* ov, int32_t* out)
{
    const ImdctTables& kI = Tables();
    __m256i x[18], r[8];
    static const int kStarts[3] = {0, 8, 10};
    for (int k0 : kStarts) {
        for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 18 * l + k0));
        Mp3Transpose8(r);
        for (int k = k0 == 10 ? 6 : 0; k < 8; ++k) x[k0 + k] = r[k];
    }
    // y[n] of the 36 outputs in 64-bit lanes, even and odd subbands apart; each of the three
    // windows' 12 products floor-shifted by 30 (p + 2^62 is positive, so a logical shift).
    __m256i yEv[36], yOd[36];
    for (int n = 0; n < 36; ++n) yEv[n] = yOd[n] = _mm256_setzero_si256();
    const __m256i bias = _mm256_set1_epi64x(int64_t(1) << 62), unbias = _mm256_set1_epi64x(int64_t(1) << 32);
    for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < 12; ++i) {
            Acc8 a{bias, bias};
            for (int k = 0; k < 6; ++k) Mac8(a, x[3 * k + w], kI.imdct12[i][k]);
            const int n = 6 + 6 * w + i;
            yEv[n] = _mm256_add_epi64(yEv[n], _mm256_sub_epi64(_mm256_srli_epi64(a.ev, 30), unbias));
            yOd[n] = _mm256_add_epi64(yOd[n], _mm256_sub_epi64(_mm256_srli_epi64(a.od, 30), unbias));
        }
    }
    const __m256i signs = _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1);
    const __m256i evenOdd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    // Even lanes stay in place; odd lanes come from the odd sums' low halves.
    const __m256i oddBack = _mm256_setr_epi32(0, 0, 2, 2, 4, 4, 6, 6);
    for (int j = 0; j < 18; ++j) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ov + 32 * j));
        const __m256i ps = _mm256_permutevar8x32_epi32(p, evenOdd);
        const __m256i pE = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(ps));
        const __m256i pO = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(ps, 1));
        const __m256i e = Clamp64(_mm256_add_epi64(yEv[j], pE)), o = Clamp64(_mm256_add_epi64(yOd[j], pO));
        __m256i v = _mm256_blend_epi32(e, _mm256_permutevar8x32_epi32(o, oddBack), 0xAA);
        if (j & 1) v = _mm256_sign_epi32(v, signs);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j), v);
        const __m256i qe = Clamp64(yEv[j + 18]), qo = Clamp64(yOd[j + 18]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ov + 32 * j), _mm256_blend_epi32(qe, _mm256_permutevar8x32_epi32(qo, oddBack), 0xAA));
    }
}
#endif

}  // namespace

void Mp3ImdctShortC(const int32_t* in, int32_t* ov, int32_t* out, bool odd)
{
    const ImdctTables& kI = Tables();
    int64_t y[36] = {};
    for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < 12; ++i) {
            int64_t acc = 0;
            for (int k = 0; k < 6; ++k) acc += int64_t(in[3 * k + w]) * kI.imdct12[i][k];
            y[6 + 6 * w + i] += acc >> 30;
        }
    }
    for (int i = 0; i < 18; ++i) {
        const int32_t v = Clamp(y[i] + ov[32 * i]);
        out[32 * i] = odd && (i & 1) ? -v : v;
        ov[32 * i] = Clamp(y[i + 18]);
    }
}

void Mp3ImdctShort8C(const int32_t* in, int32_t* ov, int32_t* out)
{
    for (int l = 0; l < 8; ++l) Mp3ImdctShortC(in + 18 * l, ov + l, out + l, l & 1);
}

Mp3ImdctShort8Fn Mp3ImdctShort8Avx2()
{
#ifdef MP3_IMDCT_X86
    if (__builtin_cpu_supports("avx2")) return ImdctShort8Avx2;
#endif
    return nullptr;
}

Mp3ImdctShort8Fn Mp3SelectImdctShort8() { return Mp3ChooseKernel<Mp3ImdctShort8Avx2, Mp3ImdctShort8C>(); }

void Mp3ImdctLongC(const int32_t* in, int blockType, int32_t* ov, int32_t* out, bool odd)
{
    const ImdctTables& kI = Tables();
    // Block scaling: the subband's lines shifted up (while below 2^28) keep the transform's
    // rounding far below the output's resolution.
    uint32_t mag = 0;
    for (int k = 0; k < 18; ++k) mag |= uint32_t(in[k] < 0 ? -in[k] : in[k]);
    int up = mag ? __builtin_clz(mag) - 4 : kMaxUp;
    if (up > kMaxUp) up = kMaxUp;
    if (up < 0) up = 0;  // lines past the bound: the sums may wrap, but nothing is undefined
    int32_t scaled[18], z[18];
    for (int k = 0; k < 18; ++k) scaled[k] = int32_t(uint32_t(in[k]) << up);
    Dct4x18(scaled, z);
    const int sh = 27 + up;
    const int64_t r = int64_t(1) << (sh - 1);
    const int32_t* w = kI.win[blockType];
    for (int j = 0; j < 18; ++j) {
        // Outputs 0..8 are z[9..17], 9..17 are -z[17..9], 18..26 are -z[8..0], 27..35 -z[0..8].
        const int64_t a = j < 9 ? z[j + 9] : -int64_t(z[26 - j]);
        const int64_t b = j < 9 ? -int64_t(z[8 - j]) : -int64_t(z[j - 9]);
        const int32_t v = Clamp(((a * w[j] + r) >> sh) + ov[32 * j]);
        out[32 * j] = odd && (j & 1) ? -v : v;
        ov[32 * j] = Clamp((b * w[j + 18] + r) >> sh);
    }
}

void Mp3ImdctLong8C(const int32_t* in, int blockType, int32_t* ov, int32_t* out)
{
    for (int l = 0; l < 8; ++l) Mp3ImdctLongC(in + 18 * l, blockType, ov + l, out + l, l & 1);
}

Mp3ImdctLong8Fn Mp3ImdctLong8Avx2()
{
#ifdef MP3_IMDCT_X86
    if (__builtin_cpu_supports("avx2")) return ImdctLong8Avx2;
#endif
    return nullptr;
}

Mp3ImdctLong8Fn Mp3SelectImdctLong8() { return Mp3ChooseKernel<Mp3ImdctLong8Avx2, Mp3ImdctLong8C>(); }
