// Block layer of SVAC 2.0 pictures: partition tree, block set-up and mode information, with
// the element readers that depend on the block's neighbourhood.
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_log.h"

const uint8_t svac2dec_num_4x4_w[16] = {1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32};
const uint8_t svac2dec_num_4x4_h[16] = {1, 2, 1, 2, 4, 2, 4, 8, 4, 8, 16, 8, 16, 32, 16, 32};
const uint8_t svac2dec_num_8x8_w[16] = {1, 1, 1, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16, 16};
const uint8_t svac2dec_num_8x8_h[16] = {1, 1, 1, 1, 2, 1, 2, 4, 2, 4, 8, 4, 8, 16, 8, 16};
const uint8_t svac2dec_max_tx_size[16] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3};

namespace {

constexpr uint8_t kW4[16] = {1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32};
constexpr uint8_t kH4[16] = {1, 2, 1, 2, 4, 2, 4, 8, 4, 8, 16, 8, 16, 32, 16, 32};

constexpr int search_subsampled_size(int bsize, int ss_x, int ss_y) {
    const int w = kW4[bsize] >> ss_x;
    const int h = kH4[bsize] >> ss_y;
    if (w == 0 || h == 0) return BLOCK_INVALID;
    for (int b = 0; b < 16; ++b)
        if (kW4[b] == w && kH4[b] == h) return b;
    return BLOCK_INVALID;
}

// Every answer, by size and the two halvings.
constexpr svac2dec_subsampled_table make_subsampled_table() {
    svac2dec_subsampled_table t{};
    for (int b = 0; b < 16; ++b)
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y) t.v[b][x][y] = static_cast<int8_t>(search_subsampled_size(b, x, y));
    return t;
}

}  // namespace

constexpr svac2dec_subsampled_table svac2dec_subsampled_sizes = make_subsampled_table();

// Every size from 8x8 up has a chroma block when chroma is halved both ways: the block walk
// asks the table only for the other formats.
constexpr bool chroma_sizes_from_8x8() {
    for (int b = BLOCK_8X8; b < 16; ++b)
        if (svac2dec_subsampled_sizes.v[b][1][1] == BLOCK_INVALID) return false;
    return true;
}
static_assert(chroma_sizes_from_8x8(), "a size from 8x8 up without its chroma block");

int svac2dec_subsampled_size_any(int bsize, int ss_x, int ss_y) {
    if (bsize < 0 || bsize > 15 || ss_x < 0 || ss_y < 0 || ss_x > 30 || ss_y > 30) return BLOCK_INVALID;
    return search_subsampled_size(bsize, ss_x, ss_y);
}

namespace {

constexpr const char* kSrc = "lib\\svac2dec_block";

// Partition context bytes (above, left) by sub-block size.
const uint8_t kPartitionCtx[16][2] = {{31, 31}, {31, 30}, {30, 31}, {30, 30}, {30, 28}, {28, 30}, {28, 28}, {28, 24},
                                      {24, 28}, {24, 24}, {24, 16}, {16, 24}, {16, 16}, {16, 0},  {0, 16},  {0, 0}};

// Sub-block size by partition and square size.
int subsize_of(int partition, int bsize) {
    switch (partition) {
        case 0: return bsize;
        case 1: return bsize - 1;  // horizontal: 8x8 -> 8x4 ... 128x128 -> 128x64
        case 2: return bsize - 2;  // vertical: 8x8 -> 4x8 ...
        case 3: return bsize - 3;  // four-way
        default: return BLOCK_INVALID;
    }
}

int bsl_of(int bsize) {
    if (bsize <= 4) return 0;
    if (bsize <= 7) return 1;
    if (bsize <= 10) return 2;
    if (bsize <= 13) return 3;
    return 4;
}

bool is_intra(const mode_info* m) { return m->ref_frame[0] <= 0; }
bool is_compound(const mode_info* m) { return m->ref_frame[1] > 0; }

// OR of n bytes (n = 1, 2, 4, 8 or 16).
inline int or_bytes(const uint8_t* p, int n) {
    switch (n) {
        case 1: return p[0];
        case 2: return p[0] | p[1];
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            v |= v >> 16;
            return static_cast<int>((v | (v >> 8)) & 0xFF);
        }
        default: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            if (n == 16) {
                uint64_t w;
                std::memcpy(&w, p + 8, 8);
                v |= w;
            }
            v |= v >> 32;
            v |= v >> 16;
            return static_cast<int>((v | (v >> 8)) & 0xFF);
        }
    }
}

// Sets n bytes (n = 1, 2, 4, 8 or 16) with stores of the width: a memset of a variable count
// becomes a string instruction, whose start-up costs more than the few bytes.
inline void set_bytes(uint8_t* p, uint8_t v, int n) {
    const uint64_t w = 0x0101010101010101ull * v;
    switch (n) {
        case 1: p[0] = v; break;
        case 2: std::memcpy(p, &w, 2); break;
        case 4: std::memcpy(p, &w, 4); break;
        case 8: std::memcpy(p, &w, 8); break;
        default:
            std::memcpy(p, &w, 8);
            std::memcpy(p + 8, &w, 8);
            break;
    }
}

// The partition tree is a chain (none, horizontal, then vertical or split): its three decisions
// in a row on the decoder's state in registers, no walk over the tree's table.
inline int partition_symbol(bool_decoder* d, const uint8_t* probs) {
    svac2dec_bool_local b(d);
    int partition = 0;
    if (b.read(probs[0])) {
        partition = 1;
        if (b.read(probs[1])) partition = 2 + b.read(probs[2]);
    }
    b.store();
    return partition;
}

// The partition symbol of a square block of 2^bsl 8x8 units whose halves are hbs units: its
// context from the neighbours' partition entries (OR-ed a word at a time inside both arrays),
// then as many decisions as the picture's edges leave open.
__attribute__((always_inline)) inline int read_partition_at(SVAC2_Context* ctx, svac2dec_layer& l, int bsl, int hbs, int mi_row,
                                                            int mi_col) {
    const int bs = 1 << bsl;
    int above = 0, left = 0;
    const int lrow = mi_row & (l.sb_mi - 1);
    if (static_cast<size_t>(mi_col + bs) <= l.above_cols && lrow + bs <= 16) {
        above = or_bytes(l.above_partition + mi_col, bs);
        left = or_bytes(ctx->xd.left_partition + lrow, bs);
    } else {
        for (int i = 0; i < bs; ++i) {
            if (static_cast<size_t>(mi_col + i) < l.above_cols) above |= l.above_partition[mi_col + i];
            left |= ctx->xd.left_partition[(lrow + i) & 15];
        }
    }
    const int context = 4 * bsl + 2 * ((left & bs) != 0) + ((above & bs) != 0);
    const uint8_t* probs = ctx->frame_type == 1 ? ctx->fc.partition_probs[context] : svac2dec_kf_partition_probs[context];
    const bool has_rows = (mi_row + hbs) < l.mi_rows;
    const bool has_cols = (mi_col + hbs) < l.mi_cols;
    if (has_rows && has_cols) return partition_symbol(&ctx->bd, probs);
    if (has_cols) return svac2dec_read_bool(&ctx->bd, probs[1]) ? 3 : 1;
    if (has_rows) return svac2dec_read_bool(&ctx->bd, probs[2]) ? 3 : 2;
    return 3;
}

