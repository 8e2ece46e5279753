// Tile syntax of SVAC 2.0 picture headers and the tile rectangles.
#include "svac2dec_context.h"
#include "svac2dec_log.h"

namespace {
constexpr const char* kSrc = "lib\\svac2dec_tile";
constexpr int kMaxExplicit = 8;  // explicit spacing serves at most 8 columns and 8 rows
}  // namespace

// Reads a flag bit and then one of two codings of the tile grid: a 1 gives even spacing from log2
// counts, a 0 gives explicit counts and spans. Both fill l->tiles row by row with half-open
// rectangles in mi. Every rejection returns a negative code before the layer's tile fields are
// written, though the bits stay consumed.
int svac2dec_read_tile_info(SVAC2_Context* ctx, svac2dec_layer* l) {
    svac2dec_bitreader* br = &ctx->br;
    const int S = l->sb_mi;
    // Rounded up, so a partial superblock at the edge counts: 37 mi with S = 8 make 5.
    const int sb_rows = (l->mi_rows + S - 1) / S;
    const int sb_cols = (l->mi_cols + S - 1) / S;
    if (svac2dec_read_bits(br, 1)) {
        const int n = l->sb_cols;
        // The smallest log2 that keeps a column within 64 superblocks: n = 65 gives 1.
        int min_log2 = 0;
        while ((64 << min_log2) < n) ++min_log2;
        // The loop stops one past the largest shift that leaves 2 superblocks per column, hence
        // the decrement: n = 16 stops at 4 and gives 3.
        int max_log2 = 1;
        while ((n >> max_log2) >= 2) ++max_log2;
        --max_log2;
        if (n < 4) max_log2 = 0;
        if (max_log2 < min_log2) {
            svac2dec_check_failed("minLog2TileCols <= maxLog2TileCols", kSrc, 110);
            return -3;
        }
        // Each 1 bit adds one and a 0 ends the count; at max_log2 no ending bit is read.
        int log2_cols = min_log2;
        while (log2_cols < max_log2 && svac2dec_read_bits(br, 1)) ++log2_cols;
        if (log2_cols > 6) {
            svac2dec_log("KL_SVAC2DEC:Invalid number of tile columns!\n");
            return -6;
        }
        // The second bit is present only after a 1: 0, 10 and 11 give 1, 2 and 4 rows.
        int log2_rows = svac2dec_read_bits(br, 1);
        if (log2_rows) log2_rows += svac2dec_read_bits(br, 1);
        const int cols = 1 << log2_cols, rows = 1 << log2_rows;
        if (cols * rows > MAX_TILE_NUM) {
            svac2dec_check_failed("s->tile_nums <= MAX_TILE_NUM", kSrc, 144);
            return -3;
        }
        l->log2_tile_cols = log2_cols;
        l->log2_tile_rows = log2_rows;
        l->tile_cols = cols;
        l->tile_rows = rows;
        l->tile_nums = cols * rows;
        auto bound = [](int sbs, int k, int log2, int S, int limit) {
            // Neighbouring tiles share a bound, so no gap arises: 5 superblocks in 2 columns with
            // S = 8 split at 16, and the end, 40, is cut to the limit. With fewer superblocks than
            // tiles some are empty: 1 row in 4 leaves the first three with start equal to end.
            const int v = ((sbs * k) >> log2) * S;
            return v < limit ? v : limit;
        };
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                svac2dec_tile& t = l->tiles[r * cols + c];
                t.mi_row_start = bound(sb_rows, r, log2_rows, S, l->mi_rows);
                t.mi_row_end = bound(sb_rows, r + 1, log2_rows, S, l->mi_rows);
                t.mi_col_start = bound(sb_cols, c, log2_cols, S, l->mi_cols);
                t.mi_col_end = bound(sb_cols, c + 1, log2_cols, S, l->mi_cols);
            }
        return 0;
    }

    // Widened before the addition, so that neither it nor the product below overflows on a huge
    // code.
    const int64_t cols = int64_t{svac2dec_read_se_golomb(br)} + 1;
    const int64_t rows = int64_t{svac2dec_read_se_golomb(br)} + 1;
    if (cols < 1 || rows < 1 || cols * rows > MAX_TILE_NUM) {
        svac2dec_check_failed("s->tile_nums <= MAX_TILE_NUM", kSrc, 69);
        return -3;
    }
    if (cols > kMaxExplicit || rows > kMaxExplicit) {
        svac2dec_log("KL_SVAC2DEC:explicit tiles beyond %d columns or rows: %d x %d\n", kMaxExplicit,
                     static_cast<int>(cols), static_cast<int>(rows));
        return -3;
    }
    // Spans in mi (each coded as span - 1); the last takes the remainder.
    auto spans = [&](int count, int total, int64_t out[kMaxExplicit]) {
        // Also a span minus 1: total 40 with two codes of 15 leaves 39 - 16 - 16 = 7, a last span
        // of 8.
        int64_t last = total - 1;
        for (int k = 0; k < count - 1; ++k) {
            out[k] = svac2dec_read_se_golomb(br);
            last -= out[k] + 1;
        }
        out[count - 1] = last;
        int64_t at = 0;
        for (int k = 0; k < count; ++k) {
            // Catches a negative code as well as earlier spans that use up the total, which drive
            // the last entry below zero.
            if (out[k] < 0) return false;  // a span of zero or less
            at += out[k] + 1;
        }
        return at == total;
    };
    int64_t w[kMaxExplicit], h[kMaxExplicit];
    // All widths precede all heights in the stream; a count of 1 reads nothing, its span being the
    // whole total.
    const bool cols_ok = spans(static_cast<int>(cols), l->mi_cols, w);
    const bool rows_ok = spans(static_cast<int>(rows), l->mi_rows, h);
    if (!cols_ok || !rows_ok) {
        svac2dec_log("KL_SVAC2DEC:invalid tile sizes\n");
        return -3;
    }
    l->tile_cols = static_cast<int>(cols);
    l->tile_rows = static_cast<int>(rows);
    l->tile_nums = l->tile_cols * l->tile_rows;
    // Zero whatever the counts, which need not be powers of two here; only tile_cols and tile_rows
    // describe this grid.
    l->log2_tile_cols = l->log2_tile_rows = 0;
    int row = 0;
    for (int r = 0; r < rows; ++r) {
        int col = 0;
        for (int c = 0; c < cols; ++c) {
            svac2dec_tile& t = l->tiles[r * cols + c];
            t.mi_row_start = row;
            // The cast loses nothing: the accepted spans are positive and sum to mi_rows.
            t.mi_row_end = row + static_cast<int>(h[r]) + 1;
            t.mi_col_start = col;
            t.mi_col_end = col + static_cast<int>(w[c]) + 1;
            col = t.mi_col_end;
        }
        row += static_cast<int>(h[r]) + 1;
    }
    return 0;
}
