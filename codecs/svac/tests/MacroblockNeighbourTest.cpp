// The 4x4 luma neighbour arrays against a model of the macroblock's geometry: entries 1-4
// of the above array are the row above the block (the saved top line for the first row),
// entries 5-8 the four samples right of those when they are decoded before the block
// (inside the macroblock by coding order, in the top line within the macroblock's
// columns, or the next column's part when the above-right macroblock is there) and
// otherwise copies of entry 4; the left array likewise down the column left of the block
// (the saved left column for the first column). Entry 0 of both is the sample above-left
// of the block where it is there; where it is not, each array repeats its entry 1 (the
// macroblock's first block blends or zeroes as its own rules say). Every block, every
// neighbour pattern, 8 and 10 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decoder_internal.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockNeighbourTest_cpp {
namespace {

// Coding order of the 4x4 block holding sample (x, y) of the macroblock.
int order_of(int x, int y)
{
    return ((y / 8) * 2 + x / 8) * 4 + ((y % 8) / 4) * 2 + (x % 8) / 4;
}

template <typename T>
void check_depth(int bit_depth)
{
    auto mem = std::make_unique<uint8_t[]>(sizeof(SVAC_Context) + 64);
    std::memset(mem.get(), 0, sizeof(SVAC_Context) + 64);
    auto* ctx = reinterpret_cast<SVAC_Context*>(mem.get() + (32 - reinterpret_cast<uintptr_t>(mem.get()) % 32) % 32);
    ctx->layer_idx = 0;
    ctx->bit_depth = bit_depth;
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    const int stride = 40 * int(sizeof(T));
    std::vector<uint8_t> mb(size_t(stride) * 16);
    std::vector<uint8_t> top(3 * 16 * sizeof(T));
    // Distinct values: macroblock samples 1000 + 16 y + x, top line 200 + i, left 100 + i.
    auto put = [](uint8_t* p, int v) {
        const T t = T(v & (sizeof(T) == 1 ? 0xFF : 0xFFFF));
        std::memcpy(p, &t, sizeof t);
    };
    auto get = [](const uint8_t* p) {
        T t;
        std::memcpy(&t, p, sizeof t);
        return int(t);
    };
    auto mask = [](int v) { return v & (sizeof(T) == 1 ? 0xFF : 0xFFFF); };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            put(mb.data() + y * stride + x * int(sizeof(T)), 1000 + 16 * y + x);
    for (int i = 0; i < 48; ++i)
        put(top.data() + i * sizeof(T), 200 + i); // columns 0, 1, 2 of the top line
    for (int i = 0; i < 26; ++i)
        put(st->left_luma + i * sizeof(T), 100 + i);
    st->mb_luma = mb.data();
    st->luma_stride = stride;
    st->mb_x = 1;
    st->top_luma = top.data();
    st->corner_luma = uint16_t(mask(77));
    const int mb_top = 200 + 16; // top line entry of the macroblock's column, sample 0
    for (int avail = 0; avail < 16; ++avail) {
        st->avail = avail;
        for (int block = 0; block < 16; ++block) {
            uint8_t above[32 * 2], left[32 * 2];
            std::memset(above, 0xEE, sizeof above);
            std::memset(left, 0xEE, sizeof left);
            svac_intra4x4_neighbours(ctx, block, above, left);
            const int bx = ((block >> 2) & 1) * 8 + (block & 1) * 4;
            const int by = (block >> 3) * 8 + ((block >> 1) & 1) * 4;
            const int me = order_of(bx, by);
            auto sample = [&](int x, int y) { return mask(1000 + 16 * y + x); };
            int want_above[9], want_left[9];
            for (int i = 0; i < 8; ++i) {
                const int x = bx + i;
                bool ok;
                int v = 0;
                if (by == 0) {
                    ok = i < 4 || x < 16 || (avail & 4);
                    v = mask(mb_top + x);
                } else {
                    ok = i < 4 || (x < 16 && order_of(x, by - 1) < me);
                    v = x < 16 ? sample(x, by - 1) : 0;
                }
                want_above[1 + i] = ok ? v : want_above[4];
            }
            for (int i = 0; i < 8; ++i) {
                const int y = by + i;
                bool ok;
                int v = 0;
                if (bx == 0) {
                    ok = i < 4 || y < 16;
                    v = mask(100 + 1 + y);
                } else {
                    ok = i < 4 || (y < 16 && order_of(bx - 1, y) < me);
                    v = y < 16 ? sample(bx - 1, y) : 0;
                }
                want_left[1 + i] = ok ? v : want_left[4];
            }
            for (int i = 1; i <= 8; ++i) {
                ASSERT_EQ(get(above + i * sizeof(T)), want_above[i])
                    << "depth " << bit_depth << " avail " << avail << " block " << block << " above " << i;
                ASSERT_EQ(get(left + i * sizeof(T)), want_left[i])
                    << "depth " << bit_depth << " avail " << avail << " block " << block << " left " << i;
            }
            // Corner.
            int want_above0, want_left0;
            if (bx == 0 && by == 0) {
                const int above1 = want_above[1], left1 = want_left[1];
                if (avail & 8) {
                    want_above0 = want_left0 = (avail & 1) ? mask(77) : mask(mb_top - 1);
                } else if ((avail & 1) && (avail & 2)) {
                    want_above0 = want_left0 = (above1 + left1 + 1) >> 1;
                } else {
                    want_above0 = (avail & 2) ? above1 : 0;
                    want_left0 = (avail & 1) ? left1 : 0;
                }
            } else if (by == 0) {
                const bool there = avail & 2;
                want_above0 = there ? mask(mb_top + bx - 1) : want_above[1];
                want_left0 = there ? mask(mb_top + bx - 1) : want_left[1];
            } else if (bx == 0) {
                want_left0 = mask(100 + by);
                want_above0 = (avail & 1) ? mask(100 + by) : want_above[1];
            } else {
                want_above0 = want_left0 = sample(bx - 1, by - 1);
            }
            EXPECT_EQ(get(above), want_above0) << "depth " << bit_depth << " avail " << avail << " block " << block;
            EXPECT_EQ(get(left), want_left0) << "depth " << bit_depth << " avail " << avail << " block " << block;
            // The predictors read up to entry 9: the last entry repeats.
            EXPECT_EQ(get(above + 9 * sizeof(T)), want_above[8]);
            EXPECT_EQ(get(left + 9 * sizeof(T)), want_left[8]);
        }
    }
}

TEST(MacroblockNeighbour, Luma4x4ArraysFollowTheGeometry)
{
    check_depth<uint8_t>(8);
    check_depth<uint16_t>(10);
}

// The borders a macroblock saves before deblocking, for every sample size and chroma
// layout: its last luma row into the top line (the entry it replaces becomes the corner),
// its last luma column into the left column from entry 1, and the same for each chroma
// plane (top entries 1-8 of the macroblock's ten, corner from entry 8, left entries 1-8
// and, in 4:2:2, 11-18 for the lower half). Nothing else in the lines changes.
// columns false: the rows and corners alone, the left columns left as they were (what an
// inter macroblock saves when the next one is not intra).
template <typename T>
void check_borders(bool chroma, bool is422, bool columns)
{
    auto mem = std::make_unique<uint8_t[]>(sizeof(SVAC_MbLayerState) + 64);
    std::memset(mem.get(), 0, sizeof(SVAC_MbLayerState) + 64);
    auto* st = reinterpret_cast<SVAC_MbLayerState*>(mem.get() + (32 - reinterpret_cast<uintptr_t>(mem.get()) % 32) % 32);
    const int ls = 48 * int(sizeof(T)), cs = 40 * int(sizeof(T));
    const int crows = is422 ? 16 : 8;
    std::vector<uint8_t> luma(size_t(ls) * 16), cb(size_t(cs) * 16), cr(size_t(cs) * 16);
    std::vector<uint8_t> top(3 * 16 * sizeof(T)), top_cb(3 * 10 * sizeof(T)), top_cr(3 * 10 * sizeof(T));
    auto put = [](uint8_t* p, int v) {
        const T t = T(v);
        std::memcpy(p, &t, sizeof t);
    };
    auto get = [](const uint8_t* p) {
        T t;
        std::memcpy(&t, p, sizeof t);
        return int(t);
    };
    const int m = sizeof(T) == 1 ? 0xFF : 0x3FF;
    uint32_t seed = 7;
    auto next = [&] { return int((seed = seed * 1103515245u + 12345u) >> 8 & uint32_t(m)); };
    for (auto* v : {&luma, &cb, &cr, &top, &top_cb, &top_cr})
        for (size_t i = 0; i + sizeof(T) <= v->size(); i += sizeof(T))
            put(v->data() + i, next());
    for (size_t i = 0; i < sizeof st->left_luma; i += sizeof(T)) {
        put(st->left_luma + i, next());
        if (i < sizeof st->left_cb) {
            put(st->left_cb + i, next());
            put(st->left_cr + i, next());
        }
    }
    const std::vector<uint8_t> top0 = top, top_cb0 = top_cb, top_cr0 = top_cr;
    std::vector<uint8_t> left0(st->left_luma, st->left_luma + sizeof st->left_luma);
    std::vector<uint8_t> left_cb0(st->left_cb, st->left_cb + sizeof st->left_cb);
    std::vector<uint8_t> left_cr0(st->left_cr, st->left_cr + sizeof st->left_cr);
    st->mb_x = 1;
    st->luma_stride = ls;
    st->chroma_stride = cs;
    st->mb_luma = luma.data();
    st->mb_cb = cb.data();
    st->mb_cr = cr.data();
    st->top_luma = top.data();
    st->top_cb = top_cb.data();
    st->top_cr = top_cr.data();
    st->corner_luma = st->corner_cb = st->corner_cr = 0xABC;
    svac_save_mb_borders(st, int(sizeof(T)), chroma, is422, columns);
    const size_t z = sizeof(T);
    SCOPED_TRACE(testing::Message() << "size " << z << " chroma " << chroma << " 4:2:2 " << is422 << " columns "
                                    << columns);
    EXPECT_EQ(st->corner_luma, get(top0.data() + 31 * z));
    for (int i = 0; i < 48; ++i) {
        const int want = i >= 16 && i < 32 ? get(luma.data() + 15 * ls + (i - 16) * z) : get(top0.data() + i * z);
        ASSERT_EQ(get(top.data() + i * z), want) << "top " << i;
    }
    for (int i = 0; i < int(sizeof st->left_luma / z); ++i) {
        const int want =
            columns && i >= 1 && i <= 16 ? get(luma.data() + (i - 1) * ls + 15 * z) : get(left0.data() + i * z);
        ASSERT_EQ(get(st->left_luma + i * z), want) << "left " << i;
    }
    const uint8_t* planes[2] = {cb.data(), cr.data()};
    const std::vector<uint8_t>* tops[2] = {&top_cb, &top_cr};
    const std::vector<uint8_t>* tops0[2] = {&top_cb0, &top_cr0};
    const uint8_t* lefts[2] = {st->left_cb, st->left_cr};
    const std::vector<uint8_t>* lefts0[2] = {&left_cb0, &left_cr0};
    const uint16_t corners[2] = {st->corner_cb, st->corner_cr};
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(corners[p], chroma ? get(tops0[p]->data() + 18 * z) : 0xABC) << "plane " << p;
        for (int i = 0; i < 30; ++i) {
            const bool saved = chroma && i >= 11 && i <= 18;
            const int want = saved ? get(planes[p] + (crows - 1) * cs + (i - 11) * z) : get(tops0[p]->data() + i * z);
            ASSERT_EQ(get(tops[p]->data() + i * z), want) << "plane " << p << " top " << i;
        }
        for (int i = 0; i < int(sizeof st->left_cb / z); ++i) {
            int want = get(lefts0[p]->data() + i * z);
            if (columns && chroma && i >= 1 && i <= 8)
                want = get(planes[p] + (i - 1) * cs + 7 * z);
            if (columns && chroma && is422 && i >= 11 && i <= 18)
                want = get(planes[p] + (i - 3) * cs + 7 * z);
            ASSERT_EQ(get(lefts[p] + i * z), want) << "plane " << p << " left " << i;
        }
    }
}

TEST(MacroblockNeighbour, BordersSaveTheLastRowAndColumnOfEveryLayout)
{
    for (const bool columns : {true, false})
        for (const bool chroma : {false, true})
            for (const bool is422 : {false, true}) {
                if (is422 && !chroma)
                    continue;
                check_borders<uint8_t>(chroma, is422, columns);
                check_borders<uint16_t>(chroma, is422, columns);
            }
}

} // namespace
}  // namespace MacroblockNeighbourTest_cpp
