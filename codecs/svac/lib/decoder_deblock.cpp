// Deblocking driver: boundary strengths and thresholds of each macroblock's edges,
// filtered right after the macroblock is reconstructed.
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoder_internal.h"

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

[[maybe_unused]] int motion_rule(const SVAC_DeblockParams* p, int a, int b)
{
    // |d| >= 4 as one unsigned comparison: d + 3 outside 0..6.
    auto differs = [](const SVAC_MvEntry& x, const SVAC_MvEntry& y) {
        return int((unsigned(int(x.mv_x) - int(y.mv_x) + 3) > 6u) | (unsigned(int(x.mv_y) - int(y.mv_y) + 3) > 6u) |
                   (x.ref_idx != y.ref_idx));
    };
    const int first = differs(p->motion[a], p->motion[b]);
    if (p->mb_type < SVAC_MB_B_FIRST)
        return first;
    return first | differs(p->motion[a + 12], p->motion[b + 12]);
}

// Motion strengths of the eight 8x8 edge halves a macroblock can take them on, bit 4i
// for pair i of kMotionPairs (the other bits are not read): the left edge (upper, lower half), the upper edge (left,
// right half), the vertical edge at 8 (upper, lower), the horizontal edge at 8 (left,
// right). Pairs whose neighbour is missing come out meaningless and are not read.
[[maybe_unused]] constexpr int kMotionPairs[8][2] = {{4, 5}, {8, 9}, {1, 5}, {2, 6}, {5, 6}, {9, 10}, {5, 9}, {6, 10}};

#if defined(__SSE2__)
// One list's pairs in four vectors of two pairs each. Per 16-bit lane of an entry's first
// eight bytes (mv_x, mv_y, distance, ref_idx): the saturated difference keeps |d| >= 4
// exact, d + 3 above 6 unsigned marks a motion lane, any nonzero a reference lane, and the
// distance lane is cleared. Returns a nibble per pair, all ones where the halves agree.
inline uint32_t motion_equal_nibbles(const SVAC_MvEntry* m)
{
    auto load = [m](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + i)); };
    const __m128i e1 = load(1), e2 = load(2), e4 = load(4), e5 = load(5), e6 = load(6), e8 = load(8), e9 = load(9),
                  e10 = load(10);
    const __m128i bias = _mm_setr_epi16(3, 3, 0, 0, 3, 3, 0, 0);
    const __m128i limit = _mm_setr_epi16(6, 6, -1, 0, 6, 6, -1, 0);
    const __m128i zero = _mm_setzero_si128();
    auto same = [&](__m128i a, __m128i b) {
        const __m128i d = _mm_add_epi16(_mm_subs_epi16(a, b), bias);
        return _mm_cmpeq_epi16(_mm_subs_epu16(d, limit), zero);
    };
    const __m128i p01 = same(_mm_unpacklo_epi64(e4, e8), _mm_unpacklo_epi64(e5, e9));
    const __m128i p23 = same(_mm_unpacklo_epi64(e1, e2), _mm_unpacklo_epi64(e5, e6));
    const __m128i p45 = same(_mm_unpacklo_epi64(e5, e9), _mm_unpacklo_epi64(e6, e10));
    const __m128i p67 = same(_mm_unpacklo_epi64(e5, e6), _mm_unpacklo_epi64(e9, e10));
    return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(p01, p23))) |
           (uint32_t(_mm_movemask_epi8(_mm_packs_epi16(p45, p67))) << 16);
}

inline uint32_t motion_bits(const SVAC_DeblockParams* p)
{
    uint32_t x = ~motion_equal_nibbles(p->motion);
    if (p->mb_type >= SVAC_MB_B_FIRST)
        x |= ~motion_equal_nibbles(p->motion + 12);
    // Any lane of a pair differing sets bit 0 of its nibble.
    x |= x >> 2;
    return x | (x >> 1);
}
#else
inline uint32_t motion_bits(const SVAC_DeblockParams* p)
{
    uint32_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint32_t(motion_rule(p, kMotionPairs[i][0], kMotionPairs[i][1])) << (4 * i);
    return bits;
}
#endif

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

// Strength pairs travel as one int: the first half in bits 0..7, the second in 8..15.
constexpr int pair(int first, int second)
{
    return first | (second << 8);
}

