// Adaptive loop filter: the superblock flags and the picture pass.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_log.h"
#include "svac2dec_postfilter.h"

namespace {
// The context of a superblock's flag by (left available, above available, left flag, above
// flag): both neighbours, 3 when both are set, 1 when one is, 0 when neither; one neighbour,
// twice its flag; none, 1.
constexpr uint8_t kAlfFlagContext[16] = {1, 1, 1, 1, 0, 2, 0, 2, 0, 0, 2, 2, 0, 1, 1, 3};
}  // namespace

void svac2dec_read_alf_flags(SVAC2_Context* ctx, svac2dec_layer* l, int sb, int left_available, int above_available) {
    // The decoder's state stays in registers from flag to flag, and a flag is stored without a
    // branch on it (the flags of a picture are about as unpredictable as coins).
    svac2dec_bool_local b(&ctx->bd);
    const unsigned avail = (left_available ? 8u : 0u) | (above_available ? 4u : 0u);
    for (int p = 0; p < 3; ++p) {
        if (!ctx->alf.alf_enable[p]) continue;
        uint8_t* flags = l->alf_flags[p];
        const unsigned L = left_available ? (flags[sb - 1] != 0 ? 1u : 0u) : 0u;
        const unsigned A = above_available ? (flags[sb - l->sb_cols] != 0 ? 1u : 0u) : 0u;
        flags[sb] = static_cast<uint8_t>(b.read_select(ctx->fc.alf_flag_probs[p][kAlfFlagContext[avail | L << 1 | A]]));
    }
    b.store();
}

namespace {
const uint8_t kRegionPath[4][4] = {{0, 1, 4, 5}, {15, 2, 3, 6}, {14, 11, 10, 7}, {13, 12, 9, 8}};

// The row (0-3) of the regions of luma row y.
int region_row(const svac2dec_layer* l, int y) {
    const int rh = ((l->sb_rows + 1) / 4) * l->sb_size;
    return rh == 0 ? 3 : std::min(3, y / rh);
}
}  // namespace

int svac2dec_alf_region(const svac2dec_layer* l, int x, int y) {
    const int rw = ((l->sb_cols + 1) / 4) * l->sb_size;
    const int col = rw == 0 ? 3 : std::min(3, x / rw);
    return kRegionPath[region_row(l, y)][col];
}

