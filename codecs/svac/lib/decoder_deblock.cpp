// Deblocking driver: boundary strengths and thresholds of each macroblock's edges,
// filtered right after the macroblock is reconstructed.
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoder_internal.h"
#include "loopfilter.h"

namespace {

const uint8_t kAlpha[56] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   4,   4,   5,   6,   7,   8,   9,   10,  12,  13,  15,  17,
    20, 22, 25, 28, 32, 36, 40, 45, 50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255, 255, 255, 255, 255,
};
const uint8_t kBeta[56] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  6,  6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20,
};
constexpr uint8_t kClip[56] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7,
};

inline int clip55(int v)
{
    return v < 0 ? 0 : (v > 55 ? 55 : v);
}

inline bool is_intra(int type)
{
    return type == 0 || type == 1;
}

// Strengths of the eight 8x8 edge halves travel as the bytes of one word: the left edge
// (upper, lower half) in bytes 0 and 1, the vertical edge at 8 (upper, lower) in 2 and
// 3, the upper edge (left, right half) in 4 and 5, the horizontal edge at 8 (left,
// right) in 6 and 7. The kernels take a half's strength and clipping value from two
// adjacent bytes, so an edge's pair is read where it lies.
constexpr int kLeft = 0, kX8 = 2, kUp = 4, kY8 = 6;

constexpr uint64_t byte_value(int i, bool set, int v)
{
    return set ? uint64_t(v) << (8 * i) : 0;
}

// Strength 2 of the halves with coefficients on either side, from the macroblock's coded
// block pattern and its left and upper neighbours' (8x8 blocks 0 1 / 2 3).
struct CodedTables {
    uint64_t own[16], left[16], up[16];
    constexpr CodedTables() : own{}, left{}, up{}
    {
        for (int c = 0; c < 16; ++c) {
            own[c] = byte_value(kLeft, c & 1, 2) | byte_value(kLeft + 1, c & 4, 2) | byte_value(kX8, c & 3, 2) |
                     byte_value(kX8 + 1, c & 12, 2) | byte_value(kUp, c & 1, 2) | byte_value(kUp + 1, c & 2, 2) |
                     byte_value(kY8, c & 5, 2) | byte_value(kY8 + 1, c & 10, 2);
            left[c] = byte_value(kLeft, c & 2, 2) | byte_value(kLeft + 1, c & 8, 2);
            up[c] = byte_value(kUp, c & 4, 2) | byte_value(kUp + 1, c & 8, 2);
        }
    }
};
constexpr CodedTables kCoded{};

constexpr uint64_t kLeftEdge = 0xFFFFull << (8 * kLeft), kUpEdge = 0xFFFFull << (8 * kUp);
constexpr uint64_t kAvailable[4] = {~(kLeftEdge | kUpEdge), ~kUpEdge, ~kLeftEdge, ~0ull};
constexpr uint64_t kLowBits = 0x0101010101010101ull;
constexpr uint64_t kLeftIntra = 0x0303ull << (8 * kLeft), kUpIntra = 0x0303ull << (8 * kUp);

// The entries of list 0 whose motion each half compares (entries 1, 2 above the
// macroblock, 4, 8 left of it, 5, 6, 9, 10 its own 8x8 blocks), in byte order.
[[maybe_unused]] constexpr int kMotionPairs[8][2] = {{4, 5}, {8, 9}, {5, 6}, {9, 10}, {1, 5}, {2, 6}, {5, 9}, {6, 10}};

[[maybe_unused]] inline bool motion_differs(const SVAC_MvEntry& x, const SVAC_MvEntry& y)
{
    // |d| >= 4 as one unsigned comparison: d + 3 outside 0..6.
    return (unsigned(int(x.mv_x) - int(y.mv_x) + 3) > 6u) | (unsigned(int(x.mv_y) - int(y.mv_y) + 3) > 6u) |
           (x.ref_idx != y.ref_idx);
}

#if defined(__SSE2__)
// One list's pairs in four vectors of two pairs each (left, x8, up, y8). Per 16-bit lane
// of an entry's first eight bytes (mv_x, mv_y, distance, ref_idx): the saturated
// difference keeps |d| >= 4 exact, d + 3 above 6 unsigned marks a motion lane, any
// nonzero a reference lane, and the distance lane is cleared. A lane is all ones where
// its entries agree.
struct PairLanes {
    __m128i left, x8, up, y8;
};

inline PairLanes motion_equal_lanes(const SVAC_MvEntry* m)
{
    // Two entries' first eight bytes in one vector: one load each, the second into the
    // upper half.
    auto pair = [m](int a, int b) {
        const __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + a)));
        return _mm_castps_si128(_mm_loadh_pi(lo, reinterpret_cast<const __m64*>(m + b)));
    };
    const __m128i e4_8 = pair(4, 8), e5_9 = pair(5, 9), e6_10 = pair(6, 10);
    const __m128i e1_2 = pair(1, 2), e5_6 = pair(5, 6), e9_10 = pair(9, 10);
    const __m128i bias = _mm_setr_epi16(3, 3, 0, 0, 3, 3, 0, 0);
    const __m128i limit = _mm_setr_epi16(6, 6, -1, 0, 6, 6, -1, 0);
    const __m128i zero = _mm_setzero_si128();
    auto same = [&](__m128i a, __m128i b) {
        const __m128i d = _mm_add_epi16(_mm_subs_epi16(a, b), bias);
        return _mm_cmpeq_epi16(_mm_subs_epu16(d, limit), zero);
    };
    return {same(e4_8, e5_9), same(e5_9, e6_10), same(e1_2, e5_6), same(e5_6, e9_10)};
}

