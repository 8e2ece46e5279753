// The forward transform and quantisation of two blocks at once: block a in the low 128-bit
// lane, block b in the high one. Every step is the SSE2 path's, lane by lane.
#include "JpegDct.h"

#include <immintrin.h>

namespace klplay {

namespace {

// Transposes an 8 x 8 matrix of 16-bit words per lane, in place. The unpacks never cross the
// 128-bit boundary, so the two blocks cannot mix.
inline void Transpose(__m256i* r)
{
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Lanes 0-3 of the operands come interleaved in aLo, 4-7 in aHi, so each madd yields one weighted
// pair sum per 32-bit lane. A null b drops the second pair, and wb is then ignored.
template <int kShift>
inline __m256i Rotate(const __m256i& aLo, const __m256i& aHi, __m256i wa, const __m256i* b, __m256i wb,
                      __m256i round)
{
    __m256i l = _mm256_madd_epi16(aLo, wa), h = _mm256_madd_epi16(aHi, wa);
    if (b) {
        l = _mm256_add_epi32(l, _mm256_madd_epi16(b[0], wb));
        h = _mm256_add_epi32(h, _mm256_madd_epi16(b[1], wb));
    }
    // The pack works within each 128-bit lane, so it undoes the lo/hi unpacking and every word
    // returns to its own position.
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(l, round), kShift),
                              _mm256_srai_epi32(_mm256_add_epi32(h, round), kShift));
}

// The first pass leaves its results times 4 for precision; the second removes that and the
// transform's factor of 8. For a flat block of 138s, each sample is 10 after the level shift: 80
// << 2 = 320, then (8 * 320 + 16) >> 5 = 80.
template <bool kSecond>
inline void Pass(const __m256i* x, const JpegDctWeights& w, __m256i* out)
{
    const __m256i t0 = _mm256_add_epi16(x[0], x[7]), t7 = _mm256_sub_epi16(x[0], x[7]);
    const __m256i t1 = _mm256_add_epi16(x[1], x[6]), t6 = _mm256_sub_epi16(x[1], x[6]);
    const __m256i t2 = _mm256_add_epi16(x[2], x[5]), t5 = _mm256_sub_epi16(x[2], x[5]);
    const __m256i t3 = _mm256_add_epi16(x[3], x[4]), t4 = _mm256_sub_epi16(x[3], x[4]);
    const __m256i t10 = _mm256_add_epi16(t0, t3), t13 = _mm256_sub_epi16(t0, t3);
    const __m256i t11 = _mm256_add_epi16(t1, t2), t12 = _mm256_sub_epi16(t1, t2);
    // The tightest case still fits 16 bits: all-zero samples give -128 * 8 * 4 = -4096 in the
    // first pass, and eight of those sum to exactly -32768.
    __m256i dc = _mm256_add_epi16(t10, t11), c4 = _mm256_sub_epi16(t10, t11);
    if (kSecond) {
        const __m256i r = _mm256_set1_epi16(16);
        dc = _mm256_srai_epi16(_mm256_add_epi16(dc, r), 5);
        c4 = _mm256_srai_epi16(_mm256_add_epi16(c4, r), 5);
    } else {
        dc = _mm256_slli_epi16(dc, 2);
        c4 = _mm256_slli_epi16(c4, 2);
    }
    out[0] = dc;
    out[4] = c4;
    // The weights carry 13 fraction bits: dropping 11 keeps the factor 4 of outputs 0 and 4,
    // dropping 18 matches their shift by 5. The rounding term is half the divisor.
    constexpr int kShift = kSecond ? 18 : 11;
    const __m256i round = _mm256_set1_epi32(kSecond ? 131072 : 1024);
    // The interleaving order must match the weight pairs: t12 in the low word, t13 in the high.
    const __m256i eLo = _mm256_unpacklo_epi16(t12, t13), eHi = _mm256_unpackhi_epi16(t12, t13);
    out[2] = Rotate<kShift>(eLo, eHi, _mm256_set1_epi32(w.even[0]), nullptr, _mm256_setzero_si256(), round);
    out[6] = Rotate<kShift>(eLo, eHi, _mm256_set1_epi32(w.even[1]), nullptr, _mm256_setzero_si256(), round);
    const __m256i aLo = _mm256_unpacklo_epi16(t4, t5), aHi = _mm256_unpackhi_epi16(t4, t5);
    const __m256i b[2] = {_mm256_unpacklo_epi16(t6, t7), _mm256_unpackhi_epi16(t6, t7)};
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n)
        out[2 * n + 1] = Rotate<kShift>(aLo, aHi, _mm256_set1_epi32(w.odd[n][0]), b, _mm256_set1_epi32(w.odd[n][1]),
                                        round);
}

