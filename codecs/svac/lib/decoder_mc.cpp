// Block motion compensation: the inter prediction of one macroblock, written in place
// into the picture being decoded from the motion cache, with edge emulation where a
// block's filter window leaves the reference picture.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "decoder_inter.h"

namespace {

// One list's prediction of an S x S block at luma (bx, by) from picture p.
// False when the table lacks a function the block needs.
[[gnu::always_inline]] inline bool predict_block(const SVAC_McSlice& k, uint8_t* scratch, const SVAC_Picture* p, int S,
                                                 uint8_t* dl, uint8_t* dcb, uint8_t* dcr, int bx, int by,
                                                 const SVAC_MvEntry& e, svac_mc_luma_fn const* T, svac_mc_chroma_fn F,
                                                 svac_mc_chroma2_fn F2)
{
    const uint8_t* const luma_plane = p->planes[0];
    if (!luma_plane)
        return true;
    const int32_t qx = 4 * bx + e.mv_x, qy = 4 * by + e.mv_y;
    const svac_mc_luma_fn luma = T[(qx & 3) + 4 * (qy & 3)];
    if (!luma)
        return false;
    const int32_t ix = qx >> 2, iy = qy >> 2;
    // The filter window reaches 2 samples before and 3 after the block along a
    // fractional direction; the block is emulated only when that window leaves the
    // picture.
    const int gx = (qx & 7) ? 3 : 0, gy = (qy & 7) ? 3 : 0;
    const bool emu = ix < gx || iy < gy || ix + S > k.W - gx || iy + S > k.H - gy;
    const uint8_t* src = luma_plane + (ptrdiff_t(ix) << k.s) + ptrdiff_t(iy) * k.ls;
    if (emu) {
        k.edge(scratch, src - (ptrdiff_t(2) << k.s) - 2 * ptrdiff_t(k.ls), k.ls, k.ls, S + 5, S + 5, ix - 2,
               iy - 2, k.W, k.H);
        src = scratch + (2 << k.s) + 2 * ptrdiff_t(k.ls);
    }
    const bool chroma = dcb && p->planes[1];
    const int32_t cx = qx >> 3, cy = qy >> (3 - k.t);
    const int ch = k.t ? S : S / 2;
    const ptrdiff_t coff = (ptrdiff_t(cx) << k.s) + ptrdiff_t(cy) * k.cs;
    const uint8_t* cb = chroma ? p->planes[1] + coff : nullptr;
    const uint8_t* cr = chroma ? p->planes[2] + coff : nullptr;
    if (chroma && !emu) {
        // The chroma rows are fetched while the luma filter runs.
        for (int r = 0; r <= ch; ++r) {
            __builtin_prefetch(cb + ptrdiff_t(r) * k.cs);
            __builtin_prefetch(cr + ptrdiff_t(r) * k.cs);
        }
    }
    luma(dl, src, k.ls);
    if (!chroma)
        return true;
    if (!F)
        return false;
    const int32_t fx = qx & 7, fy = int32_t(uint32_t(qy) << k.t) & 7;
    // The chroma window is the block plus one column and one row; near the picture's
    // edges it often stays inside where the luma filter's does not.
    const int cw = k.W / 2, chh = k.t ? k.H : k.H / 2;
    if (emu && (cx < 0 || cy < 0 || cx + S / 2 + 1 > cw || cy + ch + 1 > chh)) {
        k.edge(scratch, cb, k.cs, k.cs, 9, 9 + 8 * k.t, cx, cy, cw, chh);
        F(dcb, scratch, k.cs, ch, fx, fy);
        k.edge(scratch, cr, k.cs, k.cs, 9, 9 + 8 * k.t, cx, cy, cw, chh);
        F(dcr, scratch, k.cs, ch, fx, fy);
        return true;
    }
    if (S == 16 && F2) {
        F2(dcb, dcr, cb, cr, k.cs, ch, fx, fy);
        return true;
    }
    F(dcb, cb, k.cs, ch, fx, fy);
    F(dcr, cr, k.cs, ch, fx, fy);
    return true;
}

// Near the picture's edges: the rows the next macroblock's prediction reads for a vector
// like this one, kept inside the picture as the edge emulation keeps its reads (luma
// columns ix + 14 .. ix + 34 of rows iy - 2 .. iy + 18, chroma columns cx + 8 .. cx + 16
// of rows cy .. cy + 8). Runs of such macroblocks (along the top and bottom rows, or
// under vectors pointing out of the picture) then find their references fetched as the
// others do. Needs the fast path's sizes (W and H at least 22). Out of line: the fast
// path's code stays as it is.
[[gnu::noinline]] void prefetch_near_edge(const SVAC_McSlice& k, int r, int32_t ix, int32_t iy, int32_t cx,
                                          int32_t cy)
{
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    const int32_t x0 = clamp(ix + 14, k.W - 1), x1 = clamp(ix + 34, k.W - 1);
    const uint8_t* row = k.luma_at[r] + ptrdiff_t(clamp(iy - 2, k.H - 21)) * k.ls;
    for (int i = 0; i < 21; ++i, row += k.ls) {
        __builtin_prefetch(row + (ptrdiff_t(x0) << k.s));
        __builtin_prefetch(row + (ptrdiff_t(x1) << k.s));
    }
    const int32_t cw = k.W / 2, chh = k.H / 2;
    const ptrdiff_t c0 = ptrdiff_t(clamp(cx + 8, cw - 1)) << k.s, c1 = ptrdiff_t(clamp(cx + 16, cw - 1)) << k.s;
    const ptrdiff_t crow = ptrdiff_t(clamp(cy, chh - 9)) * k.cs;
    for (int i = 0; i < 9; ++i) {
        const ptrdiff_t o = crow + i * ptrdiff_t(k.cs);
        __builtin_prefetch(k.cb_at[r] + o + c0);
        __builtin_prefetch(k.cb_at[r] + o + c1);
        __builtin_prefetch(k.cr_at[r] + o + c0);
        __builtin_prefetch(k.cr_at[r] + o + c1);
    }
    // A function made only of prefetches has no effect the compiler would keep a call
    // for: this marks it as having one.
    asm volatile("");
}

// One list's prediction of the whole macroblock at quarter position (qx, qy) from
// reference r on the fast path (SVAC_McSlice::fast_refs): one luma and one both-plane
// chroma call. Z is SVAC_McSlice::s (1 for two-byte samples) as a constant. False, with nothing written, when the filter window may reach outside the
// picture: the block then takes predict_block.
template <bool Avg, int Z>
[[gnu::always_inline]] inline bool predict_whole(const SVAC_McSlice& k, int r, uint8_t* dl, uint8_t* dcb, uint8_t* dcr,
                                                 int32_t qx, int32_t qy)
{
    const int32_t ix = qx >> 2, iy = qy >> 2;
    if (uint32_t(ix - 3) > k.inner_w || uint32_t(iy - 3) > k.inner_h) {
        prefetch_near_edge(k, r, ix, iy, qx >> 3, qy >> 3);
        return false;
    }
    const svac_mc_luma_fn luma = (Avg ? k.avg_luma : k.put_luma)[SVAC_MC_16X16][(qx & 3) + 4 * (qy & 3)];
    const uint8_t* src = k.luma_at[r] + (ptrdiff_t(ix) << Z) + ptrdiff_t(iy) * k.ls;
    const ptrdiff_t cs = k.cs;
    const ptrdiff_t coff = (ptrdiff_t(qx >> 3) << Z) + ptrdiff_t(qy >> 3) * cs;
    const uint8_t* cb = k.cb_at[r] + coff;
    const uint8_t* cr = k.cr_at[r] + coff;
    // The luma windows of the macroblocks ahead, for a vector like this one: the 64-byte
    // line 98 bytes on from this block's left column (first read by the fifth macroblock
    // on), part of its rows per macroblock, so that the line is fetched whole over the
    // macroblocks before. Neighbouring vectors often differ by a few samples, so each
    // macroblock's rows overlap the next one's and reach below the window: at 8 bits rows
    // 1..10, 6..15, 11..20 or 16..25 by the line's quarter, at 16 bits rows 1..16 or
    // 11..26 by its half (rows -2..0 were read by the macroblock row above).
    {
        constexpr int kFirst = 1, kRows = Z ? 16 : 10, kStep = Z ? 10 : 5;
        const uint8_t* ahead = src + kFirst * ptrdiff_t(k.ls) + (98 << Z);
        const unsigned part = unsigned(uintptr_t(ahead) >> (4 + Z)) & (Z ? 1u : 3u);
        const uint8_t* row = ahead + ptrdiff_t(part * kStep) * k.ls;
#pragma GCC unroll 16
        for (int i = 0; i < kRows; ++i)
            __builtin_prefetch(row + i * ptrdiff_t(k.ls));
    }
    // The chroma rows of the macroblocks ahead, as the luma ones above: at 8 bits the
    // 64-byte line 96 bytes on from this block (first read by the eleventh macroblock on),
    // rows 1 + j .. 3 + j for the line's eighth j; at 16 bits the line 128 bytes on
    // (the seventh macroblock on), rows 1 + 2j .. 4 + 2j for its quarter j (row 0 was
    // read by the macroblock row above).
    {
        constexpr int kFirst = 1, kRows = Z ? 4 : 3, kStep = Z ? 2 : 1;
        const ptrdiff_t ahead = ptrdiff_t(Z ? 64 : 96) << Z;
        const unsigned part = unsigned((uintptr_t(cb) + uintptr_t(ahead)) >> (3 + Z)) & (Z ? 3u : 7u);
        const ptrdiff_t o = ahead + ptrdiff_t(part * kStep + kFirst) * cs;
#pragma GCC unroll 4
        for (int i = 0; i < kRows; ++i) {
            __builtin_prefetch(cb + o + i * cs);
            __builtin_prefetch(cr + o + i * cs);
        }
    }
    luma(dl, src, k.ls);
    (Avg ? k.avg_chroma2 : k.put_chroma2)(dcb, dcr, cb, cr, k.cs, 8, qx & 7, qy & 7);
    return true;
}

// A reference picture predicts only when it has the current picture's layout: after a
// change of sequence the kept references may be of another size, depth or format, and
// reading them with the current strides and bounds would leave their planes.
const SVAC_Picture* usable(const SVAC_Picture* ref, const SVAC_Picture* cur)
{
    if (!ref || !cur)
        return nullptr;
    if (ref->width != cur->width || ref->height != cur->height || ref->format != cur->format)
        return nullptr;
    for (int i = 0; i < 3; ++i)
        if (ref->strides[i] != cur->strides[i])
            return nullptr;
    return ref;
}

// True when the four 8x8 blocks of both lists carry one vector and reference each: the
// macroblock then predicts as one 16x16 block, sample for sample the same.
bool uniform(const SVAC_MvEntry* m)
{
    auto same = [](const SVAC_MvEntry& a, const SVAC_MvEntry& b) {
        return a.ref_idx == b.ref_idx && a.mv_x == b.mv_x && a.mv_y == b.mv_y;
    };
    for (int base : {5, 17}) {
        const SVAC_MvEntry& a = m[base];
        if (!same(a, m[base + 1]) || !same(a, m[base + 4]) || !same(a, m[base + 5]))
            return false;
    }
    return true;
}

// Both lists over the whole macroblock on the fast path: list 0 (e1, entry 17, on
// reference 0) averages into the list-1 prediction (e0, entry 5) when both are there.
// False, with nothing written, when the references or tables do not allow it. (r, mv0)
// are e0's reference and vector (svac_mv_pack), passed apart where the caller holds them.
template <int Z>
[[gnu::always_inline]] inline bool fast_whole_at(const SVAC_McSlice& k, const SVAC_MbLayerState* st,
                                                 uint8_t* scratch, int r, uint32_t mv0, int r1, uint32_t mv1,
                                                 const SVAC_MvEntry& e0, const SVAC_MvEntry& e1)
{
    const bool use1 = r1 >= 0;
    const bool ok0 = r < 0 || (r <= 1 && (k.fast_refs >> r) & 1);
    if (!ok0 || (use1 && !(k.fast_refs & 1)) || !k.fast_refs)
        return false;
    const int32_t bx = 64 * st->mb_x, by = 64 * st->mb_y;
    uint8_t* const dl = st->mb_luma;
    uint8_t* const dcb = st->mb_cb;
    uint8_t* const dcr = st->mb_cr;
    // The picture being decoded: the rows of the macroblocks 8 on (128 bytes of luma, 64
    // of each chroma plane) fetched before their prediction is written. Each 64-byte line
    // of those rows is fetched once, spread over the macroblocks that share it (a quarter
    // of the 16 luma rows per macroblock at 8 bits, one of the 8 chroma rows of each
    // plane; twice as many at 16 bits): a few misses in flight per macroblock rather than
    // bursts of 16 that wait for free fill buffers.
    // Without them the stores into a picture last used frames ago wait for their lines.
    {
        const uintptr_t ahead = uintptr_t(dl) + (uintptr_t(128) << Z);
        const ptrdiff_t ls = k.ls, cs = k.cs;
        const unsigned lrow = unsigned((ahead & 63) >> (4 + Z)) << (2 + Z);
        const uint8_t* lp = reinterpret_cast<const uint8_t*>(ahead) + ptrdiff_t(lrow) * ls;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            __builtin_prefetch(lp + i * ls, 1);
        const uintptr_t cb_ahead = uintptr_t(dcb) + (uintptr_t(64) << Z);
        const ptrdiff_t crow = ptrdiff_t(unsigned((cb_ahead & 63) >> (3 + Z)) << Z) * cs;
        const uint8_t* cbp = reinterpret_cast<const uint8_t*>(cb_ahead) + crow;
        const uint8_t* crp = dcr + (ptrdiff_t(64) << Z) + crow;
        __builtin_prefetch(cbp, 1);
        __builtin_prefetch(crp, 1);
        if constexpr (Z != 0) {
#pragma GCC unroll 4
            for (int i = 4; i < 8; ++i)
                __builtin_prefetch(lp + i * ls, 1);
            __builtin_prefetch(cbp + cs, 1);
            __builtin_prefetch(crp + cs, 1);
        }
    }
    if (r >= 0 && !predict_whole<false, Z>(k, r, dl, dcb, dcr, bx + svac_mv_x(mv0), by + svac_mv_y(mv0)))
        predict_block(k, scratch, k.ref[r], 16, dl, dcb, dcr, bx / 4, by / 4, e0, k.put_luma[SVAC_MC_16X16],
                      k.put_chroma[SVAC_MC_16X16], k.put_chroma2);
    // The second list asks its rows ahead as the first does, although a bi-predicted
    // macroblock then issues about 26 prefetches: its reference is mostly another
    // picture, whose rows the macroblocks ahead read as well.
    if (use1) {
        if (r >= 0) {
            if (!predict_whole<true, Z>(k, 0, dl, dcb, dcr, bx + svac_mv_x(mv1), by + svac_mv_y(mv1)))
                predict_block(k, scratch, k.ref[0], 16, dl, dcb, dcr, bx / 4, by / 4, e1, k.avg_luma[SVAC_MC_16X16],
                              k.avg_chroma[SVAC_MC_16X16], k.avg_chroma2);
        } else if (!predict_whole<false, Z>(k, 0, dl, dcb, dcr, bx + svac_mv_x(mv1), by + svac_mv_y(mv1))) {
            predict_block(k, scratch, k.ref[0], 16, dl, dcb, dcr, bx / 4, by / 4, e1, k.put_luma[SVAC_MC_16X16],
                          k.put_chroma[SVAC_MC_16X16], k.put_chroma2);
        }
    }
    return true;
}

// The vector and reference of a cache entry from one 8-byte load. The predictors write
// their entries whole, often as wider vector stores; reading the fields one by one right
// after would wait for those stores to retire where the processor forwards only loads
// that start with the store.
[[gnu::always_inline]] inline void entry_motion(const SVAC_MvEntry& e, int* ref, uint32_t* mv)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t w;
    std::memcpy(&w, &e, sizeof w);
    *mv = uint32_t(w);
    *ref = int16_t(uint16_t(w >> 48));
#else
    *mv = svac_mv_pack(e.mv_x, e.mv_y);
    *ref = e.ref_idx;
#endif
}

