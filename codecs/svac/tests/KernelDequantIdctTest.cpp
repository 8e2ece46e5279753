// The combined dequantisation and 8x8 transform against the two table slots run one
// after the other (dequant8x8, then idct8x8_add of the row), with the portable and the
// SSSE3 tables, at every bit depth: random pairs over the whole range (advances that
// wrap, levels up to the 16-bit limits, quantisers below 0 and past every shift), DC-only
// blocks of every magnitude, blocks touching each part of the buffer, predictions at
// and beyond the sample range, and the block's last sample right before a guard page;
// the largest sums the 16-bit first pass admits and quantisers around the end of the
// per-quantiser table.
// A table with a transform of its own runs the slots as they stand.
#include "KernelSupport.h"
#include "dequant.h"
#include "residual8x8.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KernelDequantIdctTest_cpp {
namespace {

using svactest::GuardedBlock;

int16_t level(std::mt19937& rng)
{
    switch (rng() % 6) {
    case 0: return int16_t(int(rng() % 5) - 2);
    case 1: return int16_t(int(rng() % 64) - 32);
    case 2: return int16_t(int(rng() % 2048) - 1024);
    case 3: return int16_t(rng());
    case 4: return (rng() & 1) ? int16_t(32767 - int(rng() % 3)) : int16_t(-32768 + int(rng() % 3));
    default: return 1;
    }
}

// Pairs of one block; kind picks the shape.
std::vector<int16_t> make_pairs(std::mt19937& rng, int kind)
{
    std::vector<int16_t> pairs;
    switch (kind) {
    case 0: { // DC only, sometimes written twice through a wrapping advance
        pairs = {1, level(rng)};
        if (rng() % 3 == 0)
            pairs = {64, level(rng), 1, level(rng)};
        break;
    }
    case 1: { // a few low positions (short runs from the start)
        const int n = 1 + int(rng() % 6);
        for (int i = 0; i < n; ++i) {
            pairs.push_back(int16_t(1 + rng() % 3));
            pairs.push_back(level(rng));
        }
        break;
    }
    case 2: { // one coefficient anywhere
        pairs = {int16_t(1 + rng() % 64), level(rng)};
        break;
    }
    case 3: { // no pairs
        break;
    }
    default: { // anything: any advance, up to 65 pairs
        const int n = int(rng() % 66);
        for (int i = 0; i < n; ++i) {
            pairs.push_back(rng() % 4 == 0 ? int16_t(rng()) : int16_t(1 + rng() % 8));
            pairs.push_back(level(rng));
        }
        break;
    }
    }
    return pairs;
}

int quantiser(std::mt19937& rng)
{
    switch (rng() % 4) {
    case 0: return int(rng() % 80) - 8;
    case 1: return 200 + int(rng() % 40); // shifts of 28 to 34
    case 2: return int(rng() % 64);
    default: return 28;
    }
}

void fill(uint8_t* p, int32_t stride, int bytes, int maxval, std::mt19937& rng)
{
    const int style = int(rng() % 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int v;
            switch (style) {
            case 0: v = int(rng() % unsigned(maxval + 1)); break;
            case 1: v = int(rng() % 3); break;
            case 2: v = maxval - int(rng() % 3); break;
            default: v = bytes == 2 ? int(rng() & 0xFFFF) : int(rng() & 0xFF); break; // beyond the range
            }
            if (bytes == 1) {
                p[ptrdiff_t(y) * stride + x] = uint8_t(v);
            } else {
                const uint16_t s = uint16_t(v);
                std::memcpy(p + ptrdiff_t(y) * stride + 2 * x, &s, 2);
            }
        }
}

// A random picture block (stride bytes a row, from rng) taken by the table's dequantiser and
// 8x8 transform in turn in ga and by the combined step in gb: true when the two guarded
// areas, the bytes around the block included, are equal.
bool combined_equals_slots(const SVAC_Dsp& dsp, int row, const std::vector<int16_t>& pairs, int32_t qp, int32_t scan,
                           int32_t stride, GuardedBlock& ga, GuardedBlock& gb, std::mt19937& rng)
{
    alignas(32) int32_t ca[64 + 8], cb[64 + 8];
    const int bytes = row == SVAC_DSP_ROW_8 ? 1 : 2;
    uint8_t* a = ga.block(stride, bytes);
    uint8_t* b = gb.block(stride, bytes);
    fill(a, stride, bytes, (256 << row) - 1, rng);
    std::memcpy(gb.all(), ga.all(), gb.size());
    const int count = int(pairs.size() / 2);
    dsp.dequant8x8(pairs.data(), ca, qp, count, scan);
    dsp.idct8x8_add[row](a, ca, stride);
    svac_dequant_idct8x8_add(dsp, row, pairs.data(), qp, count, scan, b, stride, cb);
    return std::memcmp(ga.all(), gb.all(), ga.size()) == 0;
}

void check_table(const SVAC_Dsp& dsp, const char* name, uint32_t seed, int iterations)
{
    std::mt19937 rng(seed);
    GuardedBlock ga, gb;
    alignas(32) int32_t scratch_a[64 + 8], scratch_b[64 + 8];
    for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
        const int bytes = row == SVAC_DSP_ROW_8 ? 1 : 2;
        const int maxval = (256 << row) - 1;
        for (int it = 0; it < iterations; ++it) {
            const int kind = it % 5;
            const std::vector<int16_t> pairs = make_pairs(rng, kind);
            const int qp = quantiser(rng);
            const int scan = int(rng() % 2);
            const int32_t stride = 8 * bytes + 2 * int32_t(rng() % 40);
            uint8_t* a = ga.block(stride, bytes);
            uint8_t* b = gb.block(stride, bytes);
            std::memset(ga.all(), 0x5C, ga.size());
            fill(a, stride, bytes, maxval, rng);
            std::memcpy(gb.all(), ga.all(), gb.size());
            const int count = int(pairs.size() / 2);
            dsp.dequant8x8(pairs.data(), scratch_a, qp, count, scan);
            dsp.idct8x8_add[row](a, scratch_a, stride);
            svac_dequant_idct8x8_add(dsp, row, pairs.data(), qp, count, scan, b, stride, scratch_b);
            ASSERT_EQ(std::memcmp(ga.all(), gb.all(), ga.size()), 0)
                << name << " row " << row << " iteration " << it << " kind " << kind << " qp " << qp;
        }
    }
}