namespace {

// Bytes of plane p's ALF band copy (and of its banded SAO buffer after it when the plane's SAO
// runs inside the ALF pass); fills the plane's geometry in a. False when the plane has no pass.
bool alf_plane_setup(SVAC2_Context* ctx, svac2dec_layer* l, int p, svac2dec_post_plane* a, size_t* alf_bytes,
                     size_t* sao_bytes) {
    a->mode = 0;
    if (!ctx->alf.alf_enable[p]) return false;
    const int S = l->sb_mi;
    const int ssx = p ? 1 : 0, ssy = p ? ctx->chroma_shift_y : 0;
    a->p = p;
    a->pw = p ? l->width >> ssx : l->width;
    a->ph = p ? l->height >> ssy : l->height;
    if (a->pw <= 0 || a->ph <= 0) return false;
    a->sbw = (S * 8) >> ssx;
    a->sbh = (S * 8) >> ssy;
    a->stride = l->current->stride[p];
    // Each superblock row filters a band of rows (four rows up from the superblock row's, the
    // first and last bands reaching the picture's edges) and reads only that band's rows: the
    // band's SAO output is copied just before it is filtered, so the copy is small enough to
    // stay in the cache. The copy repeats the band's first and last rows three times and the
    // plane's first and last columns four times around it, which are the samples the filter's
    // taps take beyond them.
    // When the plane's SAO runs here too, each superblock row's SAO band is filtered just before
    // its ALF band: straight into the band copy when the SAO bands are the ALF bands, else from
    // its own buffer after the ALF one into the picture (that buffer also holds the rows the
    // first case reads above the band).
    // The band's first column starts a 16-byte line (the filter's loads of the rows above and
    // below then never straddle two), with the four repeated columns just before it.
    a->bs = (a->pw + 20 + 15) & ~15;
    const int max_rows = std::min(a->ph, a->sbh) + 4;
    *alf_bytes = (static_cast<size_t>(a->bs) * (max_rows + 6) + 63) & ~size_t{63};
    a->with_sao = svac2dec_sao_inside_alf(ctx, l, p) ? 1 : 0;
    a->sao_bands_are_alf_bands = svac2dec_sao_bands_are_alf_bands(l) ? 1 : 0;
    *sao_bytes = a->with_sao ? svac2dec_sao_plane_bytes(ctx, l, p) : 0;
    a->mode = 2;
    return true;
}

// Points the plane's bands into buf (the byte counts alf_plane_setup gave).
void alf_plane_attach(SVAC2_Context* ctx, svac2dec_layer* l, svac2dec_post_plane* a, uint8_t* buf, size_t alf_bytes) {
    if (a->with_sao) svac2dec_sao_plane_begin(ctx, l, a->p, buf + alf_bytes, &a->sao);
    a->band = buf + 3 * a->bs + 16;  // the band's sample (first_row, 0)
}

// Rows of w bytes, 16 (K - 1) < w <= 16 K, in K moves of 16 bytes each, the last one ending at w.
template <int K>
void copy_rows16(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int w, int rows) {
    for (int r = 0; r < rows; ++r, d += ds, s += ss) {
        for (int i = 0; i < K - 1; ++i) std::memcpy(d + 16 * i, s + 16 * i, 16);
        std::memcpy(d + w - 16, s + w - 16, 16);
    }
}

// Copies `rows` rows of w bytes. The band copies are mostly short spans (the columns beside a
// run of filtered superblocks that no SAO rectangle covers): rows up to 128 bytes are moved 16,
// 8 or 4 bytes at a time, the last move of a row overlapping the one before, without a call;
// rows of 16 to 128 bytes in a loop of one fixed number of moves, chosen once for all rows.
inline void copy_rows(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int w, int rows) {
    if (w > 128) {
        for (int r = 0; r < rows; ++r, d += ds, s += ss) std::memcpy(d, s, w);
    } else if (w >= 16) {
        switch ((w + 15) >> 4) {
            case 1: return copy_rows16<1>(d, ds, s, ss, w, rows);
            case 2: return copy_rows16<2>(d, ds, s, ss, w, rows);
            case 3: return copy_rows16<3>(d, ds, s, ss, w, rows);
            case 4: return copy_rows16<4>(d, ds, s, ss, w, rows);
            case 5: return copy_rows16<5>(d, ds, s, ss, w, rows);
            case 6: return copy_rows16<6>(d, ds, s, ss, w, rows);
            case 7: return copy_rows16<7>(d, ds, s, ss, w, rows);
            default: return copy_rows16<8>(d, ds, s, ss, w, rows);
        }
    } else if (w >= 8) {
        for (int r = 0; r < rows; ++r, d += ds, s += ss) {
            std::memcpy(d, s, 8);
            std::memcpy(d + w - 8, s + w - 8, 8);
        }
    } else if (w >= 4) {
        for (int r = 0; r < rows; ++r, d += ds, s += ss) {
            std::memcpy(d, s, 4);
            std::memcpy(d + w - 4, s + w - 4, 4);
        }
    } else if (w > 0) {
        for (int r = 0; r < rows; ++r, d += ds, s += ss)
            for (int i = 0; i < w; ++i) d[i] = s[i];
    }
}

// Calls fn(x0, x1) for each run of filtered superblocks of a row (columns [x0, x1) of the
// plane), left to right.
template <typename Fn>
void filtered_runs(const uint8_t* row_flags, int sb_cols, int sbw, int pw, Fn&& fn) {
    for (int c = 0; c < sb_cols;) {
        if (!row_flags[c]) {
            ++c;
            continue;
        }
        int end = c + 1;
        while (end < sb_cols && row_flags[end]) ++end;
        const int x0 = c * sbw, x1 = std::min(end * sbw, pw);
        if (x1 > x0) fn(x0, x1);
        c = end;
    }
}

// The SAO band (when inside) and the ALF band of superblock row sby.
//
// The band copy holds only the columns the filtered runs read (theirs and four on each side):
// runs of filtered superblocks lie a superblock (at least 32 columns) apart, so these spans never
// meet. With the SAO bands on the ALF bands the band's SAO output is written straight into the
// band copy (from the picture's deblocked samples); the picture's deblocked samples are copied
// into it only where no SAO rectangle covering all the band's rows will write, and only before
// the SAO writes. The SAO output of the superblock columns the ALF leaves alone is copied to the
// picture rectangle by rectangle.
void alf_plane_band(SVAC2_Context* ctx, svac2dec_layer* l, svac2dec_post_plane* a, int sby) {
    const int p = a->p, pw = a->pw, ph = a->ph, sbw = a->sbw, sbh = a->sbh, stride = a->stride, S = l->sb_mi;
    const int sb_cols = l->sb_cols;
    const ptrdiff_t bs = a->bs;
    uint8_t* band = a->band;
    SVAC2_FrameBuffer* f = l->current;
    const int y = sby * sbh;
    const int H = std::min(sbh, ph - y);
    const int first_row = sby == 0 ? y : y - 4;
    const int end_row = sby == l->sb_rows - 1 ? y + H : y + H - 4;
    const int rows = end_row - first_row;
    const uint8_t* row_flags = l->alf_flags[p] + sby * sb_cols;
    bool any = false;
    for (int sbx = 0; sbx < sb_cols && !any; ++sbx) any = row_flags[sbx] != 0;
    const bool sao_into_band = a->with_sao && a->sao_bands_are_alf_bands;
    if (a->with_sao && !sao_into_band) svac2dec_sao_plane_row(l, &a->sao, sby);
    int n_rects = -1, top = first_row, bottom = end_row;
    if (sao_into_band) {
        // The SAO band of a tile spanning the picture's height is the ALF band; were it not, the
        // SAO band would go to the picture before the ALF band is copied.
        n_rects = svac2dec_sao_band_rects(l, &a->sao, sby, &top, &bottom);
        if (n_rects >= 0 && (top != first_row || bottom != end_row)) {
            svac2dec_sao_plane_row(l, &a->sao, sby);
            n_rects = -1;
        }
    }
    if (rows <= 0) return;
    const svac2dec_sao_rect* rects = a->sao.rects;
    uint8_t* dst = f->plane[p] + static_cast<ptrdiff_t>(first_row) * stride;
    if (any) {
        const uint8_t* plane = f->plane[p] + static_cast<ptrdiff_t>(first_row) * stride;
        auto copy_in = [&](int x0, int x1) {
            if (x1 > x0) copy_rows(band + x0, bs, plane + x0, stride, x1 - x0, rows);
        };
        filtered_runs(row_flags, sb_cols, sbw, pw, [&](int x0, int x1) {
            const int a0 = std::max(x0 - 4, 0), a1 = std::min(x1 + 4, pw);
            // Rectangles are left to right: any left out of order only make this copy more than
            // it needs, never less, as the SAO writes after it.
            int at = a0;
            for (int i = 0; i < n_rects && at < a1; ++i) {
                const svac2dec_sao_rect& q = rects[i];
                if (q.y0 != first_row || q.y1 != end_row || q.x1 <= at || q.x0 >= a1) continue;
                copy_in(at, q.x0);
                at = std::max(at, q.x1);
            }
            copy_in(at, a1);
        });
    }
    if (n_rects >= 0) svac2dec_sao_rects_into(l, &a->sao, first_row, end_row, n_rects, band, bs);
    if (any) {
        // The four columns beyond the plane's edges repeat its first and last; the three rows
        // above and below the band repeat its first and last.
        filtered_runs(row_flags, sb_cols, sbw, pw, [&](int x0, int x1) {
            if (x0 == 0)
                for (int r = 0; r < rows; ++r) std::memset(band + r * bs - 4, band[r * bs], 4);
            if (x1 + 4 > pw)
                for (int r = 0; r < rows; ++r) std::memset(band + r * bs + pw, band[r * bs + pw - 1], 4);
            const int a0 = x0 - 4, n = std::min(x1 + 4, pw + 4) - a0;
            for (int i = 1; i <= 3; ++i) {
                std::memcpy(band + a0 - i * bs, band + a0, n);
                std::memcpy(band + a0 + (rows - 1 + i) * bs, band + a0 + (rows - 1) * bs, n);
            }
        });
        // Runs of filtered superblocks with one coefficient set are filtered by one call. The
        // luma set is that of the superblock's region (svac2dec_alf_region): its column is the
        // number of the column thresholds k1 <= k2 <= k3 (the region width in superblocks times
        // 1, 2, 3) at or left of the superblock's.
        const int kw = (sb_cols + 1) / 4;
        const int k1 = kw, k2 = 2 * kw, k3 = 3 * kw;
        const uint8_t* regions = kRegionPath[region_row(l, sby * S * 8)];
        int sbx = 0;
        while (sbx < sb_cols) {
            if (!row_flags[sbx]) {
                ++sbx;
                continue;
            }
            auto set_of = [&](int col) {
                return p == 0 ? ctx->alf.region_map[regions[(col >= k1) + (col >= k2) + (col >= k3)]] : 15 + p;
            };
            const int set = set_of(sbx);
            int end = sbx + 1;
            while (end < sb_cols && row_flags[end] && set_of(end) == set) ++end;
            const int x0 = sbx * sbw, x1 = std::min(end * sbw, pw);
            if (x1 > x0) svac2dec_alf_block(band + x0, bs, dst + x0, stride, x1 - x0, rows, ctx->alf.coeffs[set]);
            sbx = end;
        }
    }
    // The SAO output of the superblock columns left alone, rectangle by rectangle.
    for (int i = 0; i < n_rects; ++i) {
        const svac2dec_sao_rect& q = rects[i];
        for (int c = q.x0 / sbw; c * sbw < q.x1;) {
            if (row_flags[c]) {
                ++c;
                continue;
            }
            int end = c + 1;
            while (end * sbw < q.x1 && !row_flags[end]) ++end;
            const int x0 = std::max(q.x0, c * sbw), x1 = std::min(q.x1, end * sbw);
            const int r0 = q.y0 - first_row;
            copy_rows(dst + static_cast<ptrdiff_t>(r0) * stride + x0, stride, band + r0 * bs + x0, bs, x1 - x0, q.y1 - q.y0);
            c = end;
        }
    }
}

}  // namespace

