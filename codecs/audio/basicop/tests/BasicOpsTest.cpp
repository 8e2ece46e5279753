// The operators against the edge values of their published definitions.
#include "BasicOps.h"

#include <gtest/gtest.h>

// This file's own names, apart from the other test sources built with it.
namespace BasicOpsTest_cpp {
using namespace basicop;
namespace {

// One row of the table: b is ignored by the one-operand operators, and overflow is the flag
// expected on an object that has run nothing else.
struct Case16 {
    const char* op;
    int a, b;
    int expect;
    int overflow;
};

int Run16(BasicOps& o, const Case16& c)
{
    const auto a = Word16(c.a), b = Word16(c.b);
    const std::string op = c.op;
    if (op == "add") return o.add(a, b);
    if (op == "sub") return o.sub(a, b);
    if (op == "shl") return o.shl(a, b);
    if (op == "shr") return o.shr(a, b);
    if (op == "shr_r") return o.shr_r(a, b);
    if (op == "mult") return o.mult(a, b);
    if (op == "mult_r") return o.mult_r(a, b);
    if (op == "abs_s") return BasicOps::abs_s(a);
    if (op == "negate") return BasicOps::negate(a);
    if (op == "norm_s") return BasicOps::norm_s(a);
    if (op == "div_s") return o.div_s(a, b);
    // A mistyped operator name has to fail here, because the 0 returned below is also the right
    // answer for several rows.
    ADD_FAILURE() << op;
    return 0;
}

TEST(BasicOps, SixteenBitOperatorsAtTheirEdges)
{
    // Many rows come in pairs on either side of a limit: shl(-1, 15) is exactly -32768 and leaves
    // the flag alone, while shl(-2, 15) would be -65536 and saturates. Right shifts round down, so
    // shl(-7, -1) is -4.
    const Case16 cases[] = {
        {"add", 32767, 1, 32767, 1},     {"add", -32768, -1, -32768, 1}, {"add", 100, -200, -100, 0},
        {"sub", -32768, 1, -32768, 1},   {"sub", 32767, -1, 32767, 1},   {"sub", 0, -32768, 32767, 1},
        {"shl", 1, 14, 16384, 0},        {"shl", 1, 15, 32767, 1},       {"shl", -1, 15, -32768, 0},
        {"shl", -2, 15, -32768, 1},      {"shl", 3, 100, 32767, 1},      {"shl", 0, 100, 0, 0},
        {"shl", -7, -1, -4, 0},          {"shl", -7, -100, -1, 0},       {"shl", 7, -32768, 0, 0},
        {"shr", -1, 1, -1, 0},           {"shr", -32768, 15, -1, 0},     {"shr", 32767, 200, 0, 0},
        {"shr", 3, -2, 12, 0},           {"shr", 3, -20, 32767, 1},      {"shr", 1, -32768, 32767, 1},
        {"shr_r", -3, 1, -1, 0},         {"shr_r", 3, 1, 2, 0},          {"shr_r", 32767, 15, 1, 0},
        {"shr_r", 5, 16, 0, 0},          {"shr_r", 5, 0, 5, 0},
        {"mult", -32768, -32768, 32767, 1}, {"mult", 16384, 16384, 8192, 0}, {"mult", -1, 1, -1, 0},
        {"mult_r", -1, 1, 0, 0},         {"mult_r", 16384, 3, 2, 0},     {"mult_r", -32768, -32768, 32767, 1},
        {"abs_s", -32768, 0, 32767, 0},  {"abs_s", -5, 0, 5, 0},
        {"negate", -32768, 0, 32767, 0}, {"negate", 32767, 0, -32767, 0},
        {"norm_s", 0, 0, 0, 0},          {"norm_s", -1, 0, 15, 0},       {"norm_s", 1, 0, 14, 0},
        {"norm_s", 16384, 0, 0, 0},      {"norm_s", -32768, 0, 0, 0},    {"norm_s", -16385, 0, 0, 0},
        {"norm_s", -16384, 0, 1, 0},
        {"div_s", 0, 5, 0, 0},           {"div_s", 1, 2, 16384, 0},      {"div_s", 7, 7, 32767, 0},
        {"div_s", 1, 3, 10922, 0},       {"div_s", 32766, 32767, 32766, 0},
    };
    for (const auto& c : cases) {
        // The operators set Overflow but do not clear it, so each row needs a new object.
        BasicOps o;
        EXPECT_EQ(Run16(o, c), c.expect) << c.op << "(" << c.a << ", " << c.b << ")";
        EXPECT_EQ(o.Overflow, c.overflow) << c.op << "(" << c.a << ", " << c.b << ")";
    }
}

TEST(BasicOps, ThirtyTwoBitOperatorsAtTheirEdges)
{
    BasicOps o;
    EXPECT_EQ(o.L_mult(-32768, -32768), MAX_32);
    EXPECT_EQ(o.Overflow, 1);
    o.Overflow = 0;
    EXPECT_EQ(o.L_mult(-32768, 32767), -2147418112);
    EXPECT_EQ(o.L_add(MAX_32, 1), MAX_32);
    EXPECT_EQ(o.L_sub(MIN_32, 1), MIN_32);
    // The product doubles to 1073709056, and the sum 2147450880 still fits; the next line's larger
    // factor pushes it over.
    EXPECT_EQ(o.L_mac(0x40000000, 16384, 32767), 2147450880);
    EXPECT_EQ(o.L_mac(0x40000000, 32767, 32767), MAX_32);
    EXPECT_EQ(o.L_msu(0, -32768, -32768), -MAX_32);  // L_mult saturates first
    EXPECT_EQ(BasicOps::L_negate(MIN_32), MAX_32);
    EXPECT_EQ(BasicOps::L_abs(MIN_32), MAX_32);
    EXPECT_EQ(o.L_shl(0x3fffffff, 1), 0x7ffffffe);
    // The saturating calls above left the flag at 1; without clearing it the check below would
    // prove nothing about L_shl.
    o.Overflow = 0;
    EXPECT_EQ(o.L_shl(0x40000000, 1), MAX_32);
    EXPECT_EQ(o.Overflow, 1);
    EXPECT_EQ(o.L_shl(-0x40000000, 1), MIN_32);
    // -0x40000000 doubles to exactly MIN_32, while this value is one lower and has to saturate to
    // the same result.
    EXPECT_EQ(o.L_shl(-0x40000001, 1), MIN_32);
    // Negating -32768 would not fit a Word16, so the count is first limited to 32; the opposite
    // shift then gives 0 here and saturates for L_shr(1, -32768) below.
    EXPECT_EQ(o.L_shl(5, -32768), 0);
    EXPECT_EQ(o.L_shl(-5, -1), -3);
    EXPECT_EQ(o.L_shr(-1, 31), -1);
    EXPECT_EQ(o.L_shr(MAX_32, 200), 0);
    EXPECT_EQ(o.L_shr(1, -32768), MAX_32);
    EXPECT_EQ(o.L_shr_r(3, 1), 2);
    // -3 >> 1 is -2, and the last bit shifted out is 1, so rounding adds one.
    EXPECT_EQ(o.L_shr_r(-3, 1), -1);
    EXPECT_EQ(o.L_shr_r(MIN_32, 31), -1);
    EXPECT_EQ(o.L_shr_r(MAX_32, 32), 0);
    // Adding 0x8000 would pass MAX_32, so the sum saturates before its upper half is taken.
    EXPECT_EQ(o.round(0x7fff8000), 32767);
    EXPECT_EQ(o.round(-0x8001), -1);
    EXPECT_EQ(BasicOps::L_deposit_h(-1), -65536);
    EXPECT_EQ(BasicOps::L_deposit_h(-32768), MIN_32);
    EXPECT_EQ(BasicOps::extract_l(0x12348765), -30875);
    EXPECT_EQ(BasicOps::extract_h(MIN_32), -32768);
    EXPECT_EQ(BasicOps::norm_l(0), 0);
    EXPECT_EQ(BasicOps::norm_l(-1), 31);
    EXPECT_EQ(BasicOps::norm_l(1), 30);
    EXPECT_EQ(BasicOps::norm_l(MIN_32), 0);
    EXPECT_EQ(BasicOps::norm_l(0x3fffffff), 1);
    EXPECT_EQ(o.L_mls(0x40000000, 16384), 0x20000000);
    EXPECT_EQ(o.L_mls(MIN_32, -32768), MAX_32);
    // Numerator and den << 16 are equal here, and 1.0 has no Q15 form, so the result is MAX_16.
    EXPECT_EQ(o.div_l(0x40000000, 0x4000), 32767);
    EXPECT_EQ(o.div_l(0x20000000, 0x4000), 16384);
    EXPECT_EQ(o.div_l(0x10000000, 0x4000), 8192);
    EXPECT_EQ(o.div_l(0, 0x4000), 0);
    // About a third of 0x40000000: 32768 / 3 is 10922.67, and the division truncates.
    EXPECT_EQ(o.div_l(0x15555555, 0x4000), 10922);
}

TEST(BasicOps, DoublePrecisionValuesRoundTrip)
{
    BasicOps o;
    for (Word32 L : {0, 1, -1, 123456789, -987654321, MAX_32, MIN_32, 0x00008000, -0x00008000}) {
        Word16 hi, lo;
        o.L_Extract(L, &hi, &lo);
        EXPECT_EQ(o.L_Comp(hi, lo), L & ~1) << L;  // the lowest bit is not kept
        // hi is rounded down, so lo stays non-negative even for negative values: -1 splits into hi
        // -1 and lo 32767, which recombine to -65536 + 65534 = -2.
        EXPECT_GE(lo, 0);
    }
    Word16 hi, lo;
    o.L_Extract(0x40000000, &hi, &lo);  // 0.5
    // 0.5 * 0.5 is 0.25, which is 0x20000000 when 1.0 stands for 2^31.
    EXPECT_EQ(o.Mpy_32_16(hi, lo, 16384), 0x20000000);
    EXPECT_EQ(o.Mpy_32(hi, lo, hi, lo), 0x20000000);
    o.L_Extract(-0x40000000, &hi, &lo);
    EXPECT_EQ(o.Mpy_32_16(hi, lo, 16384), -0x20000000);
}

TEST(BasicOps, OverflowFlagBelongsToEachObject)
{
    BasicOps a, b;
    a.add(32767, 1);
    EXPECT_EQ(a.Overflow, 1);
    EXPECT_EQ(b.Overflow, 0);
}

TEST(BasicOps, DivisionOperandErrorsReturnWithoutStopping)
{
    BasicOps o;
    // The captured text is compared as a whole at the end, so the order of the calls below must
    // match the order of the expected messages.
    testing::internal::CaptureStdout();
    EXPECT_EQ(o.div_s(5, 3), MAX_16);
    EXPECT_EQ(o.div_s(0, 0), 0);
    EXPECT_EQ(o.div_l(5, 0), 0);
    EXPECT_EQ(o.div_l(-5, 3), 0);
    o.divMessages = DivMessages::WithOperands;
    // The negative numerator gives 0, where 5 / 3 above gave MAX_16.
    EXPECT_EQ(o.div_s(-1, 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Division Error\nDivision by 0, Fatal error \nDivision by 0 in div_l, Fatal error \n"
              "Division Error in div_l, Fatal error \nDivision Error var1=-1  var2=3\n");
}

}  // namespace

namespace {

// The shift-by-one loops of the published definitions, for comparison.
Word32 LoopLShl(Word32 L, int n, int& ov)
{
    for (; n > 0; --n) {
        // Tested before doubling, so the product never leaves 32 bits; the negative bound differs
        // by one because -0x40000000 can still be doubled.
        if (L > 0x3fffffff) {
            ov = 1;
            return MAX_32;
        }
        if (L < -0x40000000) {
            ov = 1;
            return MIN_32;
        }
        L *= 2;
    }
    return L;
}
// Counts the doublings needed to reach `limit`, which is 0x4000 for 16-bit and 0x40000000 for
// 32-bit values.
int LoopNorm(int64_t v, int64_t limit)
{
    if (v == 0) return 0;
    // Besides 0, this value needs its own answer: ~(-1) is 0, and the loop below would never end
    // on it.
    if (v == -1) return limit == 0x4000 ? 15 : 31;
    // The complement puts the negative edge in the right place: -16385 becomes 16384 and needs no
    // shift, -16384 becomes 16383 and needs one.
    if (v < 0) v = ~v;
    int n = 0;
    for (; v < limit; v <<= 1) ++n;
    return n;
}

TEST(BasicOps, ShiftsAndNormsAgreeWithTheLoopDefinitions)
{
    // A fixed seed makes the sequence repeat, so a failing round can be reproduced.
    uint32_t x = 12345;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    for (int i = 0; i < 200000; ++i) {
        // Values of every magnitude, including the extremes.
        Word32 L = static_cast<Word32>(next()) >> (next() % 32);
        // Random values would seldom hit the two extremes, so every thousandth round uses one,
        // starting with MAX_32 and alternating.
        if (i % 1000 == 0) L = (i / 1000) % 2 ? MIN_32 : MAX_32;
        // Counts run from 0 to 39, past the word width, to reach the separate branch of L_shl for
        // counts above 31.
        const int n = int(next() % 40);
        BasicOps o;
        int ov = 0;
        ASSERT_EQ(o.L_shl(L, Word16(n)), LoopLShl(L, n, ov)) << L << " << " << n;
        // Relies on the assertion before it, where LoopLShl sets ov and L_shl sets the flag.
        ASSERT_EQ(o.Overflow, ov) << L << " << " << n;
        ASSERT_EQ(BasicOps::norm_l(L), LoopNorm(L, 0x40000000)) << L;
        // For L of small magnitude the upper half is 0 or -1, so the special cases of norm_s come
        // up often.
        const auto a = Word16(L >> 16);
        ASSERT_EQ(BasicOps::norm_s(a), LoopNorm(a, 0x4000)) << a;
    }
}

}  // namespace
}  // namespace BasicOpsTest_cpp
