// Motion vectors and inter prediction of SVAC 2.0 blocks.
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "svac2dec_context.h"
#include "svac2dec_log.h"
#include "svac2dec_mvsearch.h"

namespace {

constexpr const char* kSrc = "lib\\svac2dec_inter";

constexpr int8_t kSearch[16][8][2] = {
    {{-1, 0}, {0, -1}, {-1, -1}, {-2, 0}, {0, -2}, {-2, -1}, {-1, -2}, {-2, -2}},
    {{-1, 0}, {0, -1}, {-1, -1}, {-2, 0}, {0, -2}, {-2, -1}, {-1, -2}, {-2, -2}},
    {{-1, 0}, {0, -1}, {-1, -1}, {-2, 0}, {0, -2}, {-2, -1}, {-1, -2}, {-2, -2}},
    {{-1, 0}, {0, -1}, {-1, -1}, {-2, 0}, {0, -2}, {-2, -1}, {-1, -2}, {-2, -2}},
    {{0, -1}, {-1, 0}, {1, -1}, {-1, -1}, {0, -2}, {-2, 0}, {-2, -1}, {-1, -2}},
    {{-1, 0}, {0, -1}, {-1, 1}, {-1, -1}, {-2, 0}, {0, -2}, {-1, -2}, {-2, -1}},
    {{-1, 0}, {0, -1}, {-1, 1}, {1, -1}, {-1, -1}, {-3, 0}, {0, -3}, {-3, -3}},
    {{0, -1}, {-1, 0}, {2, -1}, {-1, -1}, {-1, 1}, {0, -3}, {-3, 0}, {-3, -3}},
    {{-1, 0}, {0, -1}, {-1, 2}, {-1, -1}, {1, -1}, {-3, 0}, {0, -3}, {-3, -3}},
    {{-1, 1}, {1, -1}, {-1, 2}, {2, -1}, {-1, -1}, {-3, 0}, {0, -3}, {-3, -3}},
    {{0, -1}, {-1, 0}, {4, -1}, {-1, 2}, {-1, -1}, {0, -3}, {-3, 0}, {2, -1}},
    {{-1, 0}, {0, -1}, {-1, 4}, {2, -1}, {-1, -1}, {-3, 0}, {0, -3}, {-1, 2}},
    {{-1, 3}, {3, -1}, {-1, 4}, {4, -1}, {-1, -1}, {-1, 0}, {0, -1}, {-1, 6}},
    {{-1, 3}, {3, -1}, {-1, 4}, {7, -1}, {-1, -1}, {-1, 0}, {0, -1}, {6, -1}},
    {{-1, 3}, {3, -1}, {-1, 7}, {4, -1}, {-1, -1}, {-1, 0}, {0, -1}, {-1, 6}},
    {{-1, 3}, {3, -1}, {-1, 7}, {7, -1}, {-1, -1}, {-1, 0}, {0, -1}, {-1, 6}},
};
// The rectangle the search positions of each size span.
struct SearchBounds {
    int8_t min_dr, max_dr, min_dc, max_dc;
};
constexpr std::array<SearchBounds, 16> make_search_bounds() {
    std::array<SearchBounds, 16> t{};
    for (int bs = 0; bs < 16; ++bs) {
        SearchBounds b{127, -128, 127, -128};
        for (int i = 0; i < 8; ++i) {
            const int dr = kSearch[bs][i][0], dc = kSearch[bs][i][1];
            if (dr < b.min_dr) b.min_dr = static_cast<int8_t>(dr);
            if (dr > b.max_dr) b.max_dr = static_cast<int8_t>(dr);
            if (dc < b.min_dc) b.min_dc = static_cast<int8_t>(dc);
            if (dc > b.max_dc) b.max_dc = static_cast<int8_t>(dc);
        }
        t[bs] = b;
    }
    return t;
}
constexpr std::array<SearchBounds, 16> kSearchBounds = make_search_bounds();
const uint8_t kSubSel[4][2] = {{1, 2}, {1, 3}, {3, 2}, {3, 3}};
const uint8_t kCounterCtx[19] = {2, 3, 4, 1, 3, 9, 0, 9, 9, 5, 5, 9, 5, 9, 9, 9, 9, 9, 6};

// By mode: 9 for the intra modes (0-36), then nearest, near, zero, new; 0 past them.
constexpr std::array<uint8_t, 42> make_mode_counters() {
    std::array<uint8_t, 42> t{};
    for (int m = 0; m <= 36; ++m) t[m] = 9;
    t[ZEROMV] = 3;
    t[NEWMV] = 1;
    return t;
}
constexpr std::array<uint8_t, 42> kModeCounter = make_mode_counters();

// A table look-up without branches: neighbours' modes are as unpredictable as the picture.
inline int mode_counter(int mode) {
    int i = mode < 0 ? 0 : mode;
    i = i > 41 ? 41 : i;
    return kModeCounter[i];
}

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The block's candidate neighbours, looked up once for all of its searches (the first two
// positions at once, the rest when a search goes past them): the record at each of its eight
// search positions (svac2dec_mv_scan_empty, whose references match no search,
// outside the picture rows or the tile's columns and where nothing is decoded yet: kept in the
// scan's m), the co-located record of the previous picture, and the clamp of candidate vectors.
struct Neighbours {
    const int8_t (*pos)[2];  // the positions (row, column offsets)
    const mode_info* prev;
    int lo_col, hi_col, lo_row, hi_row;
    svac2dec_mv_scan scan;  // the same records (empty ones for null) and clamp, for the scan
    mode_info* const* here;  // the block's cell of the grid
    bool inside;             // every search position inside the picture rows and tile columns
    bool rest;               // positions 2-7 and prev gathered (gather_rest)
};

// The first two search positions (what the mode context reads, and where most searches end),
// the clamps and where the block lies; the other positions and the previous picture's record
// wait for gather_rest.
void gather_near(SVAC2_Context* ctx, Neighbours* nb) {
    const auto& xd = ctx->xd;
    const svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    const int bs = xd.mi->sb_type;
    const int c0 = xd.tile->mi_col_start, c1 = xd.tile->mi_col_end;
    const SearchBounds& b = kSearchBounds[bs];
    mode_info* const* here = l.owner_origin + static_cast<ptrdiff_t>(xd.mi_row) * l.mi_stride + xd.mi_col;
    nb->here = here;
    nb->pos = kSearch[bs];
    svac2dec_mv_scan& sc = nb->scan;
    nb->inside = xd.mi_row + b.min_dr >= 0 && xd.mi_row + b.max_dr < l.mi_rows && xd.mi_col + b.min_dc >= c0 &&
                 xd.mi_col + b.max_dc < c1;
    if (nb->inside) {
        // Every position inside: no test per position.
        if (__builtin_expect(ctx->search_stride != l.mi_stride, 0)) {
            for (int s = 0; s < 16; ++s)
                for (int i = 0; i < 8; ++i)
                    ctx->search_offsets[s][i] = kSearch[s][i][0] * l.mi_stride + kSearch[s][i][1];
            ctx->search_stride = l.mi_stride;
        }
        const int32_t* off = ctx->search_offsets[bs];
        for (int i = 0; i < 2; ++i) {
            const mode_info* m = here[off[i]];
            sc.m[i] = m ? m : &svac2dec_mv_scan_empty;
        }
    } else {
        for (int i = 0; i < 2; ++i) {
            const int dr = kSearch[bs][i][0], dc = kSearch[bs][i][1];
            const int r = xd.mi_row + dr, c = xd.mi_col + dc;
            const mode_info* m = r >= 0 && r < l.mi_rows && c >= c0 && c < c1 ? here[dr * l.mi_stride + dc] : nullptr;
            sc.m[i] = m ? m : &svac2dec_mv_scan_empty;
        }
    }
    nb->rest = false;
    const int bw8 = bs < BLOCK_8X8 ? 1 : svac2dec_num_8x8_w[bs];
    const int bh8 = bs < BLOCK_8X8 ? 1 : svac2dec_num_8x8_h[bs];
    nb->lo_col = xd.mb_to_left_edge - 64 * (bw8 + 1);
    nb->hi_col = xd.mb_to_right_edge + 64 * (bw8 + 1);
    nb->lo_row = xd.mb_to_top_edge - 64 * (bh8 + 1);
    nb->hi_row = xd.mb_to_bottom_edge + 64 * (bh8 + 1);
    sc.sign_bias = l.ref_sign_bias;
    // The bounds lie below and above 0 (the block starts inside the picture: its far edge lies
    // at most a block less one unit outside), and every vector component fits 16 bits:
    // saturated bounds clamp alike, each on its one side.
    sc.lo_row = static_cast<int16_t>(nb->lo_row < -32768 ? -32768 : nb->lo_row);
    sc.hi_row = static_cast<int16_t>(nb->hi_row > 32767 ? 32767 : nb->hi_row);
    sc.lo_col = static_cast<int16_t>(nb->lo_col < -32768 ? -32768 : nb->lo_col);
    sc.hi_col = static_cast<int16_t>(nb->hi_col > 32767 ? 32767 : nb->hi_col);
}

// Search positions 2-7 and the co-located record of the previous picture, once per block.
void gather_rest(SVAC2_Context* ctx, Neighbours* nb) {
    if (nb->rest) return;
    nb->rest = true;
    const auto& xd = ctx->xd;
    const svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    const int bs = xd.mi->sb_type;
    mode_info* const* here = nb->here;
    svac2dec_mv_scan& sc = nb->scan;
    if (nb->inside) {
        const int32_t* off = ctx->search_offsets[bs];
        for (int i = 2; i < 8; ++i) {
            const mode_info* m = here[off[i]];
            sc.m[i] = m ? m : &svac2dec_mv_scan_empty;
        }
    } else {
        const int c0 = xd.tile->mi_col_start, c1 = xd.tile->mi_col_end;
        for (int i = 2; i < 8; ++i) {
            const int dr = kSearch[bs][i][0], dc = kSearch[bs][i][1];
            const int r = xd.mi_row + dr, c = xd.mi_col + dc;
            const mode_info* m = r >= 0 && r < l.mi_rows && c >= c0 && c < c1 ? here[dr * l.mi_stride + dc] : nullptr;
            sc.m[i] = m ? m : &svac2dec_mv_scan_empty;
        }
    }
    nb->prev = nullptr;
    if (ctx->use_prev_mvs && ctx->prev_owner_origin && xd.mi_row < ctx->prev_mi_rows && xd.mi_col < ctx->prev_mi_cols)
        nb->prev = ctx->prev_owner_origin[static_cast<ptrdiff_t>(xd.mi_row) * ctx->prev_mi_stride + xd.mi_col];
    sc.prev = nb->prev ? nb->prev : &svac2dec_mv_scan_empty;
}

struct Search {
    const Neighbours& nb;
    const int32_t* sign_bias;
    int R;
    svac2dec_mv list[2] = {{0, 0}, {0, 0}};
    int n = 0;
    bool done = false;

