// The 8-bit luma kernels' and chroma pair kernels' filters work in byte lanes
// (SSE2 and SSSE3, vertical and horizontal edges): saturating differences,
// rounded averages, a biased delta. Checked byte for byte against the portable kernels
// over every difference pair Q0 - P0, P1 - Q1 that decides the delta, at every clipping
// value of the decoder's tables and beyond (values above 64 take the 16-bit path),
// thresholds outside the tables (0, negative, above 255), and strength pairs with one
// half off. The 8-bit luma strong filter (strength 3) is checked over every combination
// of the low three bits of the six samples a side's eighths and quarters read (their
// roundings depend on those), on both sides, at thresholds that pass every line and at
// the tables' thresholds, and at steps with thresholds outside the tables; the chroma
// pairs' strong filter (byte lanes as well) likewise. Segments lie
// between guard pages; a horizontal segment with one half off has that half's columns on
// a read-only page.
#include "KernelSupport.h"
#include "loopfilter.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace KernelByteLaneLoopFilterTest_cpp {
namespace {

// One 8-bit segment (16 luma or 8 chroma lines of P3..Q3) ending on the last readable byte
// before a guard page, with a guard page before it too.
class Segment {
public:
    Segment(bool vertical, int32_t stride, int lines = 16) : vertical_(vertical), stride_(stride)
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        bytes_ = vertical ? size_t(lines - 1) * size_t(stride) + 8 : size_t(7) * size_t(stride) + size_t(lines);
        size_ = (bytes_ + page_ - 1) / page_ * page_;
        mem_ = static_cast<uint8_t*>(
            mmap(nullptr, size_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mem_, page_, PROT_NONE);
        mprotect(mem_ + page_ + size_, page_, PROT_NONE);
        origin_ = mem_ + page_ + size_ - bytes_;
    }
    ~Segment() { munmap(mem_, size_ + 2 * page_); }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    uint8_t& at(int line, int k) // k: 0..7 = P3..Q3
    {
        return vertical_ ? origin_[ptrdiff_t(line) * stride_ + k] : origin_[ptrdiff_t(k) * stride_ + line];
    }
    uint8_t* q0() { return vertical_ ? origin_ + 4 : origin_ + ptrdiff_t(4) * stride_; }
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(origin_, origin_ + bytes_); }
    void restore(const std::vector<uint8_t>& v) { std::memcpy(origin_, v.data(), v.size()); }

private:
    bool vertical_;
    int32_t stride_;
    size_t page_ = 0, bytes_ = 0, size_ = 0;
    uint8_t* mem_ = nullptr;
    uint8_t* origin_ = nullptr;
};

struct Kernels {
    svac_loop_filter_fn portable;
    std::vector<svac_loop_filter_fn> vector;
};

Kernels kernels(bool vertical)
{
    SVAC_Dsp ssse3{};
    svac_dsp_install(&ssse3, SVAC_CPU_SSSE3_BIT);
    if (vertical)
        return {svac_lf_luma_ver8, {svac_lf_luma_ver8_sse2, ssse3.loop_filter[SVAC_LF_LUMA_VER][SVAC_DSP_ROW_8]}};
    return {svac_lf_luma_hor8, {svac_lf_luma_hor8_sse2, ssse3.loop_filter[SVAC_LF_LUMA_HOR][SVAC_DSP_ROW_8]}};
}

// Runs the portable kernel and each vector kernel from the segment's present samples.
::testing::AssertionResult same_as_portable(Segment& seg, const Kernels& k, int32_t stride, int alpha, int beta,
                                            const uint8_t* tc0, const uint8_t* bs)
{
    const std::vector<uint8_t> start = seg.snapshot();
    k.portable(seg.q0(), stride, alpha, beta, tc0, bs);
    const std::vector<uint8_t> want = seg.snapshot();
    for (size_t v = 0; v < k.vector.size(); ++v) {
        seg.restore(start);
        k.vector[v](seg.q0(), stride, alpha, beta, tc0, bs);
        if (seg.snapshot() != want)
            return ::testing::AssertionFailure() << (v == 0 ? "sse2" : "ssse3") << " alpha " << alpha << " beta "
                                                 << beta << " tc0 " << int(tc0[0]) << "," << int(tc0[1]) << " bs "
                                                 << int(bs[0]) << int(bs[1]);
    }
    return ::testing::AssertionSuccess();
}

