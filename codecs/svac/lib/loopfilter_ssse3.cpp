// SSSE3 loop-filter kernels of 8- and 10-bit pictures, the same samples as the portable
// kernels.
//
// Eight lines are filtered at once in signed 16-bit lanes (every intermediate stays
// within +-2100 at 8 bits, +-8200 at 10 bits); a luma segment is two groups of eight lines, one per half, a chroma
// segment one group whose lanes 0..3 and 4..7 are the halves. Vertical edges are
// transposed in and out and their lines stored whole (the samples a line may not change
// go back unchanged); horizontal edges store the rows a line may change (P2..Q2 for
// luma, P0 and Q0 for chroma). Nothing of a half whose strength is 0 is stored.
// Reads: P3..Q3 of every line, the two bytes at tc0 and at bs. No alignment demand.
#include "dsp.h"
#include "loopfilter.h"

#include <tmmintrin.h>

#include <cstddef>
#include <cstring>

namespace {

// One group of eight lines across an edge. Lane i of every register belongs to line i, and the
// index says how far the sample lies from the edge, which runs between s[3] and s[4]. filter_lines
// reads and rewrites it in place.
struct Lines {
    __m128i s[8]; // P3, P2, P1, P0, Q0, Q1, Q2, Q3 as 16-bit lanes
};

// Bitwise choice, as SSSE3 has no variable blend instruction. Each mask lane must be all ones or
// all zeros, which the 16-bit compares deliver; any other value would mix the bits of a and b.
inline __m128i sel(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Strict test |a - b| < limit, giving -1 or 0 per lane. With a limit of 0 it holds nowhere, even
// for equal samples.
inline __m128i lt_abs(__m128i a, __m128i b, __m128i limit)
{
    return _mm_cmpgt_epi16(limit, _mm_abs_epi16(_mm_sub_epi16(a, b)));
}

// Expects lo <= hi. The callers pass either 0 and the sample maximum or a bound and its negative,
// so the bound must not be negative.
inline __m128i clip3(__m128i lo, __m128i hi, __m128i v)
{
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

// strong / normal: lane masks of the lines that take each filter (before the line's own
// condition); tc0: clipping value per lane.
template <bool Luma, int MaxVal>
void filter_lines(Lines& l, int32_t alpha_i, int32_t beta_i, __m128i strong, __m128i normal, __m128i tc0)
{
    // The unfiltered samples are copied out first and every formula below uses these copies.
    // Reading l.s again after the first store would feed filtered values into the neighbouring
    // samples.
    const __m128i p3 = l.s[0], p2 = l.s[1], p1 = l.s[2], p0 = l.s[3];
    const __m128i q0 = l.s[4], q1 = l.s[5], q2 = l.s[6], q3 = l.s[7];
    // Limits are capped before the cast to 16 bits: 40000 would otherwise wrap to -25536 and the
    // compare would fail in every lane. The cap changes no result, since sample differences stay
    // far below 32767.
    const __m128i alpha = _mm_set1_epi16(static_cast<int16_t>(alpha_i > 32767 ? 32767 : alpha_i));
    const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(beta_i > 32767 ? 32767 : beta_i));
    const __m128i zero = _mm_setzero_si128();
    const __m128i maxv = _mm_set1_epi16(MaxVal);
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);

    // A line is filtered only if the step across the edge is below alpha and the step next to it
    // on both sides is below beta. This is decided per lane, so neighbouring lines of a segment
    // can differ.
    const __m128i pass = _mm_and_si128(lt_abs(p0, q0, alpha), _mm_and_si128(lt_abs(p1, p0, beta), lt_abs(q1, q0, beta)));
    strong = _mm_and_si128(strong, pass);
    normal = _mm_and_si128(normal, pass);
    // Flatness of each side, judged separately. The masks serve both as selectors and, in tc
    // below, as the number -1.
    const __m128i ap = lt_abs(p2, p0, beta);
    const __m128i aq = lt_abs(q2, q0, beta);

    // Strong lines get the longer filter only where the step across the edge is also small. For
    // alpha = 40 the limit is 10 + 2 = 12, so a step of 11 qualifies and 12 does not.
    const int32_t small_i = (alpha_i >> 2) + 2;
    const __m128i small = lt_abs(p0, q0, _mm_set1_epi16(static_cast<int16_t>(small_i > 32767 ? 32767 : small_i)));
    const __m128i sp = _mm_and_si128(ap, small);
    const __m128i sq = _mm_and_si128(aq, small);
    // (P2 + P1 + 3 P0 + 2 Q0 + Q1 + 4) >> 3 and (2 P1 + P0 + Q1 + 2) >> 2, mirrored for Q.
    const __m128i p0_strong =
        sel(sp,
            _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(_mm_mullo_epi16(p0, _mm_set1_epi16(3)), _mm_slli_epi16(q0, 1))),
                                         _mm_add_epi16(q1, four)),
                           3),
            _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2));
    // The Q side follows its own flag sq, so one side may take the long form and the other the
    // short one. With P1 = P0 = 70 and Q0 = Q1 = Q2 = 80 the long form gives (80 + 80 + 240 + 140
    // + 70 + 4) >> 3 = 76, the short form (160 + 80 + 70 + 2) >> 2 = 78.
    const __m128i q0_strong =
        sel(sq,
            _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(_mm_mullo_epi16(q0, _mm_set1_epi16(3)), _mm_slli_epi16(p0, 1))),
                                         _mm_add_epi16(p1, four)),
                           3),
            _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2));

    // Normal filter.
    const __m128i delta0 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)), four), 3);
    // ap and aq are -1 where true, so subtracting them adds one for each flat side: tc0 = 2 with
    // both sides flat gives 4. Chroma has no such dependence and uses tc0 + 1.
    const __m128i tc = Luma ? _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq) : _mm_add_epi16(tc0, _mm_set1_epi16(1));
    // Limits the correction to -tc..tc. For P1 = P0 = 70 and Q0 = Q1 = 80, delta0 is (40 - 10 + 4)
    // >> 3 = 4; with tc = 4 it passes whole and yields P0 = 74 and Q0 = 76.
    const __m128i delta = clip3(_mm_sub_epi16(zero, tc), tc, delta0);
    // The clip to the sample range is needed here for 10 bits above all, since wide lanes are
    // stored without any saturating pack.
    const __m128i p0_normal = clip3(zero, maxv, _mm_add_epi16(p0, delta));
    const __m128i q0_normal = clip3(zero, maxv, _mm_sub_epi16(q0, delta));

    // loop_filter clears the normal mask whenever the segment is strong, so at most one of the two
    // masks is set in a lane. Lanes with neither keep the sample they came with.
    l.s[3] = sel(strong, p0_strong, sel(normal, p0_normal, p0));
    l.s[4] = sel(strong, q0_strong, sel(normal, q0_normal, q0));
    // Chroma stops here with only P0 and Q0 changed; the other six registers keep their input,
    // which the whole-line store of vertical edges relies on.
    if constexpr (Luma) {
        const __m128i pq = _mm_add_epi16(p0, q0);
        // P1 becomes (P2 + P1 + P0 + Q0 + 2) >> 2, and P2 becomes (2 (P3 + P2 + P1) + P0 + Q0 + 4)
        // >> 3. The weights add up to 4 and 8, so the results cannot leave the sample range and
        // need no clip.
        const __m128i p1_strong = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(pq, two)), 2);
        const __m128i q1_strong = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(pq, two)), 2);
        const __m128i p2_strong = _mm_srai_epi16(
            _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(p3, p2), p1), 1), _mm_add_epi16(pq, four)), 3);
        const __m128i q2_strong = _mm_srai_epi16(
            _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(q3, q2), q1), 1), _mm_add_epi16(pq, four)), 3);
        // The corrections of P1 and Q1 are bounded by tc0 itself, not by the tc that was raised
        // for flat sides.
        const __m128i ntc0 = _mm_sub_epi16(zero, tc0);
        // Rounded mean of P3, P2, P0 and Q0, less P1. With the four P samples at 70 and Q0 = 80 it
        // is (290 + 2 - 280) >> 2 = 3; tc0 = 2 cuts that to 2 and P1 becomes 72.
        const __m128i p1_corr = _mm_srai_epi16(
            _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(p3, p2), _mm_add_epi16(pq, two)), _mm_slli_epi16(p1, 2)), 2);
        const __m128i q1_corr = _mm_srai_epi16(
            _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(q3, q2), _mm_add_epi16(pq, two)), _mm_slli_epi16(q1, 2)), 2);
        const __m128i p1_normal = clip3(zero, maxv, _mm_add_epi16(p1, clip3(ntc0, tc0, p1_corr)));
        const __m128i q1_normal = clip3(zero, maxv, _mm_add_epi16(q1, clip3(ntc0, tc0, q1_corr)));
        // P2 and Q2 move only under the long strong filter. P3 and Q3 are inputs and are never
        // written.
        l.s[1] = sel(_mm_and_si128(strong, sp), p2_strong, p2);
        // Two ways to change P1: a strong line needs a flat side and a small step, a normal line
        // just the flat side. A strong line without sp leaves P1 as it was.
        l.s[2] = sel(_mm_and_si128(strong, sp), p1_strong, sel(_mm_and_si128(normal, ap), p1_normal, p1));
        l.s[5] = sel(_mm_and_si128(strong, sq), q1_strong, sel(_mm_and_si128(normal, aq), q1_normal, q1));
        l.s[6] = sel(_mm_and_si128(strong, sq), q2_strong, q2);
    }
}

