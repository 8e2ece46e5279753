// The boolean decoder against the test-side VP8/VP9 boolean encoder, and the element
// readers that need only their probabilities.
#include <gtest/gtest.h>

#include <random>

#include "Svac2StreamWriter.h"
#include "svac2dec_cabac.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2BoolDecoderTest_cpp {
using svac2test::BoolEncoder;
namespace {

// The byte stream holds no sign of where one decision ends, so the reader must repeat the writer's
// probabilities in the same order; the (probability, bit) pairs are kept for that. The seed is
// fixed, which makes a failing run and decision number reproducible.
TEST(Svac2BoolDecoder, RandomDecisionsRoundTrip) {
    std::mt19937 rng(1234);
    for (int run = 0; run < 20; ++run) {
        BoolEncoder e;
        // svac2dec_bool_init reads this first decision itself and returns it. It must be 0 for the
        // init assertion to hold, and the first decision read afterwards is then the first one
        // sent.
        e.putBit(0);  // marker
        std::vector<std::pair<int, int>> sent;
        const int n = 1 + static_cast<int>(rng() % 5000);
        for (int i = 0; i < n; ++i) {
            // Probabilities stay in 1-255. They give the chance of a 0 out of 256: with p = 255
            // the draw for the bit yields a 1 only when it is 255, with p = 1 it yields a 0 only
            // when it is 0.
            const int p = 1 + static_cast<int>(rng() % 255);
            // Bits drawn near their probability, so long runs of both kinds occur.
            const int bit = static_cast<int>(rng() % 256) >= p ? 1 : 0;
            sent.emplace_back(p, bit);
            e.put(bit, p);
        }
        auto bytes = e.finish();
        bool_decoder d;
        ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
        for (size_t i = 0; i < sent.size(); ++i)
            ASSERT_EQ(svac2dec_read_bool(&d, sent[i].first), sent[i].second) << "run " << run << " decision " << i;
    }
}

TEST(Svac2BoolDecoder, ExtremeProbabilitiesRoundTrip) {
    for (int p : {1, 2, 127, 128, 129, 254, 255}) {
        for (int bit : {0, 1}) {
            BoolEncoder e;
            e.putBit(0);
            // Every seventh decision, starting with the first, is flipped. With p = 1 and bit 0
            // nearly all decisions are the improbable value, with p = 255 and bit 0 nearly all are
            // the cheap one, and the flips break each run with the opposite case.
            for (int i = 0; i < 300; ++i) e.put(bit ^ (i % 7 == 0), p);
            auto bytes = e.finish();
            bool_decoder d;
            ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
            for (int i = 0; i < 300; ++i) ASSERT_EQ(svac2dec_read_bool(&d, p), bit ^ (i % 7 == 0)) << p;
        }
    }
}

// The marker is an even decision: over the starting range of 255 the split falls at 128, so the
// top bit of the first byte alone decides it. 0x7F, with every other bit set, still gives 0, and
// 0x80 gives 1.
TEST(Svac2BoolDecoder, MarkerIsTheFirstBit) {
    struct Case {
        uint8_t byte;
        int marker;
    } cases[] = {{0x00, 0}, {0x80, 1}, {0x7F, 0}, {0xFF, 1}};
    for (auto c : cases) {
        bool_decoder d;
        EXPECT_EQ(svac2dec_bool_init(&d, &c.byte, 1), c.marker) << int(c.byte);
    }
    bool_decoder d;
    // A null pointer with a length is an error, told apart from the marker values 0 and 1 by its
    // negative result. With length 0 it is an empty stream, whose marker reads as 0.
    EXPECT_EQ(svac2dec_bool_init(&d, nullptr, 4), -2);
    EXPECT_EQ(svac2dec_bool_init(&d, nullptr, 0), 0);
}

TEST(Svac2BoolDecoder, ReadingPastTheEndGivesZerosAndNeverStops) {
    const uint8_t one = 0x00;
    bool_decoder d;
    ASSERT_EQ(svac2dec_bool_init(&d, &one, 1), 0);
    // The probability cycles through all of 1-255, far beyond the eight bits the data hold.
    for (int i = 0; i < 200000; ++i) ASSERT_EQ(svac2dec_read_bool(&d, 1 + i % 255), 0);
    // However many refills were asked for, the read position stops exactly one past the last byte.
    EXPECT_EQ(d.buffer, &one + 1);
}

TEST(Svac2BoolDecoder, LiteralsTreesAndExpGolombRoundTrip) {
    // A binary tree with n leaves needs n - 1 probabilities: the eleven motion vector classes use
    // all ten, the partition tree the first three and the segment tree the first seven.
    const uint8_t probs[10] = {30, 200, 128, 90, 250, 5, 77, 160, 140, 60};
    BoolEncoder e;
    e.putBit(0);
    e.putLiteral(0x2A5, 10);
    for (int s = 0; s <= 10; ++s) e.putTree(svac2dec_mv_class_tree, probs, s);
    for (int s = 0; s <= 3; ++s) e.putTree(svac2dec_partition_tree, probs, s);
    for (int s = 0; s <= 7; ++s) e.putTree(svac2dec_segment_tree, probs, s);
    // Exp-Golomb: 1 -> 0; 0 then k-1 zeros, a one, k bits.
    const int values[] = {0, 1, 2, 5, 6, 100};
    for (int v : values) {
        if (v == 0) {
            e.putBit(1);
            continue;
        }
        // Finds the k for which (1 << k) - 1 <= v < (1 << (k + 1)) - 1. For v = 5 that is k = 2,
        // since 3 <= 5 < 7: the bits are 0, one more 0, a 1, then 5 - 3 = 2 in two bits. The
        // values 2 and 6 are the last of k = 1 and k = 2.
        int k = 1;
        while ((1 << (k + 1)) - 1 <= v) ++k;
        e.putBit(0);
        for (int z = 1; z < k; ++z) e.putBit(0);
        e.putBit(1);
        e.putLiteral(v - ((1 << k) - 1), k);
    }
    auto bytes = e.finish();
    bool_decoder d;
    ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(svac2dec_read_literal(&d, 10), 0x2A5);
    for (int s = 0; s <= 10; ++s) EXPECT_EQ(svac2dec_read_tree(&d, svac2dec_mv_class_tree, probs), s);
    for (int s = 0; s <= 3; ++s) EXPECT_EQ(svac2dec_read_tree(&d, svac2dec_partition_tree, probs), s);
    for (int s = 0; s <= 7; ++s) EXPECT_EQ(svac2dec_read_tree(&d, svac2dec_segment_tree, probs), s);
    for (int v : values) EXPECT_EQ(svac2dec_read_exp_golomb(&d), v);
    // A literal of no bits is 0 even with the data used up.
    EXPECT_EQ(svac2dec_read_literal(&d, 0), 0);
}

// The readers that work on a copy of the decoder's state hand it back in step with the ones
// that work on the decoder itself: thousands of elements of every kind drawn in random order,
// so that refills fall inside each reader at every phase, and the data end in the middle.
TEST(Svac2BoolDecoder, ReadersInterleavedOverALongStreamStayInStep) {
    std::mt19937 rng(77);
    const uint8_t probs[10] = {30, 200, 128, 90, 250, 5, 77, 160, 140, 60};
    struct Element {
        int kind;  // 0 decision, 1 literal, 2 tree, 3 exp-Golomb
        int value, width, prob;
    };
    std::vector<Element> sent;
    BoolEncoder e;
    e.putBit(0);
    for (int i = 0; i < 6000; ++i) {
        Element x{static_cast<int>(rng() % 4), 0, 0, 0};
        switch (x.kind) {
            case 0:
                x.prob = 1 + static_cast<int>(rng() % 255);
                x.value = static_cast<int>(rng() % 256) >= x.prob ? 1 : 0;
                e.put(x.value, x.prob);
                break;
            case 1:
                // Widths run from 0 to 16; at width 0 the mask below is 0, so the expected value
                // is 0 as well.
                x.width = static_cast<int>(rng() % 17);
                x.value = static_cast<int>(rng() & ((1u << x.width) - 1));
                e.putLiteral(static_cast<uint32_t>(x.value), x.width);
                break;
            case 2:
                x.value = static_cast<int>(rng() % 11);
                e.putTree(svac2dec_mv_class_tree, probs, x.value);
                break;
            default: {
                x.value = static_cast<int>(rng() % 3000);
                if (x.value == 0) {
                    // The break leaves only the switch, so the zero is still recorded in sent
                    // below.
                    e.putBit(1);
                    break;
                }
                // Same binarisation as in the round trip test above. The largest value, 2999,
                // gives k = 11, as 2047 <= 2999 < 4095, hence an eleven-bit suffix.
                int k = 1;
                while ((1 << (k + 1)) - 1 <= x.value) ++k;
                e.putBit(0);
                for (int z = 1; z < k; ++z) e.putBit(0);
                e.putBit(1);
                e.putLiteral(static_cast<uint32_t>(x.value - ((1 << k) - 1)), k);
                break;
            }
        }
        sent.push_back(x);
    }
    const auto bytes = e.finish();
    bool_decoder d;
    ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
    for (size_t i = 0; i < sent.size(); ++i) {
        const Element& x = sent[i];
        int got = 0;
        switch (x.kind) {
            case 0: got = svac2dec_read_bool(&d, x.prob); break;
            case 1: got = svac2dec_read_literal(&d, x.width); break;
            case 2: got = svac2dec_read_tree(&d, svac2dec_mv_class_tree, probs); break;
            default: got = svac2dec_read_exp_golomb(&d); break;
        }
        // Stops at the first mismatch, because a reader that is one decision out of step makes
        // every later element meaningless.
        ASSERT_EQ(got, x.value) << "element " << i << " of kind " << x.kind;
    }
    // Past the end every reader goes on with zero decisions.
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(svac2dec_read_literal(&d, 8), 0);
        EXPECT_EQ(svac2dec_read_tree(&d, svac2dec_partition_tree, probs), 0);
    }
}

