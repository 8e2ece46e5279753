#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "CabacEncoder.h"
#include "cabac.h"

// This file's own names, apart from the other test sources built with it.
namespace CabacEngineTest_cpp {
namespace {

struct Op {
    uint8_t kind; // 0 context bin, 1 mixed bin, 2 fixed bin, 3 terminate (0)
    uint16_t a, b;
    uint8_t bin;
};

// Copies data into a heap block of exactly its size, so that any read past the
// slice data is caught by the address sanitizer.
std::unique_ptr<uint8_t[]> exact_copy(const std::vector<uint8_t>& v)
{
    std::unique_ptr<uint8_t[]> p(new uint8_t[v.size() ? v.size() : 1]);
    if (!v.empty())
        std::memcpy(p.get(), v.data(), v.size());
    return p;
}

TEST(CabacEngine, MillionRandomBinsRoundTrip)
{
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double prob[SVAC_AEC_CONTEXTS];
    for (double& p : prob)
        p = 0.02 + 0.96 * unit(rng);

    const int kSlices = 8;
    const int kBinsPerSlice = 1000000 / kSlices;
    for (int s = 0; s < kSlices; ++s) {
        std::vector<Op> ops;
        ops.reserve(kBinsPerSlice);
        CabacEncoder enc;
        for (int i = 0; i < kBinsPerSlice; ++i) {
            Op op{};
            const double r = unit(rng);
            op.kind = r < 0.75 ? 0 : (r < 0.88 ? 1 : (r < 0.98 ? 2 : 3));
            op.a = uint16_t(rng() % SVAC_AEC_CONTEXTS);
            op.b = uint16_t(rng() % SVAC_AEC_CONTEXTS);
            if (op.b == op.a)
                op.b = uint16_t((op.a + 1) % SVAC_AEC_CONTEXTS);
            op.bin = uint8_t(unit(rng) < prob[op.a] ? 1 : 0);
            switch (op.kind) {
            case 0: enc.encode(op.a, op.bin); break;
            case 1: enc.encode_mixed(&enc.contexts[op.a], &enc.contexts[op.b], op.bin); break;
            case 2: enc.encode_fixed(op.bin); break;
            default: op.bin = 0; enc.encode_continue(); break;
            }
            ops.push_back(op);
        }
        const std::vector<uint8_t> data = enc.finish();
        auto buf = exact_copy(data);
        auto dec = std::make_unique<SVAC_Aec>();
        svac_aec_start(dec.get(), buf.get(), data.size());
        size_t mismatches = 0;
        for (const Op& op : ops) {
            int got;
            switch (op.kind) {
            case 0: got = svac_aec_decode_bin(dec.get(), &dec->contexts[op.a]); break;
            case 1: got = svac_aec_decode_bin_mixed(dec.get(), &dec->contexts[op.a], &dec->contexts[op.b]); break;
            case 2: got = svac_aec_decode_fixed(dec.get()); break;
            default: got = svac_aec_decode_terminate(dec.get()); break;
            }
            if (got != op.bin && ++mismatches < 5)
                ADD_FAILURE() << "slice " << s << " bin " << (&op - ops.data()) << " kind " << int(op.kind);
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_FALSE(svac_aec_exhausted(dec.get()));
        EXPECT_EQ(svac_aec_decode_terminate(dec.get()), 1);
    }
}

// The renormalisation table against the leading-zero count it stands for.
TEST(CabacEngine, NormalisationShiftTable)
{
    for (uint32_t v = 0; v < 512; ++v) {
        const int want = __builtin_clz(v | 1u) - 23;
        ASSERT_EQ(int(svac_aec_norm_shift.shift[v]), want) << v;
        // The combined entry: the same shift, and the scaled range's low eight bits.
        ASSERT_EQ(uint32_t(svac_aec_norm_shift.scaled[v]), (uint32_t(want) << 8) | ((v << want) & 255u)) << v;
        if (v != 0) {
            ASSERT_TRUE((v << want) >= 256u && (v << want) < 512u) << v;
        }
    }
}

TEST(CabacEngine, StartState)
{
    const uint8_t data[] = {0x12, 0xC0, 0x00, 0x00};
    SVAC_Aec e;
    svac_aec_start(&e, data, sizeof data);
    // value_t = 0x12 << 1 | 1 = 37, then shifted left with bits 1,0,0 ... until >= 256.
    const SVAC_AecFields f = svac_aec_fields(&e);
    EXPECT_EQ(f.s1, 0u);
    EXPECT_EQ(f.t1, 255u);
    EXPECT_EQ(f.value_s, 3u); // 37 -> 75 -> 150 -> 300
    EXPECT_EQ(f.value_t, 300u & 255u);
    EXPECT_EQ(f.read_pos, 2u);
    for (const SVAC_BinContext& c : e.contexts) {
        ASSERT_EQ(c.mps, 0);
        ASSERT_EQ(c.cycno, 0);
        ASSERT_EQ(c.lg_pmps, 1023);
    }
}

// A zero run of any length at the start: the engine gathers it into value_s and keeps
// the eight bits after the one, whether the run is found in one window or needs the
// bit-by-bit path (runs longer than a window), and fetches exactly the bytes used.
TEST(CabacEngine, StartGathersZeroRunsOfEveryLength)
{
    constexpr size_t kLen = 16;
    for (int one = 9; one + 9 <= int(8 * kLen); ++one) {
        std::vector<uint8_t> v(kLen, 0);
        for (int bit = one; bit < int(8 * kLen); ++bit)
            v[size_t(bit / 8)] |= uint8_t(0x80 >> (bit % 8));
        auto buf = exact_copy(v);
        SVAC_Aec e;
        svac_aec_start(&e, buf.get(), kLen);
        const SVAC_AecFields f = svac_aec_fields(&e);
        EXPECT_EQ(f.value_s, uint32_t(one)) << one;
        EXPECT_EQ(f.value_t, 255u) << one;
        EXPECT_EQ(f.read_pos, size_t(one + 9 + 7) / 8) << one;
        EXPECT_FALSE(svac_aec_exhausted(&e)) << one;
    }
}

// With fresh contexts (lg 255) the first bin is the less probable value exactly when
// the first data bit is 1.
TEST(CabacEngine, FirstBinWithFreshContext)
{
    struct Case { uint8_t b0; int bin; };
    for (const Case& c : {Case{0x80, 1}, Case{0xFF, 1}, Case{0x7F, 0}, Case{0x01, 0}}) {
        const uint8_t data[] = {c.b0, 0xA5, 0x5A, 0x33, 0x00, 0x00};
        SVAC_Aec e;
        svac_aec_start(&e, data, sizeof data);
        EXPECT_EQ(svac_aec_decode_bin(&e, &e.contexts[0]), c.bin) << int(c.b0);
    }
}

TEST(CabacEngine, ContextAdaptation)
{
    const uint8_t data[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    SVAC_Aec e;
    svac_aec_start(&e, data, sizeof data);
    SVAC_BinContext& c = e.contexts[5];
    EXPECT_EQ(svac_aec_decode_bin(&e, &c), 1);
    // 1023 + 197 = 1220 crosses 1024: the model keeps 2047 - 1220 = 827, the other mps.
    EXPECT_EQ(c.lg_pmps, 827);
    EXPECT_EQ(c.mps, 1);
    EXPECT_EQ(c.cycno, 1);

    // More probable updates: lg -= (lg >> cwr) + (lg >> (cwr + 2)).
    SVAC_BinContext m{0, 0, 800};
    SVAC_Aec z;
    const uint8_t zeros[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    svac_aec_start(&z, zeros, sizeof zeros);
    EXPECT_EQ(svac_aec_decode_bin(&z, &m), 0);
    EXPECT_EQ(m.lg_pmps, 800 - 100 - 25);
    EXPECT_EQ(m.cycno, 1);
    m = SVAC_BinContext{0, 2, 800};
    svac_aec_start(&z, zeros, sizeof zeros);
    svac_aec_decode_bin(&z, &m);
    EXPECT_EQ(m.lg_pmps, 800 - 50 - 12);
    EXPECT_EQ(m.cycno, 2);
    m = SVAC_BinContext{0, 3, 800};
    svac_aec_start(&z, zeros, sizeof zeros);
    svac_aec_decode_bin(&z, &m);
    EXPECT_EQ(m.lg_pmps, 800 - 25 - 6);
}

// The mixed bin with models of different mps predicts the mps of the model with the
// smaller lg_pmps and decodes like one model of the mixed probability.
TEST(CabacEngine, MixedBinPrediction)
{
    std::mt19937 rng(7);
    struct Case { SVAC_BinContext a, b; SVAC_BinContext equivalent; };
    const Case cases[] = {
        {{0, 1, 100}, {1, 1, 500}, {0, 0, 1023 - 200}},
        {{0, 1, 600}, {1, 1, 200}, {1, 0, 1023 - 200}},
        {{1, 2, 300}, {1, 2, 501}, {1, 0, 400}},
    };
    for (const Case& c : cases) {
        for (int trial = 0; trial < 50; ++trial) {
            uint8_t data[8];
            for (uint8_t& d : data)
                d = uint8_t(rng());
            SVAC_Aec e1, e2;
            svac_aec_start(&e1, data, sizeof data);
            svac_aec_start(&e2, data, sizeof data);
            SVAC_BinContext a = c.a, b = c.b, q = c.equivalent;
            const int mixed = svac_aec_decode_bin_mixed(&e1, &a, &b);
            const int single = svac_aec_decode_bin(&e2, &q);
            ASSERT_EQ(mixed, single);
            const SVAC_AecFields f1 = svac_aec_fields(&e1), f2 = svac_aec_fields(&e2);
            EXPECT_EQ(f1.value_t, f2.value_t);
            EXPECT_EQ(f1.t1, f2.t1);
            EXPECT_EQ(f1.s1, f2.s1);
        }
    }
}

// Slice data that is all zero, or shorter than the engine's two-byte start, must end
// decoding: every loop stops, the engine reports itself exhausted and no byte past the
// data is read.
TEST(CabacEngine, ExhaustionOnZeroAndShortData)
{
    for (size_t len : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(64)}) {
        std::vector<uint8_t> v(len, 0);
        auto buf = exact_copy(v);
        auto e = std::make_unique<SVAC_Aec>();
        svac_aec_start(e.get(), buf.get(), len);
        int bins = 0;
        while (!svac_aec_exhausted(e.get()) && bins < 100000) {
            // A run of bins until a 1, as the element decoders do.
            svac_aec_decode_bin(e.get(), &e->contexts[1]);
            svac_aec_decode_fixed(e.get());
            svac_aec_decode_bin_mixed(e.get(), &e->contexts[2], &e->contexts[3]);
            ++bins;
        }
        EXPECT_TRUE(svac_aec_exhausted(e.get())) << len;
        EXPECT_LT(bins, 100000) << len;
        // Once out of data a bin reads as 0, nothing moves, and the terminating bin
        // reports the end.
        const SVAC_Aec before = *e;
        EXPECT_EQ(svac_aec_decode_bin(e.get(), &e->contexts[1]), 0);
        EXPECT_EQ(std::memcmp(&before, e.get(), sizeof before), 0);
    }
    // All ones: the less probable path consumes data quickly and must stop too.
    std::vector<uint8_t> ones(32, 0xFF);
    auto buf = exact_copy(ones);
    SVAC_Aec e;
    svac_aec_start(&e, buf.get(), ones.size());
    int n = 0;
    while (!svac_aec_exhausted(&e) && n < 100000) {
        svac_aec_decode_fixed(&e);
        ++n;
    }
    EXPECT_TRUE(svac_aec_exhausted(&e));
}

TEST(CabacEngine, TerminatingBinAtTheEndOfData)
{
    struct Case { size_t read_pos; int bits_left; int result; };
    const uint8_t data[] = {0x55, 0x55, 0x55, 0x55};
    for (const Case& c : {Case{4, 0, 1}, Case{4, 3, 0}, Case{5, 7, 1}}) {
        SVAC_Aec e;
        svac_aec_start(&e, data, 4);
        // Every case lies at or past the last byte: no bin can be decoded there.
        e.pos = 8u * c.read_pos - uint64_t(c.bits_left);
        e.y = SVAC_Aec::kDead;
        e.fast_end = 0;
        ASSERT_EQ(svac_aec_fields(&e).read_pos, c.read_pos);
        ASSERT_EQ(svac_aec_fields(&e).bits_left, c.bits_left);
        EXPECT_EQ(svac_aec_decode_terminate(&e), c.result);
        EXPECT_TRUE(svac_aec_exhausted(&e));
    }
    // The encoder's end of slice is seen as the end.
    CabacEncoder enc;
    for (int i = 0; i < 100; ++i)
        enc.encode(SVAC_CTX_SKIP_RUN, i % 3 == 0);
    std::vector<uint8_t> v = enc.finish();
    SVAC_Aec e;
    svac_aec_start(&e, v.data(), v.size());
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(svac_aec_decode_bin(&e, &e.contexts[SVAC_CTX_SKIP_RUN]), i % 3 == 0);
    EXPECT_EQ(svac_aec_decode_terminate(&e), 1);
}

} // namespace
}  // namespace CabacEngineTest_cpp
