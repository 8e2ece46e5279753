// Inter pictures of sizes that are no multiple of the superblock (and whose chroma planes are
// no multiple of eight) decoded from random decisions at random probabilities: blocks lie
// across and along every picture edge with every kind of vector, so the predictor's choice
// between reading a reference in place and through its copy with repeated edge samples is
// taken on each side, for whole-sample, one-dimensional and two-dimensional kernels, single and
// compound. The pictures must stay those the decoder gave when the reads along the edges were
// first checked against the edge-extended reference (pinned hashes of every unit's result and
// every picture put out).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2EdgeReadsTest_cpp {
using namespace svac2test;
namespace {

// Every unit's result and the hash of every picture put out, folded into one value.
// `pictures` counts the pictures put out.
uint64_t edgePictures(int width, int height, int sb_128, uint32_t seed, int* pictures) {
    ContextPtr ctx = openDecoder();
    SVAC2_ExtInfo ext{};
    SpsFields sps;
    sps.width = width;
    sps.height = height;
    sps.num_ref_frames = 3;
    sps.sb_128 = sb_128;
    uint64_t h = 1469598103934665603ull;
    auto fold = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    auto run = [&](const std::vector<uint8_t>& bytes) {
        fold(static_cast<uint64_t>(static_cast<int64_t>(decode(ctx.get(), bytes, &ext))));
        SVAC2_OutputFrame out;
        while (SVAC2_Get_OutputFrame(ctx.get(), &out) == 0) {
            fold(hashPicture(out));
            ++*pictures;
            SVAC2_Release_OutputFrame(ctx.get(), &out);
        }
    };
    run(nalUnit(7, spsPayload(sps)));
    std::mt19937 rng(seed);
    for (int f = 0; f < 6; ++f) {
        run(nalUnit(8, headerPayload(groupHeader(f), sps)));
        BoolEncoder e;
        e.putBit(0);  // marker
        putRandomDecisions(e, rng, 40000);
        auto payload = e.finish();
        payload.push_back(0x80);
        run(nalUnit(f ? 1 : 2, payload));
    }
    return h;
}

TEST(Svac2EdgeReads, PicturesAlongTheEdgesKeepTheirSamples) {
    struct Case {
        int width, height, sb_128;
        uint32_t seed;
        uint64_t want;
    };
    const Case cases[] = {
        {200, 136, 0, 1, 0xffcffe802bc11339ull}, {200, 136, 0, 2, 0xd4d766a1cddb0d99ull},
        {200, 136, 1, 3, 0x2f944efae2fdb273ull}, {136, 72, 0, 4, 0x2dd3d5a7d50d235ull},
        {120, 88, 0, 5, 0x8c29be0729ca033aull},  {104, 200, 1, 6, 0x234c8764729919f7ull},
    };
    for (const Case& c : cases) {
        int pictures = 0;
        const uint64_t got = edgePictures(c.width, c.height, c.sb_128, c.seed, &pictures);
        // The intra picture and the inter ones decode to their end and are put out.
        EXPECT_EQ(pictures, 6) << c.width << "x" << c.height << " seed " << c.seed;
        EXPECT_EQ(got, c.want) << c.width << "x" << c.height << " sb_128 " << c.sb_128 << " seed " << c.seed
                               << ": 0x" << std::hex << got;
    }
}

}  // namespace
}  // namespace Svac2EdgeReadsTest_cpp
