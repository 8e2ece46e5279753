// Adaptive loop filter: the superblock flags and the picture pass.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_log.h"
#include "svac2dec_postfilter.h"

void svac2dec_read_alf_flags(SVAC2_Context* ctx, svac2dec_layer* l, int sb, int left_available, int above_available) {
    for (int p = 0; p < 3; ++p) {
        if (!ctx->alf.alf_enable[p]) continue;
        const int L = left_available ? l->alf_flags[p][sb - 1] : 0;
        const int A = above_available ? l->alf_flags[p][sb - l->sb_cols] : 0;
        int c;
        if (left_available && above_available) c = (L && A) ? 3 : (L || A) ? 1 : 0;
        else if (left_available) c = 2 * L;
        else if (above_available) c = 2 * A;
        else c = 1;
        l->alf_flags[p][sb] = static_cast<uint8_t>(svac2dec_read_bool(&ctx->bd, ctx->fc.alf_flag_probs[p][c]));
    }
}

namespace {
const uint8_t kRegionPath[4][4] = {{0, 1, 4, 5}, {15, 2, 3, 6}, {14, 11, 10, 7}, {13, 12, 9, 8}};
}

int svac2dec_alf_region(const svac2dec_layer* l, int x, int y) {
    const int rw = ((l->sb_cols + 1) / 4) * l->sb_size;
    const int rh = ((l->sb_rows + 1) / 4) * l->sb_size;
    const int col = rw == 0 ? 3 : std::min(3, x / rw);
    const int row = rh == 0 ? 3 : std::min(3, y / rh);
    return kRegionPath[row][col];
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

// The SAO band (when inside) and the ALF band of superblock row sby.
void alf_plane_band(SVAC2_Context* ctx, svac2dec_layer* l, svac2dec_post_plane* a, int sby) {
    const int p = a->p, pw = a->pw, ph = a->ph, sbw = a->sbw, sbh = a->sbh, stride = a->stride, S = l->sb_mi;
    const ptrdiff_t bs = a->bs;
    uint8_t* band = a->band;
    SVAC2_FrameBuffer* f = l->current;
    const int y = sby * sbh;
    const int H = std::min(sbh, ph - y);
    const int first_row = sby == 0 ? y : y - 4;
    const int end_row = sby == l->sb_rows - 1 ? y + H : y + H - 4;
    const int rows = end_row - first_row;
    const uint8_t* row_flags = l->alf_flags[p] + sby * l->sb_cols;
    bool any = false;
    for (int sbx = 0; sbx < l->sb_cols && !any; ++sbx) any = row_flags[sbx] != 0;
    // With the SAO bands on the ALF bands, a band with filtered superblocks has its SAO output
    // written straight into the band copy (from the picture's deblocked samples) and copied to
    // the picture only in the superblock columns the ALF leaves alone.
    const bool sao_into_band = a->with_sao && any && rows > 0 && a->sao_bands_are_alf_bands;
    if (a->with_sao && !sao_into_band) svac2dec_sao_plane_row(l, &a->sao, sby);
    if (rows <= 0 || !any) return;
    const uint8_t* plane = f->plane[p] + static_cast<ptrdiff_t>(first_row) * stride;
    for (int r = 0; r < rows; ++r)
        std::memcpy(band + r * bs, plane + static_cast<ptrdiff_t>(r) * stride, pw);
    const bool sao_changed = sao_into_band && svac2dec_sao_plane_row_into(l, &a->sao, sby, band, bs);
    for (int r = 0; r < rows; ++r) {
        uint8_t* d = band + r * bs;
        std::memset(d - 4, d[0], 4);
        std::memset(d + pw, d[pw - 1], 4);
    }
    for (int i = 1; i <= 3; ++i) {
        std::memcpy(band - 4 - i * bs, band - 4, pw + 8);
        std::memcpy(band - 4 + (rows - 1 + i) * bs, band - 4 + (rows - 1) * bs, pw + 8);
    }
    uint8_t* dst = f->plane[p] + static_cast<ptrdiff_t>(first_row) * stride;
    // Runs of filtered superblocks with one coefficient set are filtered by one call.
    int sbx = 0;
    while (sbx < l->sb_cols) {
        if (!row_flags[sbx]) {
            ++sbx;
            continue;
        }
        auto set_of = [&](int col) {
            return p == 0 ? ctx->alf.region_map[svac2dec_alf_region(l, col * S * 8, sby * S * 8)] : 15 + p;
        };
        const int set = set_of(sbx);
        int end = sbx + 1;
        while (end < l->sb_cols && row_flags[end] && set_of(end) == set) ++end;
        const int x0 = sbx * sbw, x1 = std::min(end * sbw, pw);
        if (x1 > x0) svac2dec_alf_block(band + x0, bs, dst + x0, stride, x1 - x0, rows, ctx->alf.coeffs[set]);
        sbx = end;
    }
    if (!sao_changed) return;
    // The SAO output of the superblock columns left alone, run by run.
    for (int c = 0; c < l->sb_cols;) {
        if (row_flags[c]) {
            ++c;
            continue;
        }
        int end = c + 1;
        while (end < l->sb_cols && !row_flags[end]) ++end;
        const int x0 = c * sbw, x1 = std::min(end * sbw, pw);
        for (int r = 0; r < rows && x1 > x0; ++r)
            std::memcpy(dst + static_cast<ptrdiff_t>(r) * stride + x0, band + r * bs + x0, x1 - x0);
        c = end;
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
