// Coefficient tokens and block reconstruction of SVAC 2.0 pictures.
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_dsp.h"
#include "svac2dec_intra_edges.h"
#include "svac2dec_log.h"
#include "svac2dec_tokens.h"
#include "svac2dec_vp9_tables.h"

namespace {

// Offset of a band's probabilities in a [6][6][11] probability table (band * 66).
constexpr int kBandStride = 6 * 11;

// Each scan ends in a zero entry past its last position: the token reader looks one step
// ahead and only uses what it finds there while inside the scan.
svac2dec_scan_step g_steps_4x4[3][16 + 1];
svac2dec_scan_step g_steps_8x8[3][64 + 1];
svac2dec_scan_step g_steps_16x16[3][256 + 1];
svac2dec_scan_step g_steps_32x32[1024 + 1];
// By transform size and type (the two-dimensional ADST and the DCT share the default scan).
const svac2dec_scan_step* g_steps[4][4];

void build_steps(svac2dec_scan_step* out, const int16_t* scan, const int16_t* nb, int n) {
    static const int counts4[6] = {1, 2, 3, 4, 3, 3};
    static const int counts8[6] = {1, 2, 3, 4, 11, 1024};
    const int* counts = n == 16 ? counts4 : counts8;
    int iscan[1024] = {};
    for (int c = 0; c < n; ++c) iscan[scan[c] & (n - 1)] = c;
    int band = 0, left = counts[0];
    for (int c = 0; c < n; ++c) {
        while (left == 0 && band < 5) left = counts[++band];
        --left;
        out[c].band = static_cast<uint16_t>(band * kBandStride);
        out[c].pos = static_cast<uint16_t>(scan[c] & (n - 1));
        for (int k = 0; k < 2; ++k) {
            // A neighbour not earlier in the scan (none in the tables) would read the position's
            // own, not yet written entry: take position 0's instead, which always precedes.
            const int s = c ? iscan[nb[2 * c + k] & (n - 1)] : 0;
            out[c].nb[k] = static_cast<uint16_t>(s < c ? s : 0);
        }
        // The later neighbour second: the token reader looks there alone for the previous
        // position (the context is the sum of the two, in either order).
        if (out[c].nb[0] > out[c].nb[1]) {
            const uint16_t t = out[c].nb[0];
            out[c].nb[0] = out[c].nb[1];
            out[c].nb[1] = t;
        }
    }
}

struct StepsInit {
    StepsInit() {
        build_steps(g_steps_4x4[0], svac2dec_default_scan_4x4, svac2dec_default_scan_4x4_neighbors, 16);
        build_steps(g_steps_4x4[1], svac2dec_row_scan_4x4, svac2dec_row_scan_4x4_neighbors, 16);
        build_steps(g_steps_4x4[2], svac2dec_col_scan_4x4, svac2dec_col_scan_4x4_neighbors, 16);
        build_steps(g_steps_8x8[0], svac2dec_default_scan_8x8, svac2dec_default_scan_8x8_neighbors, 64);
        build_steps(g_steps_8x8[1], svac2dec_row_scan_8x8, svac2dec_row_scan_8x8_neighbors, 64);
        build_steps(g_steps_8x8[2], svac2dec_col_scan_8x8, svac2dec_col_scan_8x8_neighbors, 64);
        build_steps(g_steps_16x16[0], svac2dec_default_scan_16x16, svac2dec_default_scan_16x16_neighbors, 256);
        build_steps(g_steps_16x16[1], svac2dec_row_scan_16x16, svac2dec_row_scan_16x16_neighbors, 256);
        build_steps(g_steps_16x16[2], svac2dec_col_scan_16x16, svac2dec_col_scan_16x16_neighbors, 256);
        build_steps(g_steps_32x32, svac2dec_default_scan_32x32, svac2dec_default_scan_32x32_neighbors, 1024);
        // ADST in the rows (ADST_DCT) reads the row scan, ADST in the columns the column scan.
        svac2dec_scan_step* const by_size[3][3] = {{g_steps_4x4[0], g_steps_4x4[1], g_steps_4x4[2]},
                                                   {g_steps_8x8[0], g_steps_8x8[1], g_steps_8x8[2]},
                                                   {g_steps_16x16[0], g_steps_16x16[1], g_steps_16x16[2]}};
        for (int t = 0; t < 3; ++t) {
            g_steps[t][SVAC2_DCT_DCT] = by_size[t][0];
            g_steps[t][SVAC2_ADST_DCT] = by_size[t][1];
            g_steps[t][SVAC2_DCT_ADST] = by_size[t][2];
            g_steps[t][SVAC2_ADST_ADST] = by_size[t][0];
        }
        for (int k = 0; k < 4; ++k) g_steps[3][k] = g_steps_32x32;
    }
} g_steps_init;

// The token reader's copies: compiled for any x86-64 processor (the normalising shift from the
// table), for processors with the leading-zero count instruction, and for those that also have
// the shifts by a register of the bmi2 set (one micro-operation each where the shift by cl takes
// two and waits on the flags). Chosen with the kernel tables.
enum CoefForm { kFormTable = 0, kFormLzcnt = 1, kFormLzcntBmi2 = 2 };
int g_coef_form = kFormTable;

// The entry of each copy, inline in the transform block's reader: position 0's first decision
// with the decoder's state in registers (about half the transform blocks of coded blocks have no
// tokens and end there, without a call); the loop, out of line, takes the state on in registers.
template <int tx_size, int kForm, int (*kRest)(bool_decoder*, uint64_t, uint32_t, int32_t, int16_t*, const svac2dec_coef_args*)>
__attribute__((always_inline)) inline int decode_coefs_entry(SVAC2_Context* ctx, int16_t* coeffs, const uint8_t* probs,
                                                             int ctx0, const int16_t dq_pair[2],
                                                             const svac2dec_scan_step* steps) {
    constexpr bool kLz = kForm != kFormTable;
    bool_decoder* const d = &ctx->bd;
    uint64_t value = d->value;
    uint32_t range = d->range;
    int32_t count = d->count;
    int first_read = 0;
    const uint8_t* const first = probs + 11 * ctx0;
    // A decoder due for more bytes leaves the decision to the loop (the refill is a call).
    if (count >= 0) {
        if (!svac2dec_bool_step<kLz>(value, range, count, first[0])) {
            d->value = value;
            d->range = range;
            d->count = count;
            return 0;
        }
        first_read = 1;
    }
    const svac2dec_coef_args a{probs, steps, first, dq_pair, first_read};
    return kRest(d, value, range, count, coeffs, &a);
}

}  // namespace