    void add(svac2dec_mv v) {
        if (done) return;
        v.col = static_cast<int16_t>(clampi(v.col, nb.lo_col, nb.hi_col));
        v.row = static_cast<int16_t>(clampi(v.row, nb.lo_row, nb.hi_row));
        if (n == 0) {
            list[0] = v;
            n = 1;
        } else if (v != list[0]) {
            list[1] = v;
            n = 2;
            done = true;
        }
    }
    svac2dec_mv signed_mv(svac2dec_mv v, int r) const {
        if (sign_bias[r] != sign_bias[R]) {
            v.row = static_cast<int16_t>(-v.row);
            v.col = static_cast<int16_t>(-v.col);
        }
        return v;
    }
    void finish(const svac2dec_block_state& xd) {
        if (!done && n == 1) list[1] = svac2dec_mv{0, 0};
        for (auto& v : list) {
            v.col = static_cast<int16_t>(clampi(v.col, xd.mb_to_left_edge - 128, xd.mb_to_right_edge + 128));
            v.row = static_cast<int16_t>(clampi(v.row, xd.mb_to_top_edge - 128, xd.mb_to_bottom_edge + 128));
        }
    }
    // Positions 1-2 (with an optional quarter).
    void first(int block) {
        for (int i = 0; i < 2 && !done; ++i) {
            const mode_info* m = nb.scan.m[i];
            for (int k = 0; k < 2; ++k) {
                if (m->ref_frame[k] != R) continue;
                if (block >= 0 && m->sb_type < BLOCK_8X8) {
                    // A position in the left column takes the quarter's left neighbour.
                    add(m->bmi[kSubSel[block][nb.pos[i][1] != 0 ? 0 : 1]].mv[k]);
                } else {
                    add(m->mv[k]);
                }
                break;
            }
        }
    }
    void rest_same(int from) {
        // Once two candidates are found nothing can change the list.
        for (int i = from; i < 8 && !done; ++i) {
            const mode_info* m = nb.scan.m[i];
            if (m->ref_frame[0] == R) add(m->mv[0]);
            else if (m->ref_frame[1] == R) add(m->mv[1]);
        }
    }
    void prev_same() {
        if (done) return;
        const mode_info* p = nb.prev;
        if (!p) return;
        if (p->ref_frame[0] == R) add(p->mv[0]);
        else if (p->ref_frame[1] == R) add(p->mv[1]);
    }
    void others() {
        for (int i = 0; i < 8 && !done; ++i) {
            const mode_info* m = nb.scan.m[i];
            const int r0 = m->ref_frame[0], r1 = m->ref_frame[1];
            if (r0 > 0 && r0 != R) add(signed_mv(m->mv[0], r0));
            if (r1 > 0 && r1 != R) add(signed_mv(m->mv[1], r1));
        }
    }
    void prev_others() {
        if (done) return;
        const mode_info* p = nb.prev;
        if (!p) return;
        const int r0 = p->ref_frame[0], r1 = p->ref_frame[1];
        if (r0 > 0 && r0 != R) add(signed_mv(p->mv[0], r0));
        if (r1 > 0 && r1 != R && p->mv[1] != p->mv[0]) add(signed_mv(p->mv[1], r1));
    }
};

Search make_search(SVAC2_Context* ctx, const Neighbours& nb, int R) {
    return Search{nb, ctx->layers[ctx->cur_layer].ref_sign_bias, R};
}

// A vector from its components as one 32-bit value. The vectors of the search are worked on
// in registers and stored whole: a vector stored a component at a time and then read whole
// cannot be forwarded from the stores, and the read waits for them to reach the cache.
static_assert(sizeof(svac2dec_mv) == 4 && offsetof(svac2dec_mv, row) == 0 && offsetof(svac2dec_mv, col) == 2,
              "vector layout");
inline svac2dec_mv mv_of(int row, int col) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint32_t b = static_cast<uint16_t>(row) | static_cast<uint32_t>(static_cast<uint16_t>(col)) << 16;
    svac2dec_mv v;
    std::memcpy(&v, &b, 4);
    return v;
#else
    return svac2dec_mv{static_cast<int16_t>(row), static_cast<int16_t>(col)};
#endif
}