// Every (Q0 - P0, P1 - Q1) pair, 16 lines per call, with every line passing the edge
// tests (thresholds 256) and P2, Q2, P3, Q3 random, so the clipping value varies by line.
// The SSE2 and SSSE3 chroma pair kernels on the segments cb and cr (restored in between)
// against the portable single-plane kernel run on each.
::testing::AssertionResult chroma_pair_equals_singles(bool vertical, Segment& cb, Segment& cr, int32_t stride,
                                                      int alpha, int beta, const uint8_t* tc0, const uint8_t* bs)
{
    const svac_loop_filter_fn single = vertical ? svac_lf_chroma_ver8 : svac_lf_chroma_hor8;
    const svac_loop_filter_pair_fn pairs[] = {vertical ? svac_lf_chroma_pair_ver8_sse2 : svac_lf_chroma_pair_hor8_sse2,
                                              vertical ? svac_lf_chroma_pair_ver8_ssse3 : svac_lf_chroma_pair_hor8_ssse3};
    const std::vector<uint8_t> cb0 = cb.snapshot(), cr0 = cr.snapshot();
    single(cb.q0(), stride, alpha, beta, tc0, bs);
    single(cr.q0(), stride, alpha, beta, tc0, bs);
    const std::vector<uint8_t> want_cb = cb.snapshot(), want_cr = cr.snapshot();
    for (auto pair : pairs) {
        cb.restore(cb0);
        cr.restore(cr0);
        pair(cb.q0(), cr.q0(), stride, alpha, beta, tc0, bs);
        if (cb.snapshot() != want_cb || cr.snapshot() != want_cr)
            return ::testing::AssertionFailure()
                   << (pair == pairs[0] ? "sse2" : "ssse3") << " alpha " << alpha << " beta " << beta << " tc0 "
                   << int(tc0[0]) << "," << int(tc0[1]) << " bs " << int(bs[0]) << int(bs[1]);
    }
    return ::testing::AssertionSuccess();
}

TEST(KernelByteLaneLoopFilter, EveryDifferencePairAtEveryClippingValue)
{
    std::mt19937 rng(2718);
    for (bool vertical : {false, true}) {
        const Kernels k = kernels(vertical);
        const int32_t stride = vertical ? 24 : 40;
        Segment seg(vertical, stride);
        for (int t : {0, 1, 2, 3, 4, 5, 6, 7, 13, 31, 63, 64, 65, 130, 255}) {
            const uint8_t tc0[2] = {uint8_t(t), uint8_t(t == 255 ? 0 : (t + 3) % 8)};
            const uint8_t bs[2] = {uint8_t(1 + t % 2), 2};
            int line = 0;
            for (int d = -255; d <= 255; ++d)
                for (int e = -255; e <= 255; ++e) {
                    const int p0 = d >= 0 ? int(rng() % unsigned(256 - d)) : -d + int(rng() % unsigned(256 + d));
                    const int p1 = e >= 0 ? e + int(rng() % unsigned(256 - e)) : int(rng() % unsigned(256 + e));
                    const int vals[8] = {int(rng() % 256), int(rng() % 256), p1, p0, p0 + d, p1 - e, int(rng() % 256),
                                         int(rng() % 256)};
                    for (int s = 0; s < 8; ++s)
                        seg.at(line, s) = uint8_t(vals[s]);
                    if (++line == 16 || (d == 255 && e == 255)) {
                        ASSERT_TRUE(same_as_portable(seg, k, stride, 256, 256, tc0, bs)) << "vertical " << vertical;
                        line = 0;
                    }
                }
        }
    }
}

