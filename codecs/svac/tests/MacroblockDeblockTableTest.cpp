// The deblocking driver's threshold tables: a macroblock record with the tables filled
// makes the same kernel calls (edges, thresholds, clipping values, strengths, in the same
// order) as the record without them, whose thresholds are looked up edge by edge, over
// random macroblocks, offsets, depths and chroma formats, quantisers inside and outside
// the tables (above and below them) included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "DeblockCallRecorder.h"
#include "RandomDeblockParams.h"
#include "decoder_internal.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockDeblockTableTest_cpp {
namespace {

using deblocktest::Call;
using deblocktest::g_calls;
using deblocktest::RecordingSlots;

// A record whose macroblock sits inside 64x64 planes, with room for the kernels' reads
// on every side.
std::unique_ptr<SVAC_DeblockParams> record_over(uint8_t* luma, uint8_t* cb, uint8_t* cr)
{
    auto p = std::make_unique<SVAC_DeblockParams>();
    p->luma = luma + 16 * 64 + 16;
    p->cb = cb + 8 * 64 + 8;
    p->cr = cr + 8 * 64 + 8;
    p->luma_stride = p->chroma_stride = 64;
    return p;
}

std::vector<Call> calls_of(const SVAC_DeblockParams& p)
{
    g_calls.clear();
    svac_deblock_macroblock(&p);
    return g_calls;
}

TEST(MacroblockDeblockTable, TablesGiveTheCallsOfEdgeByEdgeLookUps)
{
    static uint8_t luma[64 * 64], cb[64 * 64], cr[64 * 64];
    RecordingSlots slots;
    std::mt19937 rng(5150);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    int filtered = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        auto p = record_over(luma, cb, cr);
        p->chroma_format = 1 + rnd(2);
        p->luma_shift = p->chroma_shift = rnd(2) * 2;
        const int off = 7 * p->luma_shift;
        p->avail = rnd(4);
        // Quantisers of the depth's range; now and then one outside the tables, above or
        // below them (a negative one must not take a table entry either).
        auto q = [&] {
            if (rnd(40) == 0)
                return 70 + rnd(150);
            if (rnd(80) == 0)
                return -1 - rnd(100);
            return off + rnd(56);
        };
        p->qp = q();
        p->left_qp = q();
        p->upper_qp = q();
        p->alpha_offset = rnd(20) == 0 ? (rnd(2) ? 128 : -128) : rnd(33) - 16;
        p->beta_offset = rnd(20) == 0 ? (rnd(2) ? 128 : -128) : rnd(33) - 16;
        auto type = [&] { return rnd(4) == 0 ? rnd(2) : 2 + rnd(29); };
        p->mb_type = type();
        p->left_type = type();
        p->upper_type = type();
        deblocktest::random_patterns_and_motion(p.get(), rnd);
        const std::vector<Call> want = calls_of(*p);
        svac_deblock_table_fill(p.get());
        ASSERT_EQ(p->table_ready, 1);
        ASSERT_EQ(calls_of(*p), want) << "iteration " << iter;
        filtered += !want.empty();
    }
    EXPECT_GT(filtered, 10000); // most records filter something
}

