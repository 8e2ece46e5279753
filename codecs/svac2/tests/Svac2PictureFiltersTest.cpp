// The SAO and ALF picture passes on busy pictures: picture data of seeded random bytes (every
// block decision, mode and coefficient drawn from the stream's probabilities) decoded with
// deblocking, SAO on all three planes and ALF on all three planes, at sizes whose last
// superblock row and column are cut by the picture's edge. The passes filter one band of rows
// at a time; the samples must stay those of the whole-plane passes they replaced (a copy of the
// whole plane taken before each pass), recorded here as a hash of every sample with the seed
// of the first data the decoder took.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2PictureFiltersTest_cpp {
using namespace svac2test;
namespace {

void putSe(HeaderFields& h, int v) {
    BitWriter w;
    w.putSe(v);
    const auto b = w.bytes();
    for (size_t i = 0; i < w.bits(); ++i) {
        h.alf_bits.push_back((b[i / 8] >> (7 - i % 8)) & 1u);
        h.alf_widths.push_back(1);
    }
}

// Decodes an intra picture of random data; draws new data until the decoder takes it (an SAO
// edge offset beyond its table is refused). Returns the hash of the picture and the seed
// that made it.
// sao and alf: the planes with each filter on (bit p for plane p); worker: deblocking on the
// decoder's worker thread, which leaves SAO and ALF to the picture passes after the last
// superblock, where without it they run superblock row by superblock row.
uint64_t decodeBusyPicture(int width, int height, int sb128, uint32_t* seed_used, unsigned sao = 7, unsigned alf = 7,
                           int worker = 0) {
    SpsFields sps;
    sps.width = width;
    sps.height = height;
    sps.sb_128 = sb128;
    sps.sao_enabled = 1;
    sps.alf_enabled = 1;
    HeaderFields h;
    h.filter_level = 20;
    h.tx_mode = 4;
    for (int p = 0; p < 3; ++p) h.sao_enable[p] = (sao >> p) & 1;
    h.alf_bits = {1, 1, 1, 0};
    h.alf_widths = {1, 1, 1, 4};
    for (int v : {1, -1, 2, 0, 1, 1, -2, 3, 5, 0}) putSe(h, v);      // luma: byte path
    for (int v : {0, 1, 0, 1, 2, 0, -1, 2, 3, 0}) putSe(h, v);       // Cb
    for (int v : {9, -20, 30, -6, 12, 40, -30, 25, 20, 0}) putSe(h, v);  // Cr: wide path
    for (int p = 0; p < 3; ++p) h.alf_planes[p] = (alf >> p) & 1;
    for (uint32_t seed = 1; seed < 2000; ++seed) {
        ContextPtr ctx = openDecoder(worker);
        SVAC2_ExtInfo ext{};
        auto unit = nalUnit(7, spsPayload(sps));
        if (decode(ctx.get(), unit, &ext) < 0) return 0;
        unit = nalUnit(8, headerPayload(h, sps));
        if (decode(ctx.get(), unit, &ext) < 0) return 0;
        std::mt19937 rng(seed);
        std::vector<uint8_t> data(64 * 1024);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        data[0] &= 0x7F;
        data.push_back(0x80);
        unit = nalUnit(2, data);
        if (decode(ctx.get(), unit, &ext) < 0) continue;
        SVAC2_OutputFrame out;
        if (SVAC2_Get_OutputFrame(ctx.get(), &out) != 0) continue;
        const uint64_t hash = hashPicture(out);
        SVAC2_Release_OutputFrame(ctx.get(), &out);
        *seed_used = seed;
        return hash;
    }
    return 0;
}

}  // namespace

TEST(Svac2PictureFilters, BandedPassesKeepTheWholePlaneResults) {
    struct Case {
        int width, height, sb128;
        uint32_t seed;
        uint64_t hash;
    };
    const Case cases[] = {
        {320, 200, 0, 2, 0x11ea681499f9084full},
        {264, 136, 0, 1, 0xfacbd22ee9ce8bf4ull},
        {384, 328, 1, 1, 0xef7c987065147aa1ull},
    };
    Messages quiet;
    for (const Case& c : cases) {
        uint32_t seed = 0;
        const uint64_t hash = decodeBusyPicture(c.width, c.height, c.sb128, &seed);
        ASSERT_NE(hash, 0u);
        EXPECT_EQ(seed, c.seed) << c.width << "x" << c.height;
        EXPECT_EQ(hash, c.hash) << c.width << "x" << c.height;
    }
}

// Planes with SAO alone, ALF alone, both or neither, and the picture passes' edge cases (a
// picture one superblock wide, where SAO filters nothing; one superblock row; edges cutting the
// last row and column; 128x128 superblocks): the samples recorded from the passes as they were
// before each superblock row's SAO output went straight into the ALF band copy.
TEST(Svac2PictureFilters, EveryPlaneCombinationKeepsItsSamples) {
    struct Case {
        int width, height, sb128;
        unsigned sao, alf;
        uint64_t hash;
    };
    const Case cases[] = {
        {200, 150, 0, 7, 7, 0x390b4f952eac2548ull}, {64, 200, 0, 7, 7, 0x4cb37fe72310842dull},
        {130, 72, 0, 7, 7, 0x65ef902216527cbeull},  {264, 40, 0, 7, 7, 0x2c76c1ce9604dc09ull},
        {258, 260, 1, 7, 7, 0x448d50d30a9d7b67ull}, {200, 150, 0, 1, 6, 0x5f1778588a3b750cull},
        {200, 150, 0, 6, 3, 0x2cca948c836e7edfull}, {136, 136, 0, 0, 5, 0xfeff8b583c8ec73eull},
        {136, 136, 0, 5, 0, 0x9115fd06ade71056ull}, {384, 200, 1, 3, 5, 0x62cabf9133d7ad52ull},
    };
    Messages quiet;
    for (const Case& c : cases) {
        uint32_t seed = 0;
        const uint64_t hash = decodeBusyPicture(c.width, c.height, c.sb128, &seed, c.sao, c.alf);
        ASSERT_NE(hash, 0u);
        // With the deblocking on the worker thread the passes see the same deblocked samples.
        uint32_t seed_worker = 0;
        EXPECT_EQ(decodeBusyPicture(c.width, c.height, c.sb128, &seed_worker, c.sao, c.alf, 1), hash);
        EXPECT_EQ(seed_worker, seed);
        EXPECT_EQ(hash, c.hash) << c.width << "x" << c.height << " sao " << c.sao << " alf " << c.alf;
    }
}
}  // namespace Svac2PictureFiltersTest_cpp
