// Edge masks of the deblocking driver: the masks built from the blocks' own positions (64x64
// superblocks, tiles on the superblock grid) against the masks of the walk over every cell, for
// every superblock window of hand-made mode-info grids: random partitions down to 4x4, transform
// sizes, skipped inter blocks, references, modes, segments and levels (zero among them), blocks
// left undecoded, pictures that end inside a superblock, 4:2:0 and 4:2:2.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "Svac2TestSupport.h"
#include "svac2dec_context.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2DeblockMasksTest_cpp {
using namespace svac2test;
namespace {

// Block size of a square of n 8x8 units split by a partition (0 none, 1 horizontal, 2 vertical).
int block_size(int n, int part) {
    static const int kSquare[4] = {BLOCK_8X8, 6, 9, BLOCK_64X64};        // 8, 16, 32, 64
    static const int kHorizontal[4] = {BLOCK_8X4, 5, 8, 11};              // 8x4, 16x8, 32x16, 64x32
    static const int kVertical[4] = {BLOCK_4X8, 4, 7, 10};                // 4x8, 8x16, 16x32, 32x64
    // Maps n = 1, 2, 4, 8 to table index 0 to 3. For n = 4 and part = 1, k is 2 and kHorizontal[2]
    // gives 8, a 32x16 block.
    const int k = n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3;
    return part == 0 ? kSquare[k] : part == 1 ? kHorizontal[k] : kVertical[k];
}

// Owns the storage that the layer only points into: the origins lead into cells_ and owners_, so
// neither vector may be resized after construction, and the layer is usable only while the grid
// lives.
class HandMadeGrid {
 public:
    // Levels are drawn first, then the blocks superblock by superblock, so one extra draw anywhere
    // changes everything built after it.
    HandMadeGrid(int width, int height, int ssy, std::mt19937& rng)
        : layer_(std::make_unique<svac2dec_layer>()), rng_(rng) {
        svac2dec_layer& l = *layer_;
        l.sb_mi = 8;
        l.mi_cols = (width + 7) / 8;
        l.mi_rows = (height + 7) / 8;
        l.mi_stride = l.mi_cols + 16;
        ssy_ = ssy;
        cells_.resize(static_cast<size_t>(l.mi_rows + 10) * l.mi_stride);
        // The origin sits one row and one column inside the array, so row -1 and column -1 can be
        // addressed. For 200x150 there are 25x19 units, a stride of 41, 29 * 41 = 1189 cells and
        // an origin at index 42.
        l.mi_origin = cells_.data() + l.mi_stride + 1;
        owners_.assign(cells_.size(), nullptr);
        l.owner_origin = owners_.data() + l.mi_stride + 1;
        for (auto& seg : l.lf_levels)
            for (auto& v : seg) v = static_cast<uint8_t>(rng_() % 4 == 0 ? 0 : rng_() % 64);
        // About one superblock in 16 gets no block at all, and its owners stay null.
        for (int r = 0; r < l.mi_rows; r += 8)
            for (int c = 0; c < l.mi_cols; c += 8)
                if (rng_() % 16) partition(r, c, 8);
    }

    svac2dec_layer* layer() { return layer_.get(); }
    int ssy() const { return ssy_; }

 private:
    // Positions and n count 8x8 units. A quadrant that starts outside the picture returns before
    // drawing a random number.
    void partition(int r, int c, int n) {
        svac2dec_layer& l = *layer_;
        if (r >= l.mi_rows || c >= l.mi_cols) return;
        const int part = static_cast<int>(rng_() % 4);
        if (part == 3 && n > 1) {
            const int h = n / 2;
            // Bit 1 of k selects the lower half and bit 0 the right half: with n = 8, k = 2 goes
            // to (r + 4, c).
            for (int k = 0; k < 4; ++k) partition(r + (k >> 1) * h, c + (k & 1) * h, h);
            return;
        }
        if (n == 1 && part == 3) {
            // The smallest square cannot recurse, so a four-way split ends here as one 4x4 record.
            block(r, c, BLOCK_4X4);
        } else if (part == 0 || n == 1) {
            // At n = 1 the 8x4 and 4x8 splits also take one call: n / 2 would be 0, and a second
            // call would draw again for the same cell.
            block(r, c, block_size(n, part));
        } else if (part == 1) {
            block(r, c, block_size(n, 1));
            block(r + n / 2, c, block_size(n, 1));
        } else {
            block(r, c, block_size(n, 2));
            block(r, c + n / 2, block_size(n, 2));
        }
    }

