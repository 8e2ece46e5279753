// Picture decoding of SVAC 2.0: the tile loop over superblocks, the post-filter schedule,
// the reference slots and the hand-over of completed pictures.
#include <cstdint>
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_postfilter.h"
#include "svac2dec_log.h"
#include "svac2dec_mem.h"
#include "svac2dec_worker.h"

namespace {

constexpr const char* kSrc = "lib\\svac2dec_nals";

// The owner grid of mi_alloc's allocation, after its records.
mode_info** owner_cells(svac2dec_layer& l) { return reinterpret_cast<mode_info**>(l.mi_alloc + l.mi_alloc_count); }

int alloc_frame_buffers(SVAC2_Context* ctx, svac2dec_layer& l) {
    const size_t rows = static_cast<size_t>(l.mi_rows) + l.sb_mi + 1;
    const size_t count = rows * l.mi_stride + 1;
    if (!l.mi_alloc || l.mi_alloc_count != count) {
        svac2dec_freep(&l.mi_alloc);
        l.owner_origin = nullptr;
        // The records, then the owner grid (one pointer per cell: eight cells to a cache line,
        // where the records take one or two lines each).
        l.mi_alloc = static_cast<mode_info*>(svac2dec_mallocz(count * (sizeof(mode_info) + sizeof(mode_info*))));
        if (!l.mi_alloc) return -1;
        l.mi_alloc_count = count;
        l.owners_clear_rows = 0;
        l.records_used = 0;
    }
    l.mi_origin = l.mi_alloc + l.mi_stride + 1;
    l.owner_origin = owner_cells(l) + l.mi_stride + 1;
    // 128 samples of room on each side: the predictor reads up to 64 past a row's end.
    const int widths[3] = {l.width + 256, (l.width >> 1) + 256, (l.width >> 1) + 256};
    for (int p = 0; p < 3; ++p) {
        if (l.line_stride[p] != widths[p] || !l.line[0][p]) {
            for (auto& set : l.line) {
                svac2dec_freep(&set[p]);
                set[p] = static_cast<uint8_t*>(svac2dec_mallocz(static_cast<size_t>(widths[p])));
                if (!set[p]) return -1;
            }
            l.line_stride[p] = widths[p];
        }
    }
    if (!ctx->coeffs) {
        ctx->coeffs = static_cast<int16_t*>(svac2dec_mallocz(32 * 32 * 16 * sizeof(int16_t)));
        if (!ctx->coeffs) return -1;
    }
    if (!ctx->mc_border) {
        ctx->mc_border = static_cast<uint8_t*>(svac2dec_malloc(static_cast<size_t>(SVAC2_MC_BORDER_SIDE) * SVAC2_MC_BORDER_SIDE));
        if (!ctx->mc_border) return -1;
    }
    const size_t sbs = static_cast<size_t>(l.sb_count);
    // The SAO records and ALF flags are reallocated (cleared) only when the superblock count
    // changes; a new picture clears them (see start_picture).
    for (int p = 0; p < 3; ++p) {
        if (l.sao_alf_count != sbs || !l.sao[p] || !l.alf_flags[p]) {
            svac2dec_freep(&l.sao[p]);
            svac2dec_freep(&l.alf_flags[p]);
            l.sao[p] = static_cast<svac2dec_layer::sao_record*>(svac2dec_mallocz(sbs * sizeof(svac2dec_layer::sao_record)));
            l.alf_flags[p] = static_cast<uint8_t*>(svac2dec_mallocz(sbs));
            if (!l.sao[p] || !l.alf_flags[p]) {
                l.sao_alf_count = 0;
                return -1;
            }
        }
    }
    l.sao_alf_count = sbs;
    return 0;
}

// The per-picture state of the buffers, set when a picture takes its buffer and not when a
// header repeats inside it (that would drop what the tiles already decoded have set).
// Records are read only through the owner grid, and a block clears its own record before use:
// the owners alone need clearing, which the picture's decoding does ahead of its superblock
// rows (see clear_owners). The blocks take the records in decoding order. The SAO records and
// ALF flags start cleared.
void start_picture(svac2dec_layer& l) {
    l.owners_clear_rows = 0;
    l.records_used = 0;
    for (int p = 0; p < 3; ++p) {
        std::memset(l.sao[p], 0, l.sao_alf_count * sizeof(svac2dec_layer::sao_record));
        std::memset(l.alf_flags[p], 0, l.sao_alf_count);
    }
}

// Clears the owners of the grid's rows below `rows` (rows of mi_alloc: row 0 is the border row
// above the picture) not cleared yet this picture. A picture of one tile clears each superblock
// row's rows (and the next row, which its blocks' below-left checks read) just before decoding
// it, while they are about to be written anyway; any other picture clears the whole grid before
// its first tile, and the end of a picture clears what is left before the grid serves the next
// picture's motion-vector search.
void clear_owners(svac2dec_layer& l, size_t rows) {
    const size_t total = (l.mi_alloc_count - 1) / static_cast<size_t>(l.mi_stride);
    if (rows > total) rows = total;
    if (l.owners_clear_rows >= rows) return;
    const size_t from = l.owners_clear_rows * static_cast<size_t>(l.mi_stride);
    const size_t to = rows == total ? l.mi_alloc_count : rows * static_cast<size_t>(l.mi_stride);
    mode_info** const cells = owner_cells(l);
    std::memset(cells + from, 0, (to - from) * sizeof(mode_info*));
    l.owners_clear_rows = rows;
}

// Asks for the previous picture's owners of the superblock at (mi_row, mi_col) ahead of its
// blocks, which read the owner at each block's corner for the vector search (the grid of a
// picture ago has left the caches: a miss at every new line of it otherwise).
void prefetch_prev_owners(const SVAC2_Context* ctx, const svac2dec_layer& l, int mi_row, int mi_col) {
    if (mi_col >= ctx->prev_mi_cols || mi_row >= ctx->prev_mi_rows) return;
    const int rows = ctx->prev_mi_rows - mi_row < l.sb_mi ? ctx->prev_mi_rows - mi_row : l.sb_mi;
    mode_info* const* p = ctx->prev_owner_origin + static_cast<ptrdiff_t>(mi_row) * ctx->prev_mi_stride + mi_col;
    for (int r = 0; r < rows; ++r, p += ctx->prev_mi_stride) {
        svac2dec_prefetch(p);
        if (l.sb_mi > 8) svac2dec_prefetch(p + 8);
    }
}

// Stores the completed picture and drops the references the header marked.
int store_picture(SVAC2_Context* ctx, svac2dec_layer& l) {
    int slot = -1;
    for (int s = 0; s < SVAC2_REF_SLOTS; ++s)
        if (!ctx->slots[s].used) {
            slot = s;
            break;
        }
    if (slot < 0) {
        svac2dec_check_failed("0 &&\" REF_BUFF full!\"", kSrc, 1789);
        return -3;
    }
    svac2dec_frame_addref(l.current);
    ctx->slots[slot].picture = l.current;
    ctx->slots[slot].poc = l.poc;
    ctx->slots[slot].used = 1;
    if (ctx->frame_type == 1 && l.rps) {
        const svac2dec_rps& rps = *l.rps;
        auto drop = [&](int poc) {
            for (auto& s : ctx->slots)
                if (s.used && s.poc == poc && s.picture != l.current) {
                    svac2dec_frame_release(&s.picture);
                    s.poc = -1;
                    s.used = 0;
                    return;
                }
        };
        for (int i = 0; i < rps.n && i < 8; ++i)
            if (rps.drop[i]) drop(rps.poc[i]);
        for (int k = 0; k < rps.m && rps.n + k < 8; ++k) drop(rps.poc[rps.n + k]);
    }
    return 0;
}

void save_line(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row, int mi_col, const svac2dec_tile& t) {
    const int sb_row = mi_row >> l.sb_mi_log2;
    const SVAC2_FrameBuffer* f = l.current;
    for (int p = 0; p < 3; ++p) {
        const int ssx = p ? 1 : 0, ssy = p ? ctx->chroma_shift_y : 0;
        const int ph = p ? l.height >> ssy : l.height;
        const int pw = p ? l.width >> ssx : l.width;
        int last = (((mi_row + l.sb_mi) * 8) >> ssy) - 1;
        if (last > ph - 1) last = ph - 1;
        const int x0 = (mi_col * 8) >> ssx;
        int x1 = ((mi_col + l.sb_mi) * 8) >> ssx;
        const int te = (t.mi_col_end * 8) >> ssx;
        if (x1 > te) x1 = te;
        if (x1 > pw) x1 = pw;
        if (x1 <= x0) continue;
        // Samples left of the first column: the predictor reads the top-left one too.
        const int from = x0 > 0 ? x0 - 1 : x0;
        std::memcpy(l.line[sb_row & 1][p] + 128 + from, f->plane[p] + static_cast<ptrdiff_t>(last) * f->stride[p] + from,
                    static_cast<size_t>(x1 - from));
        // Columns past the picture's right edge repeat its last sample for the predictor.
        if (x1 == pw) std::memset(l.line[sb_row & 1][p] + 128 + pw, l.line[sb_row & 1][p][128 + pw - 1], 64);
    }
}

// Deblocks the tiles from the first one not filtered while decoding, in their order and each in
// superblock order, once every tile of the picture is decoded.
void filter_held_tiles(SVAC2_Context* ctx, svac2dec_layer& l) {
    const int S = l.sb_mi;
    for (int k = l.lf_tiles_done; k < l.tile_nums; ++k) {
        const svac2dec_tile& t = l.tiles[k];
        for (int mi_row = t.mi_row_start; mi_row < t.mi_row_end; mi_row += S)
            for (int mi_col = t.mi_col_start; mi_col < t.mi_col_end; mi_col += S)
                svac2dec_loop_filter_sb(ctx, &l, mi_row, mi_col);
    }
    l.lf_tiles_done = l.tile_nums;
}

}  // namespace