// A candidate clamped to the block's surroundings.
inline svac2dec_mv clamp_to_block(const svac2dec_block_state& xd, svac2dec_mv v) {
    return mv_of(clampi(v.row, xd.mb_to_top_edge - 128, xd.mb_to_bottom_edge + 128),
                 clampi(v.col, xd.mb_to_left_edge - 128, xd.mb_to_right_edge + 128));
}

// The whole search of a block of 8x8 or more: the candidate scan, then the clamp to the block's
// surroundings.
int find_mv_refs(SVAC2_Context* ctx, Neighbours& nb, int R, svac2dec_mv out[2]) {
    gather_rest(ctx, &nb);
    svac2dec_mv found[2] = {{0, 0}, {0, 0}};
    const int n = svac2dec_mv_scan_run(&nb.scan, R, found);
    out[0] = clamp_to_block(ctx->xd, found[0]);
    out[1] = clamp_to_block(ctx->xd, found[1]);
    return n;
}

// The first candidate of that search alone, clamped alike.
svac2dec_mv find_nearest_mv(SVAC2_Context* ctx, Neighbours& nb, int R) {
    svac2dec_mv v{0, 0};
    // Most searches end at the first or the second position: the others only when they do not.
    if (!svac2dec_mv_scan_first_near(&nb.scan, R, &v)) {
        gather_rest(ctx, &nb);
        svac2dec_mv found[2] = {{0, 0}, {0, 0}};
        svac2dec_mv_scan_first_run(&nb.scan, R, found);
        v = found[0];
    }
    return clamp_to_block(ctx->xd, v);
}

int find_mv_refs_first(SVAC2_Context* ctx, const Neighbours& nb, int R, int block, svac2dec_mv out[2]) {
    Search s = make_search(ctx, nb, R);
    s.first(block);
    s.finish(ctx->xd);
    out[0] = s.list[0];
    out[1] = s.list[1];
    return s.n;
}

int find_mv_refs_rest(SVAC2_Context* ctx, const Neighbours& nb, int R, svac2dec_mv out[2]) {
    Search s = make_search(ctx, nb, R);
    s.rest_same(2);
    s.prev_same();
    s.others();
    s.prev_others();
    s.finish(ctx->xd);
    out[0] = s.list[0];
    out[1] = s.list[1];
    return s.n;
}

// Both components within (-64, 64).
inline bool small_mv(svac2dec_mv v) {
    return (static_cast<unsigned>(v.row + 63) < 127u) & (static_cast<unsigned>(v.col + 63) < 127u);
}

// The vector at the picture's precision: odd components move one step towards 0 unless high
// precision is allowed and both components lie within (-64, 64).
inline svac2dec_mv lowered_mv(svac2dec_mv v, int allow_hp) {
    const bool use_hp = allow_hp && (v.row < 64 && v.row > -64) && (v.col < 64 && v.col > -64);
    if (use_hp) return v;
    int row = v.row, col = v.col;
    if (row & 1) row = row > 0 ? row - 1 : row + 1;
    if (col & 1) col = col > 0 ? col - 1 : col + 1;
    return mv_of(row, col);
}

void lower_mv_precision(svac2dec_mv* v, int allow_hp) { *v = lowered_mv(*v, allow_hp); }

void merge_rest(svac2dec_mv A[2], int v, const svac2dec_mv B[2], int u) {
    if (v >= 2 || u <= 0) return;
    if (v == 0) {
        A[0] = B[0];
        A[1] = B[1];
    } else if (B[0] != A[0]) {
        A[1] = B[0];
    } else if (B[1] != A[0]) {
        A[1] = B[1];
    }
}

int inter_mode_context(const Neighbours& nb) {
    int sum = 0;
    for (int i = 0; i < 2; ++i) {
        const int c = mode_counter(nb.scan.m[i]->mode);
        sum += nb.scan.m[i] != &svac2dec_mv_scan_empty ? c : 0;
    }
    return kCounterCtx[sum > 18 ? 18 : sum];
}

bool valid_component(int v) { return v >= -16383 && v <= 16382; }

int assign_mv(SVAC2_Context* ctx, int mode, const svac2dec_mv near[2], svac2dec_mv dst[2], const svac2dec_mv ref[2],
              const svac2dec_mv nearest[2], int compound) {
    const int n = compound ? 2 : 1;
    switch (mode) {
        case NEARESTMV:
            for (int i = 0; i < n; ++i) dst[i] = nearest[i];
            return 1;
        case NEARMV:
            for (int i = 0; i < n; ++i) dst[i] = near[i];
            return 1;
        case ZEROMV:
            for (int i = 0; i < n; ++i) dst[i] = svac2dec_mv{0, 0};
            return 1;
        case NEWMV: {
            bool ok = true;
            const int bs = ctx->xd.mi->sb_type;
            const int reduced = bs >= BLOCK_8X8 && !compound;
            for (int i = 0; i < n; ++i) {
                const int use_hp = (ctx->hdr.allow_high_precision_mv != 0) & small_mv(ref[i]);
                int dr = 0, dc = 0;
                svac2dec_read_mv_diff(&ctx->bd, &ctx->fc.mv, &dr, &dc, use_hp, reduced);
                const int16_t row = static_cast<int16_t>(ref[i].row + dr), col = static_cast<int16_t>(ref[i].col + dc);
                dst[i] = mv_of(row, col);
                ok = ok && valid_component(row) && valid_component(col);
            }
            return ok ? 1 : 0;
        }
        default:
            return 0;
    }
}

