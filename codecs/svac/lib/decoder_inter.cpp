// P and B macroblocks: partitions, reference indices, motion vectors, the inter coded
// block pattern, then motion compensation, motion bookkeeping, residual, edge samples
// and deblocking.
#include "bitstream.h"
#include "decoder_inter.h"
#include "decoder_mvpred.h"
#include "intra_neighbours.h"
#include "print.h"

namespace {

constexpr SVAC_MvEntry kOwnUnused{0, 0, 1, -3, 0, 0};

// Inter macroblocks are decoded in P and B slices only: their modes read as 2 (not
// intra) to the intra predictors of their neighbours. Those of the left column (the
// caches) only an intra macroblock right after this one reads: they are set with the
// right columns of samples (svac_next_may_be_intra). The luma modes of the row are not
// stored: the macroblock below reads them only when this one is intra by its type
// (svac_macroblock_start); the chroma ones for the row below always.
void mark_inter_modes_row(SVAC_MbLayerState* st, int x)
{
    int32_t* cm0 = st->chroma_mode_row0;
    int32_t* cm1 = st->chroma_mode_row1;
    cm0[x] = 0;
    cm1[x] = 0;
}

void mark_inter_modes_left(SVAC_MbLayerState* st)
{
    constexpr int32_t v = 2;
    st->mode4_cache[5] = st->mode4_cache[10] = st->mode4_cache[15] = st->mode4_cache[20] = v;
    st->mode8_cache[3] = st->mode8_cache[6] = v;
    st->left_chroma_mode[0] = st->left_chroma_mode[1] = 0;
}

// Residual of an inter macroblock. In VLC mode a failing block ends it with -8; in
// arithmetic mode the blocks' results are ignored. Vlc: variable-length coding known.
template <bool Vlc>
int decode_inter_residual(SVAC_Context* ctx, SVAC_MbLayerState* st, int cf)
{
    const int cbp = ctx->mb.cbp;
    const bool aec = Vlc ? false : svac_aec_mode(ctx);
    const int ls = st->luma_stride, cs = st->chroma_stride;
    uint8_t* const luma = st->mb_luma;
    // The coded blocks in order, one step per set bit (fewer unpredictable branches than
    // a test of every bit).
    for (uint32_t bits = uint32_t(cbp) & 15; bits; bits &= bits - 1) {
        uint8_t* dst = luma + st->block8_offset[__builtin_ctz(bits)];
        const int r = aec ? svac_decode_block8x8_aec(ctx, ctx->qp, dst, ls, 1)
                          : svac_decode_inter_block8x8_vlc(ctx, ctx->qp, dst, ls);
        if (!aec && r < 0)
            return SVAC_MB_COEF_ERROR;
    }
    uint8_t* const cb = st->mb_cb;
    uint8_t* const cr = st->mb_cr;
    if (!(cbp & ~15) || cf == 0 || !cb)
        return 0;
    const int qpc = svac_chroma_qp(ctx, ctx->qp);
    uint8_t* dst[4] = {cb, cr, cb + 8 * ptrdiff_t(cs), cr + 8 * ptrdiff_t(cs)};
    for (uint32_t bits = (uint32_t(cbp) >> 4) & 15; bits; bits &= bits - 1) {
        const int i = __builtin_ctz(bits);
        const int r = aec ? svac_decode_block8x8_aec(ctx, qpc, dst[i], cs, 0)
                          : svac_decode_chroma_block8x8_vlc(ctx, qpc, dst[i], cs);
        if (!aec && r < 0)
            return SVAC_MB_COEF_ERROR;
    }
    return 0;
}

// The pattern of a variable-length 4:2:0 macroblock from a code of up to 13 bits (a
// short one from the tables, a longer one from its leading zeros) and its quantiser
// change, from one window. False, with nothing read, when the code is longer or not
// a pattern, or the reader is past its data: svac_read_inter_cbp reads it then.
[[gnu::always_inline]] inline bool inter_cbp_short(SVAC_Context* ctx)
{
    SVAC_Bitstream* bs = &ctx->bs;
    const int32_t pos = bs->position;
    if (pos > bs->size)
        return false;
    const uint64_t v = svac_bs_window64_at(bs, pos);
    int l1;
    uint32_t code;
    if (v >= SVAC_BS_SHORT_CODE) {
        const uint32_t i1 = uint32_t(v >> 55);
        l1 = svac_golomb_len[i1];
        code = svac_golomb_ue[i1];
    } else {
        // Five or six leading zeros: 11 or 13 bits, codes 31..126, of which 63 and
        // below are patterns.
        if (v < (uint64_t(1) << 57))
            return false;
        l1 = 2 * __builtin_clzll(v) + 1;
        code = uint32_t(v >> (64 - l1)) - 1;
        if (code > 63)
            return false;
    }
    const int cbp = svac_cbp64[code][1];
    const int32_t after = pos + l1;
    bs->position = after;
    ctx->mb.cbp = cbp;
    if (cbp != 0 && !ctx->fixed_qp) {
        const uint64_t v2 = v << l1;
        int32_t d;
        if (v2 >= SVAC_BS_SHORT_CODE && after <= bs->size) {
            const uint32_t i2 = uint32_t(v2 >> 55);
            d = svac_golomb_se[i2];
            bs->position = after + svac_golomb_len[i2];
        } else {
            // Only this read can lie outside -55..55: a delta from the window is short
            // (|d| <= 15).
            d = svac_read_se(bs);
            if (uint32_t(d) + 55u > 110u)
                d %= 56;
        }
        ctx->qp = svac_wrap_qp(ctx, ctx->qp + d);
    }
    return true;
}

// Prediction runs before the residual is read, so that its loads overlap the reading
// that follows them.
// Steps shared by P and B macroblocks after motion compensation (one copy for each
// kind: P macroblocks keep their motion for the B pictures that follow). Skip: no
// pattern and no residual (the skipped macroblocks have their own copies, reached
// from the slice loop's test of the skip run without another test of the type).
// Common: the layout of svac_common_layout, known to hold.
template <bool IsP, bool Skip, bool Common = false>
[[gnu::always_inline]] inline int finish_inter(SVAC_Context* ctx, SVAC_MbLayerState* st, int mb_type, int ahead)
{
    constexpr bool skip = Skip;
    SVAC_MbLayer* mb = &ctx->mb;
    const int x = st->mb_x, addr = st->mb_addr;
    mark_inter_modes_row(st, x);
    if constexpr (IsP) {
        // Blocks 5, 6 and 9, 10 (svac_col_whole).
        const SVAC_MvEntry* m = st->mv_cache;
        if (svac_col_whole_type(mb_type)) {
            // One entry's first eight bytes (the prediction stored it in each block).
            uint64_t head;
            std::memcpy(&head, &m[5].mv_x, 8);
            std::memcpy(svac_col_whole(st, addr), &head, 8);
        } else {
            // Entry by entry, in the parts they were stored in (svac_put_entry).
            SVAC_MvEntry* col = st->col_motion + 4 * ptrdiff_t(addr);
            svac_copy_entry(col, m + 5);
            svac_copy_entry(col + 1, m + 6);
            svac_copy_entry(col + 2, m + 9);
            svac_copy_entry(col + 3, m + 10);
        }
    }
    if constexpr (!skip) {
        // The common form (variable-length 4:2:0, short code) inline.
        if ((!Common && (svac_aec_mode(ctx) || svac_chroma_format(ctx) != 1)) || !inter_cbp_short(ctx)) {
            const int r = svac_read_inter_cbp(ctx);
            if (r < 0)
                return r;
        }
    } else {
        mb->last_qp_delta = 0;
    }
    svac_fill_deblock_params(ctx, mb_type);
    const int cf = Common ? 1 : svac_chroma_format(ctx);
    if constexpr (!skip) {
        // A third of the coded macroblocks have no residual: no call for them.
        if (mb->cbp != 0 && decode_inter_residual<Common>(ctx, st, cf) != 0)
            return SVAC_MB_COEF_ERROR;
    }
    const bool chroma = Common || (cf > 0 && st->mb_cb);
    // The right columns only for a next macroblock that may read them.
    const bool columns = svac_next_may_be_intra(&ctx->bs, ahead, IsP ? 4 : 23);
    if (Common || (svac_sample_size(ctx) == 1 && chroma && cf == 1)) {
        // The common form, inline.
        if (columns) {
            mark_inter_modes_left(st);
            svac_nb::save_borders<uint8_t, true, false>(st);
        } else {
            svac_nb::save_borders<uint8_t, true, false, false>(st);
        }
    } else {
        if (columns)
            mark_inter_modes_left(st);
        svac_save_mb_borders(st, svac_sample_size(ctx), chroma, cf == 2, columns);
    }
    svac_deblock_macroblock(&mb->deblock);
    const int32_t qp = ctx->qp, cbp = mb->cbp;
    st->qp_row[x] = uint8_t(qp);
    st->cbp_row[x] = uint8_t(cbp);
    st->type_row[x] = mb_type;
    mb->prev_qp = uint8_t(qp);
    mb->prev_cbp = uint8_t(cbp);
    mb->prev_mb_type = mb_type;
    // Inter macroblocks never predict from the base layer.
    if (ctx->layer_idx == 1)
        mb->prev_base_intra = st->base_intra_row[x] = 0;
    if constexpr (IsP)
        st->type_map[addr] = uint8_t(mb_type);
    return 0;
}

void store_ref(SVAC_MbLayerState* st, int block, int r)
{
    st->mv_cache[block].ref_idx = int16_t(r);
}

// Direct prediction from the neighbours (no co-located motion): blocks 5 and 17 on their
// skipped-form predictors, copied as the copy mode says.
void neighbour_direct(SVAC_Context* ctx, int copy)
{
    svac_predict_mv(ctx, 5, 3, SVAC_MVP_SKIP, copy, 1);
    svac_predict_mv(ctx, 17, 15, SVAC_MVP_SKIP, copy, 0);
}

// The motion of a direct 16x16 macroblock (B_SKIP, and the first B type) from the
// co-located motion col, or from the neighbours where the co-located macroblock is
// intra. True when every block got the same motion (one vector in each list).
[[gnu::always_inline]] inline bool direct16(SVAC_Context* ctx, SVAC_MbLayerState* st)
{
    SVAC_MvEntry* m = st->mv_cache;
    const int addr = st->mb_addr;
    const SVAC_MvEntry* col = st->col_motion + 4 * addr;
    // The co-located motion of the macroblocks ahead, kept from a picture decoded a while
    // ago: the dense whole-macroblock line eight addresses on, fetched before the raster
    // walk reaches it (an address outside the allocation is only a hint, never read). The
    // four-entry records are not fetched ahead: where the P picture had no partitions they
    // were never written (their pages may not even be mapped).
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(svac_col_whole(st, addr)) - 64));
    st->b_direction[1] = st->b_direction[2] = st->b_direction[4] = st->b_direction[5] = -1;
    // Block 5's motion in both lists copied to the other blocks.
    auto spread = [m] {
        uint64_t head[2];
        uint32_t tail[2];
        for (int l = 0; l < 2; ++l) {
            std::memcpy(&head[l], &m[5 + 12 * l].mv_x, 8);
            std::memcpy(&tail[l], &m[5 + 12 * l].mvd_x, 4);
        }
        for (int l = 0; l < 2; ++l) {
            svac_put_entry(m + 6 + 12 * l, head[l], tail[l]);
            svac_put_entry(m + 9 + 12 * l, head[l], tail[l]);
            svac_put_entry(m + 10 + 12 * l, head[l], tail[l]);
        }
    };
    const int col_type = st->type_map[addr];
    if (col_type == 0) {
        neighbour_direct(ctx, SVAC_MVP_COPY_ALL);
        return true;
    }
    if (svac_col_whole_type(col_type)) {
        // One co-located motion: the same vectors for every block.
        const SVAC_MvEntry e = svac_col_whole_entry(st, addr);
        svac_mvp::direct_temporal(ctx, st, 5, &e);
        spread();
        return true;
    }
    // Vector and reference of each entry from its first eight bytes (as stored, see
    // svac_put_entry), the distance masked off.
    auto motion = [](const SVAC_MvEntry& e) {
        uint64_t h;
        std::memcpy(&h, &e.mv_x, 8);
        return h & ~(uint64_t(0xFFFF) << 32);
    };
    svac_mvp::direct_temporal(ctx, st, 5, col);
    const uint64_t c0 = motion(col[0]);
    if (((c0 ^ motion(col[1])) | (c0 ^ motion(col[2])) | (c0 ^ motion(col[3]))) == 0) {
        // Partitions that all carry the same motion.
        spread();
        return true;
    }
    svac_direct_temporal(ctx, 6, col + 1);
    svac_direct_temporal(ctx, 9, col + 2);
    svac_direct_temporal(ctx, 10, col + 3);
    return false;
}

} // namespace

