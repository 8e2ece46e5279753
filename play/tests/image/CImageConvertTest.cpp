// BMP output, the polyphase resize, and the snapshot buffer of CImageConvert.
#include "CImageConvert.h"
#include "FakeCompanion.h"
#include "ImageTestUtil.h"
#include "utils/ByteOrder.h"

#include <algorithm>
#include <cstring>


// This file's own names, apart from the other test sources built with it.
namespace CImageConvertTest_cpp {
using Tarvo::Utils::ReadLe32;
using namespace klplay;
using namespace imgtest;
namespace {

// Checks CImageConvert from the outside: BMP files byte by byte against a scalar fixed-point
// conversion, requests that must be refused, and resizing against constant planes, a hand-worked
// edge and ffmpeg. SnapshotPicture makes a random picture, Convert turns it into a file held by
// the converter, and ExpectBmpPixels reads that buffer back through Formula and this clamp. The
// ffmpeg comparisons allow a tolerance, the others are exact. The clamp limit is 255 * 8192 - 1,
// so a larger sum gives 255 and the rest shift down to at most 254.
uint8_t Clip13(int x)
{
    return x < 0 ? 0 : x > 2088959 ? 255 : uint8_t(x >> 13);
}

// The fixed-point conversion written out per pixel: B, G, R.
void Formula(int y, int u, int v, uint8_t* bgr)
{
    // Scaled by 8192, with luma 16 as black: Y = 235 gives 9535 * 219 = 2088165, which shifts down
    // to 254.
    const int t = 9535 * (y - 16);
    bgr[0] = Clip13(t + 16531 * (u - 128));
    bgr[1] = Clip13(t - 3203 * (u - 128) - 6660 * (v - 128));
    bgr[2] = Clip13(t + 13074 * (v - 128));
}

// A contiguous 4:2:0 picture in the snapshot layout (chroma rows of width / 2).
std::vector<uint8_t> SnapshotPicture(int w, int h, uint32_t seed)
{
    // V starts at l * 5 / 4, which need not be the end of U when a side is odd: 17x9 has U at 153
    // to 184 and V from 191. The size is therefore counted from the V offset.
    const size_t l = size_t(w) * h;
    std::vector<uint8_t> pic = RandomBytes(l * 5 / 4 + size_t(w / 2) * (h / 2) + 1, seed);
    return pic;
}

// Checks every pixel of a BMP against the formula, chroma taken from (x / 2, y / 2)
// clamped to the last chroma column and row.
void ExpectBmpPixels(const CImageConvert& conv, const std::vector<uint8_t>& pic, int w, int h, int bpp)
{
    const uint8_t* bmp = conv.GetBuffer();
    // 24-bit rows round up to four bytes, so 17 pixels take 51 bytes of colour and one pad byte.
    const int row = bpp == 24 ? (w * 3 + 3) / 4 * 4 : w * 4;
    const int cw = w / 2, ch = h / 2;
    const uint8_t* pu = pic.data() + w * h;
    const uint8_t* pv = pic.data() + w * h * 5 / 4;
    for (int y = 0; y < h; ++y) {
        // The file stores the bottom row first, so picture row y is file row h - 1 - y, after 54
        // bytes of headers.
        const uint8_t* out = bmp + 54 + row * (h - 1 - y);
        for (int x = 0; x < w; ++x) {
            // A picture one pixel wide or high has no chroma samples; 128 cancels the chroma terms
            // and leaves grey.
            int u = 128, v = 128;
            if (cw && ch) {
                // At width 17 there are 8 chroma columns, so x = 16 gives column 8 and is clamped
                // to 7.
                const int c = std::min(y / 2, ch - 1) * cw + std::min(x / 2, cw - 1);
                u = pu[c];
                v = pv[c];
            }
            uint8_t want[3];
            Formula(pic[size_t(y) * w + x], u, v, want);
            // A failed ASSERT leaves only this helper; the calling test carries on.
            ASSERT_EQ(0, memcmp(want, out + x * bpp / 8, 3)) << w << "x" << h << " at " << x << "," << y;
            if (bpp == 32) {
                ASSERT_EQ(0, out[x * 4 + 3]);
            }
        }
        // A 32-bit row has no padding, so this loop does not run for it.
        for (int p = w * bpp / 8; p < row; ++p)
            ASSERT_EQ(0, out[p]) << "pad byte " << p << " of row " << y;
    }
}

} // namespace

TEST(CImageConvertBmp, HeaderSizesTable)
{
    struct Case {
        int w, h, format;
        uint32_t fileSize;
        int bpp;
    } cases[] = {
        {4, 2, PICTURE_FORMAT_BMP24, 78, 24},         {6, 2, PICTURE_FORMAT_BMP24, 54 + 20 * 2, 24},
        {6, 2, PICTURE_FORMAT_BMP32, 54 + 24 * 2, 32}, {17, 9, PICTURE_FORMAT_BMP24, 54 + 52 * 9, 24},
        {1, 1, PICTURE_FORMAT_BMP32, 58, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto pic = SnapshotPicture(c.w, c.h, 7);
        CImageConvert conv;
        ASSERT_EQ(1, conv.Convert(pic.data(), 0, c.w, c.h, 3, c.format, 0));
        const uint8_t* b = conv.GetBuffer();
        EXPECT_EQ(c.fileSize, uint32_t(conv.GetLength()));
        EXPECT_EQ('B', b[0]);
        EXPECT_EQ('M', b[1]);
        EXPECT_EQ(c.fileSize, ReadLe32(b + 2));
        // Pixels start after a 14-byte file header and the 40-byte info header checked next.
        EXPECT_EQ(54u, ReadLe32(b + 10));
        EXPECT_EQ(40u, ReadLe32(b + 14));
        EXPECT_EQ(uint32_t(c.w), ReadLe32(b + 18));
        // A positive height marks the rows as bottom-up, the order ExpectBmpPixels reads them in.
        EXPECT_EQ(uint32_t(c.h), ReadLe32(b + 22));
        EXPECT_EQ(1, b[26] | b[27] << 8);
        EXPECT_EQ(c.bpp, b[28] | b[29] << 8);
        for (int off = 30; off < 54; ++off)
            EXPECT_EQ(0, b[off]) << off;
        ExpectBmpPixels(conv, pic, c.w, c.h, c.bpp);
    }
}

TEST(CImageConvertBmp, WorkedLevels)
{
    struct Case {
        int y;
        uint8_t want;
    } cases[] = {{16, 0}, {235, 254}, {255, 255}, {0, 0}};
    for (const Case& c : cases) {
        // Eight luma and four chroma bytes; the chroma stays at 128, so B, G and R come out equal.
        std::vector<uint8_t> pic(4 * 2 * 3 / 2, 128);
        std::fill(pic.begin(), pic.begin() + 8, uint8_t(c.y));
        CImageConvert conv;
        ASSERT_EQ(1, conv.Convert(pic.data(), 0, 4, 2, 3, PICTURE_FORMAT_BMP24, 0));
        // Four pixels take 12 bytes, already a multiple of four, so these 24 bytes are two rows of
        // colour without padding.
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(c.want, conv.GetBuffer()[54 + i]) << "Y=" << c.y;
    }
}

TEST(CImageConvertBmp, RowsBottomUpAndCloseToFfmpeg)
{
    const int sizes[][2] = {{352, 288}, {16, 160}, {6, 2}, {4, 2}};
    for (auto& s : sizes) {
        const int w = s[0], h = s[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto& pic = Frame(w, h);
        ASSERT_EQ(size_t(w * h * 3 / 2), pic.size());
        const auto rgb = FfmpegConvert(pic, w, h, "yuv420p", "rgb24");
        ASSERT_EQ(size_t(w * h * 3), rgb.size());
        CImageConvert conv;
        ASSERT_EQ(1, conv.Convert(pic.data(), 0, w, h, 3, PICTURE_FORMAT_BMP24, 0));
        ExpectBmpPixels(conv, pic, w, h, 24);
        const int row = (w * 3 + 3) / 4 * 4;
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // The file holds B, G, R and ffmpeg's rgb24 holds R, G, B, hence the index 2 -
                    // c.
                    const int ours = conv.GetBuffer()[54 + row * (h - 1 - y) + x * 3 + (2 - c)];
                    worst = std::max(worst, std::abs(ours - rgb[(size_t(y) * w + x) * 3 + c]));
                }
        EXPECT_LE(worst, 2);
    }
}

// Odd sizes convert the last column and row, and pad bytes are 0 even in a buffer that
// held a larger picture before.
TEST(CImageConvertBmp, OddSizesConvertEdgesAndClearPadInReusedBuffer)
{
    // One converter serves the whole test, so each conversion writes over bytes left by earlier
    // ones. At width 7 a 24-bit row has 21 colour bytes and 3 pad bytes that must be cleared.
    CImageConvert conv;
    std::vector<uint8_t> white(64 * 64 * 3 / 2, 255);
    ASSERT_EQ(1, conv.Convert(white.data(), 0, 64, 64, 3, PICTURE_FORMAT_BMP32, 0));
    uint8_t* const first = conv.GetBuffer();
    const int sizes[][2] = {{17, 9}, {5, 3}, {1, 7}, {7, 1}, {3, 3}};
    for (auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        auto pic = SnapshotPicture(s[0], s[1], uint32_t(s[0] * 100 + s[1]));
        for (int format : {PICTURE_FORMAT_BMP24, PICTURE_FORMAT_BMP32}) {
            ASSERT_EQ(1, conv.Convert(pic.data(), 0, s[0], s[1], 3, format, 0));
            ExpectBmpPixels(conv, pic, s[0], s[1], format == PICTURE_FORMAT_BMP24 ? 24 : 32);
        }
    }
    EXPECT_EQ(first, conv.GetBuffer()) << "smaller pictures reuse the buffer";
}

TEST(CImageConvertBmp, RefusedRequests)
{
    std::vector<uint8_t> pic(4 * 2 * 3 / 2, 128);
    CImageConvert conv;
    EXPECT_EQ(0, conv.Convert(pic.data(), 0, 4, 2, 3, 4, 0));
    EXPECT_EQ(0, conv.Convert(pic.data(), 0, 4, 2, 3, -1, 0));
    EXPECT_EQ(0, conv.Convert(nullptr, 0, 4, 2, 3, PICTURE_FORMAT_BMP24, 0));
    EXPECT_EQ(0, conv.Convert(pic.data(), 0, 0, 2, 3, PICTURE_FORMAT_BMP24, 0));
    // This would need 4.8e9 bytes of pixels, more than 32 bits can count, and pic holds only 12
    // bytes, so the refusal must come before the picture is read.
    EXPECT_EQ(0, conv.Convert(pic.data(), 0, 40000, 40000, 3, PICTURE_FORMAT_BMP24, 0));
    EXPECT_EQ(0, conv.GetLength());
    // No TIFF writer in the library's folder (the test binary's holds the real one).
    const void* oldModule = CLoadDependLibrary::GetModuleHandle();
    UseEmptyFolder();
    EXPECT_EQ(0, conv.Convert(pic.data(), 0, 4, 2, 3, PICTURE_FORMAT_TIFF, 0));
    // The module handle is shared by the whole test binary, so it is put back for the tests that
    // run later.
    CLoadDependLibrary::SetModuleHandle(oldModule);
}

TEST(CImageConvertResize, ConstantPlanesStayConstant)
{
    const int sizes[][4] = {{352, 288, 176, 144}, {16, 16, 38, 6}, {6, 2, 2, 6}, {100, 50, 100, 50}};
    for (auto& s : sizes) {
        std::vector<uint8_t> src(size_t(s[0]) * s[1] * 3 / 2, 77);
        std::fill(src.begin() + s[0] * s[1], src.end(), uint8_t(200));
        // Prefilled with 1, so a sample that the resize leaves unwritten shows up as neither 77
        // nor 200.
        std::vector<uint8_t> dst(size_t(s[2]) * s[3] * 3 / 2 + 4, 1);
        CImageConvert::ResizeYUV420(src.data(), s[0], s[1], dst.data(), s[2], s[3]);
        const size_t l = size_t(s[2]) * s[3];
        for (size_t i = 0; i < l; ++i)
            ASSERT_EQ(77, dst[i]) << i;
        // Covers U and V in one run, since both planes hold 200 and follow the luma directly.
        for (size_t i = l; i < l + 2 * size_t(s[2] / 2) * (s[3] / 2); ++i)
            ASSERT_EQ(200, dst[i]) << i;
    }
}

TEST(CImageConvertResize, SameSizeSharpensAnEdge)
{
    // Phase 0 taps (0, -3, 256, 4, -1, 0): a step 0 -> 255 gains 765 / 256 = 2 before it.
    const int w = 8, h = 4;
    std::vector<uint8_t> src(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src[y * w + x] = x < 4 ? 0 : 255;
    std::vector<uint8_t> dst(w * h);
    CImageConvert::ResizePlane(src.data(), w, h, dst.data(), w, h);
    // Column 2 sums to -255 and clamps to 0; column 3 gives 765 / 256 = 2; column 4 gives 259 *
    // 255 / 256 = 257 and clamps to 255.
    const uint8_t want[w] = {0, 0, 0, 2, 255, 255, 255, 255};
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(0, memcmp(want, dst.data() + y * w, w)) << "row " << y;
}

TEST(CImageConvertResize, HalvingIsCloseToFfmpeg)
{
    const auto& pic = Frame(352, 288);
    std::vector<uint8_t> ours(176 * 144 * 3 / 2);
    CImageConvert::ResizeYUV420(pic.data(), 352, 288, ours.data(), 176, 144);
    const auto ref = FfmpegConvert(pic, 352, 288, "yuv420p", "yuv420p", "-vf scale=176:144:flags=bicubic");
    ASSERT_EQ(ours.size(), ref.size());
    double sum = 0;
    // Luma and chroma count alike here, one absolute difference per byte of the whole picture.
    for (size_t i = 0; i < ours.size(); ++i)
        sum += std::abs(int(ours[i]) - int(ref[i]));
    // Different filters and phase: close on average, not equal.
    EXPECT_LT(sum / double(ours.size()), 6.0);
}
}  // namespace CImageConvertTest_cpp