int svac2dec_prepare_picture_buffers(SVAC2_Context* ctx, svac2dec_layer& l) { return alloc_frame_buffers(ctx, l); }

void svac2dec_start_picture_buffers(svac2dec_layer& l) { start_picture(l); }

int svac2dec_decode_picture_unit(SVAC2_Context* ctx) {
    svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    if (!l.current) return -1;
    ctx->qs.base_qindex = ctx->hdr.base_q_idx;
    ctx->qs.y_dc_delta_q = ctx->hdr.delta_q_y_dc;
    ctx->qs.uv_dc_delta_q = ctx->hdr.delta_q_uv_dc;
    ctx->qs.uv_ac_delta_q = ctx->hdr.delta_q_uv_ac;
    ctx->qs.delta_q_pending = 0;
    svac2dec_quant_tile_start(&ctx->qs);
    int tile_idx = 0;
    if (ctx->sps.tile_enabled) {
        tile_idx = svac2dec_read_exp_golomb(&ctx->bd);
        if (tile_idx < 0 || tile_idx >= l.tile_nums) {
            svac2dec_log("KL_SVAC2DEC:tile index %d beyond %d tiles\n", tile_idx, l.tile_nums);
            return -11;
        }
    }
    const svac2dec_tile& t = l.tiles[tile_idx];
    ctx->xd.tile = &t;
    const bool whole_picture_tile =
        l.tile_nums == 1 && t.mi_row_start == 0 && t.mi_row_end == l.mi_rows && t.mi_col_start == 0 && t.mi_col_end == l.mi_cols;
    if (!whole_picture_tile) clear_owners(l, SIZE_MAX);
    l.records_in_order = whole_picture_tile;
    // The layer's geometry (and the buffers sized by it) decides the superblock size: a
    // sequence set arriving after the picture header does not change it mid-picture.
    const int S = l.sb_mi;
    const bool sao_on = ctx->sps.sao_enabled && (ctx->hdr.sao_enable[0] || ctx->hdr.sao_enable[1] || ctx->hdr.sao_enable[2]);
    const bool alf_on = ctx->sps.alf_enabled && (ctx->alf.alf_enable[0] || ctx->alf.alf_enable[1] || ctx->alf.alf_enable[2]);
    // A tile off the superblock grid has superblocks that reach into its neighbour: the
    // deblocking of one would run beside the decoding of the next over shared samples, so such
    // a tile is filtered on this thread, superblock by superblock, as without the worker.
    const bool on_grid = t.mi_col_start % S == 0 && t.mi_row_start % S == 0 &&
                         (t.mi_col_end % S == 0 || t.mi_col_end == l.mi_cols) &&
                         (t.mi_row_end % S == 0 || t.mi_row_end == l.mi_rows);
    // Deblocking reads and writes samples of the tiles before this one (on the left and above)
    // and, off the grid, sees the blocks of the tiles after it: it runs while decoding only as
    // long as the tiles come in their order. From the first one out of order on, the tiles not
    // yet filtered are filtered in their order once the picture's last tile is in.
    const uint64_t tile_bit = uint64_t{1} << tile_idx;
    const bool in_order = !l.lf_held && l.tiles_decoded == tile_bit - 1;
    if (!in_order) l.lf_held = 1;
    const bool filter_now = ctx->hdr.filter_level && in_order;
    Svac2PostFilterWorker* worker = filter_now && on_grid ? ctx->worker : nullptr;
    if (worker) worker->begin(&l);
    // The whole picture in one tile, deblocked here as it is decoded: the SAO and ALF bands of
    // each superblock row run as soon as the row is deblocked, while its samples are in the cache.
    svac2dec_post_rows post_rows;
    const bool prefetch_prev = ctx->use_prev_mvs && ctx->prev_owner_origin && ctx->frame_type == 1;
    const bool by_rows = (sao_on || alf_on) && whole_picture_tile && in_order && !worker &&
                         svac2dec_post_rows_begin(ctx, &l, sao_on, alf_on, &post_rows) == 0;
    for (int mi_row = t.mi_row_start; mi_row < t.mi_row_end; mi_row += S) {
        // Rows of the grid from the superblock row's first to the next one's first, in mi_alloc's
        // rows (one border row above the picture).
        clear_owners(l, static_cast<size_t>(mi_row) + S + 2);
        std::memset(ctx->xd.left_nz, 0, sizeof ctx->xd.left_nz);
        std::memset(ctx->xd.left_partition, 0, sizeof ctx->xd.left_partition);
        for (int mi_col = t.mi_col_start; mi_col < t.mi_col_end; mi_col += S) {
            const int left_av = mi_col > t.mi_col_start;
            const int above_av = mi_row > t.mi_row_start;
            const int sb = (mi_row / S) * l.sb_cols + mi_col / S;
            if (sao_on) {
                const int r = svac2dec_read_sao_params(ctx, &l, sb, above_av, left_av);
                if (r < 0) return r;
            }
            if (alf_on) svac2dec_read_alf_flags(ctx, &l, sb, left_av, above_av);
            if (prefetch_prev) {
                if (!left_av) prefetch_prev_owners(ctx, l, mi_row, mi_col);
                if (mi_col + S < t.mi_col_end) prefetch_prev_owners(ctx, l, mi_row, mi_col + S);
            }
            const int r = svac2dec_decode_partition(ctx, l.sb_size == 128 ? BLOCK_128X128 : BLOCK_64X64, mi_col, mi_row, tile_idx);
            if (r < 0) {
                if (worker) worker->finish();
                return r;
            }
            if (mi_row + S < t.mi_row_end) save_line(ctx, l, mi_row, mi_col, t);
            if (worker)
                worker->enqueue(mi_row, mi_col);
            else if (filter_now)
                svac2dec_loop_filter_sb(ctx, &l, mi_row, mi_col);
            --l.remaining_sb;
        }
        if (by_rows) svac2dec_post_rows_run(ctx, &l, &post_rows, mi_row / S + 1);
    }
    if (worker) worker->finish();
    l.tiles_decoded |= tile_bit;
    if (in_order) l.lf_tiles_done = tile_idx + 1;
    if (l.remaining_sb > 0) return 1;
    if (l.lf_held && ctx->hdr.filter_level) filter_held_tiles(ctx, l);
    // The last superblock: the picture passes of SAO and ALF (or the bands of the last row).
    if (by_rows) {
        svac2dec_post_rows_run(ctx, &l, &post_rows, l.sb_rows);
    } else {
        if (sao_on) svac2dec_sao_picture(ctx, &l);
        if (alf_on) svac2dec_alf_picture(ctx, &l);
    }
    l.picture_complete = 1;
    const int r = store_picture(ctx, l);
    if (r < 0) return r;
    ctx->last_width = l.width;
    ctx->last_height = l.height;
    ctx->saved_fc[ctx->hdr.frame_context_idx] = ctx->fc;
    return 0;
}