const uint8_t svac_partition_table[31] = {
    0,    0,    0,    0x40, 0x80, 0xC0, 0,    0xC0, 0,    0,    0,    0x43, 0x83, 0x4C, 0x8C, 0x49,
    0x89, 0x46, 0x86, 0x63, 0xA3, 0x66, 0xA6, 0x53, 0x93, 0x59, 0x99, 0x73, 0xB3, 0xC0, 0xC0,
};

int svac_read_ref_idx(SVAC_Context* ctx, int block)
{
    if (ctx->single_ref)
        return 0;
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    const bool is_b = ctx->slice_kind == SVAC_SLICE_B;
    if (svac_aec_mode(ctx)) {
        SVAC_Aec* e = &ctx->mb.aec;
        const int a = st->mv_cache[block - 1].ref_idx > 0;
        const int b = st->mv_cache[block - 4].ref_idx > 0;
        if (svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_REF_IDX + a + 2 * b]))
            return 0;
        if (is_b)
            return 1;
        if (svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_REF_IDX + 4]))
            return 1;
        int n = 2;
        // Unary without a limit in the syntax; exhaustion of the data ends it, and
        // the bound keeps the value small on endless ones of damaged data.
        while (!svac_aec_exhausted(e) && n < 256 && !svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_REF_IDX + 5]))
            ++n;
        return n;
    }
    if (ctx->field_parity < 0 || is_b)
        return int(svac_read_flag(&ctx->bs));
    return int(svac_read_bits(&ctx->bs, 2));
}

