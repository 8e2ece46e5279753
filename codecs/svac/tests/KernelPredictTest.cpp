// Intra predictors and inter-layer upsamplers against the per-sample reference.
#include "KernelReference.h"
#include "KernelSupport.h"
#include "print.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KernelPredictTest_cpp {
namespace {

using svactest::Neighbours;
using svactest::Plane;

// Fills both neighbour arrays (25 entries, the corner shared) from rng; `kind` picks
// uniform samples, extremes only, or a smooth ramp.
void fill_neighbours(std::mt19937& rng, int kind, int maxval, Neighbours& top, Neighbours& left)
{
    // Index 0 is the corner. The neighbours nearest the block start at index 1, so a sample in
    // column x lines up with entry x + 1.
    for (int i = 0; i < 25; ++i) {
        int t = 0, l = 0;
        if (kind == 0) {
            t = static_cast<int>(rng() % (maxval + 1));
            l = static_cast<int>(rng() % (maxval + 1));
        } else if (kind == 1) {
            t = rng() % 2 ? maxval : 0;
            l = rng() % 2 ? maxval : 0;
        } else {
            // The ramp step is maxval / 24 in integers: 10 at 8 bits, so entry 24 is 240, and 42
            // at 10 bits, so it is 1008. Left falls while top rises, which makes a predictor that
            // swaps the two sides give different samples.
            t = std::min(maxval, i * (maxval / 24));
            l = maxval - std::min(maxval, i * (maxval / 24));
        }
        top.set(i, t);
        // The corner belongs to both arrays, so the top value replaces whatever was computed for
        // left. In the 8-bit ramp left starts 0, 245, 235 instead of 255, 245, 235. A predictor
        // may then take the corner from either side with the same result.
        left.set(i, i == 0 ? t : l);
    }
}

// Takes want in row order, n values to a row. A failed ASSERT returns from this helper only, so
// the calling test goes on with its next block.
void expect_block(Plane& plane, int n, const std::vector<int>& want, const std::string& what)
{
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            ASSERT_EQ(plane.get(x, y), want[y * n + x]) << what << " at " << x << "," << y;
    // Reached only when the whole block matched, so a margin failure here means correct samples
    // plus a stray write.
    ASSERT_TRUE(plane.margin_intact()) << what << " wrote outside its block";
}

// The same check for blocks that are not square: the row step in want is the width w, not the
// height.
void expect_block_rect(Plane& plane, int w, int h, const std::vector<int>& want)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(plane.get(x, y), want[y * w + x]) << "at " << x << "," << y;
    ASSERT_TRUE(plane.margin_intact()) << "wrote outside its block";
}

// The parameter is the bit depth. The test framework builds a new fixture for each test and depth,
// so the table is filled afresh and no state passes between tests.
class KernelIntra : public ::testing::TestWithParam<int> {
protected:
    SVAC_Dsp dsp = svactest::portable_table();
};

TEST_P(KernelIntra, LumaPredictorsMatchReference)
{
    const int bitdepth = GetParam();
    const int maxval = (1 << bitdepth) - 1;
    const int row = svactest::row_of(bitdepth);
    // The seed is fixed for each depth, so a failing iteration comes back identically on the next
    // run.
    std::mt19937 rng(0x1a7a + bitdepth);
    for (int iter = 0; iter < 600; ++iter) {
        Neighbours top(bitdepth), left(bitdepth);
        fill_neighbours(rng, iter % 3, maxval, top, left);
        for (int n : {4, 8})
            for (int mode = 0; mode < SVAC_PRED_LUMA_MODES; ++mode) {
                // A new plane for each mode keeps the samples of an earlier mode from passing as
                // this one's output.
                Plane plane(n, n, bitdepth);
                const svac_intra_pred_fn fn = n == 4 ? dsp.intra_pred4x4[row][mode] : dsp.intra_pred8x8[row][mode];
                fn(plane.at(0, 0), top.data(), left.data(), plane.stride());
                expect_block(plane, n,
                             svacref::intra_luma(n, mode, top.values(), left.values(), bitdepth),
                             "luma n " + std::to_string(n) + " mode " + std::to_string(mode));
            }
    }
}