inline uint32_t mv_bits(svac2dec_mv v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

bool need_filter_symbol(const mode_info* mi) {
    const int n = mi->ref_frame[1] > 0 ? 2 : 1;
    auto frac = [](svac2dec_mv v) { return (v.row & 15) != 0 || (v.col & 15) != 0; };
    if (mi->sb_type >= BLOCK_8X8) {
        // Any fraction in the block's vectors (the second counts for a compound block).
        const uint32_t second = n == 2 ? mv_bits(mi->mv[1]) : 0;
        return ((mv_bits(mi->mv[0]) | second) & 0x000F000Fu) != 0;
    }
    for (const auto& b : mi->bmi)
        for (int i = 0; i < n; ++i)
            if (frac(b.mv[i])) return true;
    return false;
}

}  // namespace

int svac2dec_read_inter_mode(SVAC2_Context* ctx, int mode_context);

namespace {

// The vectors of a block below 8x8: each quarter's mode and vector (out of line: the rarer
// case, and it keeps the hot path's code small).
__attribute__((noinline)) void read_sub8x8_mvs(SVAC2_Context* ctx, Neighbours& nb, mode_info* mi, int mctx,
                                               int nref, int compound) {
    gather_rest(ctx, &nb);
    const int bs = mi->sb_type;
    svac2dec_mv near[2] = {};
    svac2dec_mv ref_mvs[6][2] = {};  // candidates by reference (checked to be 1-5 by the caller)
    const int w4 = svac2dec_num_4x4_w[bs], h4 = svac2dec_num_4x4_h[bs];
    svac2dec_mv best[2] = {}, B[2][2] = {};
    int u[2] = {0, 0};
    for (int i = 0; i < nref; ++i) {
        const int R = mi->ref_frame[i];
        svac2dec_mv* A = ref_mvs[R];
        const int v = find_mv_refs_first(ctx, nb, R, -1, A);
        u[i] = find_mv_refs_rest(ctx, nb, R, B[i]);
        merge_rest(A, v, B[i], u[i]);
        lower_mv_precision(&A[0], ctx->hdr.allow_high_precision_mv);
        lower_mv_precision(&A[1], ctx->hdr.allow_high_precision_mv);
        best[i] = A[0];
        near[i] = A[1];
    }
    int b_mode = ZEROMV;
    for (int y = 0; y < 2; y += h4) {
        for (int x = 0; x < 2; x += w4) {
            const int j = 2 * y + x;
            b_mode = svac2dec_read_inter_mode(ctx, mctx);
            svac2dec_mv qnearest[2] = {}, qnear[2] = {};
            if (b_mode == NEARESTMV || b_mode == NEARMV) {
                for (int i = 0; i < nref; ++i) {
                    svac2dec_mv A[2];
                    const int c = find_mv_refs_first(ctx, nb, mi->ref_frame[i], j, A);
                    merge_rest(A, c, B[i], u[i]);
                    qnear[i] = svac2dec_mv{0, 0};
                    if (j == 0) {
                        qnearest[i] = A[0];
                        qnear[i] = A[1];
                    } else if (j == 1 || j == 2) {
                        qnearest[i] = mi->bmi[0].mv[i];
                        for (const auto& cand : A)
                            if (cand != qnearest[i]) {
                                qnear[i] = cand;
                                break;
                            }
                    } else {
                        qnearest[i] = mi->bmi[2].mv[i];
                        const svac2dec_mv cands[4] = {mi->bmi[1].mv[i], mi->bmi[0].mv[i], A[0], A[1]};
                        for (const auto& cand : cands)
                            if (cand != qnearest[i]) {
                                qnear[i] = cand;
                                break;
                            }
                    }
                }
            }
            svac2dec_mv tmp[2] = {};
            if (!assign_mv(ctx, b_mode, qnear, tmp, best, qnearest, compound)) break;
            for (int i = 0; i < nref; ++i) mi->bmi[j].mv[i] = tmp[i];
            if (h4 == 2) mi->bmi[j + 2].mv[0] = mi->bmi[j].mv[0], mi->bmi[j + 2].mv[1] = mi->bmi[j].mv[1];
            if (w4 == 2) mi->bmi[j + 1].mv[0] = mi->bmi[j].mv[0], mi->bmi[j + 1].mv[1] = mi->bmi[j].mv[1];
        }
    }
    mi->mode = b_mode;
    mi->mv[0] = mi->bmi[3].mv[0];
    mi->mv[1] = mi->bmi[3].mv[1];
}

}  // namespace

namespace {
// The mode tree is a chain (zero, nearest, then near or new): its decisions in a row on the
// decoder's state in registers, no walk over the tree's table.
__attribute__((always_inline)) inline int read_inter_mode(SVAC2_Context* ctx, int mode_context) {
    const uint8_t* probs = ctx->fc.inter_mode_probs[mode_context];
    svac2dec_bool_local b(&ctx->bd);
    int mode = ZEROMV;
    if (b.read(probs[0])) mode = b.read(probs[1]) ? NEARMV + 2 * b.read(probs[2]) : NEARESTMV;
    b.store();
    return mode;
}

// The interpolation filter of a block whose vectors need one: its context from the neighbours'
// filters (a missing or intra neighbour counts as 4: the kind both agree on, the one given when
// the other is 4, else 4), then the tree written out: 0, else 2, else 1 or 3, on the decoder's
// state in registers. Inline in the block's reader.
__attribute__((always_inline)) inline int read_switchable_filter(SVAC2_Context* ctx) {
    const mode_info* A = ctx->xd.above;
    const mode_info* L = ctx->xd.left;
    const int l = (L && L->ref_frame[0] > 0) ? L->interp_filter : 4;
    const int a = (A && A->ref_frame[0] > 0) ? A->interp_filter : 4;
    const int c = l == a ? l : l == 4 ? a : a == 4 ? l : 4;
    const uint8_t* probs = ctx->fc.switchable_interp_probs[c > 4 ? 4 : c];
    svac2dec_bool_local b(&ctx->bd);
    int filter = 0;
    if (b.read(probs[0])) filter = b.read(probs[1]) ? 2 : 1 + 2 * b.read(probs[2]);
    b.store();
    return filter;
}

// The block's tap table (the regular one for a kind out of range, as svac2dec_get_filter_kernel
// leaves it); the table look-up inline for the decoder's kinds.
inline const svac2dec_interp_kernel* block_kernel(int filter) {
    if (static_cast<unsigned>(filter) <= SVAC2_FILTER_BILINEAR) return svac2dec_filter_kernels[filter];
    const svac2dec_interp_kernel* kernel = svac2dec_get_filter_kernel(filter);
    return kernel ? kernel : svac2dec_filter_kernels[SVAC2_FILTER_REGULAR];
}
}  // namespace

int svac2dec_read_inter_mode(SVAC2_Context* ctx, int mode_context) { return read_inter_mode(ctx, mode_context); }

int svac2dec_read_switchable_filter(SVAC2_Context* ctx);
int svac2dec_read_switchable_filter(SVAC2_Context* ctx) { return read_switchable_filter(ctx); }

// A reference is usable while it is still in its slot: a refresh unit after the header clears
// them.
unsigned svac2dec_usable_refs(SVAC2_Context* ctx) {
    const svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    unsigned usable = 0;
    for (int r = 1; r <= 5; ++r) {
        const int slot = l.ref_slot[r - 1];
        if (slot >= 0 && slot < SVAC2_REF_SLOTS && l.ref_pic[r - 1] && ctx->slots[slot].used &&
            ctx->slots[slot].picture == l.ref_pic[r - 1])
            usable |= 1u << r;
    }
    return usable;
}

