// SSSE3 intra predictors against the portable ones, byte for byte, for every slot of the
// 8-bit row on random and extreme neighbours; the neighbour arrays end at index 24 right
// before a guard page, and the destination is surrounded by canaries.
#include "KernelReference.h"
#include "KernelSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace KernelSsse3PredictTest_cpp {
namespace {

// Two 25-byte neighbour arrays, each ending right before an inaccessible page.
class GuardedNeighbours {
public:
    GuardedNeighbours()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mem_ = static_cast<uint8_t*>(mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mem_ + page_, page_, PROT_NONE);
        mprotect(mem_ + 3 * page_, page_, PROT_NONE);
    }
    ~GuardedNeighbours() { munmap(mem_, 4 * page_); }
    GuardedNeighbours(const GuardedNeighbours&) = delete;
    GuardedNeighbours& operator=(const GuardedNeighbours&) = delete;
    uint8_t* top() { return mem_ + page_ - 25; }
    uint8_t* left() { return mem_ + 3 * page_ - 25; }
    // The same for arrays of 25 16-bit samples.
    uint16_t* top16() { return reinterpret_cast<uint16_t*>(mem_ + page_ - 50); }
    uint16_t* left16() { return reinterpret_cast<uint16_t*>(mem_ + 3 * page_ - 50); }

private:
    size_t page_ = 0;
    uint8_t* mem_ = nullptr;
};

TEST(KernelSsse3Predict, EverySlotEqualsPortable)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    GuardedNeighbours nb;
    std::mt19937 rng(2341);
    for (int g = 0; g < 3; ++g) {
        const int modes = g == 2 ? int(SVAC_PRED_CHROMA_MODES) : int(SVAC_PRED_LUMA_MODES);
        const int n = g == 0 ? 4 : 8;
        for (int m = 0; m < modes; ++m) {
            const svac_intra_pred_fn fp = g == 0 ? portable.intra_pred4x4[0][m]
                                          : g == 1 ? portable.intra_pred8x8[0][m] : portable.intra_pred_chroma[0][m];
            const svac_intra_pred_fn fv = g == 0 ? vector.intra_pred4x4[0][m]
                                          : g == 1 ? vector.intra_pred8x8[0][m] : vector.intra_pred_chroma[0][m];
            ASSERT_NE(fp, fv) << g << " " << m;
            for (int iter = 0; iter < 3000; ++iter) {
                const int kind = iter % 4;
                for (uint8_t* a : {nb.top(), nb.left()})
                    for (int i = 0; i < 25; ++i)
                        a[i] = static_cast<uint8_t>(kind == 0   ? rng()
                                                    : kind == 1 ? ((rng() & 1) ? 255 : 0)
                                                    : kind == 2 ? 255 - rng() % 3
                                                                : rng() % 3);
                nb.left()[0] = nb.top()[0];
                const int32_t stride = n + static_cast<int32_t>(rng() % 40);
                std::vector<uint8_t> a(static_cast<size_t>(stride) * (n + 2) + 16);
                for (auto& b : a)
                    b = static_cast<uint8_t>(rng());
                std::vector<uint8_t> b = a;
                const size_t off = static_cast<size_t>(stride) + 1 + rng() % 7;
                fp(a.data() + off, nb.top(), nb.left(), stride);
                fv(b.data() + off, nb.top(), nb.left(), stride);
                ASSERT_EQ(a, b) << "group " << g << " mode " << m << " iter " << iter;
            }
        }
    }
}

