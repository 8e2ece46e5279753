// Slice data and the macroblock loop: working arrays, slice start, the scan of
// macroblocks with skip runs, types, availability and slice ids, and the rotation of
// reference pictures at the end of a picture.
#include "decoder.h"

#include <cstring>

#include "bitstream.h"
#include "context.h"
#include "decoder_inter.h"
#include "decoder_internal.h"
#include "mem.h"

namespace {

constexpr SVAC_MvEntry kUnavailable{0, 0, 1, -1, 0, 0};
constexpr SVAC_MvEntry kUnused{0, 0, 1, -3, 0, 0};

size_t align32(size_t n)
{
    return (n + 31) & ~size_t(31);
}

// Allocates the per-column and per-address arrays of a layer for its size, in one
// zero-filled block. Returns false when out of memory.
bool alloc_rows(SVAC_MbLayerState* st, int w, int h)
{
    if (st->row_block && st->alloc_mb_width == w && st->alloc_mb_height == h)
        return true;
    svac_freep(&st->row_block);
    const size_t cols = size_t(w) + 2; // one spare column on each side
    const size_t count = size_t(w) * size_t(h);
    size_t off = 0;
    struct Part { size_t offset, size; };
    auto take = [&](size_t bytes) { Part p{off, bytes}; off += align32(bytes); return p; };
    const Part qp = take(cols);
    const Part cbp = take(cols);
    const Part type = take(cols * 4);
    const Part map = take(count);
    const Part sid_left = take(cols * 4);
    const Part sid_above = take(cols * 4);
    const Part line0 = take((2 * cols + 2) * sizeof(SVAC_MvEntry));
    const Part line1 = take((2 * cols + 2) * sizeof(SVAC_MvEntry));
    // The dense whole-macroblock motion (eight bytes per address, below col_motion),
    // then four entries per address (svac_col_whole).
    const Part col = take(8 * count + 4 * count * sizeof(SVAC_MvEntry));
    const Part modes = take(cols * 6 * 4);
    const Part top_l = take(cols * 16 * 2);
    const Part top_cb = take(cols * 10 * 2);
    const Part top_cr = take(cols * 10 * 2);
    const Part cm0 = take(cols * 4);
    const Part cm1 = take(cols * 4);
    const Part coded = take(cols * 4);
    const Part base = take(cols * 4);
    uint8_t* b = off <= SVAC_MEM_MAX ? static_cast<uint8_t*>(svac_mallocz(uint32_t(off))) : nullptr;
    if (!b)
        return false;
    st->row_block = b;
    st->alloc_mb_width = w;
    st->alloc_mb_height = h;
    // Column arrays start one column in, so that index -1 is valid.
    st->qp_row = b + qp.offset + 1;
    st->cbp_row = b + cbp.offset + 1;
    st->type_row = reinterpret_cast<int32_t*>(b + type.offset) + 1;
    st->type_map = b + map.offset;
    st->slice_id_left = reinterpret_cast<int32_t*>(b + sid_left.offset) + 1;
    st->slice_id_above = reinterpret_cast<int32_t*>(b + sid_above.offset) + 1;
    st->mv_line[0] = reinterpret_cast<SVAC_MvEntry*>(b + line0.offset) + 2;
    st->mv_line[1] = reinterpret_cast<SVAC_MvEntry*>(b + line1.offset) + 2;
    st->col_motion = reinterpret_cast<SVAC_MvEntry*>(b + col.offset + 8 * count);
    st->mode_row = reinterpret_cast<int32_t(*)[6]>(b + modes.offset) + 1;
    st->top_luma = b + top_l.offset + 16 * 2;
    st->top_cb = b + top_cb.offset + 10 * 2;
    st->top_cr = b + top_cr.offset + 10 * 2;
    st->chroma_mode_row0 = reinterpret_cast<int32_t*>(b + cm0.offset) + 1;
    st->chroma_mode_row1 = reinterpret_cast<int32_t*>(b + cm1.offset) + 1;
    st->coded_type_row = reinterpret_cast<int32_t*>(b + coded.offset) + 1;
    st->base_intra_row = reinterpret_cast<int32_t*>(b + base.offset) + 1;
    for (size_t i = 0; i < 2 * cols + 2; ++i) {
        st->mv_line[0][int(i) - 2] = kUnavailable;
        st->mv_line[1][int(i) - 2] = kUnavailable;
    }
    for (int x = -1; x <= w; ++x)
        for (int k = 0; k < 6; ++k)
            st->mode_row[x][k] = -1;
    return true;
}

// Clears the saved unfiltered samples of the row above and the column to the left, as a
// freshly allocated layer holds them. A mode that needs a missing neighbour falls back to
// a predictor reading these buffers as they stand; at the picture's first row and column
// they would otherwise hold the previous picture's samples, and a damaged picture would
// decode differently depending on what came before it.
void clear_saved_samples(SVAC_MbLayerState* st, int w)
{
    const size_t cols = size_t(w) + 2;
    std::memset(st->top_luma - 16 * 2, 0, cols * 16 * 2);
    std::memset(st->top_cb - 10 * 2, 0, cols * 10 * 2);
    std::memset(st->top_cr - 10 * 2, 0, cols * 10 * 2);
    std::memset(st->left_luma, 0, sizeof st->left_luma);
    std::memset(st->left_cb, 0, sizeof st->left_cb);
    std::memset(st->left_cr, 0, sizeof st->left_cr);
    st->corner_luma = st->corner_cb = st->corner_cr = 0;
}

void set_plane_pointers(SVAC_Context* ctx, SVAC_MbLayerState* st)
{
    const SVAC_Picture* pic = svac_cur_layer(ctx)->cur;
    const int ss = svac_sample_size(ctx);
    st->mb_luma = pic->planes[0] + ptrdiff_t(st->mb_y) * 16 * st->luma_stride + ptrdiff_t(st->mb_x) * 16 * ss;
    if (pic->planes[1]) {
        const int rows = svac_chroma_format(ctx) == 2 ? 16 : 8;
        const ptrdiff_t off = ptrdiff_t(st->mb_y) * rows * st->chroma_stride + ptrdiff_t(st->mb_x) * 8 * ss;
        st->mb_cb = pic->planes[1] + off;
        st->mb_cr = pic->planes[2] + off;
    } else {
        st->mb_cb = st->mb_cr = nullptr;
    }
}

bool regions_on(const SVAC_Context* ctx)
{
    const SVAC_Pps* pps = ctx->pps_cur;
    return ctx->sps_cur && ctx->sps_cur->roi_flag && pps && pps->roi_count > 0 && pps->roi_start_cur &&
           pps->roi_end_cur;
}

void prepare_slice(SVAC_Context* ctx, SVAC_MbLayerState* st)
{
    SVAC_Layer* L = svac_cur_layer(ctx);
    for (int i = 0; i < 24; ++i)
        st->mv_cache[i] = (i % 4 == 0) ? kUnavailable : kUnused;
    st->mode8_cache[3] = st->mode8_cache[6] = -1;
    st->mode4_cache[5] = st->mode4_cache[10] = st->mode4_cache[15] = st->mode4_cache[20] = -1;
    st->luma_stride = L->cur->strides[0];
    st->chroma_stride = L->cur->strides[1];
    const int ss = svac_sample_size(ctx);
    for (int i = 0; i < 4; ++i)
        st->block8_offset[i] = (i & 1) * 8 * ss + (i >> 1) * 8 * st->luma_stride;
    for (int k = 0; k < 16; ++k) {
        const int q = k >> 2, s = k & 3;
        const int x = (q & 1) * 8 + (s & 1) * 4, y = (q >> 1) * 8 + (s >> 1) * 4;
        st->block4_offset[k] = x * ss + y * st->luma_stride;
    }
    const int first = L->first_mb;
    st->mb_x = first % ctx->mb_width;
    st->mb_y = first / ctx->mb_width;
    st->mb_addr = first;
    set_plane_pointers(ctx, st);
    svac_mc_slice_start(ctx);
    svac_deblock_slice_start(ctx);
    ctx->mb.base_intra_row = st->base_intra_row;
    ctx->mb.last_qp_delta = 0;
    svac_neighbour_flags(ctx);
}

void end_of_picture(SVAC_Context* ctx)
{
    SVAC_Layer* L = svac_cur_layer(ctx);
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    svac_picture_unref(&L->ref[1]);
    svac_picture_move(&L->ref[1], &L->ref[0]);
    svac_picture_move(&L->ref[0], &L->cur);
    L->ref_distance[1] = L->ref_distance[0];
    L->ref_distance[0] = L->cur_distance;
    L->cur_distance = 0;
    if (ctx->sps_cur && ctx->sps_cur->roi_flag && ctx->pps_cur)
        L->regions_left = ctx->pps_cur->roi_count;
    ctx->slice_count = 0;
    ctx->mb.upper_left_slice = 0;
    std::memset(st->slice_id_left - 1, 0, sizeof(int32_t) * size_t(ctx->mb_width + 2));
    std::memset(st->slice_id_above - 1, 0, sizeof(int32_t) * size_t(ctx->mb_width + 2));
}

// Elements of the macroblock loop in arithmetic mode.
int unary_zeros(SVAC_Aec* e, SVAC_BinContext* first, SVAC_BinContext* later, int limit)
{
    int u = 0;
    SVAC_BinContext* c = first;
    while (u < limit && !svac_aec_decode_bin(e, c)) {
        if (svac_aec_exhausted(e))
            break;
        ++u;
        c = later;
    }
    return u;
}

int decode_skip_run_aec(SVAC_Context* ctx)
{
    SVAC_Aec* e = &ctx->mb.aec;
    return unary_zeros(e, &e->contexts[SVAC_CTX_SKIP_RUN], &e->contexts[SVAC_CTX_SKIP_RUN + 1],
                       ctx->mb_count + 1);
}

// Raw count u of the I- and P-slice type element.
int decode_mb_type_ip_aec(SVAC_Context* ctx)
{
    SVAC_Aec* e = &ctx->mb.aec;
    int u = 0;
    while (u < 64 && !svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_MB_TYPE_IP + (u < 4 ? u : 4)])) {
        if (svac_aec_exhausted(e))
            break;
        ++u;
    }
    return u;
}