// Sets the partition entries of n 8x8 units from the block's position to the sub-size's.
__attribute__((always_inline)) inline void update_partition_at(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row, int mi_col,
                                                               int subsize, int n) {
    const int lrow = mi_row & (l.sb_mi - 1);
    if (static_cast<size_t>(mi_col + n) <= l.above_cols && lrow + n <= 16) {
        set_bytes(l.above_partition + mi_col, kPartitionCtx[subsize][0], n);
        set_bytes(ctx->xd.left_partition + lrow, kPartitionCtx[subsize][1], n);
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (static_cast<size_t>(mi_col + i) < l.above_cols) l.above_partition[mi_col + i] = kPartitionCtx[subsize][0];
        ctx->xd.left_partition[(lrow + i) & 15] = kPartitionCtx[subsize][1];
    }
}

int read_partition(SVAC2_Context* ctx, svac2dec_layer& l, int bsize, int hbs, int mi_row, int mi_col) {
    return read_partition_at(ctx, l, bsl_of(bsize), hbs, mi_row, mi_col);
}

void update_partition_context(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row, int mi_col, int subsize, int bsize) {
    update_partition_at(ctx, l, mi_row, mi_col, subsize, svac2dec_num_8x8_w[bsize]);
}

// The same two with the square block size fixed.
template <int BS>
__attribute__((always_inline)) inline int read_partition_fixed(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row,
                                                               int mi_col) {
    constexpr int bsl = BS <= 4 ? 0 : BS <= 7 ? 1 : BS <= 10 ? 2 : BS <= 13 ? 3 : 4;
    return read_partition_at(ctx, l, bsl, kW4[BS] / 4, mi_row, mi_col);
}

template <int BS>
__attribute__((always_inline)) inline void update_partition_context_fixed(SVAC2_Context* ctx, svac2dec_layer& l, int mi_row,
                                                                          int mi_col, int subsize) {
    update_partition_at(ctx, l, mi_row, mi_col, subsize, kW4[BS] / 2);
}

// Read in place of a missing neighbour, so that a context takes no branch on the neighbours'
// presence (its fields are masked by it).
const mode_info kNoNeighbour{};

// The skipped neighbours.
__attribute__((always_inline)) inline int skip_context(const svac2dec_block_state& xd) {
    const mode_info* a = xd.above ? xd.above : &kNoNeighbour;
    const mode_info* l = xd.left ? xd.left : &kNoNeighbour;
    return (xd.above ? a->skip : 0) + (xd.left ? l->skip : 0);
}

__attribute__((always_inline)) inline int read_skip(SVAC2_Context* ctx) {
    return svac2dec_read_bool(&ctx->bd, ctx->fc.skip_probs[skip_context(ctx->xd)]);
}

// The size chosen per block, inline in the block reader (a call with its register saves cost
// more than the longer caller).
__attribute__((always_inline)) inline int read_tx_size_select(SVAC2_Context* ctx, int max_tx) {
    const auto& xd = ctx->xd;
    // A neighbour's size, the largest when it is skipped; a missing one takes the other's.
    const mode_info* A = xd.above;
    const mode_info* L = xd.left;
    const int as = A ? (A->skip ? max_tx : A->tx_size) : 0;
    const int ls = L ? (L->skip ? max_tx : L->tx_size) : 0;
    const int a = A ? as : L ? ls : max_tx;
    const int lc = L ? ls : a;
    const int c = (a + lc > max_tx) ? 1 : 0;
    // The tree (stop, else one larger, up to max_tx) on the decoder's state in registers.
    svac2dec_bool_local b(&ctx->bd);
    int t;
    switch (max_tx) {
        case 1:
            t = b.read(ctx->fc.tx_probs_8x8[c][0]);
            break;
        case 2: {
            const uint8_t* p = ctx->fc.tx_probs_16x16[c];
            t = b.read(p[0]) ? 1 + b.read(p[1]) : 0;
            break;
        }
        case 3: {
            const uint8_t* p = ctx->fc.tx_probs_32x32[c];
            t = 0;
            if (b.read(p[0])) t = b.read(p[1]) ? 2 + b.read(p[2]) : 1;
            break;
        }
        default:
            svac2dec_check_failed("0 && \"Invalid max_tx_size.\"", "lib\\svac2dec_cabac", 0);
            return 0;
    }
    b.store();
    return t;
}

__attribute__((always_inline)) inline int read_tx_size(SVAC2_Context* ctx, int bsize, int allow_select) {
    const int max_tx = svac2dec_max_tx_size[bsize];
    static const int kModeMax[5] = {0, 1, 2, 3, 3};
    if (!(allow_select && ctx->hdr.tx_mode == 4 && bsize >= BLOCK_8X8)) {
        const int m = kModeMax[ctx->hdr.tx_mode];
        return max_tx < m ? max_tx : m;
    }
    return read_tx_size_select(ctx, max_tx);
}

// The block's area of the segmentation maps, clipped to the picture.
struct SegArea {
    int x0, y0, xe, ye;
};
SegArea seg_area(const svac2dec_layer& l, int bsize, int mi_row, int mi_col) {
    SegArea a{mi_col, mi_row, mi_col + svac2dec_num_8x8_w[bsize], mi_row + svac2dec_num_8x8_h[bsize]};
    if (a.xe > l.mi_cols) a.xe = l.mi_cols;
    if (a.ye > l.mi_rows) a.ye = l.mi_rows;
    return a;
}

const uint8_t* prev_map(SVAC2_Context* ctx, const svac2dec_layer& l) {
    return (ctx->prev_seg_map && ctx->prev_mi_rows == l.mi_rows && ctx->prev_mi_cols == l.mi_cols) ? ctx->prev_seg_map
                                                                                                   : nullptr;
}

void write_seg(svac2dec_layer& l, const SegArea& a, int id) {
    for (int y = a.y0; y < a.ye; ++y)
        for (int x = a.x0; x < a.xe; ++x) l.seg_map[y * l.mi_cols + x] = static_cast<uint8_t>(id);
}

void copy_seg(svac2dec_layer& l, const uint8_t* prev, const SegArea& a) {
    for (int y = a.y0; y < a.ye; ++y)
        for (int x = a.x0; x < a.xe; ++x) l.seg_map[y * l.mi_cols + x] = prev ? prev[y * l.mi_cols + x] : 0;
}

int read_intra_segment_id(SVAC2_Context* ctx, svac2dec_layer& l, int bsize, int mi_row, int mi_col) {
    if (!ctx->seg.enabled) return 0;
    const SegArea a = seg_area(l, bsize, mi_row, mi_col);
    if (!ctx->seg.update_map) {
        copy_seg(l, prev_map(ctx, l), a);
        return 0;
    }
    const int id = svac2dec_read_tree(&ctx->bd, svac2dec_segment_tree, ctx->seg.tree_probs);
    write_seg(l, a, id);
    return id;
}

int read_inter_segment_id(SVAC2_Context* ctx, svac2dec_layer& l, int bsize, int mi_row, int mi_col) {
    if (!ctx->seg.enabled) return 0;
    const SegArea a = seg_area(l, bsize, mi_row, mi_col);
    const uint8_t* prev = prev_map(ctx, l);
    int predicted = prev ? 7 : 0;
    if (prev) {
        for (int y = a.y0; y < a.ye; ++y)
            for (int x = a.x0; x < a.xe; ++x)
                if (prev[y * l.mi_cols + x] < predicted) predicted = prev[y * l.mi_cols + x];
    }
    if (!ctx->seg.update_map) {
        copy_seg(l, prev, a);
        return predicted;
    }
    int id;
    if (ctx->seg.temporal_update) {
        const auto& xd = ctx->xd;
        const int c = (xd.above ? xd.above->seg_id_predicted : 0) + (xd.left ? xd.left->seg_id_predicted : 0);
        const int flag = svac2dec_read_bool(&ctx->bd, ctx->seg.pred_probs[c]);
        ctx->xd.mi->seg_id_predicted = static_cast<uint8_t>(flag);
        id = flag ? predicted : svac2dec_read_tree(&ctx->bd, svac2dec_segment_tree, ctx->seg.tree_probs);
    } else {
        id = svac2dec_read_tree(&ctx->bd, svac2dec_segment_tree, ctx->seg.tree_probs);
    }
    write_seg(l, a, id);
    return id;
}