int svac_read_inter_cbp(SVAC_Context* ctx)
{
    SVAC_MbLayer* mb = &ctx->mb;
    const int cf = svac_chroma_format(ctx);
    if (svac_aec_mode(ctx)) {
        if (cf != 2) {
            // One pattern: pattern and quantiser delta in one read.
            mb->cbp = svac_decode_cbp_qp_aec(ctx);
            return 0;
        }
        int cbp = svac_decode_cbp_aec(ctx);
        if (cbp > 63) {
            svac_print("illegal inter cbp %d\n", cbp);
            return SVAC_MB_COEF_ERROR;
        }
        if (cf == 2)
            cbp += 16 * svac_decode_cbp_aec(ctx);
        mb->cbp = cbp;
        if (cbp != 0 && !ctx->fixed_qp)
            ctx->qp = svac_wrap_qp(ctx, ctx->qp + svac_decode_qp_delta_aec(ctx));
        else
            mb->last_qp_delta = 0;
        return 0;
    }
    SVAC_Bitstream* bs = &ctx->bs;
    if (cf == 1 && inter_cbp_short(ctx))
        return 0;
    const int code = svac_read_ue(bs);
    // Codes beyond the table of the chroma format (and the reader's failure value)
    // are illegal.
    if (code < 0 || code > 63 || (cf != 1 && code > 15)) {
        svac_print("illegal inter cbp %d\n", code);
        return SVAC_MB_COEF_ERROR;
    }
    int cbp = cf == 1 ? svac_cbp64[code][1] : svac_cbp16[code][1];
    if (cf == 2) {
        const int c2 = svac_read_ue(bs);
        if (c2 < 0 || c2 > 15) {
            svac_print("illegal inter cbp %d\n", c2);
            return SVAC_MB_COEF_ERROR;
        }
        cbp += 16 * svac_cbp16[c2][1];
    }
    mb->cbp = cbp;
    if (cbp != 0 && !ctx->fixed_qp) {
        int32_t d = svac_read_se(bs);
        // The quantiser wraps modulo 56 above the bit-depth offset, as in arithmetic
        // coding: masking to 6 bits would turn valid 10-bit quantisers into others.
        // Deltas far outside the range are reduced first, keeping the sum defined.
        if (uint32_t(d) + 55u > 110u)
            d %= 56;
        ctx->qp = svac_wrap_qp(ctx, ctx->qp + d);
    }
    return 0;
}