// Both blocks' coefficients: row k of a in the low lane of out[k], of b in the high one.
inline void Transform(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, const JpegDctWeights& weights,
                      __m256i* out)
{
    const __m256i c128 = _mm256_set1_epi16(128);
    __m256i v[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i rowA = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + stride * r));
        const __m128i rowB = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + stride * r));
        v[r] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(rowA, rowB)), c128);
        // cvtepu8 widens the 16 bytes in order: a's row to the low lane, b's to the high.
    }
    // Pass combines whole registers, not neighbouring words, so columns must become registers
    // before the rows can be transformed.
    Transpose(v);
    __m256i p[8];
    Pass<false>(v, weights, p);
    Transpose(p);
    Pass<true>(p, weights, out);
}

// Both blocks share one table, so its eight words go to both lanes. The load needs row to be
// 16-byte aligned.
inline __m256i Both(const int16_t* row)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(row)));
}

} // namespace

// The quantisation of the SSE2 path, lane by lane: rounding half away from zero by the
// reciprocal multiplies, then the clamp to the Huffman tables' range.
bool JpegForwardDctQuantisePairAvx2(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, const JpegDctWeights& weights,
                                    const JpegQuantVectors& quant, int16_t* outA, int16_t* outB)
{
    __m256i out[8];
    Transform(a, b, stride, weights, out);
    const __m256i limit = _mm256_set1_epi16((1 << 14) - 1);
    __m256i large = _mm256_setzero_si256();
    for (int k = 0; k < 8; ++k) {
        const __m256i sign = _mm256_srai_epi16(out[k], 15);
        const __m256i n = _mm256_add_epi16(_mm256_sub_epi16(_mm256_xor_si256(out[k], sign), sign),
                                           Both(quant.half + 8 * k));
        // Non-zero only where n exceeds 16383: beyond that n << 2 would lose bits and the
        // reciprocals are no longer exact.
        large = _mm256_or_si256(large, _mm256_subs_epu16(n, limit));
        // For q = 16, m is 32768 and s is 2048. A coefficient of -40 gives n = 40 + 8 = 48, then
        // 192 * 32768 >> 16 = 96 and 96 * 2048 >> 16 = 3, so -3 once the sign is back.
        __m256i v = _mm256_mulhi_epu16(_mm256_slli_epi16(n, 2), Both(reinterpret_cast<const int16_t*>(quant.m) + 8 * k));
        v = _mm256_mulhi_epu16(v, Both(reinterpret_cast<const int16_t*>(quant.s) + 8 * k));
        v = _mm256_sub_epi16(_mm256_xor_si256(v, sign), sign);
        v = _mm256_max_epi16(v, Both(quant.low + 8 * k));
        v = _mm256_min_epi16(v, Both(quant.high + 8 * k));
        // Aligned stores: outA and outB must be 16-byte aligned with room for 64 words each,
        // filled in natural order.
        _mm_store_si128(reinterpret_cast<__m128i*>(outA + 8 * k), _mm256_castsi256_si128(v));
        _mm_store_si128(reinterpret_cast<__m128i*>(outB + 8 * k), _mm256_extracti128_si256(v, 1));
    }
    // One oversized value in either block fails the pair. The outputs are already written by then,
    // so the caller must discard both, as CodePair does.
    return _mm256_testz_si256(large, large);
}

} // namespace klplay
