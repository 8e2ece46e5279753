// The deblocking of an 8-bit 4:2:0 macroblock in one call (the slices that chose
// the installed SSE2 or SSSE3 normal-filter entries, see SVAC_DeblockParams::common8):
// the same segments, thresholds, clipping values and order as the driver's
// filter_inter_common8, with the byte-lane normal filters inline in place of a call
// through the record for each segment. Segments whose first strength is 3 (beside an
// intra macroblock) still call the record's kernel for them.
// Included by the SSE2 and the SSSE3 unit after loopfilter_simd.h: each gets its own copy,
// built with its own instruction set.
#pragma once

#include <cstring>
#include <type_traits>

#include "decoder.h"
#include "loopfilter_simd.h"

namespace {
namespace lfvec {

// Both halves' clipping values of thresholds t for strengths bs (0..3), as one two-byte
// store: byte s of t.tc is the clipping value of strength s (little-endian x86).
__attribute__((always_inline)) inline void inter8_clipping(const SVAC_EdgeThresholds& t, const uint8_t* bs,
                                                           uint8_t* tc)
{
    const uint8_t* const by_strength = reinterpret_cast<const uint8_t*>(&t.tc);
    const uint16_t pair = uint16_t(by_strength[bs[0]] | by_strength[bs[1]] << 8);
    std::memcpy(tc, &pair, sizeof pair);
}

// alpha - 1 or beta - 1 in every byte: the tables' thresholds of an edge that is on lie
// within 1..255 at 8 bits (the normal-filter entries' domain).
__attribute__((always_inline)) inline V inter8_byte(int32_t v)
{
    return _mm_set1_epi8(static_cast<char>(v - 1));
}

// A segment's strengths (pair: first half in the low byte, each 0..3) in the byte lanes of
// its halves: off, the lanes of a half of strength 0; tc, each lane's clipping value,
// looked up by its strength in the thresholds' word (byte s: strength s's value), with
// no store. Luma: lanes 0..7 the first half, 8..15 the second; chroma pairs: 0..3 and
// 8..11 the first.
struct LaneSet {
    V off, tc;
};

// The thresholds' word: by value for the byte shuffle, in place for the byte loads.
#if defined(__SSSE3__)
using TcWord = uint32_t;
#else
using TcWord = const uint32_t&;
#endif

template <bool Luma>
__attribute__((always_inline)) inline LaneSet inter8_lanes(uint32_t pair, TcWord tc_by_strength)
{
#if defined(__SSSE3__)
    const V pattern = Luma ? _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1)
                           : _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1);
    const V strengths = _mm_shuffle_epi8(_mm_cvtsi32_si128(int32_t(pair)), pattern);
    return {_mm_cmpeq_epi8(strengths, _mm_setzero_si128()),
            _mm_shuffle_epi8(_mm_cvtsi32_si128(int32_t(tc_by_strength)), strengths)};
#else
    // Strengths and clipping values side by side, spread together: bytes s0 s1 t0 t1 to
    // four bytes each.
    // Each value one byte load by its strength (byte s of the word, little-endian x86).
    const uint8_t* const by_strength = reinterpret_cast<const uint8_t*>(&tc_by_strength);
    const uint32_t t0 = by_strength[pair & 0xFF], t1 = by_strength[pair >> 8];
    V x = _mm_cvtsi32_si128(int32_t(pair | t0 << 16 | t1 << 24));
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x); // s0 x4, s1 x4, t0 x4, t1 x4
    const V strengths = Luma ? _mm_unpacklo_epi32(x, x) : _mm_unpacklo_epi64(x, x);
    const V tc = Luma ? _mm_unpackhi_epi32(x, x) : _mm_unpackhi_epi64(x, x);
    return {_mm_cmpeq_epi8(strengths, _mm_setzero_si128()), tc};
#endif
}