// The mode information of an inter block after its references (which the block's reader
// reads first).
int svac2dec_read_inter_block_mode_info(SVAC2_Context* ctx) {
    mode_info* mi = ctx->xd.mi;
    const int compound = mi->ref_frame[1] > 0;
    const int nref = compound ? 2 : 1;
    for (int i = 0; i < nref; ++i) {
        const int r = mi->ref_frame[i];
        if (static_cast<unsigned>(r) > 5 || !((ctx->xd.usable_refs >> r) & 1)) {
            svac2dec_log("KL_SVAC2DEC:block names reference %d the picture does not have\n", r);
            return -8;
        }
    }
    Neighbours nb;
    gather_near(ctx, &nb);
    const int mctx = inter_mode_context(nb);
    const int bs = mi->sb_type;
    svac2dec_mv nearest[2] = {}, near[2] = {};
    if (ctx->seg.enabled && (ctx->seg.feature_mask[mi->segment_id] & 8)) {
        mi->mode = ZEROMV;
        if (bs < BLOCK_8X8) {
            svac2dec_check_failed("0 && \"Invalid usage of segment feature on small blocks\"", kSrc, 846);
            return 0;
        }
    } else if (bs >= BLOCK_8X8) {
        mi->mode = read_inter_mode(ctx, mctx);
        if (mi->mode == NEARMV) {
            for (int i = 0; i < nref; ++i) {
                svac2dec_mv A[2];
                find_mv_refs(ctx, nb, mi->ref_frame[i], A);
                nearest[i] = lowered_mv(A[0], ctx->hdr.allow_high_precision_mv);
                near[i] = lowered_mv(A[1], ctx->hdr.allow_high_precision_mv);
            }
        } else if (mi->mode != ZEROMV) {
            // NEAREST and NEW take the nearest candidate alone (NEW as the base of its vector).
            for (int i = 0; i < nref; ++i) {
                nearest[i] = lowered_mv(find_nearest_mv(ctx, nb, mi->ref_frame[i]), ctx->hdr.allow_high_precision_mv);
            }
        }
    }
    if (bs >= BLOCK_8X8) {
        if (!assign_mv(ctx, mi->mode, near, mi->mv, nearest, nearest, compound)) svac2dec_log("KL_SVAC2DEC:mv error\n");
    } else {
        read_sub8x8_mvs(ctx, nb, mi, mctx, nref, compound);
    }
    if (ctx->hdr.interp_filter == 5)
        mi->interp_filter = static_cast<uint8_t>(need_filter_symbol(mi) ? read_switchable_filter(ctx) : 0);
    else
        mi->interp_filter = static_cast<uint8_t>(ctx->hdr.interp_filter);
    return 0;
}

namespace {

svac2dec_mv average_split(const mode_info* mi, int r, int i, int ssx, int ssy) {
    auto avg = [](int s, int n) { return n == 2 ? (s < 0 ? (s - 1) / 2 : (s + 1) / 2) : (s < 0 ? (s - 2) / 4 : (s + 2) / 4); };
    if (!ssx && !ssy) return mi->bmi[i].mv[r];
    if (!ssx && ssy) {
        return {static_cast<int16_t>(avg(mi->bmi[i].mv[r].row + mi->bmi[i + 2].mv[r].row, 2)),
                static_cast<int16_t>(avg(mi->bmi[i].mv[r].col + mi->bmi[i + 2].mv[r].col, 2))};
    }
    if (ssx && !ssy) {
        return {static_cast<int16_t>(avg(mi->bmi[i].mv[r].row + mi->bmi[i + 1].mv[r].row, 2)),
                static_cast<int16_t>(avg(mi->bmi[i].mv[r].col + mi->bmi[i + 1].mv[r].col, 2))};
    }
    int sr = 0, sc = 0;
    for (const auto& b : mi->bmi) {
        sr += b.mv[r].row;
        sc += b.mv[r].col;
    }
    return {static_cast<int16_t>(avg(sr, 4)), static_cast<int16_t>(avg(sc, 4))};
}

// The reference area (x0, y0, bw x bh) with the picture's edge samples repeated outside it:
// per row, a run of the first sample, the samples inside, a run of the last sample.
// The rows go in three runs (above the picture, inside, below) with no clamp per row; the
// row copies stay library calls.
void build_mc_border(const uint8_t* src, int stride, uint8_t* dst, int b_w, int x0, int y0, int bw, int bh, int W, int H) {
    const int left = clampi(-x0, 0, bw);                 // outputs left of column 0
    const int right = clampi(x0 + bw - W, 0, bw - left);  // outputs right of column W - 1
    const int inside = bw - left - right;
    auto put = [&](const uint8_t* row, uint8_t* out) {
        if (left) std::memset(out, row[0], static_cast<size_t>(left));
        if (inside > 0) std::memcpy(out + left, row + x0 + left, static_cast<size_t>(inside));
        if (right) std::memset(out + left + inside, row[W - 1], static_cast<size_t>(right));
    };
    // The rows above the picture repeat its first row, those below its last: three runs of
    // rows with no clamp per row.
    const int above = clampi(-y0, 0, bh);                  // rows above row 0
    const int below = clampi(y0 + bh - H, 0, bh - above);  // rows below row H - 1
    const int middle = bh - below;
    uint8_t* out = dst;
    for (int k = 0; k < above; ++k, out += b_w) put(src, out);
    if (above < middle) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y0 + above) * stride;
        for (int k = above; k < middle; ++k, out += b_w, row += stride) put(row, out);
    }
    if (below) {
        const uint8_t* last = src + static_cast<ptrdiff_t>(H - 1) * stride;
        for (int k = middle; k < bh; ++k, out += b_w) put(last, out);
    }
}

