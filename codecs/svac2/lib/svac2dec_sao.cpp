// Sample adaptive offset: the parameters of each superblock and the picture pass.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_log.h"
#include "svac2dec_postfilter.h"

namespace {
const int8_t kEoMagnitude[8] = {1, 0, 2, -1, 3, 4, 5, 6};

// Fixed-length and Exp-Golomb values of equally likely bits on a decoder state held in
// registers (the readers of svac2dec_cabac.cpp each load and store the state through memory).
// Bits the syntax does not branch on are read without a branch on their value.
inline int literal_bits(svac2dec_bool_local& b, int n) {
    int v = 0;
    for (int i = n - 1; i >= 0; --i) v |= b.read_select(128) << i;
    return v;
}
// As svac2dec_read_exp_golomb: at most 30 more zeros keep 2^k - 1 + literal(k) within 31 bits.
inline int exp_golomb(svac2dec_bool_local& b) {
    if (b.read(128)) return 0;
    int k = 1;
    while (!b.read(128) && k < 30) ++k;
    return literal_bits(b, k) + (1 << k) - 1;
}
}  // namespace

int svac2dec_read_sao_params(SVAC2_Context* ctx, svac2dec_layer* l, int sb, int up_available, int left_available) {
    svac2dec_bool_local b(&ctx->bd);
    if (up_available || left_available) {
        if (b.read(128)) {
            const bool from_left = left_available && (!up_available || b.read(128));
            b.store();
            const int src = from_left ? sb - 1 : sb - l->sb_cols;
            for (auto& rec : l->sao) rec[sb] = rec[src];
            return 0;
        }
    }
    for (int p = 0; p < 3; ++p) {
        if (!ctx->hdr.sao_enable[p]) continue;
        svac2dec_layer::sao_record& r = l->sao[p][sb];
        std::memset(&r, 0, sizeof r);
        if (!b.read(128)) continue;
        r.mode_idc = 2;
        if (!b.read(128)) {
            r.type = 4;
            r.band_position = literal_bits(b, 5);
            r.band_position_2 = (r.band_position + 2) & 31;
            const int bands[4] = {r.band_position, (r.band_position + 1) & 31, r.band_position_2, (r.band_position_2 + 1) & 31};
            for (int band : bands) {
                int v = exp_golomb(b);
                if (v > 127) v = 127;  // offsets are signed bytes
                if (v) {
                    const int neg = b.read_select(128);
                    v = (v ^ -neg) + neg;
                }
                r.offsets[band] = static_cast<int8_t>(v);
            }
        } else {
            r.type = literal_bits(b, 2);
            const int m0 = exp_golomb(b);
            r.offsets[1] = static_cast<int8_t>(b.read_select(128));
            r.offsets[3] = static_cast<int8_t>(b.read_select(128) - 1);
            const int m4 = exp_golomb(b);
            if (m0 > 7 || m4 > 7) {
                b.store();
                // The magnitude table has eight entries.
                svac2dec_log("KL_SVAC2DEC:edge offset magnitude beyond 7: %d %d\n", m0, m4);
                return -3;
            }
            r.offsets[0] = kEoMagnitude[m0];
            r.offsets[4] = static_cast<int8_t>(-kEoMagnitude[m4]);
        }
    }
    b.store();
    return 0;
}