TEST(KernelDequantIdct, CombinedStepEqualsTheSlotsInTurn)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, SVAC_CPU_SSSE3_BIT);
    check_table(portable, "portable", 9101, 6000);
    check_table(vector, "ssse3", 9102, 6000);
}

// Every quantiser of the combined step's own tables and a few on either side of them,
// with both scans: each finds the index, factor and shift rows of its own quantiser and
// scan (blocks of ordinary levels at many positions, so that a row of another quantiser
// or scan would show in the samples).
TEST(KernelDequantIdct, EveryQuantiserAndScan)
{
    SVAC_Dsp tables[2] = {};
    svac_dsp_install(&tables[0], 0);
    svac_dsp_install(&tables[1], SVAC_CPU_SSSE3_BIT);
    std::mt19937 rng(4401);
    GuardedBlock ga, gb;
    for (const SVAC_Dsp& dsp : tables)
        for (int row = SVAC_DSP_ROW_8; row <= SVAC_DSP_ROW_10; ++row)
            for (int qp = -2; qp < SVAC_DEQUANT_KEPT_QPS + 3; ++qp)
                for (int scan = 0; scan < 2; ++scan)
                    for (int it = 0; it < 6; ++it) {
                        std::vector<int16_t> pairs;
                        const int n = 1 + int(rng() % 12);
                        for (int i = 0; i < n; ++i) {
                            pairs.push_back(int16_t(1 + rng() % 6));
                            pairs.push_back(int16_t(int(rng() % 9) - 4));
                        }
                        ASSERT_TRUE(combined_equals_slots(dsp, row, pairs, qp, scan, 8 << row, ga, gb, rng))
                            << "row " << row << " qp " << qp << " scan " << scan << " it " << it;
                    }
}

