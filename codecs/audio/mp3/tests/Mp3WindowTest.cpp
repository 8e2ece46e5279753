// The synthesis window kernels against a 64-bit integer model of the same sums, and the
// SIMD form against the plain one.
#include "Mp3Window.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace Mp3WindowTest_cpp {
namespace {

// Sixteen products per output in 64-bit integers, rounded by (s + 2^25) >> 26 and clamped;
// the ring's values taken from pos on, wrapping at 1024.
std::vector<int16_t> Model(const std::vector<double>& ring, int pos, const std::vector<double>& win)
{
    auto v = [&](int i) { return int64_t(ring[size_t((pos + i) & 1023)]); };
    std::vector<int16_t> out(32);
    for (int j = 0; j < 32; ++j) {
        int64_t s = 0;
        for (int i = 0; i < 8; ++i)
            s += v(128 * i + j) * int64_t(win[64 * i + j]) + v(128 * i + 96 + j) * int64_t(win[64 * i + 32 + j]);
        int64_t o = (s + (int64_t(1) << 25)) >> 26;
        out[size_t(j)] = int16_t(o > 32767 ? 32767 : o < -32768 ? -32768 : o);
    }
    return out;
}

// Channel ch of a slot of interleaved PCM, inside guard words that must stay untouched.
std::vector<int16_t> Apply(Mp3WindowFn fn, const std::vector<double>& ring, int pos, const std::vector<double>& win, int nch, int ch)
{
    constexpr int kGuard = 16;
    std::vector<int16_t> pcm(size_t(32 * nch + 2 * kGuard), int16_t(0x5A5A));
    fn(ring.data(), pos, win.data(), pcm.data() + kGuard + ch, nch, ch);
    std::vector<int16_t> out;
    for (int j = 0; j < 32; ++j) out.push_back(pcm[size_t(kGuard + j * nch + ch)]);
    for (int j = 0; j < int(pcm.size()); ++j) {
        const bool ours = j >= kGuard && j < kGuard + 32 * nch && (j - kGuard) % nch == ch;
        if (!ours) {
            EXPECT_EQ(pcm[size_t(j)], int16_t(0x5A5A)) << "wrote outside its samples at " << j - kGuard;
        }
    }
    return out;
}

}  // namespace

TEST(Mp3Window, FormsMatchTheIntegerSums)
{
    std::mt19937 rng(7);
    std::vector<Mp3WindowFn> forms = {Mp3WindowC};
    if (Mp3WindowFn simd = Mp3WindowAvx2()) forms.push_back(simd);
    EXPECT_NE(Mp3SelectWindow(), nullptr);
    // Cases: quiet values, loud ones that clamp both ways, and sums that land on the
    // rounding boundary (one coefficient, values at odd multiples of 2^25).
    for (int round = 0; round < 300; ++round) {
        std::vector<double> v(1024);
        const int pos = 64 * (round % 16);
        std::vector<double> win(512);
        const int kind = round % 3;
        for (auto& c : win) c = double(int32_t(rng() % (1 << 19)) - (1 << 18));
        for (auto& x : v) {
            if (kind == 0) x = int32_t(rng() % (1 << 22)) - (1 << 21);
            else x = int32_t(rng()) >> 1;
        }
        if (kind == 2) {
            for (auto& c : win) c = 0;
            for (int j = 0; j < 32; ++j) {
                // One product of (2k + 1) * 2^25: half-way between two outputs.
                win[size_t(j)] = 32;
                v[size_t(pos + j)] = (2 * (j - 16) + 1) * (1 << 20);
            }
        }
        const std::vector<int16_t> want = Model(v, pos, win);
        for (Mp3WindowFn fn : forms)
            for (int nch : {1, 2})
                for (int ch = 0; ch < nch; ++ch)
                    ASSERT_EQ(Apply(fn, v, pos, win, nch, ch), want) << "round " << round << " channel " << ch << " of " << nch;
    }
}

TEST(Mp3Window, RingFormsAgree)
{
    const Mp3RingFn simd = Mp3RingAvx2();
    if (!simd) GTEST_SKIP() << "no AVX2";
    EXPECT_EQ(Mp3SelectRing(), simd);
    std::mt19937 rng(9);
    for (int round = 0; round < 64; ++round) {
        std::vector<int32_t> x(32);
        for (auto& v : x) v = int32_t(rng());
        const int pos = 64 * (round % 16);
        std::vector<double> a(1024, 0.5), b(1024, 0.5);
        Mp3RingC(x.data(), a.data(), pos);
        simd(x.data(), b.data(), pos);
        ASSERT_EQ(a, b) << "round " << round;
        EXPECT_EQ(a[size_t(pos + 16)], 0.0);
        EXPECT_EQ(a[size_t(pos + 17)], -double(x[31]));
        EXPECT_EQ(a[size_t(pos + 63)], -double(x[15]));
    }
}
}  // namespace Mp3WindowTest_cpp
