// Deblocking driver of SVAC 2.0 pictures: levels and edge decisions over the mode-info grid,
// one superblock window at a time, through the edge-filter kernels.
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Whether every tile starts on the superblock grid, so that no superblock's blocks reach into
// another's cells.
bool tiles_on_grid(const svac2dec_layer& l) {
    const int m = l.sb_mi - 1;
    for (int t = 0; t < l.tile_nums; ++t)
        if ((l.tiles[t].mi_row_start & m) || (l.tiles[t].mi_col_start & m)) return false;
    return true;
}

// 1 for NEARESTMV, NEARMV and NEWMV, else 0 (ZEROMV and the intra modes), without a branch.
int mode_class(int mode) {
    static_assert(NEARMV == NEARESTMV + 1 && ZEROMV == NEARESTMV + 2 && NEWMV == NEARESTMV + 3, "inter modes in a row");
    const unsigned d = static_cast<unsigned>(mode - NEARESTMV);
    return static_cast<int>((0xBu >> (d & 3)) & (d < 4 ? 1u : 0u));
}

constexpr int kLfMaxMi = kSvac2LfMaxMi;
constexpr int kLvlStride = kSvac2LfLvlStride;
using LfMasks = svac2dec_lf_masks;

// Positions (bit x) of the edges of each filter by transform size, repeating every four
// positions in 8x8 units: 4x4 transforms take the 8-sample filter every fourth position and
// the 4-sample one between, 8x8 the 8-sample filter everywhere, 16x16 every second position,
// 32x32 every fourth. Index 4: no edges (level 0 or no such size).
constexpr uint32_t kEdges4[5] = {0xEEEEEEEEu, 0, 0, 0, 0};
constexpr uint32_t kEdges8[5] = {0x11111111u, 0xFFFFFFFFu, 0x55555555u, 0x11111111u, 0};

inline int edge_set(int tx, int level) { return level && static_cast<unsigned>(tx) < 4 ? tx : 4; }

// Positions x (bit x) with x & mask == 0, for mask + 1 a power of two up to 16.
inline uint32_t aligned_positions(int mask) {
    static const uint32_t kAligned[5] = {0xFFFFFFFFu, 0x55555555u, 0x11111111u, 0x01010101u, 0x00010001u};
    return kAligned[__builtin_ctz(static_cast<unsigned>(mask) + 1u)];
}

// Clears the edges of a window; levels are read only where an edge is set, and every edge set
// comes with its level.
inline void clear_masks(LfMasks& m) {
    std::memset(&m, 0, offsetof(LfMasks, lvl));
    m.rows = 0;
    m.boards = 0;
}

// What a block gives the masks: its level, its edge sets for luma (0) and chroma (1), and its
// width and height masks (a skipped inter block has only its outer edges).
struct LfBlock {
    int level;
    int set[2];
    int wmask, hmask;
};

__attribute__((always_inline)) inline LfBlock block_of(const svac2dec_layer& l, const mode_info* o, int ssy) {
    LfBlock b;
    const int bs = o->sb_type;
    // Flags as values rather than branches: they follow the picture's blocks.
    const int inter = o->ref_frame[0] > 0;
    const int skip = (o->skip != 0) & inter;
    const int ref = inter ? o->ref_frame[0] : 0;
    b.level = l.lf_levels[o->segment_id & 7][ref * 2 + (mode_class(o->mode) & inter)];
    const int t = o->tx_size;
    int tuv = 0;
    if (bs >= BLOCK_8X8) {
        const int sub = svac2dec_subsampled_size(bs, 1, ssy);
        const int m = sub == BLOCK_INVALID ? 0 : svac2dec_max_tx_size[sub];
        tuv = t < m ? t : m;
    }
    b.set[0] = edge_set(t, b.level);
    b.set[1] = edge_set(tuv, b.level);
    // Block widths and heights in 8x8 units are powers of two.
    b.wmask = (svac2dec_num_8x8_w[bs] - 1) & -skip;
    b.hmask = (svac2dec_num_8x8_h[bs] - 1) & -skip;
    return b;
}

// Sets the levels of `rows` (bit: row) at window columns col .. col + W - 1.
template <int W>
inline void fill_levels(LfMasks& m, uint32_t rows, int col, int level) {
    const uint64_t fill = 0x0101010101010101ull * static_cast<uint8_t>(level);
    for (; rows; rows &= rows - 1) {
        uint8_t* d = &m.lvl[__builtin_ctz(rows)][col];
        if constexpr (W >= 8) {
            std::memcpy(d, &fill, 8);
            if constexpr (W == 16) std::memcpy(d + 8, &fill, 8);
        } else {
            std::memcpy(d, &fill, W);
        }
    }
}

// Bits a .. b - 1.
inline uint32_t bit_range(int a, int b) { return b > a ? ((1u << (b - a)) - 1) << a : 0u; }

