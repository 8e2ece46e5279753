// SSSE3 loop-filter kernels against the portable ones, byte for byte: every bS pair,
// every alpha / beta / tc0 of the decoder's tables, random and near-threshold lines,
// read-only pictures for bS {0, 0}, guard pages around the segment.
#include "KernelSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace KernelSsse3LoopFilterTest_cpp {
namespace {

const int kKinds[] = {SVAC_LF_LUMA_VER, SVAC_LF_LUMA_HOR, SVAC_LF_CHROMA_VER, SVAC_LF_CHROMA_HOR};

bool is_luma(int kind)
{
    return kind == SVAC_LF_LUMA_VER || kind == SVAC_LF_LUMA_HOR;
}
bool is_vertical(int kind)
{
    return kind == SVAC_LF_LUMA_VER || kind == SVAC_LF_CHROMA_VER;
}

// A picture region of 8 x lines (vertical) or lines x 8 (horizontal) samples with Q0 at
// line 0, placed in a mapping whose first and last readable bytes are the segment's, so
// reads before P3 of line 0 or past Q3 of the last line fault.
class GuardedSegment {
public:
    GuardedSegment(int kind, int32_t stride) : kind_(kind), stride_(stride)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const int lines = is_luma(kind) ? 16 : 8;
        const int rows = is_vertical(kind) ? lines : 8;
        const int cols = is_vertical(kind) ? 8 : lines;
        bytes_ = static_cast<size_t>(rows - 1) * stride + cols;
        size_ = (bytes_ + page_ - 1) / page_ * page_;
        mem_ = static_cast<uint8_t*>(
            mmap(nullptr, size_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mem_, page_, PROT_NONE);
        mprotect(mem_ + page_ + size_, page_, PROT_NONE);
    }
    ~GuardedSegment() { munmap(mem_, size_ + 2 * page_); }
    GuardedSegment(const GuardedSegment&) = delete;
    GuardedSegment& operator=(const GuardedSegment&) = delete;

    // Top-left of the segment; back places its last byte before the trailing guard.
    uint8_t* origin(bool back) { return back ? mem_ + page_ + size_ - bytes_ : mem_ + page_; }
    uint8_t* q0(bool back)
    {
        return origin(back) + (is_vertical(kind_) ? 4 : static_cast<ptrdiff_t>(4) * stride_);
    }
    void protect(bool read_only) { mprotect(mem_ + page_, size_, read_only ? PROT_READ : PROT_READ | PROT_WRITE); }
    // The segment's bytes (rows between lines included).
    std::vector<uint8_t> snapshot(bool back) { return std::vector<uint8_t>(origin(back), origin(back) + bytes_); }
    void restore(bool back, const std::vector<uint8_t>& v) { std::memcpy(origin(back), v.data(), v.size()); }

private:
    int kind_;
    int32_t stride_;
    size_t page_ = 0, bytes_ = 0, size_ = 0;
    uint8_t* mem_ = nullptr;
};

// Lines near the filter's thresholds: a base level with small steps, random outliers.
void fill_lines(std::vector<uint8_t>& mem, std::mt19937& rng, int kind)
{
    const int style = static_cast<int>(rng() % 3);
    const int base = static_cast<int>(rng() % 256);
    for (auto& b : mem) {
        int v;
        if (style == 0)
            v = static_cast<int>(rng() % 256);
        else if (style == 1)
            v = base + static_cast<int>(rng() % 9) - 4;
        else
            v = (rng() % 4 == 0) ? static_cast<int>(rng() % 256) : base + static_cast<int>(rng() % 31) - 15;
        b = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    (void)kind;
}

TEST(KernelSsse3LoopFilter, EqualsPortableOverEveryStrengthAndThreshold)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    std::mt19937 rng(2321);
    const std::array<uint8_t, 2> bs_pairs[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}, {0, 2}, {2, 2},
                                               {1, 2}, {3, 3}, {3, 0}, {3, 1}, {2, 0}};
    for (int kind : kKinds) {
        const svac_loop_filter_fn fp = portable.loop_filter[kind][SVAC_DSP_ROW_8];
        const svac_loop_filter_fn fv = vector.loop_filter[kind][SVAC_DSP_ROW_8];
        ASSERT_NE(fp, fv);
        // The full sweep at a narrow stride; wide strides with a coarser one.
        for (int32_t stride : {24, 37, 1952}) {
            GuardedSegment seg(kind, stride);
            const int alpha_step = stride == 24 ? 1 : 23;
            for (const auto& bs : bs_pairs)
                for (int alpha = 1; alpha <= 255; alpha += alpha_step)
                    for (int beta = 1; beta <= 20; beta += (stride == 24 ? 1 : 4))
                        for (bool back : {false, true}) {
                            std::vector<uint8_t> start = seg.snapshot(back);
                            fill_lines(start, rng, kind);
                            const std::array<uint8_t, 2> tc0 = {static_cast<uint8_t>(rng() % 8),
                                                                static_cast<uint8_t>(rng() % 8)};
                            seg.restore(back, start);
                            fp(seg.q0(back), stride, alpha, beta, tc0.data(), bs.data());
                            const std::vector<uint8_t> want = seg.snapshot(back);
                            seg.restore(back, start);
                            fv(seg.q0(back), stride, alpha, beta, tc0.data(), bs.data());
                            ASSERT_EQ(seg.snapshot(back), want) << "kind " << kind << " stride " << stride << " bs "
                                                            << int(bs[0]) << int(bs[1]) << " alpha " << alpha
                                                            << " beta " << beta << " tc0 " << int(tc0[0])
                                                            << int(tc0[1]);
                        }
        }
    }
}