void svac2dec_coef_reader_init(unsigned cpu_flags) {
#if defined(__x86_64__)
    if (!(cpu_flags & SVAC2DEC_CPU_LZCNT))
        g_coef_form = kFormTable;
    else
        g_coef_form = (cpu_flags & SVAC2DEC_CPU_BMI2) ? kFormLzcntBmi2 : kFormLzcnt;
#else
    (void)cpu_flags;
#endif
}

bool svac2dec_coef_reader_uses_lzcnt() { return g_coef_form != kFormTable; }
bool svac2dec_coef_reader_uses_bmi2() { return g_coef_form == kFormLzcntBmi2; }

namespace {
// Clears n context entries (n a power of two up to 32) by fixed-size stores.
inline void clear_entries(uint8_t* p, int n) {
    switch (n) {
        case 1: p[0] = 0; break;
        case 2: std::memset(p, 0, 2); break;
        case 4: std::memset(p, 0, 4); break;
        case 8: std::memset(p, 0, 8); break;
        case 16: std::memset(p, 0, 16); break;
        default: std::memset(p, 0, 32); break;
    }
}
}  // namespace

void svac2dec_reset_skip_context(SVAC2_Context* ctx, int bsize) {
    svac2dec_block_state& xd = ctx->xd;
    const int pb = svac2dec_subsampled_size(bsize, 1, ctx->chroma_shift_y);
    if (pb != BLOCK_INVALID && bsize >= BLOCK_8X8 && bsize <= BLOCK_128X128 && (ctx->chroma_shift_y & ~1) == 0) {
        const int ssy = ctx->chroma_shift_y;
        switch (bsize) {
            case 3: svac2dec_reset_skip_fixed<2, 2>(xd, ssy); return;
            case 4: svac2dec_reset_skip_fixed<2, 4>(xd, ssy); return;
            case 5: svac2dec_reset_skip_fixed<4, 2>(xd, ssy); return;
            case 6: svac2dec_reset_skip_fixed<4, 4>(xd, ssy); return;
            case 7: svac2dec_reset_skip_fixed<4, 8>(xd, ssy); return;
            case 8: svac2dec_reset_skip_fixed<8, 4>(xd, ssy); return;
            case 9: svac2dec_reset_skip_fixed<8, 8>(xd, ssy); return;
            case 10: svac2dec_reset_skip_fixed<8, 16>(xd, ssy); return;
            case 11: svac2dec_reset_skip_fixed<16, 8>(xd, ssy); return;
            case 12: svac2dec_reset_skip_fixed<16, 16>(xd, ssy); return;
            case 13: svac2dec_reset_skip_fixed<16, 32>(xd, ssy); return;
            case 14: svac2dec_reset_skip_fixed<32, 16>(xd, ssy); return;
            default: svac2dec_reset_skip_fixed<32, 32>(xd, ssy); return;
        }
    }
    clear_entries(xd.above_ctx[0], svac2dec_num_4x4_w[bsize]);
    clear_entries(xd.left_ctx[0], svac2dec_num_4x4_h[bsize]);
    if (pb == BLOCK_INVALID) return;
    const int w = svac2dec_num_4x4_w[pb], h = svac2dec_num_4x4_h[pb];
    clear_entries(xd.above_ctx[1], w);
    clear_entries(xd.left_ctx[1], h);
    clear_entries(xd.above_ctx[2], w);
    clear_entries(xd.left_ctx[2], h);
}

