// The motion-compensation slots of both depths (vector forms on x86-64: SSE2 in the
// portable table, SSSE3 for 8-bit samples with word 0x80) against the scalar template
// forms, sample for sample: every luma slot of both sizes and both modes, chroma widths 8
// and 4 at every fraction, on random and extreme samples, at every source and destination
// alignment, with inaccessible pages right before the first and after the last byte of
// each function's read window.
#include "mc.h"
#include "mc_template.h"
#include "print.h"

#include <gtest/gtest.h>

#include "KernelSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KernelMcVectorTest_cpp {
namespace {

// Reference forms: the scalar template, as the slots are on every other platform.
SVAC_MC_KERNELS(10ref, uint16_t, 1023, put, false)
SVAC_MC_KERNELS(10ref, uint16_t, 1023, avg, true)
SVAC_MC_WRAPPERS(10ref, uint16_t, put, false, 16)
SVAC_MC_WRAPPERS(10ref, uint16_t, put, false, 8)
SVAC_MC_WRAPPERS(10ref, uint16_t, avg, true, 16)
SVAC_MC_WRAPPERS(10ref, uint16_t, avg, true, 8)
SVAC_MC_CHROMA(10ref, uint16_t, put, false, 8)
SVAC_MC_CHROMA(10ref, uint16_t, put, false, 4)
SVAC_MC_CHROMA(10ref, uint16_t, avg, true, 8)
SVAC_MC_CHROMA(10ref, uint16_t, avg, true, 4)

SVAC_MC_KERNELS(8ref, uint8_t, 255, put, false)
SVAC_MC_KERNELS(8ref, uint8_t, 255, avg, true)
SVAC_MC_WRAPPERS(8ref, uint8_t, put, false, 16)
SVAC_MC_WRAPPERS(8ref, uint8_t, put, false, 8)
SVAC_MC_WRAPPERS(8ref, uint8_t, avg, true, 16)
SVAC_MC_WRAPPERS(8ref, uint8_t, avg, true, 8)
SVAC_MC_CHROMA(8ref, uint8_t, put, false, 8)
SVAC_MC_CHROMA(8ref, uint8_t, put, false, 4)
SVAC_MC_CHROMA(8ref, uint8_t, avg, true, 8)
SVAC_MC_CHROMA(8ref, uint8_t, avg, true, 4)

// [depth 8, 10][size][position]
const svac_mc_luma_fn kRefPut[2][2][16] = {{SVAC_MC_POS_LIST(8ref, put, 16), SVAC_MC_POS_LIST(8ref, put, 8)},
                                           {SVAC_MC_POS_LIST(10ref, put, 16), SVAC_MC_POS_LIST(10ref, put, 8)}};
const svac_mc_luma_fn kRefAvg[2][2][16] = {{SVAC_MC_POS_LIST(8ref, avg, 16), SVAC_MC_POS_LIST(8ref, avg, 8)},
                                           {SVAC_MC_POS_LIST(10ref, avg, 16), SVAC_MC_POS_LIST(10ref, avg, 8)}};
// [depth][avg][width 8, 4]
const svac_mc_chroma_fn kRefChroma[2][2][2] = {
    {{svac_chroma8ref_put_w8, svac_chroma8ref_put_w4}, {svac_chroma8ref_avg_w8, svac_chroma8ref_avg_w4}},
    {{svac_chroma10ref_put_w8, svac_chroma10ref_put_w4}, {svac_chroma10ref_avg_w8, svac_chroma10ref_avg_w4}}};

SVAC_Dsp installed(uint32_t word)
{
    SVAC_Dsp d{};
    svac_dsp_install(&d, word);
    return d;
}

using Guarded = svactest::GuardedBytes;

struct Window {
    int first_row, last_row, first_col, last_col; // in samples, around the block origin
};

// The samples each SSE2 luma slot reads: the filter's taps along each direction where
// the position has a fraction; the diagonal positions take the half filter both ways and
// the integer block one sample right or down. The SSSE3 8-bit forms read up to 6 samples
// more to the right (16-byte loads) and two-pass positions rows -2..n+2.
// 32 rows of width samples (z bytes each, little-endian) from sample(x, y), rows stride bytes
// apart.
template <class Sample>
std::vector<uint8_t> sample_rows(int z, int32_t stride, int width, Sample sample)
{
    std::vector<uint8_t> src(static_cast<size_t>(stride) * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < width; ++x) {
            const uint16_t v = sample(x, y);
            uint8_t* at = &src[static_cast<size_t>(y) * stride + static_cast<size_t>(z * x)];
            at[0] = static_cast<uint8_t>(v);
            if (z == 2)
                at[1] = static_cast<uint8_t>(v >> 8);
        }
    return src;
}

// Luma position p of the installed slots, every size, put and avg, against the scalar forms
// on the block at row 4, column 8 of src; destinations start as fill (a sample within the
// depth for the averaging forms).
void expect_luma_position(const SVAC_Dsp& d, int depth, int p, const std::vector<uint8_t>& src, int32_t stride,
                          uint8_t fill, const std::string& label)
{
    const uint8_t* origin = src.data() + 4 * stride + 8 * (depth + 1);
    const int row = depth ? SVAC_DSP_ROW_10 : SVAC_DSP_ROW_8;
    for (int size = 0; size < SVAC_MC_SIZES; ++size)
        for (int avg = 0; avg < 2; ++avg) {
            std::vector<uint8_t> expect(static_cast<size_t>(stride) * 16, fill);
            std::vector<uint8_t> got = expect;
            (avg ? kRefAvg : kRefPut)[depth][size][p](expect.data(), origin, stride);
            (avg ? d.avg_luma : d.put_luma)[row][size][p](got.data(), origin, stride);
            ASSERT_EQ(got, expect) << label << " depth " << 8 + 2 * depth << " p " << p << " size " << size
                                   << " avg " << avg;
        }
}

Window luma_window(int p, int n, bool ssse3)
{
    if (ssse3) {
        const int dx = p & 3, dy = p >> 2;
        Window w{0, n - 1, 0, n - 1};
        if (dx != 0) {
            w.first_col = -2;
            w.last_col = n + 6;
        }
        if (dx != 0 && dy != 0) {
            w.first_row = -2;
            w.last_row = n + 2;
        } else if (dy != 0) {
            w.first_row = dy == 1 ? -2 : -1;
            w.last_row = dy == 3 ? n + 2 : n + 1;
        }
        return w;
    }
    const int dx = p & 3, dy = p >> 2;
    static const int lo[4] = {0, -2, -1, -1}, hi[4] = {0, 2, 2, 3};
    if ((dx & 1) && (dy & 1))
        return {-1, n + 1, -1, n + 1};
    return {lo[dy], n - 1 + hi[dy], lo[dx], n - 1 + hi[dx]};
}

// A plane of 8-bit (size 1) or 10-bit (size 2) samples with the block origin at sample
// (32, 16). Kinds: 0 random, 1 only 0 and the maximum, 2 mostly 0, 3 mostly the maximum.
struct Source {
    static constexpr int kRows = 64;
    int32_t stride;
    int size;
    std::vector<uint8_t> bytes;
    Source(int32_t s, int sample_size, std::mt19937& rng, int kind)
        : stride(s), size(sample_size), bytes(static_cast<size_t>(s) * kRows)
    {
        const uint32_t max = size == 2 ? 1023 : 255;
        for (size_t i = 0; i + size <= bytes.size(); i += size) {
            const uint32_t r = rng();
            uint32_t v = r % (max + 1);
            if (kind == 1)
                v = (r & 1) ? max : 0;
            else if (kind == 2)
                v = (r % 8) ? 0 : max;
            else if (kind == 3)
                v = (r % 8) ? max : 0;
            if (size == 2) {
                const uint16_t w = static_cast<uint16_t>(v);
                std::memcpy(&bytes[i], &w, 2);
            } else {
                bytes[i] = static_cast<uint8_t>(v);
            }
        }
    }
    const uint8_t* origin() const { return bytes.data() + 16 * static_cast<ptrdiff_t>(stride) + 32 * size; }
};

// Calls `vec` on a copy of the window of src placed against a guard page (front and back)
// and `ref` on src itself, with the same destination contents; the outputs must agree.
template <typename Call>
void compare(const Source& src, const Window& w, std::mt19937& rng, int dst_off, Call ref, Call vec,
             const std::string& what)
{
    const int32_t s = src.stride;
    const int z = src.size;
    const uint8_t* first = src.origin() + static_cast<ptrdiff_t>(w.first_row) * s + z * w.first_col;
    const uint8_t* last = src.origin() + static_cast<ptrdiff_t>(w.last_row) * s + z * w.last_col + z;
    const size_t bytes = static_cast<size_t>(last - first);
    std::vector<uint8_t> d0(static_cast<size_t>(s) * 18 + 64);
    for (auto& b : d0)
        b = static_cast<uint8_t>(rng());
    // Destination samples of 0..1023 (as the picture holds) for the averaging forms.
    if (z == 2)
        for (size_t i = 1; i < d0.size(); i += 2)
            d0[i] &= 3;
    std::vector<uint8_t> expect = d0;
    ref(expect.data() + dst_off, src.origin());
    for (const bool back : {false, true}) {
        Guarded g(bytes, back);
        std::memcpy(g.start(), first, bytes);
        const uint8_t* o = g.start() - (first - src.origin());
        std::vector<uint8_t> got = d0;
        vec(got.data() + dst_off, o);
        size_t at = 0;
        while (at < got.size() && got[at] == expect[at])
            ++at;
        ASSERT_EQ(at, got.size()) << what << " stride " << s << (back ? " back" : " front") << ": byte "
                                  << (static_cast<ptrdiff_t>(at) - dst_off) << " of the block differs";
    }
}

using LumaCall = std::function<void(uint8_t*, const uint8_t*)>;

TEST(KernelMcVector, LumaSlotsEqualScalarInsideTheirWindows)
{
    std::mt19937 rng(1010);
    for (const uint32_t word : {0u, static_cast<uint32_t>(SVAC_CPU_SSSE3_BIT)}) {
        const SVAC_Dsp d = installed(word);
        for (int depth = 0; depth < 2; ++depth)
            for (int kind = 0; kind < 4; ++kind)
                for (int size = 0; size < SVAC_MC_SIZES; ++size)
                    for (int p = 0; p < SVAC_MC_POSITIONS; ++p)
                        for (int avg = 0; avg < 2; ++avg)
                            for (int iter = 0; iter < 3; ++iter) {
                                const int n = size == SVAC_MC_16X16 ? 16 : 8;
                                const int z = depth + 1;
                                const int row = depth ? SVAC_DSP_ROW_10 : SVAC_DSP_ROW_8;
                                // Strides of every 16-byte phase.
                                const int32_t stride = z * (48 + static_cast<int32_t>(rng() % 200));
                                const Source src(stride, z, rng, kind);
                                const svac_mc_luma_fn f = (avg ? d.avg_luma : d.put_luma)[row][size][p];
                                const svac_mc_luma_fn r = (avg ? kRefAvg : kRefPut)[depth][size][p];
                                const bool ssse3 = word != 0 && depth == 0;
                                compare(
                                    src, luma_window(p, n, ssse3), rng, z * static_cast<int>(rng() % 16),
                                    LumaCall([&](uint8_t* dst, const uint8_t* s) { r(dst, s, stride); }),
                                    LumaCall([&](uint8_t* dst, const uint8_t* s) { f(dst, s, stride); }),
                                    "depth " + std::to_string(8 + 2 * depth) + " word " + std::to_string(word) +
                                        " p " + std::to_string(p) + " n " + std::to_string(n) +
                                        (avg ? " avg" : " put") + " kind " + std::to_string(kind));
                            }
    }
}

TEST(KernelMcVector, ChromaEqualsScalarInsideItsWindow)
{
    std::mt19937 rng(1011);
    for (const uint32_t word : {0u, static_cast<uint32_t>(SVAC_CPU_SSSE3_BIT)}) {
        const SVAC_Dsp d = installed(word);
        for (int depth = 0; depth < 2; ++depth)
            for (int w = 0; w < 2; ++w)
                for (int avg = 0; avg < 2; ++avg)
                    for (int fx = 0; fx < 8; ++fx)
                        for (int fy = 0; fy < 8; ++fy)
                            for (const int height : {1, 2, 4, 8, 16}) {
                                const int z = depth + 1;
                                const int row = depth ? SVAC_DSP_ROW_10 : SVAC_DSP_ROW_8;
                                const int32_t stride = z * (24 + static_cast<int32_t>(rng() % 100));
                                const Source src(stride, z, rng, static_cast<int>(rng() % 4));
                                const int width = w == 0 ? 8 : 4;
                                // The column right of the block only with a horizontal fraction,
                                // the row below it only with a vertical one (SSSE3 8-bit forms:
                                // rows 0..height, 16 or 8 bytes, for every fraction).
                                const bool ssse3 = word != 0 && depth == 0;
                                const Window win = ssse3 ? Window{0, height, 0, w == 0 ? 15 : 7}
                                                         : Window{0, height - 1 + (fy != 0), 0, width - 1 + (fx != 0)};
                                const svac_mc_chroma_fn f = (avg ? d.avg_chroma : d.put_chroma)[row][w];
                                const svac_mc_chroma_fn r = kRefChroma[depth][avg][w];
                                compare(
                                    src, win, rng, z * static_cast<int>(rng() % 16),
                                    LumaCall([&](uint8_t* dst, const uint8_t* s) { r(dst, s, stride, height, fx, fy); }),
                                    LumaCall([&](uint8_t* dst, const uint8_t* s) { f(dst, s, stride, height, fx, fy); }),
                                    "depth " + std::to_string(8 + 2 * depth) + " word " + std::to_string(word) +
                                        " chroma w " + std::to_string(width) + " fx " + std::to_string(fx) + " fy " +
                                        std::to_string(fy) + " h " + std::to_string(height) + (avg ? " avg" : " put"));
                            }
    }
}

// Centre and diagonal positions at the extremes of their sums: period-4 patterns of 0 and
// the maximum whose half sums reach their bounds in the rows that weigh most (and the
// inverse), so that the centre sums reach theirs and an 8-bit diagonal sum with its
// integer sample passes 32767, at every phase of the pattern against the block; the
// vector forms of both words and depths against the scalar ones.
TEST(KernelMcVector, CentreAndDiagonalExtremesEqualScalar)
{
    constexpr int32_t kWidth = 64;
    for (const uint32_t word : {0u, static_cast<uint32_t>(SVAC_CPU_SSSE3_BIT)}) {
        const SVAC_Dsp d = installed(word);
        for (int depth = 0; depth < 2; ++depth) {
            const int z = depth + 1;
            const int32_t stride = z * kWidth;
            const uint16_t max = depth ? 1023 : 255;
            for (const bool inverse : {false, true})
                for (int phase = 0; phase < 16; ++phase) {
                    const auto src = sample_rows(z, stride, kWidth, [&](int x, int y) {
                        const bool mid_col = ((x + (phase & 3)) & 3) == 1 || ((x + (phase & 3)) & 3) == 2;
                        const bool mid_row = ((y + (phase >> 2)) & 3) == 1 || ((y + (phase >> 2)) & 3) == 2;
                        return uint16_t((mid_col == mid_row) != inverse ? max : 0);
                    });
                    for (const int p : {5, 7, 10, 13, 15})
                        ASSERT_NO_FATAL_FAILURE(expect_luma_position(
                            d, depth, p, src, stride, depth ? 1 : 77,
                            "word " + std::to_string(word) + " phase " + std::to_string(phase) +
                                (inverse ? " inverse" : "")));
                }
        }
    }
}

// Positions with a quarter filter at the extremes of their sums: along a quarter
// direction a period-5 pattern (two samples of the maximum under the weights 96 and 42,
// zeros under the negative ones, or the inverse), along a half direction a period-4
// pattern (the maximum under the weights 5), every phase of both against the block. The
// 8-bit one-pass sums then reach 35190 (above the signed 16-bit range) and -2550, and the
// two-pass sums their bounds; the vector forms of both words and depths against the scalar
// ones.
TEST(KernelMcVector, QuarterExtremesEqualScalar)
{
    constexpr int32_t kWidth = 64;
    for (const uint32_t word : {0u, static_cast<uint32_t>(SVAC_CPU_SSSE3_BIT)}) {
        const SVAC_Dsp d = installed(word);
        for (int depth = 0; depth < 2; ++depth) {
            const int z = depth + 1;
            const int32_t stride = z * kWidth;
            const uint16_t max = depth ? 1023 : 255;
            // Positions (dx + 4 dy) with a quarter fraction along at least one direction
            // and the other direction integer or half.
            for (const int p : {1, 3, 4, 12, 6, 14, 9, 11}) {
                const int dx = p & 3, dy = p >> 2;
                auto pattern = [](int frac, int i) {
                    if (frac == 0)
                        return true;
                    if (frac == 2)
                        return (i & 3) == 1 || (i & 3) == 2;
                    return i % 5 == 2 || i % 5 == 3;
                };
                for (const bool inverse : {false, true})
                    for (int cphase = 0; cphase < 5; ++cphase)
                        for (int rphase = 0; rphase < 5; ++rphase) {
                            const auto src = sample_rows(z, stride, kWidth, [&](int x, int y) {
                                const bool on = (pattern(dx, x + cphase) == pattern(dy, y + rphase)) != inverse;
                                return uint16_t(on ? max : 0);
                            });
                            ASSERT_NO_FATAL_FAILURE(expect_luma_position(
                                d, depth, p, src, stride, depth ? 2 : 201,
                                "word " + std::to_string(word) + " phases " + std::to_string(cphase) + "," +
                                    std::to_string(rphase) + (inverse ? " inverse" : "")));
                        }
            }
        }
    }
}

// Blocks whose neighbouring columns differ most: alternating columns, alternating rows,
// a checkerboard and a column ramp (distinct samples by column), at every position, size
// and mode of both words and depths. Vector forms that filter even and odd columns apart
// and interleave them back, or that hold rows in rolling registers, put any column or row
// in the wrong place off the scalar samples here.
TEST(KernelMcVector, ColumnAndRowPatternsEqualScalar)
{
    constexpr int32_t kWidth = 64;
    struct Pattern {
        const char* name;
        uint16_t (*at)(int x, int y, uint16_t max);
    };
    const Pattern patterns[] = {
        {"alternating columns", [](int x, int, uint16_t max) { return uint16_t(x & 1 ? max : 0); }},
        {"alternating rows", [](int, int y, uint16_t max) { return uint16_t(y & 1 ? max : 0); }},
        {"checkerboard", [](int x, int y, uint16_t max) { return uint16_t((x + y) & 1 ? max : 0); }},
        {"column ramp", [](int x, int y, uint16_t max) { return uint16_t((x * 37 + y) % (max + 1)); }},
    };
    for (const uint32_t word : {0u, static_cast<uint32_t>(SVAC_CPU_SSSE3_BIT)}) {
        const SVAC_Dsp d = installed(word);
        for (int depth = 0; depth < 2; ++depth) {
            const int z = depth + 1;
            const int32_t stride = z * kWidth;
            const uint16_t max = depth ? 1023 : 255;
            for (const Pattern& pattern : patterns)
                for (int shift = 0; shift < 2; ++shift) {
                    const auto src = sample_rows(
                        z, stride, kWidth, [&](int x, int y) { return pattern.at(x + shift, y + shift, max); });
                    for (int p = 0; p < SVAC_MC_POSITIONS; ++p)
                        ASSERT_NO_FATAL_FAILURE(expect_luma_position(d, depth, p, src, stride, depth ? 3 : 99,
                                                                     "word " + std::to_string(word) + " " +
                                                                         pattern.name + " shift " +
                                                                         std::to_string(shift)));
                }
        }
    }
}

// A fraction outside 0..7 writes nothing, as in the scalar form.
TEST(KernelMcVector, ChromaRefusesBadFraction)
{
    const SVAC_PrintHook old = svac_set_print_hook([](const char*) {});
    const SVAC_Dsp d = installed(0);
    std::vector<uint8_t> src(64 * 20, 1), dst(64 * 20, 0);
    for (const int row : {SVAC_DSP_ROW_8, SVAC_DSP_ROW_10})
        for (int w = 0; w < 2; ++w) {
            d.put_chroma[row][w](dst.data(), src.data(), 64, 8, 8, 0);
            d.avg_chroma[row][w](dst.data(), src.data(), 64, 8, 0, -1);
        }
    svac_set_print_hook(old);
    EXPECT_EQ(dst, std::vector<uint8_t>(64 * 20, 0));
}

} // namespace
}  // namespace KernelMcVectorTest_cpp
