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

constexpr int kLfMaxMi = kSvac2LfMaxMi;
constexpr int kLvlStride = kSvac2LfLvlStride;
using LfMasks = svac2dec_lf_masks;

// Positions (bit x) of the edges of each filter by transform size, repeating every four
// positions in 8x8 units: 4x4 transforms take the 8-sample filter every fourth position and
// the 4-sample one between, 8x8 the 8-sample filter everywhere, 16x16 every second position,
// 32x32 every fourth. Index 4: no edges (level 0 or no such size).
constexpr uint32_t kEdges4[5] = {0xEEEEEEEEu, 0, 0, 0, 0};
constexpr uint32_t kEdges8[5] = {0x11111111u, 0xFFFFFFFFu, 0x55555555u, 0x11111111u, 0};

inline int edge_set(int tx, int level) { return level && tx >= 0 && tx < 4 ? tx : 4; }

// Positions x (bit x) with x & mask == 0, for mask + 1 a power of two up to 16.
inline uint32_t aligned_positions(int mask) {
    static const uint32_t kAligned[5] = {0xFFFFFFFFu, 0x55555555u, 0x11111111u, 0x01010101u, 0x00010001u};
    return kAligned[__builtin_ctz(static_cast<unsigned>(mask) + 1u)];
}

// One block's part of a window row: its level, its edge sets for luma (0) and chroma (1), which
// columns of it have a left edge (x & wmask == 0) and whether its top edges are in this row.
struct LfBlock {
    int level;
    int set[2];
    uint32_t top4[2], top8[2];
    int wmask, hmask;
};

// The edges of one cell given on its own (the cells taken from the superblock on the left).
inline void add_cell(LfMasks& m, const LfBlock& b, int k, int row, int cb, int x, int pos) {
    const uint32_t left = (x & b.wmask) == 0 ? 1u : 0u;
    m.lvl[row][cb] = static_cast<uint8_t>(b.level);
    m.c4[cb] |= (left & (kEdges4[b.set[k]] >> (pos & 31))) << row;
    m.c8[cb] |= (left & (kEdges8[b.set[k]] >> (pos & 31))) << row;
    m.h4[row] |= b.top4[k] << cb;
    m.h8[row] |= b.top8[k] << cb;
}

// The edges of n cells of one block at positions pos0 .. pos0 + n - 1 of the superblock (in
// cells of the plane), which are window columns pos0 + 1 ...; vertical edges go to the row's
// masks v4/v8 (bit: column).
inline void add_run(LfMasks& m, const LfBlock& b, int k, int row, int pos0, int n, int wmask, uint32_t& v4,
                    uint32_t& v8) {
    if (n <= 0 || b.level == 0) return;
    const uint32_t run = ((1u << n) - 1) << pos0;
    const uint64_t fill = 0x0101010101010101ull * static_cast<uint8_t>(b.level);
    std::memcpy(&m.lvl[row][pos0 + 1], &fill, 8);
    if (n > 8) std::memcpy(&m.lvl[row][pos0 + 9], &fill, 8);
    m.h4[row] |= (run & (0u - b.top4[k])) << 1;
    m.h8[row] |= (run & (0u - b.top8[k])) << 1;
    const uint32_t left = run & aligned_positions(wmask);
    v4 |= (left & kEdges4[b.set[k]]) << 1;
    v8 |= (left & kEdges8[b.set[k]]) << 1;
}