// Positions coded twice, which runs wrapping past the block's end (an advance of 64 or
// more) or of zero give: the dequantiser keeps the value written last (the lower-frequency
// pair of the list), so a step that formed the first pass by adding each value in would
// count both. Small levels keep the blocks on the 16-bit path; the twice-coded position
// is the DC, a low one, one with v >= 4 and the last; a third pair elsewhere in some.
TEST(KernelDequantIdct, PositionCodedTwiceKeepsTheLastValue)
{
    SVAC_Dsp tables[2] = {};
    svac_dsp_install(&tables[0], 0);
    svac_dsp_install(&tables[1], SVAC_CPU_SSSE3_BIT);
    GuardedBlock ga, gb;
    std::mt19937 rng(6464);
    const std::vector<std::vector<int16_t>> cases = {
        {64, 3, 1, 5},          // the DC twice
        {64, 3, 2, -5},         // scan position 1 twice
        {0, 4, 2, 2},           // a zero advance: position 1 again
        {128, -2, 20, 6},       // position 19 twice, two turns round
        {64, 1, 64, 1},         // position 63 twice
        {64, 2, 9, -3, 1, 4},   // position 9 twice beside the DC
        {0, 5, 0, -5, 37, 2},   // position 36 three times
        {65, 3, 30, 2, 3, 1},   // position 33 after 32 and 2: 33 twice
    };
    for (const SVAC_Dsp& dsp : tables)
        for (int row = SVAC_DSP_ROW_8; row <= SVAC_DSP_ROW_10; ++row)
            for (int scan = 0; scan < 2; ++scan)
                for (const int qp : {0, 12, 28, 45, 79})
                    for (size_t c = 0; c < cases.size(); ++c)
                        ASSERT_TRUE(combined_equals_slots(dsp, row, cases[c], qp, scan, 8 << row, ga, gb, rng))
                            << "row " << row << " scan " << scan << " qp " << qp << " case " << c;
}

// Every single coefficient position, and each with the DC beside it, at the extremes of
// the level range: each part of the buffer alone and with the low corner.
TEST(KernelDequantIdct, EveryPositionAtTheExtremes)
{
    SVAC_Dsp tables[2] = {};
    svac_dsp_install(&tables[0], 0);
    svac_dsp_install(&tables[1], SVAC_CPU_SSSE3_BIT);
    GuardedBlock ga, gb;
    std::mt19937 rng(77);
    for (const SVAC_Dsp& dsp : tables)
        for (int row = 0; row < SVAC_DSP_ROWS; ++row)
            for (int scan = 0; scan < 2; ++scan)
                for (int pos = 0; pos < 64; ++pos)
                    for (int16_t lv : {int16_t(-32768), int16_t(-1), int16_t(1), int16_t(32767)})
                        for (int with_dc = 0; with_dc < 2; ++with_dc) {
                            const int bytes = row == 0 ? 1 : 2;
                            std::vector<int16_t> pairs = {int16_t(pos + 1), lv};
                            if (with_dc)
                                pairs = {int16_t(pos), lv, 1, int16_t(-lv / 2)};
                            const int qp = 7 * int(rng() % 9) + int(rng() % 7);
                            ASSERT_TRUE(combined_equals_slots(dsp, row, pairs, qp, scan, 16 * bytes, ga, gb, rng))
                                << "row " << row << " scan " << scan << " pos " << pos << " level " << lv;
                        }
}

