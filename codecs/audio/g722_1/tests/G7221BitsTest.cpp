// Wideband speech decoding from the bits: the code trees, the frame checks, the
// bit-budget rule, concealment of damaged frames through the C interface, and the 14 kHz
// mode's own invariants.
#include "G7221Categorizer.h"
#include "G7221CoefDecoder.h"
#include "G7221Decoder.h"
#include "G7221FrameBuilder.h"
#include "G7221Tables.h"
#include "g7221dec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <set>

// This file's own names, apart from the other test sources built with it.
namespace G7221BitsTest_cpp {
using namespace g7221test;
using g7221::G7221CoefDecoder;
using g7221::G7221FrameBits;
namespace {

// Kraft sums of a tree's leaves (complete prefix code: 1) and the leaves' depths.
void Walk(const std::function<int(int, int)>& child, const std::function<bool(int)>& leaf, int node, int depth,
          double* kraft, int* leaves)
{
    for (int b = 0; b < 2; ++b) {
        const int next = child(node, b);
        if (leaf(next)) {
            *kraft += std::ldexp(1.0, -(depth + 1));
            ++*leaves;
        } else {
            ASSERT_LT(depth, 40);
            Walk(child, leaf, next, depth + 1, kraft, leaves);
        }
    }
}

std::vector<int16_t> Decode(void* h, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> pcm(bytes.size() * 64 + 2560);
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm.data();
    out.nBufSize = int(pcm.size());
    EXPECT_EQ(g7221DecDecode(h, bytes.data(), int(bytes.size()), &out), 0);
    std::vector<int16_t> s(size_t(out.nPcmBytes / 2));
    std::memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
}

struct Handle {
    void* h = nullptr;
    Handle(int rate, int bw, int flags = 0)
    {
        EXPECT_EQ(g7221DecOpen(&h), 0);
        G7221_FORMAT f{rate, bw, flags};
        EXPECT_EQ(g7221DecSetFormat(&f, &h), 0);
    }
    ~Handle() { g7221DecClose(h); }
    int Faults() const { return static_cast<const g7221::G7221Decoder*>(h)->LastFaults(); }
};

int Faults(const BitString& s, int regions, G7221FrameBits* info = nullptr)
{
    int16_t seeds[4] = {1, 1, 1, 1}, coefs[640];
    int shift = 0;
    const auto w = s.Words();
    return G7221CoefDecoder::Decode(w.data(), int(s.bits.size()), regions, seeds, coefs, &shift, info);
}

// Envelope, control and random bits, not mended: a frame whose bits run out.
BitString RunOutFrame(const std::vector<int>& powers, int control, int bits, std::mt19937& rng)
{
    for (int tries = 0; tries < 100000; ++tries) {
        BitString s;
        PutEnvelope(&s, powers);
        s.Put(control, powers.size() > 14 ? 5 : 4);
        while (int(s.bits.size()) < bits) s.Put(int(rng() & 1), 1);
        G7221FrameBits info;
        Faults(s, int(powers.size()), &info);
        if (info.bitsLeft < 0) return s;
    }
    ADD_FAILURE() << "no frame runs out";
    return {};
}

// A good frame with no noise-filled coefficient: decoding it twice gives the same
// coefficients whatever the noise generator holds.
// BuildFrame, tried with fresh random bits until they do not run out.
BitString Built(const std::vector<int>& powers, int control, int bits, std::mt19937& rng, G7221FrameBits* info = nullptr)
{
    BitString s;
    for (int tries = 0; tries < 10000; ++tries)
        if (BuildFrame(powers, control, bits, rng, &s, info)) return s;
    ADD_FAILURE() << "bits always run out";
    return s;
}

// Quiet regions' noise rounds to 0 beside a loud region.
BitString NoiseFreeFrame(int regions, int bits, std::mt19937& rng)
{
    for (int tries = 0; tries < 100000; ++tries) {
        BitString s;
        double noise = 1;
        if (BuildFrame(LoudQuietPowers(regions, rng, 1), 0, bits, rng, &s, nullptr, &noise) && noise == 0) return s;
    }
    ADD_FAILURE() << "no noise-free frame";
    return {};
}

}  // namespace

TEST(G7221Tables, TreesAreCompletePrefixCodes)
{
    for (int t = 0; t < 27; ++t) {
        double kraft = 0;
        int leaves = 0;
        Walk([&](int n, int b) { return int(g7221::kPowerTrees[t][n][b]); }, [](int e) { return e <= 0; }, 0, 0, &kraft,
             &leaves);
        EXPECT_EQ(kraft, 1.0) << "power tree " << t;
        EXPECT_EQ(leaves, 24) << "power tree " << t;
    }
    // Vector trees: every leaf's levels within the category's reconstruction levels, each
    // leaf a different vector, and every entry used.
    for (int c = 0; c < 7; ++c) {
        double kraft = 0;
        int leaves = 0;
        int levels = 1;
        while (levels < 14 && g7221::kCentroidMilli[c][levels] != 0) ++levels;
        bool inRange = true;
        std::set<int> vectors;
        Walk([&](int n, int b) { return n + b < g7221::kVectorTreeSizes[c] ? int(g7221::kVectorTrees[c][n + b]) : -1; },
             [&](int e) {
                 if (e < 0) return inRange = false, true;
                 if (!(e & 1)) return false;
                 vectors.insert(e >> 1);
                 for (int code = e >> 1, j = 0; j < g7221::kVectorDim[c]; ++j, code >>= g7221::kLevelBits[c])
                     inRange &= (code & ((1 << g7221::kLevelBits[c]) - 1)) < levels;
                 return true;
             },
             0, 0, &kraft, &leaves);
        EXPECT_TRUE(inRange) << "vector tree " << c;
        EXPECT_EQ(kraft, 1.0) << "vector tree " << c;
        EXPECT_GE(leaves, g7221::kVectorTreeSizes[c] / 2) << "vector tree " << c;  // no entry unused
        EXPECT_LE(leaves, g7221::kVectorTreeSizes[c] / 2 + 1) << "vector tree " << c;
        EXPECT_EQ(int(vectors.size()), leaves) << "vector tree " << c;
        EXPECT_LE(leaves, int(std::lround(std::pow(levels, g7221::kVectorDim[c])))) << "vector tree " << c;
    }
}

TEST(G7221Frame, BudgetRule)
{
    struct Case {
        int regions, available, budget;
    };
    const Case cases[] = {{14, -3, -3},  {14, 300, 300}, {14, 320, 320}, {14, 321, 320}, {14, 328, 325},
                          {14, 456, 405}, {14, 612, 502}, {28, 600, 600}, {28, 640, 640}, {28, 648, 645},
                          {28, 900, 802}};
    for (const Case& c : cases)
        EXPECT_EQ(g7221::G7221Categorizer::BudgetBits(c.available, c.regions), c.budget) << c.regions << " " << c.available;
    // Through a frame: the categorization works with the budget of the bits left after
    // the envelope and the control bits.
    std::mt19937 rng(3);
    for (int bits : {320, 480, 640}) {
        G7221FrameBits info;
        const std::vector<int> p = RandomPowers(14, -15, 24, rng);
        Built(p, 15, bits, rng, &info);
        BitString env;
        PutEnvelope(&env, p);
        EXPECT_EQ(info.budget, g7221::G7221Categorizer::BudgetBits(bits - int(env.bits.size()) - 4, 14)) << bits;
    }
}

// The checks that mark a frame damaged, each alone on an otherwise good frame.
TEST(G7221Frame, Checks)
{
    std::mt19937 rng(21);
    struct Case {
        const char* what;
        std::vector<int> powers;
        int faults;
    };
    // Region power indices at and beyond -15 and 24, first and later regions.
    const Case ranges[] = {
        {"in range", {24, 24, 13, 2, -9, -15, -15, -4, 7, 18, 24, 12, 0, -12}, 0},
        {"first at -7, then 24", {-7, 4, 15, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24}, 0},
        {"25", {24, 24, 25, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24}, G7221CoefDecoder::kPowerRange},
        {"-16 last", {0, -11, -16, -16, -16, -16, -16, -16, -16, -16, -16, -16, -16, -16}, G7221CoefDecoder::kPowerRange},
        {"-16 once", {0, -11, -15, -15, -15, -16, -15, -15, -15, -15, -15, -15, -15, -15}, G7221CoefDecoder::kPowerRange},
        {"first at 24, then 35", {24, 35, 30, 24, 20, 16, 12, 8, 4, 0, 0, 0, 0, 0}, G7221CoefDecoder::kPowerRange},
    };
    for (const Case& c : ranges) {
        const BitString s = Built(c.powers, 15, 640, rng);
        G7221FrameBits info;
        EXPECT_EQ(Faults(s, 14, &info), c.faults) << c.what;
        EXPECT_EQ(std::vector<int>(info.powers, info.powers + 14), c.powers) << c.what;
    }
    // A zero among the unused bits.
    for (int bit = 0; bit < 3; ++bit) {
        G7221FrameBits info;
        BitString s = Built(RandomPowers(14, -15, 24, rng), 15, 640, rng, &info);
        ASSERT_GT(info.bitsLeft, 3);
        s.bits[s.bits.size() - 1 - size_t(bit) * (size_t(info.bitsLeft) - 1) / 2] = 0;
        EXPECT_EQ(Faults(s, 14), G7221CoefDecoder::kLeftoverZero) << bit;
    }
    // Bits running out: a fault below the last control value; at the last one the frame
    // stands, the rest of it noise. Regions all at the top power keep category 3 or
    // finer, more bits than these frames have.
    for (int regions : {14, 28}) {
        const int last = regions > 14 ? 31 : 15;
        for (int control : {0, last - 1, last}) {
            const BitString s = RunOutFrame(std::vector<int>(size_t(regions), 24), control, regions > 14 ? 480 : 320, rng);
            G7221FrameBits info;
            EXPECT_EQ(Faults(s, regions, &info), control < last ? G7221CoefDecoder::kRanOut : 0) << regions << "/" << control;
            EXPECT_EQ(info.bitsLeft, -1);
            ASSERT_GE(info.ranOutAt, 0);
            for (int r = info.ranOutAt; r < regions; ++r) EXPECT_EQ(info.categories[r], 7) << r;
            for (int r = info.ranOutAt * 20; r < regions * 20; ++r) EXPECT_TRUE(info.noise[r]) << r;
        }
    }
}

// Damaged frames through the C interface: the first repeats the last good frame's
// coefficients, the next gives the tail of that repeat and then silence; a good frame
// after them decodes as usual.
TEST(G7221Conceal, DamagedFramesInAStream)
{
    struct Mode {
        int rate, bw, regions, flags;
    };
    for (const Mode m : {Mode{32000, 7000, 14, 0}, Mode{48000, 14000, 28, 0}, Mode{24000, 7000, 14, 1}}) {
        std::mt19937 rng(uint32_t(m.rate + m.flags));
        const int bits = m.rate / 50, n = m.regions > 14 ? 640 : 320;
        const BitString good = NoiseFreeFrame(m.regions, bits, rng);
        std::vector<std::vector<uint16_t>> bad;
        // Out-of-range power, a zero among unused bits, bits run out, erased (soft bits).
        {
            std::vector<int> p(size_t(m.regions), 24);
            p[3] = 25;
            bad.push_back(Built(p, m.regions > 14 ? 31 : 15, bits, rng).Words());
            BitString s = Built(RandomPowers(m.regions, -15, 24, rng), m.regions > 14 ? 31 : 15, bits, rng);
            s.bits.back() = 0;
            bad.push_back(s.Words());
            bad.push_back(RunOutFrame(std::vector<int>(size_t(m.regions), 24), 0, bits, rng).Words());
        }
        auto bytes = [&](const std::vector<uint16_t>& w, bool erased) {
            if (m.flags == 0) return Bytes(w, false);
            std::vector<uint16_t> soft{uint16_t(erased ? 0x6B20 : 0x6B21), uint16_t(bits)};
            for (uint16_t x : w)
                for (int b = 15; b >= 0; --b) soft.push_back((x >> b) & 1 ? 0x0081 : 0x007F);
            return Bytes(soft, false);
        };
        for (size_t k = 0; k <= bad.size(); ++k) {
            if (k == bad.size() && m.flags == 0) break;
            const bool erased = k == bad.size();
            const std::vector<uint16_t>& b = erased ? good.Words() : bad[k];
            Handle x(m.rate, m.bw, m.flags), y(m.rate, m.bw, m.flags);
            std::vector<int16_t> ox, oy;
            for (int f = 0; f < 5; ++f) {
                const auto s = Decode(x.h, bytes(f == 0 || f == 4 ? good.Words() : b, f != 0 && f != 4 && erased));
                ox.insert(ox.end(), s.begin(), s.end());
                if (f >= 1 && f <= 3) {
                    EXPECT_NE(x.Faults() | int(erased), 0) << k;
                }
            }
            for (int f = 0; f < 2; ++f) {
                const auto s = Decode(y.h, bytes(good.Words(), false));
                oy.insert(oy.end(), s.begin(), s.end());
            }
            ASSERT_EQ(ox.size(), size_t(5 * n));
            // Frames 0 and 1 as the good frame twice; frame 2 the tail only; frame 3 silent.
            EXPECT_TRUE(std::equal(oy.begin(), oy.end(), ox.begin())) << m.rate << " case " << k;
            EXPECT_TRUE(std::any_of(ox.begin() + 2 * n, ox.begin() + 3 * n, [](int16_t v) { return v != 0; })) << k;
            EXPECT_TRUE(std::all_of(ox.begin() + 3 * n, ox.begin() + 4 * n, [](int16_t v) { return v == 0; })) << k;
            EXPECT_TRUE(std::any_of(ox.begin() + 4 * n, ox.end(), [](int16_t v) { return v != 0; })) << k;
        }
    }
}

// The 14 kHz mode: 28 regions and 5 control bits at each of its rates, 640 samples a
// frame, the envelope read back as built, and nothing above the coded band (14 kHz of
// 32 kHz sampling; 7 of 16 for the 7 kHz mode).
TEST(G7221Modes, FramesAndBand)
{
    struct Mode {
        int rate, bw, regions;
    };
    for (const Mode m : {Mode{24000, 14000, 28}, Mode{32000, 14000, 28}, Mode{48000, 14000, 28}, Mode{16000, 7000, 14}}) {
        std::mt19937 rng(uint32_t(m.rate + m.bw));
        const int bits = m.rate / 50, n = m.regions > 14 ? 640 : 320;
        Handle h(m.rate, m.bw);
        std::vector<int16_t> pcm;
        for (int f = 0; f < 40; ++f) {
            BitString s;
            G7221FrameBits info;
            const std::vector<int> p = RandomPowers(m.regions, -15, 20, rng);
            if (!BuildFrame(p, int(rng() % (m.regions > 14 ? 32 : 16)), bits, rng, &s, &info)) {
                --f;
                continue;
            }
            EXPECT_EQ(std::vector<int>(info.powers, info.powers + m.regions), p);
            const auto out = Decode(h.h, Bytes(s.Words(), false));
            ASSERT_EQ(out.size(), size_t(n));
            EXPECT_EQ(h.Faults(), 0);
            pcm.insert(pcm.end(), out.begin(), out.end());
        }
        // Hann-windowed spectra of 2048-sample blocks: the energy above the band's edge
        // (with a margin of 5 % for the window) against the total.
        const int len = 2048;
        double above = 0, total = 0;
        for (size_t start = 0; start + len <= pcm.size(); start += len) {
            for (int k = 0; k < len / 2; ++k) {
                std::complex<double> acc = 0;
                for (int i = 0; i < len; ++i) {
                    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / len);
                    acc += w * pcm[start + size_t(i)] * std::polar(1.0, -2 * M_PI * k * i / len);
                }
                const double e = std::norm(acc);
                total += e;
                if (k > len / 2 * 7 / 8 * 105 / 100) above += e;
            }
        }
        EXPECT_LT(10 * std::log10(above / total), -40) << m.rate << "/" << m.bw;
    }
}
}  // namespace G7221BitsTest_cpp
