// Intra macroblocks of every slice kind, with base-layer prediction of enhancement-layer
// macroblocks.
#include <cstring>
#include <type_traits>

#include "bitstream.h"
#include "decoder_internal.h"
#include "intra_neighbours.h"

namespace {

// Cache entries of the blocks in coding order.
constexpr int kMode4Entry[16] = {6, 7, 11, 12, 8, 9, 13, 14, 16, 17, 21, 22, 18, 19, 23, 24};
constexpr int kMode8Entry[4] = {4, 5, 7, 8};

constexpr int X = -1; // illegal combination
const int kLumaNoLeft[8] = {0, X, 6, X, X, 7, 6, 7};
const int kLumaNoTop[8] = {X, 1, 5, X, X, 5, 7, 7};
const int kChromaNoLeft[7] = {5, X, 2, X, 6, 5, 6};
const int kChromaNoTop[7] = {4, 1, X, X, 4, 6, 6};

int remap(const int* table, int n, int mode)
{
    const int m = (mode >= 0 && mode < n) ? table[mode] : X;
    if (m == X) {
        svac_print("Illegal intra prediction mode");
        return 0;
    }
    return m;
}

// The mode of a block by its code (the kept-prediction flag, then two bits: c = flag * 4
// + bits), one nibble for each predicted mode: nibble 0 where a neighbour is missing (the
// prediction is then 2), nibble p + 1 for the prediction p (0 to 4; the modes the
// macroblocks keep never leave -1 to 4). A kept prediction gives the prediction; else the
// two bits r give r, or r + 1 from the prediction up.
constexpr uint64_t kModeByCode[8] = {0x000010, 0x111221, 0x223333, 0x344444,
                                     0x432102, 0x432102, 0x432102, 0x432102};

// The same as bytes, mode[c][p + 1] (rows of eight, the index taken modulo 8), and the
// codes' lengths (1 with the flag, else 3).
struct ModeByCode {
    uint8_t mode[8][8];
    uint8_t len[8];
};

constexpr ModeByCode make_mode_by_code()
{
    ModeByCode t{};
    for (int c = 0; c < 8; ++c) {
        for (int k = 0; k < 8; ++k)
            t.mode[c][k] = uint8_t((kModeByCode[c] >> (4 * k)) & 15);
        t.len[c] = c >= 4 ? 1 : 3;
    }
    return t;
}

constexpr ModeByCode kModeTable = make_mode_by_code();

// The modes of the N blocks of a macroblock (16 4x4 or four 8x8 blocks) from the bits of
// w, first bit highest; gives the number of bits used. Unrolled: the cache entries a
// block's prediction reads are the modes just worked out, kept in registers. The codes'
// lengths do not depend on the modes, so the chain from one block's mode to the next is
// only the smaller neighbour and a table look-up.
template <int N>
inline int modes_from_window(int32_t* cache, uint64_t w)
{
    constexpr int W = N == 16 ? 5 : 3;
    int used = 0;
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        const int e = N == 16 ? kMode4Entry[i] : kMode8Entry[i];
        const int left = cache[e - 1], above = cache[e - W];
        const int pred = left < above ? left : above;
        const unsigned c = unsigned(w >> 61);
        const int len = kModeTable.len[c];
        cache[e] = kModeTable.mode[c][(pred + 1) & 7];
        w <<= len;
        used += len;
    }
    return used;
}

// A 4x4 pattern's code by the top 9 bits of the window at it: the pattern in bits 0-3,
// the code's length in bits 4-7, bit 8 set where the code is longer than 9 bits or its
// value past 15 (not a pattern).
struct Pattern4Codes {
    uint16_t entry[512];
};

// The intra 4x4 patterns by code (svac_cbp16[code][0]).
constexpr uint8_t kIntraPattern4[16] = {15, 0, 7, 11, 13, 14, 3, 5, 10, 12, 1, 2, 4, 8, 6, 9};

constexpr Pattern4Codes make_pattern4_codes()
{
    Pattern4Codes t{};
    for (uint32_t k = 0; k < 512; ++k) {
        int z = 0;
        while (z < 9 && !(k >> (8 - z) & 1u))
            ++z;
        const int len = 2 * z + 1;
        const uint32_t value = len <= 9 ? (k >> (9 - len)) - 1 : 99;
        t.entry[k] = value <= 15 ? uint16_t(kIntraPattern4[value] | len << 4) : uint16_t(0x100);
    }
    return t;
}