// Coefficients at the edges of the 16-bit range (32767 = 1057 x 31, 32768 = 1024 x 32,
// 32769 = 993 x 33 at quantiser 0, and their negatives) beside one other coefficient at
// every position, whose level moves the sums across the rounding steps: a step that
// narrowed coefficients to 16 bits one value too early shows here.
TEST(KernelDequantIdct, SixteenBitBoundary)
{
    SVAC_Dsp tables[2] = {};
    svac_dsp_install(&tables[0], 0);
    svac_dsp_install(&tables[1], SVAC_CPU_SSSE3_BIT);
    const uint8_t* raster = svac_scan_raster(8, SVAC_SCAN_FRAME);
    // Scan index of raster position y 8 + x.
    int index_of[64];
    for (int i = 0; i < 64; ++i)
        index_of[raster[i]] = i;
    struct Edge {
        int x, y, level; // factor at quantiser 0: 31 at (2, 1), 32 at (0, 0), 33 at (2, 0)
    };
    const Edge edges[] = {{2, 1, 1057}, {2, 1, -1057}, {0, 0, 1024}, {0, 0, -1024}, {0, 0, -1025},
                          {2, 0, 993},  {2, 0, -993},  {2, 1, 1058}, {2, 1, -1058}};
    GuardedBlock ga, gb;
    std::mt19937 rng(5);
    for (const SVAC_Dsp& dsp : tables)
        for (int row = 0; row < SVAC_DSP_ROWS; ++row)
            for (const Edge& e : edges)
                for (int k = 0; k < 64 * 8; ++k) {
                    const int other = k % 64;
                    const int first = index_of[e.y * 8 + e.x];
                    if (other == first)
                        continue;
                    // Pairs run highest frequency first; advances count from -1. The other
                    // level moves the sums across the rounding steps.
                    const int16_t lv_other = int16_t(int(rng() % 1001) - 500);
                    const int lo = first < other ? first : other, hi = first < other ? other : first;
                    const int16_t lv_lo = int16_t(lo == first ? e.level : lv_other);
                    const int16_t lv_hi = int16_t(hi == first ? e.level : lv_other);
                    const std::vector<int16_t> pairs = {int16_t(hi - lo), lv_hi, int16_t(lo + 1), lv_lo};
                    const int bytes = row == 0 ? 1 : 2;
                    ASSERT_TRUE(combined_equals_slots(dsp, row, pairs, 0, SVAC_SCAN_FRAME, 8 * bytes, ga, gb, rng))
                        << "row " << row << " level " << e.level << " other " << other;
                }
}

// A transform the step does not know is called as it stands, after the dequantiser.
int32_t g_seen[64];
int g_calls = 0;
void recording_idct(uint8_t*, int32_t* coeffs, int32_t)
{
    std::memcpy(g_seen, coeffs, sizeof g_seen);
    ++g_calls;
}

TEST(KernelDequantIdct, UnknownTransformRunsTheSlots)
{
    SVAC_Dsp dsp{};
    svac_dsp_install(&dsp, 0);
    dsp.idct8x8_add[SVAC_DSP_ROW_10] = recording_idct;
    const int16_t pairs[4] = {3, -5, 1, 7};
    alignas(32) int32_t expect[64], scratch[64];
    dsp.dequant8x8(pairs, expect, 30, 2, SVAC_SCAN_FRAME);
    uint8_t block[8 * 16] = {};
    svac_dequant_idct8x8_add(dsp, SVAC_DSP_ROW_10, pairs, 30, 2, SVAC_SCAN_FRAME, block, 16, scratch);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(std::memcmp(g_seen, expect, sizeof expect), 0);
}

} // namespace

// DC coefficients whose dequantised value, less the quantiser's shift beyond 7 (what the
// 16-bit step keeps), lies within 128 of either 16-bit limit (the step carries the final
// rounding in coefficient 0 where it still fits there), each with one more coefficient at
// every position, at every quantiser, for 8- and 10-bit samples: the combined step against
// the slots.
TEST(KernelDequantIdct, DcNearTheSixteenBitLimits)
{
    SVAC_Dsp tables[2] = {};
    svac_dsp_install(&tables[0], 0);
    svac_dsp_install(&tables[1], SVAC_CPU_SSSE3_BIT);
    GuardedBlock ga, gb;
    std::mt19937 rng(12);
    int near_limit = 0;
    for (const SVAC_Dsp& dsp : tables)
        for (const int row : {int(SVAC_DSP_ROW_8), int(SVAC_DSP_ROW_10)})
            for (int qp = 0; qp < 64; ++qp) {
                const int bytes = row == SVAC_DSP_ROW_8 ? 1 : 2;
                const int shift = qp / 7, kept = shift > 7 ? shift - 7 : 0;
                const int scale = int(svac_dequant8x8_steps.step[0][qp % 7][0] >> 8) << kept;
                for (int sign : {1, -1})
                    for (int l = 32767 / scale - 5; l <= 32768 / scale + 1; ++l)
                        for (int other = 1; other < 64; other += 3) {
                            const int16_t dc = int16_t(sign * l);
                            const int value = dc * scale;
                            near_limit += value > 32639 - 128 || value < -32768 + 128;
                            const std::vector<int16_t> pairs = {int16_t(other), int16_t(int(rng() % 41) - 20), 1,
                                                                dc};
                            const int32_t stride = (8 + 8 * int32_t(rng() % 3)) * bytes;
                            ASSERT_TRUE(combined_equals_slots(dsp, row, pairs, qp, SVAC_SCAN_FRAME, stride, ga, gb, rng))
                                << "row " << row << " qp " << qp << " dc " << dc << " other " << other;
                        }
            }
    EXPECT_GT(near_limit, 200);
}

