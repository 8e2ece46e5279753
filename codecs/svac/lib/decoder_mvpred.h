// Motion-vector prediction of one block, inline: the scaled median over the neighbours
// A, B and C with its directional shortcuts, the coded difference, and the store of the
// finished entry. Included by the prediction sources and by the P macroblock decoder,
// which takes the whole-macroblock forms without a call.
#pragma once

#include <cstdlib>

#include "bitstream.h"
#include "decoder_inter.h"

namespace svac_mvp {

// Scaled neighbour component of the median rule (svac_scale_mv).
[[gnu::always_inline]] inline int32_t scale_mv(int32_t v, int32_t distance, int32_t scale)
{
    const int32_t prod = svac_wrap_mul(svac_wrap_mul(v, distance), scale);
    return svac_wrap_add(prod, 256 - (v < 0 ? 1 : 0)) >> 9;
}

inline int32_t distance_of(const SVAC_MbLayer* mb, int r)
{
    return r == 0 ? mb->distance0 : (r == 1 ? mb->distance1 : 0);
}

inline int32_t scale_of(const SVAC_MbLayer* mb, int r)
{
    return r == 0 ? mb->scale0 : (r == 1 ? mb->scale1 : 0);
}

// Stores the finished entry v at x and where the copy mode copies it, each copy as one
// eight-byte and one four-byte store from registers (svac_put_entry).
[[gnu::always_inline]] inline void store_entry(SVAC_MvEntry* m, int x, int copy, const SVAC_MvEntry& v)
{
    const uint64_t head = svac_mv_head(v.mv_x, v.mv_y, v.distance, v.ref_idx);
    const uint32_t tail = svac_mv_tail(v.mvd_x, v.mvd_y);
    svac_put_entry(m + x, head, tail);
    switch (copy) {
    case SVAC_MVP_COPY_ALL:
        svac_put_entry(m + x + 1, head, tail);
        svac_put_entry(m + x + 4, head, tail);
        svac_put_entry(m + x + 5, head, tail);
        break;
    case SVAC_MVP_COPY_RIGHT:
        svac_put_entry(m + x + 1, head, tail);
        break;
    case SVAC_MVP_COPY_BELOW:
        svac_put_entry(m + x + 4, head, tail);
        break;
    default:
        break;
    }
}

// The median of the pairwise distances ab = |A - B|, bc = |B - C|, ca = |C - A| of three
// vectors. It picks the vector outside its pair: C for ab, else A for bc, else B (that
// order on ties). Minimum and maximum, with the picks below made by masks: the
// distances are data, and branches on them are mispredicted on about every other
// macroblock (the compiler turns plain selections into branches).
template <typename T>
[[gnu::always_inline]] inline T median_value(T vab, T vbc, T vca)
{
    const T lo = vab < vbc ? vab : vbc;
    const T hi = vab < vbc ? vbc : vab;
    const T m = hi < vca ? hi : vca;
    return lo < m ? m : lo;
}

// The predictor of block x on reference r at distance dist (block x's own entry is not
// read: it is stored whole once its vector is known).
[[gnu::always_inline]] inline void predictor(SVAC_Context* ctx, const SVAC_MvEntry* m, int x, int c, int direction, int r,
                                             int32_t dist, int32_t* px, int32_t* py)
{
    const SVAC_MbLayer* mb = &ctx->mb;
    const SVAC_MvEntry& A = m[x - 1];
    const SVAC_MvEntry& B = m[x - 4];
    if (m[c].ref_idx == -1 || x == 10 || x == 22)
        c = x - 5;
    const SVAC_MvEntry& C = m[c];
    if (A.ref_idx == r && B.ref_idx == r && C.ref_idx == r && dist * scale_of(mb, r) == 512) {
        // Every neighbour on the block's reference, whose scale is exact (distance times
        // scale 512): each scaled component is the component itself, so the general
        // rule below picks among the vectors as they stand.
        const SVAC_MvEntry* pick = direction == SVAC_MVP_LEFT    ? &A
                                   : direction == SVAC_MVP_UPPER ? &B
                                   : direction == SVAC_MVP_UPPER_RIGHT
                                       ? &C
                                       : nullptr;
        if (!pick) {
            auto d = [](const SVAC_MvEntry& p, const SVAC_MvEntry& q) {
                return std::abs(int32_t(p.mv_x) - q.mv_x) + std::abs(int32_t(p.mv_y) - q.mv_y);
            };
            // The picked vector as one 32-bit word.
            const int32_t ab = d(A, B), bc = d(B, C), ca = d(C, A);
            const int32_t fmv = median_value(ab, bc, ca);
            const uint32_t take_a = 0u - uint32_t(bc == fmv), take_c = 0u - uint32_t(ab == fmv);
            uint32_t w = (svac_mv_pack(A.mv_x, A.mv_y) & take_a) | (svac_mv_pack(B.mv_x, B.mv_y) & ~take_a);
            w = (svac_mv_pack(C.mv_x, C.mv_y) & take_c) | (w & ~take_c);
            *px = svac_mv_x(w);
            *py = svac_mv_y(w);
            return;
        }
        *px = pick->mv_x;
        *py = pick->mv_y;
        return;
    }
    const bool a = A.ref_idx >= 0, b = B.ref_idx >= 0, cc = C.ref_idx >= 0;
    const SVAC_MvEntry* pick = nullptr;
    if (!a && b && !cc)
        pick = &B;
    else if (!a && !b && cc)
        pick = &C;
    else if (a && !b && !cc)
        pick = &A;
    else if (direction == SVAC_MVP_LEFT && A.ref_idx == r)
        pick = &A;
    else if (direction == SVAC_MVP_UPPER && B.ref_idx == r)
        pick = &B;
    else if (direction == SVAC_MVP_UPPER_RIGHT && C.ref_idx == r)
        pick = &C;
    if (pick) {
        *px = pick->mv_x;
        *py = pick->mv_y;
        return;
    }
    int32_t v[3][2];
    const SVAC_MvEntry* n[3] = {&A, &B, &C};
    for (int i = 0; i < 3; ++i) {
        const int k = n[i]->ref_idx >= 0 ? n[i]->ref_idx : 0;
        const int32_t s = scale_of(mb, k);
        v[i][0] = scale_mv(n[i]->mv_x, dist, s);
        v[i][1] = scale_mv(n[i]->mv_y, dist, s);
    }
    // Distances in 64 bits: scaled components span the whole 32-bit range.
    auto d = [&](int i, int j) {
        return std::llabs(int64_t(v[i][0]) - v[j][0]) + std::llabs(int64_t(v[i][1]) - v[j][1]);
    };
    const int64_t ab = d(0, 1), bc = d(1, 2), ca = d(2, 0);
    const int64_t fmv = median_value(ab, bc, ca);
    const uint32_t take_a = 0u - uint32_t(bc == fmv), take_c = 0u - uint32_t(ab == fmv);
    for (int k = 0; k < 2; ++k) {
        uint32_t w = (uint32_t(v[0][k]) & take_a) | (uint32_t(v[1][k]) & ~take_a);
        w = (uint32_t(v[2][k]) & take_c) | (w & ~take_c);
        (k ? *py : *px) = int32_t(w);
    }
}

// The body of svac_predict_mv, inlined where the block, its neighbour C, the direction
// and the copy mode are constants.
[[gnu::always_inline]] inline uint32_t predict_mv_at(SVAC_Context* ctx, int x, int c, int direction, int copy, int r)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_MvEntry* m = st->mv_cache;
    st->cur_block = x;
    const int16_t dist = svac_to_i16(distance_of(&ctx->mb, r));
    int32_t px, py;
    predictor(ctx, m, x, c, direction, r, dist, &px, &py);
    int32_t dx = 0, dy = 0;
    if (direction < SVAC_MVP_SKIP) {
        if (svac_aec_mode(ctx)) {
            svac_decode_mvd_pair_aec(ctx, &dx, &dy);
        } else {
            svac_read_se_pair(&ctx->bs, &dx, &dy);
        }
    }
    const int16_t mv_x = svac_to_i16(svac_wrap_add(px, dx)), mv_y = svac_to_i16(svac_wrap_add(py, dy));
    const SVAC_MvEntry v{mv_x, mv_y, dist, int16_t(r), svac_to_i16(dx), svac_to_i16(dy)};
    store_entry(m, x, copy, v);
    return svac_mv_pack(mv_x, mv_y);
}

} // namespace svac_mvp