// The decision without a branch leaves the same state as the one with: every range the
// decoder holds (128-255), every probability, values on both sides of the split and at it.
TEST(Svac2BoolDecoder, DecisionWithoutBranchEqualsTheBranchingOne) {
    std::mt19937_64 rng(5);
    for (uint32_t range = 128; range <= 255; ++range) {
        for (int p = 0; p <= 255; ++p) {
            // The split is 1 + (p * (range - 1) >> 8), which lies between 1 and range - 1 even for
            // p = 0 and p = 255. So bigsplit - 1 cannot wrap below zero, and both sides of the
            // split hold values. Range 128 with p = 255 gives 127.
            const uint32_t split = (static_cast<uint32_t>(p) * (range - 1) + 256) >> 8;
            // The range is compared with the top byte of the 64-bit value, hence the shift by 56.
            const uint64_t bigsplit = static_cast<uint64_t>(split) << 56;
            const uint64_t top = static_cast<uint64_t>(range) << 56;  // values stay below range << 56
            const uint64_t values[] = {0, bigsplit - 1, bigsplit, bigsplit + 1, top - 1, rng() % top, rng() % top};
            for (const uint64_t v0 : values) {
                if (v0 >= top) continue;
                // Each variant works on its own copy of value, range and count. All three are
                // compared afterwards, since a wrong one could return the right bit here and spoil
                // only later decisions.
                uint64_t va = v0, vb = v0;
                uint32_t ra = range, rb = range;
                int32_t ca = 20, cb = 20;
                const int a = svac2dec_bool_step(va, ra, ca, p);
                const int b = svac2dec_bool_step_select(vb, rb, cb, p);
                ASSERT_EQ(a, b) << range << " " << p << " " << v0;
                ASSERT_EQ(va, vb) << range << " " << p << " " << v0;
                ASSERT_EQ(ra, rb) << range << " " << p << " " << v0;
                ASSERT_EQ(ca, cb) << range << " " << p << " " << v0;
            }
        }
        // The constant probability of signs and literal bits takes its own split.
        for (const uint64_t v0 : {uint64_t{0}, (static_cast<uint64_t>((range + 1) >> 1) << 56) - 1,
                                  static_cast<uint64_t>((range + 1) >> 1) << 56}) {
            uint64_t va = v0, vb = v0;
            uint32_t ra = range, rb = range;
            int32_t ca = 20, cb = 20;
            // For p = 128 the general split formula reduces to (range + 1) >> 1: range 255 gives
            // 128 and range 128 gives 64. The three values are thus zero, the last one below the
            // split and the split itself.
            ASSERT_EQ(svac2dec_bool_step(va, ra, ca, 128), svac2dec_bool_step_select(vb, rb, cb, 128)) << range;
            ASSERT_EQ(va, vb);
            ASSERT_EQ(ra, rb);
            ASSERT_EQ(ca, cb);
        }
    }
}

