#include <gtest/gtest.h>

#include <vector>

#include "decoder_internal.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockDeblockTest_cpp {
namespace {

struct Call {
    int kind;
    int plane; // 0 luma, 1 cb, 2 cr
    ptrdiff_t offset;
    int alpha, beta;
    int tc0, tc1, bs0, bs1;
    bool operator==(const Call& o) const
    {
        return kind == o.kind && plane == o.plane && offset == o.offset && alpha == o.alpha && beta == o.beta &&
               tc0 == o.tc0 && tc1 == o.tc1 && bs0 == o.bs0 && bs1 == o.bs1;
    }
};

std::vector<Call> g_calls;
uint8_t g_luma[64 * 64], g_cb[64 * 64], g_cr[64 * 64];

template <int Kind>
void record(uint8_t* pix, int32_t, int32_t alpha, int32_t beta, const uint8_t* tc0, const uint8_t* bs)
{
    int plane = 0;
    ptrdiff_t off = pix - g_luma;
    if (pix >= g_cb && pix < g_cb + sizeof g_cb) {
        plane = 1;
        off = pix - g_cb;
    } else if (pix >= g_cr && pix < g_cr + sizeof g_cr) {
        plane = 2;
        off = pix - g_cr;
    }
    g_calls.push_back({Kind, plane, off, alpha, beta, tc0[0], tc0[1], bs[0], bs[1]});
}

// Replaces the loop-filter slots with recorders while alive.
class Recorder {
public:
    Recorder()
    {
        std::memcpy(saved_, svac_dsp.loop_filter, sizeof saved_);
        for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
            svac_dsp.loop_filter[SVAC_LF_LUMA_VER][row] = record<SVAC_LF_LUMA_VER>;
            svac_dsp.loop_filter[SVAC_LF_LUMA_HOR][row] = record<SVAC_LF_LUMA_HOR>;
            svac_dsp.loop_filter[SVAC_LF_CHROMA_VER][row] = record<SVAC_LF_CHROMA_VER>;
            svac_dsp.loop_filter[SVAC_LF_CHROMA_HOR][row] = record<SVAC_LF_CHROMA_HOR>;
        }
        g_calls.clear();
    }
    ~Recorder() { std::memcpy(svac_dsp.loop_filter, saved_, sizeof saved_); }

private:
    svac_loop_filter_fn saved_[SVAC_LF_KINDS][SVAC_DSP_ROWS];
};

SVAC_DeblockParams params(int type, int avail, int qp)
{
    SVAC_DeblockParams p{};
    p.luma = g_luma + 16 * 64 + 16;
    p.cb = g_cb + 8 * 64 + 8;
    p.cr = g_cr + 8 * 64 + 8;
    p.avail = avail;
    p.qp = p.left_qp = p.upper_qp = qp;
    p.mb_type = type;
    p.left_type = p.upper_type = type;
    p.luma_stride = p.chroma_stride = 64;
    p.chroma_format = 1;
    for (SVAC_MvEntry& m : p.motion)
        m = SVAC_MvEntry{0, 0, 1, 0, 0, 0};
    return p;
}

constexpr int LV = SVAC_LF_LUMA_VER, LH = SVAC_LF_LUMA_HOR, CV = SVAC_LF_CHROMA_VER, CH = SVAC_LF_CHROMA_HOR;
constexpr ptrdiff_t L0 = 16 * 64 + 16, C0 = 8 * 64 + 8;

// qp 30 at 8 bits: alpha[30] 25, beta[30] 8; clip[31] 2 for strength 2, clip[32] 2 for
// strength 3. Chroma qp of 30 is 30.
TEST(MacroblockDeblock, IntraMacroblockEdges)
{
    Recorder rec;
    // First macroblock of a slice, 8x8 blocks: inner edges at 8 only.
    SVAC_DeblockParams p = params(SVAC_MB_I8x8, 0, 30);
    svac_deblock_macroblock(&p);
    std::vector<Call> want = {{LV, 0, L0 + 8, 25, 8, 2, 2, 2, 2}, {LH, 0, L0 + 8 * 64, 25, 8, 2, 2, 2, 2}};
    EXPECT_EQ(g_calls, want);

    // 4x4 blocks with both neighbours: strength 3 on the macroblock edges, 2 inside at 4, 8, 12.
    g_calls.clear();
    p = params(SVAC_MB_I4x4, 3, 30);
    svac_deblock_macroblock(&p);
    want = {
        {LV, 0, L0, 25, 8, 2, 2, 3, 3},           {CV, 1, C0, 25, 8, 2, 2, 3, 3},
        {CV, 2, C0, 25, 8, 2, 2, 3, 3},           {LV, 0, L0 + 4, 25, 8, 2, 2, 2, 2},
        {LV, 0, L0 + 8, 25, 8, 2, 2, 2, 2},       {LV, 0, L0 + 12, 25, 8, 2, 2, 2, 2},
        {LH, 0, L0, 25, 8, 2, 2, 3, 3},           {CH, 1, C0, 25, 8, 2, 2, 3, 3},
        {CH, 2, C0, 25, 8, 2, 2, 3, 3},           {LH, 0, L0 + 4 * 64, 25, 8, 2, 2, 2, 2},
        {LH, 0, L0 + 8 * 64, 25, 8, 2, 2, 2, 2},  {LH, 0, L0 + 12 * 64, 25, 8, 2, 2, 2, 2},
    };
    EXPECT_EQ(g_calls, want);
}