[[gnu::always_inline]] inline bool fast_whole(const SVAC_McSlice& k, const SVAC_MbLayerState* st, uint8_t* scratch,
                                              const SVAC_MvEntry& e0, const SVAC_MvEntry& e1)
{
    int r0, r1;
    uint32_t mv0, mv1;
    entry_motion(e0, &r0, &mv0);
    entry_motion(e1, &r1, &mv1);
    return k.s ? fast_whole_at<1>(k, st, scratch, r0, mv0, r1, mv1, e0, e1)
               : fast_whole_at<0>(k, st, scratch, r0, mv0, r1, mv1, e0, e1);
}

} // namespace

int svac_mc_p_whole(SVAC_Context* ctx, int mb_type, int ref_idx, uint32_t mv)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    const SVAC_McSlice& k = st->mc;
    uint8_t* const scratch = ctx->edge_buf;
    // P macroblocks leave the second list unused; a cache that says otherwise takes the
    // general path, which reads it.
    const SVAC_MvEntry& e1 = st->mv_cache[17];
    if (e1.ref_idx < 0 && (k.s ? fast_whole_at<1>(k, st, scratch, ref_idx, mv, -1, 0, st->mv_cache[5], e1)
                               : fast_whole_at<0>(k, st, scratch, ref_idx, mv, -1, 0, st->mv_cache[5], e1)))
        return 0;
    return svac_mc_macroblock(ctx, mb_type);
}