TEST_P(KernelIntra, ChromaPredictorsMatchReferenceAndH264Plane)
{
    const int bitdepth = GetParam();
    const int maxval = (1 << bitdepth) - 1;
    const int row = svactest::row_of(bitdepth);
    // Chroma slot -> luma 8x8 predictor of the same kind (-1: plane).
    const int luma_kind[SVAC_PRED_CHROMA_MODES] = {2, 1, 0, -1, 5, 6, 7};
    std::mt19937 rng(0xc4a + bitdepth);
    for (int iter = 0; iter < 600; ++iter) {
        Neighbours top(bitdepth), left(bitdepth);
        fill_neighbours(rng, iter % 3, maxval, top, left);
        for (int mode = 0; mode < SVAC_PRED_CHROMA_MODES; ++mode) {
            Plane plane(8, 8, bitdepth);
            dsp.intra_pred_chroma[row][mode](plane.at(0, 0), top.data(), left.data(), plane.stride());
            // The plane predictor has no luma counterpart, so the -1 entry must be tested before
            // it can be used as a mode. The other entries go to the 8x8 luma reference unchanged.
            const std::vector<int> want =
                luma_kind[mode] < 0 ? svacref::intra_plane_h264(top.values(), left.values(), bitdepth)
                                    : svacref::intra_luma(8, luma_kind[mode], top.values(), left.values(), bitdepth);
            expect_block(plane, 8, want, "chroma mode " + std::to_string(mode));
        }
    }
}

TEST_P(KernelIntra, PredictorsThatIgnoreASideNeverReadIt)
{
    const int bitdepth = GetParam();
    const int row = svactest::row_of(bitdepth);
    // One ramp serves as both top and left. Entry i holds 40 + i, so the entry beside row or
    // column k is 41 + k, the value expected below.
    Neighbours arr(bitdepth);
    for (int i = 0; i < 25; ++i)
        arr.set(i, 40 + i);
    for (int n : {4, 8}) {
        svac_intra_pred_fn* slots = n == 4 ? dsp.intra_pred4x4[row] : dsp.intra_pred8x8[row];
        Plane a(n, n, bitdepth), b(n, n, bitdepth), c(n, n, bitdepth);
        // The unused side is passed as null, so a predictor that loads from it crashes the test
        // instead of passing with a harmless value.
        slots[SVAC_PRED_DC_LEFT](a.at(0, 0), nullptr, arr.data(), a.stride());
        slots[SVAC_PRED_DC_TOP](b.at(0, 0), arr.data(), nullptr, b.stride());
        slots[SVAC_PRED_DC_128](c.at(0, 0), nullptr, nullptr, c.stride());
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                EXPECT_EQ(a.get(x, y), 41 + y); // smoothing of a ramp keeps it
                EXPECT_EQ(b.get(x, y), 41 + x);
                // With neither side in use the result is the middle of the range, 1 << (bitdepth -
                // 1).
                EXPECT_EQ(c.get(x, y), bitdepth == 8 ? 128 : 512);
            }
    }
}

// Neighbour array whose entries after `last` lie in an inaccessible page, so that a
// predictor reading past its range faults. last = -1 makes every entry inaccessible.
class GuardedArray {
public:
    // Entry i holds value + i, one byte wide at 8 bits and two above. The (last + 1) entries must
    // fit in a single page, because only the page before the guard is writable.
    GuardedArray(int bitdepth, int last, int value) : bytes_(bitdepth > 8 ? 2 : 1)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mem_ = static_cast<uint8_t*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // The array is pushed against the end of the first page. For last = 4 at two bytes per
        // entry it starts 10 bytes before the guard page, so entry 5 is the first to fault. For
        // last = -1 the pointer is the guard page itself. Bytes in front of entry 0 stay readable,
        // so only reads past the end are caught.
        data_ = mem_ + page_ - static_cast<size_t>(last + 1) * bytes_;
        for (int i = 0; i <= last; ++i) {
            if (bytes_ == 1) {
                data_[i] = static_cast<uint8_t>(value + i);
            } else {
                const uint16_t v = static_cast<uint16_t>(value + i);
                // Copied as bytes in the machine's own order, the layout a predictor sees when it
                // loads 16-bit samples.
                std::memcpy(data_ + 2 * i, &v, 2);
            }
        }
        // From here a load that touches the second page even partly faults, which also catches
        // wide loads that start inside the valid entries.
        mprotect(mem_ + page_, page_, PROT_NONE);
    }
    ~GuardedArray() { munmap(mem_, 2 * page_); }
    // Copying is disabled because two owners would unmap the same pages twice.
    GuardedArray(const GuardedArray&) = delete;
    GuardedArray& operator=(const GuardedArray&) = delete;
    const uint8_t* data() const { return data_; }

