// The coefficient token reader's copies for processors with the leading-zero count (with and
// without the bmi2 shifts): the same decisions as the table's normalising shift, and the same
// pictures from streams full of coefficient tokens.
#include <gtest/gtest.h>

#include <random>

#include "KernelGuard.h"
#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"
#include "svac2dec_cabac.h"
#include "svac2dec_cpu.h"
#include "svac2dec_dsp.h"


#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace Svac2CoefReaderTest_cpp {
using namespace svac2test;
namespace {

// The decoder's own detection: compilers differ in the feature names they accept.
bool cpu_has_lzcnt() { return (svac2dec_detect_cpu() & SVAC2_CPU_LZCNT) != 0; }
bool cpu_has_bmi2() { return (svac2dec_detect_cpu() & SVAC2_CPU_BMI2) != 0; }

// The step forms with the shift by the leading-zero count, compiled as the reader's copies are.
__attribute__((target("lzcnt"))) int step_lzcnt(uint64_t& v, uint32_t& r, int32_t& c, int p, bool select) {
    return select ? svac2dec_bool_step_select<true>(v, r, c, p) : svac2dec_bool_step<true>(v, r, c, p);
}

__attribute__((target("lzcnt"))) int shift_lzcnt(uint32_t range) { return svac2dec_norm_shift<true>(range); }

__attribute__((target("lzcnt,bmi2"))) int step_bmi2(uint64_t& v, uint32_t& r, int32_t& c, int p, bool select) {
    return select ? svac2dec_bool_step_select<true>(v, r, c, p) : svac2dec_bool_step<true>(v, r, c, p);
}

// The sign and literal decision (probability one half, a constant), in each copy's form.
__attribute__((target("lzcnt"))) int half_lzcnt(uint64_t& v, uint32_t& r, int32_t& c) {
    return svac2dec_bool_step_select<true>(v, r, c, 128);
}
__attribute__((target("lzcnt,bmi2"))) int half_bmi2(uint64_t& v, uint32_t& r, int32_t& c) {
    return svac2dec_bool_step_select<true>(v, r, c, 128);
}
int half_table(uint64_t& v, uint32_t& r, int32_t& c) { return svac2dec_bool_step_select<false>(v, r, c, 128); }

// A decision written plainly from window v0, range and split (the count starting at 20): the
// split shifted to the window's top byte, then doubling until the range is 128 or more.
struct PlainDecision {
    int bit;
    uint64_t value;
    uint32_t range;
    int32_t count;
};
PlainDecision plainDecision(uint64_t v0, uint32_t range, uint32_t split) {
    const uint64_t bigsplit = static_cast<uint64_t>(split) << 56;
    PlainDecision d{v0 >= bigsplit, 0, 0, 20};
    d.value = d.bit ? v0 - bigsplit : v0;
    d.range = d.bit ? range - split : split;
    while (d.range < 128) {
        d.range <<= 1;
        d.value <<= 1;
        --d.count;
    }
    return d;
}

// The random-decision pictures with every transform size chosen per block, decoded with the
// token reader of cpu_flags.
std::vector<uint64_t> decodeRandomPictures(unsigned cpu_flags, uint32_t seed) {
    const ScopedKernelTables tables(cpu_flags);
    return decodeRandomDecisionPictures(seed, [](HeaderFields& h, std::mt19937& rng) {
        h.tx_mode = 4;  // every transform size, chosen per block
        h.base_q_idx = 20 + static_cast<int>(rng() % 200);
    });
}

}  // namespace

TEST(Svac2CoefReader, LeadingZeroShiftEqualsTheTable) {
    if (!cpu_has_lzcnt()) GTEST_SKIP() << "no lzcnt";
    for (uint32_t range = 1; range <= 255; ++range) ASSERT_EQ(shift_lzcnt(range), svac2dec_norm[range]) << range;
    // Whole decisions: every range the decoder holds, every probability, values around the split;
    // each form against the decision written plainly.
    std::mt19937_64 rng(77);
    for (uint32_t range = 128; range <= 255; ++range)
        for (int p = 0; p <= 255; ++p) {
            const uint32_t split = (static_cast<uint32_t>(p) * (range - 1) + 256) >> 8;
            const uint64_t bigsplit = static_cast<uint64_t>(split) << 56, top = static_cast<uint64_t>(range) << 56;
            for (const uint64_t v0 : {uint64_t{0}, bigsplit - 1, bigsplit, top - 1, rng() % top})
                for (const bool select : {false, true})
                    for (const bool bmi2 : {false, true}) {
                        if (v0 >= top || (bmi2 && !cpu_has_bmi2())) continue;
                        uint64_t va = v0, vb = v0;
                        uint32_t ra = range, rb = range;
                        int32_t ca = 20, cb = 20;
                        const int a = select ? svac2dec_bool_step_select(va, ra, ca, p) : svac2dec_bool_step(va, ra, ca, p);
                        const int b = bmi2 ? step_bmi2(vb, rb, cb, p, select) : step_lzcnt(vb, rb, cb, p, select);
                        {
                            const PlainDecision w = plainDecision(v0, range, split);
                            ASSERT_EQ(a, w.bit) << range << " " << p << " " << v0;
                            ASSERT_EQ(va, w.value);
                            ASSERT_EQ(ra, w.range);
                            ASSERT_EQ(ca, w.count);
                        }
                        ASSERT_EQ(a, b) << range << " " << p << " " << v0 << " bmi2 " << bmi2;
                        ASSERT_EQ(va, vb);
                        ASSERT_EQ(ra, rb);
                        ASSERT_EQ(ca, cb);
                    }
        }
}

