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

// The edge decisions of one 8x8 cell for luma (k[0]) and chroma (k[1]), made once per window
// for all three planes. Bits of k: 1 left edge with the 4-sample filter, 2 left edge with the
// 8-sample filter, 4 and 8 the same for the top edge. A cell outside the picture, without a
// decoded block or at level 0 has no edges.
struct LfCell {
    uint8_t level;
    uint8_t k[2];
};

// The window of a superblock: its rows, and its columns with two more on the left.
constexpr int kLfMaxMi = 16;
struct LfWindow {
    LfCell cell[kLfMaxMi][kLfMaxMi + 2];
};

// Filter of an edge by transform size and the edge's position in 8x8 units modulo 4:
// 0 none, 1 four-sample, 2 eight-sample.
constexpr uint8_t kEdgeKind[4][4] = {
    {2, 1, 1, 1},  // 4x4
    {2, 2, 2, 2},  // 8x8
    {2, 0, 2, 0},  // 16x16
    {2, 0, 0, 0},  // 32x32
};

inline int edge_kind(int tx, int pos) { return tx >= 0 && tx < 4 ? kEdgeKind[tx][pos & 3] : 0; }

void build_window(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row, int mi_col, LfWindow& w) {
    const int S = l.sb_mi;
    const int ssy = ctx->chroma_shift_y;
    for (int r = 0; r < S; ++r) {
        const int row = mi_row + r;
        if (row >= l.mi_rows) break;
        const mode_info* last = nullptr;
        int level = 0, skip = 0, tx[2] = {}, wmask = 0, hmask = 0;
        for (int i = 0; i < S + 2; ++i) {
            const int col = mi_col - 2 + i;
            LfCell& cell = w.cell[r][i];
            const mode_info* b = col < 0 || col >= l.mi_cols ? nullptr : svac2dec_grid(ctx, row, col)->owner;
            if (!b) {
                cell = LfCell{};
                last = nullptr;
                continue;
            }
            if (b != last) {
                last = b;
                const int bs = b->sb_type;
                skip = b->skip && b->ref_frame[0] > 0;
                const int ref = b->ref_frame[0] > 0 ? b->ref_frame[0] : 0;
                level = l.lf_levels[b->segment_id & 7][ref == 0 ? 0 : ref * 2 + mode_class(b->mode)];
                tx[0] = b->tx_size;
                tx[1] = 0;
                if (bs >= BLOCK_8X8) {
                    const int sub = svac2dec_subsampled_size(bs, 1, ssy);
                    const int m = sub == BLOCK_INVALID ? 0 : svac2dec_max_tx_size[sub];
                    tx[1] = tx[0] < m ? tx[0] : m;
                }
                // Block widths and heights in 8x8 units are powers of two.
                wmask = svac2dec_num_8x8_w[bs] - 1;
                hmask = svac2dec_num_8x8_h[bs] - 1;
            }
            cell.level = static_cast<uint8_t>(level);
            if (level == 0) {
                cell.k[0] = cell.k[1] = 0;
                continue;
            }
            // The cell's column within its superblock (the two on the left are the last two
            // of the superblock there); a skipped inter block has only its outer edges.
            const int x = (i - 2) & (S - 1);
            const bool left = !skip || (x & wmask) == 0;
            const bool top = !skip || (r & hmask) == 0;
            cell.k[0] = static_cast<uint8_t>((left ? edge_kind(tx[0], x) : 0) | (top ? edge_kind(tx[0], r) << 2 : 0));
            cell.k[1] = static_cast<uint8_t>((left ? edge_kind(tx[1], x >> 1) : 0) |
                                             (top ? edge_kind(tx[1], r >> ssy) << 2 : 0));
        }
    }
}

void filter_plane(SVAC2_Context* ctx, svac2dec_layer& l, const LfWindow& w, int plane, int mi_row, int mi_col) {
    const int ssx = plane ? 1 : 0, ssy = plane ? ctx->chroma_shift_y : 0;
    const int S = l.sb_mi;
    const int step = 1 << ssx;
    const int pk = plane ? 1 : 0;
    // Vertical edges as column masks (bit: row of cells), horizontal ones as row masks.
    uint32_t c4[kLfMaxMi + 1] = {}, c8[kLfMaxMi + 1] = {}, h4[kLfMaxMi] = {}, h8[kLfMaxMi] = {};
    uint8_t lvl[kLfMaxMi][kLfMaxMi + 1];
    int rows = 0;
    for (int r = 0; r < S; r += 1 << ssy, ++rows) {
        if (mi_row + r >= l.mi_rows) break;
        const int rb = r >> ssy;
        uint32_t m4 = 0, m8 = 0;
        const LfCell* cell = &w.cell[r][2 - step];
        for (int cb = 0; cb <= S >> ssx; ++cb, cell += step) {
            const uint32_t k = cell->k[pk];
            lvl[rb][cb] = cell->level;
            c4[cb] |= (k & 1u) << rb;
            c8[cb] |= ((k >> 1) & 1u) << rb;
            m4 |= ((k >> 2) & 1u) << cb;
            m8 |= (k >> 3) << cb;
        }
        h4[rb] = m4;
        h8[rb] = m8;
    }
    const svac2dec_tile& t = tile_at(l, mi_row, mi_col < l.mi_cols ? mi_col : l.mi_cols - 1);
    const bool tile_left = mi_col == t.mi_col_start;
    const bool tile_top = mi_row == t.mi_row_start;
    const int last_cb = S >> ssx;
    if (tile_left) c4[1] = c8[1] = 0;
    if (mi_col + S < l.mi_cols) {
        for (int rb = 0; rb < rows; ++rb) {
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
    for (int rb = 0; rb < rows; ++rb)
        if ((h4[rb] | h8[rb]) & 1u)
            svac2dec_lpf_run[SVAC2_LPF_RUN_HORIZONTAL](origin + static_cast<ptrdiff_t>(rb) * 8 * stride, stride, h4[rb] & 1u,
                                                       h8[rb] & 1u, lvl[rb], 1, l.lfthr);
    for (int cb = 1; cb <= last_cb; ++cb)
        if (c4[cb] | c8[cb])
            svac2dec_lpf_run[SVAC2_LPF_RUN_VERTICAL](origin + cb * 8, stride, c4[cb], c8[cb], &lvl[0][cb], kLfMaxMi + 1, l.lfthr);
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
