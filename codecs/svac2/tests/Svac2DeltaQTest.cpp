// Pictures with a quantiser delta per block: random decisions make many blocks skipped between
// coded ones, so the delta pending at a skipped block (read as zero, it resets the running
// context) and the factors of the next coded block are both exercised. The units' results and
// the pictures' hashes are pinned from the decoder as it read every block's quantiser state.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2DeltaQTest_cpp {
using namespace svac2test;
namespace {

// unit: the coded delta unit, 3 (8x8 blocks) down to 0 (64x64).
std::vector<uint64_t> decodeDeltaQPictures(uint32_t seed, int unit) {
    return decodeRandomDecisionPictures(seed, [unit](HeaderFields& h, std::mt19937& rng) {
        h.tx_mode = 4;
        h.base_q_idx = 40 + static_cast<int>(rng() % 150);
        h.delta_q_present = 1;
        h.delta_q_unit = unit;
    });
}

TEST(Svac2DeltaQ, SkippedBlocksBetweenCodedOnesKeepTheRecordedPictures) {
    struct Recorded {
        uint32_t seed;
        int unit;
        std::vector<uint64_t> results;
    };
    const Recorded recorded[] = {
        {1, 3, {13, 15, 0x2947, 0x9fefa6293b1a8efbull, 18, 0x299c, 0x8c427851177393cdull}},
        {2, 2, {13, 15, 0x2916, 0xd7fe0b843a7ef23dull, 18, 0x2955, 0x051458075c9ec496ull}},
        {3, 1, {13, 15, 0x292b, 0xda4621fd12e10859ull, 18, 0x295c, 0x8e30fff87a5687a7ull}},
    };
    for (const Recorded& r : recorded) {
        const auto got = decodeDeltaQPictures(r.seed, r.unit);
        ASSERT_GE(got.size(), 7u) << r.seed;
        EXPECT_EQ(got, r.results) << "seed " << r.seed << " unit " << r.unit;
    }
}

}  // namespace
}  // namespace Svac2DeltaQTest_cpp