namespace {

// The rectangle one superblock's offsets change and the kernel that changes it.
struct SaoRect {
    int x0, x1, y0, y1;
    bool skip;
};

// One tile's superblock row: the tile's samples [tx0, tx1) x [ty0, ty1) and the rows [y0, y1)
// its superblocks' rectangles take before the edge rules.
struct SaoRow {
    int tx0, tx1, ty0, ty1, y0, y1;
};

SaoRow sao_row(const svac2dec_layer* l, const svac2dec_tile& t, int mi_row, int ssx, int ssy, int pw, int ph) {
    const int S = l->sb_mi;
    SaoRow g;
    g.tx0 = (t.mi_col_start * 8) >> ssx;
    g.tx1 = std::min((t.mi_col_end * 8) >> ssx, pw);
    g.ty0 = (t.mi_row_start * 8) >> ssy;
    g.ty1 = std::min((t.mi_row_end * 8) >> ssy, ph);
    const bool up = mi_row > t.mi_row_start, down = mi_row + S < t.mi_row_end;
    const int y = (mi_row * 8) >> ssy;
    const int H = std::min((S * 8) >> ssy, ph - y);
    g.y0 = up ? y - 4 : y;
    g.y1 = std::min(down ? y + H - 4 : y + H, g.ty1);
    return g;
}

// The rectangle of the superblock at mi_col of row g.
SaoRect sao_rect(const svac2dec_layer* l, const svac2dec_tile& t, const SaoRow& g, const svac2dec_layer::sao_record& r,
                 int mi_col, int ssx, int pw) {
    const int S = l->sb_mi;
    const bool left = mi_col > t.mi_col_start, right = mi_col + S < t.mi_col_end;
    const int x = (mi_col * 8) >> ssx;
    const int W = std::min((S * 8) >> ssx, pw - x);
    SaoRect q{left ? x - 4 : x, right ? x + W - 4 : x + W, g.y0, g.y1, false};
    if (q.x1 > g.tx1) q.x1 = g.tx1;
    // Samples whose neighbour lies across a tile or picture edge stay unchanged (the edge
    // classes; the band class, 4, changes them too). The class is asked only at the edges: it
    // differs from one superblock to the next, and a test of it in every one was mispredicted.
    const int type = r.type;
    if (q.x0 == g.tx0) q.x0 += type != 4 && type != 1;
    if (q.x1 == g.tx1) q.x1 -= type != 4 && type != 1;
    if (q.y0 == g.ty0) q.y0 += type != 4 && type != 0;
    if (q.y1 == g.ty1) q.y1 -= type != 4 && type != 0;
    q.skip = (q.x1 <= q.x0) | (q.y1 <= q.y0);
    return q;
}

void sao_apply(const svac2dec_layer::sao_record& r, const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
               int w, int h) {
    const svac2dec_sao_fn fn = svac2dec_sao[r.type];
    if (r.type == 1)
        fn(src, dst, src_stride, dst_stride, w, h, r.offsets, 0, h);
    else
        fn(src, dst, src_stride, dst_stride, w, h, r.offsets, 1, 1);
}

// Superblocks side by side in a tile with the same offsets are filtered by one call: their
// rectangles meet, and each sample's result depends only on the source. Offsets that are all 0
// leave the samples as they are. fn(record, rect) is called for each run.
// The 32 offsets are compared as four 64-bit words.
struct OffsetWords {
    uint64_t w[4];
    explicit OffsetWords(const svac2dec_layer::sao_record& r) {
        static_assert(sizeof r.offsets == sizeof w);
        std::memcpy(w, r.offsets, sizeof w);
    }
};
bool same_offsets(const svac2dec_layer::sao_record& a, const svac2dec_layer::sao_record& b) {
    const OffsetWords x(a), y(b);
    return a.type == b.type && ((x.w[0] ^ y.w[0]) | (x.w[1] ^ y.w[1]) | (x.w[2] ^ y.w[2]) | (x.w[3] ^ y.w[3])) == 0;
}
bool changes_nothing(const svac2dec_layer::sao_record& r) {
    const OffsetWords x(r);
    return (x.w[0] | x.w[1] | x.w[2] | x.w[3]) == 0;
}
template <typename Fn>
void sao_runs(const svac2dec_layer* l, const svac2dec_tile& t, int p, int mi_row, int ssx, int ssy, int pw, int ph,
              Fn&& fn) {
    const int S = l->sb_mi;
    const SaoRow g = sao_row(l, t, mi_row, ssx, ssy, pw, ph);
    const svac2dec_layer::sao_record* run_r = nullptr;
    SaoRect run{};
    // The records of the row's superblocks lie side by side (the column of mi_col is the tile's
    // first column plus the superblocks before it).
    const svac2dec_layer::sao_record* rec = l->sao[p] + static_cast<ptrdiff_t>(mi_row / S) * l->sb_cols + t.mi_col_start / S;
    for (int mi_col = t.mi_col_start; mi_col < t.mi_col_end; mi_col += S, ++rec) {
        const svac2dec_layer::sao_record& r = *rec;
        if (r.mode_idc == 0 || changes_nothing(r)) continue;
        const SaoRect q = sao_rect(l, t, g, r, mi_col, ssx, pw);
        if (q.skip) continue;
        if (run_r && same_offsets(*run_r, r) && run.x1 == q.x0 && run.y0 == q.y0 && run.y1 == q.y1) {
            run.x1 = q.x1;
            continue;
        }
        if (run_r) fn(*run_r, run);
        run_r = &r;
        run = q;
    }
    if (run_r) fn(*run_r, run);
}

// Whether every tile starts on the superblock grid and tiles side by side share their rows:
// then each superblock row's rectangles share their top and bottom rows.
bool tiles_on_grid(const svac2dec_layer* l) {
    const int S = l->sb_mi;
    for (int i = 0; i < l->tile_nums; ++i) {
        const svac2dec_tile& a = l->tiles[i];
        if (a.mi_row_start % S || a.mi_col_start % S) return false;
        for (int j = 0; j < l->tile_nums; ++j) {
            const svac2dec_tile& b = l->tiles[j];
            const bool overlap = a.mi_row_start < b.mi_row_end && b.mi_row_start < a.mi_row_end;
            if (overlap && (a.mi_row_start != b.mi_row_start || a.mi_row_end != b.mi_row_end)) return false;
        }
    }
    return true;
}

}  // namespace