// 0xFF in the byte of each half whose lanes all agree.
inline uint64_t equal_bytes(const PairLanes& l)
{
    // A pair agrees where all four of its lanes (one 32-bit lane once narrowed) do.
    const __m128i ones = _mm_cmpeq_epi32(l.left, l.left);
    const __m128i lo = _mm_cmpeq_epi32(_mm_packs_epi16(l.left, l.x8), ones);
    const __m128i hi = _mm_cmpeq_epi32(_mm_packs_epi16(l.up, l.y8), ones);
    const __m128i pairs = _mm_packs_epi32(lo, hi);
    return uint64_t(_mm_cvtsi128_si64(_mm_packs_epi16(pairs, pairs)));
}

// Motion strengths: 1 in the byte of each half whose motion differs, in either list of a
// B macroblock (the lists' lanes are combined before they are narrowed).
inline uint64_t motion_strengths(const SVAC_MvEntry* m, int mb_type)
{
    PairLanes l = motion_equal_lanes(m);
    if (mb_type >= SVAC_MB_B_FIRST) {
        const PairLanes l1 = motion_equal_lanes(m + 12);
        l.left = _mm_and_si128(l.left, l1.left);
        l.x8 = _mm_and_si128(l.x8, l1.x8);
        l.up = _mm_and_si128(l.up, l1.up);
        l.y8 = _mm_and_si128(l.y8, l1.y8);
    }
    return ~equal_bytes(l) & kLowBits;
}
#else
inline uint64_t motion_strengths(const SVAC_MvEntry* m, int mb_type)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        const int a = kMotionPairs[i][0], b = kMotionPairs[i][1];
        const bool d = motion_differs(m[a], m[b]) || (mb_type >= SVAC_MB_B_FIRST && motion_differs(m[a + 12], m[b + 12]));
        bits |= uint64_t(d) << (8 * i);
    }
    return bits;
}
#endif

// Strengths of the eight halves (see kLeft) of an inter macroblock: 2 where either side
// has coefficients, else 1 where the motion differs; an intra neighbour makes its edge 3;
// a missing neighbour's edge is 0. (An intra macroblock's are fixed: 3 on its edges, 2
// inside; see filter_intra_macroblock.)
inline uint64_t edge_strengths(const SVAC_DeblockParams* p)
{
    const int type = p->mb_type;
    const uint64_t coded = kCoded.own[p->cbp & 15] | kCoded.left[p->left_cbp & 15] | kCoded.up[p->upper_cbp & 15];
    const uint64_t motion = motion_strengths(p->motion_source ? p->motion_source : p->motion, type);
    uint64_t s = coded | (motion & ~(coded >> 1));
    s |= is_intra(p->left_type) ? kLeftIntra : 0;
    s |= is_intra(p->upper_type) ? kUpIntra : 0;
    return s & kAvailable[p->avail & 3];
}

// Clipping values of strengths 0..3 at each clamped alpha index, one per byte of a word
// (byte s for strength s): 0 for strength 0, else the clipping table at index +
// strength - 1 (at most 55). Indices below 16 have alpha 0 (nothing is filtered), so
// clamping the index first gives the same values. Every value shifted left by the
// bit-depth shift (at most 2) still fits its byte, so the word shifts as a whole.
struct TcTable {
    uint32_t v[56];
    constexpr TcTable() : v{}
    {
        for (int i = 0; i < 56; ++i)
            for (int s = 1; s < 4; ++s)
                v[i] |= uint32_t(kClip[i + s - 1 > 55 ? 55 : i + s - 1]) << (8 * s);
    }
};
constexpr TcTable kTc{};

using Thresholds = SVAC_EdgeThresholds;

// Offsets of the slice less seven per bit of depth above 8, and that shift, of a plane.
struct ThresholdBase {
    int alpha_base, beta_base, shift;
};

inline Thresholds thresholds(const ThresholdBase& b, int q)
{
    const int ia = clip55(b.alpha_base + q);
    const int alpha = kAlpha[ia] << b.shift, beta = kBeta[clip55(b.beta_base + q)] << b.shift;
    return {alpha, beta, kTc.v[ia] << b.shift, int32_t(alpha != 0 && beta != 0)};
}

inline int chroma_qp(int q, int luma_shift, int chroma_shift)
{
    return 7 * chroma_shift + svac_chroma_qp_table[clip55(q - 7 * luma_shift)];
}

} // namespace

void svac_fill_deblock_params(SVAC_Context* ctx, int mb_type)
{
    // The slice's part of the record (depths, offsets and their tables, strides, the
    // motion cache) was set by svac_deblock_slice_start; this is the macroblock's.
    SVAC_MbLayer* mb = &ctx->mb;
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_DeblockParams* p = &mb->deblock;
    p->luma = st->mb_luma;
    p->cb = st->mb_cb;
    p->cr = st->mb_cr;
    p->avail = st->avail;
    p->qp = ctx->qp;
    p->left_qp = mb->prev_qp;
    p->upper_qp = st->qp_row[st->mb_x];
    p->cbp = mb->cbp;
    p->left_cbp = mb->prev_cbp;
    p->upper_cbp = st->cbp_row[st->mb_x];
    p->mb_type = mb_type;
    p->left_type = mb->prev_mb_type;
    p->upper_type = st->type_row[st->mb_x];
}