int decode_mb_type_b_aec(SVAC_Context* ctx)
{
    SVAC_Aec* e = &ctx->mb.aec;
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    const int a = (st->avail & 1) && st->last_coded_type != 0 && st->last_coded_type != 30;
    const int b = (st->avail & 2) && st->coded_type_row[st->mb_x] != 0 && st->coded_type_row[st->mb_x] != 30;
    if (!svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_MB_TYPE_B + a + b]))
        return 0;
    if (svac_aec_decode_bin(e, &e->contexts[10]))
        return 1;
    int zeros = 0;
    for (int k = 2; k < 64; ++k) {
        if (svac_aec_decode_bin(e, &e->contexts[9 + (k < 7 ? k : 7)]) || svac_aec_exhausted(e))
            break;
        ++zeros;
    }
    return 2 + zeros;
}

template <int Lists>
int next_macroblock(SVAC_Context* ctx);

// What the step along a row takes from the slice rather than from each macroblock (the
// picture's width, the slice's first macroblock, the plane steps).
struct RasterStep {
    int w;
    int first;
    int luma_step;
    int chroma_step; // 0 without chroma planes
};

RasterStep raster_constants(const SVAC_Context* ctx, const SVAC_Layer* L, const SVAC_MbLayerState* st);

template <int Lists>
int raster_step(SVAC_Context* ctx, SVAC_Layer* L, SVAC_MbLayerState* st, const RasterStep& k);

