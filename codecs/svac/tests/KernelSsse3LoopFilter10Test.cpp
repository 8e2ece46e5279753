// SSSE3 loop-filter kernels of 10-bit pictures against the portable ones, sample for
// sample: every bS pair, alpha / beta / tc0 over the decoder's 10-bit table range
// (the 8-bit values shifted by two), lines near the thresholds and at the sample range's
// ends, strides of odd sample counts, and guard pages right before P3 of the first line
// and right after Q3 of the last, so a read or write outside the segment faults.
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
namespace KernelSsse3LoopFilter10Test_cpp {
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

// The segment of 16-bit samples (8 x lines for a vertical edge, lines x 8 for a
// horizontal one) in a mapping whose first and last readable bytes are the segment's.
class GuardedWideSegment {
public:
    GuardedWideSegment(int kind, int32_t stride) : kind_(kind), stride_(stride)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const int lines = luma_kind(kind) ? 16 : 8;
        const int rows = vertical_kind(kind) ? lines : 8;
        const int cols = vertical_kind(kind) ? 8 : lines;
        bytes_ = static_cast<size_t>(rows - 1) * size_t(stride) + 2 * size_t(cols);
        size_ = (bytes_ + page_ - 1) / page_ * page_;
        mem_ = static_cast<uint8_t*>(
            mmap(nullptr, size_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mem_, page_, PROT_NONE);
        mprotect(mem_ + page_ + size_, page_, PROT_NONE);
    }
    ~GuardedWideSegment() { munmap(mem_, size_ + 2 * page_); }
    GuardedWideSegment(const GuardedWideSegment&) = delete;
    GuardedWideSegment& operator=(const GuardedWideSegment&) = delete;

    // Top-left sample; back places the last byte right before the trailing guard (the
    // stride and the segment's size are even, so samples stay 2-byte aligned).
    uint8_t* origin(bool back) { return back ? mem_ + page_ + size_ - bytes_ : mem_ + page_; }
    uint8_t* q0(bool back) { return origin(back) + (vertical_kind(kind_) ? 8 : ptrdiff_t(4) * stride_); }
    size_t bytes() const { return bytes_; }
    std::vector<uint8_t> snapshot(bool back) { return std::vector<uint8_t>(origin(back), origin(back) + bytes_); }
    void restore(bool back, const std::vector<uint8_t>& v) { std::memcpy(origin(back), v.data(), v.size()); }
    void protect(bool read_only) { mprotect(mem_ + page_, size_, read_only ? PROT_READ : PROT_READ | PROT_WRITE); }

private:
    int kind_;
    int32_t stride_;
    size_t page_ = 0, bytes_ = 0, size_ = 0;
    uint8_t* mem_ = nullptr;
};

// 10-bit samples: uniform, a level with small steps (near the thresholds), a level with
// outliers, or the ends of the range.
std::vector<uint8_t> random_samples(size_t bytes, std::mt19937& rng)
{
    std::vector<uint8_t> out(bytes);
    const int style = int(rng() % 4);
    const int base = int(rng() % 1024);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        int v;
        switch (style) {
        case 0: v = int(rng() % 1024); break;
        case 1: v = base + int(rng() % 33) - 16; break;
        case 2: v = rng() % 4 == 0 ? int(rng() % 1024) : base + int(rng() % 121) - 60; break;
        default: v = rng() % 2 ? int(rng() % 24) : 1023 - int(rng() % 24); break;
        }
        v = v < 0 ? 0 : (v > 1023 ? 1023 : v);
        out[i] = uint8_t(v & 0xFF);
        out[i + 1] = uint8_t(v >> 8);
    }
    return out;
}

class KernelSsse3LoopFilter10 : public ::testing::Test {
protected:
    void SetUp() override
    {
        svac_dsp_install(&portable_, 0);
        svac_dsp_install(&vector_, SVAC_CPU_SSSE3_BIT);
    }

    // Runs both kernels of `kind` on the same lines; expects the same samples.
    void check(GuardedWideSegment& seg, int kind, int32_t stride, bool back, const std::vector<uint8_t>& start,
               int alpha, int beta, const std::array<uint8_t, 2>& tc0, const std::array<uint8_t, 2>& bs)
    {
        seg.restore(back, start);
        portable_.loop_filter[kind][SVAC_DSP_ROW_10](seg.q0(back), stride, alpha, beta, tc0.data(), bs.data());
        const std::vector<uint8_t> want = seg.snapshot(back);
        seg.restore(back, start);
        vector_.loop_filter[kind][SVAC_DSP_ROW_10](seg.q0(back), stride, alpha, beta, tc0.data(), bs.data());
        ASSERT_EQ(seg.snapshot(back), want) << "kind " << kind << " stride " << stride << " bs " << int(bs[0])
                                            << int(bs[1]) << " alpha " << alpha << " beta " << beta << " tc0 "
                                            << int(tc0[0]) << "," << int(tc0[1]);
    }

