// The BMP row kernels: each vector form against the C form on random rows, and whole
// BMP files against the earlier per-pixel table conversion on random pictures.
#include "BmpRows.h"
#include "CImageConvert.h"
#include "ImageTestUtil.h"

#include <algorithm>
#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace BmpRowsTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// The earlier conversion, kept as the reference: per pixel through lookup tables, chroma at
// (x / 2, y / 2) clamped to the last column and row, grey chroma without chroma planes.
std::vector<uint8_t> TableBmpPixels(const std::vector<uint8_t>& pic, int width, int height, int bpp)
{
    int32_t ty[256], ub[256], ug[256], vg[256], vr[256];
    for (int i = 0; i < 256; ++i) {
        ty[i] = 9535 * i - 152560;
        ub[i] = 16531 * (i - 128);
        ug[i] = 3203 * (i - 128);
        vg[i] = 6660 * (i - 128);
        vr[i] = 13074 * (i - 128);
    }
    auto clip = [](int32_t x) { return x < 0 ? uint8_t(0) : x > 2088959 ? uint8_t(255) : uint8_t(x >> 13); };
    const int bytes = bpp / 8;
    const int64_t rowSize = bpp == 24 ? (int64_t(width) * 3 + 3) / 4 * 4 : int64_t(width) * 4;
    std::vector<uint8_t> out(size_t(rowSize * height), 0);
    const uint8_t* pu = pic.data() + size_t(width) * height;
    const uint8_t* pv = pic.data() + size_t(width) * height * 5 / 4;
    const int cw = width / 2, ch = height / 2;
    for (int y = 0; y < height; ++y) {
        uint8_t* o = out.data() + rowSize * (height - 1 - y);
        const int cy = std::min(y / 2, ch - 1);
        for (int x = 0; x < width; ++x) {
            int u = 128, v = 128;
            if (cw > 0 && ch > 0) {
                const int cx = std::min(x / 2, cw - 1);
                u = pu[int64_t(cy) * cw + cx];
                v = pv[int64_t(cy) * cw + cx];
            }
            const int32_t l = ty[pic[size_t(width) * y + x]];
            o[0] = clip(l + ub[u]);
            o[1] = clip(l - ug[u] - vg[v]);
            o[2] = clip(l + vr[v]);
            o += bytes;
        }
    }
    return out;
}

} // namespace

TEST(BmpRows, FilesEqualTheTableConversionOnRandomPictures)
{
    const int sizes[][2] = {{1, 1},  {1, 9},  {9, 1},   {3, 3},   {17, 9},  {33, 17},
                            {47, 5}, {64, 4}, {65, 3},  {130, 7}, {255, 11}, {1921, 3}};
    CImageConvert conv;
    for (auto& s : sizes) {
        const int w = s[0], h = s[1];
        // The V plane starts at 5/4 of the luma size, as snapshots lay it out.
        const auto pic = RandomBytes(size_t(w) * h * 5 / 4 + size_t(w / 2) * (h / 2) + 1, uint32_t(w * 977 + h));
        for (int bpp : {24, 32}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(bpp) + " bits");
            ASSERT_EQ(1, conv.Convert(pic.data(), 0, w, h, 3, bpp == 24 ? PICTURE_FORMAT_BMP24 : PICTURE_FORMAT_BMP32, 0));
            const std::vector<uint8_t> want = TableBmpPixels(pic, w, h, bpp);
            ASSERT_EQ(54 + want.size(), size_t(conv.GetLength()));
            EXPECT_EQ(0, std::memcmp(want.data(), conv.GetBuffer() + 54, want.size()));
        }
    }
}

#if defined(__x86_64__)
// Every width up to a few vector blocks, with and without an odd last pixel; the output
// past the row stays untouched.
TEST(BmpRows, Ssse3EqualsC)
{
    if (!__builtin_cpu_supports("ssse3"))
        GTEST_SKIP() << "no SSSE3";
    for (int width = 1; width <= 80; ++width)
        for (int chromaCount : {width / 2, (width + 1) / 2}) {
            if (chromaCount == 0)
                continue;
            const auto y = RandomBytes(size_t(width), uint32_t(width));
            const auto u = RandomBytes(size_t(chromaCount), uint32_t(width + 1000));
            const auto v = RandomBytes(size_t(chromaCount), uint32_t(width + 2000));
            for (int bytes : {3, 4}) {
                std::vector<uint8_t> c(size_t(width) * bytes + 16, 0xA5), simd(c);
                BmpRowC(y.data(), u.data(), v.data(), width, chromaCount, c.data(), bytes);
                BmpRowSsse3(y.data(), u.data(), v.data(), width, chromaCount, simd.data(), bytes);
                ASSERT_EQ(c, simd) << width << " pixels, " << chromaCount << " chroma, " << bytes << " bytes";
            }
        }
}

// The saturating ends: black and white luma under the strongest chroma.
TEST(BmpRows, Ssse3EqualsCAtTheExtremes)
{
    if (!__builtin_cpu_supports("ssse3"))
        GTEST_SKIP() << "no SSSE3";
    const uint8_t levels[] = {0, 1, 16, 127, 128, 235, 254, 255};
    std::vector<uint8_t> y, u, v;
    for (uint8_t ly : levels)
        for (uint8_t lu : levels)
            for (uint8_t lv : levels) {
                y.insert(y.end(), {ly, ly});
                u.push_back(lu);
                v.push_back(lv);
            }
    const int width = int(y.size());
    std::vector<uint8_t> c(size_t(width) * 3), simd(c.size());
    BmpRowC(y.data(), u.data(), v.data(), width, int(u.size()), c.data(), 3);
    BmpRowSsse3(y.data(), u.data(), v.data(), width, int(u.size()), simd.data(), 3);
    EXPECT_EQ(c, simd);
}
#endif
}  // namespace BmpRowsTest_cpp