bool svac2dec_sao_inside_alf(const SVAC2_Context* ctx, const svac2dec_layer* l, int p) {
    return ctx->sps.sao_enabled && ctx->hdr.sao_enable[p] && ctx->sps.alf_enabled && ctx->alf.alf_enable[p] &&
           l->sb_cols >= 2 && tiles_on_grid(l);
}

namespace {

int plane_width(const SVAC2_Context* ctx, const svac2dec_layer* l, int p) {
    (void)ctx;
    return p ? l->width >> 1 : l->width;
}
int plane_height(const SVAC2_Context* ctx, const svac2dec_layer* l, int p) {
    return p ? l->height >> ctx->chroma_shift_y : l->height;
}
int band_rows(const SVAC2_Context* ctx, const svac2dec_layer* l, int p) {
    const int ssy = p ? ctx->chroma_shift_y : 0;
    return std::min(plane_height(ctx, l, p), (l->sb_mi * 8) >> ssy) + 8;
}

// Bytes of the band's rectangles at the start of the plane's buffer (whole 64-byte lines).
size_t rect_bytes(const svac2dec_layer* l) {
    return (static_cast<size_t>(std::max(l->sb_cols, 1)) * sizeof(svac2dec_sao_rect) + 63) & ~size_t{63};
}

}  // namespace

size_t svac2dec_sao_plane_bytes(const SVAC2_Context* ctx, const svac2dec_layer* l, int p) {
    const int pw = plane_width(ctx, l, p);
    if (pw <= 0) return 0;
    return rect_bytes(l) + static_cast<size_t>(pw) * (band_rows(ctx, l, p) + 1) + 64;
}

void svac2dec_sao_plane_begin(const SVAC2_Context* ctx, svac2dec_layer* l, int p, uint8_t* buf,
                              svac2dec_sao_plane* s) {
    s->p = p;
    s->ssx = p ? 1 : 0;
    s->ssy = p ? ctx->chroma_shift_y : 0;
    s->pw = plane_width(ctx, l, p);
    s->ph = plane_height(ctx, l, p);
    s->stride = l->current->stride[p];
    s->max_rects = std::max(l->sb_cols, 1);
    s->rects = reinterpret_cast<svac2dec_sao_rect*>(buf);
    s->carry = buf + rect_bytes(l);
    s->band = s->carry + s->pw;
}