// Macroblocks whose quantisers lie where filtering starts (some edges on, some off, or
// all off), for every pair of luma and chroma depths, chroma format and offset: the driver
// leaves a macroblock alone only when no edge would be filtered. The edge-by-edge look-ups
// (no tables) decide that edge by edge.
TEST(MacroblockDeblockTable, MacroblocksAtTheFilteringThresholdKeepTheirEdges)
{
    static uint8_t luma[64 * 64], cb[64 * 64], cr[64 * 64];
    RecordingSlots slots;
    std::mt19937 rng(5152);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    int partial = 0, none = 0;
    for (int ls = 0; ls <= 2; ++ls)
        for (int cs = 0; cs <= 2; ++cs)
            for (int iter = 0; iter < 3000; ++iter) {
                auto p = record_over(luma, cb, cr);
                p->chroma_format = 1 + rnd(2);
                p->luma_shift = ls;
                p->chroma_shift = cs;
                p->alpha_offset = rnd(33) - 16;
                p->beta_offset = rnd(3) == 0 ? p->alpha_offset : rnd(33) - 16;
                // Alpha and beta turn on at an index of 16 (alpha, beta offsets less seven
                // per bit of depth added): quantisers a few steps either side; now and then
                // one below the luma depth's range, where the chroma index (clamped at 0
                // inside the chroma quantiser table) can lie above the luma one.
                auto q = [&] {
                    const int v = rnd(4) == 0 ? rnd(7 * ls + 1) : 7 * ls + 16 - p->alpha_offset + rnd(15) - 7;
                    return v < 0 ? 0 : v;
                };
                p->qp = q();
                p->left_qp = q();
                p->upper_qp = q();
                p->avail = rnd(4);
                p->mb_type = rnd(5) == 0 ? rnd(2) : 2 + rnd(29);
                p->left_type = rnd(5) == 0 ? rnd(2) : 2 + rnd(29);
                p->upper_type = 2 + rnd(29);
                p->cbp = rnd(16);
                p->left_cbp = rnd(16);
                p->upper_cbp = rnd(16);
                for (SVAC_MvEntry& m : p->motion)
                    m = SVAC_MvEntry{int16_t(rnd(12) - 6), int16_t(rnd(12) - 6), 1, int16_t(rnd(4) == 0), 0, 0};
                const std::vector<Call> want = calls_of(*p);
                svac_deblock_table_fill(p.get());
                ASSERT_EQ(calls_of(*p), want)
                    << "luma shift " << ls << " chroma shift " << cs << " qp " << p->qp << "/" << p->left_qp << "/"
                    << p->upper_qp << " iteration " << iter;
                none += want.empty();
                partial += !want.empty();
            }
    EXPECT_GT(none, 1000);
    EXPECT_GT(partial, 1000);
}

// The early exit's cutoff (first_on) against the tables themselves, for every pair of
// depths inside them and offsets across and past their range: no quantiser below it has
// the luma or its chroma thresholds on, the cutoff itself has one on (unless nothing in
// the tables filters), and records of depths beyond the tables keep no cutoff, so their
// macroblocks never leave before the edge-by-edge look-ups. A record refilled with other
// offsets takes their cutoff, not the one it held.
TEST(MacroblockDeblockTable, FirstFilteringQuantiserBoundsTheEarlyExit)
{
    auto on_at = [](const SVAC_DeblockParams& p, int q) {
        return p.luma_table[q].on != 0 || p.chroma_table[p.chroma_qp_table[q]].on != 0;
    };
    int cut_inside = 0, none_on = 0;
    for (int ls = 0; ls <= 2; ++ls)
        for (int cs = 0; cs <= 2; ++cs)
            for (int alpha : {-128, -51, -16, -3, 0, 7, 16, 51, 128})
                for (int beta : {-128, -16, 0, 9, 16, 128}) {
                    auto p = std::make_unique<SVAC_DeblockParams>();
                    p->luma_shift = ls;
                    p->chroma_shift = cs;
                    p->alpha_offset = -16; // a stale cutoff from other offsets first
                    p->beta_offset = -16;
                    svac_deblock_table_fill(p.get());
                    p->alpha_offset = alpha;
                    p->beta_offset = beta;
                    svac_deblock_table_fill(p.get());
                    ASSERT_EQ(p->table_ready, 1);
                    const int first = p->first_on;
                    ASSERT_GE(first, 0);
                    ASSERT_LE(first, SVAC_DEBLOCK_QPS);
                    for (int q = 0; q < first; ++q)
                        ASSERT_FALSE(on_at(*p, q)) << "shifts " << ls << "/" << cs << " offsets " << alpha << "/"
                                                   << beta << " q " << q << " below cutoff " << first;
                    if (first < SVAC_DEBLOCK_QPS) {
                        ASSERT_TRUE(on_at(*p, first)) << "shifts " << ls << "/" << cs << " offsets " << alpha << "/"
                                                      << beta;
                        cut_inside += first > 0;
                    } else {
                        ++none_on;
                    }
                }
    EXPECT_GT(cut_inside, 100);
    EXPECT_GT(none_on, 0); // offsets of -128 turn every edge off
    auto deep = std::make_unique<SVAC_DeblockParams>();
    deep->alpha_offset = deep->beta_offset = -16;
    svac_deblock_table_fill(deep.get()); // 8 bits first: a cutoff inside the tables
    ASSERT_EQ(deep->table_ready, 1);
    ASSERT_GT(deep->first_on, 16);
    deep->chroma_shift = 3;
    svac_deblock_table_fill(deep.get());
    EXPECT_EQ(deep->table_ready, 0);
    EXPECT_EQ(deep->first_on, 0);
}