// The 8-bit normal-filter entries (SSE2, SSSE3; luma and chroma pairs, both directions)
// over their whole domain: a first strength below 3 with any second (one half off
// included), clipping values 0..64, alpha and beta 1..256 (the ends included), lines
// random around a step so that some pass the edge tests and some fail. Each equals the
// portable kernel (on each plane for the pairs).
TEST(KernelByteLaneLoopFilter, NormalFilterEntriesEqualThePortableKernels)
{
    std::mt19937 rng(2719);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    for (bool vertical : {false, true}) {
        const int32_t stride = vertical ? 24 : 40;
        Segment luma(vertical, stride), cb(vertical, stride, 8), cr(vertical, stride, 8);
        const svac_loop_filter_fn luma_entries[] = {
            vertical ? svac_lf_luma_normal_ver8_sse2 : svac_lf_luma_normal_hor8_sse2,
            vertical ? svac_lf_luma_normal_ver8_ssse3 : svac_lf_luma_normal_hor8_ssse3};
        const svac_loop_filter_pair_fn pair_entries[] = {
            vertical ? svac_lf_chroma_pair_normal_ver8_sse2 : svac_lf_chroma_pair_normal_hor8_sse2,
            vertical ? svac_lf_chroma_pair_normal_ver8_ssse3 : svac_lf_chroma_pair_normal_hor8_ssse3};
        const svac_loop_filter_fn luma_portable = vertical ? svac_lf_luma_ver8 : svac_lf_luma_hor8;
        const svac_loop_filter_fn chroma_portable = vertical ? svac_lf_chroma_ver8 : svac_lf_chroma_hor8;
        auto fill = [&](Segment& seg, int lines) {
            const int base = rnd(256), step = rnd(40) - 20, spread = 1 + rnd(12);
            for (int line = 0; line < lines; ++line)
                for (int k = 0; k < 8; ++k) {
                    const int v = base + (k >= 4 ? step : 0) + rnd(spread) - spread / 2;
                    seg.at(line, k) = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
                }
        };
        for (int iter = 0; iter < 6000; ++iter) {
            const uint8_t bs[2] = {uint8_t(rnd(3)), uint8_t(rnd(4))};
            const uint8_t tc0[2] = {uint8_t(iter % 7 == 0 ? 64 : rnd(65)), uint8_t(iter % 11 == 0 ? 64 : rnd(8))};
            auto threshold = [&] { return rnd(8) == 0 ? (rnd(2) ? 1 : 256) : 1 + rnd(rnd(2) ? 256 : 24); };
            const int alpha = threshold(), beta = threshold();
            fill(luma, 16);
            const std::vector<uint8_t> start = luma.snapshot();
            luma_portable(luma.q0(), stride, alpha, beta, tc0, bs);
            const std::vector<uint8_t> want = luma.snapshot();
            for (svac_loop_filter_fn entry : luma_entries) {
                luma.restore(start);
                entry(luma.q0(), stride, alpha, beta, tc0, bs);
                ASSERT_TRUE(luma.snapshot() == want) << "luma, vertical " << vertical << " alpha " << alpha << " beta "
                                                     << beta << " tc0 " << int(tc0[0]) << "," << int(tc0[1]) << " bs "
                                                     << int(bs[0]) << int(bs[1]) << (entry == luma_entries[0] ? " sse2" : " ssse3");
            }
            fill(cb, 8);
            fill(cr, 8);
            const std::vector<uint8_t> cb0 = cb.snapshot(), cr0 = cr.snapshot();
            chroma_portable(cb.q0(), stride, alpha, beta, tc0, bs);
            chroma_portable(cr.q0(), stride, alpha, beta, tc0, bs);
            const std::vector<uint8_t> want_cb = cb.snapshot(), want_cr = cr.snapshot();
            for (svac_loop_filter_pair_fn entry : pair_entries) {
                cb.restore(cb0);
                cr.restore(cr0);
                entry(cb.q0(), cr.q0(), stride, alpha, beta, tc0, bs);
                ASSERT_TRUE(cb.snapshot() == want_cb && cr.snapshot() == want_cr)
                    << "chroma pair, vertical " << vertical << " alpha " << alpha << " beta " << beta << " tc0 "
                    << int(tc0[0]) << "," << int(tc0[1]) << " bs " << int(bs[0]) << int(bs[1])
                    << (entry == pair_entries[0] ? " sse2" : " ssse3");
            }
        }
    }
}