constexpr Pattern4Codes kPattern4Codes = make_pattern4_codes();

// The codes after the modes of a 4x4 macroblock of a 4:2:0 variable-length picture, read
// from pos on as svac_read_ue of the chroma mode and svac_read_intra_cbp would read them,
// when every one is short (9 bits or fewer, the pattern's 13 or fewer). The caller has
// made sure that 64 valid bits or more lie from pos on: the first window holds the chroma
// mode's and the pattern's codes (22 bits at most), the second one, from the end of those,
// the four 4x4 patterns and the delta (45 bits at most), so no code reaches past the valid
// bits. Out of line: taken in, it costs the macroblock loop registers. Gives the bits
// taken: none when the chroma mode's code is long; the chroma mode alone (cbp_done left
// false) when the pattern is not read here (a long code, an illegal chroma mode or 4x4
// pattern: svac_read_intra_cbp reads it again and refuses it as before).
__attribute__((noinline)) int early_header4x4(SVAC_Context* ctx, int32_t pos, int& chroma, bool& cbp_done)
{
    SVAC_MbLayer* mb = &ctx->mb;
    auto window = [&](int32_t at) {
        uint64_t v;
        std::memcpy(&v, ctx->bs.buf + (at >> 3), 8);
        return __builtin_bswap64(v) << (at & 7);
    };
    uint64_t w = window(pos);
    if (w < SVAC_BS_SHORT_CODE)
        return 0;
    const uint32_t ci = uint32_t(w >> 55);
    chroma = svac_golomb_ue[ci];
    const int lc = svac_golomb_len[ci];
    w <<= lc;
    // The pattern's code, 0 to 63, takes up to 13 bits (6 leading zeros): read by its
    // leading zeros (the codes are data, half of them longer than 9 bits).
    if (chroma > 6 || w < (uint64_t(1) << 57))
        return lc;
    const int lp = 2 * __builtin_clzll(w) + 1;
    const uint64_t code = (w >> (64 - lp)) - 1;
    if (code > 63)
        return lc;
    const uint32_t cbp = svac_cbp64[code][0];
    // The 4x4 patterns of the coded 8x8 blocks in turn without a branch on which are coded
    // (the pattern is data): an uncoded block takes no bits and keeps its pattern 0.
    uint64_t u = window(pos + lc + lp);
    int taken = 0;
    uint32_t bad = 0;
    uint8_t c4[4];
    for (int i = 0; i < 4; ++i) {
        const uint32_t e = kPattern4Codes.entry[u >> 55] & (0u - ((cbp >> i) & 1u));
        const int len = int(e >> 4 & 15u);
        c4[i] = uint8_t(e & 15u);
        bad |= e;
        u <<= len;
        taken += len;
    }
    bad >>= 8;
    int delta = 0;
    if (cbp != 0 && !ctx->fixed_qp) {
        bad |= u < SVAC_BS_SHORT_CODE;
        const uint32_t k = uint32_t(u >> 55);
        delta = svac_golomb_se[k];
        taken += svac_golomb_len[k];
    }
    if (bad)
        return lc;
    mb->cbp = int(cbp);
    std::memcpy(mb->cbp4x4, c4, 4);
    if (cbp != 0 && !ctx->fixed_qp)
        ctx->qp = svac_wrap_qp(ctx, ctx->qp + delta);
    cbp_done = true;
    return lc + lp + taken;
}

int decode_base_intra_flag(SVAC_Context* ctx)
{
    if (svac_aec_mode(ctx)) {
        SVAC_Aec* e = &ctx->mb.aec;
        int zeros = 0;
        SVAC_BinContext* c = &e->contexts[SVAC_CTX_BASE_INTRA];
        while (zeros < 64 && !svac_aec_decode_bin(e, c)) {
            if (svac_aec_exhausted(e))
                break;
            ++zeros;
            c = &e->contexts[SVAC_CTX_BASE_INTRA + 1];
        }
        return zeros != 0;
    }
    return int(svac_read_flag(&ctx->bs));
}