int svac_decode_b_sub_type_aec(SVAC_Context* ctx)
{
    SVAC_Aec* e = &ctx->mb.aec;
    const int b0 = svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_B_SUB_TYPE]);
    if (svac_aec_exhausted(e))
        return 0;
    const int b1 = svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_B_SUB_TYPE + (b0 ? 2 : 1)]);
    if (svac_aec_exhausted(e))
        return 2 * b0;
    return 2 * b0 + b1;
}

namespace {

// P_SKIP and the other P macroblocks; Common: the layout of svac_common_layout.
template <bool Common>
[[gnu::always_inline]] inline int p_skip(SVAC_Context* ctx, int ahead)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    svac_inter_mb_start<false>(ctx);
    // The coded types are the arithmetic type models' neighbours only.
    if (!Common) {
        st->last_coded_type = SVAC_MB_P_SKIP;
        st->coded_type_row[st->mb_x] = SVAC_MB_P_SKIP;
    }
    // The skipped form on reference 0, inline.
    const uint32_t mv = svac_mvp::predict_mv_at(ctx, 5, 3, SVAC_MVP_SKIP, SVAC_MVP_COPY_ALL, 0);
    if (Common ? svac_bs_exhausted(&ctx->bs) : svac_mb_exhausted(ctx))
        return SVAC_MB_OUT_OF_DATA;
    if (svac_mc_p_whole(ctx, SVAC_MB_P_SKIP, 0, mv) < 0)
        return SVAC_MB_REFUSED;
    return finish_inter<true, true, Common>(ctx, st, SVAC_MB_P_SKIP, ahead);
}