namespace {

// Values of SVAC_DeblockParams::common8: the record's kernels through its pointers (1), or
// the whole-macroblock call of the SSE2 (2) or SSSE3 (3) unit whose entries they all are.
constexpr int32_t kCommon8Sse2 = 2, kCommon8Ssse3 = 3;

// The record's 8-bit 4:2:0 kernels from the installed table (see
// SVAC_DeblockParams::common8): the luma slots of the 8-bit row, with the normal-filter
// entry for segments below strength 3 where it stands for the slot; the chroma pair
// kernels where they stand for the chroma slots, likewise.
void resolve_common8(SVAC_DeblockParams* p)
{
    const SVAC_Dsp& d = svac_dsp;
    p->common8 = 0;
    if (p->luma_shift != 0 || p->chroma_shift != 0 || p->chroma_format != 1)
        return;
    for (int dir = 0; dir < 2; ++dir) {
        const svac_loop_filter_fn luma = d.loop_filter[dir ? SVAC_LF_LUMA_HOR : SVAC_LF_LUMA_VER][SVAC_DSP_ROW_8];
        const svac_loop_filter_fn chroma = d.loop_filter[dir ? SVAC_LF_CHROMA_HOR : SVAC_LF_CHROMA_VER][SVAC_DSP_ROW_8];
        const svac_loop_filter_pair_fn pair =
            d.loop_filter_pair_of[dir][SVAC_DSP_ROW_8] == chroma ? d.loop_filter_pair[dir][SVAC_DSP_ROW_8] : nullptr;
        if (!luma || !pair)
            return;
        const bool normal = d.loop_filter_normal8[dir] && d.loop_filter_normal8_of[dir] == luma;
        const bool pair_normal = d.loop_filter_pair_normal8[dir] && d.loop_filter_pair_normal8_of[dir] == pair;
        p->luma8[dir][1] = luma;
        p->luma8[dir][0] = normal ? d.loop_filter_normal8[dir] : luma;
        p->chroma8[dir][1] = pair;
        p->chroma8[dir][0] = pair_normal ? d.loop_filter_pair_normal8[dir] : pair;
    }
    p->common8 = 1;
#if defined(__x86_64__) && defined(__SSE2__)
    // Every kernel of one vector unit (the luma and chroma pair kernels and their
    // normal-filter entries): that unit's whole-macroblock calls, which run them inline
    // (intra macroblocks' too: their slots are the same kernels).
    struct Kernels {
        svac_loop_filter_fn luma[2][2];
        svac_loop_filter_pair_fn chroma[2][2];
    };
    static constexpr Kernels kSsse3{
        {{svac_lf_luma_normal_ver8_ssse3, svac_lf_luma_ver8_ssse3},
         {svac_lf_luma_normal_hor8_ssse3, svac_lf_luma_hor8_ssse3}},
        {{svac_lf_chroma_pair_normal_ver8_ssse3, svac_lf_chroma_pair_ver8_ssse3},
         {svac_lf_chroma_pair_normal_hor8_ssse3, svac_lf_chroma_pair_hor8_ssse3}}};
    static constexpr Kernels kSse2{
        {{svac_lf_luma_normal_ver8_sse2, svac_lf_luma_ver8_sse2}, {svac_lf_luma_normal_hor8_sse2, svac_lf_luma_hor8_sse2}},
        {{svac_lf_chroma_pair_normal_ver8_sse2, svac_lf_chroma_pair_ver8_sse2},
         {svac_lf_chroma_pair_normal_hor8_sse2, svac_lf_chroma_pair_hor8_sse2}}};
    auto all_of = [p](const Kernels& k) {
        for (int dir = 0; dir < 2; ++dir)
            for (int strong = 0; strong < 2; ++strong)
                if (p->luma8[dir][strong] != k.luma[dir][strong] || p->chroma8[dir][strong] != k.chroma[dir][strong])
                    return false;
        return true;
    };
    if (all_of(kSsse3))
        p->common8 = kCommon8Ssse3;
    else if (all_of(kSse2))
        p->common8 = kCommon8Sse2;
#endif
}

} // namespace

void svac_deblock_slice_start(SVAC_Context* ctx)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_DeblockParams* p = &ctx->mb.deblock;
    // The motion rule reads entries 1 to 10 of a list (the upper and left neighbours' and
    // the macroblock's own blocks), the second list's only in B macroblocks; intra
    // macroblocks filter every edge by type alone. The filter reads them from the motion
    // cache, which holds them until the macroblock is filtered.
    p->motion_source = st->mv_cache;
    p->disable = ctx->deblock_disable;
    const int luma_shift = ctx->sps_cur ? ctx->sps_cur->bit_depth_luma_minus8 : 0;
    const int chroma_shift = ctx->sps_cur ? ctx->sps_cur->bit_depth_chroma_minus8 : 0;
    if (!p->table_ready || p->luma_shift != luma_shift || p->chroma_shift != chroma_shift ||
        p->alpha_offset != ctx->alpha_offset || p->beta_offset != ctx->beta_offset) {
        p->luma_shift = luma_shift;
        p->chroma_shift = chroma_shift;
        p->alpha_offset = ctx->alpha_offset;
        p->beta_offset = ctx->beta_offset;
        svac_deblock_table_fill(p);
    }
    p->luma_stride = st->luma_stride;
    p->chroma_stride = st->chroma_stride;
    p->chroma_format = svac_chroma_format(ctx);
    resolve_common8(p);
}