// n levels from window column col in each of `rows`.
inline void fill_levels(LfMasks& m, uint32_t rows, int col, int n, int level) {
    switch (n) {
        case 16: fill_levels<16>(m, rows, col, level); break;
        case 8: fill_levels<8>(m, rows, col, level); break;
        case 4: fill_levels<4>(m, rows, col, level); break;
        case 2: fill_levels<2>(m, rows, col, level); break;
        case 1: fill_levels<1>(m, rows, col, level); break;
        default:
            for (; rows; rows &= rows - 1) std::memset(&m.lvl[__builtin_ctz(rows)][col], level, static_cast<size_t>(n));
    }
}

// The edges of one block in one plane kind: its rows `rows` (bit: row of cells of the plane),
// its cells at positions x0 .. x1 - 1 of the superblock (window columns x0 + 1 ..), with masks
// wmask / hmask in cells of the plane. Rows of horizontal edges and columns of vertical ones
// follow the transform edge sets.
inline void add_block(LfMasks& m, const LfBlock& b, int k, uint32_t rows, int x0, int x1, int wmask, int hmask) {
    if (x1 <= x0 || !rows || b.level == 0) return;
    const uint32_t run = bit_range(x0, x1);
    fill_levels(m, rows, x0 + 1, x1 - x0, b.level);
    const uint32_t top = rows & aligned_positions(hmask);
    for (uint32_t r = top & kEdges4[b.set[k]]; r; r &= r - 1) m.h4[__builtin_ctz(r)] |= run << 1;
    for (uint32_t r = top & kEdges8[b.set[k]]; r; r &= r - 1) m.h8[__builtin_ctz(r)] |= run << 1;
    const uint32_t left = run & aligned_positions(wmask);
    for (uint32_t c = left & kEdges4[b.set[k]]; c; c &= c - 1) m.c4[__builtin_ctz(c) + 1] |= rows;
    for (uint32_t c = left & kEdges8[b.set[k]]; c; c &= c - 1) m.c8[__builtin_ctz(c) + 1] |= rows;
}

// Window column 0 (the last column of the superblock on the left) in the rows `rows`: levels and
// horizontal edges only, its vertical edges being the left superblock's. `top` gives the rows
// (bit: row of the plane) that are at the block's top.
inline void add_left_cell(LfMasks& m, const LfBlock& b, int k, uint32_t rows, uint32_t top) {
    for (uint32_t r = rows; r; r &= r - 1) m.lvl[__builtin_ctz(r)][0] = static_cast<uint8_t>(b.level);
    for (uint32_t r = top & kEdges4[b.set[k]]; r; r &= r - 1) m.h4[__builtin_ctz(r)] |= 1u;
    for (uint32_t r = top & kEdges8[b.set[k]]; r; r &= r - 1) m.h8[__builtin_ctz(r)] |= 1u;
}

// A run of cells of one block in consecutive rows of the window: the same owner from window
// index i to j - 1 in rows r0 .. r1 - 1.
struct LfSpan {
    const mode_info* o;
    int j, r0, r1;
};

// The edges of a span starting at window index i (luma column i - 1, chroma column i / 2).
void add_span(const svac2dec_layer& l, const LfSpan& s, int i, int ssy, LfMasks& y, LfMasks& uv) {
    const LfBlock b = block_of(l, s.o, ssy);
    const int j = s.j;
    const uint32_t rows = bit_range(s.r0, s.r1);
    // Luma: window column 0 is the cell at i = 1 (column S - 1 on the left), then the
    // superblock's own cells from i = 2.
    if (i <= 1 && j > 1) add_left_cell(y, b, 0, rows, rows & aligned_positions(b.hmask));
    const int a = i > 2 ? i : 2;
    add_block(y, b, 0, rows, a - 2, j - 2, b.wmask, b.hmask);
    // Chroma rows are the luma rows that start one; the cell at i = 0 (columns S - 2, S - 1 on
    // the left), then one cell for each even i from 2.
    const int cround = (1 << ssy) - 1;
    const uint32_t crows = bit_range((s.r0 + cround) >> ssy, (s.r1 + cround) >> ssy);
    if (!crows) return;
    if (i == 0) add_left_cell(uv, b, 1, crows, crows & aligned_positions(b.hmask >> ssy));
    add_block(uv, b, 1, crows, (a - 1) >> 1, (j - 1) >> 1, b.wmask >> 1, b.hmask >> ssy);
}