// alpha - 1 and beta - 1 of thresholds t in every byte (see inter8_byte); SSE2 spreads
// both from one vector.
struct ByteThresholds {
    V am1, bm1;
};

__attribute__((always_inline)) inline ByteThresholds inter8_bytes(const SVAC_EdgeThresholds& t)
{
#if defined(__SSSE3__)
    return {inter8_byte(t.alpha), inter8_byte(t.beta)};
#else
    V x = _mm_cvtsi32_si128(int32_t(uint32_t(t.alpha - 1) | uint32_t(t.beta - 1) << 8));
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x); // alpha - 1 in bytes 0..3, beta - 1 in 4..7
    return {_mm_shuffle_epi32(x, 0), _mm_shuffle_epi32(x, 0x55)};
#endif
}

// A luma segment with the normal filter: strengths pair (first half in the low byte),
// thresholds t.
template <bool Vertical>
__attribute__((always_inline)) inline void inter8_luma_normal(uint8_t* pix, int32_t stride,
                                                              const SVAC_EdgeThresholds& t, uint32_t pair)
{
    const LaneSet l = inter8_lanes<true>(pair, t.tc);
    const ByteThresholds b = inter8_bytes(t);
    luma8_normal_core<Vertical>(pix, stride, b.am1, b.bm1, l.off, l.tc, (pair & 0xFF) != 0, (pair >> 8) != 0);
}

// Both chroma planes of a segment with the normal filter (as inter8_luma_normal).
template <bool Vertical>
__attribute__((always_inline)) inline void inter8_chroma_normal(uint8_t* cb, uint8_t* cr, int32_t stride,
                                                                const SVAC_EdgeThresholds& t, uint32_t pair)
{
    const LaneSet l = inter8_lanes<false>(pair, t.tc);
    const ByteThresholds b = inter8_bytes(t);
    chroma8_pair_normal_core<Vertical>(cb, cr, stride, b.am1, b.bm1, l.off, _mm_add_epi8(l.tc, _mm_set1_epi8(1)),
                                       (pair & 0xFF) != 0, (pair >> 8) != 0);
}

// s: the strengths of the eight halves (left, vertical at 8, upper, horizontal at 8; two
// bytes each, see decoder_deblock.cpp), not all 0.
__attribute__((always_inline)) inline void inter_mb8(const SVAC_DeblockParams* p, uint64_t s)
{
    constexpr int kLeft = 0, kX8 = 2, kUp = 4, kY8 = 6;
    constexpr uint64_t kEdge = 0xFFFF;
    uint8_t bs[8];
    std::memcpy(bs, &s, sizeof s);
    uint8_t tc[2];
    // The macroblock's left (Vertical) or upper edge: luma, then both chroma planes, each
    // with the neighbour's quantiser averaged in.
    auto outer_edge = [&](auto vertical, int k, int other_qp) {
        constexpr bool Vertical = decltype(vertical)::value;
        constexpr int dir = Vertical ? 0 : 1;
        const uint32_t pair = uint32_t(s >> (8 * k)) & 0xFFFF;
        const SVAC_EdgeThresholds& t = p->luma_table[(p->qp + other_qp + 1) >> 1];
        if (t.on) {
            if (bs[k] == 3) {
                inter8_clipping(t, bs + k, tc);
                p->luma8[dir][1](p->luma, p->luma_stride, t.alpha, t.beta, tc, bs + k);
            } else {
                inter8_luma_normal<Vertical>(p->luma, p->luma_stride, t, pair);
            }
        }
        if (p->cb && p->cr) {
            const SVAC_EdgeThresholds& tcv =
                p->chroma_table[(p->chroma_qp_table[p->qp] + p->chroma_qp_table[other_qp] + 1) >> 1];
            if (tcv.on) {
                if (bs[k] == 3) {
                    inter8_clipping(tcv, bs + k, tc);
                    p->chroma8[dir][1](p->cb, p->cr, p->chroma_stride, tcv.alpha, tcv.beta, tc, bs + k);
                } else {
                    inter8_chroma_normal<Vertical>(p->cb, p->cr, p->chroma_stride, tcv, pair);
                }
            }
        }
    };
    // An edge inside the macroblock: its own quantiser, never strength 3.
    auto inner_edge = [&](auto vertical, int k) {
        constexpr bool Vertical = decltype(vertical)::value;
        const SVAC_EdgeThresholds& t = p->luma_table[p->qp];
        if (t.on) {
            uint8_t* const pix = p->luma + (Vertical ? ptrdiff_t(8) : ptrdiff_t(8) * p->luma_stride);
            inter8_luma_normal<Vertical>(pix, p->luma_stride, t, uint32_t(s >> (8 * k)) & 0xFFFF);
        }
    };
    if ((s >> (8 * kLeft)) & kEdge)
        outer_edge(std::true_type{}, kLeft, p->left_qp);
    if ((s >> (8 * kX8)) & kEdge)
        inner_edge(std::true_type{}, kX8);
    if ((s >> (8 * kUp)) & kEdge)
        outer_edge(std::false_type{}, kUp, p->upper_qp);
    if ((s >> (8 * kY8)) & kEdge)
        inner_edge(std::false_type{}, kY8);
}