void svac2dec_alf_picture(SVAC2_Context* ctx, svac2dec_layer* l) {
    for (int p = 0; p < 3; ++p) {
        svac2dec_post_plane a;
        size_t alf_bytes = 0, sao_bytes = 0;
        if (!alf_plane_setup(ctx, l, p, &a, &alf_bytes, &sao_bytes)) continue;
        uint8_t* buf = svac2dec_post_copy(l, static_cast<int>(alf_bytes + sao_bytes), 1);
        if (!buf) {
            svac2dec_log("KL_SVAC2DEC:no memory for the ALF pass\n");
            return;
        }
        alf_plane_attach(ctx, l, &a, buf, alf_bytes);
        for (int sby = 0; sby < l->sb_rows; ++sby) alf_plane_band(ctx, l, &a, sby);
    }
}

int svac2dec_post_rows_begin(SVAC2_Context* ctx, svac2dec_layer* l, bool sao_on, bool alf_on, svac2dec_post_rows* s) {
    s->next = 0;
    // Each plane's buffers start on 64 bytes.
    size_t alf_bytes[3] = {}, plane_bytes[3] = {}, total = 0;
    for (int p = 0; p < 3; ++p) {
        svac2dec_post_plane& a = s->plane[p];
        size_t sao_bytes = 0;
        if (alf_on && alf_plane_setup(ctx, l, p, &a, &alf_bytes[p], &sao_bytes)) {
            plane_bytes[p] = (alf_bytes[p] + sao_bytes + 63) & ~size_t{63};
            total += plane_bytes[p];
            continue;
        }
        // The SAO pass alone: nothing to filter in a picture one superblock wide (see the SAO pass).
        a.mode = sao_on && ctx->hdr.sao_enable[p] && l->sb_cols >= 2 ? 1 : 0;
        if (a.mode) {
            plane_bytes[p] = (svac2dec_sao_plane_bytes(ctx, l, p) + 63) & ~size_t{63};
            if (plane_bytes[p] == 0) a.mode = 0;
            total += plane_bytes[p];
        }
    }
    if (total == 0) return 0;
    if (total > static_cast<size_t>(INT32_MAX)) return -1;
    uint8_t* buf = svac2dec_post_copy(l, static_cast<int>(total), 1);
    if (!buf) return -1;
    for (int p = 0; p < 3; ++p) {
        svac2dec_post_plane& a = s->plane[p];
        if (a.mode == 2) alf_plane_attach(ctx, l, &a, buf, alf_bytes[p]);
        else if (a.mode == 1) svac2dec_sao_plane_begin(ctx, l, p, buf, &a.sao);
        buf += plane_bytes[p];
    }
    return 0;
}

void svac2dec_post_rows_run(SVAC2_Context* ctx, svac2dec_layer* l, svac2dec_post_rows* s, int end) {
    if (end > l->sb_rows) end = l->sb_rows;
    for (; s->next < end; ++s->next)
        for (svac2dec_post_plane& a : s->plane) {
            if (a.mode == 2) alf_plane_band(ctx, l, &a, s->next);
            else if (a.mode == 1) svac2dec_sao_plane_row(l, &a.sao, s->next);
        }
}