// Reads the mode-info grid once for all three planes: the window's rows, and its columns with
// two more on the left (the chroma cell on the left spans two luma columns). The cells of one
// block in a row are taken together.
void build_masks(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row, int mi_col, LfMasks& y, LfMasks& uv) {
    const int S = l.sb_mi;
    const int ssy = ctx->chroma_shift_y;
    std::memset(&y, 0, sizeof y);
    std::memset(&uv, 0, sizeof uv);
    const int first = mi_col - 2 < 0 ? 2 - mi_col : 0;
    const int end = mi_col + S - 1 < l.mi_cols ? S + 2 : l.mi_cols - mi_col + 2;
    const mode_info* cached[kLfMaxMi + 2] = {};
    LfBlock cache[kLfMaxMi + 2];
    for (int r = 0; r < S; ++r) {
        const int row = mi_row + r;
        if (row >= l.mi_rows) break;
        y.rows = r + 1;
        const bool chroma_row = (r & ((1 << ssy) - 1)) == 0;
        const int rc = r >> ssy;
        if (chroma_row) uv.rows = rc + 1;
        const mode_info* grid = svac2dec_grid(ctx, row, 0) + (mi_col - 2);
        uint32_t yv4 = 0, yv8 = 0, cv4 = 0, cv8 = 0;
        for (int i = first; i < end;) {
            const mode_info* o = grid[i].owner;
            int j = i + 1;
            while (j < end && grid[j].owner == o) ++j;
            if (o) {
                // What a block gives every row it crosses is worked out once, at the first
                // row where a run of cells starts with it at this window column.
                LfBlock& b = cache[i];
                if (cached[i] != o) {
                    cached[i] = o;
                    const int bs = o->sb_type;
                    const int skip = o->skip && o->ref_frame[0] > 0;
                    const int ref = o->ref_frame[0] > 0 ? o->ref_frame[0] : 0;
                    b.level = l.lf_levels[o->segment_id & 7][ref == 0 ? 0 : ref * 2 + mode_class(o->mode)];
                    const int t = o->tx_size;
                    int tuv = 0;
                    if (bs >= BLOCK_8X8) {
                        const int sub = svac2dec_subsampled_size(bs, 1, ssy);
                        const int m = sub == BLOCK_INVALID ? 0 : svac2dec_max_tx_size[sub];
                        tuv = t < m ? t : m;
                    }
                    b.set[0] = edge_set(t, b.level);
                    b.set[1] = edge_set(tuv, b.level);
                    // Block widths and heights in 8x8 units are powers of two; a skipped inter
                    // block has only its outer edges.
                    b.wmask = skip ? svac2dec_num_8x8_w[bs] - 1 : 0;
                    b.hmask = skip ? svac2dec_num_8x8_h[bs] - 1 : 0;
                }
                const uint32_t at_top = (r & b.hmask) == 0 ? 1u : 0u;
                b.top4[0] = at_top & (kEdges4[b.set[0]] >> (r & 31));
                b.top8[0] = at_top & (kEdges8[b.set[0]] >> (r & 31));
                b.top4[1] = at_top & (kEdges4[b.set[1]] >> (rc & 31));
                b.top8[1] = at_top & (kEdges8[b.set[1]] >> (rc & 31));
                // Luma: window column 0 is the cell at i = 1 (column S - 1 on the left), then
                // the superblock's own cells from i = 2.
                if (i <= 1 && j > 1) add_cell(y, b, 0, r, 0, S - 1, S - 1);
                const int a = i > 2 ? i : 2;
                add_run(y, b, 0, r, a - 2, j - a, b.wmask, yv4, yv8);
                if (chroma_row) {
                    // Chroma: the cell at i = 0 (columns S - 2, S - 1 on the left), then one
                    // cell for each even i from 2.
                    if (i == 0) add_cell(uv, b, 1, rc, 0, S - 2, (S - 2) >> 1);
                    const int c0 = (a - 1) >> 1, c1 = (j - 1) >> 1;  // chroma cells (i - 2) / 2 + 1 .. of even i
                    add_run(uv, b, 1, rc, c0, c1 - c0, b.wmask >> 1, cv4, cv8);
                }
            }
            i = j;
        }
        for (uint32_t m = yv4; m; m &= m - 1) y.c4[__builtin_ctz(m)] |= 1u << r;
        for (uint32_t m = yv8; m; m &= m - 1) y.c8[__builtin_ctz(m)] |= 1u << r;
        for (uint32_t m = cv4; m; m &= m - 1) uv.c4[__builtin_ctz(m)] |= 1u << rc;
        for (uint32_t m = cv8; m; m &= m - 1) uv.c8[__builtin_ctz(m)] |= 1u << rc;
    }
}

// Edges left to others: the left edge of the window's first column belongs to the superblock
// on the left, tile borders are not filtered, and the top edges of the last column wait for the
// superblock on the right (when there is one).
void trim_masks(LfMasks& m, int last_cb, bool tile_left, bool tile_top, bool defer_last) {
    m.c4[0] = m.c8[0] = 0;
    if (tile_left) m.c4[1] = m.c8[1] = 0;
    if (defer_last)
        for (int rb = 0; rb < m.rows; ++rb) {
            m.h4[rb] &= ~(1u << last_cb);
            m.h8[rb] &= ~(1u << last_cb);
        }
    if (tile_top) m.h4[0] = m.h8[0] = 0;
}

