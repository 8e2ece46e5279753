// Non-zero contexts of skipped blocks: every block size of 8x8 and up, in 4:2:0 and 4:2:2,
// clears exactly its own entries of the six context arrays (luma and both chroma planes, above
// and left) and nothing before or after them; a chroma size that does not exist leaves the
// chroma entries as they are.
#include <gtest/gtest.h>

#include <cstring>

#include "Svac2TestSupport.h"
#include "svac2dec_context.h"

using namespace svac2test;

TEST(Svac2SkipContext, ClearsExactlyTheBlocksEntries) {
    ContextPtr owner = openDecoder();
    ASSERT_TRUE(owner);
    SVAC2_Context* ctx = owner.get();
    const int saved_ssy = ctx->chroma_shift_y;
    constexpr int kPad = 8, kLen = 32 + 2 * kPad;
    for (int ssy = 0; ssy <= 1; ++ssy) {
        ctx->chroma_shift_y = ssy;
        for (int bsize = BLOCK_8X8; bsize <= BLOCK_128X128; ++bsize) {
            uint8_t above[3][kLen], left[3][kLen];
            std::memset(above, 1, sizeof above);
            std::memset(left, 1, sizeof left);
            for (int p = 0; p < 3; ++p) {
                ctx->xd.above_ctx[p] = above[p] + kPad;
                ctx->xd.left_ctx[p] = left[p] + kPad;
            }
            svac2dec_reset_skip_context(ctx, bsize);
            const int pb = svac2dec_subsampled_size(bsize, 1, ssy);
            for (int p = 0; p < 3; ++p) {
                int w = 0, h = 0;  // entries cleared
                if (p == 0) {
                    w = svac2dec_num_4x4_w[bsize];
                    h = svac2dec_num_4x4_h[bsize];
                } else if (pb != BLOCK_INVALID) {
                    w = svac2dec_num_4x4_w[pb];
                    h = svac2dec_num_4x4_h[pb];
                }
                for (int i = 0; i < kLen; ++i) {
                    const int a = i >= kPad && i < kPad + w ? 0 : 1;
                    const int l = i >= kPad && i < kPad + h ? 0 : 1;
                    ASSERT_EQ(above[p][i], a) << "size " << bsize << " ssy " << ssy << " plane " << p << " entry " << i;
                    ASSERT_EQ(left[p][i], l) << "size " << bsize << " ssy " << ssy << " plane " << p << " entry " << i;
                }
            }
        }
    }
    ctx->chroma_shift_y = saved_ssy;
}
