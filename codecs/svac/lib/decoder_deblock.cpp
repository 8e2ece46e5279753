// Deblocking driver: boundary strengths and thresholds of each macroblock's edges,
// filtered right after the macroblock is reconstructed.
#include <cstdlib>
#include <cstring>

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

int motion_rule(const SVAC_DeblockParams* p, int a, int b)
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

// Clipping value of each strength 0..3 at each clamped alpha index: 0 for strength 0,
// else the clipping table at index + strength - 1 (at most 55). Indices below 16 have
// alpha 0 (nothing is filtered), so clamping the index first gives the same values.
struct TcTable {
    uint8_t v[56][4];
    constexpr TcTable() : v{}
    {
        for (int i = 0; i < 56; ++i)
            for (int s = 1; s < 4; ++s)
                v[i][s] = kClip[i + s - 1 > 55 ? 55 : i + s - 1];
    }
};
constexpr TcTable kTc{};

struct Thresholds {
    int alpha, beta;
    const uint8_t* tc; // clipping value by strength, before the bit-depth shift
};

inline Thresholds thresholds(const SVAC_DeblockParams* p, int q, int shift)
{
    const int base = q - 7 * shift;
    const int ia = clip55(p->alpha_offset + base);
    return {kAlpha[ia] << shift, kBeta[clip55(p->beta_offset + base)] << shift, kTc.v[ia]};
}

__attribute__((always_inline)) inline void filter(svac_loop_filter_fn fn, uint8_t* pix, int stride, const Thresholds& t, const uint8_t bs[2], int shift)
{
    if (!t.alpha || !t.beta || (!bs[0] && !bs[1]))
        return;
    const uint8_t tc[2] = {uint8_t(t.tc[bs[0]] << shift), uint8_t(t.tc[bs[1]] << shift)};
    fn(pix, stride, t.alpha, t.beta, tc, bs);
}

int chroma_qp(const SVAC_DeblockParams* p, int q)
{
    return 7 * p->chroma_shift + svac_chroma_qp_table[clip55(q - 7 * p->luma_shift)];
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
    p->luma_stride = st->luma_stride;
    p->chroma_stride = st->chroma_stride;
    p->chroma_format = svac_chroma_format(ctx);
    p->luma_shift = ctx->sps_cur ? ctx->sps_cur->bit_depth_luma_minus8 : 0;
    p->chroma_shift = ctx->sps_cur ? ctx->sps_cur->bit_depth_chroma_minus8 : 0;
    p->alpha_offset = ctx->alpha_offset;
    p->beta_offset = ctx->beta_offset;
}