// Reads the mode-info grid once for all three planes: the window's rows, and its columns with
// two more on the left (the chroma cell on the left spans two luma columns). The cells of one
// block in a row are taken together, and with the same cells of the rows below while the block
// goes on there. Without `left` (only where no block of the superblock on the left reaches
// into this one) the window's column 0 is left out.
void build_masks(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row, int mi_col, LfMasks& y, LfMasks& uv, bool left) {
    const int S = l.sb_mi;
    const int ssy = ctx->chroma_shift_y;
    clear_masks(y);
    clear_masks(uv);
    const int first = !left ? 2 : mi_col - 2 < 0 ? 2 - mi_col : 0;
    const int end = mi_col + S - 1 < l.mi_cols ? S + 2 : l.mi_cols - mi_col + 2;
    const int rows = l.mi_rows - mi_row < S ? l.mi_rows - mi_row : S;
    if (rows <= 0) return;
    y.rows = rows;
    uv.rows = (rows + (1 << ssy) - 1) >> ssy;
    LfSpan open[kLfMaxMi + 2];
    for (LfSpan& s : open) s.o = nullptr;
    mode_info* const* grid = l.owner_origin + static_cast<ptrdiff_t>(mi_row) * l.mi_stride + (mi_col - 2);
    for (int r = 0; r < rows; ++r, grid += l.mi_stride) {
        for (int i = first; i < end;) {
            const mode_info* o = grid[i];
            int j = i + 1;
            while (j < end && grid[j] == o) ++j;
            if (o) {
                LfSpan& s = open[i];
                if (s.o == o && s.j == j && s.r1 == r) {
                    s.r1 = r + 1;
                } else {
                    if (s.o) add_span(l, s, i, ssy, y, uv);
                    s = {o, j, r, r + 1};
                }
            }
            i = j;
        }
    }
    for (int i = first; i < end; ++i)
        if (open[i].o) add_span(l, open[i], i, ssy, y, uv);
}

// Boards of a 64x64 superblock's masks: each 8x8 cell (of the plane) one bit of a 64-bit word,
// bit 8 * row + column.
namespace board {

constexpr uint64_t kCols = 0x0101010101010101ull;

// Rows set in `bits` as whole board rows.
constexpr uint64_t rows_of(uint32_t bits) {
    uint64_t b = 0;
    for (int r = 0; r < 8; ++r)
        if ((bits >> r) & 1) b |= 0xFFull << (8 * r);
    return b;
}
// A w x h rectangle at the board's origin, w and h cut to 8 (every caller has them from 1 to
// 8; the table takes the low four bits).
struct RectTable {
    uint64_t v[16][16];
};
constexpr RectTable make_rects() {
    RectTable t{};
    for (int w = 1; w < 16; ++w)
        for (int h = 1; h < 16; ++h) {
            const int cw = w < 8 ? w : 8, ch = h < 8 ? h : 8;
            t.v[w][h] = ((0xFFull >> (8 - cw)) * kCols) & (~0ull >> (64 - 8 * ch));
        }
    return t;
}
constexpr RectTable kRects = make_rects();
inline uint64_t rect(int w, int h) { return kRects.v[w & 15][h & 15]; }

// The eight bytes of a word, byte i shifted left by `shift` into d[i].
template <int shift>
inline void spread(uint32_t* d, uint64_t w) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(w)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_slli_epi32(_mm_unpacklo_epi16(v, zero), shift));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4), _mm_slli_epi32(_mm_unpackhi_epi16(v, zero), shift));
#else
    for (int i = 0; i < 8; ++i) d[i] = static_cast<uint32_t>((w >> (8 * i)) & 0xFF) << shift;
#endif
}

// The edge patterns of a whole board by edge set and by the step of a block's edges (mask + 1
// = 1 << step): the rows of 4- and 8-sample horizontal edges, which are also the columns of the
// vertical ones on the board turned about its diagonal.
struct Patterns {
    uint64_t r4, r8;
};
struct PatternTable {
    Patterns v[5][5];
};
constexpr PatternTable make_patterns() {
    constexpr uint32_t kAligned[5] = {0xFFFFFFFFu, 0x55555555u, 0x11111111u, 0x01010101u, 0x00010001u};
    PatternTable t{};
    for (int set = 0; set < 5; ++set)
        for (int step = 0; step < 5; ++step) {
            const uint32_t at = kAligned[step];
            t.v[set][step] = {rows_of(at & kEdges4[set] & 0xFF), rows_of(at & kEdges8[set] & 0xFF)};
        }
    return t;
}
constexpr PatternTable kPatterns = make_patterns();

// The edges of one block's rectangle `r` (cells of the plane), and `rt` the same rectangle on the
// turned board: vertical edges (turned, so byte x holds column x as the kernels take them) from
// the patterns of its edge set at the step of its vertical edges, horizontal ones from those at
// the step of its horizontal ones.
inline void add(uint64_t r, uint64_t rt, const Patterns& c, const Patterns& h, uint64_t* e) {
    e[0] |= rt & c.r4;
    e[1] |= rt & c.r8;
    e[2] |= r & h.r4;
    e[3] |= r & h.r8;
}