// The skipped type keeps an inline copy of its own.
template <bool Common>
[[gnu::always_inline]] inline int p_macroblock(SVAC_Context* ctx, int type, int ahead)
{
    if (type == SVAC_MB_P_SKIP)
        return p_skip<Common>(ctx, ahead);
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    svac_inter_mb_start<false>(ctx);
    // The reference and vector of a macroblock predicted whole.
    int whole_ref = 0;
    uint32_t whole_mv = 0;
    // The whole-macroblock type by a test, the partitions by the switch.
    if (type == SVAC_MB_P16x16) {
        // One reference: no index to read (the common case, without the call).
        // The reference goes into entry 5 with its vector (the prediction and the
        // difference's models read the neighbours' entries only).
        const int r = ctx->single_ref ? 0 : svac_read_ref_idx(ctx, 5);
        whole_ref = r;
        // Reference 0 (every macroblock of a one-reference slice) inline.
        whole_mv = r == 0 ? svac_mvp::predict_mv_at<Common ? 0 : -1>(ctx, 5, 3, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_ALL, 0)
                          : svac_predict_mv_p16x16(ctx, r);
    } else switch (type) {
    case SVAC_MB_P16x8: {
        const int r5 = svac_read_ref_idx(ctx, 5);
        store_ref(st, 5, r5);
        const int r9 = svac_read_ref_idx(ctx, 9);
        store_ref(st, 9, r9);
        svac_predict_mv(ctx, 5, 3, SVAC_MVP_UPPER, SVAC_MVP_COPY_RIGHT, r5);
        svac_predict_mv(ctx, 9, 4, SVAC_MVP_LEFT, SVAC_MVP_COPY_RIGHT, r9);
        break;
    }
    case SVAC_MB_P8x16: {
        const int r5 = svac_read_ref_idx(ctx, 5);
        store_ref(st, 5, r5);
        const int r6 = svac_read_ref_idx(ctx, 6);
        store_ref(st, 6, r6);
        svac_predict_mv(ctx, 5, 2, SVAC_MVP_LEFT, SVAC_MVP_COPY_BELOW, r5);
        svac_predict_mv(ctx, 6, 3, SVAC_MVP_UPPER_RIGHT, SVAC_MVP_COPY_BELOW, r6);
        break;
    }
    case SVAC_MB_P8x8: {
        int r[4];
        static const int kBlk[4] = {5, 6, 9, 10};
        for (int k = 0; k < 4; ++k) {
            r[k] = svac_read_ref_idx(ctx, kBlk[k]);
            store_ref(st, kBlk[k], r[k]);
        }
        svac_predict_mv(ctx, 5, 2, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_NONE, r[0]);
        svac_predict_mv(ctx, 6, 3, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_NONE, r[1]);
        svac_predict_mv(ctx, 9, 6, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_NONE, r[2]);
        svac_predict_mv(ctx, 10, 5, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_NONE, r[3]);
        break;
    }
    default:
        return SVAC_MB_REFUSED;
    }
    if (Common ? svac_bs_exhausted(&ctx->bs) : svac_mb_exhausted(ctx))
        return SVAC_MB_OUT_OF_DATA;
    const bool one = type == SVAC_MB_P16x16;
    if ((one ? svac_mc_p_whole(ctx, type, whole_ref, whole_mv) : svac_mc_macroblock(ctx, type)) < 0)
        return SVAC_MB_REFUSED;
    return finish_inter<true, false, Common>(ctx, st, type, ahead);
}

} // namespace

