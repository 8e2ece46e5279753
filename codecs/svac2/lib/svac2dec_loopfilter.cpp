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

constexpr int kLfMaxMi = 16;

// The edges of one plane kind (luma, or both chroma planes) in a superblock window: vertical
// edges as column masks (bit: row of cells), horizontal ones as row masks (bit: column), and
// each cell's filter level. Column 0 is the last column of the superblock on the left.
struct LfMasks {
    uint32_t c4[kLfMaxMi + 1], c8[kLfMaxMi + 1], h4[kLfMaxMi], h8[kLfMaxMi];
    uint8_t lvl[kLfMaxMi][kLfMaxMi + 1];
    int rows;
};

// Filters of an edge by transform size, two bits for each position of the edge in 8x8 units
// modulo 4: 0 none, 1 four-sample, 2 eight-sample. 4x4: eight-sample every fourth, four-sample
// between; 8x8: eight-sample; 16x16: every second; 32x32: every fourth.
constexpr uint8_t kEdgeKinds[4] = {2 | 1 << 2 | 1 << 4 | 1 << 6, 2 | 2 << 2 | 2 << 4 | 2 << 6, 2 | 2 << 4, 2};

inline unsigned edge_kinds(int tx) { return tx >= 0 && tx < 4 ? kEdgeKinds[tx] : 0; }
inline unsigned kind_at(unsigned kinds, int pos) { return (kinds >> (2 * (pos & 3))) & 3u; }

