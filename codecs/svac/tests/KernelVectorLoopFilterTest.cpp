// The vector loop-filter kernels (SSE2 and SSSE3 builds of one template) against the
// portable kernels called by name, byte for byte, at 8 and 10 bits: every strength pair,
// alpha / beta over the decoder's tables, every tc0, lines near the thresholds and at
// the sample range's ends, segments between guard pages (a read before P3 of the first
// line or past Q3 of the last faults), and rows of a half with strength 0 on read-only
// pages (the kernel may not store there).
#include "KernelSupport.h"
#include "loopfilter.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace KernelVectorLoopFilterTest_cpp {
namespace {

const int kKinds[] = {SVAC_LF_LUMA_VER, SVAC_LF_LUMA_HOR, SVAC_LF_CHROMA_VER, SVAC_LF_CHROMA_HOR};

bool luma_kind(int kind)
{
    return kind == SVAC_LF_LUMA_VER || kind == SVAC_LF_LUMA_HOR;
}
bool vertical_kind(int kind)
{
    return kind == SVAC_LF_LUMA_VER || kind == SVAC_LF_CHROMA_VER;
}

svac_loop_filter_fn portable(int kind, bool wide)
{
    static const svac_loop_filter_fn fns[2][4] = {
        {svac_lf_luma_ver8, svac_lf_luma_hor8, svac_lf_chroma_ver8, svac_lf_chroma_hor8},
        {svac_lf_luma_ver10, svac_lf_luma_hor10, svac_lf_chroma_ver10, svac_lf_chroma_hor10}};
    return fns[wide][kind];
}

svac_loop_filter_fn sse2(int kind, bool wide)
{
    static const svac_loop_filter_fn fns[2][4] = {
        {svac_lf_luma_ver8_sse2, svac_lf_luma_hor8_sse2, svac_lf_chroma_ver8_sse2, svac_lf_chroma_hor8_sse2},
        {svac_lf_luma_ver10_sse2, svac_lf_luma_hor10_sse2, svac_lf_chroma_ver10_sse2, svac_lf_chroma_hor10_sse2}};
    return fns[wide][kind];
}

// The segment (8 samples x lines for a vertical edge, lines x 8 rows for a horizontal
// one) in a mapping whose first and last readable bytes are the segment's.
class Guarded {
public:
    Guarded(int kind, bool wide, int32_t stride) : kind_(kind), wide_(wide), stride_(stride)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const int lines = luma_kind(kind) ? 16 : 8;
        const int rows = vertical_kind(kind) ? lines : 8;
        const int cols = vertical_kind(kind) ? 8 : lines;
        bytes_ = static_cast<size_t>(rows - 1) * size_t(stride) + size_t(cols) * sample();
        size_ = (bytes_ + page_ - 1) / page_ * page_;
        mem_ = static_cast<uint8_t*>(
            mmap(nullptr, size_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mem_, page_, PROT_NONE);
        mprotect(mem_ + page_ + size_, page_, PROT_NONE);
    }
    ~Guarded() { munmap(mem_, size_ + 2 * page_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    size_t sample() const { return wide_ ? 2 : 1; }
    uint8_t* origin(bool back) { return back ? mem_ + page_ + size_ - bytes_ : mem_ + page_; }
    uint8_t* q0(bool back)
    {
        return origin(back) + (vertical_kind(kind_) ? 4 * ptrdiff_t(sample()) : ptrdiff_t(4) * stride_);
    }
    std::vector<uint8_t> snapshot(bool back) { return std::vector<uint8_t>(origin(back), origin(back) + bytes_); }
    void restore(bool back, const std::vector<uint8_t>& v) { std::memcpy(origin(back), v.data(), v.size()); }
    // Makes the pages of picture rows [first, last] (from the front placement) read-only or
    // writable again; the stride must be a whole number of pages.
    void protect_rows(int first, int last, bool read_only)
    {
        mprotect(origin(false) + ptrdiff_t(first) * stride_, size_t(last - first + 1) * size_t(stride_),
                 read_only ? PROT_READ : PROT_READ | PROT_WRITE);
    }
    size_t page() const { return page_; }

    // Fills the segment: random levels, a base with small steps, or outliers, at the
    // sample range's ends now and then.
    void fill(std::vector<uint8_t>& mem, std::mt19937& rng)
    {
        const int maxv = wide_ ? 1023 : 255;
        const int style = int(rng() % 4);
        const int base = style == 3 ? (rng() % 2 ? 0 : maxv) : int(rng() % unsigned(maxv + 1));
        const int spread = wide_ ? 4 : 1;
        for (size_t i = 0; i + sample() <= mem.size(); i += sample()) {
            int v;
            if (style == 0)
                v = int(rng() % unsigned(maxv + 1));
            else if (style == 1 || style == 3)
                v = base + (int(rng() % 9) - 4) * spread;
            else
                v = (rng() % 4 == 0) ? int(rng() % unsigned(maxv + 1)) : base + (int(rng() % 31) - 15) * spread;
            v = v < 0 ? 0 : (v > maxv ? maxv : v);
            if (wide_) {
                const uint16_t s = uint16_t(v);
                std::memcpy(&mem[i], &s, 2);
            } else {
                mem[i] = uint8_t(v);
            }
        }
    }

private:
    int kind_;
    bool wide_;
    int32_t stride_;
    size_t page_ = 0, bytes_ = 0, size_ = 0;
    uint8_t* mem_ = nullptr;
};

struct Case {
    std::array<uint8_t, 2> bs, tc0;
    int alpha, beta;
};

// Runs the portable kernel and each vector kernel from the same start and compares.
void compare(Guarded& seg, int kind, bool wide, int32_t stride, bool back, const std::vector<uint8_t>& start,
             const Case& c, const std::vector<svac_loop_filter_fn>& vector_fns)
{
    seg.restore(back, start);
    portable(kind, wide)(seg.q0(back), stride, c.alpha, c.beta, c.tc0.data(), c.bs.data());
    const std::vector<uint8_t> want = seg.snapshot(back);
    for (size_t v = 0; v < vector_fns.size(); ++v) {
        seg.restore(back, start);
        vector_fns[v](seg.q0(back), stride, c.alpha, c.beta, c.tc0.data(), c.bs.data());
        ASSERT_EQ(seg.snapshot(back), want)
            << (v == 0 ? "sse2" : "ssse3") << " kind " << kind << (wide ? " 10-bit" : " 8-bit") << " stride "
            << stride << " bs " << int(c.bs[0]) << int(c.bs[1]) << " alpha " << c.alpha << " beta " << c.beta
            << " tc0 " << int(c.tc0[0]) << "," << int(c.tc0[1]);
    }
}

class KernelVectorLoopFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        svac_dsp_install(&plain_, 0);
        svac_dsp_install(&ssse3_, SVAC_CPU_SSSE3_BIT);
    }
    std::vector<svac_loop_filter_fn> vector_fns(int kind, bool wide) const
    {
        const int row = wide ? SVAC_DSP_ROW_10 : SVAC_DSP_ROW_8;
        return {sse2(kind, wide), ssse3_.loop_filter[kind][row]};
    }
    SVAC_Dsp plain_{}, ssse3_{};
};

TEST_F(KernelVectorLoopFilter, WordZeroTakesTheSse2KernelsAndSsse3ItsOwn)
{
    for (int kind : kKinds)
        for (bool wide : {false, true}) {
            const int row = wide ? SVAC_DSP_ROW_10 : SVAC_DSP_ROW_8;
            EXPECT_EQ(plain_.loop_filter[kind][row], sse2(kind, wide)) << kind;
            EXPECT_NE(ssse3_.loop_filter[kind][row], sse2(kind, wide)) << kind;
            EXPECT_NE(ssse3_.loop_filter[kind][row], portable(kind, wide)) << kind;
        }
}

TEST_F(KernelVectorLoopFilter, EqualsPortableOverStrengthsAndThresholds)
{
    std::mt19937 rng(4711);
    const std::array<uint8_t, 2> bs_pairs[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}, {0, 2}, {2, 2},
                                               {1, 2}, {3, 3}, {3, 0}, {3, 1}, {2, 0}};
    for (bool wide : {false, true})
        for (int kind : kKinds) {
            const int shift = wide ? 2 : 0;
            const auto fns = vector_fns(kind, wide);
            for (int32_t stride : {48, 70, 3904}) {
                Guarded seg(kind, wide, stride);
                const int alpha_step = stride == 48 ? 3 : 29;
                for (const auto& bs : bs_pairs)
                    for (int a = 1; a <= 255; a += alpha_step)
                        for (int b = 1; b <= 20; b += (stride == 48 ? 1 : 5))
                            for (bool back : {false, true}) {
                                std::vector<uint8_t> start = seg.snapshot(back);
                                seg.fill(start, rng);
                                const Case c{bs,
                                             {uint8_t((rng() % 8) << shift), uint8_t((rng() % 8) << shift)},
                                             a << shift,
                                             b << shift};
                                compare(seg, kind, wide, stride, back, start, c, fns);
                                if (HasFatalFailure())
                                    return;
                            }
            }
        }
}