// 8x8 byte transpose: in[i] holds 8 bytes (low half) of row i; out[k] byte i = in[i] byte k.
void transpose8x8(const __m128i in[8], __m128i out[8])
{
    // Three rounds of interleaving, by bytes, words and double words, bring together the samples
    // of 2, 4 and then 8 rows.
    const __m128i a0 = _mm_unpacklo_epi8(in[0], in[1]);
    const __m128i a1 = _mm_unpacklo_epi8(in[2], in[3]);
    const __m128i a2 = _mm_unpacklo_epi8(in[4], in[5]);
    const __m128i a3 = _mm_unpacklo_epi8(in[6], in[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1);
    const __m128i b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3);
    const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i c0 = _mm_unpacklo_epi32(b0, b2);
    const __m128i c1 = _mm_unpackhi_epi32(b0, b2);
    const __m128i c2 = _mm_unpacklo_epi32(b1, b3);
    const __m128i c3 = _mm_unpackhi_epi32(b1, b3);
    // Each c register holds two finished columns, so the odd ones are shifted down from the upper
    // half. Only the low 8 bytes of an output count: out[0] still carries column 1 above them,
    // which widen and the 8-byte stores ignore.
    out[0] = c0;
    out[1] = _mm_srli_si128(c0, 8);
    out[2] = c1;
    out[3] = _mm_srli_si128(c1, 8);
    out[4] = c2;
    out[5] = _mm_srli_si128(c2, 8);
    out[6] = c3;
    out[7] = _mm_srli_si128(c3, 8);
}

