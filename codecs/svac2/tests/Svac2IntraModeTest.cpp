// The luma intra mode reader takes its candidate lists from a table made once for every pair of
// neighbour modes; every mode written for every ordered pair through the candidate rules
// themselves (svac2dec_intra_mpm_list and the remainder mapping) must come back.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"
#include "svac2dec_context.h"

int svac2dec_read_intra_luma_mode(SVAC2_Context* ctx, int above_mode, int left_mode);

// This file's own names, apart from the other test sources built with it.
namespace Svac2IntraModeTest_cpp {
using namespace svac2test;

namespace {

constexpr int kModes = 37;
// Probability of the first decision (a candidate or not) by the list's class.
constexpr int kCandidateProb[7] = {80, 84, 110, 128, 128, 110, 80};

struct Written {
    int left, above, mode;
};

// Writes `mode` as the reader reads it for the pair: its place in the list, else the remainder
// that the rules map to it.
void putMode(BoolEncoder& e, int left, int above, int mode) {
    int list[5], cls = -1;
    svac2dec_intra_mpm_list(left, above, list, &cls);
    ASSERT_GE(cls, 0);
    ASSERT_LE(cls, 6);
    for (int idx = 0; idx < 5; ++idx) {
        if (list[idx] != mode) continue;
        e.put(1, kCandidateProb[cls]);
        e.put(idx > 0, 128);
        if (idx > 0) {
            e.put(((idx - 1) >> 1) & 1, 128);
            e.put((idx - 1) & 1, 128);
        }
        return;
    }
    for (int r = 0; r < 32; ++r) {
        int copy[5];
        for (int i = 0; i < 5; ++i) copy[i] = list[i];
        if (svac2dec_intra_mode_from_remainder(r, copy) != mode) continue;
        e.put(0, kCandidateProb[cls]);
        for (int i = 4; i >= 0; --i) e.put((r >> i) & 1, 128);
        return;
    }
    FAIL() << "mode " << mode << " unreachable for " << left << "," << above;
}

}  // namespace

TEST(Svac2IntraMode, EveryModeForEveryNeighbourPairComesBack) {
    ContextPtr owner = openDecoder();
    ASSERT_TRUE(owner);
    SVAC2_Context* ctx = owner.get();
    std::vector<Written> written;
    for (int l = 0; l < kModes; ++l)
        for (int a = 0; a < kModes; ++a)
            for (int m = 0; m < kModes; ++m) written.push_back({l, a, m});
    // Shuffled, so that the decoder's refills fall at every point of the reader.
    std::mt19937 rng(37);
    std::shuffle(written.begin(), written.end(), rng);
    BoolEncoder e;
    e.putBit(0);
    for (const Written& w : written) {
        putMode(e, w.left, w.above, w.mode);
        if (HasFatalFailure()) return;
    }
    const auto bytes = e.finish();
    ASSERT_EQ(svac2dec_bool_init(&ctx->bd, bytes.data(), bytes.size()), 0);
    for (size_t i = 0; i < written.size(); ++i) {
        const Written& w = written[i];
        ASSERT_EQ(svac2dec_read_intra_luma_mode(ctx, w.above, w.left), w.mode)
            << "left " << w.left << " above " << w.above << " element " << i;
    }
}
}  // namespace Svac2IntraModeTest_cpp