// The strong filter: per line, the six samples one side's filters read (P3, P2, P1, P0,
// Q0, Q1, or mirrored Q3..P1) take every combination of low three bits over a random base
// (near 0 and 255 too), the other two random near it. Thresholds 256 pass every line with
// the long filters; the tables' thresholds mix long, short and unfiltered lines.
TEST(KernelByteLaneLoopFilter, StrongFilterOverEveryLowBitCombination)
{
    std::mt19937 rng(1414);
    const uint8_t bs[2] = {3, 3}, tc0[2] = {0, 0};
    const int thresholds[][2] = {{256, 256}, {40, 12}, {13, 4}, {255, 20}};
    for (bool vertical : {false, true}) {
        const Kernels k = kernels(vertical);
        const int32_t stride = vertical ? 24 : 40;
        Segment seg(vertical, stride);
        for (bool mirrored : {false, true})
            for (const auto& t : thresholds) {
                int line = 0, base = 0;
                for (int combo = 0; combo < (1 << 18); ++combo) {
                    if (line == 0) {
                        const unsigned pick = rng() % 8;
                        base = pick == 0 ? 0 : (pick == 1 ? 248 : int(rng() % 241));
                    }
                    int v[8];
                    for (int i = 0; i < 6; ++i)
                        v[i] = base + ((combo >> (3 * i)) & 7);
                    v[6] = base + int(rng() % 8);
                    v[7] = base + int(rng() % 8);
                    for (int s = 0; s < 8; ++s)
                        seg.at(line, mirrored ? 7 - s : s) = uint8_t(v[s]);
                    if (++line == 16) {
                        ASSERT_TRUE(same_as_portable(seg, k, stride, t[0], t[1], tc0, bs))
                            << "vertical " << vertical << " mirrored " << mirrored;
                        line = 0;
                    }
                }
            }
    }
}

// The strong filter with steps across the edge and thresholds outside the tables: lines
// fail the edge tests, take the short filters or the long ones by their own samples.
TEST(KernelByteLaneLoopFilter, StrongFilterAtSteps)
{
    std::mt19937 rng(1732);
    const uint8_t bs[2] = {3, 3}, tc0[2] = {0, 0};
    const int thresholds[] = {-70000, -3, 0, 1, 2, 5, 9, 30, 63, 64, 65, 127, 255, 256, 1000, 32767};
    for (bool vertical : {false, true}) {
        const Kernels k = kernels(vertical);
        const int32_t stride = 29;
        Segment seg(vertical, stride);
        for (int alpha : thresholds)
            for (int beta : thresholds)
                for (int iter = 0; iter < 6; ++iter) {
                    for (int line = 0; line < 16; ++line) {
                        const int base = int(rng() % 256), step = int(rng() % 161) - 80, spread = 1 + iter * 6;
                        for (int s = 0; s < 8; ++s) {
                            int v = base + (s >= 4 ? step : 0) + int(rng() % unsigned(spread)) - spread / 2;
                            if (iter == 5 && rng() % 4 == 0)
                                v = rng() % 2 ? 0 : 255;
                            seg.at(line, s) = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
                        }
                    }
                    ASSERT_TRUE(same_as_portable(seg, k, stride, alpha, beta, tc0, bs)) << "vertical " << vertical;
                }
    }
}

// Thresholds the tables never give still follow the portable kernel: 0 and negative
// values pass nothing, values above 255 pass every difference.
TEST(KernelByteLaneLoopFilter, ThresholdsOutsideTheTables)
{
    std::mt19937 rng(3141);
    const int thresholds[] = {-70000, -5, 0, 1, 2, 3, 17, 128, 254, 255, 256, 257, 1000, 32767};
    const std::array<uint8_t, 2> bs_pairs[] = {{1, 1}, {2, 0}, {0, 1}, {2, 2}};
    for (bool vertical : {false, true}) {
        const Kernels k = kernels(vertical);
        const int32_t stride = 33;
        Segment seg(vertical, stride);
        for (int alpha : thresholds)
            for (int beta : thresholds)
                for (const auto& bs : bs_pairs)
                    for (int iter = 0; iter < 4; ++iter) {
                        // Lines near a level, some with large steps, some at the range's ends.
                        const int base = int(rng() % 256);
                        for (int line = 0; line < 16; ++line)
                            for (int s = 0; s < 8; ++s) {
                                int v = iter == 0 ? int(rng() % 256) : base + int(rng() % 41) - 20;
                                if (iter == 3 && rng() % 3 == 0)
                                    v = rng() % 2 ? 0 : 255;
                                seg.at(line, s) = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
                            }
                        const uint8_t tc0[2] = {uint8_t(rng() % 8), uint8_t(rng() % 8)};
                        ASSERT_TRUE(same_as_portable(seg, k, stride, alpha, beta, tc0, bs.data()))
                            << "vertical " << vertical;
                    }
    }
}