namespace {

struct PlaneWalk {
    int plane, ssx, ssy, pbsize, w4, h4, max_w, max_h, tx, step;
    int ctx_w4, ctx_h4;  // non-zero context entries from the block's corner to the plane's edges
};

__attribute__((always_inline)) inline PlaneWalk plane_walk(SVAC2_Context* ctx, int bsize, int plane) {
    const svac2dec_block_state& xd = ctx->xd;
    const mode_info* mi = xd.mi;
    PlaneWalk w{};
    w.plane = plane;
    w.ssx = plane ? 1 : 0;
    w.ssy = plane ? ctx->chroma_shift_y : 0;
    w.pbsize = plane ? svac2dec_subsampled_size(bsize, w.ssx, w.ssy) : bsize;
    if (w.pbsize == BLOCK_INVALID) w.pbsize = BLOCK_4X4;
    w.w4 = svac2dec_num_4x4_w[w.pbsize];
    w.h4 = svac2dec_num_4x4_h[w.pbsize];
    w.max_w = w.w4;
    w.max_h = w.h4;
    if (xd.mb_to_right_edge < 0) w.max_w += xd.mb_to_right_edge >> (5 + w.ssx);
    if (xd.mb_to_bottom_edge < 0) w.max_h += xd.mb_to_bottom_edge >> (5 + w.ssy);
    if (plane == 0) {
        w.tx = mi->tx_size;
    } else if (mi->sb_type < BLOCK_8X8) {
        w.tx = 0;
    } else {
        const int m = svac2dec_max_tx_size[w.pbsize];
        w.tx = mi->tx_size < m ? mi->tx_size : m;
    }
    w.step = 1 << w.tx;
    w.ctx_w4 = xd.plane_w4[plane ? 1 : 0] - ((xd.mi_col * 2) >> w.ssx);
    w.ctx_h4 = xd.plane_h4[plane ? 1 : 0] - ((xd.mi_row * 2) >> w.ssy);
    return w;
}

// What every transform block of a plane of a block reads besides its position: the non-zero
// contexts at the block, its samples, the dequantisation factors and the token probabilities of
// the transform size and kind. Found once for an inter block's plane, whose loop then reads them
// without going through the block state.
struct TxTarget {
    uint8_t* above_nz;
    uint8_t* left_nz;
    uint8_t* dst;
    ptrdiff_t stride;
    const int16_t* dq;
    const uint8_t* probs;
};

template <int TX>
__attribute__((always_inline)) inline TxTarget tx_target(SVAC2_Context* ctx, int plane, int is_inter) {
    const svac2dec_block_state& xd = ctx->xd;
    TxTarget t;
    t.above_nz = xd.above_ctx[plane];
    t.left_nz = xd.left_ctx[plane];
    t.dst = xd.dst[plane];
    t.stride = ctx->layers[ctx->cur_layer].current->stride[plane];
    t.dq = plane == 0 ? ctx->qs.y_dequant : ctx->qs.uv_dequant;
    t.probs = &ctx->fc.coef_expanded[TX][plane ? 1 : 0][is_inter][0][0][0];
    return t;
}

// The non-zero context of a transform block and its update.
// Whether any of the n (1, 2, 4 or 8) context bytes at p is set, by one load.
inline bool any_set(const uint8_t* p, int n) {
    switch (n) {
        case 1: return p[0] != 0;
        case 2: { uint16_t v; std::memcpy(&v, p, 2); return v != 0; }
        case 4: { uint32_t v; std::memcpy(&v, p, 4); return v != 0; }
        default: { uint64_t v; std::memcpy(&v, p, 8); return v != 0; }
    }
}

// Sets n (1, 2, 4 or 8) context bytes at p to v (0 or 1) by one store.
inline void fill_ctx(uint8_t* p, int n, uint8_t v) {
    const uint64_t pattern = v ? 0x0101010101010101ull : 0;
    switch (n) {
        case 1: p[0] = v; break;
        case 2: { const uint16_t t = static_cast<uint16_t>(pattern); std::memcpy(p, &t, 2); break; }
        case 4: { const uint32_t t = static_cast<uint32_t>(pattern); std::memcpy(p, &t, 4); break; }
        default: std::memcpy(p, &pattern, 8); break;
    }
}

// The luma mode of the transform block at (x, y): blocks of 8x8 and up hold their mode in every
// quarter (the mode reader writes all four), so no choice by the block's size.
int luma_mode_at(const mode_info* mi, int x, int y) { return mi->bmi[(y & 1) * 2 + (x & 1)].mode; }

// Clears 64 coefficients by eight 16-byte stores of zero: the memset of 128 bytes becomes a
// string store, whose start-up costs more than the stores.
inline void clear_64_coeffs(int16_t* p) {
    typedef int16_t Lane8 __attribute__((vector_size(16)));
    const Lane8 zero = {};
    // Written out: as a loop the compiler would make it the memset again.
    std::memcpy(p, &zero, 16);
    std::memcpy(p + 8, &zero, 16);
    std::memcpy(p + 16, &zero, 16);
    std::memcpy(p + 24, &zero, 16);
    std::memcpy(p + 32, &zero, 16);
    std::memcpy(p + 40, &zero, 16);
    std::memcpy(p + 48, &zero, 16);
    std::memcpy(p + 56, &zero, 16);
}

// svac2dec_inverse_transform_run of a lossy picture with the size fixed: the transform, then
// the clearing of the coefficients it was given (4x4 and 8x8 blocks clear all of theirs by
// fixed-size stores instead of choosing by eob). The transform is not told the last row the
// token loop wrote: few blocks would gain.
template <int TX>
inline void transform_add(int16_t* coeffs, int tx_type, uint8_t* dst, int stride, int eob) {
    svac2dec_itxfm_table[TX * 4 + (tx_type & 3)](coeffs, dst, stride, eob);
    if constexpr (TX == 0) {
        std::memset(coeffs, 0, 16 * sizeof(int16_t));
    } else if constexpr (TX == 1) {
        clear_64_coeffs(coeffs);
    } else if constexpr (TX == 2) {
        if (eob == 1)
            coeffs[0] = coeffs[1] = 0;
        else if (tx_type == SVAC2_DCT_DCT && eob <= 10)
            std::memset(coeffs, 0, 4 * 16 * sizeof(int16_t));
        else
            std::memset(coeffs, 0, 256 * sizeof(int16_t));
    } else {
        if (eob == 1)
            coeffs[0] = coeffs[1] = 0;
        else if (eob <= 34)
            std::memset(coeffs, 0, 256 * sizeof(int16_t));
        else
            std::memset(coeffs, 0, 1024 * sizeof(int16_t));
    }
}

// Reads a transform block's coefficients and adds their inverse transform to the prediction;
// the scan follows the transform type (the default scan for DCT_DCT and ADST_ADST). One copy
// per transform size: the non-zero context's reads and writes are of fixed size. Out of line
// for the intra blocks (inlined, it crowds the registers of the prediction loops that call it),
// inline in the inter blocks' plane loops.
template <int TX, int kForm>
__attribute__((always_inline)) inline int read_and_add_tx_body(SVAC2_Context* ctx, const PlaneWalk& w, const TxTarget& t, int x,
                                                              int y, int tx_type) {
    constexpr int step = 1 << TX;
    uint8_t* const above = t.above_nz + x;
    uint8_t* const left = t.left_nz + y;
    // Every transform block reads its tokens into the start of the buffer: the transform takes
    // them at once and clears what it was given, so the buffer is all zeros again for the next
    // block, and the few lines in use stay in the cache (a place per block spread the blocks of
    // a superblock over 32 KB).
    int16_t* const coeffs = ctx->coeffs;
    const int16_t* const dq = t.dq;
    const int ctx0 = any_set(above, step) + any_set(left, step);
    const svac2dec_scan_step* const steps = g_steps[TX][tx_type & 3];
    int eob;
#if defined(__x86_64__)
    if constexpr (kForm == kFormLzcntBmi2)
        eob = decode_coefs_entry<TX, kForm, svac2dec_coefs_rest_bmi2<TX>>(ctx, coeffs, t.probs, ctx0, dq, steps);
    else if constexpr (kForm == kFormLzcnt)
        eob = decode_coefs_entry<TX, kForm, svac2dec_coefs_rest_lzcnt<TX>>(ctx, coeffs, t.probs, ctx0, dq, steps);
    else
#endif
        eob = decode_coefs_entry<TX, kForm, svac2dec_coefs_rest<TX>>(ctx, coeffs, t.probs, ctx0, dq, steps);
    // Context entries outside the picture stay 0.
    const uint8_t v = eob > 0 ? 1 : 0;
    if (x + step <= w.ctx_w4)
        fill_ctx(above, step, v);
    else
        for (int i = 0; i < step; ++i) above[i] = (v && x + i < w.ctx_w4) ? 1 : 0;
    if (y + step <= w.ctx_h4)
        fill_ctx(left, step, v);
    else
        for (int i = 0; i < step; ++i) left[i] = (v && y + i < w.ctx_h4) ? 1 : 0;
    if (eob) {
        const int stride = static_cast<int>(t.stride);
        uint8_t* dst = t.dst + static_cast<ptrdiff_t>(4 * y) * t.stride + 4 * x;
        if (ctx->hdr.lossless)
            svac2dec_inverse_transform_run(coeffs, TX, tx_type, 1, dst, stride, eob);
        else
            transform_add<TX>(coeffs, tx_type, dst, stride, eob);
    }
    return eob;
}

template <int TX>
__attribute__((noinline)) int read_and_add_tx_table(SVAC2_Context* ctx, const PlaneWalk& w, int x, int y, int tx_type,
                                                    int is_inter) {
    return read_and_add_tx_body<TX, kFormTable>(ctx, w, tx_target<TX>(ctx, w.plane, is_inter), x, y, tx_type);
}

#if defined(__x86_64__)
// The copies of the token reader's forms: the first decision inline in each.
template <int TX>
__attribute__((noinline, target("lzcnt"))) int read_and_add_tx_lzcnt(SVAC2_Context* ctx, const PlaneWalk& w, int x, int y,
                                                                     int tx_type, int is_inter) {
    return read_and_add_tx_body<TX, kFormLzcnt>(ctx, w, tx_target<TX>(ctx, w.plane, is_inter), x, y, tx_type);
}
template <int TX>
__attribute__((noinline, target("lzcnt,bmi2"))) int read_and_add_tx_bmi2(SVAC2_Context* ctx, const PlaneWalk& w, int x,
                                                                         int y, int tx_type, int is_inter) {
    return read_and_add_tx_body<TX, kFormLzcntBmi2>(ctx, w, tx_target<TX>(ctx, w.plane, is_inter), x, y, tx_type);
}
#endif

template <int TX>
inline int read_and_add_tx(SVAC2_Context* ctx, const PlaneWalk& w, int x, int y, int tx_type, int is_inter) {
#if defined(__x86_64__)
    const int form = g_coef_form;
    if (form == kFormLzcntBmi2) return read_and_add_tx_bmi2<TX>(ctx, w, x, y, tx_type, is_inter);
    if (form == kFormLzcnt) return read_and_add_tx_lzcnt<TX>(ctx, w, x, y, tx_type, is_inter);
#endif
    return read_and_add_tx_table<TX>(ctx, w, x, y, tx_type, is_inter);
}

// Transform type of an intra transform block: DCT_DCT for chroma, 32x32 and lossless pictures.
inline int intra_tx_type(int plane, int tx, int lossless, int mode) {
    if (plane || tx == SVAC2_TX_32X32 || lossless || static_cast<unsigned>(mode) >= SVAC2_INTRA_MODES) return SVAC2_DCT_DCT;
    return svac2dec_intra_mode_to_tx_type[mode];
}

}  // namespace