int decode_rem_mode(SVAC_Context* ctx)
{
    if (svac_aec_mode(ctx)) {
        SVAC_Aec* e = &ctx->mb.aec;
        for (int i = 0; i < 3; ++i)
            if (svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_INTRA_REM_MODE + i]))
                return i + 1;
        return 0;
    }
    return int(svac_read_bits(&ctx->bs, 2));
}

int decode_chroma_mode(SVAC_Context* ctx, int k)
{
    if (!svac_aec_mode(ctx))
        return svac_read_ue(&ctx->bs);
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_MbLayer* mb = &ctx->mb;
    const bool enh = ctx->layer_idx == 1;
    const bool is422 = svac_chroma_format(ctx) == 2;
    const int a = (st->avail & 1) && st->left_chroma_mode[k] != 0 && !(enh && mb->prev_base_intra == 1);
    int upper;
    bool upper_ok;
    if (!is422) {
        upper = st->chroma_mode_row0[st->mb_x];
        upper_ok = st->avail & 2;
    } else if (k == 0) {
        upper = st->chroma_mode_row1[st->mb_x];
        upper_ok = st->avail & 2;
    } else {
        upper = st->chroma_mode_row0[st->mb_x];
        upper_ok = true;
    }
    const int b = upper_ok && upper != 0 && !(enh && mb->base_intra_row[st->mb_x] == 1);
    SVAC_Aec* e = &mb->aec;
    int v = 0;
    SVAC_BinContext* c = &e->contexts[SVAC_CTX_CHROMA_MODE + a + b];
    SVAC_AecRegs rg(e);
    while (v < 3 && rg.bin(c)) {
        ++v;
        c = &e->contexts[SVAC_CTX_CHROMA_MODE + 3];
    }
    rg.flush();
    return v;
}

// Saves the modes for the neighbours and gives the remapped modes of prediction.
template <bool b4>
[[gnu::always_inline]] inline void store_remap_modes(SVAC_Context* ctx, int* pmode, int* pchroma)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    int32_t* c4 = st->mode4_cache;
    int32_t* c8 = st->mode8_cache;
    int32_t* row = st->mode_row[st->mb_x];
    auto m4 = [&](int blk) { return c4[kMode4Entry[blk]]; };
    auto m8 = [&](int blk) { return c8[kMode8Entry[blk]]; };
    int n;
    if (b4) {
        n = 16;
        row[0] = m4(10);
        row[1] = m4(11);
        row[2] = m4(14);
        row[3] = m4(15);
        row[4] = m4(8);
        row[5] = m4(12);
        for (int i = 0; i < 16; ++i)
            pmode[i] = m4(i);
        const int r[4] = {m4(5), m4(7), m4(13), m4(15)};
        c4[5] = r[0];
        c4[10] = r[1];
        c4[15] = r[2];
        c4[20] = r[3];
        c8[3] = m4(4);
        c8[6] = m4(12);
    } else {
        n = 4;
        row[0] = row[1] = m8(2);
        row[2] = row[3] = m8(3);
        row[4] = m8(2);
        row[5] = m8(3);
        for (int i = 0; i < 4; ++i)
            pmode[i] = m8(i);
        const int r1 = m8(1), r3 = m8(3);
        c8[3] = r1;
        c8[6] = r3;
        c4[5] = c4[10] = r1;
        c4[15] = c4[20] = r3;
    }
    pchroma[0] = st->chroma_mode[0];
    pchroma[1] = st->chroma_mode[1];
    static const int kLeft4[4] = {0, 2, 8, 10}, kTop4[4] = {0, 1, 4, 5};
    static const int kLeft8[2] = {0, 2}, kTop8[2] = {0, 1};
    const int* lb = b4 ? kLeft4 : kLeft8;
    const int* tb = b4 ? kTop4 : kTop8;
    const int cnt = b4 ? 4 : 2;
    (void)n;
    if (!(st->avail & 1)) {
        for (int i = 0; i < cnt; ++i)
            pmode[lb[i]] = remap(kLumaNoLeft, 8, pmode[lb[i]]);
        pchroma[0] = remap(kChromaNoLeft, 7, pchroma[0]);
        pchroma[1] = remap(kChromaNoLeft, 7, pchroma[1]);
    }
    if (!(st->avail & 2)) {
        for (int i = 0; i < cnt; ++i)
            pmode[tb[i]] = remap(kLumaNoTop, 8, pmode[tb[i]]);
        pchroma[0] = remap(kChromaNoTop, 7, pchroma[0]);
    }
}

