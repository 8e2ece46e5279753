// Motion-vector prediction of one block, inline: the scaled median over the neighbours
// A, B and C with its directional shortcuts, the coded difference, and the store of the
// finished entry. Included by the prediction sources and by the P macroblock decoder,
// which takes the whole-macroblock forms without a call.
#pragma once

#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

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

// The distances |A - B|, |B - C| and |C - A| (sums of the components' magnitudes) of
// three vectors given as 32-bit words, side by side: each component difference as the
// larger less the smaller of the two, exact in 16 bits unsigned, then the halves of each
// word summed in 32 bits.
[[gnu::always_inline]] inline void distances(uint32_t a, uint32_t b, uint32_t c, int32_t* ab, int32_t* bc, int32_t* ca)
{
    const __m128i x = _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(a)), _mm_cvtsi32_si128(int32_t(b))),
                                         _mm_cvtsi32_si128(int32_t(c)));
    const __m128i y = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128i d = _mm_sub_epi16(_mm_max_epi16(x, y), _mm_min_epi16(x, y));
    const __m128i s = _mm_add_epi32(_mm_and_si128(d, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(d, 16));
    *ab = _mm_cvtsi128_si32(s);
    *bc = _mm_cvtsi128_si32(_mm_shuffle_epi32(s, 1));
    *ca = _mm_cvtsi128_si32(_mm_shuffle_epi32(s, 2));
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
            // The three vectors as 32-bit words (x in the low half, as stored).
            uint32_t va, vb, vc;
            std::memcpy(&va, &A.mv_x, 4);
            std::memcpy(&vb, &B.mv_x, 4);
            std::memcpy(&vc, &C.mv_x, 4);
            int32_t ab, bc, ca;
            distances(va, vb, vc, &ab, &bc, &ca);
            const int32_t fmv = median_value(ab, bc, ca);
            // The picked vector as one 32-bit word.
            const uint32_t take_a = 0u - uint32_t(bc == fmv), take_c = 0u - uint32_t(ab == fmv);
            uint32_t w = (va & take_a) | (vb & ~take_a);
            w = (vc & take_c) | (w & ~take_c);
            *px = svac_mv_x(w);
            *py = svac_mv_y(w);
            return;
        }
        *px = pick->mv_x;
        *py = pick->mv_y;
        return;
    }
    const bool on_ref = A.ref_idx == r && B.ref_idx == r && C.ref_idx == r;
    if (on_ref && (direction < SVAC_MVP_LEFT || direction > SVAC_MVP_UPPER_RIGHT)) {
        // Every neighbour on the block's reference, at a scale that is not exact (P
        // pictures three apart from their reference): the median of the scaled vectors,
        // all with the one factor distance times scale (the wrapping products are the
        // same words). A scaled component is a 32-bit word shifted down by 9, so the
        // distances fit in 32 bits.
        const int32_t k = svac_wrap_mul(dist, scale_of(mb, r));
        auto sc = [k](int32_t v) { return svac_wrap_add(svac_wrap_mul(v, k), 256 - (v < 0 ? 1 : 0)) >> 9; };
        const int32_t ax = sc(A.mv_x), ay = sc(A.mv_y), bx = sc(B.mv_x), by = sc(B.mv_y);
        const int32_t cx = sc(C.mv_x), cy = sc(C.mv_y);
        auto d = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
            return std::abs(x0 - x1) + std::abs(y0 - y1);
        };
        const int32_t ab = d(ax, ay, bx, by), bc = d(bx, by, cx, cy), ca = d(cx, cy, ax, ay);
        const int32_t fmv = median_value(ab, bc, ca);
        const uint32_t take_a = 0u - uint32_t(bc == fmv), take_c = 0u - uint32_t(ab == fmv);
        const uint32_t wx = (uint32_t(cx) & take_c) | (((uint32_t(ax) & take_a) | (uint32_t(bx) & ~take_a)) & ~take_c);
        const uint32_t wy = (uint32_t(cy) & take_c) | (((uint32_t(ay) & take_a) | (uint32_t(by) & ~take_a)) & ~take_c);
        *px = int32_t(wx);
        *py = int32_t(wy);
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
// and the copy mode are constants. Aec 0 or 1: the entropy mode known (-1: read).
template <int Aec = -1>
[[gnu::always_inline]] inline uint32_t predict_mv_at(SVAC_Context* ctx, int x, int c, int direction, int copy, int r)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_MvEntry* m = st->mv_cache;
    // The block whose difference is read: only the arithmetic difference models look it
    // up (svac_decode_mvd_aec), and only right after it is set here.
    if (Aec != 0 && direction < SVAC_MVP_SKIP)
        st->cur_block = x;
    const int16_t dist = svac_to_i16(distance_of(&ctx->mb, r));
    int32_t px, py;
    predictor(ctx, m, x, c, direction, r, dist, &px, &py);
    int32_t dx = 0, dy = 0;
    if (direction < SVAC_MVP_SKIP) {
        if (Aec < 0 ? svac_aec_mode(ctx) : Aec != 0) {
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

// The temporal-direct magnitude (s (1 + |m| d) - 1) >> 14 in wrapping 32-bit arithmetic,
// with sign = all ones for a negative m. Both directions take it and set its sign by mask:
// the co-located components' signs are data, and branches on them are mispredicted on
// about every other macroblock. (-m) d wraps to the same word as -(m d).
[[gnu::always_inline]] inline int32_t direct_magnitude(int32_t m, int32_t s, int32_t d, uint32_t& sign)
{
    sign = uint32_t(m >> 31);
    const uint32_t a = (uint32_t(m) ^ sign) - sign;
    return int32_t(uint32_t(s) * (1u + a * uint32_t(d)) - 1u) >> 14;
}

// v, or -v where mask is all ones (wrapping).
[[gnu::always_inline]] inline int32_t negate_if(int32_t v, uint32_t mask)
{
    return int32_t((uint32_t(v) ^ mask) - mask);
}

// svac_direct_forward and svac_direct_backward.
[[gnu::always_inline]] inline int32_t direct_forward(int32_t m, int32_t s, int32_t d)
{
    uint32_t sign;
    const int32_t t = direct_magnitude(m, s, d, sign);
    return negate_if(t, sign);
}

[[gnu::always_inline]] inline int32_t direct_backward(int32_t m, int32_t s, int32_t d)
{
    uint32_t sign;
    const int32_t t = direct_magnitude(m, s, d, sign);
    return negate_if(t, ~sign);
}

// svac_symmetric_backward.
[[gnu::always_inline]] inline int32_t symmetric_backward(int32_t f, int32_t k)
{
    return svac_wrap_neg(svac_wrap_add(svac_wrap_mul(f, k), 256) >> 9);
}

// The body of svac_direct_temporal, inlined where a whole direct macroblock starts (its
// first block, from which the others are copied when the co-located motion is one).
[[gnu::always_inline]] inline void direct_temporal(const SVAC_Context* ctx, SVAC_MbLayerState* st, int block,
                                                   const SVAC_MvEntry* col)
{
    const SVAC_MbLayer* mb = &ctx->mb;
    SVAC_MvEntry* m = st->mv_cache;
    const int32_t s = col->ref_idx == 0 ? st->direct_scale0 : (col->ref_idx == 1 ? st->direct_scale1 : 0);
    const int32_t df = mb->distance1, db = mb->distance0;
    // Whole entries (svac_put_entry): the callers copy them on at once.
    svac_put_entry(m + block,
                   svac_mv_head(svac_to_i16(direct_forward(col->mv_x, s, df)),
                                svac_to_i16(direct_forward(col->mv_y, s, df)), svac_to_i16(df), 1),
                   0);
    svac_put_entry(m + block + 12,
                   svac_mv_head(svac_to_i16(direct_backward(col->mv_x, s, db)),
                                svac_to_i16(direct_backward(col->mv_y, s, db)), svac_to_i16(db), 0),
                   0);
}

} // namespace svac_mvp