namespace {

// The 8-point basis: value at position i = sum over k of kDequantBasis[i][k] x[k].
constexpr int kDequantBasis[8][8] = {
    {8, 12, 10, 10, 8, 6, 4, 3},   {8, 10, 4, -3, -8, -12, -10, -6}, {8, 6, -4, -12, -8, 3, 10, 10},
    {8, 3, -10, -6, 8, 10, -4, -12}, {8, -3, -10, 6, 8, -10, -4, 12}, {8, -6, -4, 12, -8, -3, 10, -10},
    {8, -10, 4, 3, -8, 12, -10, 6},  {8, -12, 10, -10, 8, -6, 4, -3},
};

} // namespace

// All 64 coefficients with magnitudes around 511 once the quantiser's shift beyond 7 is
// applied (their sum around 32767, past which the step asks value by value whether they
// fit 16 bits) and as large as 16 bits allow (the sums between the passes at their
// largest, the second pass split), with the signs of the basis of one output in both
// directions: the sums of that output reach the largest magnitudes each path admits. At
// quantisers of every shift from 0 to 9 (the second pass's weights multiplied by 2^0 to
// 2^4), for both scans and 8- and 10-bit samples, against the slots in turn.
TEST(KernelDequantIdct, LargestSumsOfTheNarrowFirstPass)
{
    SVAC_Dsp tables[2] = {};
    svac_dsp_install(&tables[0], 0);
    svac_dsp_install(&tables[1], SVAC_CPU_SSSE3_BIT);
    GuardedBlock ga, gb;
    std::mt19937 rng(31);
    // Factor by buffer index (u 8 + v) for each qp % 7: all 64 levels 1 at shift 0.
    int32_t factor[7][64];
    {
        const std::vector<int16_t> ones(128, 1);
        for (int q = 0; q < 7; ++q)
            tables[0].dequant8x8(ones.data(), factor[q], q, 64, SVAC_SCAN_FRAME);
    }
    for (const SVAC_Dsp& dsp : tables)
        for (const int row : {int(SVAC_DSP_ROW_8), int(SVAC_DSP_ROW_10)})
            for (const int qp : {0, 9, 16, 22, 27, 30, 41, 45, 50, 55, 63})
                for (int scan = 0; scan < 2; ++scan)
                    for (int out = 0; out < 64; ++out)
                        for (int size = 0; size < 4; ++size) {
                            const int shift = qp / 7, kept = shift > 7 ? shift - 7 : 0;
                            const uint8_t* raster = svac_scan_raster(8, scan);
                            std::vector<int16_t> pairs(128);
                            for (int k = 0; k < 64; ++k) {
                                // Pair k lands on scan position 63 - k.
                                const int r = raster[63 - k];
                                const int u = r % 8, v = r / 8;
                                const int f = factor[qp % 7][u * 8 + v] << kept;
                                const int sign = (kDequantBasis[out / 8][u] > 0) == (kDequantBasis[out % 8][v] > 0) ? 1 : -1;
                                pairs[size_t(2 * k)] = 1;
                                const int mag = size == 3 ? 32767 / f : 511 / f - 1 + size;
                                pairs[size_t(2 * k + 1)] = int16_t(sign * mag);
                            }
                            const int bytes = row == SVAC_DSP_ROW_8 ? 1 : 2;
                            ASSERT_TRUE(combined_equals_slots(dsp, row, pairs, qp, scan, 8 * bytes, ga, gb, rng))
                                << "row " << row << " qp " << qp << " scan " << scan << " output " << out
                                << " size " << size;
                        }
}

