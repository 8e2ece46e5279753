// A decoder that has decoded a sequence of another picture width (another grid stride, other
// block positions of the vector search) decodes a following sequence exactly as a fresh
// decoder does: no place in the grid, no search position and no skipped-block context is kept
// from the earlier geometry. The pictures are drawn from seeded bytes (the decoder takes any
// bytes as decisions), so that the inter pictures carry every block size, mode and reference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2GridStrideTest_cpp {
using namespace svac2test;
namespace {

// The units of a sequence of the given size: its SPS, then for each picture its header and its
// picture data (an intra picture first, inter pictures after it).
std::vector<std::vector<uint8_t>> sequenceUnits(int width, int height, int pictures, uint32_t seed) {
    SpsFields sps;
    sps.width = width;
    sps.height = height;
    sps.num_ref_frames = 3;
    std::vector<std::vector<uint8_t>> units;
    units.push_back(nalUnit(7, spsPayload(sps)));
    std::mt19937 rng(seed);
    for (int f = 0; f < pictures; ++f) {
        units.push_back(nalUnit(8, headerPayload(groupHeader(f), sps)));
        std::vector<uint8_t> data(f ? 6 * 1024 : 24 * 1024);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        data[0] &= 0x7F;  // the leading marker decision is 0
        data.push_back(0x80);
        units.push_back(nalUnit(f ? 1 : 2, data));
    }
    return units;
}

struct Result {
    std::vector<int> status;        // SVAC2_Decode's, per unit
    std::vector<uint64_t> pictures;  // hashes of the pictures put out
};

void run(SVAC2_Context* ctx, const std::vector<std::vector<uint8_t>>& units, Result* r) {
    SVAC2_ExtInfo ext{};
    for (const auto& u : units) {
        r->status.push_back(decode(ctx, u, &ext));
        SVAC2_OutputFrame out;
        while (SVAC2_Get_OutputFrame(ctx, &out) == 0) r->pictures.push_back(hashPicture(out));
    }
}

}  // namespace

TEST(Svac2GridStride, SequenceAfterAnotherWidthDecodesAsFromAFreshDecoder) {
    const Messages quiet;
    // Widths whose grids differ in stride (and one with a partial superblock column).
    const auto second = sequenceUnits(200, 72, 6, 7);
    Result fresh;
    {
        ContextPtr d = openDecoder();
        ASSERT_TRUE(d);
        run(d.get(), second, &fresh);
    }
    ASSERT_GE(fresh.pictures.size(), 2u) << "the drawn pictures should decode";
    for (int first_width : {64, 136, 328}) {
        ContextPtr d = openDecoder();
        ASSERT_TRUE(d);
        Result before, after;
        run(d.get(), sequenceUnits(first_width, 56, 4, 3), &before);
        run(d.get(), second, &after);
        EXPECT_EQ(after.status, fresh.status) << "after width " << first_width;
        EXPECT_EQ(after.pictures, fresh.pictures) << "after width " << first_width;
    }
}
}  // namespace Svac2GridStrideTest_cpp