int svac_decode_p_skip(SVAC_Context* ctx, int ahead)
{
    return p_skip<false>(ctx, ahead);
}

int svac_decode_p_macroblock(SVAC_Context* ctx, int type, int ahead)
{
    return p_macroblock<false>(ctx, type, ahead);
}

int svac_decode_p_skip_common(SVAC_Context* ctx, int ahead)
{
    return p_skip<true>(ctx, ahead);
}

// One instance for all layers: per-layer copies are both hot in two-layer streams and
// would double this decoder's code in the instruction caches.
int svac_decode_p_macroblock_common(SVAC_Context* ctx, int type, int ahead)
{
    return p_macroblock<true>(ctx, type, ahead);
}

namespace {

// B_SKIP and the other B macroblocks; Common: the layout of svac_common_layout.
template <bool Common>
[[gnu::always_inline]] inline int b_skip(SVAC_Context* ctx, int ahead)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    svac_inter_mb_start<true>(ctx);
    // The coded types are the arithmetic type models' neighbours only.
    if (!Common) {
        st->last_coded_type = SVAC_MB_B_SKIP;
        st->coded_type_row[st->mb_x] = SVAC_MB_B_SKIP;
    }
    const bool whole = direct16(ctx, st);
    if (Common ? svac_bs_exhausted(&ctx->bs) : svac_mb_exhausted(ctx))
        return SVAC_MB_OUT_OF_DATA;
    if ((whole ? svac_mc_b_whole(ctx, SVAC_MB_B_SKIP) : svac_mc_macroblock(ctx, SVAC_MB_B_SKIP)) < 0)
        return SVAC_MB_REFUSED;
    return finish_inter<false, true, Common>(ctx, st, SVAC_MB_B_SKIP, ahead);
}