    SVAC_Dsp portable_{}, vector_{};
};

TEST_F(KernelSsse3LoopFilter10, InstalledOnlyWithTheFeatureBit)
{
    SVAC_Dsp plain{};
    svac_dsp_install(&plain, 0);
    for (int kind : kKinds) {
        EXPECT_NE(vector_.loop_filter[kind][SVAC_DSP_ROW_10], nullptr);
        EXPECT_NE(vector_.loop_filter[kind][SVAC_DSP_ROW_10], plain.loop_filter[kind][SVAC_DSP_ROW_10]) << kind;
        EXPECT_EQ(portable_.loop_filter[kind][SVAC_DSP_ROW_10], plain.loop_filter[kind][SVAC_DSP_ROW_10]) << kind;
    }
}

TEST_F(KernelSsse3LoopFilter10, EqualsPortableOverStrengthsAndThresholds)
{
    std::mt19937 rng(1010);
    const std::array<uint8_t, 2> bs_pairs[] = {{0, 1}, {1, 0}, {1, 1}, {2, 1}, {0, 2}, {2, 2},
                                               {1, 2}, {3, 3}, {3, 0}, {3, 1}, {2, 0}};
    for (int kind : kKinds) {
        // Strides in bytes: tight (odd sample count) and picture-like.
        for (int32_t stride : {34, 50, 3904}) {
            GuardedWideSegment seg(kind, stride);
            const int alpha_step = stride == 34 ? 8 : 37;
            for (const auto& bs : bs_pairs)
                for (int alpha = 4; alpha <= 1020; alpha += alpha_step)
                    for (int beta = 4; beta <= 80; beta += (stride == 34 ? 4 : 12))
                        for (bool back : {false, true}) {
                            const std::array<uint8_t, 2> tc0 = {uint8_t((rng() % 8) << 2), uint8_t((rng() % 8) << 2)};
                            check(seg, kind, stride, back, random_samples(seg.bytes(), rng), alpha, beta, tc0, bs);
                            if (HasFatalFailure())
                                return;
                        }
        }
    }
}

// Every clipping value of the 10-bit table with lines made to pass the edge tests, so
// the normal filter and its clipping act on every line.
TEST_F(KernelSsse3LoopFilter10, EveryClippingValueOnPassingLines)
{
    std::mt19937 rng(1011);
    for (int kind : kKinds) {
        GuardedWideSegment seg(kind, 48);
        for (int t0 = 0; t0 <= 28; t0 += 4)
            for (int t1 = 0; t1 <= 28; t1 += 4)
                for (int bs : {1, 2, 3}) {
                    std::vector<uint8_t> start(seg.bytes());
                    const int base = 40 + int(rng() % 940);
                    for (size_t i = 0; i + 1 < start.size(); i += 2) {
                        const int v = base + int(rng() % 25) - 12;
                        start[i] = uint8_t(v & 0xFF);
                        start[i + 1] = uint8_t(v >> 8);
                    }
                    check(seg, kind, 48, rng() % 2 == 0, start, 200, 40, {uint8_t(t0), uint8_t(t1)},
                          {uint8_t(bs), uint8_t(bs == 3 ? 3 : 1 + int(rng() % 2))});
                    if (HasFatalFailure())
                        return;
                }
    }
}

// bS {0, 0} writes nothing: the kernels run on a read-only segment.
TEST_F(KernelSsse3LoopFilter10, ZeroStrengthTouchesNothing)
{
    for (int kind : kKinds) {
        GuardedWideSegment seg(kind, 40);
        const std::array<uint8_t, 2> bs = {0, 0}, tc0 = {8, 8};
        seg.protect(true);
        vector_.loop_filter[kind][SVAC_DSP_ROW_10](seg.q0(false), 40, 400, 40, tc0.data(), bs.data());
        vector_.loop_filter[kind][SVAC_DSP_ROW_10](seg.q0(true), 40, 400, 40, tc0.data(), bs.data());
        seg.protect(false);
    }
}

} // namespace

#endif
}  // namespace KernelSsse3LoopFilter10Test_cpp
