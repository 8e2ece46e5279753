// Sample adaptive offset: the parameters of each superblock and the picture pass.
#include <algorithm>
#include <cstring>
#include <vector>

#include "svac2dec_context.h"
#include "svac2dec_log.h"

namespace {
const int8_t kEoMagnitude[8] = {1, 0, 2, -1, 3, 4, 5, 6};
}  // namespace

int svac2dec_read_sao_params(SVAC2_Context* ctx, svac2dec_layer* l, int sb, int up_available, int left_available) {
    bool_decoder* d = &ctx->bd;
    if (up_available || left_available) {
        if (svac2dec_read_bit(d)) {
            const bool from_left = left_available && (!up_available || svac2dec_read_bit(d));
            const int src = from_left ? sb - 1 : sb - l->sb_cols;
            for (auto& rec : l->sao) rec[sb] = rec[src];
            return 0;
        }
    }
    for (int p = 0; p < 3; ++p) {
        if (!ctx->hdr.sao_enable[p]) continue;
        svac2dec_layer::sao_record& r = l->sao[p][sb];
        std::memset(&r, 0, sizeof r);
        if (!svac2dec_read_bit(d)) continue;
        r.mode_idc = 2;
        if (!svac2dec_read_bit(d)) {
            r.type = 4;
            r.band_position = svac2dec_read_literal(d, 5);
            r.band_position_2 = (r.band_position + 2) & 31;
            const int bands[4] = {r.band_position, (r.band_position + 1) & 31, r.band_position_2, (r.band_position_2 + 1) & 31};
            for (int b : bands) {
                int v = svac2dec_read_exp_golomb(d);
                if (v > 127) v = 127;  // offsets are signed bytes
                if (v && svac2dec_read_bit(d)) v = -v;
                r.offsets[b] = static_cast<int8_t>(v);
            }
        } else {
            r.type = svac2dec_read_literal(d, 2);
            const int m0 = svac2dec_read_exp_golomb(d);
            r.offsets[1] = static_cast<int8_t>(svac2dec_read_bit(d));
            r.offsets[3] = static_cast<int8_t>(svac2dec_read_bit(d) - 1);
            const int m4 = svac2dec_read_exp_golomb(d);
            if (m0 > 7 || m4 > 7) {
                // The magnitude table has eight entries.
                svac2dec_log("KL_SVAC2DEC:edge offset magnitude beyond 7: %d %d\n", m0, m4);
                return -3;
            }
            r.offsets[0] = kEoMagnitude[m0];
            r.offsets[4] = static_cast<int8_t>(-kEoMagnitude[m4]);
        }
    }
    return 0;
}

void svac2dec_sao_picture(SVAC2_Context* ctx, svac2dec_layer* l) {
    // A picture one superblock wide has no superblock that the schedule filters.
    if (l->sb_cols < 2) return;
    SVAC2_FrameBuffer* f = l->current;
    const int S = l->sb_mi;
    for (int p = 0; p < 3; ++p) {
        if (!ctx->hdr.sao_enable[p]) continue;
        const int ssx = p ? 1 : 0, ssy = p ? ctx->chroma_shift_y : 0;
        const int pw = p ? l->width >> ssx : l->width;
        const int ph = p ? l->height >> ssy : l->height;
        if (pw <= 0 || ph <= 0) continue;
        // Deblocked samples, read by every superblock's filter.
        uint8_t* snap = svac2dec_post_copy(l, pw, ph);
        if (!snap) {
            svac2dec_log("KL_SVAC2DEC:no memory for the SAO pass\n");
            return;
        }
        for (int y = 0; y < ph; ++y) std::memcpy(&snap[static_cast<size_t>(y) * pw], f->plane[p] + static_cast<ptrdiff_t>(y) * f->stride[p], pw);
        for (int tix = 0; tix < l->tile_nums; ++tix) {
            const svac2dec_tile& t = l->tiles[tix];
            const int tx0 = (t.mi_col_start * 8) >> ssx, tx1 = std::min((t.mi_col_end * 8) >> ssx, pw);
            const int ty0 = (t.mi_row_start * 8) >> ssy, ty1 = std::min((t.mi_row_end * 8) >> ssy, ph);
            for (int mi_row = t.mi_row_start; mi_row < t.mi_row_end; mi_row += S)
                for (int mi_col = t.mi_col_start; mi_col < t.mi_col_end; mi_col += S) {
                    const int sb = (mi_row / S) * l->sb_cols + mi_col / S;
                    const svac2dec_layer::sao_record& r = l->sao[p][sb];
                    if (r.mode_idc == 0) continue;
                    const bool left = mi_col > t.mi_col_start, right = mi_col + S < t.mi_col_end;
                    const bool up = mi_row > t.mi_row_start, down = mi_row + S < t.mi_row_end;
                    const int x = (mi_col * 8) >> ssx, y = (mi_row * 8) >> ssy;
                    const int W = std::min((S * 8) >> ssx, pw - x), H = std::min((S * 8) >> ssy, ph - y);
                    int x0 = left ? x - 4 : x, x1 = right ? x + W - 4 : x + W;
                    int y0 = up ? y - 4 : y, y1 = down ? y + H - 4 : y + H;
                    if (x1 > tx1) x1 = tx1;
                    if (y1 > ty1) y1 = ty1;
                    if (r.type != 4) {
                        // Samples whose neighbour lies across a tile or picture edge stay unchanged.
                        const bool horiz = r.type != 1, vert = r.type != 0;
                        if (horiz && x0 == tx0) ++x0;
                        if (horiz && x1 == tx1) --x1;
                        if (vert && y0 == ty0) ++y0;
                        if (vert && y1 == ty1) --y1;
                    }
                    const int w = x1 - x0, h = y1 - y0;
                    if (w <= 0 || h <= 0) continue;
                    const uint8_t* src = &snap[static_cast<size_t>(y0) * pw + x0];
                    uint8_t* dst = f->plane[p] + static_cast<ptrdiff_t>(y0) * f->stride[p] + x0;
                    svac2dec_sao_fn fn = svac2dec_sao[r.type];
                    if (w % 4 != 0) {
                        static const svac2dec_sao_fn portable[5] = {svac2dec_sao_edge_h_c, svac2dec_sao_edge_v_c,
                                                                    svac2dec_sao_edge_135_c, svac2dec_sao_edge_45_c,
                                                                    svac2dec_sao_band_c};
                        fn = portable[r.type];
                    }
                    if (r.type == 1)
                        fn(src, dst, pw, f->stride[p], w, h, r.offsets, 0, h);
                    else
                        fn(src, dst, pw, f->stride[p], w, h, r.offsets, 1, 1);
                }
        }
    }
}