__attribute__((always_inline)) inline int is_inter_context(const svac2dec_block_state& xd) {
    // Both neighbours: 3 when both are intra, 1 when one is; one neighbour: 2 when intra.
    const int pa = xd.above != nullptr, pl = xd.left != nullptr;
    const int ai = pa & is_intra(xd.above ? xd.above : &kNoNeighbour);
    const int li = pl & is_intra(xd.left ? xd.left : &kNoNeighbour);
    const int both = ai + li + (ai & li), one = 2 * (ai | li);
    return (pa & pl) ? both : one;
}

int read_is_inter(SVAC2_Context* ctx) {
    return svac2dec_read_bool(&ctx->bd, ctx->fc.intra_inter_probs[is_inter_context(ctx->xd)]);
}

// Reference contexts. A and L are the neighbours (null when missing).
constexpr int kFixed = 3;

int comp_inter_ctx(const mode_info* A, const mode_info* L) {
    if (A && L) {
        const bool ac = is_compound(A), lc = is_compound(L);
        if (!ac && !lc) return (A->ref_frame[0] == kFixed) ^ (L->ref_frame[0] == kFixed);
        if (!ac) return (is_intra(A) || A->ref_frame[0] == kFixed) ? 3 : 2;
        if (!lc) return (is_intra(L) || L->ref_frame[0] == kFixed) ? 3 : 2;
        return 4;
    }
    if (A || L) {
        const mode_info* E = A ? A : L;
        if (is_compound(E)) return 3;
        return E->ref_frame[0] == kFixed ? 1 : 0;
    }
    return 1;
}

bool has_ref(const mode_info* m, int r) { return m->ref_frame[0] == r || m->ref_frame[1] == r; }

int single_ref_s1(const mode_info* A, const mode_info* L) {
    if (A && L) {
        const bool ai = is_intra(A), li = is_intra(L);
        if (ai && li) return 2;
        if (ai || li) {
            const mode_info* E = ai ? L : A;
            if (!is_compound(E)) return E->ref_frame[0] == 1 ? 4 : 0;
            return has_ref(E, 1) ? 2 : 1;
        }
        const bool ac = is_compound(A), lc = is_compound(L);
        if (!ac && !lc) return 2 * (A->ref_frame[0] == 1) + 2 * (L->ref_frame[0] == 1);
        if (ac && lc) return (has_ref(A, 1) || has_ref(L, 1)) ? 2 : 1;
        const mode_info* S = ac ? L : A;
        const mode_info* C = ac ? A : L;
        if (S->ref_frame[0] == 1) return has_ref(C, 1) ? 4 : 3;
        return has_ref(C, 1) ? 1 : 0;
    }
    if (A || L) {
        const mode_info* E = A ? A : L;
        if (is_intra(E)) return 2;
        if (!is_compound(E)) return E->ref_frame[0] == 1 ? 4 : 0;
        return has_ref(E, 1) ? 2 : 1;
    }
    return 2;
}

int single_ref_s2(const mode_info* A, const mode_info* L) {
    if (A && L) {
        const bool ai = is_intra(A), li = is_intra(L);
        if (ai && li) return 2;
        if (ai || li) {
            const mode_info* E = ai ? L : A;
            if (is_compound(E)) return has_ref(E, 2) ? 3 : 1;
            return E->ref_frame[0] == 1 ? 3 : E->ref_frame[0] == 2 ? 4 : 0;
        }
        const bool ac = is_compound(A), lc = is_compound(L);
        if (!ac && !lc) {
            const int a = A->ref_frame[0], b = L->ref_frame[0];
            if (a == 1) return b == 1 ? 3 : b == 2 ? 4 : 0;
            if (b == 1) return a == 2 ? 4 : 0;
            return 2 * (a == 2) + 2 * (b == 2);
        }
        if (ac && lc) {
            if (A->ref_frame[0] == L->ref_frame[0] && A->ref_frame[1] == L->ref_frame[1])
                return has_ref(A, 2) ? 3 : 0;
            return 2;
        }
        const mode_info* S = ac ? L : A;
        const mode_info* C = ac ? A : L;
        const int s = S->ref_frame[0];
        if (s == 2) return has_ref(C, 2) ? 4 : 3;
        if (s == 3) return has_ref(C, 2) ? 1 : 0;
        return has_ref(C, 2) ? 3 : 1;
    }
    if (A || L) {
        const mode_info* E = A ? A : L;
        if (is_intra(E) || (!is_compound(E) && E->ref_frame[0] == 1)) return 2;
        if (!is_compound(E)) return E->ref_frame[0] == 2 ? 4 : 0;
        return has_ref(E, 2) ? 3 : 0;
    }
    return 2;
}

int single_ref_s3(const mode_info* A, const mode_info* L, int t) {
    if (A && L) {
        const bool ai = is_intra(A), li = is_intra(L);
        if (ai && li) return 2;
        if (ai || li) {
            const mode_info* E = ai ? L : A;
            if (is_compound(E)) return has_ref(E, t) ? 3 : 1;
            if (E->ref_frame[0] == t) return 4;
            if (t == 3) return E->ref_frame[0] == 4 ? 0 : 3;
            return E->ref_frame[0] == 5 ? 0 : 2;
        }
        const bool ac = is_compound(A), lc = is_compound(L);
        if (!ac && !lc) {
            const int a = A->ref_frame[0], b = L->ref_frame[0];
            if (t == 3) return 2 * (a == 3) + 2 * (b == 3);
            if (a == 4) return b == 4 ? 4 : 3;
            return b == 4 ? 3 : 2;
        }
        if (ac && lc) {
            if (A->ref_frame[0] == L->ref_frame[0] && A->ref_frame[1] == L->ref_frame[1])
                return has_ref(A, t) ? 3 : 0;
            return 2;
        }
        const mode_info* S = ac ? L : A;
        const mode_info* C = ac ? A : L;
        const int s = S->ref_frame[0];
        if (s == t) return has_ref(C, t) ? 4 : 3;
        if (t == 3) return 2;
        return (s == 5 && !has_ref(C, 4)) ? 0 : 2;
    }
    if (A || L) {
        const mode_info* E = A ? A : L;
        if (is_intra(E)) return 2;
        if (!is_compound(E)) return E->ref_frame[0] == t ? 4 : 2;
        if (t == 3) return has_ref(E, 4) ? 1 : 2;
        return has_ref(E, 4) ? 3 : has_ref(E, 5) ? 1 : 2;
    }
    return 2;
}

bool in_v(int r) { return r == 2 || r == 4 || r == 5; }

int comp_ref_c1(const mode_info* A, const mode_info* L) {
    if (A && L) {
        const bool ai = is_intra(A), li = is_intra(L);
        if (ai && li) return 2;
        if (ai || li) return in_v((ai ? L : A)->ref_frame[0]) ? 1 : 3;
        const int a = A->ref_frame[0], b = L->ref_frame[0];
        if (a == b && in_v(a)) return 0;
        const bool ac = is_compound(A), lc = is_compound(L);
        if (!ac && !lc) {
            if ((a == 3 && b == 1) || (a == 1 && b == 3)) return 4;
            return a == b ? 3 : 1;
        }
        if (ac && lc) return (a == 1 && b == 1) ? 4 : 2;
        const int v = ac ? a : b, s = ac ? b : a;
        if (in_v(v)) return in_v(s) ? 4 : 1;
        return in_v(s) ? 2 : 4;
    }
    if (A || L) {
        const mode_info* E = A ? A : L;
        if (is_intra(E)) return 2;
        if (!is_compound(E)) return in_v(E->ref_frame[0]) ? 0 : 3;
        return in_v(E->ref_frame[0]) ? 0 : 4;
    }
    return 2;
}