// The horizontal edges of columns 1 .. of a window in the rows of `cols`.
inline void horizontal_pass(const svac2dec_layer& l, const LfMasks& m, uint8_t* origin, int stride, uint32_t cols) {
    for (int rb = 0; rb < m.rows; ++rb) {
        const uint32_t m4 = m.h4[rb] & cols, m8 = m.h8[rb] & cols;
        if (m4 | m8)
            svac2dec_lpf_run[SVAC2_LPF_RUN_HORIZONTAL](origin + static_cast<ptrdiff_t>(rb) * 8 * stride, stride, m4, m8,
                                                       m.lvl[rb], 1, l.lfthr);
    }
}

// One plane of a superblock: the horizontal edges left over on the left (all of the previous
// superblock's when `prev` holds them, else the last column of the window), every vertical edge
// a column at a time, then (unless they wait for the superblock on the right) the horizontal
// edges a row at a time.
void filter_plane(svac2dec_layer& l, const LfMasks& m, const LfMasks* prev, bool hold, int plane, int mi_row, int mi_col,
                  int ssy) {
    const int ssx = plane ? 1 : 0;
    const int last_cb = l.sb_mi >> ssx;
    const SVAC2_FrameBuffer* f = l.current;
    const int stride = f->stride[plane];
    uint8_t* origin = f->plane[plane] + static_cast<ptrdiff_t>((mi_row * 8) >> ssy) * stride + ((mi_col * 8) >> ssx) - 8;
    if (prev)
        horizontal_pass(l, *prev, origin - (last_cb * 8), stride, ~1u);
    else
        horizontal_pass(l, m, origin, stride, 1u);
    for (int cb = 1; cb <= last_cb; ++cb)
        if (m.c4[cb] | m.c8[cb])
            svac2dec_lpf_run[SVAC2_LPF_RUN_VERTICAL](origin + cb * 8, stride, m.c4[cb], m.c8[cb], &m.lvl[0][cb], kLvlStride,
                                                     l.lfthr);
    if (!hold) horizontal_pass(l, m, origin, stride, ~1u);
}

}  // namespace

void svac2dec_loop_filter_sb(SVAC2_Context* ctx, svac2dec_layer* l, int mi_row, int mi_col) {
    const int S = l->sb_mi;
    if (S > kLfMaxMi) return;
    svac2dec_lf_state& st = l->lf_state;
    const svac2dec_tile& t = tile_at(*l, mi_row, mi_col < l->mi_cols ? mi_col : l->mi_cols - 1);
    const bool tile_left = mi_col == t.mi_col_start, tile_top = mi_row == t.mi_row_start;
    // The superblock on the left, filtered by the call before this one in the same tile, left
    // its horizontal edges to this call: they go before this superblock's vertical edges, as
    // the last column of them would on its own.
    const bool have_prev = st.pending && !tile_left && st.frame == l->current && st.mi_row == mi_row && st.mi_col == mi_col - S;
    const int prev_slot = st.pending - 1;
    const int slot = have_prev ? 1 - prev_slot : 0;
    LfMasks& y = st.m[slot][0];
    LfMasks& uv = st.m[slot][1];
    build_masks(ctx, *l, mi_row, mi_col, y, uv);
    // With the next superblock in this tile the horizontal edges wait for its call, the last
    // column among them; otherwise the last column waits alone (for the superblock on the
    // right in another tile), or goes now at the picture's right edge.
    const bool hold = mi_col + S < t.mi_col_end;
    const bool defer_last = !hold && mi_col + S < l->mi_cols;
    trim_masks(y, S, tile_left, tile_top, defer_last);
    trim_masks(uv, S >> 1, tile_left, tile_top, defer_last);
    const int ssy = ctx->chroma_shift_y;
    const LfMasks* py = have_prev ? &st.m[prev_slot][0] : nullptr;
    const LfMasks* puv = have_prev ? &st.m[prev_slot][1] : nullptr;
    filter_plane(*l, y, py, hold, 0, mi_row, mi_col, 0);
    filter_plane(*l, uv, puv, hold, 1, mi_row, mi_col, ssy);
    filter_plane(*l, uv, puv, hold, 2, mi_row, mi_col, ssy);
    st.pending = hold ? slot + 1 : 0;
    st.frame = l->current;
    st.mi_row = mi_row;
    st.mi_col = mi_col;
}