// What the boards take of a block size: its rectangle at the board's origin (0 for sizes past
// the board's 8 x 8 cells) and the same on the turned board, its width and height in cells,
// the steps (log2) of its edges when they are only its outer ones, in luma and in chroma (by
// chroma_shift_y for the height), and its largest chroma transform size by chroma_shift_y.
struct Shape {
    uint64_t rect, rect_t;
    // The chroma rectangle (and the turned one) at the chroma cell of its first luma cell, by
    // chroma_shift_y and by the parities of that cell's column and row: its chroma cells run
    // from the luma column (row) rounded up to the next even one (by the shift), so that their
    // count depends on those parities only.
    uint64_t crect[2][4], crect_t[2][4];
    uint8_t bw, bh, lw, lh, lw_uv, lh_uv[2], uv_tx[2];
};
struct Shapes {
    Shape v[16];
};
inline int log2_of(int n) { return n > 1 ? __builtin_ctz(static_cast<unsigned>(n)) : 0; }
__attribute__((noinline, cold)) Shapes make_shapes() {
    Shapes t{};
    for (int bs = 0; bs < 16; ++bs) {
        Shape& s = t.v[bs];
        s.bw = svac2dec_num_8x8_w[bs];
        s.bh = svac2dec_num_8x8_h[bs];
        s.rect = s.bw <= 8 && s.bh <= 8 ? rect(s.bw, s.bh) : 0;
        s.rect_t = s.bw <= 8 && s.bh <= 8 ? rect(s.bh, s.bw) : 0;
        s.lw = static_cast<uint8_t>(log2_of(s.bw));
        s.lh = static_cast<uint8_t>(log2_of(s.bh));
        s.lw_uv = static_cast<uint8_t>(log2_of(s.bw >> 1));
        for (int ssy = 0; ssy < 2; ++ssy) {
            s.lh_uv[ssy] = static_cast<uint8_t>(log2_of(s.bh >> ssy));
            const int sub = svac2dec_subsampled_size(bs, 1, ssy);
            s.uv_tx[ssy] = static_cast<uint8_t>(sub == BLOCK_INVALID ? 0 : svac2dec_max_tx_size[sub]);
            const int round = (1 << ssy) - 1;
            for (int par = 0; par < 4; ++par) {
                const int xo = par >> 1, ro = par & 1;
                const int cw = ((xo + s.bw + 1) >> 1) - ((xo + 1) >> 1);
                const int ch = ((ro + s.bh + round) >> ssy) - ((ro + round) >> ssy);
                s.crect[ssy][par] = s.rect ? rect(cw, ch) : 0;
                s.crect_t[ssy][par] = s.rect ? rect(ch, cw) : 0;
            }
        }
    }
    return t;
}

// The board's levels: byte x of row r for column x, all 0 at the start, held as pairs of rows
// (one pair a vector) and stored in the window's rows at the end. Each cell has one block, so a
// block's levels go in by an or, into every pair of rows at once: a loop over a block's rows
// would end in a branch that follows the picture's blocks, mispredicted once a block or so. A
// block's level merged into a word held in a row of the window itself would read eight bytes
// across the narrower stores of the blocks on its left, which the processor cannot forward.
struct Levels {
#if defined(__SSE2__)
    __m128i v[4];
    Levels() {
        for (__m128i& x : v) x = _mm_setzero_si128();
    }
#else
    uint64_t v[8] = {};
#endif
};

#if defined(__SSE2__)
// Both, one or none of a pair of rows, by two bits.
alignas(16) constexpr uint64_t kRowPairs[4][2] = {{0, 0}, {~0ull, 0}, {0, ~0ull}, {~0ull, ~0ull}};
#endif

// Bytes col .. col + w - 1 of a row (w from 0 to 8).
constexpr uint64_t kSpans[9] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFull, 0xFFFFFFFFFFFFull,
                                0xFFFFFFFFFFFFFFull, ~0ull};

// Levels of the rows `rows` (bit r: row r), columns col .. col + w - 1 (w from 0 to 8).
inline void levels(Levels& lv, uint32_t rows, int col, int w, int level) {
    const uint64_t fill = 0x0101010101010101ull * static_cast<uint8_t>(level) & (kSpans[w] << (8 * col));
#if defined(__SSE2__)
    const __m128i f = _mm_set1_epi64x(static_cast<long long>(fill));
    for (int k = 0; k < 4; ++k) {
        const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i*>(kRowPairs[(rows >> (2 * k)) & 3]));
        lv.v[k] = _mm_or_si128(lv.v[k], _mm_and_si128(f, pick));
    }
#else
    for (; rows; rows &= rows - 1) lv.v[__builtin_ctz(rows)] |= fill;
#endif
}

