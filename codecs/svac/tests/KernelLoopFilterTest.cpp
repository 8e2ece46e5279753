// Loop-filter kernels against the line-by-line reference, with the worked numbers.
#include "KernelReference.h"
#include "KernelSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KernelLoopFilterTest_cpp {
namespace {

using svactest::Plane;

// Runs each loop-filter slot of the portable table on a small patch of samples across one block
// edge and compares the result with values computed separately. An edge kind and bit depth fix the
// patch's shape and the slot; samples are addressed by line and by position across the edge, so
// the same test body serves vertical and horizontal kernels. The parameterised tests take
// expectations from the reference functions, a flat input or a read-only page, while the worked
// tests hold literal samples. Kernels filter in place, so expected values must be derived from the
// input before the slot is called.
struct Edge {
    int kind;
    int bitdepth;
    bool luma() const { return kind == SVAC_LF_LUMA_VER || kind == SVAC_LF_LUMA_HOR; }
    bool vertical() const { return kind == SVAC_LF_LUMA_VER || kind == SVAC_LF_CHROMA_VER; }
    // The two strengths and tc0 values each cover half of these lines: 8 lines each for luma, 4
    // each for chroma.
    int lines() const { return luma() ? 16 : 8; }
};

// Plane holding the segment: for a vertical edge 8 columns by `lines` rows with Q0 in
// column 4; for a horizontal edge `lines` columns by 8 rows with Q0 in row 4.
struct Segment {
    Edge e;
    Plane plane;
    // The plane is exactly the eight samples across the edge by the segment's lines, so a store
    // further out lands in the margin that check() tests.
    explicit Segment(Edge edge)
        : e(edge), plane(edge.vertical() ? 8 : edge.lines(), edge.vertical() ? edge.lines() : 8, edge.bitdepth)
    {
    }
    // Sample k (0..7 = P3..Q3) of line i.
    int get(int i, int k) { return e.vertical() ? plane.get(k, i) : plane.get(i, k); }
    void set(int i, int k, int v) { e.vertical() ? plane.set(k, i, v) : plane.set(i, k, v); }
    uint8_t* q0() { return e.vertical() ? plane.at(4, 0) : plane.at(0, 4); }
};

svac_loop_filter_fn slot(const SVAC_Dsp& dsp, const Edge& e)
{
    return dsp.loop_filter[e.kind][svactest::row_of(e.bitdepth)];
}

// Filters the segment with the kernel and with the reference and compares every sample.
void check(const SVAC_Dsp& dsp, Segment& seg, int alpha, int beta, std::array<uint8_t, 2> tc0,
           std::array<uint8_t, 2> bs, const std::string& what)
{
    // The function returns void because the ASSERT macros need that.
    const Edge& e = seg.e;
    const int maxval = (1 << e.bitdepth) - 1;
    std::vector<std::array<int, 8>> want(e.lines());
    // The reference works on a copy of each line taken before the slot runs, since the kernel
    // overwrites the segment.
    for (int i = 0; i < e.lines(); ++i) {
        for (int k = 0; k < 8; ++k)
            want[i][k] = seg.get(i, k);
        const int half = i / (e.lines() / 2);
        // Mode 2 is the strong filter, 1 the normal one, 0 none. Only bs[0] is tested for 3, and
        // it then decides for both halves; otherwise each half follows its own strength, so {0, 2}
        // gives mode 0 and then mode 1.
        const int mode = bs[0] == 3 ? 2 : (bs[half] == 0 ? 0 : 1);
        svacref::filter_line(want[i].data(), e.luma(), mode, alpha, beta, tc0[half], maxval);
    }
    slot(dsp, e)(seg.q0(), seg.plane.stride(), alpha, beta, tc0.data(), bs.data());
    for (int i = 0; i < e.lines(); ++i)
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(seg.get(i, k), want[i][k]) << what << " line " << i << " sample " << k;
    // The comparison above sees only the eight samples of each line; this catches stores beyond
    // them.
    ASSERT_TRUE(seg.plane.margin_intact()) << what;
}

std::string edge_name(const Edge& e)
{
    // Indexed by the kind itself, so the order must follow the values of the SVAC_LF constants.
    static const char* names[] = {"luma_ver", "luma_hor", "chroma_ver", "chroma_hor"};
    return std::string(names[e.kind]) + std::to_string(e.bitdepth);
}

class KernelLoopFilter : public ::testing::TestWithParam<Edge> {
protected:
    SVAC_Dsp dsp = svactest::portable_table();
};

TEST_P(KernelLoopFilter, MatchesReferenceOnRandomEdges)
{
    const Edge e = GetParam();
    // Thresholds and steps are given in 8-bit units and multiplied by 4 at 10 bits. The largest
    // tc0, 7 * 4 = 28, still fits its byte.
    const int scale = e.bitdepth == 10 ? 4 : 1;
    const int maxval = (1 << e.bitdepth) - 1;
    const std::array<std::array<uint8_t, 2>, 10> strengths = {
        {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {2, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 3}}};
    // The seed depends on kind and depth, so each parameter has its own sequence and a failure
    // repeats on the next run.
    std::mt19937 rng(0x1f17 + e.kind * 16 + e.bitdepth);
    for (int iter = 0; iter < 4000; ++iter) {
        Segment seg(e);
        // Lines near a random base with small steps, so that the filter conditions hold
        // for many lines; some lines are random over the whole range, some at the limits.
        for (int i = 0; i < e.lines(); ++i) {
            const int base = static_cast<int>(rng() % (maxval + 1));
            // Every fourth iteration may spread over nearly the whole range, which makes many
            // lines fail the thresholds; the others stay within 24 steps.
            const int spread = 1 + static_cast<int>(rng() % (iter % 4 == 0 ? maxval : 24 * scale));
            const bool at_limits = rng() % 16 == 0;
            for (int k = 0; k < 8; ++k) {
                // The remainder is cast to int before the subtraction so that the offset can be
                // negative: a spread of 3 gives -3 to 3.
                int v = base + static_cast<int>(rng() % (2 * spread + 1)) - spread;
                if (at_limits)
                    v = rng() % 2 ? maxval : 0;
                seg.set(i, k, svacref::clip(0, maxval, v));
            }
        }
        const int alpha = (1 + static_cast<int>(rng() % 255)) * scale;
        const int beta = (1 + static_cast<int>(rng() % 20)) * scale;
        const std::array<uint8_t, 2> tc0 = {static_cast<uint8_t>(rng() % 8 * scale),
                                            static_cast<uint8_t>(rng() % 8 * scale)};
        // Cycling through the ten pairs gives each one 400 of the 4000 iterations.
        const auto bs = strengths[iter % strengths.size()];
        check(dsp, seg, alpha, beta, tc0, bs,
              "iter " + std::to_string(iter) + " alpha " + std::to_string(alpha) + " beta " + std::to_string(beta) +
                  " bs " + std::to_string(bs[0]) + "," + std::to_string(bs[1]));
    }
}

TEST_P(KernelLoopFilter, FlatEdgesAreUnchanged)
{
    const Edge e = GetParam();
    const int scale = e.bitdepth == 10 ? 4 : 1;
    // Every difference is 0, so the thresholds let the filter run and the result rests on rounding
    // alone: the strong form gives (4 * 77 + 2) >> 2 = 77.
    for (const auto& bs : {std::array<uint8_t, 2>{1, 2}, {3, 3}, {2, 0}}) {
        Segment seg(e);
        for (int i = 0; i < e.lines(); ++i)
            for (int k = 0; k < 8; ++k)
                seg.set(i, k, 77 * scale);
        const std::array<uint8_t, 2> tc0 = {static_cast<uint8_t>(7 * scale), static_cast<uint8_t>(7 * scale)};
        slot(dsp, e)(seg.q0(), seg.plane.stride(), 255 * scale, 20 * scale, tc0.data(), bs.data());
        for (int i = 0; i < e.lines(); ++i)
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(seg.get(i, k), 77 * scale);
    }
}

// With boundary strengths {0, 0} a kernel writes nothing: the segment lies in a page
// that is mapped read-only while the kernel runs.
TEST_P(KernelLoopFilter, ZeroStrengthsWriteNothing)
{
    const Edge e = GetParam();
    const long page = sysconf(_SC_PAGESIZE);
    const int32_t stride = 64;
    void* mem = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(mem);
    for (long i = 0; i < page; ++i)
        base[i] = static_cast<uint8_t>(i * 7);
    // From here any store faults and ends the test program, even one that writes back the value
    // already there, which a comparison of samples could not notice.
    ASSERT_EQ(mprotect(mem, static_cast<size_t>(page), PROT_READ), 0);
    const int bytes = e.bitdepth > 8 ? 2 : 1;
    // Leaves room for the P samples before Q0 inside the page: 8 samples on the left, or 4 rows
    // above.
    uint8_t* q0 = e.vertical() ? base + 8 * bytes : base + 4 * stride;
    const uint8_t tc0[2] = {3, 3};
    const uint8_t bs[2] = {0, 0};
    slot(dsp, e)(q0, stride, 1000, 1000, tc0, bs);
    munmap(mem, static_cast<size_t>(page));
}

// The suite also covers the TEST_P defined below it. The tests scale by 4 for depth 10 only, so
// any other depth added here would run with 8-bit thresholds.
INSTANTIATE_TEST_SUITE_P(AllKinds, KernelLoopFilter,
                         ::testing::Values(Edge{SVAC_LF_LUMA_VER, 8}, Edge{SVAC_LF_LUMA_HOR, 8},
                                           Edge{SVAC_LF_CHROMA_VER, 8}, Edge{SVAC_LF_CHROMA_HOR, 8},
                                           Edge{SVAC_LF_LUMA_VER, 10}, Edge{SVAC_LF_LUMA_HOR, 10},
                                           Edge{SVAC_LF_CHROMA_VER, 10}, Edge{SVAC_LF_CHROMA_HOR, 10}),
                         [](const auto& info) { return edge_name(info.param); });

// The normal filter's P0 and Q0 are those of ITU-T H.264 for the same thresholds.
TEST_P(KernelLoopFilter, NormalFilterP0Q0AreH264s)
{
    const Edge e = GetParam();
    const int scale = e.bitdepth == 10 ? 4 : 1;
    const int maxval = (1 << e.bitdepth) - 1;
    std::mt19937 rng(0x2640 + e.kind * 16 + e.bitdepth);
    int filtered = 0;
    for (int iter = 0; iter < 2000; ++iter) {
        Segment seg(e);
        std::vector<std::array<int, 8>> in(e.lines());
        for (int i = 0; i < e.lines(); ++i) {
            const int base = static_cast<int>(rng() % (maxval + 1));
            for (int k = 0; k < 8; ++k) {
                // The Q side gets an extra step of up to 20 units, so that there is an edge to
                // filter while many lines still pass alpha and beta.
                in[i][k] = svacref::clip(0, maxval, base + static_cast<int>(rng() % (30 * scale)) - 15 * scale +
                                                        (k >= 4 ? static_cast<int>(rng() % (20 * scale)) : 0));
                seg.set(i, k, in[i][k]);
            }
        }
        const int alpha = (4 + static_cast<int>(rng() % 252)) * scale;
        const int beta = (2 + static_cast<int>(rng() % 19)) * scale;
        const uint8_t tc0[2] = {static_cast<uint8_t>(rng() % 8 * scale), static_cast<uint8_t>(rng() % 8 * scale)};
        // Strengths are 1 or 2 only: 0 would skip a half and 3 would select the strong filter.
        const uint8_t bs[2] = {static_cast<uint8_t>(1 + rng() % 2), static_cast<uint8_t>(1 + rng() % 2)};
        slot(dsp, e)(seg.q0(), seg.plane.stride(), alpha, beta, tc0, bs);
        for (int i = 0; i < e.lines(); ++i) {
            // Starting from the input samples makes a line that fails the thresholds expect no
            // change.
            int p0 = in[i][3], q0 = in[i][4];
            if (svacref::h264_normal_p0q0(in[i].data(), e.luma(), alpha, beta, tc0[i / (e.lines() / 2)], maxval, p0, q0))
                ++filtered;
            ASSERT_EQ(seg.get(i, 3), p0) << "iter " << iter << " line " << i;
            ASSERT_EQ(seg.get(i, 4), q0) << "iter " << iter << " line " << i;
        }
    }
    // Keeps the test from passing on lines that were merely left alone.
    EXPECT_GT(filtered, 1000);
}

// The worked lines, applied to every line of a segment of each direction.
TEST(KernelLoopFilterWorked, Lines)
{
    struct Case {
        bool luma;
        int bitdepth;
        int alpha, beta, tc0, bs;
        std::array<int, 8> in;
        std::array<int, 8> out;
    };
    // Row 4 traced: the step (4 * 10 + 60 - 70 + 4) >> 3 = 4 is limited to tc0 + 2 = 3, giving 63
    // and 67, and P1 and Q1 move by tc0 = 1. Chroma in row 6 is limited to tc0 + 1 = 2 and keeps
    // P1 and Q1. In row 7 the step is (0 - 12 + 4) >> 3 = -1, so P0 would be -1 and clips to 0
    // while Q0 becomes 1.
    const Case cases[] = {
        {true, 8, 20, 5, 0, 3, {100, 100, 100, 100, 110, 110, 110, 110}, {100, 100, 100, 103, 108, 110, 110, 110}},
        {true, 8, 20, 5, 0, 3, {100, 100, 100, 100, 104, 104, 104, 104}, {100, 101, 101, 102, 103, 103, 104, 104}},
        {false, 8, 20, 5, 0, 3, {100, 100, 100, 100, 104, 104, 104, 104}, {100, 100, 100, 102, 103, 104, 104, 104}},
        {true, 8, 20, 4, 1, 1, {60, 60, 60, 60, 70, 70, 70, 70}, {60, 60, 61, 63, 67, 69, 70, 70}},
        {true, 8, 20, 4, 0, 2, {60, 60, 60, 60, 70, 70, 70, 70}, {60, 60, 60, 62, 68, 70, 70, 70}},
        {false, 8, 20, 4, 1, 1, {60, 60, 60, 60, 70, 70, 70, 70}, {60, 60, 60, 62, 68, 70, 70, 70}},
        {true, 8, 20, 16, 0, 1, {0, 0, 0, 0, 0, 12, 0, 0}, {0, 0, 0, 0, 1, 12, 0, 0}},
        {true, 10, 80, 40, 16, 2, {1023, 1023, 1023, 1023, 1020, 1000, 1020, 1020},
         {1023, 1023, 1022, 1023, 1019, 1016, 1020, 1020}},
    };
    const SVAC_Dsp dsp = svactest::portable_table();
    for (const Case& c : cases)
        for (bool vertical : {true, false}) {
            const int kind = c.luma ? (vertical ? SVAC_LF_LUMA_VER : SVAC_LF_LUMA_HOR)
                                    : (vertical ? SVAC_LF_CHROMA_VER : SVAC_LF_CHROMA_HOR);
            Segment seg(Edge{kind, c.bitdepth});
            for (int i = 0; i < seg.e.lines(); ++i)
                for (int k = 0; k < 8; ++k)
                    seg.set(i, k, c.in[k]);
            const uint8_t tc0[2] = {static_cast<uint8_t>(c.tc0), static_cast<uint8_t>(c.tc0)};
            const uint8_t bs[2] = {static_cast<uint8_t>(c.bs), static_cast<uint8_t>(c.bs)};
            slot(dsp, seg.e)(seg.q0(), seg.plane.stride(), c.alpha, c.beta, tc0, bs);
            for (int i = 0; i < seg.e.lines(); ++i)
                for (int k = 0; k < 8; ++k)
                    EXPECT_EQ(seg.get(i, k), c.out[k]) << "kind " << kind << " line " << i << " sample " << k;
        }
}

// Strength 3 filters every line strongly whatever the second strength and tc0 hold;
// one zero strength leaves its half alone.
TEST(KernelLoopFilterWorked, HalvesFollowTheirStrength)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    const std::array<int, 8> line = {60, 60, 60, 60, 70, 70, 70, 70};
    for (int kind = 0; kind < SVAC_LF_KINDS; ++kind) {
        Segment seg(Edge{kind, 8});
        const int lines = seg.e.lines();
        for (int i = 0; i < lines; ++i)
            for (int k = 0; k < 8; ++k)
                seg.set(i, k, line[k]);
        const uint8_t tc0[2] = {1, 1};
        const uint8_t bs[2] = {0, 2};
        slot(dsp, seg.e)(seg.q0(), seg.plane.stride(), 20, 4, tc0, bs);
        // Kinds below 2 are luma, whose limit here is 3 against 2 for chroma, hence 63 or 62 in
        // the filtered half.
        for (int i = 0; i < lines; ++i)
            EXPECT_EQ(seg.get(i, 3), i < lines / 2 ? 60 : (kind < 2 ? 63 : 62)) << "kind " << kind << " line " << i;

        Segment strong(Edge{kind, 8});
        for (int i = 0; i < lines; ++i)
            for (int k = 0; k < 8; ++k)
                strong.set(i, k, line[k]);
        const uint8_t tc_any[2] = {0, 7};
        const uint8_t bs_strong[2] = {3, 0};
        slot(dsp, strong.e)(strong.q0(), strong.plane.stride(), 20, 4, tc_any, bs_strong);
        // Strong, |P0 - Q0| = 10 not below (20 >> 2) + 2: P0' = (2 P1 + P0 + Q1 + 2) >> 2.
        for (int i = 0; i < lines; ++i) {
            // 252 >> 2 = 63, and for Q0 272 >> 2 = 68, the same for luma and chroma. The second
            // half must show it too, although its own strength is 0.
            EXPECT_EQ(strong.get(i, 3), (120 + 60 + 70 + 2) >> 2);
            EXPECT_EQ(strong.get(i, 4), (140 + 70 + 60 + 2) >> 2);
        }
    }
}

} // namespace
}  // namespace KernelLoopFilterTest_cpp