int svac_mc_b_whole(SVAC_Context* ctx, int mb_type)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    const SVAC_McSlice& k = st->mc;
    uint8_t* const scratch = ctx->edge_buf;
    const SVAC_MvEntry* m = st->mv_cache;
    if (fast_whole(k, st, scratch, m[5], m[17]))
        return 0;
    return svac_mc_macroblock(ctx, mb_type);
}

void svac_mc_slice_start(SVAC_Context* ctx)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    const SVAC_Layer* L = svac_cur_layer(ctx);
    SVAC_McSlice& k = st->mc;
    const int row = svac_depth_row(ctx);
    const SVAC_Dsp& d = svac_dsp;
    k.s = svac_sample_size(ctx) == 2 ? 1 : 0;
    const int cf = svac_chroma_format(ctx);
    k.t = cf == 2 ? 1 : 0;
    k.chroma = cf != 0 && st->mb_cb ? 1 : 0;
    k.W = 16 * ctx->mb_width;
    k.H = 16 * ctx->mb_height;
    k.ls = st->luma_stride;
    k.cs = st->chroma_stride;
    k.edge = d.emulated_edge[k.s];
    for (int i = 0; i < SVAC_MC_SIZES; ++i) {
        k.put_luma[i] = d.put_luma[row][i];
        k.avg_luma[i] = d.avg_luma[row][i];
    }
    k.put_chroma[0] = d.put_chroma[row][SVAC_MC_CHROMA_W8];
    k.put_chroma[1] = d.put_chroma[row][SVAC_MC_CHROMA_W4];
    k.avg_chroma[0] = d.avg_chroma[row][SVAC_MC_CHROMA_W8];
    k.avg_chroma[1] = d.avg_chroma[row][SVAC_MC_CHROMA_W4];
    k.put_chroma2 = d.put_chroma2[row];
    k.avg_chroma2 = d.avg_chroma2[row];
    for (int r = 0; r < 2; ++r)
        k.ref[r] = usable(L->ref[r], L->cur);
    // The fast whole-macroblock path (which needs the edge scratch and function for the
    // blocks near the picture's edges; fast_refs stays 0 without them).
    bool slots = k.put_chroma2 && k.avg_chroma2 && k.edge && ctx->edge_buf;
    for (int i = 0; i < SVAC_MC_POSITIONS; ++i)
        slots = slots && k.put_luma[SVAC_MC_16X16][i] && k.avg_luma[SVAC_MC_16X16][i];
    const bool fast = slots && k.chroma && k.t == 0 && st->mb_cr && k.W >= 22 && k.H >= 22;
    k.fast_refs = 0;
    k.inner_w = fast ? uint32_t(k.W - 22) : 0;
    k.inner_h = fast ? uint32_t(k.H - 22) : 0;
    for (int r = 0; r < 2; ++r) {
        const SVAC_Picture* p = k.ref[r];
        const bool ok = fast && p && p->planes[0] && p->planes[1] && p->planes[2];
        k.luma_at[r] = ok ? p->planes[0] : nullptr;
        k.cb_at[r] = ok ? p->planes[1] : nullptr;
        k.cr_at[r] = ok ? p->planes[2] : nullptr;
        k.fast_refs |= ok ? 1 << r : 0;
    }
}