// Chroma levels from the luma ones: the chroma cell of row r, column x belongs to the block of
// the luma cell of row r << ssy, column 2 x (a block of one odd luma column or row has no chroma
// cell of its own), so it takes that cell's level. Rows past the picture come out empty, as
// they are in luma.
inline Levels chroma_levels(const Levels& y, int ssy) {
    Levels c;
#if defined(__SSE2__)
    const __m128i even = _mm_set1_epi16(0xFF), zero = _mm_setzero_si128();
    if (ssy) {
        // Luma rows 0, 2, 4, 6 (the low halves) to chroma rows 0 .. 3.
        const __m128i low_even = _mm_set_epi64x(0, 0x00FF00FF00FF00FFll);
        for (int k = 0; k < 4; ++k) {
            const __m128i p = _mm_packus_epi16(_mm_and_si128(y.v[k], low_even), zero);
            if (k & 1)
                c.v[k >> 1] = _mm_unpacklo_epi64(c.v[k >> 1], p);
            else
                c.v[k >> 1] = p;
        }
        c.v[2] = c.v[3] = zero;
    } else {
        for (int k = 0; k < 4; ++k) {
            const __m128i p = _mm_packus_epi16(_mm_and_si128(y.v[k], even), zero);
            // Rows 2k and 2k + 1: four bytes each, then four empty.
            c.v[k] = _mm_unpacklo_epi32(p, zero);
        }
    }
#else
    for (int r = 0; r < 8; ++r) {
        const uint64_t w = (r << ssy) < 8 ? y.v[r << ssy] : 0;
        uint64_t out = 0;
        for (int x = 0; x < 4; ++x) out |= ((w >> (16 * x)) & 0xFF) << (8 * x);
        c.v[r] = out;
    }
#endif
    return c;
}

// The rows of levels into a window's rows from column 1: the first n, or all eight (those past
// the picture empty, and never read).
inline void store_levels(LfMasks& m, const Levels& lv, int n) {
#if defined(__SSE2__)
    (void)n;
    for (int k = 0; k < 4; ++k) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&m.lvl[2 * k][1]), lv.v[k]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&m.lvl[2 * k + 1][1]), _mm_unpackhi_epi64(lv.v[k], lv.v[k]));
    }
#else
    for (int r = 0; r < n; ++r) std::memcpy(&m.lvl[r][1], &lv.v[r], 8);
#endif
}

// The boards (vertical 4, vertical 8 turned, horizontal 4, horizontal 8) as the window's board
// words, and the arrays of the horizontal edges cleared for those of column 0. A board has no
// cells past the window's columns and rows.
inline void store(LfMasks& m, const uint64_t* e) {
    m.bv4 = e[0];
    m.bv8 = e[1];
    m.bh4 = e[2];
    m.bh8 = e[3];
    m.boards = 1;
    std::memset(m.h4, 0, 8 * sizeof m.h4[0]);
    std::memset(m.h8, 0, 8 * sizeof m.h8[0]);
}

// A window's board words into its arrays (as the cell walk leaves them), boards unset.
inline void expand(LfMasks& m) {
    static_assert(kLfMaxMi == 16, "edge arrays of 16 entries");
    if (!m.boards) return;
    m.c4[0] = m.c8[0] = 0;
    spread<0>(&m.c4[1], m.bv4);
    spread<0>(&m.c8[1], m.bv8);
    for (int x = 9; x <= kLfMaxMi; ++x) m.c4[x] = m.c8[x] = 0;
    uint32_t h4[8], h8[8];
    spread<1>(h4, m.bh4);
    spread<1>(h8, m.bh8);
    for (int r = 0; r < 8; ++r) {
        m.h4[r] |= h4[r];
        m.h8[r] |= h8[r];
    }
    for (int r = 8; r < kLfMaxMi; ++r) m.h4[r] = m.h8[r] = 0;
    m.boards = 0;
}

}  // namespace board