void svac2dec_end_of_picture(SVAC2_Context* ctx) {
    svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    if (l.mi_alloc) clear_owners(l, SIZE_MAX);
    // The grid goes to the context as the previous picture's; the layer gets the old one.
    mode_info* a = ctx->prev_mi_alloc;
    const size_t ac = ctx->prev_mi_count;
    // The previous picture's segment map fits this layer only at the same geometry.
    const bool same_geometry = ctx->prev_mi_rows == l.mi_rows && ctx->prev_mi_cols == l.mi_cols;
    ctx->prev_mi_alloc = l.mi_alloc;
    ctx->prev_mi_count = l.mi_alloc_count;
    ctx->prev_mi_origin = l.mi_origin;
    ctx->prev_owner_origin = l.owner_origin;
    ctx->prev_mi_stride = l.mi_stride;
    ctx->prev_mi_rows = l.mi_rows;
    ctx->prev_mi_cols = l.mi_cols;
    l.mi_alloc = a;
    l.mi_alloc_count = a ? ac : 0;
    l.mi_origin = nullptr;
    l.owner_origin = nullptr;
    if (ctx->seg.enabled) {
        uint8_t* m = ctx->prev_seg_map;
        ctx->prev_seg_map = l.seg_map;
        if (!same_geometry) svac2dec_freep(&m);
        l.seg_map = m;
        if (!l.seg_map) l.seg_map = static_cast<uint8_t*>(svac2dec_mallocz(static_cast<size_t>(l.mi_cols) * l.mi_rows));
        if (!l.seg_map) l.buffers_allocated = 0;
    }
    svac2dec_frame_release(&l.completed);
    l.completed = l.current;
    l.current = nullptr;
    l.last_poc = l.poc;
}