// The one-half decision of signs and literal bits (its new range worked out from range + 1 and
// the decision): every range the decoder holds, values on both sides of the split and at it,
// in every copy, against the decision written plainly. A range of 255 read as 0 keeps its
// split of 128 unshifted.
TEST(Svac2CoefReader, HalfDecisionEqualsThePlainOne) {
    std::mt19937_64 rng(78);
    for (uint32_t range = 128; range <= 255; ++range) {
        const uint32_t split = (range + 1) >> 1;
        const uint64_t bigsplit = static_cast<uint64_t>(split) << 56, top = static_cast<uint64_t>(range) << 56;
        for (const uint64_t v0 : {uint64_t{0}, bigsplit - 1, bigsplit, bigsplit + 1, top - 1, rng() % top}) {
            const PlainDecision w = plainDecision(v0, range, split);
            for (int form = 0; form < 3; ++form) {
                if ((form >= 1 && !cpu_has_lzcnt()) || (form == 2 && !cpu_has_bmi2())) continue;
                uint64_t v = v0;
                uint32_t r = range;
                int32_t c = 20;
                const int got = form == 0 ? half_table(v, r, c) : form == 1 ? half_lzcnt(v, r, c) : half_bmi2(v, r, c);
                ASSERT_EQ(got, w.bit) << range << " " << v0 << " form " << form;
                ASSERT_EQ(v, w.value) << range << " " << v0 << " form " << form;
                ASSERT_EQ(r, w.range) << range << " " << v0 << " form " << form;
                ASSERT_EQ(c, w.count) << range << " " << v0 << " form " << form;
            }
        }
    }
}

TEST(Svac2CoefReader, CopiesDecodeTheSamePictures) {
    if (!cpu_has_lzcnt()) GTEST_SKIP() << "no lzcnt";
    {
        const ScopedKernelTables plain(SVAC2DEC_CPU_SSE42);
        EXPECT_FALSE(svac2dec_coef_reader_uses_lzcnt());
    }
    {
        const ScopedKernelTables lz(SVAC2DEC_CPU_LZCNT);
        EXPECT_TRUE(svac2dec_coef_reader_uses_lzcnt());
        EXPECT_FALSE(svac2dec_coef_reader_uses_bmi2());
    }
    {
        // The bmi2 bit alone chooses nothing: its copies also count leading zeros.
        const ScopedKernelTables bmi2(SVAC2DEC_CPU_BMI2);
        EXPECT_FALSE(svac2dec_coef_reader_uses_lzcnt());
        EXPECT_FALSE(svac2dec_coef_reader_uses_bmi2());
    }
    const bool bmi2 = cpu_has_bmi2();
    if (bmi2) {
        const ScopedKernelTables both(SVAC2DEC_CPU_LZCNT | SVAC2DEC_CPU_BMI2);
        EXPECT_TRUE(svac2dec_coef_reader_uses_lzcnt());
        EXPECT_TRUE(svac2dec_coef_reader_uses_bmi2());
    }
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const auto table = decodeRandomPictures(0, seed);
        const auto lzcnt = decodeRandomPictures(SVAC2DEC_CPU_LZCNT, seed);
        // Both pictures were put out.
        ASSERT_GE(table.size(), 7u) << seed;
        EXPECT_EQ(table, lzcnt) << seed;
        if (bmi2) {
            EXPECT_EQ(table, decodeRandomPictures(SVAC2DEC_CPU_LZCNT | SVAC2DEC_CPU_BMI2, seed)) << seed;
        }
    }
}


// The random-token pictures against values recorded from an earlier, plainer form of the token
// reader (units' results, then each picture's hash): every copy of the present reader, with the
// portable and the vector kernels, must give them back unchanged. Catches a fault in the body the
// copies share, which comparing the copies with one another cannot.
TEST(Svac2CoefReader, RandomTokenPicturesKeepTheirRecordedValues) {
    struct Recorded {
        uint32_t seed;
        std::vector<uint64_t> results;
    };
    const Recorded recorded[] = {
        {1, {13, 14, 0x2947, 0xb3d23da99df9930cull, 17, 0x299c, 0xdeadf85372598296ull}},
        {2, {13, 14, 0x2916, 0x0cc2b376be728e3dull, 17, 0x2955, 0x731849418284951bull}},
        {3, {13, 14, 0x292b, 0xe359118dba96d3f5ull, 17, 0x295c, 0xb495c3b714381e4dull}},
    };
    std::vector<unsigned> forms = {0, SVAC2DEC_CPU_SSE42};
    if (cpu_has_lzcnt()) forms.push_back(SVAC2DEC_CPU_LZCNT);
    if (cpu_has_lzcnt() && cpu_has_bmi2()) {
        forms.push_back(SVAC2DEC_CPU_LZCNT | SVAC2DEC_CPU_BMI2);
        forms.push_back(SVAC2DEC_CPU_SSE42 | SVAC2DEC_CPU_LZCNT | SVAC2DEC_CPU_BMI2);
    }
    for (const Recorded& r : recorded)
        for (const unsigned flags : forms)
            EXPECT_EQ(decodeRandomPictures(flags, r.seed), r.results) << "seed " << r.seed << " flags " << std::hex << flags;
}

#endif
}  // namespace Svac2CoefReaderTest_cpp