void svac_deblock_table_fill(SVAC_DeblockParams* p)
{
    const int ls = p->luma_shift, cs = p->chroma_shift;
    // The tables hold the quantisers of depths up to 10 bits (shifts 0..2; the decoder
    // takes 8 and 10): a deeper chroma quantiser would index past them. Records of other
    // shifts look every edge's thresholds up alone.
    if (unsigned(ls) > 2u || unsigned(cs) > 2u) {
        p->table_ready = 0;
        p->first_on = 0;
        return;
    }
    const ThresholdBase lb{p->alpha_offset - 7 * ls, p->beta_offset - 7 * ls, ls};
    const ThresholdBase cbase{p->alpha_offset - 7 * cs, p->beta_offset - 7 * cs, cs};
    for (int q = 0; q < SVAC_DEBLOCK_QPS; ++q) {
        p->luma_table[q] = thresholds(lb, q);
        p->chroma_table[q] = thresholds(cbase, q);
        p->chroma_qp_table[q] = uint8_t(chroma_qp(q, ls, cs));
    }
    // Every quantiser below the first one with the luma or its chroma thresholds on
    // filters nothing (whatever comes after it).
    int first = 0;
    while (first < SVAC_DEBLOCK_QPS && !p->luma_table[first].on && !p->chroma_table[p->chroma_qp_table[first]].on)
        ++first;
    p->first_on = first;
    p->table_ready = 1;
}