// A horizontal segment whose second half has strength 0 keeps those columns on a
// read-only page: the kernels may store only the first half's eight bytes of a row.
TEST(KernelByteLaneLoopFilter, HorizontalHalfWithZeroStrengthIsNotStored)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const int32_t stride = int32_t(2 * page);
    // Eight rows, two pages each: a row's columns 0..7 end an even page, its columns
    // 8..15 begin the odd page after it.
    const size_t size = 16 * page;
    uint8_t* mem = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    uint8_t* col0 = mem + page - 8;
    std::mt19937 rng(1618);
    const Kernels k = kernels(false);
    for (int iter = 0; iter < 64; ++iter) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 16; ++c)
                col0[ptrdiff_t(r) * stride + c] = uint8_t(100 + rng() % 12);
        std::vector<uint8_t> start(size);
        std::memcpy(start.data(), mem, size);
        const uint8_t tc0[2] = {uint8_t(rng() % 8), uint8_t(rng() % 8)};
        const uint8_t bs[2] = {uint8_t(1 + iter % 2), 0};
        k.portable(col0 + ptrdiff_t(4) * stride, stride, 40, 12, tc0, bs);
        std::vector<uint8_t> want(size);
        std::memcpy(want.data(), mem, size);
        for (auto fn : k.vector) {
            std::memcpy(mem, start.data(), size);
            for (int r = 0; r < 8; ++r)
                mprotect(mem + size_t(2 * r + 1) * page, page, PROT_READ);
            fn(col0 + ptrdiff_t(4) * stride, stride, 40, 12, tc0, bs);
            for (int r = 0; r < 8; ++r)
                mprotect(mem + size_t(2 * r + 1) * page, page, PROT_READ | PROT_WRITE);
            ASSERT_EQ(0, std::memcmp(mem, want.data(), size)) << iter;
        }
    }
    munmap(mem, size);
}

// The chroma pair kernels against the portable chroma kernel on each plane: cb's lines
// carry every (Q0 - P0, P1 - Q1) pair in turn, cr's the same pairs mirrored.
TEST(KernelByteLaneLoopFilter, ChromaPairsOverEveryDifferencePair)
{
    std::mt19937 rng(5772);
    SVAC_Dsp ssse3{};
    svac_dsp_install(&ssse3, SVAC_CPU_SSSE3_BIT);
    for (bool vertical : {false, true}) {
        const int32_t stride = 20;
        Segment cb(vertical, stride, 8), cr(vertical, stride, 8);
        auto check = [&](int alpha, int beta, const uint8_t* tc0, const uint8_t* bs) {
            return chroma_pair_equals_singles(vertical, cb, cr, stride, alpha, beta, tc0, bs);
        };
        for (int t : {0, 3, 7, 64, 65, 200}) {
            const uint8_t tc0[2] = {uint8_t(t), uint8_t((t + 5) % 8)};
            const uint8_t bs[2] = {uint8_t(1 + t % 2), uint8_t(t % 3)};
            int line = 0;
            for (int d = -255; d <= 255; ++d)
                for (int e = -255; e <= 255; ++e) {
                    const int p0 = d >= 0 ? int(rng() % unsigned(256 - d)) : -d + int(rng() % unsigned(256 + d));
                    const int p1 = e >= 0 ? e + int(rng() % unsigned(256 - e)) : int(rng() % unsigned(256 + e));
                    const int vals[8] = {int(rng() % 256), int(rng() % 256), p1, p0, p0 + d, p1 - e, int(rng() % 256),
                                         int(rng() % 256)};
                    for (int k = 0; k < 8; ++k) {
                        cb.at(line, k) = uint8_t(vals[k]);
                        cr.at(line, 7 - k) = uint8_t(255 - vals[k]);
                    }
                    if (++line == 8 || (d == 255 && e == 255)) {
                        ASSERT_TRUE(check(256, 256, tc0, bs)) << "vertical " << vertical;
                        line = 0;
                    }
                }
        }
        // Thresholds outside the tables, on lines near a level.
        for (int alpha : {-3, 0, 1, 9, 255, 256, 4000})
            for (int beta : {-3, 0, 1, 4, 255, 256, 4000})
                for (int iter = 0; iter < 8; ++iter) {
                    const int base = int(rng() % 256);
                    for (int line = 0; line < 8; ++line)
                        for (int k = 0; k < 8; ++k) {
                            const int v = base + int(rng() % 31) - 15;
                            cb.at(line, k) = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
                            cr.at(line, k) = uint8_t(rng() % 2 ? cb.at(line, k) : rng() % 256);
                        }
                    const uint8_t tc0[2] = {uint8_t(rng() % 8), uint8_t(rng() % 8)};
                    const uint8_t bs[2] = {uint8_t(iter % 3), uint8_t(1 + iter % 2)};
                    ASSERT_TRUE(check(alpha, beta, tc0, bs)) << "vertical " << vertical;
                }
    }
}

