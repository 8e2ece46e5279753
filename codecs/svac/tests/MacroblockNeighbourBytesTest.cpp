// The neighbour arrays the decoder builds (in registers, stored in whole segments) against
// the ones built entry by entry, 8 and 16 bits: both must give the same entries wherever
// a predictor reads them (0..9 for 4x4 blocks, 0..17 for 8x8 luma and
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

// This file's own names, apart from the other test sources built with it.
namespace MacroblockNeighbourBytesTest_cpp {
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
        // 16-bit samples with both bytes in use (10-bit values).
        auto wide = [](int v) { return uint16_t((v << 2) | (v >> 6)); };
        auto fill = [&](std::vector<uint8_t>& a8, std::vector<uint8_t>& a16, size_t n) {
            a8.assign(n, 0);
            a16.assign(2 * n, 0);
            for (size_t i = 0; i < n; ++i) {
                const int v = sample();
                a8[i] = uint8_t(v);
                const uint16_t w = wide(v);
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
            const uint16_t w = wide(v);
            std::memcpy(st16.left_luma + 2 * i, &w, 2);
        }
        for (int i = 0; i < 20; ++i) {
            const int v = sample(), u = sample();
            st8.left_cb[i] = uint8_t(v);
            st8.left_cr[i] = uint8_t(u);
            const uint16_t w = wide(v), x = wide(u);
            std::memcpy(st16.left_cb + 2 * i, &w, 2);
            std::memcpy(st16.left_cr + 2 * i, &x, 2);
        }
        const int cl = sample(), cb = sample(), cr = sample();
        st8.corner_luma = uint16_t(cl);
        st8.corner_cb = uint16_t(cb);
        st8.corner_cr = uint16_t(cr);
        st16.corner_luma = wide(cl);
        st16.corner_cb = wide(cb);
        st16.corner_cr = wide(cr);
    }
};

// Entries 0..last of two arrays of T must agree; the first array's entries from `kept`
// on must still hold the guard.
template <typename T>
::testing::AssertionResult same_entries(const T* a, const T* b, int last, int kept)
{
    for (int i = 0; i <= last; ++i)
        if (a[i] != b[i])
            return ::testing::AssertionFailure() << "entry " << i << ": " << int(a[i]) << " vs " << int(b[i]);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(a);
    for (size_t i = size_t(kept) * sizeof(T); i < 64; ++i)
        if (bytes[i] != kGuard)
            return ::testing::AssertionFailure() << "byte " << i << " written";
    return ::testing::AssertionSuccess();
}

// The builders the decoder calls against the entry-by-entry ones, on samples of type T.
// kept4 / kept8: the first entry the 4x4 / 8x8 builders leave alone.
template <typename T>
void check_builders(const SVAC_MbLayerState& st_in, int kept4, int kept8)
{
    SVAC_MbLayerState st = st_in;
    alignas(32) T a[64 / sizeof(T)], l[64 / sizeof(T)], ra[64 / sizeof(T)], rl[64 / sizeof(T)];
    for (int block = 0; block < 16; ++block) {
        std::memset(a, kGuard, sizeof a);
        std::memset(l, kGuard, sizeof l);
        svac_nb::luma4x4<T>(&st, block, a, l);
        svac_nb::luma4x4_portable<T>(&st, block, ra, rl);
        EXPECT_TRUE(same_entries(a, ra, svac_nb::kRead4 - 1, kept4)) << "4x4 above, block " << block;
        EXPECT_TRUE(same_entries(l, rl, svac_nb::kRead4 - 1, kept4)) << "4x4 left, block " << block;
    }
    for (int block = 0; block < 4; ++block) {
        std::memset(a, kGuard, sizeof a);
        std::memset(l, kGuard, sizeof l);
        svac_nb::luma8x8<T>(&st, block, a, l);
        svac_nb::luma8x8_portable<T>(&st, block, ra, rl);
        EXPECT_TRUE(same_entries(a, ra, svac_nb::kRead8 - 1, kept8)) << "8x8 above, block " << block;
        EXPECT_TRUE(same_entries(l, rl, svac_nb::kRead8 - 1, kept8)) << "8x8 left, block " << block;
    }
    for (int row = 0; row < 2; ++row) {
        alignas(32) T ab[2][64 / sizeof(T)], lf[2][64 / sizeof(T)], rab[2][64 / sizeof(T)], rlf[2][64 / sizeof(T)];
        std::memset(ab, kGuard, sizeof ab);
        std::memset(lf, kGuard, sizeof lf);
        T* abp[2] = {ab[0], ab[1]};
        T* lfp[2] = {lf[0], lf[1]};
        T* rabp[2] = {rab[0], rab[1]};
        T* rlfp[2] = {rlf[0], rlf[1]};
        svac_nb::chroma_arrays<T>(&st, row, abp, lfp);
        svac_nb::chroma_arrays_portable<T>(&st, row, rabp, rlfp);
        for (int p = 0; p < 2; ++p) {
            EXPECT_TRUE(same_entries(ab[p], rab[p], svac_nb::kRead8 - 1, kept8))
                << "chroma above, row " << row << " plane " << p;
            EXPECT_TRUE(same_entries(lf[p], rlf[p], svac_nb::kRead8 - 1, kept8))
                << "chroma left, row " << row << " plane " << p;
        }
    }
}

TEST(MacroblockNeighbourBytes, BuiltArraysEqualTheEntryByEntryOnes)
{
    std::mt19937 rng(5150);
    for (int kind = 0; kind < 3; ++kind)
        for (int mb_x : {0, 1, kCols - 1})
            for (int avail = 0; avail < 16; ++avail) {
                Layout l(rng, kind, mb_x, avail);
                SCOPED_TRACE(::testing::Message() << "kind " << kind << " mb_x " << mb_x << " avail " << avail);
                // 8-bit arrays: entries 0..15 and 16..23 (8x8); 16-bit: entries 0..16 and
                // 17..24 (8x8). Arrays of 25 samples hold either.
                check_builders<uint8_t>(l.st8, 16, 24);
                check_builders<uint16_t>(l.st16, 17, 25);
            }
}

} // namespace
}  // namespace MacroblockNeighbourBytesTest_cpp