TEST(Svac2BoolDecoder, ExpGolombEscapeIsBounded) {
    // All zeros: the escape never ends in the data; the count is capped.
    const uint8_t zeros[16] = {};
    bool_decoder d;
    ASSERT_EQ(svac2dec_bool_init(&d, zeros, sizeof zeros), 0);
    const int v = svac2dec_read_exp_golomb(&d);
    EXPECT_GE(v, 0);
    // With an all-zero suffix the value is (1 << k) - 1, so this result means a prefix capped at k
    // = 30, which still fits a positive 32-bit int.
    EXPECT_EQ(v, (1 << 30) - 1);
}

// Symbols below 7 are the magnitude itself. Symbol 7 is followed by n ones and a zero, then n
// literal bits, and adds (1 << n) - 1 plus the literal: three ones and a literal of 5 give 7 + 7 +
// 5 = 19, negated by the sign bit 0.
TEST(Svac2BoolDecoder, DeltaQuantiserIndex) {
    const uint8_t probs[7] = {180, 190, 161, 144, 138, 124, 79};
    struct Case {
        int magnitude;         // tree symbol
        std::vector<int> esc;  // escape decisions (for symbol 7)
        int literal_bits;
        uint32_t literal;
        int sign;              // 1 keeps positive
        int expected;
    } cases[] = {
        {0, {}, 0, 0, 0, 0},
        {3, {}, 0, 0, 1, 3},
        {3, {}, 0, 0, 0, -3},
        {7, {0}, 0, 0, 1, 7},
        {7, {1, 0}, 1, 1, 1, 9},
        {7, {1, 1, 1, 0}, 3, 5, 0, -(7 + 7 + 5)},
    };
    for (const auto& c : cases) {
        BoolEncoder e;
        e.putBit(0);
        e.putTree(svac2dec_delta_q_tree, probs, c.magnitude);
        for (int b : c.esc) e.putBit(b);
        e.putLiteral(c.literal, c.literal_bits);
        // A magnitude of 0 has no sign bit in the stream.
        if (c.expected != 0) e.putBit(c.sign);
        auto bytes = e.finish();
        bool_decoder d;
        ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(svac2dec_read_delta_qindex(&d, probs), c.expected) << c.magnitude;
    }
    // A run of ones never ends in damaged data: the escape is capped and stays positive.
    std::vector<uint8_t> ones(64, 0x7F);
    ones[0] = 0x00;
    bool_decoder d;
    ASSERT_EQ(svac2dec_bool_init(&d, ones.data(), ones.size()), 0);
    const int v = svac2dec_read_delta_qindex(&d, probs);
    // The value is widened to 64 bits before it is negated, so that even the most negative int has
    // a magnitude that can be compared.
    EXPECT_LE(v < 0 ? -int64_t{v} : int64_t{v}, (int64_t{1} << 17) + 7);
}

