// The partition, inter mode and interpolation filter readers decode their trees as fixed
// sequences of decisions; the symbols written through the trees' tables by the test's encoder
// must come back, for random probabilities (extremes included) and with plain decisions between
// them, so that the decoder's refills fall inside the readers at every phase; past the end they
// give the tree's first leaf (none, zero vector, filter 0).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"
#include "svac2dec_context.h"

int svac2dec_read_partition_symbol(bool_decoder* d, const uint8_t* probs);
int svac2dec_read_inter_mode(SVAC2_Context* ctx, int mode_context);
int svac2dec_read_switchable_filter(SVAC2_Context* ctx);

// This file's own names, apart from the other test sources built with it.
namespace Svac2ChainSymbolTest_cpp {
using namespace svac2test;

namespace {

struct Sent {
    bool symbol;  // a tree symbol, else a plain decision
    int value, prob, set;
};

uint8_t drawProb(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0: return 1;
        case 1: return 255;
        default: return static_cast<uint8_t>(1 + rng() % 255);
    }
}

// Symbols of a tree with four leaves from probability sets [sets][3], mixed with plain
// decisions; returns the stream and what was sent.
std::vector<uint8_t> encode(const int8_t* tree, const uint8_t (*probs)[3], int sets, std::mt19937& rng,
                            std::vector<Sent>* sent) {
    BoolEncoder e;
    e.putBit(0);
    for (int i = 0; i < 5000; ++i) {
        Sent s{rng() % 3 != 0, 0, 0, 0};
        if (s.symbol) {
            s.set = static_cast<int>(rng() % sets);
            s.value = static_cast<int>(rng() % 4);
            e.putTree(tree, probs[s.set], s.value);
        } else {
            s.prob = drawProb(rng);
            s.value = static_cast<int>(rng() % 256) >= s.prob ? 1 : 0;
            e.put(s.value, s.prob);
        }
        sent->push_back(s);
    }
    return e.finish();
}

}  // namespace

TEST(Svac2ChainSymbol, PartitionSymbolsComeBackAsTheTreeWroteThem) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 8; ++round) {
        uint8_t probs[6][3];
        for (auto& set : probs)
            for (auto& p : set) p = drawProb(rng);
        std::vector<Sent> sent;
        const auto bytes = encode(svac2dec_partition_tree, probs, 6, rng, &sent);
        bool_decoder d;
        ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
        for (size_t i = 0; i < sent.size(); ++i) {
            const Sent& s = sent[i];
            const int got = s.symbol ? svac2dec_read_partition_symbol(&d, probs[s.set]) : svac2dec_read_bool(&d, s.prob);
            ASSERT_EQ(got, s.value) << "round " << round << " element " << i;
        }
        for (int i = 0; i < 100; ++i) ASSERT_EQ(svac2dec_read_partition_symbol(&d, probs[i % 6]), 0);
    }
}

TEST(Svac2ChainSymbol, InterModesComeBackAsTheTreeWroteThem) {
    ContextPtr owner = openDecoder();
    ASSERT_TRUE(owner);
    SVAC2_Context* ctx = owner.get();
    std::mt19937 rng(4048);
    for (int round = 0; round < 8; ++round) {
        for (auto& set : ctx->fc.inter_mode_probs)
            for (auto& p : set) p = drawProb(rng);
        std::vector<Sent> sent;
        const auto bytes = encode(svac2dec_inter_mode_tree, ctx->fc.inter_mode_probs, 7, rng, &sent);
        ASSERT_EQ(svac2dec_bool_init(&ctx->bd, bytes.data(), bytes.size()), 0);
        for (size_t i = 0; i < sent.size(); ++i) {
            const Sent& s = sent[i];
            const int got = s.symbol ? svac2dec_read_inter_mode(ctx, s.set) - NEARESTMV
                                     : svac2dec_read_bool(&ctx->bd, s.prob);
            ASSERT_EQ(got, s.value) << "round " << round << " element " << i;
        }
        for (int i = 0; i < 100; ++i) ASSERT_EQ(svac2dec_read_inter_mode(ctx, i % 7), ZEROMV);
    }
}

TEST(Svac2ChainSymbol, InterpolationFiltersComeBackAsTheTreeWroteThem) {
    ContextPtr owner = openDecoder();
    ASSERT_TRUE(owner);
    SVAC2_Context* ctx = owner.get();
    // Without neighbours the filter's context is the last probability set.
    ctx->xd.above = nullptr;
    ctx->xd.left = nullptr;
    std::mt19937 rng(6072);
    for (int round = 0; round < 8; ++round) {
        for (auto& p : ctx->fc.switchable_interp_probs[4]) p = drawProb(rng);
        std::vector<Sent> sent;
        const auto bytes = encode(svac2dec_switchable_interp_tree, &ctx->fc.switchable_interp_probs[4], 1, rng, &sent);
        ASSERT_EQ(svac2dec_bool_init(&ctx->bd, bytes.data(), bytes.size()), 0);
        for (size_t i = 0; i < sent.size(); ++i) {
            const Sent& s = sent[i];
            const int got = s.symbol ? svac2dec_read_switchable_filter(ctx) : svac2dec_read_bool(&ctx->bd, s.prob);
            ASSERT_EQ(got, s.value) << "round " << round << " element " << i;
        }
        for (int i = 0; i < 100; ++i) ASSERT_EQ(svac2dec_read_switchable_filter(ctx), 0);
    }
}
}  // namespace Svac2ChainSymbolTest_cpp