int slice_loop_i(SVAC_Context* ctx)
{
    SVAC_Layer* L = svac_cur_layer(ctx);
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    const bool aec = svac_aec_mode(ctx);
    const bool raster = !ctx->sps_cur->roi_flag;
    const RasterStep step = raster_constants(ctx, L, st);
    for (;;) {
        if (ctx->bs.position >= ctx->bs.size)
            break;
        int value;
        if (aec) {
            const int u = decode_mb_type_ip_aec(ctx);
            if (u != 1 && u != 2)
                svac_print("invalid mb_type");
            st->last_coded_type = u;
            st->coded_type_row[st->mb_x] = u;
            value = u - 1;
        } else {
            value = svac_read_ue(&ctx->bs);
        }
        const int r = svac_decode_intra_macroblock(ctx, value);
        if (r < 0) {
            L->finished = 1;
            L->remaining = 0;
            return r;
        }
        if (aec && svac_aec_decode_terminate(&ctx->mb.aec)) {
            next_macroblock<0>(ctx);
            break;
        }
        if (svac_mb_exhausted(ctx))
            return SVAC_MB_OUT_OF_DATA;
        if (!(raster ? raster_step<0>(ctx, L, st, step) : next_macroblock<0>(ctx)))
            break;
    }
    return 0;
}