// The list is 0, 2, 13, 27, with the entry equal to the luma mode replaced by 1. Repeating the
// luma mode already has its own code, the flag 0, so no list index is spent on it. Luma 5 is not
// in the list and leaves it whole.
TEST(Svac2BoolDecoder, ChromaModeList) {
    struct Case {
        int luma;
        int list[4];
    } cases[] = {{13, {0, 2, 1, 27}}, {0, {1, 2, 13, 27}}, {5, {0, 2, 13, 27}}, {27, {0, 2, 13, 1}}};
    for (const auto& c : cases) {
        // Index -1 stands for the flag 0, after which no index is written and the luma mode is
        // expected back.
        for (int idx = -1; idx < 4; ++idx) {
            BoolEncoder e;
            e.putBit(0);
            e.put(idx >= 0, 175);
            if (idx >= 0) e.putLiteral(idx, 2);
            auto bytes = e.finish();
            bool_decoder d;
            ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
            EXPECT_EQ(svac2dec_read_intra_chroma_mode(&d, c.luma), idx < 0 ? c.luma : c.list[idx]);
        }
    }
}

// Both components get the same probabilities. The update test below also depends on these numbers:
// it expects hp to keep its 128 when high precision is off.
svac2dec_mv_probs someMvProbs() {
    svac2dec_mv_probs mv{};
    mv.joints[0] = 190;
    mv.joints[1] = 155;
    mv.joints[2] = 212;
    for (int c = 0; c < 2; ++c) {
        auto& k = mv.comps[c];
        k.sign = 128;
        const uint8_t classes[10] = {224, 144, 192, 168, 192, 176, 192, 198, 198, 245};
        const uint8_t bits[10] = {136, 140, 148, 160, 176, 192, 224, 234, 234, 240};
        for (int i = 0; i < 10; ++i) {
            k.classes[i] = classes[i];
            k.bits[i] = bits[i];
        }
        k.class0[0] = 216;
        const uint8_t c0fp[2][3] = {{128, 128, 64}, {96, 112, 64}};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j) k.class0_fp[i][j] = c0fp[i][j];
        k.fp[0] = 64;
        k.fp[1] = 96;
        k.fp[2] = 64;
        k.class0_hp = 160;
        k.hp = 128;
    }
    return mv;
}