namespace {

// Thresholds and chroma quantisers from the record's tables.
struct TableLookUp {
    const SVAC_DeblockParams* p;
    const Thresholds& luma(int q) const { return p->luma_table[q]; }
    const Thresholds& chroma(int q) const { return p->chroma_table[q]; }
    int chroma_qp(int q) const { return p->chroma_qp_table[q]; }
};

// The same values computed one by one: records without tables, quantisers outside them.
struct DirectLookUp {
    const SVAC_DeblockParams* p;
    Thresholds luma(int q) const
    {
        const int ls = p->luma_shift;
        return thresholds({p->alpha_offset - 7 * ls, p->beta_offset - 7 * ls, ls}, q);
    }
    Thresholds chroma(int q) const
    {
        const int cs = p->chroma_shift;
        return thresholds({p->alpha_offset - 7 * cs, p->beta_offset - 7 * cs, cs}, q);
    }
    int chroma_qp(int q) const { return ::chroma_qp(q, p->luma_shift, p->chroma_shift); }
};

// The clipping values of both halves into tc in one two-byte store: the kernels may read
// the pair with one load, which two byte stores could not forward to (the load would
// wait until both stores reach the cache).
// Strengths are 0..3: on little-endian machines byte s of the threshold record's word is
// the clipping value of strength s, read by index instead of by a shift of the count.
__attribute__((always_inline)) inline void clipping_pair(const Thresholds& t, const uint8_t* bs, uint8_t* tc)
{
    uint16_t pair;
    if constexpr (std::endian::native == std::endian::little) {
        const uint8_t* const by_strength = reinterpret_cast<const uint8_t*>(&t.tc);
        pair = uint16_t(by_strength[bs[0]] | by_strength[bs[1]] << 8);
    } else {
        pair = uint16_t(uint8_t(t.tc >> (8 * (bs[0] & 3))) | uint8_t(t.tc >> (8 * (bs[1] & 3))) << 8);
    }
    std::memcpy(tc, &pair, sizeof pair);
}

// Filters one edge segment whose strengths are the two bytes at bs (not both 0): the
// clipping values of both halves go to tc, the kernel reads both arrays.
__attribute__((always_inline)) inline void edge(svac_loop_filter_fn fn, uint8_t* pix, int stride, const Thresholds& t,
                                                const uint8_t* bs, uint8_t* tc)
{
    clipping_pair(t, bs, tc);
    fn(pix, stride, t.alpha, t.beta, tc, bs);
}

// Both chroma planes of an edge segment in one call of a pair kernel.
__attribute__((always_inline)) inline void edge_pair(svac_loop_filter_pair_fn fn, uint8_t* cb, uint8_t* cr, int stride,
                                                     const Thresholds& t, const uint8_t* bs, uint8_t* tc)
{
    clipping_pair(t, bs, tc);
    fn(cb, cr, stride, t.alpha, t.beta, tc, bs);
}

// cb, then cr: through the pair kernel where there is one.
__attribute__((always_inline)) inline void chroma_edge(svac_loop_filter_fn fn, svac_loop_filter_pair_fn pair,
                                                       uint8_t* cb, uint8_t* cr, int stride, const Thresholds& t,
                                                       const uint8_t* bs, uint8_t* tc)
{
    if (pair) {
        edge_pair(pair, cb, cr, stride, t, bs, tc);
    } else {
        edge(fn, cb, stride, t, bs, tc);
        edge(fn, cr, stride, t, bs, tc);
    }
}

// cb, then cr, with their clipping values in tc already: through the pair kernel where there
// is one.
__attribute__((always_inline)) inline void chroma_edge_set(svac_loop_filter_fn fn, svac_loop_filter_pair_fn pair,
                                                           uint8_t* cb, uint8_t* cr, int stride, const Thresholds& t,
                                                           const uint8_t* tc, const uint8_t* bs)
{
    if (pair) {
        pair(cb, cr, stride, t.alpha, t.beta, tc, bs);
    } else {
        fn(cb, stride, t.alpha, t.beta, tc, bs);
        fn(cr, stride, t.alpha, t.beta, tc, bs);
    }
}

// The pair kernel of direction dir (0 vertical, 1 horizontal) that stands for fn, or none.
__attribute__((always_inline)) inline svac_loop_filter_pair_fn pair_of(const SVAC_Dsp& d, int dir, int row,
                                                                       svac_loop_filter_fn fn)
{
    return d.loop_filter_pair_of[dir][row] == fn ? d.loop_filter_pair[dir][row] : nullptr;
}

// The kernel of the three inner luma edges of direction dir (0 vertical, 1 horizontal)
// that stands for three calls of fn, or none.
__attribute__((always_inline)) inline svac_loop_filter_fn inner4_of(const SVAC_Dsp& d, int dir, int row,
                                                                    svac_loop_filter_fn fn)
{
    return d.loop_filter_inner4_of[dir][row] == fn ? d.loop_filter_inner4[dir][row] : nullptr;
}

// The inner luma edges of an intra macroblock in direction dir (0 vertical, 1 horizontal),
// `step` bytes apart: the middle one, or all three of a 4x4 macroblock (through the
// three-edge kernel where there is one), with the shared clipping pair and strengths bs.
__attribute__((always_inline)) inline void inner_luma_edges(const SVAC_Dsp& d, const SVAC_DeblockParams* p, int dir,
                                                            ptrdiff_t step, bool four, const Thresholds& t,
                                                            const uint8_t* inner, const uint8_t* bs)
{
    const svac_loop_filter_fn fn = d.loop_filter[dir ? SVAC_LF_LUMA_HOR : SVAC_LF_LUMA_VER][p->luma_shift];
    if (!four) {
        fn(p->luma + 2 * step, p->luma_stride, t.alpha, t.beta, inner, bs);
    } else if (const svac_loop_filter_fn three = inner4_of(d, dir, p->luma_shift, fn)) {
        three(p->luma, p->luma_stride, t.alpha, t.beta, inner, bs);
    } else {
        for (int k = 1; k <= 3; ++k)
            fn(p->luma + k * step, p->luma_stride, t.alpha, t.beta, inner, bs);
    }
}

constexpr uint64_t kEdgeMask = 0xFFFF;

// Kernel calls of an inter macroblock whose strengths are s (see kLeft): left edge (luma,
// then chroma), the vertical edge inside, upper edge, the horizontal edge inside, then the
// 4:2:2 chroma edge at 8. A segment is filtered where its strengths are not both 0 and its
// thresholds are.
// The record's fields are read where each call needs them rather than held in locals:
// few values then live across the kernel calls, and none goes to the stack first.
// Normal8: 8-bit samples with table thresholds (luma and chroma shifts 0, 4:2:0): every
// segment but those beside intra macroblocks (strength 3) meets the preconditions of the
// normal-filter entries (SVAC_Dsp::loop_filter_normal8), taken where they stand for the
// installed kernels. (Slices of that layout choose their kernels once instead and take
// filter_inter_common8; this serves the records no slice start set up.)
template <class LookUp, bool Normal8 = false>
__attribute__((always_inline)) inline void filter_macroblock(const SVAC_DeblockParams* p, const LookUp& look_up,
                                                             uint64_t s)
{
    const SVAC_Dsp& d = svac_dsp;
    auto chroma = [p] {
        const int cf = Normal8 ? 1 : p->chroma_format;
        return (cf == 1 || cf == 2) && p->cb && p->cr;
    };
    // Bytes of a luma sample (1 or 2) times n.
    auto columns = [p](int n) { return ptrdiff_t(p->luma_shift > 0 ? 2 * n : n); };
    auto rows = [p](int n) { return ptrdiff_t(n) * p->luma_stride; };

    // The luma kernel of direction dir (0 vertical, 1 horizontal) for a segment of
    // strengths bs (the normal-filter entry where it may take them).
    // inner: an edge inside the macroblock, whose strengths never reach 3 (only an intra
    // neighbour gives 3), so it takes no test of them.
    auto luma_fn = [p, &d](int dir, const uint8_t* pair_bs, bool inner = false) {
        const svac_loop_filter_fn fn =
            d.loop_filter[dir ? SVAC_LF_LUMA_HOR : SVAC_LF_LUMA_VER][Normal8 ? 0 : p->luma_shift];
        if constexpr (Normal8)
            if ((inner || pair_bs[0] != 3) && d.loop_filter_normal8_of[dir] == fn)
                return d.loop_filter_normal8[dir];
        return fn;
    };
    // The same of a chroma pair kernel (not null).
    auto pair_fn = [&d](int dir, svac_loop_filter_pair_fn pair, const uint8_t* pair_bs) {
        if constexpr (Normal8)
            if (pair_bs[0] != 3 && d.loop_filter_pair_normal8_of[dir] == pair)
                return d.loop_filter_pair_normal8[dir];
        return pair;
    };

    // Strength pairs: the eight halves (written whole, so the kernels' loads of a pair
    // forward from one store).
    uint8_t bs[8];
    std::memcpy(bs, &s, sizeof s);
    uint8_t tc[2];

    if ((s >> (8 * kLeft)) & kEdgeMask) {
        const Thresholds& t = look_up.luma((p->qp + p->left_qp + 1) >> 1);
        if (t.on)
            edge(luma_fn(0, bs + kLeft), p->luma, p->luma_stride, t, bs + kLeft, tc);
        if (chroma()) {
            const Thresholds& tcv =
                look_up.chroma((look_up.chroma_qp(p->qp) + look_up.chroma_qp(p->left_qp) + 1) >> 1);
            if (tcv.on) {
                const int row = p->luma_shift;
                const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_CHROMA_VER][row];
                const svac_loop_filter_pair_fn pair = pair_of(d, 0, row, fn);
                uint8_t* const cb = p->cb;
                uint8_t* const cr = p->cr;
                const int cstr = p->chroma_stride;
                if (Normal8 || p->chroma_format != 2) {
                    if (pair)
                        edge_pair(pair_fn(0, pair, bs + kLeft), cb, cr, cstr, tcv, bs + kLeft, tc);
                    else
                        chroma_edge(fn, pair, cb, cr, cstr, tcv, bs + kLeft, tc);
                } else {
                    // Each half of the left edge covers eight chroma rows: one call each.
                    uint8_t halves[4];
                    const uint32_t spread = uint32_t(bs[kLeft]) * 0x0101u | uint32_t(bs[kLeft + 1]) * 0x01010000u;
                    std::memcpy(halves, &spread, sizeof spread);
                    const ptrdiff_t half = ptrdiff_t(8) * cstr;
                    if (pair) {
                        if (halves[0])
                            edge_pair(pair, cb, cr, cstr, tcv, halves, tc);
                        if (halves[2])
                            edge_pair(pair, cb + half, cr + half, cstr, tcv, halves + 2, tc);
                    } else {
                        for (uint8_t* plane : {cb, cr}) {
                            if (halves[0])
                                edge(fn, plane, cstr, tcv, halves, tc);
                            if (halves[2])
                                edge(fn, plane + half, cstr, tcv, halves + 2, tc);
                        }
                    }
                }
            }
        }
    }
    // Internal edges take the macroblock's own quantiser.
    if (((s >> (8 * kX8)) & kEdgeMask) && look_up.luma(p->qp).on)
        edge(luma_fn(0, bs + kX8, true), p->luma + columns(8), p->luma_stride, look_up.luma(p->qp), bs + kX8, tc);
    if ((s >> (8 * kUp)) & kEdgeMask) {
        const Thresholds& t = look_up.luma((p->qp + p->upper_qp + 1) >> 1);
        if (t.on)
            edge(luma_fn(1, bs + kUp), p->luma, p->luma_stride, t, bs + kUp, tc);
        if (chroma()) {
            const Thresholds& tch =
                look_up.chroma((look_up.chroma_qp(p->qp) + look_up.chroma_qp(p->upper_qp) + 1) >> 1);
            if (tch.on) {
                const int row = p->luma_shift;
                const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_CHROMA_HOR][row];
                if (const svac_loop_filter_pair_fn pair = pair_of(d, 1, row, fn))
                    edge_pair(pair_fn(1, pair, bs + kUp), p->cb, p->cr, p->chroma_stride, tch, bs + kUp, tc);
                else
                    chroma_edge(fn, nullptr, p->cb, p->cr, p->chroma_stride, tch, bs + kUp, tc);
            }
        }
    }
    if (((s >> (8 * kY8)) & kEdgeMask) && look_up.luma(p->qp).on)
        edge(luma_fn(1, bs + kY8, true), p->luma + rows(8), p->luma_stride, look_up.luma(p->qp), bs + kY8, tc);
    if (!Normal8 && p->chroma_format == 2 && ((s >> (8 * kY8)) & kEdgeMask) && chroma()) {
        const Thresholds& tch = look_up.chroma(look_up.chroma_qp(p->qp));
        if (tch.on) {
            const int row = p->luma_shift;
            const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_CHROMA_HOR][row];
            const ptrdiff_t down = ptrdiff_t(8) * p->chroma_stride;
            chroma_edge(fn, pair_of(d, 1, row, fn), p->cb + down, p->cr + down, p->chroma_stride, tch, bs + kY8, tc);
        }
    }
}