// The same for an intra macroblock (filter_intra_macroblock's calls at 8 bits, 4:2:0):
// strength 3 on its available left and upper edges (the strong filters), 2 on the inner
// ones (the normal filter; the three inner edges of each direction of a 4x4 macroblock
// in one pass).
__attribute__((always_inline)) inline void intra_mb8(const SVAC_DeblockParams* p)
{
    static constexpr uint8_t kInner[2] = {2, 2};
    const bool four = p->mb_type == SVAC_MB_I4x4;
    auto chroma_thresholds = [p](int other_qp) -> const SVAC_EdgeThresholds& {
        return p->chroma_table[(p->chroma_qp_table[p->qp] + p->chroma_qp_table[other_qp] + 1) >> 1];
    };
    auto outer_edge = [&](auto vertical, int other_qp) {
        constexpr bool Vertical = decltype(vertical)::value;
        const SVAC_EdgeThresholds& t = p->luma_table[(p->qp + other_qp + 1) >> 1];
        if (t.on)
            luma8_strong<Vertical>(p->luma, p->luma_stride, t.alpha, t.beta);
        if (p->cb && p->cr) {
            const SVAC_EdgeThresholds& tc = chroma_thresholds(other_qp);
            if (tc.on)
                chroma8_pair_strong<Vertical>(p->cb, p->cr, p->chroma_stride, tc.alpha, tc.beta);
        }
    };
    auto inner_edges = [&](auto vertical) {
        constexpr bool Vertical = decltype(vertical)::value;
        const SVAC_EdgeThresholds& t = p->luma_table[p->qp];
        if (!t.on)
            return;
        if (four) {
            uint8_t tc[2];
            inter8_clipping(t, kInner, tc);
            luma8_inner4<Vertical>(p->luma, p->luma_stride, t.alpha, t.beta, tc, kInner);
        } else {
            // Both halves on at strength 2: no lane off, one clipping value.
            uint8_t* const pix = p->luma + (Vertical ? ptrdiff_t(8) : ptrdiff_t(8) * p->luma_stride);
            const ByteThresholds b = inter8_bytes(t);
            luma8_normal_core<Vertical>(pix, p->luma_stride, b.am1, b.bm1, _mm_setzero_si128(),
                                        _mm_set1_epi8(static_cast<char>(t.tc >> 16)), true, true);
        }
    };
    if (p->avail & 1)
        outer_edge(std::true_type{}, p->left_qp);
    inner_edges(std::true_type{});
    if (p->avail & 2)
        outer_edge(std::false_type{}, p->upper_qp);
    inner_edges(std::false_type{});
}

} // namespace lfvec
} // namespace
