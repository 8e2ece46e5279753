// Both chroma planes in one call (SSSE3 at 8 bits, SSE2 at 8 and 10 bits) against the
// width-8 chroma function of the word-0 table run on each plane: every fraction, heights
// 1..16, put and avg, random strides, each source plane placed against a guard page
// before its first and after its last readable byte, destinations compared with the
// bytes around them.
#include "KernelSupport.h"
#include "mc.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace KernelMcChromaPairTest_cpp {
namespace {

using GuardedPlane = svactest::GuardedBytes;

struct Tables {
    SVAC_Dsp portable{}, vector{};
    Tables()
    {
        svac_dsp_install(&portable, 0);
        svac_dsp_install(&vector, 0x80);
    }
};

// One pair function against a single-plane function on every fraction and height, the
// source planes against guard pages (window: rows 0..height, `cols` bytes per row).
void check_pair(svac_mc_chroma_fn single, svac_mc_chroma2_fn pair, int bytes, int cols, std::mt19937& rng,
                const char* what)
{
    ASSERT_NE(pair, nullptr) << what;
    const uint16_t mask = bytes == 1 ? 0xFF : 0x3FF;
    for (int fx = 0; fx < 8; ++fx)
        for (int fy = 0; fy < 8; ++fy)
            for (int height = 1; height <= 16; ++height) {
                const int32_t stride = 2 * (16 + static_cast<int32_t>(rng() % (500 - 16 + 1)));
                const size_t size = static_cast<size_t>(height) * stride + cols;
                GuardedPlane cb(size), cr(size);
                for (GuardedPlane* p : {&cb, &cr})
                    for (uint8_t* b = p->begin(); b + 1 < p->end(); b += bytes) {
                        const uint16_t v = static_cast<uint16_t>(rng()) & mask;
                        std::memcpy(b, &v, static_cast<size_t>(bytes));
                    }
                std::vector<uint8_t> d0(static_cast<size_t>(height + 2) * stride), d1(d0.size());
                for (size_t i = 0; i < d0.size(); i += static_cast<size_t>(bytes)) {
                    const uint16_t v0 = static_cast<uint16_t>(rng()) & mask, v1 = static_cast<uint16_t>(rng()) & mask;
                    std::memcpy(&d0[i], &v0, static_cast<size_t>(bytes));
                    std::memcpy(&d1[i], &v1, static_cast<size_t>(bytes));
                }
                for (bool back : {true, false}) {
                    auto origin = [&](GuardedPlane& p) -> const uint8_t* {
                        return back ? p.end() - static_cast<ptrdiff_t>(height) * stride - cols : p.begin();
                    };
                    std::vector<uint8_t> a0 = d0, a1 = d1, b0 = d0, b1 = d1;
                    single(a0.data() + stride, origin(cb), stride, height, fx, fy);
                    single(a1.data() + stride, origin(cr), stride, height, fx, fy);
                    pair(b0.data() + stride, b1.data() + stride, origin(cb), origin(cr), stride, height, fx, fy);
                    ASSERT_EQ(a0, b0) << what << " cb fx " << fx << " fy " << fy << " height " << height
                                      << (back ? " back" : " front");
                    ASSERT_EQ(a1, b1) << what << " cr fx " << fx << " fy " << fy << " height " << height
                                      << (back ? " back" : " front");
                }
            }
}

// SSSE3 (8 bits; window columns 0..15) and SSE2 (8 and 10 bits; columns 0..8) pairs
// against the word-0 width-8 function of their depth.
TEST(KernelMcChromaPair, EqualsTheSinglePlaneFunctionOnEachPlane)
{
    const Tables t;
    std::mt19937 rng(4201);
    for (int avg = 0; avg < 2; ++avg) {
        const svac_mc_chroma_fn single8 = (avg ? t.portable.avg_chroma : t.portable.put_chroma)[SVAC_DSP_ROW_8][0];
        const svac_mc_chroma_fn single10 = (avg ? t.portable.avg_chroma : t.portable.put_chroma)[SVAC_DSP_ROW_10][0];
        check_pair(single8, (avg ? t.vector.avg_chroma2 : t.vector.put_chroma2)[SVAC_DSP_ROW_8], 1, 16, rng,
                   avg ? "ssse3 avg" : "ssse3 put");
        check_pair(single8, (avg ? t.portable.avg_chroma2 : t.portable.put_chroma2)[SVAC_DSP_ROW_8], 1, 9, rng,
                   avg ? "sse2 avg" : "sse2 put");
        check_pair(single10, (avg ? t.portable.avg_chroma2 : t.portable.put_chroma2)[SVAC_DSP_ROW_10], 2, 18, rng,
                   avg ? "sse2 10-bit avg" : "sse2 10-bit put");
    }
}

// Extreme samples (0 and 255 only) at the largest weights, and fractions or heights out of
// range, which write nothing.
TEST(KernelMcChromaPair, ExtremesAndRefusedArguments)
{
    const Tables t;
    constexpr int32_t kS = 48;
    std::mt19937 rng(4202);
    std::vector<uint8_t> cb(kS * 20), cr(kS * 20);
    for (int iter = 0; iter < 20; ++iter) {
        for (auto& b : cb)
            b = (rng() & 1) ? 255 : 0;
        for (auto& b : cr)
            b = (rng() & 3) ? 255 : 0;
        for (int avg = 0; avg < 2; ++avg)
            for (const auto& [fx, fy] : {std::pair{7, 7}, std::pair{4, 4}, std::pair{7, 0}, std::pair{0, 7}}) {
                std::vector<uint8_t> a0(kS * 18, 200), a1(kS * 18, 17), b0 = a0, b1 = a1;
                const svac_mc_chroma_fn single = (avg ? t.portable.avg_chroma : t.portable.put_chroma)[0][0];
                single(a0.data(), cb.data() + 3, kS, 16, fx, fy);
                single(a1.data(), cr.data() + 3, kS, 16, fx, fy);
                (avg ? t.vector.avg_chroma2 : t.vector.put_chroma2)[0](b0.data(), b1.data(), cb.data() + 3,
                                                                       cr.data() + 3, kS, 16, fx, fy);
                ASSERT_EQ(a0, b0) << fx << " " << fy << " avg " << avg;
                ASSERT_EQ(a1, b1) << fx << " " << fy << " avg " << avg;
            }
    }
    for (const auto& [h, fx, fy] : {std::tuple{0, 1, 1}, std::tuple{-3, 1, 1}, std::tuple{8, 8, 0},
                                     std::tuple{8, 0, -1}, std::tuple{8, -1, 3}}) {
        std::vector<uint8_t> a0(kS * 18, 9), a1(kS * 18, 9);
        t.vector.put_chroma2[0](a0.data(), a1.data(), cb.data(), cr.data(), kS, h, fx, fy);
        EXPECT_EQ(a0, std::vector<uint8_t>(kS * 18, 9)) << h << " " << fx << " " << fy;
        EXPECT_EQ(a1, std::vector<uint8_t>(kS * 18, 9)) << h << " " << fx << " " << fy;
    }
}

// The 9-bit row has no chroma functions and no pairs.
TEST(KernelMcChromaPair, NoneWhereNoChromaFunction)
{
    const Tables t;
    for (const SVAC_Dsp* d : {&t.portable, &t.vector}) {
        EXPECT_EQ(d->put_chroma2[SVAC_DSP_ROW_9], nullptr);
        EXPECT_EQ(d->avg_chroma2[SVAC_DSP_ROW_9], nullptr);
    }
}

} // namespace

#endif
}  // namespace KernelMcChromaPairTest_cpp
