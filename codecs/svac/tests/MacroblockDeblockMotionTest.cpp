// The motion rule of the deblocking driver, field by field: an edge half of an inter
// macroblock without coefficients takes strength 1 where the two entries it compares
// differ by 4 quarter samples or more in either component (exactly, at the ends of the
// 16-bit range too) or name other references, in list 0 and, in B macroblocks, list 1.
// The reference distance and the vector differences an entry also carries play no part.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DeblockCallRecorder.h"
#include "decoder_internal.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockDeblockMotionTest_cpp {
namespace {

using deblocktest::Call;
using deblocktest::g_calls;
using deblocktest::RecordingSlots;

uint8_t g_luma[48 * 64];

// The entries each half compares, in the order left (upper, lower half), vertical at 8,
// upper (left, right half), horizontal at 8: 1, 2 above the macroblock, 4, 8 left of
// it, 5, 6, 9, 10 its own 8x8 blocks.
constexpr int kPairs[8][2] = {{4, 5}, {8, 9}, {5, 6}, {9, 10}, {1, 5}, {2, 6}, {5, 9}, {6, 10}};

std::unique_ptr<SVAC_DeblockParams> inter_record(int type, const SVAC_MvEntry& base)
{
    auto p = std::make_unique<SVAC_DeblockParams>();
    p->luma = g_luma + 16 * 64 + 16;
    p->luma_stride = 64;
    p->chroma_format = 0;
    p->avail = 3;
    p->qp = p->left_qp = p->upper_qp = 40;
    p->mb_type = type;
    p->left_type = p->upper_type = SVAC_MB_P16x16;
    for (SVAC_MvEntry& m : p->motion)
        m = base;
    svac_deblock_table_fill(p.get());
    return p;
}

// Strengths of the eight halves (order of kPairs) from the recorded luma calls.
std::vector<int> strengths_of(const std::vector<Call>& calls, const uint8_t* luma)
{
    std::vector<int> s(8, 0);
    for (const Call& c : calls) {
        int at = -1;
        if (c.kind == SVAC_LF_LUMA_VER)
            at = c.pix == luma ? 0 : (c.pix == luma + 8 ? 2 : -1);
        else if (c.kind == SVAC_LF_LUMA_HOR)
            at = c.pix == luma ? 4 : (c.pix == luma + 8 * 64 ? 6 : -1);
        EXPECT_GE(at, 0) << "unexpected call of kind " << c.kind;
        if (at >= 0) {
            s[at] = c.bs0;
            s[at + 1] = c.bs1;
        }
    }
    return s;
}

struct Tweak {
    const char* name;
    SVAC_MvEntry base;
    void (*apply)(SVAC_MvEntry&);
    bool differs;
};

TEST(MacroblockDeblockMotion, EachFieldOfEachComparedEntry)
{
    RecordingSlots slots;
    const SVAC_MvEntry plain{8, -8, 1, 0, 0, 0};
    const SVAC_MvEntry low{-32768, -32768, 1, 0, 0, 0};
    const SVAC_MvEntry high{32767, 32767, 1, 0, 0, 0};
    const Tweak tweaks[] = {
        {"mv_x + 3", plain, [](SVAC_MvEntry& m) { m.mv_x += 3; }, false},
        {"mv_x - 3", plain, [](SVAC_MvEntry& m) { m.mv_x -= 3; }, false},
        {"mv_x + 4", plain, [](SVAC_MvEntry& m) { m.mv_x += 4; }, true},
        {"mv_x - 4", plain, [](SVAC_MvEntry& m) { m.mv_x -= 4; }, true},
        {"mv_y + 3", plain, [](SVAC_MvEntry& m) { m.mv_y += 3; }, false},
        {"mv_y - 4", plain, [](SVAC_MvEntry& m) { m.mv_y -= 4; }, true},
        {"ref_idx 1", plain, [](SVAC_MvEntry& m) { m.ref_idx = 1; }, true},
        {"ref_idx unavailable", plain, [](SVAC_MvEntry& m) { m.ref_idx = -1; }, true},
        {"distance", plain, [](SVAC_MvEntry& m) { m.distance = 7; }, false},
        {"vector differences", plain,
         [](SVAC_MvEntry& m) {
             m.mvd_x = 100;
             m.mvd_y = -100;
         },
         false},
        {"mv_x from the lowest to the highest", low, [](SVAC_MvEntry& m) { m.mv_x = 32767; }, true},
        {"mv_y from the highest to the lowest", high, [](SVAC_MvEntry& m) { m.mv_y = -32768; }, true},
        {"mv_x 3 below the highest", high, [](SVAC_MvEntry& m) { m.mv_x = 32764; }, false},
        {"mv_y 4 above the lowest", low, [](SVAC_MvEntry& m) { m.mv_y = -32764; }, true},
    };
    const int entries[] = {1, 2, 4, 5, 6, 8, 9, 10};
    // Types: P (list 0 only) and B (both lists); a tweak of list 1 counts in B alone.
    const struct {
        int type, list;
        bool counts;
    } kinds[] = {{SVAC_MB_P16x16, 0, true},
                 {SVAC_MB_P16x16, 1, false},
                 {SVAC_MB_P_SKIP, 0, true},
                 {SVAC_MB_B_FIRST, 0, true},
                 {SVAC_MB_B_FIRST, 1, true},
                 {SVAC_MB_B_SKIP, 1, true}};
    for (const auto& kind : kinds) {
        for (const Tweak& t : tweaks) {
            for (int k : entries) {
                auto p = inter_record(kind.type, t.base);
                t.apply(p->motion[k + 12 * kind.list]);
                g_calls.clear();
                svac_deblock_macroblock(p.get());
                std::vector<int> want(8, 0);
                for (int h = 0; h < 8; ++h)
                    want[h] = (kPairs[h][0] == k || kPairs[h][1] == k) && t.differs && kind.counts ? 1 : 0;
                EXPECT_EQ(strengths_of(g_calls, p->luma), want)
                    << t.name << " of entry " << k << " in list " << kind.list << ", type " << kind.type;
            }
        }
    }
}

// Coefficients on either side of a half win over its motion: strength 2 whatever the
// entries hold, and a half with neither stays 1 or 0 by its motion.
TEST(MacroblockDeblockMotion, CoefficientsOverMotion)
{
    RecordingSlots slots;
    auto p = inter_record(SVAC_MB_B_FIRST, SVAC_MvEntry{0, 0, 1, 0, 0, 0});
    for (int k : {4, 8, 1, 2})
        p->motion[k].mv_x = 64; // every macroblock edge half differs
    p->motion[12 + 10].ref_idx = 1; // list 1: x8 and y8 lower/right halves differ
    p->cbp = 1;                     // block 0: left, upper, x8 and y8 first halves
    g_calls.clear();
    svac_deblock_macroblock(p.get());
    const std::vector<int> want = {2, 1, 2, 1, 2, 1, 2, 1};
    EXPECT_EQ(strengths_of(g_calls, p->luma), want);
}

} // namespace
}  // namespace MacroblockDeblockMotionTest_cpp