// Records whose chroma samples are deeper than the tables hold (chroma shifts above 2:
// chroma quantisers up to 7 per bit of depth higher, past the 72 entries; the luma shift
// picks the kernels' row, 0..2) keep no tables and make the calls of the edge-by-edge
// look-ups.
TEST(MacroblockDeblockTable, ShiftsBeyondTheTablesLookEachEdgeUp)
{
    static uint8_t luma[64 * 64], cb[64 * 64], cr[64 * 64];
    RecordingSlots slots;
    std::mt19937 rng(5154);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    const int shifts[][2] = {{0, 3}, {2, 4}, {0, 5}, {1, 5}, {2, 6}, {0, 6}};
    int filtered = 0;
    for (const auto& sh : shifts)
        for (int iter = 0; iter < 500; ++iter) {
            auto p = record_over(luma, cb, cr);
            p->chroma_format = 1 + rnd(2);
            p->luma_shift = sh[0];
            p->chroma_shift = sh[1];
            p->avail = 3;
            // Quantisers near the top of the tables, where the chroma ones run past them.
            p->qp = 40 + rnd(32);
            p->left_qp = 40 + rnd(32);
            p->upper_qp = 40 + rnd(32);
            p->mb_type = rnd(3) == 0 ? rnd(2) : 2 + rnd(29);
            p->left_type = 2 + rnd(29);
            p->upper_type = 2 + rnd(29);
            p->cbp = rnd(16);
            p->left_cbp = rnd(16);
            p->upper_cbp = rnd(16);
            const std::vector<Call> want = calls_of(*p);
            svac_deblock_table_fill(p.get());
            ASSERT_EQ(p->table_ready, 0) << "shifts " << sh[0] << "/" << sh[1];
            ASSERT_EQ(calls_of(*p), want) << "shifts " << sh[0] << "/" << sh[1] << " iteration " << iter;
            filtered += !want.empty();
        }
    EXPECT_GT(filtered, 2000);
}