// One copy for each kind (P, B) and entropy mode, without the per-macroblock tests of
// either; Common: slices of the layout of svac_common_layout.
template <bool IsB, bool Aec, bool Common = false>
int slice_loop_pb(SVAC_Context* ctx)
{
    SVAC_Layer* L = svac_cur_layer(ctx);
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    constexpr bool aec = Aec;
    constexpr bool is_b = IsB;
    const bool background_skip = ctx->sps_cur->roi_flag && ctx->pps_cur->background_skip_flag;
    // Without regions of interest the walk is the raster one, stepped inline.
    const bool raster = !ctx->sps_cur->roi_flag;
    const RasterStep step = raster_constants(ctx, L, st);
    int run = -1;
    for (;;) {
        const bool forced_skip = background_skip && svac_region_of(ctx, st->mb_addr) == -1;
        bool skipped;
        int next_type = -1; // macroblock type read along with a zero skip run
        if (aec) {
            run = decode_skip_run_aec(ctx);
            skipped = run > 0;
        } else {
            if (run < 0 && !forced_skip)
                run = svac_bs_exhausted(&ctx->bs) ? 0 : svac_read_skip_run(&ctx->bs, &next_type);
            skipped = run > 0;
            run -= 1;
        }
        // What the loop knows of the next macroblock (see svac_next_may_be_intra).
        const int ahead = aec || background_skip ? SVAC_NEXT_UNKNOWN : run;
        int r;
        if (skipped || forced_skip) {
            if constexpr (is_b)
                r = Common ? svac_decode_b_skip_common(ctx, ahead) : svac_decode_b_skip(ctx, ahead);
            else
                r = Common ? svac_decode_p_skip_common(ctx, ahead) : svac_decode_p_skip(ctx, ahead);
        } else {
            if (aec && ctx->bs.position >= ctx->bs.size)
                break;
            int c;
            if (aec) {
                if (is_b) {
                    c = decode_mb_type_b_aec(ctx);
                    st->last_coded_type = c;
                    st->coded_type_row[st->mb_x] = c;
                } else {
                    static const int kP[6] = {5, 0, 1, 2, 3, 4};
                    const int u = decode_mb_type_ip_aec(ctx);
                    st->last_coded_type = u;
                    st->coded_type_row[st->mb_x] = u;
                    c = u < 6 ? kP[u] : -1;
                }
            } else if (next_type >= 0) {
                c = next_type;
            } else {
                if (ctx->bs.position >= ctx->bs.size)
                    break;
                c = svac_read_ue(&ctx->bs);
            }
            if (c < 0) {
                L->finished = 1;
                L->remaining = 0;
                break;
            }
            const int inter_types = is_b ? 23 : 4;
            if (c < inter_types)
                r = is_b ? (Common ? svac_decode_b_macroblock_common(ctx, c + SVAC_MB_B_FIRST, ahead)
                                   : svac_decode_b_macroblock(ctx, c + SVAC_MB_B_FIRST, ahead))
                         : (Common ? svac_decode_p_macroblock_common(ctx, c + SVAC_MB_P16x16, ahead)
                                   : svac_decode_p_macroblock(ctx, c + SVAC_MB_P16x16, ahead));
            else
                r = svac_decode_intra_macroblock(ctx, c - inter_types);
        }
        if (r < 0) {
            L->finished = 1;
            L->remaining = 0;
            return r;
        }
        if (aec && svac_aec_decode_terminate(&ctx->mb.aec)) {
            next_macroblock<IsB ? 2 : 1>(ctx);
            break;
        }
        // The entropy mode is the loop's: variable-length slices test the reader alone.
        if (aec ? svac_mb_exhausted(ctx) : svac_bs_exhausted(&ctx->bs))
            return SVAC_MB_OUT_OF_DATA;
        if (!(raster ? raster_step<IsB ? 2 : 1>(ctx, L, st, step) : next_macroblock<IsB ? 2 : 1>(ctx)))
            break;
    }
    return 0;
}