void svac2dec_sao_plane_row(svac2dec_layer* l, svac2dec_sao_plane* s, int sby) {
    int top = 0, bottom = 0;
    const int n = svac2dec_sao_band_rects(l, s, sby, &top, &bottom);
    if (n < 0) return;
    const int pw = s->pw, ph = s->ph, stride = s->stride;
    uint8_t* plane = l->current->plane[s->p];
    uint8_t* band = s->band;  // picture row r at band row r - top + 1
    const int last = std::min(bottom, ph - 1);
    // The edge classes read their neighbours' deblocked samples: the columns their rectangles
    // read (one beyond each side), from the row above the band (carried from the band before)
    // to the row below it, are copied first, run by run. A band offset changes each sample by
    // itself alone: its rectangles are filtered in the picture in place, after the edge classes'
    // columns are copied.
    auto copy_columns = [&](int a, int b) {
        if (top > 0) std::memcpy(band + a, s->carry + a, b - a);
        for (int r = top; r <= last; ++r)
            std::memcpy(band + static_cast<size_t>(r - top + 1) * pw + a, plane + static_cast<ptrdiff_t>(r) * stride + a, b - a);
    };
    int run_a = 0, run_b = 0;
    for (int i = 0; i < n; ++i) {
        const svac2dec_sao_rect& q = s->rects[i];
        if (q.r->type == SVAC2_SAO_BO) continue;
        const int a = std::max(q.x0 - 1, 0), b = std::min(q.x1 + 1, pw);
        if (run_b > run_a && a <= run_b && b >= run_a) {
            run_a = std::min(run_a, a);
            run_b = std::max(run_b, b);
            continue;
        }
        if (run_b > run_a) copy_columns(run_a, run_b);
        run_a = a;
        run_b = b;
    }
    if (run_b > run_a) copy_columns(run_a, run_b);
    std::memcpy(s->carry, plane + static_cast<ptrdiff_t>(bottom - 1) * stride, pw);
    for (int i = 0; i < n; ++i) {
        const svac2dec_sao_rect& q = s->rects[i];
        uint8_t* d = plane + static_cast<ptrdiff_t>(q.y0) * stride + q.x0;
        if (q.r->type == SVAC2_SAO_BO)
            sao_apply(*q.r, d, stride, d, stride, q.x1 - q.x0, q.y1 - q.y0);
        else
            sao_apply(*q.r, band + static_cast<size_t>(q.y0 - top + 1) * pw + q.x0, pw, d, stride, q.x1 - q.x0, q.y1 - q.y0);
    }
}

bool svac2dec_sao_bands_are_alf_bands(const svac2dec_layer* l) {
    for (int i = 0; i < l->tile_nums; ++i)
        if (l->tiles[i].mi_row_start != 0 || l->tiles[i].mi_row_end != l->mi_rows) return false;
    return true;
}

int svac2dec_sao_band_rects(const svac2dec_layer* l, svac2dec_sao_plane* s, int sby, int* top_out, int* bottom_out) {
    const int S = l->sb_mi;
    const int mi_row = sby * S;
    const int pw = s->pw, ph = s->ph;
    const svac2dec_tile* row_tile = nullptr;
    for (int tix = 0; tix < l->tile_nums && !row_tile; ++tix)
        if (mi_row >= l->tiles[tix].mi_row_start && mi_row < l->tiles[tix].mi_row_end) row_tile = &l->tiles[tix];
    if (!row_tile) return -1;
    const int y = (mi_row * 8) >> s->ssy;
    const int H = std::min((S * 8) >> s->ssy, ph - y);
    const int top = mi_row > row_tile->mi_row_start ? y - 4 : y;
    const int bottom = std::min(mi_row + S < row_tile->mi_row_end ? y + H - 4 : y + H, ph);
    if (bottom <= top) return -1;
    *top_out = top;
    *bottom_out = bottom;
    // Tiles on the superblock grid side by side give each superblock column one tile, so the
    // runs never outnumber the columns.
    int n = 0;
    for (int tix = 0; tix < l->tile_nums; ++tix) {
        const svac2dec_tile& t = l->tiles[tix];
        if (mi_row < t.mi_row_start || mi_row >= t.mi_row_end) continue;
        sao_runs(l, t, s->p, mi_row, s->ssx, s->ssy, pw, ph, [&](const svac2dec_layer::sao_record& r, const SaoRect& q) {
            if (n < s->max_rects) s->rects[n++] = {q.x0, q.x1, q.y0, q.y1, &r};
        });
    }
    return n;
}