// The base-layer picture with the enhancement picture's distance. A picture that is not
// half the enhancement picture's size in the same format cannot serve (the upsampler
// would read outside it) and counts as missing.
SVAC_Picture* find_base_picture(SVAC_Context* ctx)
{
    SVAC_Layer* base = &ctx->layer[0];
    const SVAC_Picture* cur = ctx->layer[1].cur;
    const int d = ctx->layer[1].cur_distance;
    SVAC_Picture* pic = nullptr;
    if (base->cur && base->cur_distance == d)
        pic = base->cur;
    else if (base->ref[0] && base->ref_distance[0] == d)
        pic = base->ref[0];
    else if (base->ref[1] && base->ref_distance[1] == d)
        pic = base->ref[1];
    if (pic && (2 * pic->width != cur->width || 2 * pic->height != cur->height || pic->format != cur->format))
        return nullptr;
    return pic;
}

template <typename T>
void pad_plane(uint8_t* plane, int stride, int w, int h, int xa, int ya, int x0, int x1, int y0, int y1,
               bool right, bool bottom)
{
    auto px = [&](int cx, int cy) -> T& {
        return *(reinterpret_cast<T*>(plane + ptrdiff_t(cy) * stride) + cx);
    };
    if (xa == 0)
        for (int r = y0; r <= y1; ++r)
            px(-1, r) = px(0, r);
    if (right)
        for (int r = y0; r <= y1; ++r)
            px(w, r) = px(w + 1, r) = px(w - 1, r);
    if (ya == 0)
        for (int c = x0; c <= x1; ++c)
            px(c, -1) = px(c, 0);
    if (bottom)
        for (int c = x0; c <= x1; ++c)
            px(c, h) = px(c, h + 1) = px(c, h - 1);
}

// Writes copies of the outermost samples around the 8x8 base luma area at (x, y) (and
// the matching chroma areas), inside the picture's borders, for the upsampler.
template <typename T>
void pad_base(SVAC_Picture* pic, int x, int y, int chroma_format)
{
    const int w = pic->width, h = pic->height;
    pad_plane<T>(pic->planes[0], pic->strides[0], w, h, x, y, x - 1, x + 9, y - 1, y + 9, x + 10 >= w,
                 y + 10 >= h);
    if (chroma_format == 0 || !pic->planes[1])
        return;
    const int s = chroma_format == 1 ? 1 : 0;
    const int cw = w / 2, ch = h >> s;
    const int cx = x / 2, cy = y >> s;
    const int rows = 8 >> s;
    for (int p = 1; p <= 2; ++p)
        pad_plane<T>(pic->planes[p], pic->strides[p], cw, ch, cx, cy, cx - 1, cx + 5, cy - 1, cy + rows + 1,
                     cx + 6 >= cw, cy + rows + 2 >= ch);
}

} // namespace

void svac_pad_base_area8(SVAC_Picture* base, int x, int y, int chroma_format)
{
    pad_base<uint8_t>(base, x, y, chroma_format);
}

void svac_pad_base_area16(SVAC_Picture* base, int x, int y, int chroma_format)
{
    pad_base<uint16_t>(base, x, y, chroma_format);
}

