// The chroma pair kernels (SSE2 and SSSE3, 8 and 10 bits, vertical and horizontal edges)
// against the portable chroma kernel called on cb, then on cr, byte for byte: every
// strength pair, alpha / beta over the decoder's range, every tc0, each plane's segment
// between guard pages of its own (a read before the first sample or past the last one
// faults), bS {0, 0} on read-only planes; and the installers pair each vector chroma
// kernel with its pair kernel, so the deblocking driver takes them.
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
namespace KernelChromaPairLoopFilterTest_cpp {
namespace {

// One plane's segment (8 x 8 samples around the edge) in a mapping whose first and last
// readable bytes are the segment's.
class Plane {
public:
    Plane(bool vertical, bool wide, int32_t stride) : vertical_(vertical), wide_(wide), stride_(stride)
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        bytes_ = size_t(7) * size_t(stride) + 8 * sample();
        size_ = (bytes_ + page_ - 1) / page_ * page_;
        mem_ = static_cast<uint8_t*>(
            mmap(nullptr, size_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mem_, page_, PROT_NONE);
        mprotect(mem_ + page_ + size_, page_, PROT_NONE);
    }
    ~Plane() { munmap(mem_, size_ + 2 * page_); }
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;

    size_t sample() const { return wide_ ? 2 : 1; }
    uint8_t* origin(bool back) { return back ? mem_ + page_ + size_ - bytes_ : mem_ + page_; }
    uint8_t* q0(bool back) { return origin(back) + (vertical_ ? 4 * ptrdiff_t(sample()) : ptrdiff_t(4) * stride_); }
    std::vector<uint8_t> snapshot(bool back) { return std::vector<uint8_t>(origin(back), origin(back) + bytes_); }
    void restore(bool back, const std::vector<uint8_t>& v) { std::memcpy(origin(back), v.data(), v.size()); }
    void protect(bool read_only) { mprotect(mem_ + page_, size_, read_only ? PROT_READ : PROT_READ | PROT_WRITE); }