// Both halves' clipping value of strength S from thresholds t, into tc in one store.
template <int S>
__attribute__((always_inline)) inline void clipping_both(const Thresholds& t, uint8_t* tc)
{
    const uint16_t pair = uint16_t(((t.tc >> (8 * S)) & 0xFF) * 0x0101u);
    std::memcpy(tc, &pair, sizeof pair);
}

// The kernel calls of an intra macroblock: the same as filter_macroblock's, whose
// strengths an intra macroblock fixes (3 on its available left and upper edges, 2 on
// every inner one), so every segment reads constant strength pairs, the strong edges'
// clipping values are taken by shifts and the inner edges share one pair. The three inner
// edges of each direction of a 4x4 macroblock go to one kernel where there is one.
template <class LookUp>
__attribute__((always_inline)) inline void filter_intra_macroblock(const SVAC_DeblockParams* p, const LookUp& look_up)
{
    static constexpr uint8_t kStrong[4] = {3, 3, 3, 3}, kInner[2] = {2, 2};
    const SVAC_Dsp& d = svac_dsp;
    auto chroma = [p] {
        const int cf = p->chroma_format;
        return (cf == 1 || cf == 2) && p->cb && p->cr;
    };
    auto columns = [p](int n) { return ptrdiff_t(p->luma_shift > 0 ? 2 * n : n); };
    auto rows = [p](int n) { return ptrdiff_t(n) * p->luma_stride; };
    const bool four = p->mb_type == SVAC_MB_I4x4;
    uint8_t tc[2], inner[2];

    if (p->avail & 1) {
        const Thresholds& t = look_up.luma((p->qp + p->left_qp + 1) >> 1);
        if (t.on) {
            clipping_both<3>(t, tc);
            d.loop_filter[SVAC_LF_LUMA_VER][p->luma_shift](p->luma, p->luma_stride, t.alpha, t.beta, tc, kStrong);
        }
        if (chroma()) {
            const Thresholds& tcv =
                look_up.chroma((look_up.chroma_qp(p->qp) + look_up.chroma_qp(p->left_qp) + 1) >> 1);
            if (tcv.on) {
                const int row = p->luma_shift;
                const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_CHROMA_VER][row];
                const svac_loop_filter_pair_fn pair = pair_of(d, 0, row, fn);
                uint8_t* const cb = p->cb;
                uint8_t* const cr = p->cr;
                const int cstr = p->chroma_stride;
                clipping_both<3>(tcv, tc);
                // 4:2:2: each half of the left edge covers eight chroma rows, one call each.
                const ptrdiff_t half = p->chroma_format == 2 ? ptrdiff_t(8) * cstr : 0;
                if (pair) {
                    pair(cb, cr, cstr, tcv.alpha, tcv.beta, tc, kStrong);
                    if (half)
                        pair(cb + half, cr + half, cstr, tcv.alpha, tcv.beta, tc, kStrong);
                } else {
                    for (uint8_t* plane : {cb, cr}) {
                        fn(plane, cstr, tcv.alpha, tcv.beta, tc, kStrong);
                        if (half)
                            fn(plane + half, cstr, tcv.alpha, tcv.beta, tc, kStrong);
                    }
                }
            }
        }
    }
    // Internal edges take the macroblock's own quantiser and share one clipping pair.
    if (look_up.luma(p->qp).on) {
        const Thresholds& t = look_up.luma(p->qp);
        clipping_both<2>(t, inner);
        inner_luma_edges(d, p, 0, columns(4), four, t, inner, kInner);
    }
    if (p->avail & 2) {
        const Thresholds& t = look_up.luma((p->qp + p->upper_qp + 1) >> 1);
        if (t.on) {
            clipping_both<3>(t, tc);
            d.loop_filter[SVAC_LF_LUMA_HOR][p->luma_shift](p->luma, p->luma_stride, t.alpha, t.beta, tc, kStrong);
        }
        if (chroma()) {
            const Thresholds& tch =
                look_up.chroma((look_up.chroma_qp(p->qp) + look_up.chroma_qp(p->upper_qp) + 1) >> 1);
            if (tch.on) {
                const int row = p->luma_shift;
                const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_CHROMA_HOR][row];
                clipping_both<3>(tch, tc);
                chroma_edge_set(fn, pair_of(d, 1, row, fn), p->cb, p->cr, p->chroma_stride, tch, tc, kStrong);
            }
        }
    }
    if (look_up.luma(p->qp).on) {
        const Thresholds& t = look_up.luma(p->qp);
        inner_luma_edges(d, p, 1, rows(4), four, t, inner, kInner);
    }
    if (p->chroma_format == 2 && chroma()) {
        const Thresholds& tch = look_up.chroma(look_up.chroma_qp(p->qp));
        if (tch.on) {
            const int row = p->luma_shift;
            const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_CHROMA_HOR][row];
            const ptrdiff_t down = ptrdiff_t(8) * p->chroma_stride;
            clipping_both<2>(tch, tc);
            chroma_edge_set(fn, pair_of(d, 1, row, fn), p->cb + down, p->cr + down, p->chroma_stride, tch, tc, kInner);
        }
    }
}

} // namespace