void build_inter_predictor(SVAC2_Context* ctx, int plane, int block, int bw, int bh, int x, int y, int w, int h) {
    svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    const svac2dec_block_state& xd = ctx->xd;
    const mode_info* mi = xd.mi;
    const int ssx = plane ? 1 : 0, ssy = plane ? ctx->chroma_shift_y : 0;
    const int nref = mi->ref_frame[1] > 0 ? 2 : 1;
    SVAC2_FrameBuffer* cur = l.current;
    uint8_t* dst = xd.dst[plane] + static_cast<ptrdiff_t>(y) * cur->stride[plane] + x;
    for (int r = 0; r < nref; ++r) {
        const int R = mi->ref_frame[r];
        const SVAC2_FrameBuffer* ref = l.ref_pic[R - 1];
        const svac2dec_scale_factors* sf = &l.sf[R - 1];
        const svac2dec_mv mv = mi->sb_type >= BLOCK_8X8 ? mi->mv[r] : average_split(mi, r, block, ssx, ssy);
        // Vector in 1/16 plane samples, clamped to the reference border.
        int cx = mv.col * (1 << (1 - ssx));
        int cy = mv.row * (1 << (1 - ssy));
        cx = clampi(cx, (1 << (1 - ssx)) * xd.mb_to_left_edge - 16 * bw - 64, (1 << (1 - ssx)) * xd.mb_to_right_edge + 16 * bw + 48);
        cy = clampi(cy, (1 << (1 - ssy)) * xd.mb_to_top_edge - 16 * bh - 64, (1 << (1 - ssy)) * xd.mb_to_bottom_edge + 16 * bh + 48);
        const int pw = ref->width >> ssx, ph = ref->height >> ssy;
        const bool scaled = svac2dec_scale_is_scaled(sf);
        const int X = x + (-xd.mb_to_left_edge >> (3 + ssx));
        const int Y = y + (-xd.mb_to_top_edge >> (3 + ssy));
        int x0, y0, x0_16, y0_16, xs = 16, ys = 16, vx = cx, vy = cy;
        if (!scaled) {
            x0 = X;
            y0 = Y;
            x0_16 = 16 * X;
            y0_16 = 16 * Y;
        } else {
            x0_16 = sf->scale_value_x(16 * X, sf);
            y0_16 = sf->scale_value_y(16 * Y, sf);
            x0 = sf->scale_value_x(X, sf);
            y0 = sf->scale_value_y(Y, sf);
            const int64_t px = x + xd.mi_col * 8, py = y + xd.mi_row * 8;
            vx = static_cast<int>((int64_t{cx} * sf->x_scale_fp >> 14) + ((16 * px * sf->x_scale_fp >> 14) & 15));
            vy = static_cast<int>((int64_t{cy} * sf->y_scale_fp >> 14) + ((16 * py * sf->y_scale_fp >> 14) & 15));
            xs = sf->x_step_q4;
            ys = sf->y_step_q4;
        }
        const int subpel_x = vx & 15, subpel_y = vy & 15;
        x0 += vx >> 4;
        y0 += vy >> 4;
        x0_16 += vx;
        y0_16 += vy;
        const uint8_t* src = ref->plane[plane] + static_cast<ptrdiff_t>(y0) * ref->stride[plane] + x0;
        ptrdiff_t src_stride = ref->stride[plane];
        if (scaled || vx || vy || (pw & 7) || (ph & 7)) {
            int x1 = ((x0_16 + (w - 1) * xs) >> 4) + 1;
            int y1 = ((y0_16 + (h - 1) * ys) >> 4) + 1;
            int xp = 0, yp = 0;
            if (subpel_x || xs != 16) {
                x0 -= 3;
                x1 += 4;
                xp = 1;
            }
            if (subpel_y || ys != 16) {
                y0 -= 3;
                y1 += 4;
                yp = 1;
            }
            if (x0 < 0 || x0 > pw - 1 || x1 < 0 || x1 > pw - 1 || y0 < 0 || y0 > ph - 1 || y1 < 0 || y1 > ph - 1) {
                const int b_w = x1 - x0 + 1, b_h = y1 - y0 + 1;
                if (b_w > 0 && b_h > 0 && b_w <= SVAC2_MC_BORDER_SIDE && b_h <= SVAC2_MC_BORDER_SIDE) {
                    build_mc_border(ref->plane[plane], ref->stride[plane], ctx->mc_border, b_w, x0, y0, b_w, b_h, pw, ph);
                    src = ctx->mc_border + static_cast<ptrdiff_t>(3 * yp) * b_w + 3 * xp;
                    src_stride = b_w;
                }
            }
        }
        const svac2dec_interp_kernel* kernel = block_kernel(mi->interp_filter);
        const int idx = svac2dec_convolve_index(xs, ys, subpel_x, subpel_y, r);
        svac2dec_convolve[idx](src, src_stride, dst, cur->stride[plane], kernel, subpel_x, xs, subpel_y, ys, w, h);
    }
}

// Asks for the rows of the block in the picture being decoded before the kernels write them:
// those rows were last written a few pictures ago and are rarely in the cache, and stores
// that miss hold the kernels up. A row of up to 32 samples lies in one 64-byte line (blocks
// sit at multiples of their width, plane rows start at multiples of 32 bytes); wider rows ask
// for each of their lines. Only a hint: nothing is read or written.
//
// __builtin_prefetch(p, 1, k) gives prefetcht0 for every k on this target without
// prefetchw, and the compiler deletes a helper whose loops only call it (svac2dec_prefetch
// is written out for that).
void prefetch_destination(const svac2dec_block_state& xd, const SVAC2_FrameBuffer* cur, int bsize, int chroma_ssy) {
    const int lw = 4 * svac2dec_num_4x4_w[bsize], lh = 4 * svac2dec_num_4x4_h[bsize];
    if (chroma_ssy == 1 && lw <= 64 && (lh & 1) == 0) {
        // 4:2:0: luma rows two at a time with the chroma row of both planes beside them, in
        // one loop (the chroma rows, at most 32 samples, lie in one line each).
        const ptrdiff_t ls = cur->stride[0], us = cur->stride[1], vs = cur->stride[2];
        const uint8_t* l = xd.dst[0];
        const uint8_t* u = xd.dst[1];
        const uint8_t* v = xd.dst[2];
        if (lw <= 32 || ((reinterpret_cast<uintptr_t>(l) | static_cast<uintptr_t>(ls)) & 63) == 0) {
            // Rows of up to 32 samples, or luma rows on line boundaries (the pool's layout at
            // sizes that take huge pages: a row of 64 is one line): one line a row. Four luma
            // rows (block heights are multiples of eight here; a hint past the foot would be
            // harmless) and the two rows of each chroma plane beside them a turn, the chroma
            // planes at one distance apart when their strides agree.
            const uint8_t* const end = l + lh * ls;
            if (us == vs) {
                const ptrdiff_t ls3 = 3 * ls, vd = v - u, vd1 = vd + us;
                for (; l < end; l += 4 * ls, u += 2 * us) {
                    __builtin_prefetch(l, 1);
                    __builtin_prefetch(l + ls, 1);
                    __builtin_prefetch(l + 2 * ls, 1);
                    __builtin_prefetch(l + ls3, 1);
                    __builtin_prefetch(u, 1);
                    __builtin_prefetch(u + us, 1);
                    __builtin_prefetch(u + vd, 1);
                    __builtin_prefetch(u + vd1, 1);
                }
            } else {
                for (; l < end; l += 2 * ls, u += us, v += vs) {
                    __builtin_prefetch(l, 1);
                    __builtin_prefetch(l + ls, 1);
                    __builtin_prefetch(u, 1);
                    __builtin_prefetch(v, 1);
                }
            }
        } else {
            for (int y = 0; y < lh; y += 2, l += 2 * ls, u += us, v += vs) {
                __builtin_prefetch(l, 1);
                __builtin_prefetch(l + 63, 1);
                __builtin_prefetch(l + ls, 1);
                __builtin_prefetch(l + ls + 63, 1);
                __builtin_prefetch(u, 1);
                __builtin_prefetch(v, 1);
            }
        }
        return;
    }
    int pbc = svac2dec_subsampled_size(bsize, 1, chroma_ssy);
    if (pbc == BLOCK_INVALID) pbc = BLOCK_4X4;
    for (int p = 0; p < 3; ++p) {
        const int pb = p ? pbc : bsize;
        const int w = 4 * svac2dec_num_4x4_w[pb], h = 4 * svac2dec_num_4x4_h[pb];
        const ptrdiff_t stride = cur->stride[p];
        const uint8_t* d = xd.dst[p];
        if (w <= 32) {
            // Block heights are multiples of 4.
            for (int y = 0; y < h; y += 4, d += 4 * stride) {
                __builtin_prefetch(d, 1);
                __builtin_prefetch(d + stride, 1);
                __builtin_prefetch(d + 2 * stride, 1);
                __builtin_prefetch(d + 3 * stride, 1);
            }
        } else if (w == 64) {
            for (int y = 0; y < h; y += 2, d += 2 * stride) {
                __builtin_prefetch(d, 1);
                __builtin_prefetch(d + 63, 1);
                __builtin_prefetch(d + stride, 1);
                __builtin_prefetch(d + stride + 63, 1);
            }
        } else {
            for (int y = 0; y < h; ++y, d += stride) {
                __builtin_prefetch(d, 1);
                __builtin_prefetch(d + 64, 1);
                __builtin_prefetch(d + w - 1, 1);
            }
        }
    }
}