    // Random levels, or a base with small steps (edges that pass the tests), at the sample
    // range's ends now and then.
    std::vector<uint8_t> random(std::mt19937& rng)
    {
        std::vector<uint8_t> v(bytes_);
        const int maxv = wide_ ? 1023 : 255;
        const int style = int(rng() % 3);
        const int base = style == 2 ? (rng() % 2 ? 0 : maxv) : int(rng() % unsigned(maxv + 1));
        const int spread = wide_ ? 4 : 1;
        for (size_t i = 0; i + sample() <= v.size(); i += sample()) {
            int s = style == 0 ? int(rng() % unsigned(maxv + 1)) : base + (int(rng() % 9) - 4) * spread;
            s = s < 0 ? 0 : (s > maxv ? maxv : s);
            if (wide_) {
                const uint16_t w = uint16_t(s);
                std::memcpy(&v[i], &w, 2);
            } else {
                v[i] = uint8_t(s);
            }
        }
        return v;
    }

private:
    bool vertical_, wide_;
    int32_t stride_;
    size_t page_ = 0, bytes_ = 0, size_ = 0;
    uint8_t* mem_ = nullptr;
};

svac_loop_filter_fn portable(bool vertical, bool wide)
{
    if (wide)
        return vertical ? svac_lf_chroma_ver10 : svac_lf_chroma_hor10;
    return vertical ? svac_lf_chroma_ver8 : svac_lf_chroma_hor8;
}

svac_loop_filter_pair_fn sse2_pair(bool vertical, bool wide)
{
    if (wide)
        return vertical ? svac_lf_chroma_pair_ver10_sse2 : svac_lf_chroma_pair_hor10_sse2;
    return vertical ? svac_lf_chroma_pair_ver8_sse2 : svac_lf_chroma_pair_hor8_sse2;
}

svac_loop_filter_pair_fn ssse3_pair(bool vertical, bool wide)
{
    if (wide)
        return vertical ? svac_lf_chroma_pair_ver10_ssse3 : svac_lf_chroma_pair_hor10_ssse3;
    return vertical ? svac_lf_chroma_pair_ver8_ssse3 : svac_lf_chroma_pair_hor8_ssse3;
}

struct Case {
    std::array<uint8_t, 2> bs, tc0;
    int alpha, beta;
};

// Portable on cb then cr against each pair kernel, from the same start.
void compare(Plane& cb, Plane& cr, bool vertical, bool wide, int32_t stride, bool back, std::mt19937& rng,
             const Case& c)
{
    const std::vector<uint8_t> start_cb = cb.random(rng), start_cr = cr.random(rng);
    cb.restore(back, start_cb);
    cr.restore(back, start_cr);
    const svac_loop_filter_fn one = portable(vertical, wide);
    one(cb.q0(back), stride, c.alpha, c.beta, c.tc0.data(), c.bs.data());
    one(cr.q0(back), stride, c.alpha, c.beta, c.tc0.data(), c.bs.data());
    const std::vector<uint8_t> want_cb = cb.snapshot(back), want_cr = cr.snapshot(back);
    for (bool ssse3 : {false, true}) {
        cb.restore(back, start_cb);
        cr.restore(back, start_cr);
        const svac_loop_filter_pair_fn pair = ssse3 ? ssse3_pair(vertical, wide) : sse2_pair(vertical, wide);
        pair(cb.q0(back), cr.q0(back), stride, c.alpha, c.beta, c.tc0.data(), c.bs.data());
        ASSERT_EQ(cb.snapshot(back), want_cb) << (ssse3 ? "ssse3" : "sse2") << (vertical ? " vertical" : " horizontal")
                                              << (wide ? " 10-bit" : " 8-bit") << " bs " << int(c.bs[0]) << int(c.bs[1])
                                              << " alpha " << c.alpha << " beta " << c.beta;
        ASSERT_EQ(cr.snapshot(back), want_cr) << (ssse3 ? "ssse3" : "sse2") << (vertical ? " vertical" : " horizontal")
                                              << (wide ? " 10-bit" : " 8-bit") << " bs " << int(c.bs[0]) << int(c.bs[1])
                                              << " alpha " << c.alpha << " beta " << c.beta;
    }
}

TEST(KernelChromaPairLoopFilter, EqualsThePortableKernelOnEachPlane)
{
    std::mt19937 rng(9090);
    const std::array<uint8_t, 2> bs_pairs[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}, {0, 2},
                                               {2, 2}, {1, 2}, {3, 3}, {3, 0}, {2, 0}};
    for (bool wide : {false, true})
        for (bool vertical : {false, true})
            for (int32_t stride : {32, 70, 1984}) {
                const int shift = wide ? 2 : 0;
                Plane cb(vertical, wide, stride), cr(vertical, wide, stride);
                for (const auto& bs : bs_pairs)
                    for (int a = 1; a <= 255; a += 23)
                        for (int b = 1; b <= 20; b += 3)
                            for (bool back : {false, true}) {
                                const Case c{bs,
                                             {uint8_t((rng() % 8) << shift), uint8_t((rng() % 8) << shift)},
                                             a << shift,
                                             b << shift};
                                compare(cb, cr, vertical, wide, stride, back, rng, c);
                                if (HasFatalFailure())
                                    return;
                            }
                // Every tc0 pair on normal edges.
                for (int t0 = 0; t0 < 8; ++t0)
                    for (int t1 = 0; t1 < 8; ++t1) {
                        const Case c{{uint8_t(1 + rng() % 2), uint8_t(rng() % 3)},
                                     {uint8_t(t0 << shift), uint8_t(t1 << shift)},
                                     int(1 + rng() % 255) << shift,
                                     int(1 + rng() % 20) << shift};
                        compare(cb, cr, vertical, wide, stride, true, rng, c);
                        if (HasFatalFailure())
                            return;
                    }
            }
}

// Thresholds off the decoder's tables: the pair kernels set up alpha, beta and the strong
// filter's limit (alpha >> 2) + 2 apart from the per-plane kernels, with one path for the
// tables' range and one that bounds the rest. Both must leave what the portable kernel
// leaves on each plane: above 32767 and up to INT32_MAX every line passes, at 0 and below
// none, and the values around 16 bits' edges and the limit's 256 and 8192 stay exact.
TEST(KernelChromaPairLoopFilter, ThresholdsOffTheTablesEqualThePortableKernel)
{
    std::mt19937 rng(9092);
    const int32_t values[] = {INT32_MIN, -65536, -32769, -32768, -1, 0, 1, 2, 1019, 1020, 1023, 1024,
                              32764, 32767, 32768, 32771, 65535, 65536, 1 << 20, INT32_MAX};
    const std::array<uint8_t, 2> bs_pairs[] = {{3, 3}, {2, 1}, {0, 2}, {1, 0}};
    for (bool wide : {false, true})
        for (bool vertical : {false, true}) {
            Plane cb(vertical, wide, 48), cr(vertical, wide, 48);
            for (const auto& bs : bs_pairs)
                for (int32_t alpha : values)
                    for (int32_t beta : {values[int(rng() % std::size(values))], int32_t(4 + rng() % 60), INT32_MAX}) {
                        const Case c{bs, {uint8_t(rng() % 256), uint8_t(rng() % 256)}, alpha, beta};
                        compare(cb, cr, vertical, wide, 48, rng() % 2 != 0, rng, c);
                        if (HasFatalFailure())
                            return;
                    }
        }
}

// bS {0, 0} touches neither plane: both may be read-only.
TEST(KernelChromaPairLoopFilter, ZeroStrengthsStoreNothing)
{
    std::mt19937 rng(9091);
    const uint8_t bs[2] = {0, 0}, tc0[2] = {4, 4};
    for (bool wide : {false, true})
        for (bool vertical : {false, true}) {
            Plane cb(vertical, wide, 64), cr(vertical, wide, 64);
            cb.restore(false, cb.random(rng));
            cr.restore(false, cr.random(rng));
            cb.protect(true);
            cr.protect(true);
            sse2_pair(vertical, wide)(cb.q0(false), cr.q0(false), 64, 200, 20, tc0, bs);
            ssse3_pair(vertical, wide)(cb.q0(false), cr.q0(false), 64, 200, 20, tc0, bs);
            cb.protect(false);
            cr.protect(false);
        }
}

// The installers pair each vector chroma kernel with its pair kernel (a table whose
// chroma slots hold other functions, as the driver tests' recorders, is filtered plane by
// plane).
TEST(KernelChromaPairLoopFilter, InstallersPairTheVectorChromaKernels)
{
    SVAC_Dsp plain{}, ssse3{};
    svac_dsp_install(&plain, 0);
    svac_dsp_install(&ssse3, SVAC_CPU_SSSE3_BIT);
    const int kinds[2] = {SVAC_LF_CHROMA_VER, SVAC_LF_CHROMA_HOR};
    for (int d = 0; d < 2; ++d)
        for (int row : {int(SVAC_DSP_ROW_8), int(SVAC_DSP_ROW_10)}) {
            const bool vertical = d == 0, wide = row == SVAC_DSP_ROW_10;
            EXPECT_EQ(plain.loop_filter_pair_of[d][row], plain.loop_filter[kinds[d]][row]);
            EXPECT_EQ(plain.loop_filter_pair[d][row], sse2_pair(vertical, wide));
            EXPECT_EQ(ssse3.loop_filter_pair_of[d][row], ssse3.loop_filter[kinds[d]][row]);
            EXPECT_EQ(ssse3.loop_filter_pair[d][row], ssse3_pair(vertical, wide));
        }
}

} // namespace

#endif
}  // namespace KernelChromaPairLoopFilterTest_cpp