namespace {

// Records without tables or with a quantiser outside them (streams of other depths, tests).
__attribute__((noinline, cold)) void filter_macroblock_direct(const SVAC_DeblockParams* p, uint64_t s)
{
    if (is_intra(p->mb_type))
        filter_intra_macroblock(p, DirectLookUp{p});
    else
        filter_macroblock(p, DirectLookUp{p}, s);
}

// The filtering of a macroblock past the early exits, out of line: the exits (a quarter
// of the inter macroblocks of the benchmark streams) then save no registers.
__attribute__((noinline)) void filter_intra_tables(const SVAC_DeblockParams* p)
{
    filter_intra_macroblock(p, TableLookUp{p});
}

// filter_macroblock's kernel calls for the slices that chose their 8-bit 4:2:0 kernels
// (common8, table thresholds): each segment's kernel is one load by its first strength,
// where filter_macroblock compares the installed slots edge by edge.
__attribute__((noinline)) void filter_inter_common8(const SVAC_DeblockParams* p, uint64_t s)
{
    uint8_t bs[8];
    std::memcpy(bs, &s, sizeof s);
    uint8_t tc[2];
    auto chroma_thresholds = [p](int other_qp) -> const Thresholds& {
        return p->chroma_table[(p->chroma_qp_table[p->qp] + p->chroma_qp_table[other_qp] + 1) >> 1];
    };
    // The macroblock's left (dir 0) or upper (dir 1) edge, strength 3 possible, the
    // neighbour's quantiser averaged in.
    auto outer_edge = [&](int dir, int k, int other_qp) {
        const Thresholds& t = p->luma_table[(p->qp + other_qp + 1) >> 1];
        if (t.on)
            edge(p->luma8[dir][bs[k] == 3], p->luma, p->luma_stride, t, bs + k, tc);
        if (p->cb && p->cr) {
            const Thresholds& tcv = chroma_thresholds(other_qp);
            if (tcv.on)
                edge_pair(p->chroma8[dir][bs[k] == 3], p->cb, p->cr, p->chroma_stride, tcv, bs + k, tc);
        }
    };
    if ((s >> (8 * kLeft)) & kEdgeMask)
        outer_edge(0, kLeft, p->left_qp);
    // Inner edges take the macroblock's own quantiser and never strength 3.
    if (((s >> (8 * kX8)) & kEdgeMask) && p->luma_table[p->qp].on)
        edge(p->luma8[0][0], p->luma + 8, p->luma_stride, p->luma_table[p->qp], bs + kX8, tc);
    if ((s >> (8 * kUp)) & kEdgeMask)
        outer_edge(1, kUp, p->upper_qp);
    if (((s >> (8 * kY8)) & kEdgeMask) && p->luma_table[p->qp].on)
        edge(p->luma8[1][0], p->luma + ptrdiff_t(8) * p->luma_stride, p->luma_stride, p->luma_table[p->qp], bs + kY8,
             tc);
}

__attribute__((noinline)) void filter_inter_tables(const SVAC_DeblockParams* p, uint64_t s)
{
    // 8-bit samples (both shifts 0) and 4:2:0, as one test.
    if ((p->luma_shift | p->chroma_shift | (p->chroma_format ^ 1)) == 0)
        filter_macroblock<TableLookUp, true>(p, TableLookUp{p}, s);
    else
        filter_macroblock(p, TableLookUp{p}, s);
}

} // namespace