// One coefficient at each position, its kept magnitude (the dequantised value shifted right
// by min(qp / 7, 7)) the largest whose block the narrow first pass takes (a sum of
// magnitudes of 2645 at most, the count of pairs included: 12 x 2645 plus the rounding
// term's 8 x 128 is 32764) and one level beyond, of both signs: beside the rounding term
// in the lane of v = 0, the positions of weight 12 bring the first pass's sums to within
// a few of 32767. Every shift of the quantiser, both scans, 8- and 10-bit samples.
TEST(KernelDequantIdct, SumBoundOfTheNarrowFirstPass)
{
    SVAC_Dsp tables[2] = {};
    svac_dsp_install(&tables[0], 0);
    svac_dsp_install(&tables[1], SVAC_CPU_SSSE3_BIT);
    GuardedBlock ga, gb;
    alignas(32) int32_t ca[64];
    std::mt19937 rng(2645);
    for (const SVAC_Dsp& dsp : tables)
        for (const int row : {int(SVAC_DSP_ROW_8), int(SVAC_DSP_ROW_10)})
            for (int shift = 0; shift < 11; ++shift)
                for (int scan = 0; scan < 2; ++scan)
                    for (int pos = 0; pos < 64; ++pos)
                        for (const int sign : {1, -1})
                            for (int beyond = 0; beyond < 2; ++beyond) {
                                const int qp = 7 * shift + int(rng() % 7);
                                // The factor of the position: the dequantised level 1.
                                const std::vector<int16_t> one = {int16_t(pos + 1), 1};
                                dsp.dequant8x8(one.data(), ca, qp, 1, scan);
                                int f = 0;
                                for (int i = 0; i < 64; ++i)
                                    f |= ca[i];
                                f >>= shift < 7 ? shift : 7;
                                // A lone positive value v counts 1 + v, a negative one |v|.
                                const int budget = sign > 0 ? 2644 : 2645;
                                const std::vector<int16_t> pairs = {int16_t(pos + 1),
                                                                    int16_t(sign * (budget / f + beyond))};
                                const int bytes = row == SVAC_DSP_ROW_8 ? 1 : 2;
                                ASSERT_TRUE(
                                    combined_equals_slots(dsp, row, pairs, qp, scan, 8 * bytes, ga, gb, rng))
                                    << "row " << row << " qp " << qp << " scan " << scan << " pos " << pos
                                    << " sign " << sign << (beyond ? " beyond" : "");
                            }
}

// Quantisers on both sides of the end of the per-quantiser table (79 the last in it) and
// well beyond, where the shifts run past the 16-bit range: random blocks of every kind.
TEST(KernelDequantIdct, QuantisersAroundTheTableEnd)
{
    SVAC_Dsp dsp{};
    svac_dsp_install(&dsp, 0);
    GuardedBlock ga, gb;
    std::mt19937 rng(80);
    for (const int row : {int(SVAC_DSP_ROW_8), int(SVAC_DSP_ROW_10)})
        for (int qp = 70; qp < 120; ++qp)
            for (int it = 0; it < 60; ++it) {
                const int kind = it % 5;
                std::vector<int16_t> pairs = make_pairs(rng, kind);
                // Small levels too, which stay within 16 bits after the larger shifts.
                for (size_t i = 1; i < pairs.size(); i += 2)
                    if (rng() % 2)
                        pairs[i] = int16_t(int(rng() % 5) - 2);
                const int scan = int(rng() % 2);
                const int bytes = row == SVAC_DSP_ROW_8 ? 1 : 2;
                ASSERT_TRUE(combined_equals_slots(dsp, row, pairs, qp, scan, 8 * bytes, ga, gb, rng))
                    << "row " << row << " qp " << qp << " iteration " << it;
            }
}

