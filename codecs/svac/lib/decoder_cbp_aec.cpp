// Coded block patterns and quantiser deltas in arithmetic coding. Apart from the
// coefficient blocks' file, whose inlined residual step would otherwise crowd these
// readers' own inlining out of the compiler's budget for one file.
#include <cstdint>

#include "aec_runs.h"
#include "decoder_internal.h"

namespace {

// What the coded block pattern's models take from a neighbour's pattern, by pattern:
// for the left neighbour in bits 0, 2, 4, 6, for the one above in bits 1, 3, 5, 7, so
// that the two entries ORed give the models' neighbour parts (see cbp_neighbours). Bits
// 0/1: the neighbour's 8x8 block next to the current macroblock's first block is
// uncoded (left: block 1, above: block 2); bits 2/3: the one next to the third block
// (left: block 3) or second block (above: block 3) is; bits 4/5: chroma coded; bits 6/7:
// its chroma part is 32.
struct CbpNeighbourBits {
    uint8_t left[256], above[256];
};
constexpr CbpNeighbourBits make_cbp_neighbour_bits()
{
    CbpNeighbourBits t{};
    for (uint32_t p = 0; p < 256; ++p) {
        const uint32_t chroma = uint32_t(p > 15) << 4 | uint32_t((p & 0xF0u) == 0x20u) << 6;
        t.left[p] = uint8_t((~p >> 1 & 1u) | (~p >> 3 & 1u) << 2 | chroma);
        t.above[p] = uint8_t(((~p >> 2 & 1u) | (~p >> 3 & 1u) << 2 | chroma) << 1);
    }
    return t;
}
constexpr CbpNeighbourBits kCbpNeighbourBits = make_cbp_neighbour_bits();

// The neighbours' part of the coded block pattern's models, from the entries above of
// the available neighbours (the chroma-coded bits only in 4:2:0): bits 0-1 the first
// luma bin's model; bit 3 set makes the second bin's model 2 higher, bit 2 the third
// one's 1 higher; bits 4-5 the first chroma bin's model; bits 6-7 the other two's. An
// 8x8 block's model is 1 for an uncoded block on its left plus 2 for one above it (in
// this macroblock or the neighbour). Without conditions: the patterns are data, and the
// compiler branches on conditions.
inline uint32_t cbp_neighbours(SVAC_Context* ctx)
{
    const SVAC_MbLayerState* st = svac_mb_state(ctx);
    const uint32_t avail = uint32_t(st->avail);
    const uint32_t l = kCbpNeighbourBits.left[uint32_t(ctx->mb.prev_cbp) & 255u] & (0u - (avail & 1u));
    const uint32_t t = kCbpNeighbourBits.above[st->cbp_row[st->mb_x]] & (0u - (avail >> 1 & 1u));
    const uint32_t keep = svac_chroma_format(ctx) == 1 ? 0xFFu : 0xCFu;
    return (l | t) & keep;
}

// The pattern's bins with the luma models from c on (SVAC_CTX_CBP_LUMA).
__attribute__((always_inline)) inline int cbp_bins(SVAC_AecRegs& r, SVAC_BinContext* c, uint32_t nb)
{
    const int b0 = r.bin(&c[nb & 3u]);
    const int b1 = r.bin(&c[(b0 ^ 1) + (nb >> 2 & 2u)]);
    const int b2 = r.bin(&c[(nb >> 2 & 1u) + 2 * (b0 ^ 1)]);
    const int b3 = r.bin(&c[(b2 ^ 1) + 2 * (b1 ^ 1)]);
    int cbp = b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);
    constexpr int kChroma = SVAC_CTX_CBP_CHROMA - SVAC_CTX_CBP_LUMA;
    if (r.bin(&c[kChroma + (nb >> 4 & 3u)])) {
        const uint32_t cd = nb >> 6 & 3u;
        if (r.bin(&c[kChroma + cd]))
            cbp += 48;
        else
            cbp += r.bin(&c[kChroma + 4 + cd]) ? 32 : 16;
    }
    return cbp;
}

// The quantiser delta's bins with the models from q on (SVAC_CTX_QP_DELTA): a first bin
// on model 0 or 1 (after a zero or other delta), then a unary count on model 2 and then
// 3, bounded at 256 on endless ones of damaged data; count k gives (k + 1) / 2 for odd k
// and -k / 2 for even k.
__attribute__((always_inline)) inline int qp_delta_bins(SVAC_AecRegs& r, SVAC_BinContext* q, int last)
{
    if (!r.bin(&q[last != 0]))
        return 0;
    int k = 1;
    if (r.bin(&q[2]))
        k = 2 + svac_aec_run<0, true>(r, &q[3], 254);
    // The sign by mask: odd and even counts come about alike.
    const int s = (k & 1) - 1;
    return (((k + 1) >> 1) ^ s) - s;
}

} // namespace

SVAC_AEC_SCALAR int svac_decode_cbp_aec(SVAC_Context* ctx)
{
    SVAC_MbLayer* mb = &ctx->mb;
    SVAC_Aec* e = &mb->aec;
    const uint32_t nb = cbp_neighbours(ctx);
    SVAC_AecRegs r(e);
    const int cbp = cbp_bins(r, &e->contexts[SVAC_CTX_CBP_LUMA], nb);
    r.flush();
    if (cbp == 0)
        mb->last_qp_delta = 0;
    return cbp;
}

SVAC_AEC_SCALAR int svac_decode_qp_delta_aec(SVAC_Context* ctx)
{
    SVAC_MbLayer* mb = &ctx->mb;
    SVAC_Aec* e = &mb->aec;
    SVAC_AecRegs r(e);
    const int delta = qp_delta_bins(r, &e->contexts[SVAC_CTX_QP_DELTA], mb->last_qp_delta);
    r.flush();
    mb->last_qp_delta = delta;
    return delta;
}

SVAC_AEC_SCALAR int svac_decode_cbp_qp_aec(SVAC_Context* ctx)
{
    SVAC_MbLayer* mb = &ctx->mb;
    SVAC_Aec* e = &mb->aec;
    const uint32_t nb = cbp_neighbours(ctx);
    const bool fixed = ctx->fixed_qp != 0;
    SVAC_AecRegs r(e);
    const int cbp = cbp_bins(r, &e->contexts[SVAC_CTX_CBP_LUMA], nb);
    int delta = 0;
    if (cbp != 0 && !fixed)
        delta = qp_delta_bins(r, &e->contexts[SVAC_CTX_QP_DELTA], mb->last_qp_delta);
    r.flush();
    mb->last_qp_delta = delta;
    if (cbp != 0 && !fixed)
        ctx->qp = svac_wrap_qp(ctx, ctx->qp + delta);
    return cbp;
}