// The parts of ctx->mc_border that hold the border copies of a compound block's first and
// second reference (an unscaled block reads at most (128 + 8) x (128 + 8) samples), so that
// the average of two whole-sample predictions reads both.
constexpr int kBorderSide = 128 + 8;
constexpr ptrdiff_t kBorderPart = kBorderSide * kBorderSide;
static_assert(2 * kBorderPart <= ptrdiff_t{SVAC2_MC_BORDER_SIDE} * SVAC2_MC_BORDER_SIDE, "border parts");

// Reference rows are asked for only by the kernels, kAhead rows ahead (so a block's first rows
// come in cold, and rows past its foot are asked for the block below).
// A block of 8x8 or more whose references are all unscaled: the references, the filter and
// each plane's vector clamp and position are looked up once for the block, and each
// prediction is the whole plane block. The positions, the reads past the picture and the
// kernels are those of build_inter_predictor with x = y = 0, w = bw, h = bh. Two
// whole-sample predictions are averaged in one pass.
void predict_unscaled_block(SVAC2_Context* ctx, svac2dec_layer& l, int bsize, int nref) {
    const svac2dec_block_state& xd = ctx->xd;
    const mode_info* mi = xd.mi;
    const SVAC2_FrameBuffer* cur = l.current;
    const SVAC2_FrameBuffer* refs[2] = {l.ref_pic[mi->ref_frame[0] - 1], nref > 1 ? l.ref_pic[mi->ref_frame[1] - 1] : nullptr};
    const svac2dec_mv mvs[2] = {mi->mv[0], mi->mv[1]};
    const svac2dec_interp_kernel* kernel = block_kernel(mi->interp_filter);
    const int chroma_ssy = ctx->chroma_shift_y;
    // Two whole-sample predictions of a plane block, averaged in one pass; a reference read
    // that crosses the picture is copied with its border into its own part of the scratch.
    auto two_whole = [&](int bw, int bh, int X, int Y, int lo_x, int hi_x, int lo_y, int hi_y, int mx, int my, int ssx,
                         int ssy, int p0, int p1) {
        int x0[2], y0[2], x1[2], y1[2], pw[2], ph[2];
        bool border[2];
        for (int r = 0; r < 2; ++r) {
            // Whole-sample vectors stay whole under the clamp: its bounds are multiples of 16.
            const int vx = clampi(mvs[r].col * mx, lo_x, hi_x), vy = clampi(mvs[r].row * my, lo_y, hi_y);
            x0[r] = X + (vx >> 4);
            y0[r] = Y + (vy >> 4);
            x1[r] = x0[r] + bw;
            y1[r] = y0[r] + bh;
            pw[r] = refs[r]->width >> ssx;
            ph[r] = refs[r]->height >> ssy;
            // x1, y1: one past the last column and row read.
            border[r] = (vx | vy | (pw[r] & 7) | (ph[r] & 7)) &&
                        (x0[r] < 0 || x1[r] > pw[r] || y0[r] < 0 || y1[r] > ph[r]);
        }
        for (int p = p0; p <= p1; ++p) {
            const uint8_t* src[2];
            ptrdiff_t stride[2];
            for (int r = 0; r < 2; ++r) {
                stride[r] = refs[r]->stride[p];
                src[r] = refs[r]->plane[p] + static_cast<ptrdiff_t>(y0[r]) * stride[r] + x0[r];
                if (border[r]) {
                    const int b_w = bw + 1, b_h = bh + 1;
                    uint8_t* part = ctx->mc_border + r * kBorderPart;
                    build_mc_border(refs[r]->plane[p], static_cast<int>(stride[r]), part, b_w, x0[r], y0[r], b_w, b_h,
                                    pw[r], ph[r]);
                    src[r] = part;
                    stride[r] = b_w;
                }
            }
            svac2dec_convolve_copy2(src[0], stride[0], src[1], stride[1], xd.dst[p], cur->stride[p], bw, bh);
        }
    };
    // Luma, then the two chroma planes, which share their geometry: one set-up serves both.
    auto planes = [&](auto chroma) {
        constexpr int c = decltype(chroma)::value;
        constexpr int p0 = c ? 1 : 0, p1 = c ? 2 : 0;
        constexpr int ssx = c ? 1 : 0;
        const int ssy = c ? chroma_ssy : 0;
        int pb = c ? svac2dec_subsampled_size(bsize, ssx, ssy) : bsize;
        if (pb == BLOCK_INVALID) pb = BLOCK_4X4;
        const int bw = 4 * svac2dec_num_4x4_w[pb], bh = 4 * svac2dec_num_4x4_h[pb];
        const int mx = 1 << (1 - ssx), my = 1 << (1 - ssy);
        const int lo_x = mx * xd.mb_to_left_edge - 16 * bw - 64, hi_x = mx * xd.mb_to_right_edge + 16 * bw + 48;
        const int lo_y = my * xd.mb_to_top_edge - 16 * bh - 64, hi_y = my * xd.mb_to_bottom_edge + 16 * bh + 48;
        const int X = -xd.mb_to_left_edge >> (3 + ssx), Y = -xd.mb_to_top_edge >> (3 + ssy);
        if (nref > 1 && !(((mvs[0].col | mvs[1].col) * mx | (mvs[0].row | mvs[1].row) * my) & 15)) {
            two_whole(bw, bh, X, Y, lo_x, hi_x, lo_y, hi_y, mx, my, ssx, ssy, p0, p1);
            return;
        }
        for (int r = 0; r < nref; ++r) {
            const SVAC2_FrameBuffer* ref = refs[r];
            const int vx = clampi(mvs[r].col * mx, lo_x, hi_x), vy = clampi(mvs[r].row * my, lo_y, hi_y);
            const int subpel_x = vx & 15, subpel_y = vy & 15;
            int x0 = X + (vx >> 4), y0 = Y + (vy >> 4);
            const int pw = ref->width >> ssx, ph = ref->height >> ssy;
            // The samples the kernel reads, when they cross the picture: from a border copy.
            bool border = false;
            int bx0 = x0, by0 = y0, b_w = 0, b_h = 0;
            if (vx | vy | (pw & 7) | (ph & 7)) {
                int x1 = x0 + bw, y1 = y0 + bh;
                if (subpel_x) bx0 -= 3, x1 += 4;
                if (subpel_y) by0 -= 3, y1 += 4;
                // x1, y1 lie one past the last column and row the kernel reads: a block whose
                // reads end on the picture's last column or row reads it in place.
                if (bx0 < 0 || x1 > pw || by0 < 0 || y1 > ph) {
                    b_w = x1 - bx0 + 1;
                    b_h = y1 - by0 + 1;
                    border = b_w <= SVAC2_MC_BORDER_SIDE && b_h <= SVAC2_MC_BORDER_SIDE;
                }
            }
            const int idx = 4 * (subpel_x != 0) + 2 * (subpel_y != 0) + r;
            if (c && !border && ref->stride[1] == ref->stride[2] && cur->stride[1] == cur->stride[2]) {
                // Both chroma planes in one call.
                const ptrdiff_t src_stride = ref->stride[1];
                const ptrdiff_t at = static_cast<ptrdiff_t>(y0) * src_stride + x0;
                svac2dec_convolve_uv[idx](ref->plane[1] + at, ref->plane[2] + at, src_stride, xd.dst[1], xd.dst[2],
                                          cur->stride[1], kernel, subpel_x, subpel_y, bw, bh);
                continue;
            }
            if (c && border && cur->stride[1] == cur->stride[2] && ptrdiff_t{b_w} * b_h <= kBorderPart) {
                // Both chroma planes' border copies, in two parts of the scratch with one
                // stride, and then one call for both planes.
                uint8_t* const part_u = ctx->mc_border;
                uint8_t* const part_v = ctx->mc_border + kBorderPart;
                build_mc_border(ref->plane[1], ref->stride[1], part_u, b_w, bx0, by0, b_w, b_h, pw, ph);
                build_mc_border(ref->plane[2], ref->stride[2], part_v, b_w, bx0, by0, b_w, b_h, pw, ph);
                const ptrdiff_t at = static_cast<ptrdiff_t>(subpel_y ? 3 : 0) * b_w + (subpel_x ? 3 : 0);
                svac2dec_convolve_uv[idx](part_u + at, part_v + at, b_w, xd.dst[1], xd.dst[2], cur->stride[1], kernel,
                                          subpel_x, subpel_y, bw, bh);
                continue;
            }
            for (int p = p0; p <= p1; ++p) {
                const uint8_t* plane = ref->plane[p];
                ptrdiff_t src_stride = ref->stride[p];
                const uint8_t* src = plane + static_cast<ptrdiff_t>(y0) * src_stride + x0;
                if (border) {
                    build_mc_border(plane, static_cast<int>(src_stride), ctx->mc_border, b_w, bx0, by0, b_w, b_h, pw, ph);
                    src = ctx->mc_border + static_cast<ptrdiff_t>(subpel_y ? 3 : 0) * b_w + (subpel_x ? 3 : 0);
                    src_stride = b_w;
                }
                svac2dec_convolve[idx](src, src_stride, xd.dst[p], cur->stride[p], kernel, subpel_x, 16, subpel_y, 16, bw, bh);
            }
        }
    };
    prefetch_destination(xd, cur, bsize, chroma_ssy);
    planes(std::integral_constant<int, 0>{});
    planes(std::integral_constant<int, 1>{});
}

}  // namespace