namespace {

// What the transform blocks of one plane of an intra block share.
struct IntraPlane {
    const mode_info* mi;
    uint8_t* dst;             // the block's corner in the plane
    const uint8_t* saved_line;  // the unfiltered row above the superblock row (its first rows only)
    ptrdiff_t stride;
    int plane, bwl, bhl, plane_w, plane_h, x_base, y_base;
    int above_available, left_available, bl_decoded, ar_decoded, bottom_inside, skip, lossless;
};

// The availability rules of 128-wide blocks (rare: out of line).
__attribute__((noinline)) void availability_128(int i, int bwl, int bhl, int t, int above_available, int left_available,
                                                int bl_decoded, int ar_decoded, int* ha, int* hl, int* hr, int* hbl) {
    svac2dec_intra_availability_inline(i, bwl, bhl, t, above_available, left_available, bl_decoded, ar_decoded, ha, hl,
                                       hr, hbl);
}

// A row of transform blocks: its samples, the row above it (the saved line's or the plane's,
// at the block's first column) and the room its blocks' edges have: the columns from the
// block's first to where a transform block's 2N columns of edge still lie inside the plane,
// -1 when its 2N rows do not.
struct IntraRow {
    uint8_t* dst;
    const uint8_t* above_line;  // the saved line at the plane's column 0, or null
    const uint8_t* ref;
    int room;
};

template <int TX>
__attribute__((always_inline)) inline IntraRow intra_row(const IntraPlane& ip, int y) {
    constexpr int N = 4 << TX;
    IntraRow r;
    r.dst = ip.dst + static_cast<ptrdiff_t>(4 * y) * ip.stride;
    r.above_line = (y == 0 && ip.saved_line) ? ip.saved_line + 128 : nullptr;
    r.ref = r.above_line ? r.above_line + ip.x_base : r.dst - ip.stride;
    r.room = ip.y_base + 4 * y + 2 * N <= ip.plane_h ? ip.plane_w - ip.x_base - 2 * N : -1;
    return r;
}

// Predicts and reconstructs one transform block of size N = 4 << TX at (x, y) (in 4-sample
// units from the block's corner) of row r, given its edges' availability.
template <int TX, bool kLuma>
__attribute__((always_inline)) inline void intra_tx_block(SVAC2_Context* ctx, const PlaneWalk& w, const IntraPlane& ip,
                                                          int x, int y, const IntraRow& row, int ha, int hl, int hr,
                                                          int hbl) {
    constexpr int N = 4 << TX;
    const ptrdiff_t stride = ip.stride;
    const int mode = kLuma ? luma_mode_at(ip.mi, x, y) : ip.mi->uv_mode;
    uint8_t* dst = row.dst + 4 * x;
    if (4 * x <= row.room) {
        // Edges and prediction in one call of the mode's entry, which builds only the edges its
        // predictor reads (DC_PRED by its edge variant, as svac2dec_intra_predict_inline).
        static constexpr uint8_t kDcByEdges[4] = {SVAC2_DC_128, SVAC2_DC_LEFT, SVAC2_DC_TOP, SVAC2_DC_PRED};
        const int m = mode == SVAC2_DC_PRED ? kDcByEdges[(ha ? 2 : 0) | (hl ? 1 : 0)] : mode;
        if (static_cast<unsigned>(m) < SVAC2_INTRA_MODES)
            svac2dec_intra_edge_pred[m * 4 + TX](dst, stride, row.ref + 4 * x, ha, hl, hr, hbl, m);
    } else {
        svac2dec_intra_edges e;
        // Near the plane's right or bottom edge: the clamping builder (out of line: rare, and
        // large once per size).
        svac2dec_intra_edge_params ep;
        ep.have_above = ha;
        ep.have_left = hl;
        ep.have_right = hr;
        ep.have_below_left = hbl;
        const int x0 = ip.x_base + 4 * x;
        ep.n = N;
        ep.x0 = x0;
        ep.y0 = ip.y_base + 4 * y;
        ep.plane_w = ip.plane_w;
        ep.plane_h = ip.plane_h;
        ep.bottom_inside = ip.bottom_inside;
        ep.src = dst;
        ep.stride = stride;
        ep.above_ref = row.above_line ? row.above_line + x0 : nullptr;
        svac2dec_build_intra_edges(&ep, &e);
        svac2dec_intra_predict_inline(mode, TX, ha, hl, dst, stride, e.above(), e.left_col);
    }
    if (!ip.skip) read_and_add_tx<TX>(ctx, w, x, y, intra_tx_type(kLuma ? 0 : 1, TX, ip.lossless, mode), 0);
}

// The transform blocks of a plane that holds C x R of them, none cut by the picture's edge
// (one or two by two: most intra blocks): the walk unrolled, each block's position and the
// availability of its right and below-left edges known where the block sits inside the grid.
template <int TX, bool kLuma, int C, int R>
__attribute__((always_inline)) inline void intra_grid(SVAC2_Context* ctx, const PlaneWalk& w, const IntraPlane& ip) {
    constexpr int step = 1 << TX;
#pragma GCC unroll 2
    for (int r = 0; r < R; ++r) {
        const int y = r * step;
        const IntraRow row = intra_row<TX>(ip, y);
        const int ha = r > 0 ? 1 : ip.above_available;
#pragma GCC unroll 2
        for (int c = 0; c < C; ++c) {
            const int hl = c > 0 ? 1 : ip.left_available;
            const int hr = c < C - 1 ? 1 : (r == 0 ? ip.ar_decoded : 0);
            const int hbl = c > 0 ? 0 : (r < R - 1 ? ip.left_available : (ip.left_available && ip.bl_decoded));
            intra_tx_block<TX, kLuma>(ctx, w, ip, c * step, y, row, ha, hl, hr, hbl);
        }
    }
}

// Predicts and reconstructs the transform blocks of one plane, all of size 4 << TX.
template <int TX, bool kLuma>
void intra_plane(SVAC2_Context* ctx, const PlaneWalk& w, const IntraPlane& ip) {
    constexpr int step = 1 << TX;
    const int bwl = ip.bwl;
    if constexpr (TX <= 1) {
        if (w.max_w == w.w4 && w.max_h == w.h4) {
            if (w.w4 == step && w.h4 == step) {
                intra_grid<TX, kLuma, 1, 1>(ctx, w, ip);
                return;
            }
            if (w.w4 == 2 * step && w.h4 == 2 * step) {
                intra_grid<TX, kLuma, 2, 2>(ctx, w, ip);
                return;
            }
        }
    }
    // Transform columns of the block and its last column and row (not clipped to the picture).
    const int cols = bwl > TX ? 1 << (bwl - TX) : 1;
    const int last_col = cols - 1;
    const int last_row = (ip.bhl > TX ? 1 << (ip.bhl - TX) : 1) - 1;
    if (bwl < 5) {
        // At most 64 wide: one pass in raster order. The availability of the row's edges is
        // the same for all its blocks but the first (left, below-left) and the last (right).
        const int xe = w.max_w, ye = w.max_h;
        for (int y = 0; y < ye; y += step) {
            const IntraRow row = intra_row<TX>(ip, y);
            const svac2dec_intra_row_avail ra = svac2dec_intra_row_availability(
                y >> TX, last_row, ip.above_available, ip.left_available, ip.bl_decoded, ip.ar_decoded);
            for (int x = 0; x < xe; x += step) {
                const int col = x >> TX;
                int ha, hl, hr, hbl;
                svac2dec_intra_col_availability(ra, col, last_col, &ha, &hl, &hr, &hbl);
                intra_tx_block<TX, kLuma>(ctx, w, ip, x, y, row, ha, hl, hr, hbl);
            }
        }
        return;
    }
    // 128 wide: by 64x64 quarters, with the extra availability rules of such blocks.
    for (int qy = 0; qy < w.h4; qy += 16)
        for (int qx = 0; qx < w.w4; qx += 16) {
            const int ye = qy + 16 < w.max_h ? qy + 16 : w.max_h;
            const int xe = qx + 16 < w.max_w ? qx + 16 : w.max_w;
            for (int y = qy; y < ye; y += step) {
                const IntraRow row = intra_row<TX>(ip, y);
                for (int x = qx; x < xe; x += step) {
                    const int col = x >> TX;
                    int ha, hl, hr, hbl;
                    availability_128((y >> TX) * cols + col, bwl, ip.bhl, TX, ip.above_available, ip.left_available,
                                     ip.bl_decoded, ip.ar_decoded, &ha, &hl, &hr, &hbl);
                    intra_tx_block<TX, kLuma>(ctx, w, ip, x, y, row, ha, hl, hr, hbl);
                }
            }
        }
}

// Both chroma planes, which share their walk but for the plane's index, stride, line and corner.
template <int TX>
inline void intra_chroma(SVAC2_Context* ctx, const PlaneWalk& w1, IntraPlane& ip, ptrdiff_t stride2,
                         const uint8_t* saved_line2, uint8_t* dst2) {
    intra_plane<TX, false>(ctx, w1, ip);
    PlaneWalk w2 = w1;
    w2.plane = 2;
    ip.plane = 2;
    ip.stride = stride2;
    ip.saved_line = saved_line2;
    ip.dst = dst2;
    intra_plane<TX, false>(ctx, w2, ip);
}

}  // namespace

