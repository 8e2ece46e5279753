// Both chroma planes in one call (SSSE3) against the width-8 chroma function of the
// word-0 table run on each plane: every fraction, heights 1..16, put and avg, random
// strides, each source plane placed against a guard page before its first and after its
// last readable byte, destinations compared with the bytes around them.
#include "KernelSupport.h"
#include "mc.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <vector>

#if defined(__x86_64__)

namespace {

// Readable bytes between two inaccessible pages.
class GuardedPlane {
public:
    explicit GuardedPlane(size_t bytes)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes + page_ - 1) / page_ * page_;
        mem_ = static_cast<uint8_t*>(
            mmap(nullptr, size_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mem_, page_, PROT_NONE);
        mprotect(mem_ + page_ + size_, page_, PROT_NONE);
    }
    ~GuardedPlane() { munmap(mem_, size_ + 2 * page_); }
    GuardedPlane(const GuardedPlane&) = delete;
    GuardedPlane& operator=(const GuardedPlane&) = delete;

    uint8_t* begin() { return mem_ + page_; }
    uint8_t* end() { return mem_ + page_ + size_; }
    void randomise(std::mt19937& rng)
    {
        for (uint8_t* p = begin(); p != end(); ++p)
            *p = static_cast<uint8_t>(rng());
    }

private:
    size_t page_ = 0;
    size_t size_ = 0;
    uint8_t* mem_ = nullptr;
};

struct Tables {
    SVAC_Dsp portable{}, vector{};
    Tables()
    {
        svac_dsp_install(&portable, 0);
        svac_dsp_install(&vector, 0x80);
    }
};

TEST(KernelMcChromaPair, EqualsTheSinglePlaneFunctionOnEachPlane)
{
    const Tables t;
    ASSERT_NE(t.vector.put_chroma2[SVAC_DSP_ROW_8], nullptr);
    ASSERT_NE(t.vector.avg_chroma2[SVAC_DSP_ROW_8], nullptr);
    std::mt19937 rng(4201);
    for (int avg = 0; avg < 2; ++avg)
        for (int fx = 0; fx < 8; ++fx)
            for (int fy = 0; fy < 8; ++fy)
                for (int height = 1; height <= 16; ++height) {
                    const int32_t stride = 32 + static_cast<int32_t>(rng() % (1000 - 32 + 1));
                    // The vector window: rows 0..height, columns 0..15.
                    const size_t bytes = static_cast<size_t>(height) * stride + 16;
                    GuardedPlane cb(bytes), cr(bytes);
                    cb.randomise(rng);
                    cr.randomise(rng);
                    const svac_mc_chroma_fn single = (avg ? t.portable.avg_chroma : t.portable.put_chroma)[0][0];
                    const svac_mc_chroma2_fn pair = (avg ? t.vector.avg_chroma2 : t.vector.put_chroma2)[0];
                    std::vector<uint8_t> d0(static_cast<size_t>(height + 2) * stride), d1(d0.size());
                    for (auto& b : d0)
                        b = static_cast<uint8_t>(rng());
                    for (auto& b : d1)
                        b = static_cast<uint8_t>(rng());
                    for (bool back : {true, false}) {
                        auto origin = [&](GuardedPlane& p) -> const uint8_t* {
                            return back ? p.end() - 1 - static_cast<ptrdiff_t>(height) * stride - 15 : p.begin();
                        };
                        std::vector<uint8_t> a0 = d0, a1 = d1, b0 = d0, b1 = d1;
                        single(a0.data() + stride, origin(cb), stride, height, fx, fy);
                        single(a1.data() + stride, origin(cr), stride, height, fx, fy);
                        pair(b0.data() + stride, b1.data() + stride, origin(cb), origin(cr), stride, height, fx, fy);
                        ASSERT_EQ(a0, b0) << "cb avg " << avg << " fx " << fx << " fy " << fy << " height " << height
                                          << (back ? " back" : " front");
                        ASSERT_EQ(a1, b1) << "cr avg " << avg << " fx " << fx << " fy " << fy << " height " << height
                                          << (back ? " back" : " front");
                    }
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

// The word-0 table has no pair functions: the decoder then calls the single-plane ones.
TEST(KernelMcChromaPair, OnlyTheVectorTableHasThem)
{
    const Tables t;
    for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
        EXPECT_EQ(t.portable.put_chroma2[row], nullptr);
        EXPECT_EQ(t.portable.avg_chroma2[row], nullptr);
    }
    EXPECT_EQ(t.vector.put_chroma2[SVAC_DSP_ROW_10], nullptr);
}

} // namespace

#endif