int comp_ref_c2(const mode_info* A, const mode_info* L) {
    if (A && L) {
        const bool ai = is_intra(A), li = is_intra(L);
        if (ai && li) return 2;
        if (ai || li) return (ai ? L : A)->ref_frame[0] == 2 ? 3 : 1;
        const int a = A->ref_frame[0], b = L->ref_frame[0];
        if (a == b && a != 2) return 0;
        const bool ac = is_compound(A), lc = is_compound(L);
        if (ac && lc) {
            if (a == 2) return b == 2 ? 4 : 3;
            return b == 2 ? 3 : 1;
        }
        if (ac || lc) {
            const int v = ac ? a : b, s = ac ? b : a;
            if (v == 2) return s == 2 ? 4 : 3;
            if (s != 2) return (v == 1 || s == 1) ? 2 : 1;
            return v == 1 ? 2 : 3;
        }
        if (a == 2) return b == 2 ? 4 : 3;
        if (b == 2) return 3;
        if (a != 1 && b != 1) return 1;
        return a == b ? 2 : 1;
    }
    if (A || L) {
        const mode_info* E = A ? A : L;
        if (is_intra(E)) return 2;
        if (!is_compound(E)) return E->ref_frame[0] == 2 ? 3 : E->ref_frame[0] == 1 ? 2 : 1;
        return E->ref_frame[0] == 2 ? 0 : 4;
    }
    return 2;
}

int comp_ref_c3(const mode_info* A, const mode_info* L) {
    if (A && L) {
        const bool ai = is_intra(A), li = is_intra(L);
        if (ai && li) return 2;
        if (ai || li) return (ai ? L : A)->ref_frame[0] == 4 ? 3 : 1;
        const int a = A->ref_frame[0], b = L->ref_frame[0];
        if (a == b && a != 4) return 0;
        const bool ac = is_compound(A), lc = is_compound(L);
        if (ac && lc) {
            if (a == 4) return b == 4 ? 4 : 3;
            return b == 4 ? 3 : 1;
        }
        if (!ac && !lc) {
            if (a == 4) return b == 4 ? 4 : 3;
            if (b == 4) return 3;
            if (a == 1 || a == 2 || b == 1 || b == 2) return a == b ? 2 : 1;
            return 1;
        }
        const int v = ac ? a : b, s = ac ? b : a;
        if (v == 4) return s == 4 ? 4 : 3;
        const bool v12 = v == 1 || v == 2;
        if (s == 4 || v12) return (s == 4 && !v12) ? 3 : 2;
        return (s == 1 || s == 2) ? 2 : 1;
    }
    if (A || L) {
        const mode_info* E = A ? A : L;
        if (is_intra(E)) return 2;
        if (is_compound(E)) return E->ref_frame[0] == 4 ? 0 : 4;
        const int r = E->ref_frame[0];
        return r == 4 ? 3 : (r == 1 || r == 2) ? 2 : 1;
    }
    return 2;
}

// The reference contexts by the neighbours' kinds, each worked out once from the functions
// above (as a chain of branches on the neighbours' references they are mispredicted often). A
// neighbour's kind: 0 none, 1 intra, 2-6 one reference (1-5), 7-11 two references (1-5 and the
// fixed one); any other (none the reader makes) is kRefKinds and takes the functions.
constexpr int kRefKinds = 12;

// Kind by reference 0 and reference 1, each plus 1 (0-7).
constexpr struct RefKindTable {
    uint8_t v[8][8];
    constexpr RefKindTable() : v{} {
        for (int u0 = 0; u0 < 8; ++u0)
            for (int u1 = 0; u1 < 8; ++u1) {
                const int r0 = u0 - 1, r1 = u1 - 1;
                int kind = kRefKinds;
                if (r1 <= 0)
                    kind = r0 <= 0 ? 1 : r0 <= 5 ? 1 + r0 : kRefKinds;
                else if (r1 == kFixed && r0 >= 1 && r0 <= 5)
                    kind = 6 + r0;
                v[u0][u1] = static_cast<uint8_t>(kind);
            }
    }
} kRefKind;

inline int ref_kind(const mode_info* m) {
    if (!m) return 0;
    const unsigned u0 = static_cast<unsigned>(m->ref_frame[0]) + 1u, u1 = static_cast<unsigned>(m->ref_frame[1]) + 1u;
    return (u0 | u1) < 8 ? kRefKind.v[u0][u1] : kRefKinds;
}

// The contexts in the order the reader asks for them: compound or not, the compound reference's
// three, the single reference's four (the third and fourth are single_ref_s3 for 3 and 4).
enum { kCtxCompInter, kCtxComp1, kCtxComp2, kCtxComp3, kCtxSingle1, kCtxSingle2, kCtxSingle3, kCtxSingle4 };

int ref_context(int which, const mode_info* A, const mode_info* L) {
    switch (which) {
        case kCtxCompInter: return comp_inter_ctx(A, L);
        case kCtxComp1: return comp_ref_c1(A, L);
        case kCtxComp2: return comp_ref_c2(A, L);
        case kCtxComp3: return comp_ref_c3(A, L);
        case kCtxSingle1: return single_ref_s1(A, L);
        case kCtxSingle2: return single_ref_s2(A, L);
        case kCtxSingle3: return single_ref_s3(A, L, 3);
        default: return single_ref_s3(A, L, 4);
    }
}

struct RefContextTable {
    uint8_t v[kRefKinds * kRefKinds][8];
    RefContextTable() {
        // A record of each kind (kind 0 is no record).
        mode_info samples[kRefKinds]{};
        for (int k = 1; k < kRefKinds; ++k) {
            mode_info& m = samples[k];
            m.ref_frame[0] = k == 1 ? 0 : k <= 6 ? k - 1 : k - 6;
            m.ref_frame[1] = k <= 6 ? -1 : kFixed;
        }
        for (int a = 0; a < kRefKinds; ++a)
            for (int l = 0; l < kRefKinds; ++l)
                for (int which = 0; which < 8; ++which)
                    v[a * kRefKinds + l][which] =
                        static_cast<uint8_t>(ref_context(which, a ? &samples[a] : nullptr, l ? &samples[l] : nullptr));
    }
};
const RefContextTable g_ref_contexts;