void svac2dec_reconstruct_intra_block(SVAC2_Context* ctx, int bsize) {
    svac2dec_block_state& xd = ctx->xd;
    const mode_info* mi = xd.mi;
    svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    const SVAC2_FrameBuffer* f = l.current;
    const int sb_row = xd.mi_row >> l.sb_mi_log2;
    IntraPlane ip;
    ip.mi = mi;
    // Whether the blocks below-left and above-right are decoded (the same for every plane).
    const int bh8 = mi->sb_type < BLOCK_8X8 ? 1 : svac2dec_num_8x8_h[mi->sb_type];
    const int bw8 = mi->sb_type < BLOCK_8X8 ? 1 : svac2dec_num_8x8_w[mi->sb_type];
    ip.bl_decoded = 0;
    ip.ar_decoded = 0;
    if (xd.left_available && xd.mi_row + bh8 < l.mi_rows) {
        const mode_info* o = svac2dec_owner(ctx, xd.mi_row + bh8, xd.mi_col - 1);
        ip.bl_decoded = o ? o->decoded : 0;
    }
    if (xd.above_available && xd.mi_col + bw8 < l.mi_cols) {
        const mode_info* o = svac2dec_owner(ctx, xd.mi_row - 1, xd.mi_col + bw8);
        ip.ar_decoded = o ? o->decoded : 0;
    }
    ip.above_available = xd.above_available;
    ip.left_available = xd.left_available;
    ip.bottom_inside = xd.mb_to_bottom_edge >= 0;
    ip.skip = mi->skip;
    ip.lossless = ctx->hdr.lossless;
    const bool saved = xd.sb_top && sb_row > 0;
    // Luma, then both chroma planes (the same size and transform size) under one choice of it.
    {
        const PlaneWalk w = plane_walk(ctx, bsize, 0);
        ip.plane = 0;
        ip.bwl = __builtin_ctz(static_cast<unsigned>(w.w4));
        ip.bhl = __builtin_ctz(static_cast<unsigned>(w.h4));
        ip.plane_w = l.width;
        ip.plane_h = l.height;
        ip.stride = f->stride[0];
        ip.x_base = xd.mi_col * 8;
        ip.y_base = xd.mi_row * 8;
        ip.saved_line = saved ? l.line[(sb_row - 1) & 1][0] : nullptr;
        ip.dst = xd.dst[0];
        switch (w.tx) {
            case 0: intra_plane<0, true>(ctx, w, ip); break;
            case 1: intra_plane<1, true>(ctx, w, ip); break;
            case 2: intra_plane<2, true>(ctx, w, ip); break;
            default: intra_plane<3, true>(ctx, w, ip); break;
        }
    }
    const PlaneWalk w = plane_walk(ctx, bsize, 1);
    ip.plane = 1;
    ip.bwl = __builtin_ctz(static_cast<unsigned>(w.w4));
    ip.bhl = __builtin_ctz(static_cast<unsigned>(w.h4));
    ip.plane_w = l.width >> 1;
    ip.plane_h = l.height >> w.ssy;
    ip.stride = f->stride[1];
    ip.x_base = (xd.mi_col * 8) >> w.ssx;
    ip.y_base = (xd.mi_row * 8) >> w.ssy;
    ip.saved_line = saved ? l.line[(sb_row - 1) & 1][1] : nullptr;
    ip.dst = xd.dst[1];
    switch (w.tx) {
        case 0: intra_chroma<0>(ctx, w, ip, f->stride[2], saved ? l.line[(sb_row - 1) & 1][2] : nullptr, xd.dst[2]); break;
        case 1: intra_chroma<1>(ctx, w, ip, f->stride[2], saved ? l.line[(sb_row - 1) & 1][2] : nullptr, xd.dst[2]); break;
        case 2: intra_chroma<2>(ctx, w, ip, f->stride[2], saved ? l.line[(sb_row - 1) & 1][2] : nullptr, xd.dst[2]); break;
        default: intra_chroma<3>(ctx, w, ip, f->stride[2], saved ? l.line[(sb_row - 1) & 1][2] : nullptr, xd.dst[2]); break;
    }
}

