// Adaptive loop filter: the superblock flags and the picture pass.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The runs of filtered superblocks of a row (flag_runs) after the band copy.
    a->band_bytes = (static_cast<size_t>(a->bs) * (max_rows + 6) + 63) & ~size_t{63};
    *alf_bytes = a->band_bytes + ((static_cast<size_t>(l->sb_cols / 2 + 1) * 2 * sizeof(int) + 63) & ~size_t{63});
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
    a->runs = reinterpret_cast<int*>(buf + a->band_bytes);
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

// The runs of filtered superblocks of a row of n: columns [start[i], end[i]), left to right;
// returns how many. The flags are about as unpredictable as coins: they become bits (sixteen at
// a time by a byte compare), and each run is found by two bit scans, with no branch on a flag.
// start and end have room for n / 2 + 1 runs.
int flag_runs(const uint8_t* f, int n, int* start, int* end) {
    int k = 0;
    bool open = false;  // a run goes on from the word before
    for (int base = 0; base < n; base += 64) {
        const int m = std::min(64, n - base);
        uint64_t bits = 0;
        int i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= m; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + base + i));
            bits |= static_cast<uint64_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) & 0xFFFF) << i;
        }
#endif
        for (; i < m; ++i) bits |= static_cast<uint64_t>(f[base + i] != 0) << i;
        // Runs in this word: a run open from the word before ends at its first clear bit.
        int c = 0;
        while (c < m) {
            if (!open) {
                const uint64_t rest = bits >> c;
                if (!rest) break;
                c += __builtin_ctzll(rest);
                start[k] = base + c;
                open = true;
            }
            const uint64_t clear = ~bits >> c;
            const int len = clear ? __builtin_ctzll(clear) : 64 - c;
            c += len;
            if (c >= m) break;  // runs on into the next word (or ends at the row's end)
            end[k++] = base + c;
            open = false;
        }
    }
    if (open) end[k++] = n;
    return k;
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
    int* run_start = a->runs;
    int* run_end = a->runs + sb_cols / 2 + 1;
    const int n_runs = flag_runs(row_flags, sb_cols, run_start, run_end);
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
    // The plane's columns [x0, x1) of run i (empty past the plane's edge).
    auto run_cols = [&](int i, int* x0, int* x1) {
        *x0 = run_start[i] * sbw;
        *x1 = std::min(run_end[i] * sbw, pw);
    };
    if (n_runs > 0) {
        const uint8_t* plane = f->plane[p] + static_cast<ptrdiff_t>(first_row) * stride;
        auto copy_in = [&](int x0, int x1) {
            if (x1 > x0) copy_rows(band + x0, bs, plane + x0, stride, x1 - x0, rows);
        };
        // Rectangles are left to right: those ending left of a run's span end left of the next
        // run's too, so each run's walk starts where the one before left off. Any left out of
        // order only make this copy more than it needs, never less, as the SAO writes after it.
        int first = 0;
        for (int r = 0; r < n_runs; ++r) {
            int x0, x1;
            run_cols(r, &x0, &x1);
            if (x1 <= x0) continue;
            const int a0 = std::max(x0 - 4, 0), a1 = std::min(x1 + 4, pw);
            while (first < n_rects && rects[first].x1 <= a0) ++first;
            int at = a0;
            for (int i = first; i < n_rects && at < a1; ++i) {
                const svac2dec_sao_rect& q = rects[i];
                if (q.y0 != first_row || q.y1 != end_row || q.x1 <= at || q.x0 >= a1) continue;
                copy_in(at, q.x0);
                at = std::max(at, q.x1);
            }
            copy_in(at, a1);
        }
    }
    if (n_rects >= 0) svac2dec_sao_rects_into(l, &a->sao, first_row, end_row, n_rects, band, bs);
    if (n_runs > 0) {
        // The four columns beyond the plane's edges repeat its first and last; the three rows
        // above and below the band repeat its first and last.
        for (int r = 0; r < n_runs; ++r) {
            int x0, x1;
            run_cols(r, &x0, &x1);
            if (x1 <= x0) continue;
            if (x0 == 0)
                for (int row = 0; row < rows; ++row) std::memset(band + row * bs - 4, band[row * bs], 4);
            if (x1 + 4 > pw)
                for (int row = 0; row < rows; ++row) std::memset(band + row * bs + pw, band[row * bs + pw - 1], 4);
            const int a0 = x0 - 4, n = std::min(x1 + 4, pw + 4) - a0;
            for (int i = 1; i <= 3; ++i) {
                std::memcpy(band + a0 - i * bs, band + a0, n);
                std::memcpy(band + a0 + (rows - 1 + i) * bs, band + a0 + (rows - 1) * bs, n);
            }
        }
        // Runs of filtered superblocks with one coefficient set are filtered by one call. The
        // luma set is that of the superblock's region (svac2dec_alf_region): its column is the
        // number of the column thresholds k1 <= k2 <= k3 (the region width in superblocks times
        // 1, 2, 3) at or left of the superblock's. A run of filtered superblocks is cut only at a
        // threshold where the set changes.
        const int kw = (sb_cols + 1) / 4;
        const int bounds[3] = {kw, 2 * kw, 3 * kw};
        const uint8_t* regions = kRegionPath[region_row(l, sby * S * 8)];
        auto set_of = [&](int col) {
            return p == 0 ? ctx->alf.region_map[regions[(col >= bounds[0]) + (col >= bounds[1]) + (col >= bounds[2])]]
                          : 15 + p;
        };
        for (int r = 0; r < n_runs; ++r) {
            for (int c = run_start[r]; c < run_end[r];) {
                const int set = set_of(c);
                int e = run_end[r];
                if (p == 0)
                    for (const int b : bounds)
                        if (b > c && b < e && set_of(b) != set) {
                            e = b;
                            break;
                        }
                const int x0 = c * sbw, x1 = std::min(e * sbw, pw);
                if (x1 > x0) svac2dec_alf_block(band + x0, bs, dst + x0, stride, x1 - x0, rows, ctx->alf.coeffs[set]);
                c = e;
            }
        }
    }
    // The SAO output of the superblock columns left alone (between the runs), rectangle by
    // rectangle; rectangles left to right walk the runs once.
    int ri = 0, last_x0 = 0;
    for (int i = 0; i < n_rects; ++i) {
        const svac2dec_sao_rect& q = rects[i];
        if (q.x0 < last_x0) ri = 0;
        last_x0 = q.x0;
        while (ri < n_runs && run_end[ri] * sbw <= q.x0) ++ri;
        const int r0 = q.y0 - first_row;
        int at = q.x0;
        for (int r = ri; at < q.x1; ++r) {
            const int f0 = r < n_runs ? run_start[r] * sbw : q.x1;
            const int x1 = std::min(f0, q.x1);
            if (x1 > at) copy_rows(dst + static_cast<ptrdiff_t>(r0) * stride + at, stride, band + r0 * bs + at, bs, x1 - at, q.y1 - q.y0);
            if (r >= n_runs) break;
            at = std::max(at, run_end[r] * sbw);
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
