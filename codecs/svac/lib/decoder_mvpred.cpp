// Motion-vector prediction: the scaled median over the neighbours A, B and C with its
// directional shortcuts, the coded differences in arithmetic coding, and the derived
// vectors of temporal direct and symmetric B partitions.
#include <cstdlib>

#include "aec_runs.h"
#include "bitstream.h"
#include "decoder_inter.h"
#include "decoder_mvpred.h"

int32_t svac_scale_mv(int32_t v, int32_t distance, int32_t scale)
{
    return svac_mvp::scale_mv(v, distance, scale);
}

using svac_mvp::predict_mv_at;
using svac_mvp::predictor;
using svac_mvp::distance_of;
using svac_mvp::store_entry;

void svac_predict_mv(SVAC_Context* ctx, int x, int c, int direction, int copy, int r)
{
    (void)predict_mv_at(ctx, x, c, direction, copy, r);
}

uint32_t svac_predict_mv_p16x16(SVAC_Context* ctx, int r)
{
    return predict_mv_at(ctx, 5, 3, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_ALL, r);
}

namespace {

// In B slices the left block's differences count for the models only when they were
// coded for the same list: a current direction 0 or 2 (forward, both) after a left one
// of 0 or 2, or 1 (backward) after 1 or 2. Bit 4 cur + left of kSameList; other values
// never match.
bool mvd_uses_left(const SVAC_Context* ctx, const SVAC_MbLayerState* st)
{
    if (ctx->slice_kind != SVAC_SLICE_B)
        return true;
    constexpr uint32_t kSameList = (1u << 0) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 10);
    const int pos = st->b_direction_pos >= 1 && st->b_direction_pos <= 5 ? st->b_direction_pos : 1;
    const uint32_t cur = uint32_t(st->b_direction[pos]), left = uint32_t(st->b_direction[pos - 1]);
    return cur < 4 && left < 4 && ((kSameList >> (4 * cur + left)) & 1u);
}

// The first bin's model by the left difference's magnitude, by comparison results (the
// magnitudes are data, and as conditions the compiler branches on them).
int mvd_model(int32_t left)
{
    const int a = std::abs(left);
    return int(a >= 2) + int(a >= 16);
}

// Magnitudes from 9 on: an Exp-Golomb code of order 3 in bins of probability one half,
// the prefix capped at 16 ones (so 2^m stays far from overflow).
SVAC_AEC_SCALAR __attribute__((noinline)) int32_t mvd_escape(SVAC_Aec* e)
{
    SVAC_AecRegs r(e);
    int m = 0;
    while (m < 16 && !r.exhausted() && r.fixed())
        ++m;
    int32_t v = 0;
    for (int k = 0; k < m + 3 && !r.exhausted(); ++k)
        v = (v << 1) | r.fixed();
    r.flush();
    return 9 + 8 * ((int32_t(1) << m) - 1) + v;
}

// One difference with the models from c on (SVAC_CTX_MVD_X or _Y), the first bin on
// model inc.
__attribute__((always_inline)) inline int32_t mvd_bins(SVAC_AecRegs& r, SVAC_BinContext* c, int inc)
{
    if (!r.bin(&c[inc]))
        return 0;
    int32_t mag;
    if (!r.bin(&c[3])) {
        // Magnitudes 1 to 8: the first of seven bins set (the first on model 4, the rest
        // on model 5) gives its place, none set 8. Out of data the bins read 0.
        mag = 1;
        if (!r.bin(&c[4]))
            mag = 2 + svac_aec_run<1, false>(r, &c[5], 6);
    } else {
        // Rare: on the record, out of the callers' line.
        r.flush();
        mag = mvd_escape(r.e);
        r.load();
    }
    // The sign by mask: it is a coin toss.
    const int32_t s = r.fixed();
    return (mag ^ -s) + s;
}

} // namespace

SVAC_AEC_SCALAR int svac_decode_mvd_aec(SVAC_Context* ctx, int component)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_Aec* e = &ctx->mb.aec;
    int inc = 0;
    if (mvd_uses_left(ctx, st)) {
        const SVAC_MvEntry& l = st->mv_cache[st->cur_block - 1];
        inc = mvd_model(component ? l.mvd_y : l.mvd_x);
    }
    SVAC_AecRegs r(e);
    const int32_t d = mvd_bins(r, &e->contexts[component ? SVAC_CTX_MVD_Y : SVAC_CTX_MVD_X], inc);
    r.flush();
    return d;
}

SVAC_AEC_SCALAR void svac_decode_mvd_pair_aec(SVAC_Context* ctx, int32_t* dx, int32_t* dy)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_Aec* e = &ctx->mb.aec;
    int inc_x = 0, inc_y = 0;
    if (mvd_uses_left(ctx, st)) {
        const SVAC_MvEntry& l = st->mv_cache[st->cur_block - 1];
        inc_x = mvd_model(l.mvd_x);
        inc_y = mvd_model(l.mvd_y);
    }
    SVAC_AecRegs r(e);
    *dx = mvd_bins(r, &e->contexts[SVAC_CTX_MVD_X], inc_x);
    *dy = mvd_bins(r, &e->contexts[SVAC_CTX_MVD_Y], inc_y);
    r.flush();
}

int32_t svac_direct_forward(int32_t m, int32_t s, int32_t d)
{
    return svac_mvp::direct_forward(m, s, d);
}

int32_t svac_direct_backward(int32_t m, int32_t s, int32_t d)
{
    return svac_mvp::direct_backward(m, s, d);
}

int32_t svac_symmetric_backward(int32_t f, int32_t k)
{
    return svac_mvp::symmetric_backward(f, k);
}

void svac_direct_temporal(SVAC_Context* ctx, int block, const SVAC_MvEntry* col)
{
    svac_mvp::direct_temporal(ctx, svac_mb_state(ctx), block, col);
}

void svac_derive_sym_mv(SVAC_Context* ctx, int x, int c, int direction, int copy, int r)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_MvEntry* m = st->mv_cache;
    st->cur_block = x;
    const int16_t dist = svac_to_i16(distance_of(&ctx->mb, r));
    const SVAC_MvEntry& f = m[x - 12];
    const int32_t k = ctx->mb.symmetric_scale;
    const int32_t bx = svac_to_i16(svac_mvp::symmetric_backward(f.mv_x, k));
    const int32_t by = svac_to_i16(svac_mvp::symmetric_backward(f.mv_y, k));
    // The derived difference (vector less predictor) serves only the arithmetic models
    // of the blocks to the right (svac_decode_mvd_aec); variable-length slices read no
    // differences back, and leave the predictor out.
    int32_t dx = 0, dy = 0;
    if (svac_aec_mode(ctx)) {
        int32_t px, py;
        predictor(ctx, m, x, c, direction, r, dist, &px, &py);
        dx = svac_wrap_add(bx, svac_wrap_neg(px));
        dy = svac_wrap_add(by, svac_wrap_neg(py));
    }
    const SVAC_MvEntry v{int16_t(bx), int16_t(by), svac_to_i16(ctx->mb.distance0), 0, svac_to_i16(dx), svac_to_i16(dy)};
    store_entry(m, x, copy, v);
}