namespace {

// Reads and adds the residual of the transform blocks of one plane of an inter block, all of
// size 4 << TX, in raster order within 64x64 quarters; returns the sum of their eobs. The
// transform block's reader is inline here (the loop holds little in registers), so the blocks
// without tokens, about half of them, end without a call.
template <int TX, int kForm>
__attribute__((always_inline)) inline int inter_plane_body(SVAC2_Context* ctx, const PlaneWalk& w) {
    constexpr int step = 1 << TX;
    // Blocks wider than 64 samples go by 64x64 quarters.
    const int qw = w.w4 > 16 ? 16 : w.w4, qh = w.w4 > 16 ? 16 : w.h4;
    int total = 0;
    const TxTarget t = tx_target<TX>(ctx, w.plane, 1);
    for (int qy = 0; qy < w.h4; qy += qh)
        for (int qx = 0; qx < w.w4; qx += qw) {
            const int ye = qy + qh < w.max_h ? qy + qh : w.max_h;
            const int xe = qx + qw < w.max_w ? qx + qw : w.max_w;
            for (int y = qy; y < ye; y += step)
                for (int x = qx; x < xe; x += step)
                    total += read_and_add_tx_body<TX, kForm>(ctx, w, t, x, y, SVAC2_DCT_DCT);
        }
    return total;
}

template <int TX>
__attribute__((noinline)) int inter_plane_table(SVAC2_Context* ctx, const PlaneWalk& w) {
    return inter_plane_body<TX, kFormTable>(ctx, w);
}

#if defined(__x86_64__)
template <int TX>
__attribute__((noinline, target("lzcnt"))) int inter_plane_lzcnt(SVAC2_Context* ctx, const PlaneWalk& w) {
    return inter_plane_body<TX, kFormLzcnt>(ctx, w);
}
template <int TX>
__attribute__((noinline, target("lzcnt,bmi2"))) int inter_plane_bmi2(SVAC2_Context* ctx, const PlaneWalk& w) {
    return inter_plane_body<TX, kFormLzcntBmi2>(ctx, w);
}
#endif

template <int TX>
inline int inter_plane(SVAC2_Context* ctx, const PlaneWalk& w) {
#if defined(__x86_64__)
    const int form = g_coef_form;
    if (form == kFormLzcntBmi2) return inter_plane_bmi2<TX>(ctx, w);
    if (form == kFormLzcnt) return inter_plane_lzcnt<TX>(ctx, w);
#endif
    return inter_plane_table<TX>(ctx, w);
}

}  // namespace

void svac2dec_reconstruct_inter_block(SVAC2_Context* ctx, int bsize, int sub8x8) {
    svac2dec_build_inter_predictors_sb(ctx, bsize);
    mode_info* mi = ctx->xd.mi;
    if (mi->skip) return;
    int total = 0;
    for (int p = 0; p < 3; ++p) {
        const PlaneWalk w = plane_walk(ctx, bsize, p);
        switch (w.tx) {
            case 0: total += inter_plane<0>(ctx, w); break;
            case 1: total += inter_plane<1>(ctx, w); break;
            case 2: total += inter_plane<2>(ctx, w); break;
            default: total += inter_plane<3>(ctx, w); break;
        }
    }
    if (!sub8x8 && total == 0) mi->skip = 1;
}