// Blocks whose kept values fit 16 bits but whose values between the passes do not: the
// combined step takes them itself (the second pass split in two 16-bit halves; among them
// blocks whose magnitudes sum past 32767, looked at value by value) and gives the samples
// of the slots in turn, for every shape of the coded part, large levels of both signs and
// aligned signs that push the sums to their largest, at 8 and 10 bits and every quantiser
// of the table (the kept values are the dequantised ones shifted right by down = min(qp /
// 7, 7), the values between the passes the first pass's sums shifted right by max(3,
// down)).
TEST(KernelDequantIdct, WideValuesBetweenThePassesSplit)
{
#if !defined(__SSE2__)
    GTEST_SKIP() << "the 16-bit step needs SSE2";
#endif
    SVAC_Dsp dsp{};
    svac_dsp_install(&dsp, 0);
    GuardedBlock ga, gb;
    alignas(32) int32_t ca[64];
    std::mt19937 rng(2323);
    int wide = 0, large_sum = 0;
    for (const int row : {int(SVAC_DSP_ROW_8), int(SVAC_DSP_ROW_10)})
        for (int it = 0; it < 20000; ++it) {
            const int qp = int(rng() % 80);
            const int down = qp / 7 < 7 ? qp / 7 : 7;
            const int scan = int(rng() % 2);
            // Coded positions within the first 10, 36 or all 64 of the scan, aligned or random signs.
            const int span = it % 3 == 0 ? 10 : (it % 3 == 1 ? 36 : 64);
            const int n = 1 + int(rng() % 12);
            const bool aligned = rng() % 2;
            const int sign = rng() % 2 ? 1 : -1;
            std::vector<int16_t> pairs;
            int pos = 0;
            for (int k = 0; k < n && pos < span; ++k) {
                const int adv = 1 + int(rng() % unsigned(span / n + 1));
                pos += adv;
                const int mag = rng() % 4 == 0 ? int(rng() % 64) : int(rng() % 1100);
                pairs.push_back(int16_t(adv));
                pairs.push_back(int16_t((aligned ? sign : (rng() % 2 ? 1 : -1)) * mag));
            }
            const int count = int(pairs.size() / 2);
            dsp.dequant8x8(pairs.data(), ca, qp, count, scan);
            bool fits = ((ca[0] >> down) + (128 >> down)) <= 32767;
            for (int i = 0; i < 64; ++i)
                fits = fits && (ca[i] >> down) >= -32768 && (ca[i] >> down) <= 32767;
            if (!fits)
                continue;
            int64_t sum = 0;
            for (int i = 0; i < 64; ++i)
                sum += ca[i] >> down < 0 ? -(ca[i] >> down) : ca[i] >> down;
            large_sum += sum > 32767;
            for (int v = 0; v < 8; ++v)
                for (int x = 0; x < 8; ++x) {
                    int64_t s = 0;
                    for (int u = 0; u < 8; ++u)
                        s += int64_t(kDequantBasis[x][u]) * ca[u * 8 + v];
                    const int64_t h = s >> (down > 3 ? down : 3);
                    if (h > 32767 || h < -32768) {
                        ++wide;
                        v = 8;
                        break;
                    }
                }
            const int bytes = row == SVAC_DSP_ROW_8 ? 1 : 2;
            const int32_t stride = 8 * bytes + 2 * int32_t(rng() % 20);
            uint8_t* a = ga.block(stride, bytes);
            uint8_t* b = gb.block(stride, bytes);
            std::memset(ga.all(), 0x5C, ga.size());
            fill(a, stride, bytes, (256 << row) - 1, rng);
            std::memcpy(gb.all(), ga.all(), gb.size());
            dsp.idct8x8_add[row](a, ca, stride);
            const bool done = row == SVAC_DSP_ROW_8
                                  ? svac_dequant_idct8x8_add8_s16(pairs.data(), qp, count, scan, b, stride)
                                  : svac_dequant_idct8x8_add10_s16(pairs.data(), qp, count, scan, b, stride);
            ASSERT_TRUE(done) << "row " << row << " iteration " << it;
            ASSERT_EQ(std::memcmp(ga.all(), gb.all(), ga.size()), 0) << "row " << row << " iteration " << it;
        }
    EXPECT_GT(wide, 2000);
    EXPECT_GT(large_sum, 200);
}
}  // namespace KernelDequantIdctTest_cpp