// 8x8 transpose of 16-bit lanes: out[k] lane i = in[i] lane k.
void transpose8x8_16(const __m128i in[8], __m128i out[8])
{
    // Here the rows fill whole registers, so each round needs both the low and the high
    // interleave. The outputs are full registers with nothing left over.
    const __m128i a0 = _mm_unpacklo_epi16(in[0], in[1]);
    const __m128i a1 = _mm_unpackhi_epi16(in[0], in[1]);
    const __m128i a2 = _mm_unpacklo_epi16(in[2], in[3]);
    const __m128i a3 = _mm_unpackhi_epi16(in[2], in[3]);
    const __m128i a4 = _mm_unpacklo_epi16(in[4], in[5]);
    const __m128i a5 = _mm_unpackhi_epi16(in[4], in[5]);
    const __m128i a6 = _mm_unpacklo_epi16(in[6], in[7]);
    const __m128i a7 = _mm_unpackhi_epi16(in[6], in[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    out[0] = _mm_unpacklo_epi64(b0, b4);
    out[1] = _mm_unpackhi_epi64(b0, b4);
    out[2] = _mm_unpacklo_epi64(b1, b5);
    out[3] = _mm_unpackhi_epi64(b1, b5);
    out[4] = _mm_unpacklo_epi64(b2, b6);
    out[5] = _mm_unpackhi_epi64(b2, b6);
    out[6] = _mm_unpacklo_epi64(b3, b7);
    out[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i load_words(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Stores 16-bit lanes [first, first + count) of v at p + 2 first.
inline void store_words(uint8_t* p, __m128i v, int first, int count)
{
    // Goes through a buffer so that exactly the chosen lanes reach memory. With first = 4 and
    // count = 4 it writes bytes 8 to 15 and leaves bytes 0 to 7 of the row untouched.
    alignas(16) uint8_t tmp[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
    std::memcpy(p + 2 * first, tmp + 2 * first, static_cast<size_t>(2 * count));
}

inline __m128i load_bytes(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Zero extension, so that a sample of 200 stays 200 in a signed lane and does not turn negative.
inline __m128i widen(__m128i bytes)
{
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

// The pack saturates, but filter_lines already delivers 0..255, so no value changes. The result
// lies in both halves; callers use the low one.
inline __m128i narrow(__m128i words)
{
    return _mm_packus_epi16(words, words);
}

// Stores bytes [first, first + count) of the low half of v at p + first.
inline void store_part(uint8_t* p, __m128i v, int first, int count)
{
    alignas(16) uint8_t tmp[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
    std::memcpy(p + first, tmp + first, static_cast<size_t>(count));
}

// Wide: 16-bit samples of 0..1023 (lanes hold them unchanged), else bytes.
template <bool Luma, bool Vertical, bool Wide>
void loop_filter(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0, const uint8_t* bs)
{
    constexpr int kMax = Wide ? 1023 : 255;
    constexpr ptrdiff_t kSample = Wide ? 2 : 1;
    // The first strength alone decides: 3 there makes both halves strong and bs[1] is then
    // ignored. A 3 found only in bs[1] counts as normal strength.
    const bool strong = bs[0] == 3;
    // Leaves before any sample is read when neither half has work.
    if (!strong && bs[0] == 0 && bs[1] == 0)
        return;
    // stride counts bytes at both widths. As ptrdiff_t, the row offsets, including the negative
    // ones above the edge, are computed at pointer width.
    const ptrdiff_t st = stride;
    const __m128i strong_mask = _mm_set1_epi16(strong ? -1 : 0);
    constexpr int kGroups = Luma ? 2 : 1;
    for (int g = 0; g < kGroups; ++g) {
        bool active[2];
        __m128i normal, tcv;
        if constexpr (Luma) {
            // A luma group is exactly one half, so both flags agree and its lines are stored
            // either all or not at all.
            active[0] = active[1] = strong || bs[g] != 0;
            normal = _mm_set1_epi16(!strong && bs[g] != 0 ? -1 : 0);
            tcv = _mm_set1_epi16(tc0[g]);
        } else {
            active[0] = strong || bs[0] != 0;
            active[1] = strong || bs[1] != 0;
            const int16_t n0 = !strong && bs[0] != 0 ? -1 : 0, n1 = !strong && bs[1] != 0 ? -1 : 0;
            normal = _mm_setr_epi16(n0, n0, n0, n0, n1, n1, n1, n1);
            const int16_t t0 = tc0[0], t1 = tc0[1];
            tcv = _mm_setr_epi16(t0, t0, t0, t0, t1, t1, t1, t1);
        }
        if (!active[0] && !active[1])
            continue;
        Lines l;
        if constexpr (Vertical) {
            // Steps back four samples to P3, as pix points at Q0: 4 bytes at 8 bits, 8 bytes at 10
            // bits. The second luma group starts eight rows further down.
            uint8_t* row0 = pix + st * (8 * g) - 4 * kSample;
            __m128i rows[8], cols[8];
            if constexpr (Wide) {
                for (int i = 0; i < 8; ++i)
                    rows[i] = load_words(row0 + st * i);
                transpose8x8_16(rows, l.s);
                filter_lines<Luma, kMax>(l, alpha, beta, strong_mask, normal, tcv);
                transpose8x8_16(l.s, rows);
            } else {
                for (int i = 0; i < 8; ++i)
                    rows[i] = load_bytes(row0 + st * i);
                transpose8x8(rows, cols);
                for (int k = 0; k < 8; ++k)
                    l.s[k] = widen(cols[k]);
                filter_lines<Luma, kMax>(l, alpha, beta, strong_mask, normal, tcv);
                for (int k = 0; k < 8; ++k)
                    cols[k] = narrow(l.s[k]);
                transpose8x8(cols, rows);
            }
            // A line is stored whole: P3 and Q3 (and P2, P1, Q1, Q2 on chroma lines) come
            // back with the values they were read with.
            for (int i = 0; i < 8; ++i) {
                if (!active[i / 4])
                    continue;
                if constexpr (Wide)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + st * i), rows[i]);
                else
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0 + st * i), rows[i]);
            }
        } else {
            // pix is the first Q0 row, so register k comes from row k - 4 and P3 lies four rows
            // above. The second luma group starts eight samples to the right.
            uint8_t* col0 = pix + 8 * g * kSample;
            for (int k = 0; k < 8; ++k)
                l.s[k] = Wide ? load_words(col0 + st * (k - 4)) : widen(load_bytes(col0 + st * (k - 4)));
            filter_lines<Luma, kMax>(l, alpha, beta, strong_mask, normal, tcv);
            // Narrows the store to the half that has work. Chroma strengths of 0 and 2 give first
            // = 4 and count = 4; since a fully idle group was skipped above, count = 4 means
            // exactly one active half.
            const int first = active[0] ? 0 : 4;
            const int count = active[0] && active[1] ? 8 : 4;
            for (int k = Luma ? 1 : 3; k <= (Luma ? 6 : 4); ++k) {
                uint8_t* line = col0 + st * (k - 4);
                if (count == 8) {
                    if constexpr (Wide)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(line), l.s[k]);
                    else
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(line), narrow(l.s[k]));
                } else if constexpr (Wide) {
                    store_words(line, l.s[k], first, count);
                } else {
                    store_part(line, narrow(l.s[k]), first, count);
                }
            }
        }
    }
}

} // namespace

// The entry points give the file-local template external names and one common signature. The
// template flags are luma, vertical and wide, in this order.
void svac_lf_luma_ver8_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                             const uint8_t* bs)
{
    loop_filter<true, true, false>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_luma_hor8_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                             const uint8_t* bs)
{
    loop_filter<true, false, false>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_ver8_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                               const uint8_t* bs)
{
    loop_filter<false, true, false>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_hor8_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                               const uint8_t* bs)
{
    loop_filter<false, false, false>(pix, stride, alpha, beta, tc0, bs);
}

// With the wide flag set the same byte pointer addresses 16-bit samples, and the normal filter
// clips to 1023 instead of 255.
void svac_lf_luma_ver10_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                              const uint8_t* bs)
{
    loop_filter<true, true, true>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_luma_hor10_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                              const uint8_t* bs)
{
    loop_filter<true, false, true>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_ver10_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                const uint8_t* bs)
{
    loop_filter<false, true, true>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_hor10_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                const uint8_t* bs)
{
    loop_filter<false, false, true>(pix, stride, alpha, beta, tc0, bs);
}