namespace {

// One instance per block size: the macroblocks' sizes are data (a quarter of the random
// streams' intra macroblocks are 4x4 ones), so the size is tested once, at the call,
// instead of at every place the two paths divide. SS 1 or 2 gives the instances of
// variable-length 4:2:0 slices with that sample size, of a base layer (or a single-layer
// stream) or, with Enh, of an enhancement layer, where the coding mode, chroma format,
// layer and sample size are constants; SS 0 the general one.
template <bool B4, int SS, bool Enh = false>
int decode_intra_mb(SVAC_Context* ctx, int value)
{
    SVAC_MbLayer* mb = &ctx->mb;
    // The base layer's state at a fixed place in the context (the specialised instances
    // serve layer 0 only): its fields are addressed from the context's register.
    SVAC_MbLayerState* st = SS ? &ctx->mb.layers[Enh ? 1 : 0] : svac_mb_state(ctx);
    const SVAC_Sps* sps = ctx->sps_cur;
    const int cf = SS ? 1 : sps->chroma_format_idc;
    const bool chroma = cf == 1 || cf == 2;
    const bool is422 = cf == 2;
    const bool enh = SS ? Enh : ctx->layer_idx == 1;
    const bool aec = SS ? false : svac_aec_mode(ctx);
    constexpr bool b4 = B4;
    const int mb_type = b4 ? SVAC_MB_I4x4 : SVAC_MB_I8x8;

    svac_macroblock_start(ctx);
    if (enh && sps->svc_flag)
        mb->base_intra = SS ? int(svac_read_flag(&ctx->bs)) : decode_base_intra_flag(ctx);
    // Set only in enhancement layers (svac_macroblock_start clears it).
    const bool base_intra = SS && !Enh ? false : mb->base_intra != 0;

    // Luma modes.
    const int nblocks = b4 ? 16 : 4;
    int32_t* cache = b4 ? st->mode4_cache : st->mode8_cache;
    const int W = b4 ? 5 : 3;
    int first = 0;
    // Chroma mode and coded pattern (with the quantiser's delta) read along with the
    // modes, or -1 and false.
    int early_chroma = -1;
    bool early_cbp = false;
    if (!aec && !base_intra && ctx->bs.position >= 0 && ctx->bs.size - ctx->bs.position >= 3 * nblocks) {
        // Every mode's code (a kept-prediction flag 1, or 0 and two bits) lies inside the
        // valid bits: read them all from one window.
        const int32_t pos = ctx->bs.position;
        uint64_t w;
        std::memcpy(&w, ctx->bs.buf + (pos >> 3), 8);
        w = __builtin_bswap64(w) << (pos & 7);
        int used = b4 ? modes_from_window<16>(cache, w) : modes_from_window<4>(cache, w);
        if (!b4 && cf == 1 && ctx->bs.size - pos >= 3 * 4 + 2 * 9) {
            // 8x8 macroblocks of 4:2:0 pictures: the chroma mode's code and the quantiser
            // delta's (the pattern comes with the type) start inside the valid bits and,
            // when short (at most 9 bits), lie in the same window (57 bits or more).
            uint64_t rest = w << used;
            if (rest >= SVAC_BS_SHORT_CODE) {
                const int ci = int(rest >> 55);
                early_chroma = svac_golomb_ue[ci];
                used += svac_golomb_len[ci];
                rest <<= svac_golomb_len[ci];
                const uint32_t code = uint32_t(value - 1);
                if (early_chroma <= 6 && code <= 63) {
                    const int cbp = svac_cbp64[code][0];
                    if (cbp == 0 || ctx->fixed_qp) {
                        mb->cbp = cbp;
                        early_cbp = true;
                    } else if (rest >= SVAC_BS_SHORT_CODE) {
                        const int di = int(rest >> 55);
                        used += svac_golomb_len[di];
                        mb->cbp = cbp;
                        ctx->qp = svac_wrap_qp(ctx, ctx->qp + svac_golomb_se[di]);
                        early_cbp = true;
                    }
                }
            }
        } else if (b4 && cf == 1 && ctx->bs.size - (pos + used) >= 64) {
            // 4x4 macroblocks of 4:2:0 pictures: the chroma mode and the pattern's code
            // from one window, the 4x4 patterns and the quantiser delta from a second one.
            used += early_header4x4(ctx, pos + used, early_chroma, early_cbp);
        }
        ctx->bs.position = pos + used;
        first = nblocks;
    }
    if (aec && !base_intra) {
        // Arithmetic modes through the engine's register copy: a kept-prediction flag,
        // else up to three bins of the remaining mode.
        SVAC_AecRegs rg(&mb->aec);
        SVAC_BinContext* flag_model = &mb->aec.contexts[SVAC_CTX_INTRA_PRED_FLAG];
        SVAC_BinContext* rem = &mb->aec.contexts[SVAC_CTX_INTRA_REM_MODE];
        const int* entries = b4 ? kMode4Entry : kMode8Entry;
        for (int i = 0; i < nblocks; ++i) {
            const int e = entries[i];
            const int left = cache[e - 1], above = cache[e - W];
            int pred = left < above ? left : above;
            if (pred == -1)
                pred = 2;
            int mode = pred;
            if (!rg.bin(flag_model)) {
                // Bin i set gives i + 1; three clear bins give 0.
                int i = 0;
                while (i < 3 && !rg.bin(rem + i))
                    ++i;
                const int rm = i == 3 ? 0 : i + 1;
                mode = rm >= pred ? rm + 1 : rm;
            }
            cache[e] = mode;
        }
        rg.flush();
        first = nblocks;
    }
    for (int i = first; i < nblocks; ++i) {
        const int e = b4 ? kMode4Entry[i] : kMode8Entry[i];
        const int left = cache[e - 1], above = cache[e - W];
        int pred = left < above ? left : above;
        if (pred == -1)
            pred = 2;
        int mode = pred;
        if (!base_intra) {
            const int flag = aec ? svac_aec_decode_bin(&mb->aec, &mb->aec.contexts[SVAC_CTX_INTRA_PRED_FLAG])
                                 : int(svac_read_flag(&ctx->bs));
            if (!flag) {
                const int r = decode_rem_mode(ctx);
                mode = r >= pred ? r + 1 : r;
            }
        }
        cache[e] = mode;
    }

    // Chroma modes.
    st->chroma_mode[0] = st->chroma_mode[1] = 0;
    if (!base_intra && chroma) {
        const int m0 = early_chroma >= 0 ? early_chroma : aec ? decode_chroma_mode(ctx, 0) : svac_read_ue(&ctx->bs);
        if (m0 < 0 || m0 > 6) {
            svac_print("illegal intra_chroma_pred_mode(%d)\n", m0);
            return SVAC_MB_REFUSED;
        }
        st->chroma_mode[0] = m0;
        if (is422) {
            const int m1 = decode_chroma_mode(ctx, 1);
            if (m1 < 0 || m1 > 6) {
                svac_print("illegal intra_chroma_pred_mode_422");
                return SVAC_MB_REFUSED;
            }
            st->chroma_mode[1] = m1;
        }
    }
    st->left_chroma_mode[0] = st->chroma_mode[0];
    st->left_chroma_mode[1] = st->chroma_mode[1];
    st->chroma_mode_row0[st->mb_x] = st->chroma_mode[0];
    st->chroma_mode_row1[st->mb_x] = st->chroma_mode[1];

    int pmode[16], pchroma[2];
    store_remap_modes<b4>(ctx, pmode, pchroma);

    if (svac_bs_exhausted(&ctx->bs) || (aec && svac_aec_exhausted(&mb->aec)))
        return SVAC_MB_OUT_OF_DATA;
    int r = 0;
    if (!early_cbp && (r = svac_read_intra_cbp(ctx, value)) < 0)
        return r;
    svac_fill_deblock_params(ctx, mb_type);

    // Reconstruction.
    const SVAC_Dsp& d = svac_dsp;
    const int row = svac_depth_row(ctx);
    const int ss = SS ? SS : svac_sample_size(ctx);
    const int ls = st->luma_stride, cs = st->chroma_stride;
    const int qpc = chroma ? svac_chroma_qp(ctx, ctx->qp) : 0;
    auto luma_residual4 = [&](int blk) -> int {
        if (!(mb->cbp4x4[blk >> 2] & (1 << (blk & 3))))
            return 0;
        uint8_t* dst = st->mb_luma + st->block4_offset[blk];
        return aec ? svac_decode_block4x4_aec(ctx, ctx->qp, dst, ls, 1) : svac_decode_block4x4_vlc(ctx, ctx->qp, dst, ls);
    };
    auto luma_residual8 = [&](int blk) -> int {
        if (!(mb->cbp & (1 << blk)))
            return 0;
        uint8_t* dst = st->mb_luma + st->block8_offset[blk];
        return aec ? svac_decode_block8x8_aec(ctx, ctx->qp, dst, ls, 1)
                   : svac_decode_intra_block8x8_vlc(ctx, ctx->qp, dst, ls);
    };
    auto luma_residual = [&](int blk) -> int { return b4 ? luma_residual4(blk) : luma_residual8(blk); };
    auto chroma_residual = [&](int bit, uint8_t* dst) -> int {
        if (!(mb->cbp & bit))
            return 0;
        return aec ? svac_decode_block8x8_aec(ctx, qpc, dst, cs, 0)
                   : svac_decode_chroma_block8x8_vlc(ctx, qpc, dst, cs);
    };

    if (base_intra) {
        SVAC_Picture* base = find_base_picture(ctx);
        if (!base) {
            svac_print("can not find base layer picture");
        } else {
            const int bx = 8 * st->mb_x, by = 8 * st->mb_y;
            if (ss == 1)
                svac_pad_base_area8(base, bx, by, cf);
            else
                svac_pad_base_area16(base, bx, by, cf);
            const uint8_t* src = base->planes[0] + ptrdiff_t(by) * base->strides[0] + ptrdiff_t(bx) * ss;
            d.upsample_luma[row](st->mb_luma, src, ls, base->strides[0], 8);
            if (chroma && base->planes[1]) {
                const int cx = 4 * st->mb_x, cy = (is422 ? 8 : 4) * st->mb_y;
                const int n = is422 ? 8 : 4;
                for (int p = 1; p <= 2; ++p) {
                    const uint8_t* cs_src =
                        base->planes[p] + ptrdiff_t(cy) * base->strides[p] + ptrdiff_t(cx) * ss;
                    d.upsample_chroma[row](p == 1 ? st->mb_cb : st->mb_cr, cs_src, cs, base->strides[p], n);
                }
            }
        }
        for (int blk = 0; blk < nblocks; ++blk)
            if ((r = luma_residual(blk)) < 0)
                return r;
        if (chroma && !aec) {
            if ((r = svac_decode_chroma_blocks_vlc(ctx)) < 0)
                return r;
        } else if (chroma) {
            uint8_t* dst[4] = {st->mb_cb, st->mb_cr, st->mb_cb + 8 * cs, st->mb_cr + 8 * cs};
            for (int i = 0; i < 4; ++i)
                if ((r = chroma_residual(16 << i, dst[i])) < 0)
                    return r;
        }
    } else {
        // The neighbour arrays built in line (the sample size is the same for every
        // block: its test predicts perfectly).
        uint8_t* above = mb->above;
        uint8_t* left = mb->left;
        uint16_t* above16 = reinterpret_cast<uint16_t*>(above);
        uint16_t* left16 = reinterpret_cast<uint16_t*>(left);
        if (b4) {
            const svac_intra_pred_fn* pred = d.intra_pred4x4[row];
            // The predictor taking the mode, while the slots hold the ones it equals: the
            // modes of the blocks are data, and a call through the slot of each would
            // mostly go to another function than the one before.
            const svac_intra_pred_any_fn any =
                d.intra_pred4x4_any[row] && std::memcmp(d.intra_pred4x4_any_of[row], pred, sizeof d.intra_pred4x4_any_of[row]) == 0
                    ? d.intra_pred4x4_any[row]
                    : nullptr;
            // Unrolled, one copy per sample size: each block's neighbour arrays are
            // built by code for its position.
            auto blocks4 = [&](auto* a, auto* l) -> int {
                using T = std::remove_pointer_t<decltype(a)>;
#pragma GCC unroll 16
                for (int blk = 0; blk < 16; ++blk) {
                    svac_nb::luma4x4<T>(st, blk, a, l);
                    uint8_t* dst = st->mb_luma + st->block4_offset[blk];
                    if (any)
                        any(dst, above, left, ls, pmode[blk]);
                    else
                        pred[pmode[blk]](dst, above, left, ls);
                    const int e = luma_residual4(blk);
                    if (e < 0)
                        return e;
                }
                return 0;
            };
            if ((r = ss == 1 ? blocks4(above, left) : blocks4(above16, left16)) < 0)
                return r;
        } else {
            const svac_intra_pred_fn* pred = d.intra_pred8x8[row];
            auto blocks8 = [&](auto* a, auto* l) -> int {
                using T = std::remove_pointer_t<decltype(a)>;
#pragma GCC unroll 4
                for (int blk = 0; blk < 4; ++blk) {
                    svac_nb::luma8x8<T>(st, blk, a, l);
                    pred[pmode[blk]](st->mb_luma + st->block8_offset[blk], above, left, ls);
                    const int e = luma_residual8(blk);
                    if (e < 0)
                        return e;
                }
                return 0;
            };
            if ((r = ss == 1 ? blocks8(above, left) : blocks8(above16, left16)) < 0)
                return r;
        }
        if (chroma) {
            for (int i = 0; i < (is422 ? 2 : 1); ++i) {
                uint8_t* cb = st->mb_cb + ptrdiff_t(8 * i) * cs;
                uint8_t* cr = st->mb_cr + ptrdiff_t(8 * i) * cs;
                if (ss == 1) {
                    uint8_t* ab[2] = {mb->above_c[0], mb->above_c[1]};
                    uint8_t* lf[2] = {mb->left_c[0], mb->left_c[1]};
                    svac_nb::chroma_arrays<uint8_t>(st, i, ab, lf);
                } else {
                    uint16_t* ab[2] = {reinterpret_cast<uint16_t*>(mb->above_c[0]),
                                       reinterpret_cast<uint16_t*>(mb->above_c[1])};
                    uint16_t* lf[2] = {reinterpret_cast<uint16_t*>(mb->left_c[0]),
                                       reinterpret_cast<uint16_t*>(mb->left_c[1])};
                    svac_nb::chroma_arrays<uint16_t>(st, i, ab, lf);
                }
                d.intra_pred_chroma[row][pchroma[i]](cb, mb->above_c[0], mb->left_c[0], cs);
                d.intra_pred_chroma[row][pchroma[i]](cr, mb->above_c[1], mb->left_c[1], cs);
                if ((r = chroma_residual(16 << (2 * i), cb)) < 0)
                    return r;
                if ((r = chroma_residual(32 << (2 * i), cr)) < 0)
                    return r;
            }
        }
    }
    if (svac_bs_exhausted(&ctx->bs) || (aec && svac_aec_exhausted(&mb->aec)))
        return SVAC_MB_OUT_OF_DATA;

    if constexpr (SS == 1)
        svac_nb::save_borders<uint8_t, true, false>(st);
    else if constexpr (SS == 2)
        svac_nb::save_borders<uint16_t, true, false>(st);
    else
        svac_save_mb_borders(st, ss, chroma, is422);
    svac_deblock_macroblock(&mb->deblock);
    mb->prev_qp = st->qp_row[st->mb_x] = uint8_t(ctx->qp);
    mb->prev_cbp = st->cbp_row[st->mb_x] = uint8_t(mb->cbp);
    mb->prev_mb_type = st->type_row[st->mb_x] = mb_type;
    if (enh)
        mb->prev_base_intra = st->base_intra_row[st->mb_x] = mb->base_intra;
    // Entries 5, 6 and 9, 10 of the lists the slice keeps (the second in B slices only,
    // none in I slices), two at a time.
    static const SVAC_MvEntry kIntraMv[2] = {{0, 0, 1, -2, 0, 0}, {0, 0, 1, -2, 0, 0}};
    const int lists = ctx->slice_kind == SVAC_SLICE_B ? 2 : ctx->slice_kind == SVAC_SLICE_I ? 0 : 1;
    for (int list = 0; list < lists; ++list)
        for (int i : {5, 9})
            std::memcpy(&st->mv_cache[12 * list + i], kIntraMv, sizeof kIntraMv);
    if (ctx->slice_kind != SVAC_SLICE_B)
        st->type_map[st->mb_addr] = 0;
    return 0;
}

} // namespace

int svac_decode_intra_macroblock(SVAC_Context* ctx, int value)
{
    if (!svac_aec_mode(ctx) && ctx->sps_cur->chroma_format_idc == 1) {
        if (ctx->layer_idx == 0) {
            if (svac_sample_size(ctx) == 1)
                return value == 0 ? decode_intra_mb<true, 1>(ctx, value) : decode_intra_mb<false, 1>(ctx, value);
            return value == 0 ? decode_intra_mb<true, 2>(ctx, value) : decode_intra_mb<false, 2>(ctx, value);
        }
        if (ctx->layer_idx == 1) {
            if (svac_sample_size(ctx) == 1)
                return value == 0 ? decode_intra_mb<true, 1, true>(ctx, value)
                                  : decode_intra_mb<false, 1, true>(ctx, value);
            return value == 0 ? decode_intra_mb<true, 2, true>(ctx, value) : decode_intra_mb<false, 2, true>(ctx, value);
        }
    }
    return value == 0 ? decode_intra_mb<true, 0>(ctx, value) : decode_intra_mb<false, 0>(ctx, value);
}