TEST(KernelSsse3LoopFilter, EveryTc0AndWorkedLines)
{
    SVAC_Dsp portable{}, vector{};
    svac_dsp_install(&portable, 0);
    svac_dsp_install(&vector, 0x80);
    std::mt19937 rng(2322);
    for (int kind : kKinds) {
        GuardedSegment seg(kind, 32);
        for (int t0 = 0; t0 < 8; ++t0)
            for (int t1 = 0; t1 < 8; ++t1)
                for (int iter = 0; iter < 8; ++iter) {
                    std::vector<uint8_t> start = seg.snapshot(true);
                    fill_lines(start, rng, kind);
                    const uint8_t tc0[2] = {static_cast<uint8_t>(t0), static_cast<uint8_t>(t1)};
                    const uint8_t bs[2] = {static_cast<uint8_t>(1 + rng() % 2), static_cast<uint8_t>(1 + rng() % 2)};
                    const int alpha = 1 + static_cast<int>(rng() % 255), beta = 1 + static_cast<int>(rng() % 20);
                    seg.restore(true, start);
                    portable.loop_filter[kind][0](seg.q0(true), 32, alpha, beta, tc0, bs);
                    const auto want = seg.snapshot(true);
                    seg.restore(true, start);
                    vector.loop_filter[kind][0](seg.q0(true), 32, alpha, beta, tc0, bs);
                    ASSERT_EQ(seg.snapshot(true), want) << kind << " " << t0 << t1;
                }
    }
    // Normal luma line 60 60 60 60 | 70 70 70 70 with alpha 20, beta 4, tc0 1 on a
    // horizontal edge: 60 60 61 63 | 67 69 70 70.
    GuardedSegment seg(SVAC_LF_LUMA_HOR, 16);
    for (int row = 0; row < 8; ++row)
        for (int c = 0; c < 16; ++c)
            seg.origin(false)[row * 16 + c] = row < 4 ? 60 : 70;
    const uint8_t tc0[2] = {1, 1}, bs[2] = {2, 2};
    vector.loop_filter[SVAC_LF_LUMA_HOR][0](seg.q0(false), 16, 20, 4, tc0, bs);
    const int want[8] = {60, 60, 61, 63, 67, 69, 70, 70};
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(seg.origin(false)[row * 16 + 5], want[row]) << row;
}

// bS {0, 0} touches nothing: the picture may be read-only.
TEST(KernelSsse3LoopFilter, ZeroStrengthsOnAReadOnlyPicture)
{
    SVAC_Dsp vector{};
    svac_dsp_install(&vector, 0x80);
    for (int kind : kKinds) {
        GuardedSegment seg(kind, 48);
        seg.protect(true);
        const uint8_t tc0[2] = {3, 3}, bs[2] = {0, 0};
        vector.loop_filter[kind][SVAC_DSP_ROW_8](seg.q0(false), 48, 255, 20, tc0, bs);
        seg.protect(false);
    }
}

} // namespace

#endif
}  // namespace KernelSsse3LoopFilterTest_cpp
