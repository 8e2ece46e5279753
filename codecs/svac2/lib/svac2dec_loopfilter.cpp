// Deblocking driver of SVAC 2.0 pictures: levels and edge decisions over the mode-info grid,
// one superblock window at a time, through the edge-filter kernels.
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_log.h"

namespace {

const svac2dec_tile& tile_at(const svac2dec_layer& l, int mi_row, int mi_col) {
    for (int t = 0; t < l.tile_nums; ++t) {
        const svac2dec_tile& x = l.tiles[t];
        if (mi_row >= x.mi_row_start && mi_row < x.mi_row_end && mi_col >= x.mi_col_start && mi_col < x.mi_col_end)
            return x;
    }
    return l.tiles[0];
}

int mode_class(int mode) { return (mode == NEARESTMV || mode == NEARMV || mode == NEWMV) ? 1 : 0; }

// What the deblocking decisions need of one 8x8 cell, read from the grid once per window
// for all three planes.
struct LfCell {
    uint8_t valid;   // inside the picture with a decoded block
    uint8_t level;
    uint8_t bs;
    uint8_t skip;    // skipped inter block
    uint8_t tx[2];   // transform size of luma and of chroma
};

// The window of a superblock: its rows, and its columns with two more on the left.
constexpr int kLfMaxMi = 16;
struct LfWindow {
    LfCell cell[kLfMaxMi][kLfMaxMi + 2];
};

void build_window(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row, int mi_col, LfWindow& w) {
    const int S = l.sb_mi;
    const int ssy = ctx->chroma_shift_y;
    for (int r = 0; r < S; ++r) {
        const int row = mi_row + r;
        if (row >= l.mi_rows) break;
        const mode_info* last = nullptr;
        LfCell last_cell{};
        for (int i = 0; i < S + 2; ++i) {
            const int col = mi_col - 2 + i;
            LfCell& cell = w.cell[r][i];
            if (col < 0 || col >= l.mi_cols) {
                cell.valid = 0;
                continue;
            }
            const mode_info* b = svac2dec_grid(ctx, row, col)->owner;
            if (!b) {
                cell.valid = 0;
                continue;
            }
            if (b != last) {
                last = b;
                const int bs = b->sb_type;
                last_cell.valid = 1;
                last_cell.bs = static_cast<uint8_t>(bs);
                last_cell.skip = b->skip && b->ref_frame[0] > 0;
                const int ref = b->ref_frame[0] > 0 ? b->ref_frame[0] : 0;
                last_cell.level = l.lf_levels[b->segment_id & 7][ref == 0 ? 0 : ref * 2 + mode_class(b->mode)];
                const int t = b->tx_size;
                last_cell.tx[0] = static_cast<uint8_t>(t);
                int tuv = 0;
                if (bs >= BLOCK_8X8) {
                    const int sub = svac2dec_subsampled_size(bs, 1, ssy);
                    const int m = sub == BLOCK_INVALID ? 0 : svac2dec_max_tx_size[sub];
                    tuv = t < m ? t : m;
                }
                last_cell.tx[1] = static_cast<uint8_t>(tuv);
            }
            cell = last_cell;
        }
    }
}

void filter_plane(SVAC2_Context* ctx, svac2dec_layer& l, const LfWindow& w, int plane, int mi_row, int mi_col) {
    const int ssx = plane ? 1 : 0, ssy = plane ? ctx->chroma_shift_y : 0;
    const int S = l.sb_mi;
    const int step = 1 << ssx;
    uint32_t v4[16] = {}, v8[16] = {}, h4[16] = {}, h8[16] = {};
    uint8_t lvl[16][17] = {};
    for (int r = 0; r < S; r += 1 << ssy) {
        const int row = mi_row + r;
        if (row >= l.mi_rows) break;
        const int rb = r >> ssy;
        for (int c = 0; c <= S; c += step) {
            const LfCell& cell = w.cell[r][c - step + 2];
            if (!cell.valid) continue;
            const int cb = c >> ssx;
            const int bs = cell.bs;
            const int Dl = (c == 0 ? S : c) - step;
            const int D = Dl >> ssx;
            const int E = r >> ssy;
            // Block widths and heights in 8x8 units are powers of two, Dl and r not negative.
            const bool edge_left = svac2dec_num_4x4_w[bs] == 1 || (Dl & (svac2dec_num_8x8_w[bs] - 1)) == 0;
            const bool edge_above = svac2dec_num_4x4_h[bs] == 1 || (r & (svac2dec_num_8x8_h[bs] - 1)) == 0;
            const bool skip_c = cell.skip && !edge_left;
            const bool skip_r = cell.skip && !edge_above;
            const int t = cell.tx[plane ? 1 : 0];
            const int level = cell.level;
            lvl[rb][cb] = static_cast<uint8_t>(level);
            if (level == 0) continue;
            auto decide = [&](int pos, uint32_t* m4, uint32_t* m8) {
                if (t == 0 && pos % 4 != 0)
                    *m4 |= 1u << cb;
                else if (t == 1 || ((t == 0 || t == 3) && pos % 4 == 0) || (t == 2 && pos % 2 == 0))
                    *m8 |= 1u << cb;
            };
            if (!skip_c) decide(D, &v4[rb], &v8[rb]);
            if (!skip_r) decide(E, &h4[rb], &h8[rb]);
        }
    }
    const svac2dec_tile& t = tile_at(l, mi_row, mi_col < l.mi_cols ? mi_col : l.mi_cols - 1);
    const bool tile_left = mi_col == t.mi_col_start;
    const bool tile_top = mi_row == t.mi_row_start;
    const int last_cb = S >> ssx;
    const bool defer_last = mi_col + S < l.mi_cols;
    const int rows = (S >> ssy);
    for (int rb = 0; rb < rows; ++rb) {
        v4[rb] &= ~1u;
        v8[rb] &= ~1u;
        if (tile_left) {
            v4[rb] &= ~2u;
            v8[rb] &= ~2u;
        }
        if (defer_last) {
            h4[rb] &= ~(1u << last_cb);
            h8[rb] &= ~(1u << last_cb);
        }
    }
    if (tile_top) h4[0] = h8[0] = 0;
    SVAC2_FrameBuffer* f = l.current;
    const int stride = f->stride[plane];
    uint8_t* origin = f->plane[plane] + static_cast<ptrdiff_t>((mi_row * 8) >> ssy) * stride + ((mi_col * 8) >> ssx) - 8;
    // The horizontal edges of the column left over from the superblock on the left, then every
    // vertical edge a column at a time, then the horizontal edges a row at a time.
    uint32_t c4[17] = {}, c8[17] = {};
    for (int rb = 0; rb < rows; ++rb) {
        if ((h4[rb] | h8[rb]) & 1u)
            svac2dec_lpf_run[SVAC2_LPF_RUN_HORIZONTAL](origin + static_cast<ptrdiff_t>(rb) * 8 * stride, stride, h4[rb] & 1u,
                                                       h8[rb] & 1u, lvl[rb], 1, l.lfthr);
        for (uint32_t m = v4[rb]; m; m &= m - 1) c4[__builtin_ctz(m)] |= 1u << rb;
        for (uint32_t m = v8[rb]; m; m &= m - 1) c8[__builtin_ctz(m)] |= 1u << rb;
    }
    for (int cb = 1; cb <= last_cb; ++cb)
        if (c4[cb] | c8[cb])
            svac2dec_lpf_run[SVAC2_LPF_RUN_VERTICAL](origin + cb * 8, stride, c4[cb], c8[cb], &lvl[0][cb], 17, l.lfthr);
    for (int rb = 0; rb < rows; ++rb) {
        const uint32_t m4 = h4[rb] & ~1u, m8 = h8[rb] & ~1u;
        if (m4 | m8)
            svac2dec_lpf_run[SVAC2_LPF_RUN_HORIZONTAL](origin + static_cast<ptrdiff_t>(rb) * 8 * stride, stride, m4, m8,
                                                       lvl[rb], 1, l.lfthr);
    }
}

}  // namespace

void svac2dec_loop_filter_sb(SVAC2_Context* ctx, svac2dec_layer* l, int mi_row, int mi_col) {
    if (l->sb_mi > kLfMaxMi) return;
    LfWindow w;
    build_window(ctx, *l, mi_row, mi_col, w);
    for (int p = 0; p < 3; ++p) filter_plane(ctx, *l, w, p, mi_row, mi_col);
}