void svac_deblock_macroblock(const SVAC_DeblockParams* p)
{
    if (p->disable)
        return;
    const int ls = p->luma_shift, cs = p->chroma_shift;
    const int row = ls;
    const int qpc = chroma_qp(p, p->qp);
    const bool intra = is_intra(p->mb_type);
    const bool left = p->avail & 1, up = p->avail & 2;

    uint8_t bs_left[2] = {0, 0}, bs_x8[2] = {0, 0}, bs_up[2] = {0, 0}, bs_y8[2] = {0, 0}, bs_4[2] = {0, 0};
    if (left) {
        if (intra || is_intra(p->left_type)) {
            bs_left[0] = bs_left[1] = 3;
        } else {
            bs_left[0] = ((p->left_cbp & 2) || (p->cbp & 1)) ? 2 : uint8_t(motion_rule(p, 4, 5));
            bs_left[1] = ((p->left_cbp & 8) || (p->cbp & 4)) ? 2 : uint8_t(motion_rule(p, 8, 9));
        }
    }
    if (up) {
        if (intra || is_intra(p->upper_type)) {
            bs_up[0] = bs_up[1] = 3;
        } else {
            bs_up[0] = ((p->upper_cbp & 4) || (p->cbp & 1)) ? 2 : uint8_t(motion_rule(p, 1, 5));
            bs_up[1] = ((p->upper_cbp & 8) || (p->cbp & 2)) ? 2 : uint8_t(motion_rule(p, 2, 6));
        }
    }
    if (intra) {
        bs_x8[0] = bs_x8[1] = bs_y8[0] = bs_y8[1] = 2;
        if (p->mb_type == SVAC_MB_I4x4)
            bs_4[0] = bs_4[1] = 2;
    } else {
        bs_x8[0] = (p->cbp & 3) ? 2 : uint8_t(motion_rule(p, 5, 6));
        bs_x8[1] = (p->cbp & 12) ? 2 : uint8_t(motion_rule(p, 9, 10));
        bs_y8[0] = (p->cbp & 5) ? 2 : uint8_t(motion_rule(p, 5, 9));
        bs_y8[1] = (p->cbp & 10) ? 2 : uint8_t(motion_rule(p, 6, 10));
    }
    if (!(bs_left[0] | bs_left[1] | bs_x8[0] | bs_x8[1] | bs_up[0] | bs_up[1] | bs_y8[0] | bs_y8[1] | bs_4[0] |
          bs_4[1]))
        return;

    const SVAC_Dsp& d = svac_dsp;
    const int sample = ls > 0 ? 2 : 1;
    const int lstr = p->luma_stride, cstr = p->chroma_stride;
    const bool chroma = (p->chroma_format == 1 || p->chroma_format == 2) && p->cb && p->cr;
    const bool is422 = p->chroma_format == 2;
    const bool b4 = p->mb_type == SVAC_MB_I4x4;

    // Thresholds are looked up only for edges with something to filter.
    if (left && (bs_left[0] | bs_left[1])) {
        const Thresholds t = thresholds(p, (p->qp + p->left_qp + 1) >> 1, ls);
        filter(d.loop_filter[SVAC_LF_LUMA_VER][row], p->luma, lstr, t, bs_left, ls);
        if (chroma) {
            const Thresholds tc = thresholds(p, (qpc + chroma_qp(p, p->left_qp) + 1) >> 1, cs);
            svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_CHROMA_VER][row];
            for (uint8_t* plane : {p->cb, p->cr}) {
                if (!is422) {
                    filter(fn, plane, cstr, tc, bs_left, cs);
                } else {
                    const uint8_t upper[2] = {bs_left[0], bs_left[0]};
                    const uint8_t lower[2] = {bs_left[1], bs_left[1]};
                    filter(fn, plane, cstr, tc, upper, cs);
                    filter(fn, plane + ptrdiff_t(8) * cstr, cstr, tc, lower, cs);
                }
            }
        }
    }
    const bool inner_x = bs_x8[0] | bs_x8[1] | bs_4[0] | bs_4[1];
    const bool inner_y = bs_y8[0] | bs_y8[1] | bs_4[0] | bs_4[1];
    const Thresholds inner = inner_x || inner_y ? thresholds(p, p->qp, ls) : Thresholds{0, 0, nullptr};
    if (inner_x) {
        const Thresholds& t = inner;
        svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_LUMA_VER][row];
        if (b4)
            filter(fn, p->luma + 4 * sample, lstr, t, bs_4, ls);
        filter(fn, p->luma + 8 * sample, lstr, t, bs_x8, ls);
        if (b4)
            filter(fn, p->luma + 12 * sample, lstr, t, bs_4, ls);
    }
    if (up && (bs_up[0] | bs_up[1])) {
        const Thresholds t = thresholds(p, (p->qp + p->upper_qp + 1) >> 1, ls);
        filter(d.loop_filter[SVAC_LF_LUMA_HOR][row], p->luma, lstr, t, bs_up, ls);
        if (chroma) {
            const Thresholds tc = thresholds(p, (qpc + chroma_qp(p, p->upper_qp) + 1) >> 1, cs);
            for (uint8_t* plane : {p->cb, p->cr})
                filter(d.loop_filter[SVAC_LF_CHROMA_HOR][row], plane, cstr, tc, bs_up, cs);
        }
    }
    if (inner_y) {
        const Thresholds& t = inner;
        svac_loop_filter_fn fn = d.loop_filter[SVAC_LF_LUMA_HOR][row];
        if (b4)
            filter(fn, p->luma + ptrdiff_t(4) * lstr, lstr, t, bs_4, ls);
        filter(fn, p->luma + ptrdiff_t(8) * lstr, lstr, t, bs_y8, ls);
        if (b4)
            filter(fn, p->luma + ptrdiff_t(12) * lstr, lstr, t, bs_4, ls);
    }
    if (chroma && is422 && (bs_y8[0] | bs_y8[1])) {
        const Thresholds tc = thresholds(p, qpc, cs);
        for (uint8_t* plane : {p->cb, p->cr})
            filter(d.loop_filter[SVAC_LF_CHROMA_HOR][row], plane + ptrdiff_t(8) * cstr, cstr, tc, bs_y8, cs);
    }
}