private:
    int bytes_;
    size_t page_ = 0;
    uint8_t* mem_ = nullptr;
    uint8_t* data_ = nullptr;
};

// Each predictor reads no entry beyond the last one its formula uses.
TEST_P(KernelIntra, PredictorsReadOnlyTheirNeighbourRange)
{
    const int bitdepth = GetParam();
    const int row = svactest::row_of(bitdepth);
    struct Range {
        int mode;
        int top4, left4, top8, left8; // last entry read, -1 for none
    };
    // Entries count from the corner at 0, so a plain copy of n neighbours ends at n. The smoothed
    // DC modes need one neighbour more, n + 1, and down-left runs to 2n + 1: 9 for a 4x4 block and
    // 17 for an 8x8 one.
    const Range ranges[] = {
        {SVAC_PRED_VERT, 4, -1, 8, -1},        {SVAC_PRED_HOR, -1, 4, -1, 8},
        {SVAC_PRED_DC, 5, 5, 9, 9},            {SVAC_PRED_DOWN_LEFT, 9, 9, 17, 17},
        {SVAC_PRED_DOWN_RIGHT, 4, 4, 8, 8},    {SVAC_PRED_DC_LEFT, -1, 5, -1, 9},
        {SVAC_PRED_DC_TOP, 5, -1, 9, -1},      {SVAC_PRED_DC_128, -1, -1, -1, -1},
    };
    for (const Range& r : ranges)
        for (int n : {4, 8}) {
            const GuardedArray top(bitdepth, n == 4 ? r.top4 : r.top8, 30);
            const GuardedArray left(bitdepth, n == 4 ? r.left4 : r.left8, 30);
            Plane plane(n, n, bitdepth);
            (n == 4 ? dsp.intra_pred4x4 : dsp.intra_pred8x8)[row][r.mode](plane.at(0, 0), top.data(), left.data(),
                                                                          plane.stride());
            // Sample values are left to the reference tests. Here an over-read shows up as a fault
            // inside the call, and this line adds the check on writes.
            EXPECT_TRUE(plane.margin_intact());
        }
    // The 8x8 chroma plane takes its gradients from the corner and eight neighbours on each side,
    // so entry 8 is the last one readable.
    const GuardedArray top(bitdepth, 8, 30);
    const GuardedArray left(bitdepth, 8, 30);
    Plane plane(8, 8, bitdepth);
    dsp.intra_pred_chroma[row][SVAC_PRED_CHROMA_PLANE](plane.at(0, 0), top.data(), left.data(), plane.stride());
    EXPECT_TRUE(plane.margin_intact());
}

// The suffix becomes part of the test name, giving depth8 and depth10.
INSTANTIATE_TEST_SUITE_P(Depths, KernelIntra, ::testing::Values(8, 10),
                         [](const auto& info) { return "depth" + std::to_string(info.param); });