// Reads the mode-info grid once for all three planes: the window's rows, and its columns with
// two more on the left (the chroma cell on the left spans two luma columns).
void build_masks(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row, int mi_col, LfMasks& y, LfMasks& uv) {
    const int S = l.sb_mi;
    const int ssy = ctx->chroma_shift_y;
    std::memset(&y, 0, sizeof y);
    std::memset(&uv, 0, sizeof uv);
    for (int r = 0; r < S; ++r) {
        const int row = mi_row + r;
        if (row >= l.mi_rows) break;
        y.rows = r + 1;
        const bool chroma_row = (r & ((1 << ssy) - 1)) == 0;
        const int rc = r >> ssy;
        if (chroma_row) uv.rows = rc + 1;
        const mode_info* grid = svac2dec_grid(ctx, row, 0);
        const mode_info* last = nullptr;
        int level = 0, skip = 0, wmask = 0;
        unsigned kinds[2] = {}, top[2] = {};
        const int first = mi_col - 2 < 0 ? 2 - mi_col : 0;
        const int end = mi_col + S - 1 < l.mi_cols ? S + 2 : l.mi_cols - mi_col + 2;
        for (int i = first; i < end; ++i) {
            const mode_info* b = grid[mi_col - 2 + i].owner;
            if (!b) {
                last = nullptr;
                continue;
            }
            if (b != last) {
                last = b;
                const int bs = b->sb_type;
                skip = b->skip && b->ref_frame[0] > 0;
                const int ref = b->ref_frame[0] > 0 ? b->ref_frame[0] : 0;
                level = l.lf_levels[b->segment_id & 7][ref == 0 ? 0 : ref * 2 + mode_class(b->mode)];
                const int t = b->tx_size;
                int tuv = 0;
                if (bs >= BLOCK_8X8) {
                    const int sub = svac2dec_subsampled_size(bs, 1, ssy);
                    const int m = sub == BLOCK_INVALID ? 0 : svac2dec_max_tx_size[sub];
                    tuv = t < m ? t : m;
                }
                kinds[0] = level ? edge_kinds(t) : 0;
                kinds[1] = level ? edge_kinds(tuv) : 0;
                // Block widths and heights in 8x8 units are powers of two; a skipped inter
                // block has only its outer edges.
                wmask = skip ? svac2dec_num_8x8_w[bs] - 1 : 0;
                const bool at_top = !skip || (r & (svac2dec_num_8x8_h[bs] - 1)) == 0;
                top[0] = at_top ? kind_at(kinds[0], r) : 0;
                top[1] = at_top ? kind_at(kinds[1], rc) : 0;
            }
            // The cell's column within its superblock (the two on the left are the last two
            // of the superblock there).
            const int x = (i - 2) & (S - 1);
            const bool at_left = (x & wmask) == 0;
            if (i >= 1) {
                const int cb = i - 1;
                const unsigned k = at_left ? kind_at(kinds[0], x) : 0;
                y.lvl[r][cb] = static_cast<uint8_t>(level);
                y.c4[cb] |= (k & 1u) << r;
                y.c8[cb] |= (k >> 1) << r;
                y.h4[r] |= (top[0] & 1u) << cb;
                y.h8[r] |= (top[0] >> 1) << cb;
            }
            if (chroma_row && (i & 1) == 0) {
                const int cb = i >> 1;
                const unsigned k = at_left ? kind_at(kinds[1], x >> 1) : 0;
                uv.lvl[rc][cb] = static_cast<uint8_t>(level);
                uv.c4[cb] |= (k & 1u) << rc;
                uv.c8[cb] |= (k >> 1) << rc;
                uv.h4[rc] |= (top[1] & 1u) << cb;
                uv.h8[rc] |= (top[1] >> 1) << cb;
            }
        }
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

void filter_plane(svac2dec_layer& l, const LfMasks& m, int plane, int mi_row, int mi_col, int ssy) {
    const int ssx = plane ? 1 : 0;
    const int last_cb = l.sb_mi >> ssx;
    const SVAC2_FrameBuffer* f = l.current;
    const int stride = f->stride[plane];
    uint8_t* origin = f->plane[plane] + static_cast<ptrdiff_t>((mi_row * 8) >> ssy) * stride + ((mi_col * 8) >> ssx) - 8;
    // The horizontal edges of the column left over from the superblock on the left, then every
    // vertical edge a column at a time, then the horizontal edges a row at a time.
    for (int rb = 0; rb < m.rows; ++rb)
        if ((m.h4[rb] | m.h8[rb]) & 1u)
            svac2dec_lpf_run[SVAC2_LPF_RUN_HORIZONTAL](origin + static_cast<ptrdiff_t>(rb) * 8 * stride, stride, m.h4[rb] & 1u,
                                                       m.h8[rb] & 1u, m.lvl[rb], 1, l.lfthr);
    for (int cb = 1; cb <= last_cb; ++cb)
        if (m.c4[cb] | m.c8[cb])
            svac2dec_lpf_run[SVAC2_LPF_RUN_VERTICAL](origin + cb * 8, stride, m.c4[cb], m.c8[cb], &m.lvl[0][cb], kLfMaxMi + 1,
                                                     l.lfthr);
    for (int rb = 0; rb < m.rows; ++rb) {
        const uint32_t m4 = m.h4[rb] & ~1u, m8 = m.h8[rb] & ~1u;
        if (m4 | m8)
            svac2dec_lpf_run[SVAC2_LPF_RUN_HORIZONTAL](origin + static_cast<ptrdiff_t>(rb) * 8 * stride, stride, m4, m8,
                                                       m.lvl[rb], 1, l.lfthr);
    }
}

}  // namespace

void svac2dec_loop_filter_sb(SVAC2_Context* ctx, svac2dec_layer* l, int mi_row, int mi_col) {
    const int S = l->sb_mi;
    if (S > kLfMaxMi) return;
    LfMasks y, uv;
    build_masks(ctx, *l, mi_row, mi_col, y, uv);
    const svac2dec_tile& t = tile_at(*l, mi_row, mi_col < l->mi_cols ? mi_col : l->mi_cols - 1);
    const bool tile_left = mi_col == t.mi_col_start, tile_top = mi_row == t.mi_row_start;
    const bool defer_last = mi_col + S < l->mi_cols;
    trim_masks(y, S, tile_left, tile_top, defer_last);
    trim_masks(uv, S >> 1, tile_left, tile_top, defer_last);
    const int ssy = ctx->chroma_shift_y;
    filter_plane(*l, y, 0, mi_row, mi_col, 0);
    filter_plane(*l, uv, 1, mi_row, mi_col, ssy);
    filter_plane(*l, uv, 2, mi_row, mi_col, ssy);
}