// The reading of the references, with the contexts from ctx_of(which).
template <class Contexts>
__attribute__((always_inline)) inline void read_refs(SVAC2_Context* ctx, int32_t ref_frame[2], Contexts ctx_of) {
    const svac2dec_frame_context& fc = ctx->fc;
    const int max_ref = ctx->sps.num_ref_frames;
    // The decisions on the decoder's state in registers.
    svac2dec_bool_local b(&ctx->bd);
    int mode = ctx->hdr.reference_mode;
    if (mode == 2) mode = b.read(fc.comp_inter_probs[ctx_of(kCtxCompInter)]);
    int r0, r1;
    if (mode == 1) {
        r1 = kFixed;
        if (!b.read(fc.comp_ref_probs[ctx_of(kCtxComp1)][0]))
            r0 = 1;
        else if (max_ref <= 3 || !b.read(fc.comp_ref_probs[ctx_of(kCtxComp2)][1]))
            r0 = 2;
        else if (max_ref == 4)
            r0 = 4;
        else
            r0 = b.read(fc.comp_ref_probs[ctx_of(kCtxComp3)][2]) ? 5 : 4;
    } else {
        r1 = -1;
        if (max_ref < 2 || !b.read(fc.single_ref_probs[ctx_of(kCtxSingle1)][0]))
            r0 = 1;
        else if (max_ref == 2 || !b.read(fc.single_ref_probs[ctx_of(kCtxSingle2)][1]))
            r0 = 2;
        else if (max_ref == 3 || !b.read(fc.single_ref_probs[ctx_of(kCtxSingle3)][2]))
            r0 = 3;
        else if (max_ref == 4)
            r0 = 4;
        else
            r0 = b.read(fc.single_ref_probs[ctx_of(kCtxSingle4)][3]) ? 5 : 4;
    }
    b.store();
    ref_frame[0] = r0;
    ref_frame[1] = r1;
}

__attribute__((noinline)) void read_refs_any_kind(SVAC2_Context* ctx, int32_t ref_frame[2], const mode_info* A,
                                                  const mode_info* L) {
    read_refs(ctx, ref_frame, [A, L](int which) { return ref_context(which, A, L); });
}

}  // namespace

// A neighbour's kind and a context from the table, against the functions, for the tests.
int svac2dec_ref_context(const mode_info* above, const mode_info* left, int which, bool from_table);
int svac2dec_ref_context(const mode_info* above, const mode_info* left, int which, bool from_table) {
    if (!from_table) return ref_context(which, above, left);
    const int ka = ref_kind(above), kl = ref_kind(left);
    if (ka == kRefKinds || kl == kRefKinds) return -1;
    return g_ref_contexts.v[ka * kRefKinds + kl][which];
}

namespace {

// The references of an inter block (inline in the block's reader, which reads them before the
// rest of its mode information).
__attribute__((always_inline)) inline void read_ref_frames(SVAC2_Context* ctx, int segment_id, int32_t ref_frame[2]) {
    if (ctx->seg.enabled && (ctx->seg.feature_mask[segment_id & 7] & 4)) {
        ref_frame[0] = ctx->seg.feature_data[segment_id & 7][2];
        ref_frame[1] = -1;
        return;
    }
    const mode_info* A = ctx->xd.above;
    const mode_info* L = ctx->xd.left;
    const int ka = ref_kind(A), kl = ref_kind(L);
    if (ka == kRefKinds || kl == kRefKinds) {
        read_refs_any_kind(ctx, ref_frame, A, L);
        return;
    }
    const uint8_t* const contexts = g_ref_contexts.v[ka * kRefKinds + kl];
    read_refs(ctx, ref_frame, [contexts](int which) { return static_cast<int>(contexts[which]); });
}

}  // namespace

// The partition symbol alone, for checks against the tree's table.
int svac2dec_read_partition_symbol(bool_decoder* d, const uint8_t* probs);
int svac2dec_read_partition_symbol(bool_decoder* d, const uint8_t* probs) { return partition_symbol(d, probs); }

namespace {

// The candidate list, its class and the list in ascending order for every pair of neighbour
// modes, worked out once: the list's rules branch on the pair in no order a predictor could
// follow. The list depends on the pair only, not on which neighbour gave which mode, so the
// pairs are kept once each, the larger mode's row holding the smaller ones.
struct MpmEntry {
    uint8_t list[5];
    uint8_t cls;
    uint8_t sorted[5];
    uint8_t pad[5];
};
constexpr int kLumaModes = 37;

struct MpmTable {
    MpmEntry e[kLumaModes * (kLumaModes + 1) / 2];
    MpmTable() : e{} {
        for (int hi = 0; hi < kLumaModes; ++hi)
            for (int lo = 0; lo <= hi; ++lo) {
                int list[5], cls = 0;
                svac2dec_intra_mpm_list(lo, hi, list, &cls);
                MpmEntry& m = e[hi * (hi + 1) / 2 + lo];
                for (int i = 0; i < 5; ++i) m.list[i] = static_cast<uint8_t>(list[i]);
                m.cls = static_cast<uint8_t>(cls < 0 || cls > 6 ? 0 : cls);
                svac2dec_sort_intra_candidates(list);
                for (int i = 0; i < 5; ++i) m.sorted[i] = static_cast<uint8_t>(list[i]);
            }
    }
};
const MpmTable g_mpm;

}  // namespace

namespace {

// The luma mode of a block or quarter on the decoder's working copy (the block's modes and its
// chroma mode are read on one copy).
__attribute__((always_inline)) inline int luma_mode_local(svac2dec_bool_local& b, int above_mode, int left_mode) {
    static const uint8_t kProb[7] = {80, 84, 110, 128, 128, 110, 80};
    if (__builtin_expect(static_cast<unsigned>(above_mode) >= kLumaModes || static_cast<unsigned>(left_mode) >= kLumaModes, 0)) {
        // Not a stored luma mode: the rules themselves.
        int list[5];
        int cls = 0;
        svac2dec_intra_mpm_list(left_mode, above_mode, list, &cls);
        if (b.read(kProb[cls < 0 || cls > 6 ? 0 : cls])) {
            int idx = b.read(128);
            if (idx) {
                idx += b.read_select(128) << 1;
                idx += b.read_select(128);
            }
            return list[idx];
        }
        int remainder = 0;
        for (int i = 4; i >= 0; --i) remainder |= b.read_select(128) << i;
        return svac2dec_intra_mode_from_remainder(remainder, list);
    }
    const int lo = left_mode < above_mode ? left_mode : above_mode;
    const int hi = left_mode < above_mode ? above_mode : left_mode;
    const MpmEntry& m = g_mpm.e[hi * (hi + 1) / 2 + lo];
    // The bits (even ones, most significant first) read without branches on their values.
    if (b.read(kProb[m.cls])) {
        int idx = b.read(128);
        if (idx) {
            idx += b.read_select(128) << 1;
            idx += b.read_select(128);
        }
        return m.list[idx];
    }
    int r = 0;
    for (int i = 4; i >= 0; --i) r |= b.read_select(128) << i;
    // The remainder counts the modes outside the list: step over each candidate at or below it.
    for (int i = 0; i < 5; ++i) r += r >= m.sorted[i];
    return r;
}

}  // namespace

int svac2dec_read_intra_luma_mode(SVAC2_Context* ctx, int above_mode, int left_mode) {
    svac2dec_bool_local b(&ctx->bd);
    const int mode = luma_mode_local(b, above_mode, left_mode);
    b.store();
    return mode;
}