namespace {
// Both quarters of each part of a 4x8 (w4 = 1) or 8x4 (w4 = 2) block carry the same vectors.
bool same_part_vectors(const mode_info* mi, int w4) {
    auto same = [&](int a, int b) {
        return mv_bits(mi->bmi[a].mv[0]) == mv_bits(mi->bmi[b].mv[0]) &&
               mv_bits(mi->bmi[a].mv[1]) == mv_bits(mi->bmi[b].mv[1]);
    };
    return w4 == 1 ? same(0, 2) && same(1, 3) : same(0, 1) && same(2, 3);
}
}  // namespace

void svac2dec_build_inter_predictors_sb(SVAC2_Context* ctx, int bsize) {
    const mode_info* mi = ctx->xd.mi;
    if (mi->sb_type >= BLOCK_8X8) {
        svac2dec_layer& l = ctx->layers[ctx->cur_layer];
        const int nref = mi->ref_frame[1] > 0 ? 2 : 1;
        bool scaled = svac2dec_scale_is_scaled(&l.sf[mi->ref_frame[0] - 1]);
        if (nref > 1) scaled = scaled || svac2dec_scale_is_scaled(&l.sf[mi->ref_frame[1] - 1]);
        if (!scaled) return predict_unscaled_block(ctx, l, bsize, nref);
    }
    for (int p = 0; p < 3; ++p) {
        const int ssx = p ? 1 : 0, ssy = p ? ctx->chroma_shift_y : 0;
        int pb = p ? svac2dec_subsampled_size(bsize, ssx, ssy) : bsize;
        if (pb == BLOCK_INVALID) pb = BLOCK_4X4;
        const int bw = 4 * svac2dec_num_4x4_w[pb], bh = 4 * svac2dec_num_4x4_h[pb];
        if (mi->sb_type >= BLOCK_8X8) {
            build_inter_predictor(ctx, p, 0, bw, bh, 0, 0, bw, bh);
        } else {
            if (bsize != BLOCK_8X8) svac2dec_check_failed("bsize == BLOCK_8X8", kSrc, 1494);
            const int w4 = svac2dec_num_4x4_w[mi->sb_type], h4 = svac2dec_num_4x4_h[mi->sb_type];
            if (p == 0 && bw == 8 && bh == 8 && w4 + h4 == 3 && same_part_vectors(mi, w4)) {
                // Luma by the block's own parts: a 4x8 or 8x4 part has one vector (the reader
                // gives both its quarters the same; checked, as a damaged block may stop
                // before), and one prediction of the part equals the two of its quarters.
                for (int y = 0; y < 2; y += h4)
                    for (int x = 0; x < 2; x += w4) build_inter_predictor(ctx, 0, 2 * y + x, bw, bh, 4 * x, 4 * y, 4 * w4, 4 * h4);
                continue;
            }
            int i = 0;
            for (int y = 0; y < bh / 4; ++y)
                for (int x = 0; x < bw / 4; ++x) build_inter_predictor(ctx, p, i++, bw, bh, 4 * x, 4 * y, 4, 4);
        }
    }
}