// Masks of a 64x64 superblock over a grid that matches the blocks' own positions (every tile
// on the superblock grid): a block's edges are its rectangle and'ed with column and row
// patterns, and the blocks are found by stepping over them along each row. Without `left` the
// window's column 0 is left out: its edges are read only when the superblock on the left kept
// no masks for this call.
void build_masks_sb64(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row, int mi_col, LfMasks& y, LfMasks& uv,
                      bool left) {
    constexpr int S = 8;
    const int ssy = ctx->chroma_shift_y;
    const int rows = l.mi_rows - mi_row < S ? l.mi_rows - mi_row : S;
    const int cols = l.mi_cols - mi_col < S ? l.mi_cols - mi_col : S;
    if (rows <= 0 || cols <= 0) {
        clear_masks(y);
        clear_masks(uv);
        return;
    }
    const int crows = (rows + (1 << ssy) - 1) >> ssy, ccols = (cols + 1) >> 1;
    static const board::Shapes shapes = board::make_shapes();
    y.rows = rows;
    uv.rows = crows;
    const uint64_t yvalid = board::rect(cols, rows), cvalid = board::rect(ccols, crows);
    // The same on the turned board, where the vertical edges are gathered: a block's rectangle
    // never reaches past the board's last column or row (blocks lie on the grid of their size),
    // so that it turns into the rectangle of the turned size at the turned position.
    const uint64_t yvalid_t = board::rect(rows, cols), cvalid_t = board::rect(crows, ccols);
    uint64_t ye[4] = {}, ce[4] = {};
    board::Levels ylv;
    const ptrdiff_t stride = l.mi_stride;
    mode_info* const* grid = l.owner_origin + static_cast<ptrdiff_t>(mi_row) * stride + mi_col;
    // The superblock's own blocks, each at its top left cell: the first cell (in raster order)
    // not yet reached is always one, and a block reached takes all its cells off the board.
    for (uint64_t todo = yvalid; todo;) {
        const int at = __builtin_ctzll(todo);
        const int r = at >> 3, x = at & 7;
        const mode_info* o = grid[r * stride + x];
        if (!o) {
            todo &= todo - 1;
            continue;
        }
        const int bs = o->sb_type & 15;
        const board::Shape& sh = shapes.v[bs];
        const int bw = sh.bw, bh = sh.bh;
        const int x0 = o->mi_col - mi_col, r0 = o->mi_row - mi_row;
        if (r0 != r || x0 != x || !sh.rect) {
            // Cells of a block from elsewhere: the rest of its run in this row.
            const int next = x0 + bw;
            todo &= ~(static_cast<uint64_t>(bit_range(x, next > x ? (next < S ? next : S) : x + 1)) << (8 * r));
            continue;
        }
        const uint64_t cells = sh.rect << at & yvalid;
        const uint64_t cells_t = sh.rect_t << (8 * x + r) & yvalid_t;
        todo &= ~cells;
        // What block_of gives, with the shape's figures from the table.
        // The flags go into the level's column and the edge-step mask at once, both held in
        // registers: left to the compiler, the inter flag was set as a byte of the stack and
        // read back as a word, which waits for the byte's store to leave (a fifth of the
        // function's time).
        const int ref0 = o->ref_frame[0];
        const int inter = ref0 > 0;
        int keep = -((o->skip != 0) & inter);
        int col = inter ? 2 * ref0 + mode_class(o->mode) : 0;
        asm("" : "+r"(keep), "+r"(col));
        const int level = l.lf_levels[o->segment_id & 7][col];
        if (!level) continue;
        const int t = o->tx_size;
        int tuv = t < sh.uv_tx[ssy] ? t : sh.uv_tx[ssy];
        if (bs < BLOCK_8X8) tuv = 0;
        const int set_y = static_cast<unsigned>(t) < 4 ? t : 4, set_uv = static_cast<unsigned>(tuv) < 4 ? tuv : 4;
        // A skipped inter block has only its outer edges: steps of its size, else of one cell.
        board::add(cells, cells_t, board::kPatterns.v[set_y][sh.lw & keep], board::kPatterns.v[set_y][sh.lh & keep],
                   ye);
        // The block's rows on the board (those past the picture left out).
        board::levels(ylv, bit_range(r0, r0 + bh) & ((1u << rows) - 1), x0, bw, level);
        // Chroma: the cells at even luma columns (and rows, when halved); none for a block
        // of one odd column or row (the rectangle of no width or height is empty).
        const int cx0 = (x0 + 1) >> 1, cr0 = (r0 + (1 << ssy) - 1) >> ssy;
        const int par = (x0 & 1) * 2 + (r0 & 1);
        const uint64_t cr = sh.crect[ssy][par] << (8 * cr0 + cx0) & cvalid;
        const uint64_t cr_t = sh.crect_t[ssy][par] << (8 * cx0 + cr0) & cvalid_t;
        board::add(cr, cr_t, board::kPatterns.v[set_uv][sh.lw_uv & keep],
                   board::kPatterns.v[set_uv][sh.lh_uv[ssy] & keep], ce);
    }
    const board::Levels clv = board::chroma_levels(ylv, ssy);
    board::store(y, ye);
    board::store(uv, ce);
    board::store_levels(y, ylv, rows);
    board::store_levels(uv, clv, crows);
    // Window column 0: the last luma column of the superblock on the left (its levels and top
    // edges), and the chroma cell of its last two columns, often of the same blocks.
    if (mi_col == 0 || !left) return;
    const mode_info* seen[S];
    LfBlock seen_b[S];
    int nseen = 0;
    for (int k = 0; k < 2; ++k) {
        LfMasks& m = k ? uv : y;
        const int sh = k ? ssy : 0, step = 1 << sh;
        mode_info* const* g = grid - (k ? 2 : 1);
        for (int r = 0; r < rows;) {
            const mode_info* o = g[r * stride];
            if (!o) {
                r += step;
                continue;
            }
            const int bh = svac2dec_num_8x8_h[o->sb_type & 15];
            const int r0 = o->mi_row - mi_row;
            int r1 = r0 + bh < rows ? r0 + bh : rows;
            if (r1 <= r) r1 = r + 1;
            int n = 0;
            while (n < nseen && seen[n] != o) ++n;
            if (n == nseen && nseen < S) {
                seen[nseen] = o;
                seen_b[nseen++] = block_of(l, o, ssy);
            }
            const LfBlock b = n < nseen ? seen_b[n] : block_of(l, o, ssy);
            const uint32_t rws = bit_range((r + step - 1) >> sh, (r1 + step - 1) >> sh);
            add_left_cell(m, b, k, rws, rws & aligned_positions(b.hmask >> sh));
            r = ((r1 + step - 1) >> sh) << sh;
        }
    }
}