// Keeps the macroblock's motion for its neighbours: its right column becomes the left
// one of the next macroblock, its bottom row the row above of the macroblock below.
// Lists other than 0 are kept in B slices only: P and I slices never read them (own
// blocks aside, which stay unused or intra), and another slice's rows are never
// available.
void store_motion(SVAC_MbLayerState* st, int lists)
{
    SVAC_MvEntry* c = st->mv_cache;
    const int x = st->mb_x;
    for (int list = 0; list < lists; ++list) {
        SVAC_MvEntry* m = c + 12 * list;
        SVAC_MvEntry* line = st->mv_line[list] + 2 * x;
        m[0] = m[2];
        m[4] = m[6];
        m[8] = m[10];
        std::memcpy(line, m + 9, 2 * sizeof(SVAC_MvEntry)); // entries 9 and 10
    }
}

void reset_left(SVAC_MbLayerState* st)
{
    st->mode8_cache[3] = st->mode8_cache[6] = -1;
    st->mode4_cache[5] = st->mode4_cache[10] = st->mode4_cache[15] = st->mode4_cache[20] = -1;
    for (int i : {0, 4, 8, 12, 16, 20})
        st->mv_cache[i] = kUnavailable;
}

int next_row(SVAC_Context* ctx, const SVAC_Layer* L, SVAC_MbLayerState* st);

// The step to the next macroblock in raster order (no regions of interest): the same
// slice ids, availability and plane pointers as the general walk below, without its
// divisions and region lookups. Returns 0 after the picture's last macroblock.
// One step with the slice's constants at hand (the slice loops hold them).
[[gnu::always_inline]] inline int step_in_raster(SVAC_Context* ctx, const SVAC_Layer* L, SVAC_MbLayerState* st,
                                                 const RasterStep& k)
{
    const int w = k.w;
    const int x0 = st->mb_x;
    if (x0 + 1 >= w)
        return next_row(ctx, L, st);
    // Along the row: the left neighbour is the macroblock just decoded; the row above
    // counts from the slice's first macroblock.
    const int x1 = x0 + 1;
    const int addr = st->mb_addr + 1;
    const int32_t sc = ctx->slice_count;
    int32_t* above = st->slice_id_above;
    st->slice_id_left[x0] = sc;
    ctx->mb.upper_left_slice = above[x0];
    above[x0] = sc;
    above[x1] = sc;
    st->mb_x = x1;
    st->mb_addr = addr;
    const int up = addr - w;
    int a = 1;
    if (up - 1 >= k.first)
        a = x1 < w - 1 ? 15 : 11;
    else
        a |= (up >= k.first ? 2 : 0) | (x1 < w - 1 && up + 1 >= k.first ? 4 : 0);
    st->avail = a;
    st->mb_luma += k.luma_step;
    st->mb_cb += k.chroma_step; // 0 without chroma planes
    st->mb_cr += k.chroma_step;
    return 1;
}

RasterStep raster_constants(const SVAC_Context* ctx, const SVAC_Layer* L, const SVAC_MbLayerState* st)
{
    const int ss = svac_sample_size(ctx);
    return RasterStep{ctx->mb_width, L->first_mb, 16 * ss, st->mb_cb ? 8 * ss : 0};
}

int next_in_raster(SVAC_Context* ctx, const SVAC_Layer* L, SVAC_MbLayerState* st)
{
    return step_in_raster(ctx, L, st, raster_constants(ctx, L, st));
}

// What every step to the next macroblock does first: the motion of Lists lists kept for
// the neighbours, and the count of the layer's macroblocks left.
template <int Lists>
[[gnu::always_inline]] inline void leave_macroblock(SVAC_Context* ctx, SVAC_Layer* L, SVAC_MbLayerState* st)
{
    store_motion(st, Lists);
    if (--L->remaining <= 0) {
        L->finished = 1;
        L->remaining = ctx->mb_count;
    } else {
        L->finished = 0;
    }
}

// next_macroblock without regions of interest, inline in the slice loop, with the slice's
// constants held by the loop.
template <int Lists>
[[gnu::always_inline]] inline int raster_step(SVAC_Context* ctx, SVAC_Layer* L, SVAC_MbLayerState* st,
                                              const RasterStep& k)
{
    leave_macroblock<Lists>(ctx, L, st);
    return step_in_raster(ctx, L, st, k);
}