    void block(int r, int c, int bs) {
        svac2dec_layer& l = *layer_;
        if (r >= l.mi_rows || c >= l.mi_cols) return;
        // Returns before the owners are set, so the cells stay null.
        if (rng_() % 20 == 0) return;  // not decoded
        mode_info* mi = l.mi_origin + static_cast<ptrdiff_t>(r) * l.mi_stride + c;
        *mi = mode_info{};
        mi->sb_type = bs;
        mi->mi_row = r;
        mi->mi_col = c;
        const bool inter = rng_() % 3 != 0;
        // Reference 0 marks an intra block, 1 to 3 an inter one; the mode is drawn from the
        // matching range.
        mi->ref_frame[0] = inter ? 1 + static_cast<int>(rng_() % 3) : 0;
        mi->mode = inter ? NEARESTMV + static_cast<int>(rng_() % 4) : static_cast<int>(rng_() % 10);
        mi->skip = static_cast<uint8_t>(rng_() % 2);
        mi->segment_id = static_cast<uint8_t>(rng_() % 8);
        mi->tx_size = std::min<int>(svac2dec_max_tx_size[bs], static_cast<int>(rng_() % 4));
        const int bw = svac2dec_num_8x8_w[bs], bh = svac2dec_num_8x8_h[bs];
        // The record lives in the block's top-left cell alone, and each cell it covers points to
        // it. Clipping leaves cells past the picture null: at 200 wide, a 64x64 block at column 24
        // claims one column.
        for (int y = 0; y < bh && r + y < l.mi_rows; ++y)
            for (int x = 0; x < bw && c + x < l.mi_cols; ++x)
                l.owner_origin[static_cast<ptrdiff_t>(r + y) * l.mi_stride + c + x] = mi;
    }

    std::unique_ptr<svac2dec_layer> layer_;
    std::vector<mode_info> cells_;
    std::vector<mode_info*> owners_;
    std::mt19937& rng_;
    int ssy_ = 1;
};

// Equal edges, and equal levels wherever an edge reads one.
void expectSameMasks(const svac2dec_lf_masks& a, const svac2dec_lf_masks& b, const char* what) {
    EXPECT_EQ(a.rows, b.rows) << what;
    for (int c = 0; c <= kSvac2LfMaxMi; ++c) {
        EXPECT_EQ(a.c4[c], b.c4[c]) << what << " column " << c;
        EXPECT_EQ(a.c8[c], b.c8[c]) << what << " column " << c;
    }
    for (int r = 0; r < kSvac2LfMaxMi; ++r) {
        EXPECT_EQ(a.h4[r], b.h4[r]) << what << " row " << r;
        EXPECT_EQ(a.h8[r], b.h8[r]) << what << " row " << r;
    }
    for (int r = 0; r < kSvac2LfMaxMi; ++r)
        for (int c = 0; c <= kSvac2LfMaxMi; ++c) {
            // The c masks are indexed by column with a bit per row, the h masks by row with a bit
            // per column. Testing a's edges is enough, as a difference in b's has already been
            // reported above.
            const bool vertical = ((a.c4[c] | a.c8[c]) >> r) & 1;
            const bool horizontal = ((a.h4[r] | a.h8[r]) >> c) & 1;
            if (vertical || horizontal) {
                EXPECT_EQ(a.lvl[r][c], b.lvl[r][c]) << what << " cell " << r << "," << c;
            }
        }
}

}  // namespace

TEST(Svac2DeblockMasks, BlockBoardsEqualTheCellWalk) {
    struct Case {
        int width, height, ssy;
    };
    // The sizes vary what the last superblock holds: 136x72 is 17x9 units, leaving one column and
    // one row over, while 320x256 fills its 5x4 superblocks exactly.
    const Case cases[] = {{200, 150, 1}, {320, 256, 1}, {136, 72, 0}, {72, 40, 1}, {8, 8, 1}, {520, 136, 0}};
    ContextPtr owner = openDecoder();
    ASSERT_TRUE(owner);
    SVAC2_Context* ctx = owner.get();
    const int saved_ssy = ctx->chroma_shift_y;
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            // The widths differ and stay below 7919, so no two cases share a generator seed.
            std::mt19937 rng(seed * 7919 + static_cast<uint32_t>(c.width));
            HandMadeGrid grid(c.width, c.height, c.ssy, rng);
            // The builder gets the subsampling through the context, so it has to be set before the
            // masks are built.
            ctx->chroma_shift_y = c.ssy;
            svac2dec_layer* l = grid.layer();
            auto boards = std::make_unique<svac2dec_lf_masks[]>(2), cells = std::make_unique<svac2dec_lf_masks[]>(2);
            for (int mi_row = 0; mi_row < l->mi_rows; mi_row += 8)
                for (int mi_col = 0; mi_col < l->mi_cols; mi_col += 8) {
                    // The last argument picks the method: 1 uses the blocks' own positions, 0
                    // walks the cells.
                    svac2dec_lf_build_masks(ctx, l, mi_row, mi_col, &boards[0], &boards[1], 1);
                    svac2dec_lf_build_masks(ctx, l, mi_row, mi_col, &cells[0], &cells[1], 0);
                    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " seed " << seed << " superblock "
                                                    << mi_row << "," << mi_col);
                    expectSameMasks(boards[0], cells[0], "luma");
                    expectSameMasks(boards[1], cells[1], "chroma");
                    // The expectations do not stop the test by themselves; leaving at the first
                    // bad superblock keeps the log short, and the saved shift is put back on this
                    // path too.
                    if (HasFailure()) {
                        ctx->chroma_shift_y = saved_ssy;
                        return;
                    }
                }
        }
    }
    ctx->chroma_shift_y = saved_ssy;
}
}  // namespace Svac2DeblockMasksTest_cpp