// Edges left to others: the left edge of the window's first column belongs to the superblock
// on the left, tile borders are not filtered, and the top edges of the last column wait for the
// superblock on the right (when there is one).
__attribute__((always_inline)) inline void trim_masks(LfMasks& m, int last_cb, bool tile_left, bool tile_top, bool defer_last) {
    m.c4[0] = m.c8[0] = 0;
    if (m.boards) {
        // Column 1 is byte 0 of the vertical boards, column last_cb bit last_cb - 1 of every
        // byte of the horizontal ones, row 0 their byte 0 (and row 0 of column 0 in the arrays).
        const uint64_t keep = ~(0x0101010101010101ull << (last_cb - 1));
        if (tile_left) m.bv4 &= ~0xFFull, m.bv8 &= ~0xFFull;
        if (defer_last) m.bh4 &= keep, m.bh8 &= keep;
        if (tile_top) m.bh4 &= ~0xFFull, m.bh8 &= ~0xFFull, m.h4[0] = m.h8[0] = 0;
        return;
    }
    if (tile_left) m.c4[1] = m.c8[1] = 0;
    if (defer_last)
        for (int rb = 0; rb < m.rows; ++rb) {
            m.h4[rb] &= ~(1u << last_cb);
            m.h8[rb] &= ~(1u << last_cb);
        }
    if (tile_top) m.h4[0] = m.h8[0] = 0;
}

// The horizontal edges of columns 1 .. of a window in the rows of `cols`, from origin (and
// from origin2 in the second chroma plane when there is one).
inline void horizontal_pass(const svac2dec_layer& l, const LfMasks& m, uint8_t* origin, uint8_t* origin2, int stride,
                            uint32_t cols) {
    for (int rb = 0; rb < m.rows; ++rb) {
        const uint32_t m4 = m.h4[rb] & cols, m8 = m.h8[rb] & cols;
        if (!(m4 | m8)) continue;
        const ptrdiff_t off = static_cast<ptrdiff_t>(rb) * 8 * stride;
        if (origin2)
            svac2dec_lpf_run2[SVAC2_LPF_RUN_HORIZONTAL](origin + off, origin2 + off, stride, m4, m8, m.lvl[rb], 1,
                                                        l.lfthr);
        else
            svac2dec_lpf_run[SVAC2_LPF_RUN_HORIZONTAL](origin + off, stride, m4, m8, m.lvl[rb], 1, l.lfthr);
    }
}

// Eight lines of edges (columns or rows of a window, from v) as the bytes of a board word, line
// k in byte k: bits shift .. shift + 7 of each, which must hold all its edges.
template <int shift>
inline uint64_t board_lines(const uint32_t* v) {
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i a = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), shift), low);
    const __m128i b = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4)), shift), low);
    const __m128i w = _mm_packs_epi32(a, b);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(w, w)));
#else
    uint64_t r = 0;
    for (int k = 0; k < 8; ++k) r |= static_cast<uint64_t>((v[k] >> shift) & 0xFF) << (8 * k);
    return r;
#endif
}

// The first n bytes of a word set.
inline uint64_t first_bytes(int n) { return n >= 8 ? ~0ull : (1ull << (8 * n)) - 1; }

// Windows of at most 8 x 8 cells (all those that keep boards) go to the edge kernels as boards.
inline bool fits_board(const LfMasks& m, int last_cb) { return m.boards || (m.rows <= 8 && last_cb <= 8); }

// The horizontal edges of columns 1 .. 8 of a window that fits a board, in one call.
inline void horizontal_board(const svac2dec_layer& l, const LfMasks& m, uint8_t* origin, uint8_t* origin2, int stride) {
    const uint64_t rows = first_bytes(m.rows);
    uint64_t m4 = m.bh4, m8 = m.bh8;
    if (!m.boards) m4 = board_lines<1>(m.h4), m8 = board_lines<1>(m.h8);
    m4 &= rows;
    m8 &= rows;
    if (m4 | m8)
        svac2dec_lpf_board[SVAC2_LPF_RUN_HORIZONTAL](origin + 8, origin2 ? origin2 + 8 : nullptr, stride, m4, m8,
                                                     &m.lvl[0][1], l.lfthr);
}