// Writes one component the way the reader binarises it.
void putComponent(BoolEncoder& e, const svac2dec_mv_component_probs& c, int value, int use_hp) {
    // The value must not be 0: the magnitude is coded less one, which would become -1.
    const int sign = value < 0;
    const int mag = (sign ? -value : value) - 1;
    int mv_class = 0;
    while (mv_class < 10 && mag >= (2 << (mv_class + 3))) ++mv_class;
    // Class 0 holds magnitudes below 16, and class c from 1 up starts at 2 << (c + 2). A value of
    // 100 has mag 99, class 3 from 64 and rest 35, so i = 4, f = 1 and h = 1. The largest test
    // value, 16384, has mag 16383, the last of class 10.
    const int rest = mv_class ? mag - (2 << (mv_class + 2)) : mag;
    const int i = rest >> 3, f = (rest >> 1) & 3, h = rest & 1;
    e.put(sign, c.sign);
    e.putTree(svac2dec_mv_class_tree, c.classes, mv_class);
    if (mv_class == 0) {
        e.putTree(svac2dec_mv_class0_tree, c.class0, i);
    } else {
        // The integer part goes lowest bit first, one bit per class step, each with its own
        // probability.
        for (int j = 0; j < mv_class; ++j) e.put((i >> j) & 1, c.bits[j]);
    }
    // In class 0 the fraction's probabilities depend on the integer part just coded, so that part
    // has to come first.
    e.putTree(svac2dec_mv_fp_tree, mv_class == 0 ? c.class0_fp[i] : c.fp, f);
    if (use_hp) e.put(h, mv_class == 0 ? c.class0_hp : c.hp);
}