template <bool Common>
[[gnu::always_inline]] inline int b_macroblock(SVAC_Context* ctx, int type, int ahead)
{
    if (type < SVAC_MB_B_FIRST) {
        svac_print("Invalid mb_type %d in B frame\n", type);
        return SVAC_MB_REFUSED;
    }
    if (type > SVAC_MB_B_SKIP) {
        SVAC_CHECK_TEXT(false, "mb_type < B_8X8");
        return -3;
    }
    if (type == SVAC_MB_B_SKIP)
        return b_skip<Common>(ctx, ahead);
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_MvEntry* m = st->mv_cache;
    constexpr int kAec = Common ? 0 : -1;
    svac_inter_mb_start<true>(ctx);
    // The macroblock's own blocks start unused in both lists. The whole-macroblock types
    // write every block of the lists they use (direct ones both lists), so only the
    // other list of a one-list type is marked; partitions mark all. Each case of the
    // type's switch below marks its own (no tests of the type ahead of it).
    auto mark_unused = [m](int first) {
        m[first] = m[first + 1] = m[first + 4] = m[first + 5] = kOwnUnused;
    };
    // The macroblock predicts as one 16x16 block: one vector and reference in each list.
    bool whole = type >= 8 && type <= 10;
    const bool ref_syntax = !ctx->single_ref && ctx->field_parity >= 0;
    auto ref = [&](int block) {
        if (ref_syntax)
            (void)svac_read_ref_idx(ctx, block);
    };
    int* dir = st->b_direction;
    switch (type) {
    case SVAC_MB_B_FIRST: // direct 16x16
        whole = direct16(ctx, st);
        break;
    case 8: // forward 16x16
        mark_unused(17);
        st->b_direction_pos = 1;
        dir[1] = dir[2] = dir[4] = dir[5] = 0;
        ref(5);
        (void)svac_mvp::predict_mv_at<kAec>(ctx, 5, 3, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_ALL, 1);
        break;
    case 9: // backward 16x16
        mark_unused(5);
        st->b_direction_pos = 1;
        dir[1] = dir[2] = dir[4] = dir[5] = 1;
        ref(17);
        (void)svac_mvp::predict_mv_at<kAec>(ctx, 17, 15, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_ALL, 0);
        break;
    case 10: // symmetric 16x16
        st->b_direction_pos = 1;
        dir[1] = dir[2] = dir[4] = dir[5] = 2;
        ref(5);
        if constexpr (Common) {
            // Variable-length slices: the backward vector from the forward one in a
            // register, its difference zero (svac_derive_sym_mv).
            const uint32_t f = svac_mvp::predict_mv_at<0>(ctx, 5, 3, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_ALL, 1);
            const int32_t k = ctx->mb.symmetric_scale;
            const SVAC_MvEntry v{svac_to_i16(svac_mvp::symmetric_backward(svac_mv_x(f), k)),
                                 svac_to_i16(svac_mvp::symmetric_backward(svac_mv_y(f), k)),
                                 svac_to_i16(ctx->mb.distance0), 0, 0, 0};
            svac_mvp::store_entry(m, 17, SVAC_MVP_COPY_ALL, v);
        } else {
            (void)svac_mvp::predict_mv_at<kAec>(ctx, 5, 3, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_ALL, 1);
            svac_derive_sym_mv(ctx, 17, 15, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_ALL, 0);
        }
        break;
    case 29: { // four 8x8 sub-macroblocks
        mark_unused(5);
        mark_unused(17);
        // The co-located motion, which only the sub-macroblocks' direct blocks read.
        const int col_type = st->type_map[st->mb_addr];
        const bool col_inter = col_type != 0;
        // Four entries, or one for all (svac_col_whole).
        const bool col_whole = svac_col_whole_type(col_type);
        const SVAC_MvEntry whole_entry = col_whole ? svac_col_whole_entry(st, st->mb_addr) : SVAC_MvEntry{};
        const SVAC_MvEntry* col = st->col_motion + 4 * st->mb_addr;
        int t[4];
        for (int k = 0; k < 4; ++k)
            t[k] = !Common && svac_aec_mode(ctx) ? svac_decode_b_sub_type_aec(ctx) : int(svac_read_bits(&ctx->bs, 2));
        static const int kBlk[4] = {5, 6, 9, 10};
        static const int kPos[4] = {1, 2, 4, 5};
        if (ref_syntax) {
            for (int k = 0; k < 4; ++k)
                if (t[k] == SVAC_B_SUB_FWD || t[k] == SVAC_B_SUB_SYM)
                    ref(kBlk[k]);
            for (int k = 0; k < 4; ++k)
                if (t[k] == SVAC_B_SUB_BWD)
                    ref(kBlk[k]);
        }
        int direct_from = -1;
        for (int k = 0; k < 4; ++k) {
            const int blk = kBlk[k], pos = kPos[k];
            switch (t[k]) {
            case SVAC_B_SUB_FWD:
            case SVAC_B_SUB_SYM:
                st->b_direction_pos = pos;
                dir[pos] = t[k] == SVAC_B_SUB_FWD ? 0 : 2;
                svac_predict_mv(ctx, blk, blk - 3, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_NONE, 1);
                break;
            case SVAC_B_SUB_DIRECT:
                if (col_inter) {
                    svac_direct_temporal(ctx, blk, col_whole ? &whole_entry : col + k);
                } else if (direct_from >= 0) {
                    m[blk] = m[direct_from];
                    m[blk + 12] = m[direct_from + 12];
                } else {
                    if (k > 0) {
                        m[7] = m[5];
                        m[19] = m[17];
                    }
                    neighbour_direct(ctx, SVAC_MVP_COPY_NONE);
                    if (k > 0) {
                        m[blk] = m[5];
                        m[blk + 12] = m[17];
                        m[5] = m[7];
                        m[17] = m[19];
                    }
                    direct_from = blk;
                }
                dir[pos] = -1;
                break;
            default:
                break;
            }
        }
        for (int k = 0; k < 4; ++k) {
            const int blk = kBlk[k], pos = kPos[k];
            if (t[k] == SVAC_B_SUB_BWD) {
                st->b_direction_pos = pos;
                dir[pos] = 1;
                svac_predict_mv(ctx, blk + 12, blk + 9, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_NONE, 0);
            } else if (t[k] == SVAC_B_SUB_SYM) {
                svac_derive_sym_mv(ctx, blk + 12, blk + 9, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_NONE, 0);
            }
        }
        break;
    }
    default: { // two partitions, 16x8 (odd) or 8x16 (even)
        mark_unused(5);
        mark_unused(17);
        const int b = svac_partition_table[type];
        const bool h = type & 1;
        if (b & 1)
            ref(5);
        if (b & 2)
            ref(h ? 9 : 6);
        if (b & 4)
            ref(17);
        if (b & 8)
            ref(h ? 21 : 18);
        auto set = [&](int pos, int v) {
            st->b_direction_pos = pos;
            dir[pos] = v;
            dir[h ? pos + 1 : pos + 3] = v;
        };
        if (h) {
            if (b & 1) {
                set(1, 0);
                svac_predict_mv(ctx, 5, 3, SVAC_MVP_UPPER, SVAC_MVP_COPY_RIGHT, 1);
            }
            if (b & 16) {
                set(1, 2);
                svac_derive_sym_mv(ctx, 17, 15, SVAC_MVP_UPPER, SVAC_MVP_COPY_RIGHT, 0);
            }
            if (b & 2) {
                set(4, 0);
                svac_predict_mv(ctx, 9, 4, SVAC_MVP_LEFT, SVAC_MVP_COPY_RIGHT, 1);
            }
            if (b & 4) {
                set(1, 1);
                svac_predict_mv(ctx, 17, 15, SVAC_MVP_UPPER, SVAC_MVP_COPY_RIGHT, 0);
            }
            if (b & 32) {
                set(4, 2);
                svac_derive_sym_mv(ctx, 21, 16, SVAC_MVP_LEFT, SVAC_MVP_COPY_RIGHT, 0);
            }
            if (b & 8) {
                set(4, 1);
                svac_predict_mv(ctx, 21, 16, SVAC_MVP_LEFT, SVAC_MVP_COPY_RIGHT, 0);
            }
        } else {
            if (b & 1) {
                set(1, 0);
                svac_predict_mv(ctx, 5, 2, SVAC_MVP_LEFT, SVAC_MVP_COPY_BELOW, 1);
            }
            if (b & 16) {
                set(1, 2);
                svac_derive_sym_mv(ctx, 17, 14, SVAC_MVP_LEFT, SVAC_MVP_COPY_BELOW, 0);
            }
            if (b & 2) {
                set(2, 0);
                svac_predict_mv(ctx, 6, 3, SVAC_MVP_UPPER_RIGHT, SVAC_MVP_COPY_BELOW, 1);
            }
            if (b & 4) {
                set(1, 1);
                svac_predict_mv(ctx, 17, 14, SVAC_MVP_LEFT, SVAC_MVP_COPY_BELOW, 0);
            }
            if (b & 32) {
                set(2, 2);
                svac_derive_sym_mv(ctx, 18, 15, SVAC_MVP_UPPER_RIGHT, SVAC_MVP_COPY_BELOW, 0);
            }
            if (b & 8) {
                set(2, 1);
                svac_predict_mv(ctx, 18, 15, SVAC_MVP_UPPER_RIGHT, SVAC_MVP_COPY_BELOW, 0);
            }
        }
        break;
    }
    }
    if (Common ? svac_bs_exhausted(&ctx->bs) : svac_mb_exhausted(ctx))
        return SVAC_MB_OUT_OF_DATA;
    if ((whole ? svac_mc_b_whole(ctx, type) : svac_mc_macroblock(ctx, type)) < 0)
        return SVAC_MB_REFUSED;
    return finish_inter<false, false, Common>(ctx, st, type, ahead);
}

} // namespace

int svac_decode_b_skip(SVAC_Context* ctx, int ahead)
{
    return b_skip<false>(ctx, ahead);
}

int svac_decode_b_macroblock(SVAC_Context* ctx, int type, int ahead)
{
    return b_macroblock<false>(ctx, type, ahead);
}

int svac_decode_b_skip_common(SVAC_Context* ctx, int ahead)
{
    return b_skip<true>(ctx, ahead);
}

int svac_decode_b_macroblock_common(SVAC_Context* ctx, int type, int ahead)
{
    return b_macroblock<true>(ctx, type, ahead);
}

int svac_decode_inter_macroblock(SVAC_Context* ctx, int mb_type)
{
    if (ctx->slice_kind == SVAC_SLICE_B)
        return svac_decode_b_macroblock(ctx, mb_type);
    return svac_decode_p_macroblock(ctx, mb_type);
}
