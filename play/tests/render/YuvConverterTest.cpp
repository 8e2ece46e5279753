// The own YUV 4:2:0 to BGR24 converter against its fixed-point formula written out with
// plain floor divisions, its SIMD twin on random sizes and strides (planes in buffers of
// exactly their size, so a read past a row shows under AddressSanitizer), and the
// 10-bit reduction.
#include "VideoRender/CPictureReduce.h"
#include "VideoRender/CYuvToBgr24.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace YuvConverterTest_cpp {
namespace {

int FloorDiv(int a)
{
    return int(std::floor(double(a) / 8192.0));
}

int Clamp(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// BT.601 studio range, each term floored on its own.
void Reference(int Y, int U, int V, int bgr[3])
{
    const int y = std::max(Y - 16, 0), u = U - 128, v = V - 128;
    bgr[2] = Clamp(FloorDiv(9576 * y) + FloorDiv(13123 * v));
    bgr[1] = Clamp(FloorDiv(9576 * y) + FloorDiv(-3218 * u) + FloorDiv(-6686 * v));
    bgr[0] = Clamp(FloorDiv(9576 * y) + FloorDiv(16591 * u));
}

TEST(YuvToBgr24Test, EveryPixelValueFollowsTheFormula)
{
    int mismatches = 0;
    for (int Y = 0; Y < 256; ++Y) {
        for (int U = 0; U < 256; ++U) {
            for (int V = 0; V < 256; ++V) {
                uint8_t got[3];
                int want[3];
                CYuvToBgr24::Pixel(Y, U, V, got);
                Reference(Y, U, V, want);
                if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                    if (++mismatches < 5) {
                        ADD_FAILURE() << "Y " << Y << " U " << U << " V " << V;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Black, white and the saturated primaries of studio range.
    uint8_t px[3];
    CYuvToBgr24::Pixel(16, 128, 128, px);
    EXPECT_EQ(px[0] + px[1] + px[2], 0);
    CYuvToBgr24::Pixel(235, 128, 128, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[2], 255);
}

// A picture whose planes each live in a heap block of exactly the bytes they use.
struct TightPicture {
    int width, height, yStride, cStride;
    std::unique_ptr<uint8_t[]> y, u, v;
    TightPicture(int w, int h, int ys, int cs, std::mt19937& rng) : width(w), height(h), yStride(ys), cStride(cs)
    {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        const size_t ySize = size_t(ys) * (h - 1) + w, cSize = size_t(cs) * (ch - 1) + cw;
        y.reset(new uint8_t[ySize]);
        u.reset(new uint8_t[cSize]);
        v.reset(new uint8_t[cSize]);
        for (size_t i = 0; i < ySize; ++i) y[i] = uint8_t(rng());
        for (size_t i = 0; i < cSize; ++i) u[i] = uint8_t(rng()), v[i] = uint8_t(rng());
    }
};

TEST(YuvToBgr24Test, OddWidthWithWiderStrideIsExactAndStaysInsideItsRows)
{
    // 701 x 480 with a luma stride of 704: rows of 2104 bytes as the BGR24 buffer has them.
    std::mt19937 rng(7);
    TightPicture p(701, 480, 704, 352, rng);
    const int rowBytes = 3 * 701 + 701 % 4;
    ASSERT_EQ(rowBytes, 2104);
    const size_t outSize = size_t(rowBytes) * 479 + 3 * 701;
    for (auto convert : {&CYuvToBgr24::Convert, &CYuvToBgr24::ConvertSimd}) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[outSize]);
        std::fill(out.get(), out.get() + outSize, 0xAB);
        convert(p.y.get(), p.yStride, p.u.get(), p.v.get(), p.cStride, 701, 480, out.get(), rowBytes);
        int bad = 0;
        for (int row = 0; row < 480; ++row) {
            for (int x = 0; x < 701; ++x) {
                int want[3];
                Reference(p.y[row * 704 + x], p.u[(row / 2) * 352 + x / 2], p.v[(row / 2) * 352 + x / 2], want);
                const uint8_t* got = out.get() + row * rowBytes + 3 * x;
                bad += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
            }
            if (row < 479) {
                EXPECT_EQ(out[row * rowBytes + 2103], 0xAB) << "row padding written, row " << row;
            }
        }
        EXPECT_EQ(bad, 0) << "the last columns are converted too";
    }
}

TEST(YuvToBgr24Test, SimdTwinMatchesOnRandomSizesAndStrides)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + int(rng() % 97), h = 1 + int(rng() % 23);
        const int ys = w + int(rng() % 9), cs = (w + 1) / 2 + int(rng() % 5);
        TightPicture p(w, h, ys, cs, rng);
        const int outStride = 3 * w + int(rng() % 4);
        const size_t outSize = size_t(outStride) * (h - 1) + 3 * w;
        std::vector<uint8_t> a(outSize), b(outSize);
        CYuvToBgr24::Convert(p.y.get(), ys, p.u.get(), p.v.get(), cs, w, h, a.data(), outStride);
        std::unique_ptr<uint8_t[]> tight(new uint8_t[outSize]);
        CYuvToBgr24::ConvertSimd(p.y.get(), ys, p.u.get(), p.v.get(), cs, w, h, tight.get(), outStride);
        for (int row = 0; row < h; ++row) {
            ASSERT_EQ(0, std::memcmp(a.data() + row * outStride, tight.get() + row * outStride, 3 * w))
                << w << "x" << h << " row " << row;
        }
    }
}

TEST(PictureReduceTest, TenBitPicturesBecomeEightBitFourTwoZero)
{
    // 10-bit 6 x 4 in 4:2:0, 4:2:2 and 4:4:4; the planes are exactly as large as described.
    const struct {
        int cw, ch;
    } layouts[] = {{3, 2}, {3, 4}, {6, 4}};
    for (const auto& l : layouts) {
        const int w = 6, h = 4;
        std::vector<std::unique_ptr<uint16_t[]>> planes;
        SF_YUV_FRAME in{};
        const int pw[3] = {w, l.cw, l.cw}, ph[3] = {h, l.ch, l.ch};
        for (int p = 0; p < 3; ++p) {
            planes.emplace_back(new uint16_t[pw[p] * ph[p]]);
            for (int i = 0; i < pw[p] * ph[p]; ++i) {
                // Value encodes the sample's place; high bits set to show they are ignored.
                planes[p][i] = uint16_t(0xFC00 | ((p * 256 + (i / pw[p]) * 16 + i % pw[p]) * 4 % 1024));
            }
            in.pPlane[p] = reinterpret_cast<uint8_t*>(planes[p].get());
            in.nStride[p] = 2 * pw[p];
            in.nWidth[p] = pw[p];
            in.nHeight[p] = ph[p];
        }
        in.nBitDepth = 10;
        CPictureReduce reduce;
        const SF_YUV_FRAME* out = reduce.Reduce(&in);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->nBitDepth, 8);
        EXPECT_EQ(out->nWidth[0], 6);
        EXPECT_EQ(out->nWidth[1], 3);
        EXPECT_EQ(out->nHeight[2], 2);
        for (int p = 0; p < 3; ++p) {
            const int sx = l.cw / 3, sy = l.ch / 2;
            for (int row = 0; row < out->nHeight[p]; ++row) {
                for (int x = 0; x < out->nWidth[p]; ++x) {
                    const int srcRow = p ? row * sy : row, srcX = p ? x * sx : x;
                    const uint16_t sample = planes[p][srcRow * pw[p] + srcX] & 0x3FF;
                    EXPECT_EQ(out->pPlane[p][row * out->nStride[p] + x], sample >> 2)
                        << "plane " << p << " at " << x << "," << row << " chroma " << l.cw << "x" << l.ch;
                }
            }
        }
    }
    // 8-bit pictures pass through; malformed ones are refused.
    SF_YUV_FRAME eight{};
    eight.nWidth[0] = eight.nHeight[0] = 2;
    CPictureReduce reduce;
    EXPECT_EQ(reduce.Reduce(&eight), &eight);
    SF_YUV_FRAME bad = eight;
    bad.nBitDepth = 10;
    EXPECT_EQ(reduce.Reduce(&bad), nullptr);
}

} // namespace
}  // namespace YuvConverterTest_cpp
} // namespace klplay