TEST(Svac2BoolDecoder, MotionVectorComponentsRoundTrip) {
    const auto mv = someMvProbs();
    const int values[] = {1, -1, 2, 8, 15, 16, 17, -64, 100, 1000, -4000, 8191, 16384};
    for (int use_hp : {0, 1}) {
        BoolEncoder e;
        e.putBit(0);
        std::vector<int> sent;
        for (int v : values) {
            // Without high precision the lowest magnitude bit is always 1 (odd magnitude - 1).
            if (!use_hp && ((v < 0 ? -v : v) - 1) % 2 == 0) continue;
            sent.push_back(v);
            // The size already counts v, so the first value uses component 1; the reading loop
            // matches this with (k + 1) % 2.
            putComponent(e, mv.comps[sent.size() % 2], v, use_hp);
        }
        auto bytes = e.finish();
        bool_decoder d;
        ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
        for (size_t k = 0; k < sent.size(); ++k)
            EXPECT_EQ(svac2dec_read_mv_component(&d, &mv.comps[(k + 1) % 2], use_hp), sent[k]) << use_hp;
    }
    // The smallest magnitude without high precision is 2 (one quarter sample).
    BoolEncoder e;
    e.putBit(0);
    // Coding nothing but zeros keeps the coder's lower bound at 0, so these read back as zeros
    // under the reader's own probabilities too, although they were written with 200.
    for (int i = 0; i < 8; ++i) e.put(0, 200);
    auto bytes = e.finish();
    bool_decoder d;
    ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(svac2dec_read_mv_component(&d, &mv.comps[0], 0), 2);
}

TEST(Svac2BoolDecoder, MotionVectorProbabilityUpdatesInOrder) {
    // Every visited probability gets a 252 flag; updating the 1st, the 40th and the last
    // high-precision one shows the order of the walk.
    for (int hp : {0, 1}) {
        svac2dec_mv_probs mv = someMvProbs();
        // The walk visits 3 joints, 22 probabilities per component, then 6 + 3 fraction ones per
        // component: 65. High precision adds two per component, which makes 69.
        const int total = 3 + 2 * (1 + 10 + 1 + 10) + 2 * (6 + 3) + (hp ? 4 : 0);
        BoolEncoder e;
        e.putBit(0);
        for (int k = 0; k < total; ++k) {
            const bool upd = k == 0 || k == 39 || (hp && k == total - 1);
            e.put(upd, 252);
            // The seven bits x become the probability 2 * x + 1, which is odd and so never 0: 10
            // gives 21 and 77 gives 155.
            if (upd) e.putLiteral(k == 0 ? 10 : 77, 7);
        }
        auto bytes = e.finish();
        bool_decoder d;
        ASSERT_EQ(svac2dec_bool_init(&d, bytes.data(), bytes.size()), 0);
        svac2dec_read_mv_prob_updates(&d, &mv, hp);
        EXPECT_EQ(mv.joints[0], 21);
        // Index 39: joints take 0-2, component 0 3-24 (sign, 10 classes, class0, 10 bits),
        // component 1's bits start at 37: 39 is its bits[2].
        EXPECT_EQ(mv.comps[1].bits[2], 155);
        // The last flag written belongs to component 1's hp, so the high-precision probabilities
        // end the walk. Without them the value set by someMvProbs must survive.
        if (hp) {
            EXPECT_EQ(mv.comps[1].hp, 155);
        }
        else EXPECT_EQ(mv.comps[1].hp, 128);
    }
}

}  // namespace
}  // namespace Svac2BoolDecoderTest_cpp