TEST_F(KernelVectorLoopFilter, EveryTc0PairOnNormalEdges)
{
    std::mt19937 rng(4712);
    for (bool wide : {false, true})
        for (int kind : kKinds) {
            const int shift = wide ? 2 : 0;
            const auto fns = vector_fns(kind, wide);
            Guarded seg(kind, wide, 64);
            for (int t0 = 0; t0 < 8; ++t0)
                for (int t1 = 0; t1 < 8; ++t1)
                    for (int iter = 0; iter < 6; ++iter) {
                        std::vector<uint8_t> start = seg.snapshot(true);
                        seg.fill(start, rng);
                        const Case c{{uint8_t(rng() % 3), uint8_t(rng() % 3)},
                                     {uint8_t(t0 << shift), uint8_t(t1 << shift)},
                                     int(1 + rng() % 255) << shift,
                                     int(1 + rng() % 20) << shift};
                        compare(seg, kind, wide, 64, true, start, c, fns);
                        if (HasFatalFailure())
                            return;
                    }
        }
}

// The rows of a vertical segment's half with strength 0 lie on read-only pages: the
// kernels must filter the other half without storing there.
TEST_F(KernelVectorLoopFilter, HalfWithZeroStrengthIsNotStored)
{
    std::mt19937 rng(4713);
    const int32_t stride = int32_t(sysconf(_SC_PAGESIZE));
    for (bool wide : {false, true})
        for (int kind : {SVAC_LF_LUMA_VER, SVAC_LF_CHROMA_VER}) {
            const int half = luma_kind(kind) ? 8 : 4;
            const int shift = wide ? 2 : 0;
            const auto fns = vector_fns(kind, wide);
            Guarded seg(kind, wide, stride);
            for (int zero_half = 0; zero_half < 2; ++zero_half)
                for (int iter = 0; iter < 40; ++iter) {
                    std::vector<uint8_t> start = seg.snapshot(false);
                    seg.fill(start, rng);
                    Case c{{2, 2}, {uint8_t(3 << shift), uint8_t(3 << shift)}, 200 << shift, 20 << shift};
                    c.bs[zero_half] = 0;
                    c.bs[1 - zero_half] = uint8_t(1 + iter % 2);
                    seg.restore(false, start);
                    portable(kind, wide)(seg.q0(false), stride, c.alpha, c.beta, c.tc0.data(), c.bs.data());
                    const std::vector<uint8_t> want = seg.snapshot(false);
                    for (auto fn : fns) {
                        seg.restore(false, start);
                        seg.protect_rows(zero_half * half, zero_half * half + half - 1, true);
                        fn(seg.q0(false), stride, c.alpha, c.beta, c.tc0.data(), c.bs.data());
                        seg.protect_rows(zero_half * half, zero_half * half + half - 1, false);
                        ASSERT_EQ(seg.snapshot(false), want) << kind << " half " << zero_half;
                    }
                }
        }
}

