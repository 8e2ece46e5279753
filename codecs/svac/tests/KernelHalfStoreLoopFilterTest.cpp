// A half whose strength is 0 is not stored by the 8-bit vector loop-filter kernels. Each
// kernel (luma, chroma pair and their normal-filter entries; vertical, horizontal; SSE2
// and SSSE3) is run with either half off while that half's samples lie on read-only pages
// (a store there faults), and must give the portable kernel's samples everywhere. Lines
// are random around a step, so that most of them pass the edge tests.
#include "dsp.h"
#include "loopfilter.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)

// This file's own names, apart from the other test sources built with it.
namespace KernelHalfStoreLoopFilterTest_cpp {
namespace {

// Sixteen picture rows two pages apart; row r's columns 0..split-1 end page 2r, its columns
// split.. begin page 2r + 1. A vertical segment's line i is row i, a horizontal
// segment's row k (P3..Q3) is row k.
class SplitRows {
public:
    explicit SplitRows(int split) : split_(split)
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        size_ = 32 * page_;
        mem_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~SplitRows() { munmap(mem_, size_); }
    SplitRows(const SplitRows&) = delete;
    SplitRows& operator=(const SplitRows&) = delete;

    int32_t stride() const { return int32_t(2 * page_); }
    uint8_t* at(int row, int col) { return mem_ + size_t(2 * row + 1) * page_ - size_t(split_) + size_t(col); }
    // Read-only (or writable again): the front page of the given rows (their columns
    // 0..split-1), or the back page (columns split..).
    void protect(int first, int last, bool back, bool read_only)
    {
        for (int r = first; r <= last; ++r)
            mprotect(mem_ + size_t(2 * r + (back ? 1 : 0)) * page_, page_, read_only ? PROT_READ : PROT_READ | PROT_WRITE);
    }
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(mem_, mem_ + size_); }
    void restore(const std::vector<uint8_t>& v) { std::memcpy(mem_, v.data(), size_); }

private:
    int split_;
    size_t page_ = 0, size_ = 0;
    uint8_t* mem_ = nullptr;
};

// Random samples around a step between P0 and Q0 of every line.
void fill(SplitRows& rows, bool vertical, int lines, std::mt19937& rng)
{
    const int base = 40 + int(rng() % 150), step = int(rng() % 9);
    for (int line = 0; line < lines; ++line)
        for (int k = 0; k < 8; ++k) {
            const uint8_t v = uint8_t(base + int(rng() % 5) + (k >= 4 ? step : 0));
            if (vertical)
                *rows.at(line, k) = v;
            else
                *rows.at(k, line) = v;
        }
}

struct Case {
    std::string name;
    bool luma, vertical;
    svac_loop_filter_fn portable;
    svac_loop_filter_fn single;    // luma kernels
    svac_loop_filter_pair_fn pair; // chroma pair kernels
};

std::vector<Case> cases()
{
    SVAC_Dsp ssse3{};
    svac_dsp_install(&ssse3, SVAC_CPU_SSSE3_BIT);
    return {
        {"luma ver sse2", true, true, svac_lf_luma_ver8, svac_lf_luma_ver8_sse2, nullptr},
        {"luma hor sse2", true, false, svac_lf_luma_hor8, svac_lf_luma_hor8_sse2, nullptr},
        {"luma ver ssse3", true, true, svac_lf_luma_ver8, ssse3.loop_filter[SVAC_LF_LUMA_VER][SVAC_DSP_ROW_8], nullptr},
        {"luma hor ssse3", true, false, svac_lf_luma_hor8, ssse3.loop_filter[SVAC_LF_LUMA_HOR][SVAC_DSP_ROW_8], nullptr},
        {"chroma pair ver sse2", false, true, svac_lf_chroma_ver8, nullptr, svac_lf_chroma_pair_ver8_sse2},
        {"chroma pair hor sse2", false, false, svac_lf_chroma_hor8, nullptr, svac_lf_chroma_pair_hor8_sse2},
        {"chroma pair ver ssse3", false, true, svac_lf_chroma_ver8, nullptr, svac_lf_chroma_pair_ver8_ssse3},
        {"chroma pair hor ssse3", false, false, svac_lf_chroma_hor8, nullptr, svac_lf_chroma_pair_hor8_ssse3},
        // The 8-bit normal-filter entries (the strengths, clipping values and thresholds
        // below lie within their domain).
        {"luma normal ver sse2", true, true, svac_lf_luma_ver8, svac_lf_luma_normal_ver8_sse2, nullptr},
        {"luma normal hor sse2", true, false, svac_lf_luma_hor8, svac_lf_luma_normal_hor8_sse2, nullptr},
        {"luma normal ver ssse3", true, true, svac_lf_luma_ver8, svac_lf_luma_normal_ver8_ssse3, nullptr},
        {"luma normal hor ssse3", true, false, svac_lf_luma_hor8, svac_lf_luma_normal_hor8_ssse3, nullptr},
        {"chroma pair normal ver sse2", false, true, svac_lf_chroma_ver8, nullptr, svac_lf_chroma_pair_normal_ver8_sse2},
        {"chroma pair normal hor sse2", false, false, svac_lf_chroma_hor8, nullptr, svac_lf_chroma_pair_normal_hor8_sse2},
        {"chroma pair normal ver ssse3", false, true, svac_lf_chroma_ver8, nullptr,
         svac_lf_chroma_pair_normal_ver8_ssse3},
        {"chroma pair normal hor ssse3", false, false, svac_lf_chroma_hor8, nullptr,
         svac_lf_chroma_pair_normal_hor8_ssse3},
    };
}

TEST(KernelHalfStoreLoopFilter, HalfWithZeroStrengthStaysOnReadOnlyPages)
{
    std::mt19937 rng(4142);
    for (const Case& c : cases()) {
        const int lines = c.luma ? 16 : 8, half = lines / 2;
        // Horizontal segments split their columns (lines) at the halves' border.
        SplitRows cb(c.vertical ? 8 : half), cr(c.vertical ? 8 : half);
        const int32_t stride = cb.stride();
        auto q0 = [&](SplitRows& rows) { return c.vertical ? rows.at(0, 4) : rows.at(4, 0); };
        for (int off = 0; off < 2; ++off)
            for (int iter = 0; iter < 48; ++iter) {
                fill(cb, c.vertical, lines, rng);
                fill(cr, c.vertical, lines, rng);
                uint8_t bs[2], tc0[2] = {uint8_t(rng() % 6), uint8_t(rng() % 6)};
                bs[off] = 0;
                bs[1 - off] = uint8_t(1 + iter % 2);
                const int alpha = 20 + int(rng() % 40), beta = 4 + int(rng() % 10);
                const std::vector<uint8_t> start_cb = cb.snapshot(), start_cr = cr.snapshot();
                c.portable(q0(cb), stride, alpha, beta, tc0, bs);
                if (!c.luma)
                    c.portable(q0(cr), stride, alpha, beta, tc0, bs);
                const std::vector<uint8_t> want_cb = cb.snapshot(), want_cr = cr.snapshot();
                cb.restore(start_cb);
                cr.restore(start_cr);
                // The off half: rows off * half.. of a vertical segment, the front or back
                // pages of every row of a horizontal one.
                for (SplitRows* rows : {&cb, &cr}) {
                    if (c.vertical)
                        rows->protect(off * half, off * half + half - 1, false, true);
                    else
                        rows->protect(0, 7, off == 1, true);
                }
                if (c.luma)
                    c.single(q0(cb), stride, alpha, beta, tc0, bs);
                else
                    c.pair(q0(cb), q0(cr), stride, alpha, beta, tc0, bs);
                for (SplitRows* rows : {&cb, &cr}) {
                    if (c.vertical)
                        rows->protect(off * half, off * half + half - 1, false, false);
                    else
                        rows->protect(0, 7, off == 1, false);
                }
                ASSERT_TRUE(cb.snapshot() == want_cb) << c.name << " off " << off << " iter " << iter;
                ASSERT_TRUE(cr.snapshot() == want_cr) << c.name << " off " << off << " iter " << iter;
            }
    }
}

} // namespace

#endif
}  // namespace KernelHalfStoreLoopFilterTest_cpp
