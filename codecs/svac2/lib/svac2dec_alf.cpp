// Adaptive loop filter: the superblock flags and the picture pass.
#include <algorithm>
#include <cstring>

#include "svac2dec_context.h"
#include "svac2dec_log.h"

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

void svac2dec_alf_picture(SVAC2_Context* ctx, svac2dec_layer* l) {
    SVAC2_FrameBuffer* f = l->current;
    const int S = l->sb_mi;
    for (int p = 0; p < 3; ++p) {
        if (!ctx->alf.alf_enable[p]) continue;
        const int ssx = p ? 1 : 0, ssy = p ? ctx->chroma_shift_y : 0;
        const int pw = p ? l->width >> ssx : l->width;
        const int ph = p ? l->height >> ssy : l->height;
        if (pw <= 0 || ph <= 0) continue;
        const int stride = f->stride[p];
        // Each superblock row filters a band of rows (four rows up from the superblock row's,
        // the first and last bands reaching the picture's edges) and reads only that band's
        // rows: the band's SAO output is copied just before it is filtered, so the copy is
        // small enough to stay in the cache.
        uint8_t* band = svac2dec_post_copy(l, pw, std::min(ph, (S * 8) >> ssy) + 4);
        if (!band) {
            svac2dec_log("KL_SVAC2DEC:no memory for the ALF pass\n");
            return;
        }
        for (int sby = 0; sby < l->sb_rows; ++sby) {
            const int y = (sby * S * 8) >> ssy;
            const int H = std::min((S * 8) >> ssy, ph - y);
            const int first_row = sby == 0 ? y : y - 4;
            const int end_row = sby == l->sb_rows - 1 ? y + H : y + H - 4;
            if (end_row <= first_row) continue;
            bool any = false;
            for (int sbx = 0; sbx < l->sb_cols && !any; ++sbx) any = l->alf_flags[p][sby * l->sb_cols + sbx] != 0;
            if (!any) continue;
            for (int r = first_row; r < end_row; ++r)
                std::memcpy(band + static_cast<size_t>(r - first_row) * pw, f->plane[p] + static_cast<ptrdiff_t>(r) * stride, pw);
            uint8_t* dst = f->plane[p] + static_cast<ptrdiff_t>(first_row) * stride;
            for (int sbx = 0; sbx < l->sb_cols; ++sbx) {
                const int sb = sby * l->sb_cols + sbx;
                if (!l->alf_flags[p][sb]) continue;
                const int x = (sbx * S * 8) >> ssx;
                const int W = std::min((S * 8) >> ssx, pw - x);
                const int set = p == 0 ? ctx->alf.region_map[svac2dec_alf_region(l, sbx * S * 8, sby * S * 8)] : 15 + p;
                if (W <= 0) continue;
                svac2dec_alf_filter(band, dst, pw, stride, 0, end_row - first_row, x, W, ctx->alf.coeffs[set], 8, x > 0,
                                    x + W < pw, sby > 0, sby < l->sb_rows - 1);
            }
        }
    }
}