// Filters one edge segment with strengths bs (a pair); nothing when both are 0 or a
// threshold is 0.
__attribute__((always_inline)) inline void filter(svac_loop_filter_fn fn, uint8_t* pix, int stride,
                                                  const Thresholds& t, int bs)
{
    if (!bs || !t.on)
        return;
    const int b0 = bs & 0xFF, b1 = bs >> 8;
    const uint8_t b[2] = {uint8_t(b0), uint8_t(b1)};
    const uint8_t tc[2] = {uint8_t(t.tc >> (8 * b0)), uint8_t(t.tc >> (8 * b1))};
    fn(pix, stride, t.alpha, t.beta, tc, b);
}

inline int chroma_qp(int q, int luma_shift, int chroma_shift)
{
    return 7 * chroma_shift + svac_chroma_qp_table[clip55(q - 7 * luma_shift)];
}

} // namespace

void svac_fill_deblock_params(SVAC_Context* ctx, int mb_type)
{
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
    // Intra macroblocks filter every edge by type alone: their motion is never read. The
    // motion rule reads entries 1 to 10 of a list (the upper and left neighbours' and
    // the macroblock's own blocks), the second list's only in B macroblocks.
    if (!is_intra(mb_type)) {
        std::memcpy(p->motion + 1, st->mv_cache + 1, 10 * sizeof(SVAC_MvEntry));
        if (mb_type >= SVAC_MB_B_FIRST)
            std::memcpy(p->motion + 13, st->mv_cache + 13, 10 * sizeof(SVAC_MvEntry));
    }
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
}

void svac_deblock_table_fill(SVAC_DeblockParams* p)
{
    const int ls = p->luma_shift, cs = p->chroma_shift;
    const ThresholdBase lb{p->alpha_offset - 7 * ls, p->beta_offset - 7 * ls, ls};
    const ThresholdBase cbase{p->alpha_offset - 7 * cs, p->beta_offset - 7 * cs, cs};
    for (int q = 0; q < SVAC_DEBLOCK_QPS; ++q) {
        p->luma_table[q] = thresholds(lb, q);
        p->chroma_table[q] = thresholds(cbase, q);
        p->chroma_qp_table[q] = uint8_t(chroma_qp(q, ls, cs));
    }
    p->table_ready = 1;
}