// The 4x4 predictor that takes the mode: present in the 8-bit row of the vector table
// only, standing for that row's slots, and equal to the portable predictor of every mode
// byte for byte (random and extreme neighbours, arrays before a guard page, canaries
// around the block); the portable table has none.
TEST(KernelSsse3Predict, AnyModePredictorEqualsEverySlot)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
        EXPECT_EQ(portable.intra_pred4x4_any[row], nullptr) << row;
        if (row == SVAC_DSP_ROW_9) {
            EXPECT_EQ(vector.intra_pred4x4_any[row], nullptr) << row;
        }
    }
    const svac_intra_pred_any_fn any = vector.intra_pred4x4_any[SVAC_DSP_ROW_8];
    ASSERT_NE(any, nullptr);
    GuardedNeighbours nb;
    std::mt19937 rng(977);
    for (int m = 0; m < SVAC_PRED_LUMA_MODES; ++m) {
        EXPECT_EQ(vector.intra_pred4x4_any_of[SVAC_DSP_ROW_8][m], vector.intra_pred4x4[SVAC_DSP_ROW_8][m]) << m;
        for (int iter = 0; iter < 3000; ++iter) {
            const int kind = iter % 5;
            for (uint8_t* a : {nb.top(), nb.left()})
                for (int i = 0; i < 25; ++i)
                    a[i] = static_cast<uint8_t>(kind == 0   ? rng()
                                                : kind == 1 ? ((rng() & 1) ? 255 : 0)
                                                : kind == 2 ? 255 - rng() % 3
                                                : kind == 3 ? rng() % 3
                                                            : (i & 1) * 255); // every sum odd
            nb.left()[0] = nb.top()[0];
            const int32_t stride = 4 + static_cast<int32_t>(rng() % 40);
            std::vector<uint8_t> a(static_cast<size_t>(stride) * 6 + 16);
            for (auto& b : a)
                b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> b = a;
            const size_t off = static_cast<size_t>(stride) + 1 + rng() % 7;
            portable.intra_pred4x4[SVAC_DSP_ROW_8][m](a.data() + off, nb.top(), nb.left(), stride);
            any(b.data() + off, nb.top(), nb.left(), stride, m);
            ASSERT_EQ(a, b) << "mode " << m << " iter " << iter;
        }
    }
}

// The 10-bit row's predictor taking the mode against that row's slots, on samples of the
// row's range (random, extremes, and every sum odd).
TEST(KernelSsse3Predict, AnyModePredictorEqualsEverySlotOf16BitSamples)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    const svac_intra_pred_any_fn any = vector.intra_pred4x4_any[SVAC_DSP_ROW_10];
    ASSERT_NE(any, nullptr);
    std::mt19937 rng(4113);
    std::vector<uint16_t> top(25), left(25);
    for (int m = 0; m < SVAC_PRED_LUMA_MODES; ++m) {
        EXPECT_EQ(vector.intra_pred4x4_any_of[SVAC_DSP_ROW_10][m], vector.intra_pred4x4[SVAC_DSP_ROW_10][m]) << m;
        for (int iter = 0; iter < 3000; ++iter) {
            const int kind = iter % 5;
            for (std::vector<uint16_t>* a : {&top, &left})
                for (int i = 0; i < 25; ++i)
                    (*a)[size_t(i)] = static_cast<uint16_t>(kind == 0   ? rng() % 1024
                                                            : kind == 1 ? ((rng() & 1) ? 1023 : 0)
                                                            : kind == 2 ? 1023 - rng() % 3
                                                            : kind == 3 ? rng() % 3
                                                                        : (i & 1) * 1023);
            left[0] = top[0];
            const int32_t stride = 2 * (4 + static_cast<int32_t>(rng() % 40));
            std::vector<uint8_t> a(static_cast<size_t>(stride) * 6 + 32);
            for (auto& b : a)
                b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> b = a;
            const size_t off = static_cast<size_t>(stride) + 2 + 2 * (rng() % 7);
            const auto* t = reinterpret_cast<const uint8_t*>(top.data());
            const auto* l = reinterpret_cast<const uint8_t*>(left.data());
            portable.intra_pred4x4[SVAC_DSP_ROW_10][m](a.data() + off, t, l, stride);
            any(b.data() + off, t, l, stride, m);
            ASSERT_EQ(a, b) << "mode " << m << " iter " << iter;
        }
    }
}