namespace {

// Neighbour modes of quarter b (0 for a missing or inter neighbour). An intra neighbour of 8x8
// and up holds its mode in every quarter (the reader below writes all four), so its quarter is
// read whatever its size.
int above_sub_mode(const mode_info* cur, const mode_info* above, int b) {
    if (b == 2 || b == 3) return cur->bmi[b - 2].mode;
    if (!above) return 0;
    const int m = above->bmi[b + 2].mode;
    return is_intra(above) ? m : 0;
}
int left_sub_mode(const mode_info* cur, const mode_info* left, int b) {
    if (b == 1 || b == 3) return cur->bmi[b - 1].mode;
    if (!left) return 0;
    const int m = left->bmi[b + 1].mode;
    return is_intra(left) ? m : 0;
}

void read_intra_block_modes(SVAC2_Context* ctx, mode_info* mi, int bsize) {
    mi->ref_frame[0] = 0;
    mi->ref_frame[1] = -1;
    const mode_info* A = ctx->xd.above;
    const mode_info* L = ctx->xd.left;
    // The luma modes and the chroma mode on one working copy of the decoder.
    svac2dec_bool_local dec(&ctx->bd);
    auto read = [&](int b) __attribute__((always_inline)) {
        return luma_mode_local(dec, above_sub_mode(mi, A, b), left_sub_mode(mi, L, b));
    };
    if (bsize == BLOCK_4X4) {
        for (int b = 0; b < 4; ++b) mi->bmi[b].mode = read(b);
        mi->mode = mi->bmi[3].mode;
    } else if (bsize == BLOCK_4X8) {
        for (int b = 0; b < 2; ++b) mi->bmi[b].mode = mi->bmi[b + 2].mode = read(b);
        mi->mode = mi->bmi[3].mode;
    } else if (bsize == BLOCK_8X4) {
        for (int b = 0; b < 4; b += 2) mi->bmi[b].mode = mi->bmi[b + 1].mode = read(b);
        mi->mode = mi->bmi[3].mode;
    } else {
        mi->mode = read(0);
        for (auto& s : mi->bmi) s.mode = mi->mode;
    }
    mi->uv_mode = svac2dec_intra_chroma_mode_local(dec, mi->mode);
    dec.store();
}

int read_delta_q_cb(void* opaque, int context) {
    auto* ctx = static_cast<SVAC2_Context*>(opaque);
    return svac2dec_read_delta_qindex(&ctx->bd, ctx->fc.delta_q_probs[context & 1]);
}

template <int W>
inline void fill_owners(mode_info** row, ptrdiff_t stride, int rows, mode_info* mi) {
    for (int y = 0; y < rows; ++y, row += stride)
        for (int x = 0; x < W; ++x) row[x] = mi;
}

// BS8: the block's size class (8x8 and up, the size itself from 8x8 on) when the caller knows
// it, else -1.
template <int BS8>
__attribute__((always_inline)) inline void set_offsets(SVAC2_Context* ctx, svac2dec_layer& l, int bsize, int mi_row,
                                                       int mi_col) {
    svac2dec_block_state& xd = ctx->xd;
    // The block's record: in a picture of one tile the next one (one per cell, so the picture's
    // blocks never run out of them; a tile sent twice starts over from the first rather than
    // leave the array), the neighbour of the last block's, else the one at its top-left cell.
    mode_info* mi;
    if (l.records_in_order) {
        if (l.records_used >= l.mi_alloc_count) l.records_used = 0;
        mi = l.mi_alloc + l.records_used++;
    } else {
        mi = svac2dec_grid(ctx, mi_row, mi_col);
    }
    // Cleared by a copy of a cleared record: seven stores, where the memset of 104 bytes makes
    // a string instruction with its start-up cost at every block.
    static const mode_info kCleared{};
    std::memcpy(mi, &kCleared, sizeof *mi);
    mi->owner = mi;
    mi->sb_type = bsize;
    mi->decoded = 1;
    mi->mi_row = mi_row;
    mi->mi_col = mi_col;
    const int bw = BS8 >= 0 ? kW4[BS8 < 0 ? 0 : BS8] / 2 : svac2dec_num_8x8_w[bsize];
    const int bh = BS8 >= 0 ? kH4[BS8 < 0 ? 0 : BS8] / 2 : svac2dec_num_8x8_h[bsize];
    const int ye = bh < l.mi_rows - mi_row ? bh : l.mi_rows - mi_row;
    const int xe = bw < l.mi_cols - mi_col ? bw : l.mi_cols - mi_col;
    // Every cell of the block (inside the picture) names the block's record as its owner: rows
    // of a fixed width (paired stores) unless the picture's right edge cuts the block.
    mode_info** const cell = l.owner_origin + static_cast<ptrdiff_t>(mi_row) * l.mi_stride + mi_col;
    mode_info** row = cell;
    bool filled = false;
    if constexpr (BS8 >= 0) {
        // Inside the picture (nearly every block): rows and columns both of fixed count.
        constexpr int kBw = kW4[BS8 < 0 ? 0 : BS8] / 2, kBh = kH4[BS8 < 0 ? 0 : BS8] / 2;
        if (__builtin_expect(xe == kBw && ye == kBh, 1)) {
            for (int y = 0; y < kBh; ++y, row += l.mi_stride)
                for (int x = 0; x < kBw; ++x) row[x] = mi;
            filled = true;
        }
    }
    if (!filled) switch (xe == bw ? bw : 0) {
        case 1: fill_owners<1>(row, l.mi_stride, ye, mi); break;
        case 2: fill_owners<2>(row, l.mi_stride, ye, mi); break;
        case 4: fill_owners<4>(row, l.mi_stride, ye, mi); break;
        case 8: fill_owners<8>(row, l.mi_stride, ye, mi); break;
        case 16: fill_owners<16>(row, l.mi_stride, ye, mi); break;
        default:
            for (int y = 0; y < ye; ++y, row += l.mi_stride)
                for (int x = 0; x < xe; ++x) row[x] = mi;
    }
    xd.mi = mi;
    // The previous picture's record at the block's corner, which the vector search reads (its
    // owner is in the cache: the superblock loop asked for the superblock's owners). A grid
    // smaller than the picture's is not asked for (a hint only).
    if (xd.prev_owners) {
        const mode_info* p = xd.prev_owners[static_cast<ptrdiff_t>(mi_row) * xd.prev_stride + mi_col];
        if (p) {
            svac2dec_prefetch(p->ref_frame);
            svac2dec_prefetch(p->mv);
        }
    }
    // Plane contexts: two entries per mi, one per 4 samples (chroma is halved across).
    const int ssy = ctx->chroma_shift_y;
    const int lrow = 2 * (mi_row & (l.sb_mi - 1));
    xd.above_ctx[0] = l.above_ctx[0] + 2 * mi_col;
    xd.above_ctx[1] = l.above_ctx[1] + mi_col;
    xd.above_ctx[2] = l.above_ctx[2] + mi_col;
    xd.left_ctx[0] = xd.left_nz[0] + lrow;
    xd.left_ctx[1] = xd.left_nz[1] + (lrow >> ssy);
    xd.left_ctx[2] = xd.left_nz[2] + (lrow >> ssy);
    const svac2dec_tile& t = *xd.tile;
    xd.above_available = mi_row > t.mi_row_start;
    xd.left_available = mi_col > t.mi_col_start;
    xd.mb_to_top_edge = -mi_row * 64;
    xd.mb_to_bottom_edge = (l.mi_rows - mi_row - bh) * 64;
    xd.mb_to_left_edge = -mi_col * 64;
    xd.mb_to_right_edge = (l.mi_cols - mi_col - bw) * 64;
    // The neighbours' owners beside the block's own cell.
    xd.above = xd.above_available ? cell[-static_cast<ptrdiff_t>(l.mi_stride)] : nullptr;
    xd.left = xd.left_available ? cell[-1] : nullptr;
    SVAC2_FrameBuffer* f = l.current;
    xd.dst[0] = f->plane[0] + (static_cast<ptrdiff_t>(mi_row) * f->stride[0] + mi_col) * 8;
    for (int p = 1; p < 3; ++p)
        xd.dst[p] = f->plane[p] + ((static_cast<ptrdiff_t>(mi_row) * f->stride[p]) << (3 - ssy)) + (mi_col << 2);
    xd.mi_row = mi_row;
    xd.mi_col = mi_col;
    // The first row of one of the tile's superblocks (off the picture's superblock grid when the
    // tile is): the rows above come from the line saved for that superblock row, unfiltered.
    xd.sb_top = mi_row == xd.sb_mi_row;
}

// The block's syntax and reconstruction once set_offsets has placed it: 1 for a skipped block,
// whose non-zero contexts the caller clears (its reconstruction reads and writes none of them),
// 0 for another, below 0 on an error.
int decode_block_body(SVAC2_Context* ctx, svac2dec_layer& l, int bsize, int mi_row, int mi_col) {
    mode_info* mi = ctx->xd.mi;
    const bool inter_picture = ctx->frame_type == 1;
    if (!inter_picture) {
        mi->segment_id = static_cast<uint8_t>(read_intra_segment_id(ctx, l, bsize, mi_row, mi_col));
        mi->skip = static_cast<uint8_t>((ctx->seg.enabled && (ctx->seg.feature_mask[mi->segment_id] & 8)) ? 1 : read_skip(ctx));
        mi->tx_size = read_tx_size(ctx, bsize, 1);
        read_intra_block_modes(ctx, mi, bsize);
    } else {
        int skip, inter;
        if (!ctx->seg.enabled) {
            // The two decisions on a working copy of the decoder: between them the record's byte
            // stores would send its state through memory.
            mi->segment_id = 0;
            svac2dec_bool_local b(&ctx->bd);
            skip = b.read(ctx->fc.skip_probs[skip_context(ctx->xd)]);
            inter = b.read(ctx->fc.intra_inter_probs[is_inter_context(ctx->xd)]);
            b.store();
        } else {
            mi->segment_id = static_cast<uint8_t>(read_inter_segment_id(ctx, l, bsize, mi_row, mi_col));
            skip = (ctx->seg.feature_mask[mi->segment_id] & 8) ? 1 : read_skip(ctx);
            if (ctx->seg.feature_mask[mi->segment_id] & 4)
                inter = ctx->seg.feature_data[mi->segment_id][2] != 0;
            else
                inter = read_is_inter(ctx);
        }
        mi->skip = static_cast<uint8_t>(skip);
        mi->tx_size = read_tx_size(ctx, bsize, !(skip && inter));
        if (inter) {
            read_ref_frames(ctx, mi->segment_id, mi->ref_frame);
            const int r = svac2dec_read_inter_block_mode_info(ctx);
            if (r < 0) return r;
        } else {
            read_intra_block_modes(ctx, mi, bsize);
        }
    }
    // Dequantisation factors; skipped blocks clear their non-zero contexts. A skipped block reads
    // no coefficients: it needs the quantiser's state only for a pending delta (which it resets).
    const int bs8 = bsize < BLOCK_8X8 ? BLOCK_8X8 : bsize;
    const svac2dec_quant_state& qs = ctx->qs;
    // Without segmentation or a pending delta a coded block keeps the running index, and the
    // factors stay when they were formed from it (the test svac2dec_set_dequant starts with).
    if ((!mi->skip || qs.delta_q_pending == 1) &&
        !(!ctx->seg.enabled && qs.delta_q_pending != 1 && qs.factors_q == qs.cur_qindex && qs.factors_depth == 8 &&
          qs.factors_y_dc == qs.y_dc_delta_q && qs.factors_uv_dc == qs.uv_dc_delta_q &&
          qs.factors_uv_ac == qs.uv_ac_delta_q)) {
        // Without segmentation the block's index needs no segment record.
        svac2dec_quant_segmentation qseg;
        const svac2dec_quant_segmentation* block_seg = nullptr;
        if (ctx->seg.enabled) {
            qseg.enabled = ctx->seg.enabled;
            qseg.abs_delta = ctx->seg.abs_delta;
            for (int s = 0; s < 8; ++s) {
                qseg.feature_mask[s] = ctx->seg.feature_mask[s];
                for (int f = 0; f < 4; ++f) qseg.feature_data[s][f] = ctx->seg.feature_data[s][f];
            }
            block_seg = &qseg;
        }
        if (svac2dec_block_dequant_state(&ctx->qs, mi->skip, mi->segment_id, block_seg, 8, read_delta_q_cb, ctx) < 0)
            return -3;
    }
    // Read before the reconstruction, which marks an inter block without coefficients skipped.
    const int skipped = mi->skip ? 1 : 0;
    if (mi->ref_frame[0] > 0)
        svac2dec_reconstruct_inter_block(ctx, bs8, bsize < BLOCK_8X8);
    else
        svac2dec_reconstruct_intra_block(ctx, bs8);
    return skipped;
}

// The clearing of a skipped block's non-zero contexts with its size (8x8 and up) fixed: where
// one call for every size takes a mispredicted jump on the size (most blocks are skipped).
template <int BS8>
inline void reset_skip_fixed(SVAC2_Context* ctx) {
    svac2dec_block_state& xd = ctx->xd;
    const int ssy = ctx->chroma_shift_y;
    static_assert(BS8 >= BLOCK_8X8, "the fixed clearing is for sizes from 8x8 up");
    if (__builtin_expect(ssy != 1, 0) &&
        ((ssy & ~1) != 0 || svac2dec_subsampled_size(BS8, 1, ssy) == BLOCK_INVALID)) {
        svac2dec_reset_skip_context(ctx, BS8);
        return;
    }
    svac2dec_reset_skip_fixed<kW4[BS8], kH4[BS8]>(xd, ssy);
}

// A block whose size class the caller knows (BS8: the size from 8x8 on, 8x8 for the smaller
// ones; -1 for any): its placement and its skip clearing take no choice on the size.
template <int BS8>
inline int decode_block(SVAC2_Context* ctx, svac2dec_layer& l, int bsize, int mi_row, int mi_col) {
    set_offsets<BS8>(ctx, l, bsize, mi_row, mi_col);
    int r = decode_block_body(ctx, l, bsize, mi_row, mi_col);
    if (r > 0) {
        if constexpr (BS8 >= 0)
            reset_skip_fixed<BS8>(ctx);
        else
            svac2dec_reset_skip_context(ctx, bsize < BLOCK_8X8 ? BLOCK_8X8 : bsize);
        r = 0;
    }
    return r;
}

}  // namespace