TEST(KernelIntraWorked, DcAndPlaneEdgeCases)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    // DC of a 4x4 block with all neighbours at maxval gives maxval.
    for (int bitdepth : {8, 10}) {
        const int maxval = (1 << bitdepth) - 1;
        Neighbours t(bitdepth), l(bitdepth);
        for (int i = 0; i < 25; ++i) {
            t.set(i, maxval);
            l.set(i, maxval);
        }
        Plane p(4, 4, bitdepth);
        dsp.intra_pred4x4[svactest::row_of(bitdepth)][SVAC_PRED_DC](p.at(0, 0), t.data(), l.data(), p.stride());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(p.get(x, y), maxval);
    }
    // Top all 0 (corner too), left 255 from index 1: row 0 gives 95, rows 1-3 give 127.
    {
        Neighbours t(8), l(8);
        for (int i = 0; i < 25; ++i) {
            t.set(i, 0);
            l.set(i, i == 0 ? 0 : 255);
        }
        Plane p(4, 4, 8);
        dsp.intra_pred4x4[0][SVAC_PRED_DC](p.at(0, 0), t.data(), l.data(), p.stride());
        for (int x = 0; x < 4; ++x) {
            // Row 0 smooths the left side across the zero corner: (0 + 2 * 255 + 255 + 2) >> 2 =
            // 191. Averaged with the zero top this gives 191 >> 1 = 95.
            EXPECT_EQ(p.get(x, 0), 95);
            // Further down, the three left entries being smoothed are 255 throughout, so the
            // average with the top is 255 >> 1 = 127.
            for (int y = 1; y < 4; ++y)
                EXPECT_EQ(p.get(x, y), 127);
        }
    }
    // Down-right: the corner enters only the main diagonal and its two neighbours.
    for (int n : {4, 8}) {
        Neighbours t(8), l(8), t2(8), l2(8);
        for (int i = 0; i < 25; ++i) {
            t.set(i, 50 + i);
            l.set(i, i == 0 ? 50 : 90 - i);
            // The second pair differs from the first in the corner alone, 200 against 50, so a
            // difference between the two outputs can come only from entry 0.
            t2.set(i, i == 0 ? 200 : 50 + i);
            l2.set(i, i == 0 ? 200 : 90 - i);
        }
        Plane a(n, n, 8), b(n, n, 8);
        svac_intra_pred_fn fn = (n == 4 ? dsp.intra_pred4x4 : dsp.intra_pred8x8)[0][SVAC_PRED_DOWN_RIGHT];
        fn(a.at(0, 0), t.data(), l.data(), a.stride());
        fn(b.at(0, 0), t2.data(), l2.data(), b.stride());
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const bool near_diagonal = std::abs(x - y) <= 1;
                // Equality of the two conditions checks both directions: samples near the diagonal
                // must change, and samples farther away must not.
                EXPECT_EQ(a.get(x, y) != b.get(x, y), near_diagonal) << x << "," << y;
            }
    }
    // Plane with neighbours rising towards the corner: negative gradients, rounding towards
    // minus infinity, results below 0 clipped; the 10-bit plane clips at 1023.
    for (int bitdepth : {8, 10}) {
        const int maxval = (1 << bitdepth) - 1;
        Neighbours t(bitdepth), l(bitdepth);
        for (int i = 0; i < 25; ++i) {
            // The step is 40 at 8 bits and 160 at 10 bits, so at both depths the neighbours reach
            // 0 at index 7 and stay there.
            const int v = std::max(0, maxval - (40 << (bitdepth - 8)) * i);
            t.set(i, v);
            l.set(i, v);
        }
        Plane p(8, 8, bitdepth);
        dsp.intra_pred_chroma[svactest::row_of(bitdepth)][SVAC_PRED_CHROMA_PLANE](p.at(0, 0), t.data(), l.data(),
                                                                                   p.stride());
        // At 8 bits H = -80 - 320 - 645 - 1020 = -2065, so b = (17 * -2065 + 16) >> 5 = -1097, and
        // c is the same. Entry 8 is 0 on both sides, so a = 0 and the far corner is (8 * -1097 +
        // 16) >> 5, well below zero before clipping.
        EXPECT_EQ(p.get(7, 7), 0);
        const std::vector<int> want = svacref::intra_plane_h264(t.values(), l.values(), bitdepth);
        expect_block(p, 8, want, "falling plane");
    }
    {
        // H = -1 gives b = (17 * -1 + 16) >> 5 = -1.
        Neighbours t(8), l(8);
        for (int i = 0; i < 25; ++i) {
            t.set(i, 100);
            l.set(i, 100);
        }
        // Only this entry departs from 100. Its partner T[5] stays at 100, so the difference is
        // 100 - 101. Entry 8 is untouched on both sides, which keeps a at 16 * (100 + 100).
        t.set(3, 101); // T[3 - i] with i = 0, weight 1: H = -1
        Plane p(8, 8, 8);
        dsp.intra_pred_chroma[0][SVAC_PRED_CHROMA_PLANE](p.at(0, 0), t.data(), l.data(), p.stride());
        // a = 3200, b = -1, c = 0: P = (3200 - (x - 3) + 16) >> 5.
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(p.get(x, 0), (3216 - (x - 3)) >> 5);
    }
    {
        // 10-bit plane reaching above 1023 clips at 1023, not at 255.
        Neighbours t(10), l(10);
        for (int i = 0; i < 25; ++i) {
            // Entries 0 to 7 run from 600 to 1020, and from entry 8 on the value is held at 1023.
            t.set(i, std::min(1023, 600 + 60 * i));
            l.set(i, std::min(1023, 600 + 60 * i));
        }
        Plane p(8, 8, 10);
        dsp.intra_pred_chroma[2][SVAC_PRED_CHROMA_PLANE](p.at(0, 0), t.data(), l.data(), p.stride());
        // Here a = 32736, H = 3372 and b = c = 1791, so the far corner is (32736 + 8 * 1791 + 16)
        // >> 5 = 1471 before clipping. The near corner, with -6 in place of 8, gives 687, which an
        // 8-bit clip would have cut to 255.
        EXPECT_EQ(p.get(7, 7), 1023);
        EXPECT_GT(p.get(0, 0), 255);
    }
}