// The chroma pairs' strong filter (strength 3, in byte lanes like the luma one) against
// the portable chroma kernel on each plane: per line, the five samples a side's P0 filters
// read (P2, P1, P0, Q0, Q1, or mirrored) take every combination of their low three bits
// over a random base near the line's level, cb with the P side's, cr with the Q side's;
// then steps across the edge at thresholds outside the tables. A one-sided error in any
// rounding (the eighths' carry, the means of four) shows on some combination.
TEST(KernelByteLaneLoopFilter, ChromaPairStrongFilterOverLowBitsAndSteps)
{
    std::mt19937 rng(2236);
    const uint8_t bs[2] = {3, 3}, tc0[2] = {0, 0};
    for (bool vertical : {false, true}) {
        const int32_t stride = 23;
        Segment cb(vertical, stride, 8), cr(vertical, stride, 8);
        auto check = [&](int alpha, int beta) {
            return chroma_pair_equals_singles(vertical, cb, cr, stride, alpha, beta, tc0, bs);
        };
        const int table_thresholds[][2] = {{256, 256}, {40, 12}, {13, 4}, {255, 20}};
        for (const auto& t : table_thresholds) {
            int line = 0, base = 0;
            for (int combo = 0; combo < (1 << 15); ++combo) {
                if (line == 0) {
                    const unsigned pick = rng() % 8;
                    base = pick == 0 ? 0 : (pick == 1 ? 248 : int(rng() % 241));
                }
                // Samples 1..5 (P2..Q1) from the combination, 0, 6, 7 near the base.
                int v[8];
                for (int i = 0; i < 8; ++i)
                    v[i] = base + (i >= 1 && i <= 5 ? (combo >> (3 * (i - 1))) & 7 : int(rng() % 8));
                for (int k = 0; k < 8; ++k) {
                    cb.at(line, k) = uint8_t(v[k]);
                    cr.at(line, 7 - k) = uint8_t(v[k]);
                }
                if (++line == 8) {
                    ASSERT_TRUE(check(t[0], t[1])) << "vertical " << vertical;
                    line = 0;
                }
            }
        }
        const int thresholds[] = {-70000, -3, 0, 1, 2, 5, 9, 30, 63, 64, 65, 127, 255, 256, 1000, 32767};
        for (int alpha : thresholds)
            for (int beta : thresholds)
                for (int iter = 0; iter < 4; ++iter) {
                    for (int line = 0; line < 8; ++line) {
                        const int base = int(rng() % 256), step = int(rng() % 161) - 80, spread = 1 + iter * 8;
                        for (int k = 0; k < 8; ++k) {
                            int v = base + (k >= 4 ? step : 0) + int(rng() % unsigned(spread)) - spread / 2;
                            if (iter == 3 && rng() % 4 == 0)
                                v = rng() % 2 ? 0 : 255;
                            cb.at(line, k) = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
                            cr.at(line, 7 - k) = uint8_t(rng() % 4 ? cb.at(line, k) : rng() % 256);
                        }
                    }
                    ASSERT_TRUE(check(alpha, beta)) << "vertical " << vertical;
                }
    }
}

} // namespace

#endif
}  // namespace KernelByteLaneLoopFilterTest_cpp