void svac_deblock_macroblock(const SVAC_DeblockParams* p)
{
    if (p->disable)
        return;
    // Quantisers inside the tables take their entries (any average of two lies between
    // them), any other is looked up alone.
    // All three lie inside when the largest does, taken unsigned (a negative one is then
    // the largest); a record without tables takes a limit of 0.
    const unsigned n = p->table_ready ? unsigned(SVAC_DEBLOCK_QPS) : 0u;
    unsigned q = unsigned(p->qp) > unsigned(p->left_qp) ? unsigned(p->qp) : unsigned(p->left_qp);
    q = q > unsigned(p->upper_qp) ? q : unsigned(p->upper_qp);
    // No edge can be filtered below the tables' first quantiser that filters anything
    // (first_on, 0 without tables): every edge takes the thresholds of its quantiser or of
    // the mean of two, none above the largest of the three, and the thresholds (alpha and
    // beta, by clamped index) and the chroma quantisers only grow with the quantiser (a
    // fifth of the inter macroblocks of the benchmark streams leave here, before the
    // strengths and every edge's test). One comparison: the thresholds of q themselves
    // would take three dependent loads before the branch could resolve.
    if (q < unsigned(p->first_on))
        return;
    const bool tables = q < n;
    if (is_intra(p->mb_type)) {
#if defined(__x86_64__) && defined(__SSE2__)
        if (tables && p->common8 == kCommon8Ssse3)
            svac_lf_intra_mb8_ssse3(p);
        else if (tables && p->common8 == kCommon8Sse2)
            svac_lf_intra_mb8_sse2(p);
        else
#endif
        if (tables)
            filter_intra_tables(p);
        else
            filter_macroblock_direct(p, 0);
        return;
    }
    const uint64_t s = edge_strengths(p);
    if (!s)
        return;
    if (tables) {
#if defined(__x86_64__) && defined(__SSE2__)
        if (p->common8 == kCommon8Ssse3)
            svac_lf_inter_mb8_ssse3(p, s);
        else if (p->common8 == kCommon8Sse2)
            svac_lf_inter_mb8_sse2(p, s);
        else
#endif
        if (p->common8)
            filter_inter_common8(p, s);
        else
            filter_inter_tables(p, s);
    } else {
        filter_macroblock_direct(p, s);
    }
}