// next_in_raster from a row's last macroblock to the next row: out of the common step's
// line, which then saves no registers.
[[gnu::noinline]] int next_row(SVAC_Context* ctx, const SVAC_Layer* L, SVAC_MbLayerState* st)
{
    const int w = ctx->mb_width;
    const int x0 = st->mb_x, y0 = st->mb_y;
    const int addr = st->mb_addr + 1;
    const int32_t sc = ctx->slice_count;
    int32_t* above = st->slice_id_above;
    int x1 = x0 + 1, y1 = y0;
    if (x1 == w) {
        x1 = 0;
        y1 = y0 + 1;
    }
    if (y1 == y0 + 1 && x1 == x0)
        above[x0] = sc;
    st->slice_id_left[x0] = sc;
    ctx->mb.upper_left_slice = above[x1 - 1];
    st->mb_x = x1;
    st->mb_y = y1;
    st->mb_addr = addr;
    // A neighbour is there when it lies in the picture at or after the slice's first
    // macroblock (every neighbour address is below the macroblock count).
    const int first = L->first_mb;
    int a = (x1 > 0 && addr - 1 >= first) ? 1 : 0;
    if (y1 > 0) {
        a |= addr - w >= first ? 2 : 0;
        a |= (x1 < w - 1 && addr - w + 1 >= first) ? 4 : 0;
        a |= (x1 > 0 && addr - w - 1 >= first) ? 8 : 0;
    }
    st->avail = a;
    above[x0] = sc;
    above[x1] = sc;
    const bool inside = y1 < ctx->mb_height;
    if (y1 == y0) {
        // Same row: the planes advance by one macroblock.
        const int ss = svac_sample_size(ctx);
        st->mb_luma += 16 * ss;
        if (st->mb_cb) {
            st->mb_cb += 8 * ss;
            st->mb_cr += 8 * ss;
        }
        return 1;
    }
    if (inside)
        set_plane_pointers(ctx, st);
    reset_left(st);
    return inside ? 1 : 0;
}

} // namespace

const uint8_t svac_chroma_qp_table[56] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 33, 34, 35, 35,
    36, 36, 37, 37, 38, 38, 39, 39, 39, 40, 40, 40, 41, 41, 41, 42, 42, 42,
};

void svac_mb_init(SVAC_MbLayer* mb)
{
    for (SVAC_MbLayerState& st : mb->layers)
        for (int i = 0; i < 24; ++i)
            st.mv_cache[i] = kUnavailable;
}

void svac_mb_release(SVAC_MbLayer* mb)
{
    for (SVAC_MbLayerState& st : mb->layers) {
        svac_freep(&st.row_block);
        st.alloc_mb_width = st.alloc_mb_height = 0;
    }
}

int svac_region_of(SVAC_Context* ctx, int addr)
{
    if (!regions_on(ctx))
        return -1;
    const SVAC_Pps* pps = ctx->pps_cur;
    return svac_region_lookup(pps->roi_start_cur, pps->roi_end_cur, pps->roi_count, ctx->mb_width, addr);
}

void svac_neighbour_flags(SVAC_Context* ctx)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    const int x = st->mb_x, y = st->mb_y, w = ctx->mb_width;
    const int addr = st->mb_addr;
    const bool roi = ctx->sps_cur && ctx->sps_cur->roi_flag;
    const int first = svac_cur_layer(ctx)->first_mb;
    if (!roi) {
        // Without regions a neighbour is there when it lies in the picture, at or after
        // the slice's first macroblock.
        const int n = ctx->mb_count;
        auto in = [&](int m) { return m >= first && m >= 0 && m < n; };
        int a = (x > 0 && in(addr - 1)) ? 1 : 0;
        if (y > 0) {
            a |= in(addr - w) ? 2 : 0;
            a |= (x < w - 1 && in(addr - w + 1)) ? 4 : 0;
            a |= (x > 0 && in(addr - w - 1)) ? 8 : 0;
        }
        st->avail = a;
        return;
    }
    const int cur = roi ? svac_region_of(ctx, addr) : -1;
    auto ok = [&](int n, int32_t sid) {
        if (n < 0 || n >= ctx->mb_count)
            return false;
        if (!roi)
            return n >= first;
        const int r = svac_region_of(ctx, n);
        return r == cur && (r >= 0 || sid == ctx->slice_count);
    };
    int a = 0;
    if (x > 0 && ok(addr - 1, st->slice_id_left[x - 1]))
        a |= 1;
    if (y > 0) {
        if (ok(addr - w, st->slice_id_above[x]))
            a |= 2;
        if (x < w - 1 && ok(addr - w + 1, st->slice_id_above[x + 1]))
            a |= 4;
        if (x > 0 && ok(addr - w - 1, ctx->mb.upper_left_slice))
            a |= 8;
    }
    st->avail = a;
}

