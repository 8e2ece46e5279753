// The 8-bit neighbour arrays (built in registers and stored in whole pieces) against the
// 16-bit ones (built entry by entry) on the same sample values: both must give the same
// entries wherever a predictor reads them (0..9 for 4x4 blocks, 0..17 for 8x8 luma and
// chroma blocks), for every block, every neighbour pattern, the first and last
// macroblock of a row, both chroma rows of 4:2:2 macroblocks, and extreme and random
// samples. Each builder must also leave the bytes after its last store alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "decoder.h"
#include "intra_neighbours.h"

namespace {

constexpr int kCols = 4;       // macroblock columns of the saved lines
constexpr int kGuard = 0x5A;   // bytes past the arrays' stores

// One layout of saved lines and macroblock samples, held at 8 and at 16 bits.
struct Layout {
    std::vector<uint8_t> top8, top16, topcb8, topcb16, topcr8, topcr16;
    std::vector<uint8_t> pic8, pic16, cb8, cb16, cr8, cr16;
    SVAC_MbLayerState st8{}, st16{};
    static constexpr int kStride = 48; // samples per picture row

    Layout(std::mt19937& rng, int kind, int mb_x, int avail)
    {
        auto sample = [&]() -> int {
            switch (kind) {
            case 0: return int(rng() & 0xFF);
            case 1: return (rng() & 1) ? 255 : 0;
            default: return 250 + int(rng() % 6);
            }
        };
        auto fill = [&](std::vector<uint8_t>& a8, std::vector<uint8_t>& a16, size_t n) {
            a8.assign(n, 0);
            a16.assign(2 * n, 0);
            for (size_t i = 0; i < n; ++i) {
                const int v = sample();
                a8[i] = uint8_t(v);
                const uint16_t w = uint16_t(v);
                std::memcpy(&a16[2 * i], &w, 2);
            }
        };
        // Saved lines: one column before the first and one after the last, as the decoder
        // allocates them (32 bytes a luma column, 20 a chroma column).
        fill(top8, top16, size_t(kCols + 2) * 32);
        fill(topcb8, topcb16, size_t(kCols + 2) * 20);
        fill(topcr8, topcr16, size_t(kCols + 2) * 20);
        fill(pic8, pic16, size_t(kStride) * 24);
        fill(cb8, cb16, size_t(kStride) * 24);
        fill(cr8, cr16, size_t(kStride) * 24);
        for (SVAC_MbLayerState* st : {&st8, &st16}) {
            const bool wide = st == &st16;
            st->mb_x = mb_x;
            st->avail = avail;
            st->top_luma = (wide ? top16.data() : top8.data()) + 16 * (wide ? 2 : 1);
            st->top_cb = (wide ? topcb16.data() : topcb8.data()) + 10 * (wide ? 2 : 1);
            st->top_cr = (wide ? topcr16.data() : topcr8.data()) + 10 * (wide ? 2 : 1);
            st->luma_stride = kStride * (wide ? 2 : 1);
            st->chroma_stride = kStride * (wide ? 2 : 1);
            // The macroblock's samples start 4 rows and 8 samples into the picture.
            const size_t off = size_t(4 * kStride + 8) * (wide ? 2 : 1);
            st->mb_luma = (wide ? pic16.data() : pic8.data()) + off;
            st->mb_cb = (wide ? cb16.data() : cb8.data()) + off;
            st->mb_cr = (wide ? cr16.data() : cr8.data()) + off;
        }
        for (int i = 0; i < 26; ++i) {
            const int v = sample();
            st8.left_luma[i] = uint8_t(v);
            const uint16_t w = uint16_t(v);
            std::memcpy(st16.left_luma + 2 * i, &w, 2);
        }
        for (int i = 0; i < 20; ++i) {
            const int v = sample(), u = sample();
            st8.left_cb[i] = uint8_t(v);
            st8.left_cr[i] = uint8_t(u);
            const uint16_t w = uint16_t(v), x = uint16_t(u);
            std::memcpy(st16.left_cb + 2 * i, &w, 2);
            std::memcpy(st16.left_cr + 2 * i, &x, 2);
        }
        const int cl = sample(), cb = sample(), cr = sample();
        st8.corner_luma = st16.corner_luma = uint16_t(cl);
        st8.corner_cb = st16.corner_cb = uint16_t(cb);
        st8.corner_cr = st16.corner_cr = uint16_t(cr);
    }
};

// Compares entries 0..last of an 8-bit and a 16-bit array; the 8-bit array's bytes from
// `kept` on must still hold the guard.
::testing::AssertionResult same_entries(const uint8_t* a8, const uint16_t* a16, int last, int kept)
{
    for (int i = 0; i <= last; ++i)
        if (a8[i] != a16[i])
            return ::testing::AssertionFailure() << "entry " << i << ": " << int(a8[i]) << " vs " << a16[i];
    for (int i = kept; i < 64; ++i)
        if (a8[i] != kGuard)
            return ::testing::AssertionFailure() << "byte " << i << " written";
    return ::testing::AssertionSuccess();
}

TEST(MacroblockNeighbourBytes, RegisterBuiltArraysEqualTheWideOnes)
{
    std::mt19937 rng(5150);
    for (int kind = 0; kind < 3; ++kind)
        for (int mb_x : {0, 1, kCols - 1})
            for (int avail = 0; avail < 16; ++avail) {
                Layout l(rng, kind, mb_x, avail);
                SCOPED_TRACE(::testing::Message() << "kind " << kind << " mb_x " << mb_x << " avail " << avail);
                alignas(32) uint8_t a8[64], l8[64];
                alignas(32) uint16_t a16[32], l16[32];
                for (int block = 0; block < 16; ++block) {
                    std::memset(a8, kGuard, sizeof a8);
                    std::memset(l8, kGuard, sizeof l8);
                    svac_nb::luma4x4<uint8_t>(&l.st8, block, a8, l8);
                    svac_nb::luma4x4<uint16_t>(&l.st16, block, a16, l16);
                    EXPECT_TRUE(same_entries(a8, a16, svac_nb::kRead4 - 1, 16)) << "4x4 above, block " << block;
                    EXPECT_TRUE(same_entries(l8, l16, svac_nb::kRead4 - 1, 16)) << "4x4 left, block " << block;
                }
                for (int block = 0; block < 4; ++block) {
                    std::memset(a8, kGuard, sizeof a8);
                    std::memset(l8, kGuard, sizeof l8);
                    svac_nb::luma8x8<uint8_t>(&l.st8, block, a8, l8);
                    svac_nb::luma8x8<uint16_t>(&l.st16, block, a16, l16);
                    EXPECT_TRUE(same_entries(a8, a16, svac_nb::kRead8 - 1, 24)) << "8x8 above, block " << block;
                    EXPECT_TRUE(same_entries(l8, l16, svac_nb::kRead8 - 1, 24)) << "8x8 left, block " << block;
                }
                for (int row = 0; row < 2; ++row) {
                    alignas(32) uint8_t ab8[2][64], lf8[2][64];
                    alignas(32) uint16_t ab16[2][32], lf16[2][32];
                    std::memset(ab8, kGuard, sizeof ab8);
                    std::memset(lf8, kGuard, sizeof lf8);
                    uint8_t* ab8p[2] = {ab8[0], ab8[1]};
                    uint8_t* lf8p[2] = {lf8[0], lf8[1]};
                    uint16_t* ab16p[2] = {ab16[0], ab16[1]};
                    uint16_t* lf16p[2] = {lf16[0], lf16[1]};
                    svac_nb::chroma_arrays<uint8_t>(&l.st8, row, ab8p, lf8p);
                    svac_nb::chroma_arrays<uint16_t>(&l.st16, row, ab16p, lf16p);
                    for (int p = 0; p < 2; ++p) {
                        EXPECT_TRUE(same_entries(ab8[p], ab16[p], svac_nb::kRead8 - 1, 24))
                            << "chroma above, row " << row << " plane " << p;
                        EXPECT_TRUE(same_entries(lf8[p], lf16[p], svac_nb::kRead8 - 1, 24))
                            << "chroma left, row " << row << " plane " << p;
                    }
                }
            }
}

} // namespace