// Thresholds beyond 16 bits, portable and vector kernels alike: any alpha or beta of 4096
// or more passes every line (and makes every strong line take the long taps), exactly as
// 4096 does; any of 0 or less passes none. A plain narrowing to 16 bits had made 32768
// and 65535 negative in the portable kernel (nothing filtered) and -40000 positive in the
// vector ones (everything filtered).
TEST_F(KernelVectorLoopFilter, ThresholdsBeyondSixteenBits)
{
    std::mt19937 rng(4714);
    const int32_t wide_open[] = {4096, 32767, 32768, 40000, 65535, 65536, 1 << 20, INT32_MAX};
    const int32_t shut[] = {0, -1, -4464, -32768, -40000, -65536, INT32_MIN};
    const std::array<uint8_t, 2> bs_pairs[] = {{2, 1}, {0, 2}, {3, 3}};
    for (bool wide : {false, true})
        for (int kind : kKinds) {
            const int shift = wide ? 2 : 0;
            std::vector<svac_loop_filter_fn> fns = vector_fns(kind, wide);
            fns.push_back(portable(kind, wide));
            Guarded seg(kind, wide, 40);
            for (const auto& bs : bs_pairs)
                for (int iter = 0; iter < 4; ++iter) {
                    std::vector<uint8_t> start = seg.snapshot(true);
                    seg.fill(start, rng);
                    const std::array<uint8_t, 2> tc0{uint8_t((rng() % 8) << shift), uint8_t((rng() % 8) << shift)};
                    seg.restore(true, start);
                    portable(kind, wide)(seg.q0(true), 40, 4096, 4096, tc0.data(), bs.data());
                    const std::vector<uint8_t> open = seg.snapshot(true);
                    for (size_t f = 0; f < fns.size(); ++f) {
                        const char* name = f == 0 ? "sse2" : (f == 1 ? "ssse3" : "portable");
                        for (int32_t big : wide_open)
                            for (const auto& [alpha, beta] : {std::pair{big, big}, std::pair{big, 4096},
                                                              std::pair{4096, big}}) {
                                seg.restore(true, start);
                                fns[f](seg.q0(true), 40, alpha, beta, tc0.data(), bs.data());
                                ASSERT_EQ(seg.snapshot(true), open) << name << " kind " << kind << " wide " << wide
                                                                    << " alpha " << alpha << " beta " << beta;
                            }
                        for (int32_t low : shut)
                            for (const auto& [alpha, beta] : {std::pair{low, 4096}, std::pair{4096, low}}) {
                                seg.restore(true, start);
                                fns[f](seg.q0(true), 40, alpha, beta, tc0.data(), bs.data());
                                ASSERT_EQ(seg.snapshot(true), start) << name << " kind " << kind << " wide " << wide
                                                                     << " alpha " << alpha << " beta " << beta;
                            }
                    }
                }
        }
}

} // namespace

#endif
}  // namespace KernelVectorLoopFilterTest_cpp