void svac_macroblock_start(SVAC_Context* ctx)
{
    SVAC_MbLayer* mb = &ctx->mb;
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    mb->cbp = 0;
    std::memset(mb->cbp4x4, 0, sizeof mb->cbp4x4);
    mb->base_intra = 0;
    const int x = st->mb_x, a = st->avail;
    // Intra macroblocks read no motion, and their edges are filtered by type alone: of
    // the motion cache they set only the row above's entry 2, which the next macroblock
    // takes over as its upper-left one (its other entries it sets itself, and the
    // macroblock's own left column is overwritten when it moves on), in the lists the
    // slice keeps. The directions' left column moves on as in B macroblocks.
    // I slices keep no motion at all: nothing in them reads it, and the slices after
    // them start from a cleared cache and never take another slice's rows.
    if (ctx->slice_kind != SVAC_SLICE_I) {
        SVAC_MvEntry* const cache = st->mv_cache;
        cache[2] = (a & 2) ? st->mv_line[0][2 * x + 1] : kUnavailable;
        if (ctx->slice_kind == SVAC_SLICE_B)
            cache[12 + 2] = (a & 2) ? st->mv_line[1][2 * x + 1] : kUnavailable;
        svac_b_direction_start(st->b_direction, a);
    }
    // The intra mode caches.
    int32_t* m4 = st->mode4_cache;
    int32_t* m8 = st->mode8_cache;
    if ((a & 2) && st->type_row[x] >= SVAC_MB_P16x16) {
        // An inter macroblock above (the one that set the type of this column, in this
        // slice): its modes read as 2, and it leaves the row of modes as it was.
        m4[1] = m4[2] = m4[3] = m4[4] = 2;
        m8[1] = m8[2] = 2;
    } else if (a & 2) {
        const int32_t* row = st->mode_row[x];
        m4[1] = row[0];
        m4[2] = row[1];
        m4[3] = row[2];
        m4[4] = row[3];
        m8[1] = row[4];
        m8[2] = row[5];
    } else {
        m4[1] = m4[2] = m4[3] = m4[4] = -1;
        m8[1] = m8[2] = -1;
    }
    if (!(a & 1)) {
        m8[3] = m8[6] = -1;
        m4[5] = m4[10] = m4[15] = m4[20] = -1;
    }
}

namespace {

int next_in_regions(SVAC_Context* ctx, SVAC_Layer* L, SVAC_MbLayerState* st);

// The step to the next macroblock with the motion of Lists lists kept for the
// neighbours (2 in B slices, 1 in P slices, none in I slices).
template <int Lists>
[[gnu::noinline]] int next_macroblock(SVAC_Context* ctx)
{
    SVAC_Layer* L = svac_cur_layer(ctx);
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    leave_macroblock<Lists>(ctx, L, st);
    const bool roi = ctx->sps_cur && ctx->sps_cur->roi_flag;
    if (!roi)
        return next_in_raster(ctx, L, st);
    return next_in_regions(ctx, L, st);
}

// The walk through the macroblocks of a region of interest, then the background.
int next_in_regions(SVAC_Context* ctx, SVAC_Layer* L, SVAC_MbLayerState* st)
{
    const bool roi = true;
    const int x0 = st->mb_x, y0 = st->mb_y;
    const int reg0 = roi ? svac_region_of(ctx, st->mb_addr) : -1;
    int addr = st->mb_addr + 1;
    if (roi)
        while (addr < ctx->mb_count && svac_region_of(ctx, addr) != reg0)
            ++addr;
    const int w = ctx->mb_width;
    const int x1 = addr % w, y1 = addr / w;
    const int sc = ctx->slice_count;
    if (y1 == y0 + 1 && x1 == x0)
        st->slice_id_above[x0] = sc;
    st->slice_id_left[x0] = sc;
    ctx->mb.upper_left_slice = st->slice_id_above[x1 - 1];
    st->mb_x = x1;
    st->mb_y = y1;
    st->mb_addr = addr;
    svac_neighbour_flags(ctx);
    st->slice_id_above[x0] = sc;
    st->slice_id_above[x1] = sc;
    const bool inside = y1 < ctx->mb_height;
    if (inside)
        set_plane_pointers(ctx, st);
    if (x1 > 0 && y1 != y0 + 1)
        return 1;
    reset_left(st);
    if (inside)
        return 1;

    if (!roi || reg0 < 0)
        return 0;
    const int was = L->regions_left;
    L->regions_left -= 1;
    if (was == 1 && ctx->slice_kind != SVAC_SLICE_I && ctx->pps_cur->background_skip_flag) {
        int b = 0;
        while (b < ctx->mb_count && svac_region_of(ctx, b) != -1)
            ++b;
        if (b >= ctx->mb_count)
            return 0;
        st->mb_x = b % w;
        st->mb_y = b / w;
        st->mb_addr = b;
        svac_neighbour_flags(ctx);
        set_plane_pointers(ctx, st);
        L->regions_left = ctx->pps_cur->roi_count;
        return 1;
    }
    return 0;
}

} // namespace