TEST(MacroblockDeblock, ThresholdsAndDisable)
{
    Recorder rec;
    struct Case { int qp, alpha_off, beta_off, shift, disable; size_t calls; int alpha, beta, tc; };
    const Case cases[] = {
        {15, 0, 0, 0, 0, 0, 0, 0, 0},          // alpha[15] is 0: nothing filtered
        {30, 0, 0, 0, 1, 0, 0, 0, 0},          // disabled
        {30, 6, -4, 0, 0, 2, 50, 6, 2},        // index_a 36, index_b 26, clip[37]
        {44, 0, 0, 2, 0, 2, 100, 32, 8},       // 10 bits: indices lowered by 14, values << 2
        {70, 0, 0, 0, 0, 2, 255, 20, 7},       // indices clipped to 55
    };
    for (const Case& c : cases) {
        g_calls.clear();
        SVAC_DeblockParams p = params(SVAC_MB_I8x8, 0, c.qp);
        p.alpha_offset = c.alpha_off;
        p.beta_offset = c.beta_off;
        p.luma_shift = p.chroma_shift = c.shift;
        p.disable = c.disable;
        svac_deblock_macroblock(&p);
        ASSERT_EQ(g_calls.size(), c.calls) << c.qp;
        if (c.calls) {
            EXPECT_EQ(g_calls[0].alpha, c.alpha) << c.qp;
            EXPECT_EQ(g_calls[0].beta, c.beta) << c.qp;
            EXPECT_EQ(g_calls[0].tc0, c.tc) << c.qp;
        }
    }
}

// Inter macroblocks: coded blocks give strength 2, motion differences of 4 quarter
// samples or another reference give 1, equal motion gives nothing at all.
TEST(MacroblockDeblock, InterStrengths)
{
    Recorder rec;
    SVAC_DeblockParams p = params(SVAC_MB_P16x16, 3, 30);
    svac_deblock_macroblock(&p);
    EXPECT_TRUE(g_calls.empty());

    g_calls.clear();
    p = params(SVAC_MB_P16x16, 3, 30);
    p.motion[4].mv_x = 4;  // left neighbour of the upper 8x8 row: left edge first half
    p.motion[10].ref_idx = 1; // lower-right block: x = 8 second half and y = 8 second half
    p.cbp = 1;              // block 0 coded: left first half, upper first half, x = 8 and y = 8 first halves
    svac_deblock_macroblock(&p);
    // clip[30 + 1 - 1] = clip[30] 2 for strength 1; clip[31] 2 for strength 2.
    const std::vector<Call> want = {
        {LV, 0, L0, 25, 8, 2, 0, 2, 0},          {CV, 1, C0, 25, 8, 2, 0, 2, 0},
        {CV, 2, C0, 25, 8, 2, 0, 2, 0},          {LV, 0, L0 + 8, 25, 8, 2, 2, 2, 1},
        {LH, 0, L0, 25, 8, 2, 0, 2, 0},          {CH, 1, C0, 25, 8, 2, 0, 2, 0},
        {CH, 2, C0, 25, 8, 2, 0, 2, 0},          {LH, 0, L0 + 8 * 64, 25, 8, 2, 2, 2, 1},
    };
    EXPECT_EQ(g_calls, want);

    // B macroblocks compare list 1 as well.
    g_calls.clear();
    p = params(SVAC_MB_B_FIRST, 0, 30);
    p.motion[12 + 6].mv_y = -4;
    svac_deblock_macroblock(&p);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].bs0, 1);
    EXPECT_EQ(g_calls[1].bs1, 1);
}

// 4:2:2: the left chroma edge is filtered in two calls per plane with the strength of
// each half, and the chroma edge between the upper and lower blocks is filtered too.
TEST(MacroblockDeblock, Chroma422Edges)
{
    Recorder rec;
    SVAC_DeblockParams p = params(SVAC_MB_P16x16, 1, 30);
    p.chroma_format = 2;
    p.cbp = 4 | 1;   // blocks 0 and 2: both halves of the left edge; y = 8 first half
    p.motion[4].mv_x = 0;
    svac_deblock_macroblock(&p);
    std::vector<Call> chroma;
    for (const Call& c : g_calls)
        if (c.plane == 1)
            chroma.push_back(c);
    const std::vector<Call> want = {
        {CV, 1, C0, 25, 8, 2, 2, 2, 2},
        {CV, 1, C0 + 8 * 64, 25, 8, 2, 2, 2, 2},
        {CH, 1, C0 + 8 * 64, 25, 8, 2, 0, 2, 0},
    };
    EXPECT_EQ(chroma, want);
}

} // namespace
}  // namespace MacroblockDeblockTest_cpp