// Every 8x8 and chroma slot of the 10-bit row in the vector table against the portable
// table's and the sample-by-sample model, on samples of the row's range: random, extremes,
// every sum odd, and steps from 0 to 1023 at the centre (the steepest plane gradients, both
// signs, which take the plane's sums past 16 bits and clip its results at both ends).
TEST(KernelSsse3Predict, EverySlotOf16BitSamplesEqualsPortableAndModel)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    GuardedNeighbours nb;
    std::mt19937 rng(8807);
    static const int kLumaKind[SVAC_PRED_CHROMA_MODES] = {2, 1, 0, -1, 5, 6, 7};
    int replaced = 0;
    for (int g = 1; g < 3; ++g) {
        const int modes = g == 2 ? int(SVAC_PRED_CHROMA_MODES) : int(SVAC_PRED_LUMA_MODES);
        for (int m = 0; m < modes; ++m) {
            const svac_intra_pred_fn fp =
                g == 1 ? portable.intra_pred8x8[SVAC_DSP_ROW_10][m] : portable.intra_pred_chroma[SVAC_DSP_ROW_10][m];
            const svac_intra_pred_fn fv =
                g == 1 ? vector.intra_pred8x8[SVAC_DSP_ROW_10][m] : vector.intra_pred_chroma[SVAC_DSP_ROW_10][m];
            replaced += fp != fv;
            const int kind = g == 2 ? kLumaKind[m] : m;
            for (int iter = 0; iter < 3000; ++iter) {
                const int pattern = iter % 7;
                const bool rising = rng() & 1;
                for (uint16_t* a : {nb.top16(), nb.left16()})
                    for (int i = 0; i < 25; ++i)
                        a[i] = static_cast<uint16_t>(pattern == 0   ? rng() % 1024
                                                     : pattern == 1 ? ((rng() & 1) ? 1023 : 0)
                                                     : pattern == 2 ? 1023 - rng() % 3
                                                     : pattern == 3 ? rng() % 3
                                                     : pattern == 4 ? (i & 1) * 1023
                                                     : pattern == 5 ? ((i > 4) == rising ? 1023 : 0)
                                                                    : (rising ? 1023 - 3 * i : 3 * i) + rng() % 4);
                nb.left16()[0] = nb.top16()[0];
                const int32_t stride = 2 * (8 + static_cast<int32_t>(rng() % 40));
                std::vector<uint8_t> a(static_cast<size_t>(stride) * 10 + 32);
                for (auto& b : a)
                    b = static_cast<uint8_t>(rng());
                std::vector<uint8_t> b = a;
                const size_t off = static_cast<size_t>(stride) + 2 + 2 * (rng() % 7);
                const auto* t = reinterpret_cast<const uint8_t*>(nb.top16());
                const auto* l = reinterpret_cast<const uint8_t*>(nb.left16());
                fp(a.data() + off, t, l, stride);
                fv(b.data() + off, t, l, stride);
                ASSERT_EQ(a, b) << "group " << g << " mode " << m << " iter " << iter;
                int ti[25], li[25];
                for (int i = 0; i < 25; ++i) {
                    ti[i] = nb.top16()[i];
                    li[i] = nb.left16()[i];
                }
                const std::vector<int> want =
                    kind < 0 ? svacref::intra_plane_h264(ti, li, 10) : svacref::intra_luma(8, kind, ti, li, 10);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        uint16_t got;
                        std::memcpy(&got, b.data() + off + size_t(y) * size_t(stride) + 2 * size_t(x), 2);
                        ASSERT_EQ(got, want[size_t(y * 8 + x)])
                            << "group " << g << " mode " << m << " iter " << iter << " at " << x << "," << y;
                    }
            }
        }
    }
    // The vector table brings its own forms of the 10-bit row (DC, both diagonals, plane).
    EXPECT_GE(replaced, 5);
}

// Worked numbers through the vector functions: the 4x4 DC example and a falling plane.
TEST(KernelSsse3Predict, WorkedNumbers)
{
    SVAC_Dsp vector{};
    svac_dsp_install(&vector, 0x80);
    GuardedNeighbours nb;
    std::memset(nb.top(), 0, 25);
    std::memset(nb.left(), 255, 25);
    nb.left()[0] = 0;
    uint8_t dst[4 * 8];
    vector.intra_pred4x4[0][SVAC_PRED_DC](dst, nb.top(), nb.left(), 8);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(dst[x], 95);
        for (int y = 1; y < 4; ++y)
            EXPECT_EQ(dst[y * 8 + x], 127);
    }
    // Neighbours rising towards the corner: negative gradients, results clipped at 0.
    for (int i = 0; i < 25; ++i)
        nb.top()[i] = nb.left()[i] = static_cast<uint8_t>(i < 9 ? 200 - 20 * i : 0);
    uint8_t plane[64];
    vector.intra_pred_chroma[0][SVAC_PRED_CHROMA_PLANE](plane, nb.top(), nb.left(), 8);
    EXPECT_EQ(plane[63], 0);
}

} // namespace

#endif
}  // namespace KernelSsse3PredictTest_cpp