int svac_decode_slice_data(SVAC_Context* ctx)
{
    SVAC_Layer* L = svac_cur_layer(ctx);
    SVAC_MbLayer* mb = &ctx->mb;
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    if (!L->cur || !ctx->sps_cur || !ctx->pps_cur || ctx->mb_width <= 0 || ctx->mb_height <= 0)
        return SVAC_MB_REFUSED;
    // Only 8- and 10-bit sequences have signal-processing functions.
    if (ctx->bit_depth != 8 && ctx->bit_depth != 10)
        return SVAC_MB_REFUSED;
    // A slice must start inside the picture.
    if (L->first_mb < 0 || L->first_mb >= ctx->mb_count)
        return SVAC_MB_REFUSED;
    if (!alloc_rows(st, ctx->mb_width, ctx->mb_height))
        return -1;
    if (L->remaining == ctx->mb_count) // the picture's first slice
        clear_saved_samples(st, ctx->mb_width);
    prepare_slice(ctx, st);

    // Reference distances of the slice.
    L->cur_distance = 2 * ctx->sh.picture_distance;
    const bool is_b = ctx->slice_kind == SVAC_SLICE_B;
    mb->distance0 = (is_b ? L->ref_distance[0] - L->cur_distance : L->cur_distance - L->ref_distance[0]) & 511;
    mb->distance1 = (L->cur_distance - L->ref_distance[1]) & 511;
    mb->scale0 = mb->distance0 ? 512 / mb->distance0 : 0;
    mb->scale1 = mb->distance1 ? 512 / mb->distance1 : 0;
    if (is_b) {
        mb->symmetric_scale = mb->distance0 * mb->scale1;
    } else {
        // Kept with the layer's co-located motion: the other layer's P pictures, decoded
        // in between, have their own distances.
        st->direct_scale0 = mb->distance0 ? 16384 / mb->distance0 : 0;
        st->direct_scale1 = mb->distance1 ? 16384 / mb->distance1 : 0;
    }

    if (svac_aec_mode(ctx)) {
        SVAC_Bitstream* bs = &ctx->bs;
        const int32_t pos = (bs->position + 7) & ~7;
        bs->position = pos;
        const int32_t bytes = bs->size > pos ? (bs->size - pos + 7) / 8 : 0;
        svac_aec_start(&mb->aec, bs->buf + pos / 8, size_t(bytes));
    }

    const bool aec = svac_aec_mode(ctx);
    const bool common = !aec && svac_common_layout(ctx);
    const int r = ctx->slice_kind == SVAC_SLICE_I ? slice_loop_i(ctx)
                  : aec    ? (is_b ? slice_loop_pb<true, true>(ctx) : slice_loop_pb<false, true>(ctx))
                  : common ? (is_b ? slice_loop_pb<true, false, true>(ctx) : slice_loop_pb<false, false, true>(ctx))
                           : (is_b ? slice_loop_pb<true, false>(ctx) : slice_loop_pb<false, false>(ctx));
    if (r < 0)
        return r;
    if (L->finished == 1 && !is_b) {
        end_of_picture(ctx);
        return 0;
    }
    return L->finished == 1 ? 0 : 1;
}