int svac_mc_macroblock(SVAC_Context* ctx, int mb_type)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    const SVAC_McSlice& k = st->mc;
    uint8_t* const scratch = ctx->edge_buf;
    // A table without motion-compensation functions cannot predict; the block is refused
    // rather than called through a null slot (predict_block checks the slots it uses).
    if (!scratch || !k.edge)
        return SVAC_MB_REFUSED;
    const SVAC_MvEntry* m = st->mv_cache;
    const bool whole = mb_type < 0 || mb_type > 30 || svac_partition_table[mb_type] == 0 || uniform(m);
    if (whole && fast_whole(k, st, scratch, m[5], m[17]))
        return 0;
    const int size = whole ? SVAC_MC_16X16 : SVAC_MC_8X8;
    svac_mc_luma_fn const* put = k.put_luma[size];
    svac_mc_luma_fn const* avg = k.avg_luma[size];
    const svac_mc_chroma_fn cput = k.put_chroma[size], cavg = k.avg_chroma[size];
    // The pair functions serve width 8 (16x16 blocks) only.
    const svac_mc_chroma2_fn cput2 = whole ? k.put_chroma2 : nullptr, cavg2 = whole ? k.avg_chroma2 : nullptr;
    const SVAC_Picture* const* refs = k.ref;
    uint8_t* const mb_luma = st->mb_luma;
    uint8_t* const mb_cb = k.chroma ? st->mb_cb : nullptr;
    uint8_t* const mb_cr = st->mb_cr;
    const int mbx = 16 * st->mb_x, mby = 16 * st->mb_y;
    // Both lists of the S x S block at (ox, oy) of entry E: list 0 (entry E + 12) averages
    // into the list-1 prediction when the block has both.
    auto block = [&](auto size, int E, int ox, int oy) {
        constexpr int S = decltype(size)::value;
        uint8_t* dl = mb_luma + (ptrdiff_t(ox) << k.s) + ptrdiff_t(oy) * k.ls;
        uint8_t* dcb = nullptr;
        uint8_t* dcr = nullptr;
        if (mb_cb) {
            const ptrdiff_t co = (ptrdiff_t(ox / 2) << k.s) + ptrdiff_t(oy / 2) * (1 + k.t) * k.cs;
            dcb = mb_cb + co;
            dcr = mb_cr + co;
        }
        const int bx = mbx + ox, by = mby + oy;
        const int r = m[E].ref_idx;
        if (r > 1 || (r >= 0 && !refs[r]))
            return false;
        if (r >= 0 && !predict_block(k, scratch, refs[r], S, dl, dcb, dcr, bx, by, m[E], put, cput, cput2))
            return false;
        const SVAC_MvEntry& e1 = m[E + 12];
        if (e1.ref_idx >= 0) {
            if (!refs[0])
                return false;
            const bool both = r >= 0;
            if (!predict_block(k, scratch, refs[0], S, dl, dcb, dcr, bx, by, e1, both ? avg : put, both ? cavg : cput,
                                 both ? cavg2 : cput2))
                return false;
        }
        return true;
    };
    if (whole)
        return block(std::integral_constant<int, 16>{}, 5, 0, 0) ? 0 : SVAC_MB_REFUSED;
    static const int kEntry[4] = {5, 6, 9, 10};
    for (int b = 0; b < 4; ++b)
        if (!block(std::integral_constant<int, 8>{}, kEntry[b], 8 * (b & 1), 8 * (b >> 1)))
            return SVAC_MB_REFUSED;
    return 0;
}