// Checks the processor at run time, because calling these kernels without SSSE3 would raise an
// illegal instruction. Without the bit the table keeps what it held before. With it only the eight
// general entries are replaced, so anything else set up earlier in dsp remains.
void svac_loop_filter_init_ssse3(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    if (!(cpu_flags & SVAC_CPU_SSSE3_BIT))
        return;
    dsp->loop_filter[SVAC_LF_LUMA_VER][SVAC_DSP_ROW_8] = svac_lf_luma_ver8_ssse3;
    dsp->loop_filter[SVAC_LF_LUMA_HOR][SVAC_DSP_ROW_8] = svac_lf_luma_hor8_ssse3;
    dsp->loop_filter[SVAC_LF_CHROMA_VER][SVAC_DSP_ROW_8] = svac_lf_chroma_ver8_ssse3;
    dsp->loop_filter[SVAC_LF_CHROMA_HOR][SVAC_DSP_ROW_8] = svac_lf_chroma_hor8_ssse3;
    dsp->loop_filter[SVAC_LF_LUMA_VER][SVAC_DSP_ROW_10] = svac_lf_luma_ver10_ssse3;
    dsp->loop_filter[SVAC_LF_LUMA_HOR][SVAC_DSP_ROW_10] = svac_lf_luma_hor10_ssse3;
    dsp->loop_filter[SVAC_LF_CHROMA_VER][SVAC_DSP_ROW_10] = svac_lf_chroma_ver10_ssse3;
    dsp->loop_filter[SVAC_LF_CHROMA_HOR][SVAC_DSP_ROW_10] = svac_lf_chroma_hor10_ssse3;
}
