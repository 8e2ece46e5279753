// The bytes of a picture buffer that decoding never writes (the margin around the picture, and
// the columns past it up to the next whole 8x8 cell) must not reach the pictures put out.
// Pictures whose width is an odd number of 8x8 cells end their chroma planes half way through a
// cell: the deblocking kernels filter sixteen columns a call, four of them past the picture, and
// those columns' samples were never written.
#include <gtest/gtest.h>

#include <random>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"
#include "svac2dec_context.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2DeblockMarginTest_cpp {
using namespace svac2test;
namespace {

// Hashes of the pictures put out by a run of random pictures (an intra picture, then inter
// pictures from three references) decoded into buffers that start filled with `fill`.
std::vector<uint64_t> randomPictures(uint32_t seed, int fill, int width, int height, int sb_128) {
    svac2dec_pool_set_test_fill(fill);
    ContextPtr ctx = openDecoder();
    SVAC2_ExtInfo ext{};
    SpsFields sps;
    sps.width = width;
    sps.height = height;
    sps.num_ref_frames = 3;
    sps.sb_128 = sb_128;
    std::vector<uint64_t> out;
    decode(ctx.get(), nalUnit(7, spsPayload(sps)), &ext);
    std::mt19937 rng(seed);
    for (int f = 0; f < 6; ++f) {
        HeaderFields h = groupHeader(f);
        decode(ctx.get(), nalUnit(8, headerPayload(h, sps)), &ext);
        std::vector<uint8_t> data(6000);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        data[0] &= 0x7F;
        data.push_back(0x80);
        decode(ctx.get(), nalUnit(f ? 1 : 2, data), &ext);
        SVAC2_OutputFrame frame;
        while (SVAC2_Get_OutputFrame(ctx.get(), &frame) == 0) {
            out.push_back(hashPicture(frame));
            SVAC2_Release_OutputFrame(ctx.get(), &frame);
        }
    }
    svac2dec_pool_set_test_fill(-1);
    return out;
}

TEST(Svac2DeblockMargin, PicturesDoNotDependOnUnwrittenBufferBytes) {
    struct Size {
        int width, height;
    };
    // 200: 25 cells across, the last chroma cell half outside; 196 and 130: partial luma cells
    // too, across and down.
    const Size sizes[] = {{200, 136}, {196, 130}};
    for (const Size& s : sizes)
        for (int sb_128 = 0; sb_128 < 2; ++sb_128) {
            size_t pictures = 0;
            for (uint32_t seed = 1; seed <= 6; ++seed) {
                const auto zeros = randomPictures(seed, 0x00, s.width, s.height, sb_128);
                EXPECT_EQ(zeros, randomPictures(seed, 0xFF, s.width, s.height, sb_128))
                    << s.width << "x" << s.height << " sb_128 " << sb_128 << " seed " << seed;
                EXPECT_EQ(zeros, randomPictures(seed, 0x80, s.width, s.height, sb_128))
                    << s.width << "x" << s.height << " sb_128 " << sb_128 << " seed " << seed;
                pictures += zeros.size();
            }
            // Enough of the random pictures decode to the end to be put out.
            EXPECT_GE(pictures, 8u) << s.width << "x" << s.height << " sb_128 " << sb_128;
        }
}

}  // namespace
}  // namespace Svac2DeblockMarginTest_cpp