// One plane of a superblock (or both chroma planes at once, `plane` 1 with `both`): the
// horizontal edges left over on the left (all of the previous superblock's when `prev` holds
// them, else the last column of the window), every vertical edge a column at a time, then
// (unless they wait for the superblock on the right) the horizontal edges a row at a time.
void filter_plane(svac2dec_layer& l, const LfMasks& m, const LfMasks* prev, bool hold, int plane, bool both, int mi_row,
                  int mi_col, int ssy) {
    const int ssx = plane ? 1 : 0;
    const int last_cb = l.sb_mi >> ssx;
    const SVAC2_FrameBuffer* f = l.current;
    const int stride = f->stride[plane];
    const ptrdiff_t at = static_cast<ptrdiff_t>((mi_row * 8) >> ssy) * stride + ((mi_col * 8) >> ssx) - 8;
    uint8_t* origin = f->plane[plane] + at;
    uint8_t* origin2 = both ? f->plane[plane + 1] + at : nullptr;
    if (prev) {
        uint8_t* const p = origin - (last_cb * 8);
        uint8_t* const p2 = origin2 ? origin2 - (last_cb * 8) : nullptr;
        if (fits_board(*prev, last_cb))
            horizontal_board(l, *prev, p, p2, stride);
        else
            horizontal_pass(l, *prev, p, p2, stride, ~1u);
    } else {
        horizontal_pass(l, m, origin, origin2, stride, 1u);
    }
    if (fits_board(m, last_cb)) {
        const uint64_t cols = first_bytes(last_cb);
        uint64_t m4 = m.bv4, m8 = m.bv8;
        if (!m.boards) m4 = board_lines<0>(&m.c4[1]), m8 = board_lines<0>(&m.c8[1]);
        m4 &= cols;
        m8 &= cols;
        if (m4 | m8)
            svac2dec_lpf_board[SVAC2_LPF_RUN_VERTICAL](origin + 8, origin2 ? origin2 + 8 : nullptr, stride, m4, m8,
                                                       &m.lvl[0][1], l.lfthr);
        if (!hold) horizontal_board(l, m, origin, origin2, stride);
        return;
    }
    for (int cb = 1; cb <= last_cb; ++cb) {
        if (!(m.c4[cb] | m.c8[cb])) continue;
        if (origin2)
            svac2dec_lpf_run2[SVAC2_LPF_RUN_VERTICAL](origin + cb * 8, origin2 + cb * 8, stride, m.c4[cb], m.c8[cb],
                                                      &m.lvl[0][cb], kLvlStride, l.lfthr);
        else
            svac2dec_lpf_run[SVAC2_LPF_RUN_VERTICAL](origin + cb * 8, stride, m.c4[cb], m.c8[cb], &m.lvl[0][cb],
                                                     kLvlStride, l.lfthr);
    }
    if (!hold) horizontal_pass(l, m, origin, origin2, stride, ~1u);
}

}  // namespace

void svac2dec_lf_build_masks(SVAC2_Context* ctx, svac2dec_layer* l, int mi_row, int mi_col, svac2dec_lf_masks* y,
                             svac2dec_lf_masks* uv, int by_blocks) {
    if (by_blocks && l->sb_mi == 8) {
        build_masks_sb64(ctx, *l, mi_row, mi_col, *y, *uv, true);
        board::expand(*y);
        board::expand(*uv);
    } else
        build_masks(ctx, *l, mi_row, mi_col, *y, *uv, true);
}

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
    // Window column 0 is read only without the masks of the superblock on the left.
    const bool on_grid = tiles_on_grid(*l);
    if (S == 8 && on_grid)
        build_masks_sb64(ctx, *l, mi_row, mi_col, y, uv, !have_prev);
    else
        build_masks(ctx, *l, mi_row, mi_col, y, uv, !(have_prev && on_grid));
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
    filter_plane(*l, y, py, hold, 0, false, mi_row, mi_col, 0);
    // The chroma planes share their edges and levels: one pass over both when they share a pitch.
    if (l->current->stride[1] == l->current->stride[2]) {
        filter_plane(*l, uv, puv, hold, 1, true, mi_row, mi_col, ssy);
    } else {
        filter_plane(*l, uv, puv, hold, 1, false, mi_row, mi_col, ssy);
        filter_plane(*l, uv, puv, hold, 2, false, mi_row, mi_col, ssy);
    }
    st.pending = hold ? slot + 1 : 0;
    st.frame = l->current;
    st.mi_row = mi_row;
    st.mi_col = mi_col;
}