namespace {

// The walk for a block size of any shape (the reader only starts it on superblocks, whose
// sizes take the fixed walk below).
int decode_partition_any(SVAC2_Context* ctx, int bsize, int mi_col, int mi_row) {
    svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    if (mi_col >= l.mi_cols || mi_row >= l.mi_rows) return 0;
    const int hbs = svac2dec_num_8x8_w[bsize] / 2;
    const int partition = read_partition(ctx, l, bsize, hbs, mi_row, mi_col);
    const int subsize = subsize_of(partition, bsize);
    if (subsize >= BLOCK_8X8 && svac2dec_subsampled_size(subsize, 1, ctx->chroma_shift_y) == BLOCK_INVALID) {
        svac2dec_log("KL_SVAC2DEC:Invalid block size.\n");
        return -7;
    }
    if (ctx->hdr.delta_q_present && bsize >= ctx->hdr.delta_q_unit) ctx->qs.delta_q_pending = 1;
    int r = 0;
    if (subsize < BLOCK_8X8) {
        r = decode_block<-1>(ctx, l, subsize, mi_row, mi_col);
    } else {
        switch (partition) {
            case 0:
                r = decode_block<-1>(ctx, l, subsize, mi_row, mi_col);
                break;
            case 1:
                r = decode_block<-1>(ctx, l, subsize, mi_row, mi_col);
                if (r >= 0 && mi_row + hbs < l.mi_rows) r = decode_block<-1>(ctx, l, subsize, mi_row + hbs, mi_col);
                break;
            case 2:
                r = decode_block<-1>(ctx, l, subsize, mi_row, mi_col);
                if (r >= 0 && mi_col + hbs < l.mi_cols) r = decode_block<-1>(ctx, l, subsize, mi_row, mi_col + hbs);
                break;
            case 3:
                r = decode_partition_any(ctx, subsize, mi_col, mi_row);
                if (r >= 0) r = decode_partition_any(ctx, subsize, mi_col + hbs, mi_row);
                if (r >= 0) r = decode_partition_any(ctx, subsize, mi_col, mi_row + hbs);
                if (r >= 0) r = decode_partition_any(ctx, subsize, mi_col + hbs, mi_row + hbs);
                break;
            default:
                svac2dec_check_failed("0 && \"Invalid partition type\"", kSrc, 1292);
                return -3;
        }
    }
    if (r < 0) return r;
    if (bsize == BLOCK_8X8 || partition != 3) update_partition_context(ctx, l, mi_row, mi_col, subsize, bsize);
    return 0;
}

// The walk of a square block with its size fixed (8x8 to 128x128): the partition context's
// reads and writes are of fixed width, the sub-blocks' sizes and offsets constants.
template <int BS>
int decode_partition_fixed(SVAC2_Context* ctx, svac2dec_layer& l, int mi_col, int mi_row) {
    if (mi_col >= l.mi_cols || mi_row >= l.mi_rows) return 0;
    constexpr int hbs = kW4[BS] / 4;  // half the block in 8x8 units
    const int partition = read_partition_fixed<BS>(ctx, l, mi_row, mi_col);
    const int subsize = BS - partition;  // none, horizontal, vertical, split: BS, -1, -2, -3
    if constexpr (BS > BLOCK_8X8) {
        // The sub-sizes are 8x8 and up: with chroma halved both ways each has its chroma block.
        if (__builtin_expect(ctx->chroma_shift_y != 1, 0) &&
            svac2dec_subsampled_size(subsize, 1, ctx->chroma_shift_y) == BLOCK_INVALID) {
            svac2dec_log("KL_SVAC2DEC:Invalid block size.\n");
            return -7;
        }
    }
    if (ctx->hdr.delta_q_present && BS >= ctx->hdr.delta_q_unit) ctx->qs.delta_q_pending = 1;
    int r = 0;
    if constexpr (BS == BLOCK_8X8) {
        r = decode_block<BLOCK_8X8>(ctx, l, subsize, mi_row, mi_col);
    } else {
        switch (partition) {
            case 0:
                r = decode_block<BS>(ctx, l, BS, mi_row, mi_col);
                break;
            case 1:
                r = decode_block<BS - 1>(ctx, l, BS - 1, mi_row, mi_col);
                if (r >= 0 && mi_row + hbs < l.mi_rows) r = decode_block<BS - 1>(ctx, l, BS - 1, mi_row + hbs, mi_col);
                break;
            case 2:
                r = decode_block<BS - 2>(ctx, l, BS - 2, mi_row, mi_col);
                if (r >= 0 && mi_col + hbs < l.mi_cols) r = decode_block<BS - 2>(ctx, l, BS - 2, mi_row, mi_col + hbs);
                break;
            default:
                r = decode_partition_fixed<BS - 3>(ctx, l, mi_col, mi_row);
                if (r >= 0) r = decode_partition_fixed<BS - 3>(ctx, l, mi_col + hbs, mi_row);
                if (r >= 0) r = decode_partition_fixed<BS - 3>(ctx, l, mi_col, mi_row + hbs);
                if (r >= 0) r = decode_partition_fixed<BS - 3>(ctx, l, mi_col + hbs, mi_row + hbs);
                break;
        }
    }
    if (r < 0) return r;
    if (BS == BLOCK_8X8 || partition != 3) update_partition_context_fixed<BS>(ctx, l, mi_row, mi_col, subsize);
    return 0;
}

// Asks ahead for the records above the next superblocks, which their blocks on the top edge
// read first (skip, reference and mode contexts, the vector search): by the time the row below
// is decoded the row above's records and owners have left the caches. The owners above the
// superblock after next are asked for, and the records the owners above the next one name (their
// line asked for one superblock before).
void prefetch_above_ahead(const SVAC2_Context* ctx, const svac2dec_layer& l, int mi_row, int mi_col) {
    const svac2dec_tile& t = *ctx->xd.tile;
    const int S = l.sb_mi;
    if (mi_row <= t.mi_row_start) return;
    mode_info* const* up = l.owner_origin + static_cast<ptrdiff_t>(mi_row - 1) * l.mi_stride;
    // A superblock's cells of a row start one cell past a line's start: each row of them
    // takes two or three lines (eight cells to a line).
    if (mi_col + 2 * S < t.mi_col_end) {
        svac2dec_prefetch(up + mi_col + 2 * S);
        if (S > 8) svac2dec_prefetch(up + mi_col + 2 * S + 8);
        svac2dec_prefetch(up + mi_col + 3 * S - 1);
    }
    const int c0 = mi_col + S;
    if (c0 >= t.mi_col_end) return;
    const int c1 = c0 + S < t.mi_col_end ? c0 + S : t.mi_col_end;
    const mode_info* last = nullptr;
    for (int c = c0; c < c1; ++c) {
        const mode_info* m = up[c];
        if (m && m != last) {
            // skip, tx_size, sb_type, the references and vectors: the record's first 48 bytes.
            svac2dec_prefetch(m);
            svac2dec_prefetch(reinterpret_cast<const uint8_t*>(m) + 47);
            last = m;
        }
    }
}

}  // namespace