void svac_deblock_macroblock(const SVAC_DeblockParams* p)
{
    if (p->disable)
        return;
    // Everything is read into locals first: the kernels are called through pointers and
    // the strengths are bytes, either of which would make the compiler read *p again.
    const int type = p->mb_type, cbp = p->cbp;
    const bool intra = is_intra(type);
    const bool left = p->avail & 1, up = p->avail & 2;

    int bs_left = 0, bs_up = 0, bs_x8, bs_y8, bs_4 = 0;
    // Motion strengths of all eight halves at once; intra macroblocks never read them.
    const uint32_t mb = intra ? 0 : motion_bits(p);
    auto motion = [mb](int i) { return int((mb >> (4 * i)) & 1); };
    if (left) {
        if (intra || is_intra(p->left_type)) {
            bs_left = pair(3, 3);
        } else {
            const int lc = p->left_cbp;
            bs_left = pair(((lc & 2) | (cbp & 1)) ? 2 : motion(0),
                           ((lc & 8) | (cbp & 4)) ? 2 : motion(1));
        }
    }
    if (up) {
        if (intra || is_intra(p->upper_type)) {
            bs_up = pair(3, 3);
        } else {
            const int uc = p->upper_cbp;
            bs_up = pair(((uc & 4) | (cbp & 1)) ? 2 : motion(2),
                         ((uc & 8) | (cbp & 2)) ? 2 : motion(3));
        }
    }
    if (intra) {
        bs_x8 = bs_y8 = pair(2, 2);
        if (type == SVAC_MB_I4x4)
            bs_4 = pair(2, 2);
    } else {
        bs_x8 = pair((cbp & 3) ? 2 : motion(4), (cbp & 12) ? 2 : motion(5));
        bs_y8 = pair((cbp & 5) ? 2 : motion(6), (cbp & 10) ? 2 : motion(7));
    }
    if (!(bs_left | bs_x8 | bs_up | bs_y8 | bs_4))
        return;

    const SVAC_Dsp& d = svac_dsp;
    const int ls = p->luma_shift, cs = p->chroma_shift;
    const int row = ls;
    const int qp = p->qp, left_qp = p->left_qp, upper_qp = p->upper_qp;
    uint8_t* const luma = p->luma;
    uint8_t* const cb = p->cb;
    uint8_t* const cr = p->cr;
    const int lstr = p->luma_stride, cstr = p->chroma_stride;
    const int cf = p->chroma_format;
    const bool chroma = (cf == 1 || cf == 2) && cb && cr;
    const bool is422 = cf == 2;
    const int sample = ls > 0 ? 2 : 1;
    // Quantisers inside the tables take their entries, any other is looked up alone (the
    // offsets are read only then).
    const bool tables = p->table_ready;
    auto luma_thresholds = [&](int q) {
        return tables && unsigned(q) < unsigned(SVAC_DEBLOCK_QPS)
                   ? p->luma_table[q]
                   : thresholds({p->alpha_offset - 7 * ls, p->beta_offset - 7 * ls, ls}, q);
    };
    auto chroma_thresholds = [&](int q) {
        return tables && unsigned(q) < unsigned(SVAC_DEBLOCK_QPS)
                   ? p->chroma_table[q]
                   : thresholds({p->alpha_offset - 7 * cs, p->beta_offset - 7 * cs, cs}, q);
    };
    auto cqp = [&](int q) {
        return tables && unsigned(q) < unsigned(SVAC_DEBLOCK_QPS) ? int(p->chroma_qp_table[q]) : chroma_qp(q, ls, cs);
    };
    const int qpc = chroma ? cqp(qp) : 0;

    // Thresholds are looked up only for edges with something to filter.
    if (bs_left) {
        const Thresholds t = luma_thresholds((qp + left_qp + 1) >> 1);
        filter(d.loop_filter[SVAC_LF_LUMA_VER][row], luma, lstr, t, bs_left);
        if (chroma) {
            const Thresholds tc = chroma_thresholds((qpc + cqp(left_qp) + 1) >> 1);
            const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_CHROMA_VER][row];
            if (!is422) {
                filter(fn, cb, cstr, tc, bs_left);
                filter(fn, cr, cstr, tc, bs_left);
            } else {
                const int upper = (bs_left & 0xFF) * 0x101, lower = (bs_left >> 8) * 0x101;
                const ptrdiff_t half = ptrdiff_t(8) * cstr;
                filter(fn, cb, cstr, tc, upper);
                filter(fn, cb + half, cstr, tc, lower);
                filter(fn, cr, cstr, tc, upper);
                filter(fn, cr + half, cstr, tc, lower);
            }
        }
    }
    const bool inner_x = bs_x8 | bs_4;
    const bool inner_y = bs_y8 | bs_4;
    const Thresholds inner = inner_x || inner_y ? luma_thresholds(qp) : Thresholds{0, 0, 0, 0};
    if (inner_x) {
        const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_LUMA_VER][row];
        filter(fn, luma + 4 * sample, lstr, inner, bs_4);
        filter(fn, luma + 8 * sample, lstr, inner, bs_x8);
        filter(fn, luma + 12 * sample, lstr, inner, bs_4);
    }
    if (bs_up) {
        const Thresholds t = luma_thresholds((qp + upper_qp + 1) >> 1);
        filter(d.loop_filter[SVAC_LF_LUMA_HOR][row], luma, lstr, t, bs_up);
        if (chroma) {
            const Thresholds tc = chroma_thresholds((qpc + cqp(upper_qp) + 1) >> 1);
            const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_CHROMA_HOR][row];
            filter(fn, cb, cstr, tc, bs_up);
            filter(fn, cr, cstr, tc, bs_up);
        }
    }
    if (inner_y) {
        const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_LUMA_HOR][row];
        filter(fn, luma + ptrdiff_t(4) * lstr, lstr, inner, bs_4);
        filter(fn, luma + ptrdiff_t(8) * lstr, lstr, inner, bs_y8);
        filter(fn, luma + ptrdiff_t(12) * lstr, lstr, inner, bs_4);
    }
    if (chroma && is422 && bs_y8) {
        const Thresholds tc = chroma_thresholds(qpc);
        const svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_CHROMA_HOR][row];
        filter(fn, cb + ptrdiff_t(8) * cstr, cstr, tc, bs_y8);
        filter(fn, cr + ptrdiff_t(8) * cstr, cstr, tc, bs_y8);
    }
}