// ---------------------------------------------------------------- upsampling

struct UpCase {
    // Also decides the source width: 8 columns for luma and 4 for chroma, doubled in the output.
    bool luma;
    int bitdepth;
};

class KernelUpsample : public ::testing::TestWithParam<UpCase> {
protected:
    SVAC_Dsp dsp = svactest::portable_table();

    // Picks the slot for the current parameter. The pointer comes from the fixture's own table.
    svac_upsample_fn fn() const
    {
        const int row = svactest::row_of(GetParam().bitdepth);
        return GetParam().luma ? dsp.upsample_luma[row] : dsp.upsample_chroma[row];
    }
};

TEST_P(KernelUpsample, MatchesReferenceForEveryRowCount)
{
    const auto [luma, bitdepth] = GetParam();
    const int w = luma ? 8 : 4;
    const int maxval = (1 << bitdepth) - 1;
    // Doubling the depth and adding the luma flag gives the six parameter sets six different
    // seeds.
    std::mt19937 rng(0x0b5a + bitdepth * 2 + luma);
    for (int iter = 0; iter < 300; ++iter) {
        // Row counts repeat every 8 iterations and content kinds every 3, so 24 iterations pair
        // each row count with each kind.
        const int n = 1 + iter % 8;
        Plane src(w, n, bitdepth, 4);
        // Random, extreme or impulse content, source rows -1..n+1, columns -1..w+1.
        for (int y = -1; y <= n + 1; ++y)
            for (int x = -1; x <= w + 1; ++x) {
                const int kind = iter % 3;
                src.set(x, y, kind == 0   ? static_cast<int>(rng() % (maxval + 1))
                              : kind == 1 ? (rng() % 2 ? maxval : 0)
                                          : ((x + y) % 3 == 0 ? maxval : 0));
            }
        Plane dst(2 * w, 2 * n, bitdepth);
        // The last argument counts source rows. The call writes 2n rows of 2w samples.
        fn()(dst.at(0, 0), src.at(0, 0), dst.stride(), src.stride(), n);
        // The reference fetches its source through the callback, so it sees the same samples
        // around the block as the tested function.
        const std::vector<int> want = svacref::upsample(w, n, maxval, [&](int x, int y) { return src.get(x, y); });
        expect_block_rect(dst, 2 * w, 2 * n, want);
    }
}