int svac2dec_decode_partition(SVAC2_Context* ctx, int bsize, int mi_col, int mi_row, int /*tile_idx: the block state's tile*/) {
    // Found at the first superblock of each of the tile's rows: a tile's rows are decoded in one
    // go, and nothing in between them changes the slots.
    svac2dec_layer& l = ctx->layers[ctx->cur_layer];
    svac2dec_block_state& xd = ctx->xd;
    if (mi_col == xd.tile->mi_col_start) {
        xd.usable_refs = ctx->frame_type == 1 ? svac2dec_usable_refs(ctx) : 0;
        const bool prev = ctx->use_prev_mvs && ctx->prev_owner_origin && ctx->prev_mi_rows >= l.mi_rows &&
                          ctx->prev_mi_cols >= l.mi_cols;
        xd.prev_owners = prev ? ctx->prev_owner_origin : nullptr;
        xd.prev_stride = ctx->prev_mi_stride;
        const int ssy = ctx->chroma_shift_y;
        xd.plane_w4[0] = (l.width + 3) >> 2;
        xd.plane_h4[0] = (l.height + 3) >> 2;
        xd.plane_w4[1] = (((l.width + 1) >> 1) + 3) >> 2;
        xd.plane_h4[1] = (((l.height + ssy) >> ssy) + 3) >> 2;
    }
    // The superblock's rows start a superblock row of the tile (its rows go by whole superblocks).
    xd.sb_mi_row = mi_row;
    if (bsize >= BLOCK_64X64) prefetch_above_ahead(ctx, l, mi_row, mi_col);
    switch (bsize) {
        case BLOCK_64X64: return decode_partition_fixed<BLOCK_64X64>(ctx, l, mi_col, mi_row);
        case BLOCK_128X128: return decode_partition_fixed<BLOCK_128X128>(ctx, l, mi_col, mi_row);
        case 9: return decode_partition_fixed<9>(ctx, l, mi_col, mi_row);
        case 6: return decode_partition_fixed<6>(ctx, l, mi_col, mi_row);
        case BLOCK_8X8: return decode_partition_fixed<BLOCK_8X8>(ctx, l, mi_col, mi_row);
        default: return decode_partition_any(ctx, bsize, mi_col, mi_row);
    }
}