void svac2dec_sao_rects_into(const svac2dec_layer* l, svac2dec_sao_plane* s, int top, int bottom, int n, uint8_t* out,
                             ptrdiff_t out_stride) {
    const int pw = s->pw, stride = s->stride;
    uint8_t* plane = l->current->plane[s->p];
    // The rectangles' first rows read the row above the band (all edge classes but the
    // horizontal one), which the ALF band before this one has changed in the picture: for the
    // time of the filtering that row takes back its deblocked samples (carried from the band
    // before) from the first to the last column those rectangles read, its own kept aside in
    // the plane's band buffer and put back after.
    uint8_t* above = plane + static_cast<ptrdiff_t>(top - 1) * stride;
    uint8_t* kept = s->band;
    int lo = pw, hi = 0;
    if (top > 0)
        for (int i = 0; i < n; ++i) {
            const svac2dec_sao_rect& q = s->rects[i];
            // Without branches: the class differs from one rectangle to the next.
            const int type = q.r->type;
            const bool reads = (q.y0 == top) & (type != SVAC2_SAO_EO_H) & (type != SVAC2_SAO_BO);
            const int a = reads ? std::max(q.x0 - 1, 0) : pw, b = reads ? std::min(q.x1 + 1, pw) : 0;
            lo = std::min(lo, a);
            hi = std::max(hi, b);
        }
    if (hi > lo) {
        std::memcpy(kept + lo, above + lo, hi - lo);
        std::memcpy(above + lo, s->carry + lo, hi - lo);
    }
    // The band's last deblocked row, for the next band, before the ALF output replaces it.
    std::memcpy(s->carry, plane + static_cast<ptrdiff_t>(bottom - 1) * stride, pw);
    for (int i = 0; i < n; ++i) {
        const svac2dec_sao_rect& q = s->rects[i];
        sao_apply(*q.r, plane + static_cast<ptrdiff_t>(q.y0) * stride + q.x0, stride, out + (q.y0 - top) * out_stride + q.x0,
                  static_cast<int>(out_stride), q.x1 - q.x0, q.y1 - q.y0);
    }
    if (hi > lo) std::memcpy(above + lo, kept + lo, hi - lo);
}

void svac2dec_sao_picture(SVAC2_Context* ctx, svac2dec_layer* l) {
    // A picture one superblock wide has no superblock that the schedule filters.
    if (l->sb_cols < 2) return;
    SVAC2_FrameBuffer* f = l->current;
    const int S = l->sb_mi;
    const bool banded = tiles_on_grid(l);
    for (int p = 0; p < 3; ++p) {
        if (!ctx->hdr.sao_enable[p]) continue;
        const int ssx = p ? 1 : 0, ssy = p ? ctx->chroma_shift_y : 0;
        const int pw = p ? l->width >> ssx : l->width;
        const int ph = p ? l->height >> ssy : l->height;
        if (pw <= 0 || ph <= 0) continue;
        const int stride = f->stride[p];
        if (!banded) {
            // Deblocked samples of the whole plane, read by every superblock's filter.
            uint8_t* snap = svac2dec_post_copy(l, pw, ph);
            if (!snap) {
                svac2dec_log("KL_SVAC2DEC:no memory for the SAO pass\n");
                return;
            }
            for (int y = 0; y < ph; ++y) std::memcpy(&snap[static_cast<size_t>(y) * pw], f->plane[p] + static_cast<ptrdiff_t>(y) * stride, pw);
            for (int tix = 0; tix < l->tile_nums; ++tix) {
                const svac2dec_tile& t = l->tiles[tix];
                for (int mi_row = t.mi_row_start; mi_row < t.mi_row_end; mi_row += S)
                    sao_runs(l, t, p, mi_row, ssx, ssy, pw, ph, [&](const svac2dec_layer::sao_record& r, const SaoRect& q) {
                        sao_apply(r, &snap[static_cast<size_t>(q.y0) * pw + q.x0], pw,
                                  f->plane[p] + static_cast<ptrdiff_t>(q.y0) * stride + q.x0, stride, q.x1 - q.x0, q.y1 - q.y0);
                    });
            }
            continue;
        }
        // The ALF pass filters this plane's SAO band by band with its own.
        if (svac2dec_sao_inside_alf(ctx, l, p)) continue;
        uint8_t* buf = svac2dec_post_copy(l, static_cast<int>(svac2dec_sao_plane_bytes(ctx, l, p)), 1);
        if (!buf) {
            svac2dec_log("KL_SVAC2DEC:no memory for the SAO pass\n");
            return;
        }
        svac2dec_sao_plane s;
        svac2dec_sao_plane_begin(ctx, l, p, buf, &s);
        for (int sby = 0; sby < l->sb_rows; ++sby) svac2dec_sao_plane_row(l, &s, sby);
    }
}