TEST_P(KernelUpsample, RefusesRowCountsOutsideOneToEight)
{
    const auto [luma, bitdepth] = GetParam();
    const int w = luma ? 8 : 4;
    // The hook is a lambda without captures, so it can reach the collected text only if that has
    // static storage.
    static std::string printed;
    // The static string outlives a single test, so messages from an earlier parameter set must be
    // dropped before counting.
    printed.clear();
    const SVAC_PrintHook old = svac_set_print_hook([](const char* text) { printed += text; });
    for (int n : {0, -1, 9, 1000}) {
        Plane src(w, 16, bitdepth);
        Plane dst(2 * w, 16, bitdepth);
        for (int y = -1; y < 17; ++y)
            for (int x = -1; x <= w + 1; ++x)
                src.set(x, y, 7);
        fn()(dst.at(0, 0), src.at(0, 0), dst.stride(), src.stride(), n);
        // The destination must still hold its initial canary, which shows that a refused call
        // leaves even its first row alone.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 2 * w; ++x)
                ASSERT_EQ(dst.get(x, y), dst.canary()) << "n " << n;
    }
    svac_set_print_hook(old);
    // Only the counts above 8 are reported, each once.
    size_t at = 0;
    int reports = 0;
    while ((at = printed.find("n <= 8 failed at ", at)) != std::string::npos) {
        ++reports;
        // Stepping one character past the match start keeps the next search from finding the same
        // message again.
        ++at;
    }
    // The two reports belong to 9 and 1000. The counts 0 and -1 are refused silently.
    EXPECT_EQ(reports, 2) << printed;
    EXPECT_NE(printed.find("predict.cpp:"), std::string::npos) << printed;
}

// Depth 9 is covered here as well, unlike in the intra suite, which runs at 8 and 10 only.
INSTANTIATE_TEST_SUITE_P(AllRows, KernelUpsample,
                         ::testing::Values(UpCase{true, 8}, UpCase{true, 9}, UpCase{true, 10}, UpCase{false, 8},
                                           UpCase{false, 9}, UpCase{false, 10}),
                         [](const auto& info) {
                             return std::string(info.param.luma ? "luma" : "chroma") + "_depth" +
                                    std::to_string(info.param.bitdepth);
                         });

TEST(KernelUpsampleWorked, TapSignAndClipping)
{
    const SVAC_Dsp dsp = svactest::portable_table();
    for (int bitdepth : {8, 9, 10}) {
        const int maxval = (1 << bitdepth) - 1;
        // Columns alternate pairs: outer neighbours maxval, inner 0, and the reverse.
        // Source row pattern per column c (c = -1..9): maxval 0 0 maxval maxval 0 0 ...
        Plane src(8, 8, bitdepth);
        // Columns -1 and 0 hold maxval, 1 and 2 hold 0, 3 and 4 hold maxval, and so on in pairs up
        // to column 9. Rows are identical, so vertical interpolation has no effect on the row
        // checked below.
        for (int y = -1; y <= 9; ++y)
            for (int x = -1; x <= 9; ++x)
                src.set(x, y, ((x + 1) / 2) % 2 == 0 ? maxval : 0);
        Plane dst(16, 16, bitdepth);
        dsp.upsample_luma[svactest::row_of(bitdepth)](dst.at(0, 0), src.at(0, 0), dst.stride(), src.stride(), 8);
        // Output column 2k+1 interpolates source columns k-1..k+2.
        int high_cases = 0, low_cases = 0;
        // Only odd k centre on an equal pair: k = 3 and 7 on maxval, k = 1 and 5 on 0. For even k
        // the two inner columns differ, and neither check applies.
        for (int k = 0; k < 8; ++k) {
            const bool inner_high = src.get(k, 0) == maxval && src.get(k + 1, 0) == maxval;
            const bool inner_low = src.get(k, 0) == 0 && src.get(k + 1, 0) == 0;
            if (inner_high && src.get(k - 1, 0) == 0 && src.get(k + 2, 0) == 0) {
                // The outer columns are 0, so positive outer taps in a filter of unit gain would
                // leave this below maxval. Negative ones push the sum above it, and the clip
                // brings it back.
                EXPECT_EQ(dst.get(2 * k + 1, 0), maxval);
                ++high_cases;
            }
            if (inner_low && src.get(k - 1, 0) == maxval && src.get(k + 2, 0) == maxval) {
                // The mirror case: only the outer columns contribute, so negative taps give a sum
                // below zero that must clip to 0 and not wrap.
                EXPECT_EQ(dst.get(2 * k + 1, 0), 0);
                ++low_cases;
            }
        }
        // The checks in the loop are conditional, so these counts make sure that both cases really
        // occurred.
        EXPECT_GT(high_cases, 0);
        EXPECT_GT(low_cases, 0);
        EXPECT_TRUE(dst.margin_intact());
    }
}

} // namespace
}  // namespace KernelPredictTest_cpp