// Strengths of inter macroblocks against the rules written out line by line: 2 where
// either block has coefficients, else 1 where the references differ or a motion component
// differs by 4 or more (in either list of a B macroblock), else 0; motion differences
// beyond the 16-bit range included.
TEST(MacroblockDeblockTable, InterStrengthsFollowTheMotionRule)
{
    static uint8_t luma[64 * 64], cb[64 * 64], cr[64 * 64];
    RecordingSlots slots;
    std::mt19937 rng(5151);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    auto differs = [](const SVAC_MvEntry& x, const SVAC_MvEntry& y) {
        return std::abs(int(x.mv_x) - int(y.mv_x)) >= 4 || std::abs(int(x.mv_y) - int(y.mv_y)) >= 4 ||
               x.ref_idx != y.ref_idx;
    };
    for (int iter = 0; iter < 20000; ++iter) {
        auto p = record_over(luma, cb, cr);
        p->chroma_format = 1;
        p->avail = 3;
        p->qp = p->left_qp = p->upper_qp = 40;
        p->mb_type = 2 + rnd(29);
        p->left_type = 2 + rnd(29);
        p->upper_type = 2 + rnd(29);
        p->cbp = rnd(2) ? 0 : rnd(16);
        p->left_cbp = rnd(2) ? 0 : rnd(16);
        p->upper_cbp = rnd(2) ? 0 : rnd(16);
        const int big = rnd(4) == 0 ? 32767 : 6;
        for (SVAC_MvEntry& m : p->motion)
            m = SVAC_MvEntry{int16_t(rnd(2) ? 0 : rnd(2 * big + 1) - big), int16_t(rnd(2) ? 0 : rnd(2 * big + 1) - big),
                             1, int16_t(rnd(8) == 0 ? rnd(3) - 1 : 0), 0, 0};
        if (rnd(4) == 0) {
            p->motion[5].mv_x = -32768;
            p->motion[6].mv_x = 32767;
        }
        svac_deblock_table_fill(p.get());
        const bool b = p->mb_type >= SVAC_MB_B_FIRST;
        auto rule = [&](bool coded, int x, int y) {
            if (coded)
                return 2;
            return int(differs(p->motion[x], p->motion[y]) || (b && differs(p->motion[x + 12], p->motion[y + 12])));
        };
        const int cbp = p->cbp, lc = p->left_cbp, uc = p->upper_cbp;
        const int want_left[2] = {rule((lc & 2) || (cbp & 1), 4, 5), rule((lc & 8) || (cbp & 4), 8, 9)};
        const int want_up[2] = {rule((uc & 4) || (cbp & 1), 1, 5), rule((uc & 8) || (cbp & 2), 2, 6)};
        const int want_x8[2] = {rule(cbp & 3, 5, 6), rule(cbp & 12, 9, 10)};
        const int want_y8[2] = {rule(cbp & 5, 5, 9), rule(cbp & 10, 6, 10)};
        const std::vector<Call> calls = calls_of(*p);
        int seen[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
        for (const Call& c : calls) {
            int edge = -1;
            if (c.kind == SVAC_LF_LUMA_VER)
                edge = c.pix == p->luma ? 0 : (c.pix == p->luma + 8 ? 1 : -1);
            else if (c.kind == SVAC_LF_LUMA_HOR)
                edge = c.pix == p->luma ? 2 : (c.pix == p->luma + 8 * 64 ? 3 : -1);
            else
                continue;
            ASSERT_GE(edge, 0) << "iteration " << iter;
            seen[edge][0] = c.bs0;
            seen[edge][1] = c.bs1;
        }
        const int* want[4] = {want_left, want_x8, want_up, want_y8};
        for (int e = 0; e < 4; ++e)
            for (int h = 0; h < 2; ++h)
                ASSERT_EQ(seen[e][h], want[e][h]) << "iteration " << iter << " edge " << e << " half " << h;
    }
}

// The kernels a slice chose for its 8-bit 4:2:0 inter macroblocks (common8), recording
// each call as the per-plane slots do and which of the two kernels of its direction it
// was (1: the one of segments whose first strength is 3).
std::vector<int> g_chosen;

template <int Kind, int Strong>
void record_chosen(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0, const uint8_t* bs)
{
    deblocktest::record<Kind>(pix, stride, alpha, beta, tc0, bs);
    g_chosen.push_back(Strong);
}

template <int Kind, int Strong>
void record_chosen_pair(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                        const uint8_t* bs)
{
    record_chosen<Kind, Strong>(cb, stride, alpha, beta, tc0, bs);
    record_chosen<Kind, Strong>(cr, stride, alpha, beta, tc0, bs);
}

// 8-bit 4:2:0 macroblocks through the slice's chosen kernels make the calls of the
// records that choose theirs edge by edge (same edges, order, thresholds, clipping
// values and strengths), the strength-3 kernel exactly where a segment's first strength
// is 3; intra neighbours, missing chroma planes and every availability included.
TEST(MacroblockDeblockTable, SliceChosenKernelsMakeTheCallsOfTheInstalledSlots)
{
    static uint8_t luma[64 * 64], cb[64 * 64], cr[64 * 64];
    RecordingSlots slots;
    std::mt19937 rng(5155);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    int calls = 0, strong = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        auto p = record_over(luma, cb, cr);
        p->chroma_format = 1;
        if (rnd(16) == 0)
            p->cb = p->cr = nullptr;
        deblocktest::random_deblock_params(p.get(), rnd, 10);
        const std::vector<Call> want = calls_of(*p);
        p->common8 = 1;
        p->luma8[0][0] = record_chosen<SVAC_LF_LUMA_VER, 0>;
        p->luma8[0][1] = record_chosen<SVAC_LF_LUMA_VER, 1>;
        p->luma8[1][0] = record_chosen<SVAC_LF_LUMA_HOR, 0>;
        p->luma8[1][1] = record_chosen<SVAC_LF_LUMA_HOR, 1>;
        p->chroma8[0][0] = record_chosen_pair<SVAC_LF_CHROMA_VER, 0>;
        p->chroma8[0][1] = record_chosen_pair<SVAC_LF_CHROMA_VER, 1>;
        p->chroma8[1][0] = record_chosen_pair<SVAC_LF_CHROMA_HOR, 0>;
        p->chroma8[1][1] = record_chosen_pair<SVAC_LF_CHROMA_HOR, 1>;
        g_chosen.clear();
        const std::vector<Call> got = calls_of(*p);
        ASSERT_EQ(got, want) << "iteration " << iter;
        if (p->mb_type > 1) { // intra macroblocks keep their own path
            ASSERT_EQ(g_chosen.size(), got.size()) << "iteration " << iter;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(g_chosen[i], int(got[i].bs0 == 3)) << "iteration " << iter << " call " << i;
            strong += int(std::count(g_chosen.begin(), g_chosen.end(), 1));
        }
        calls += int(got.size());
    }
    EXPECT_GT(calls, 20000);
    EXPECT_GT(strong, 1000);
}

} // namespace
}  // namespace MacroblockDeblockTableTest_cpp
