// The pixel-format converter: its table, its messages, every routine against the
// colour formulas and against ffmpeg's conversions of the same pictures.
#include "Converter.h"
#include "ImageTestUtil.h"

#include <algorithm>
#include <set>

// This file's own names, apart from the other test sources built with it.
namespace ConverterTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// Drives the converter through create, convert and destroy, and compares what it writes with
// scalar formulas, with hand-built layouts and with ffmpeg. Picture owns a buffer and describes it
// as a CONVERT_PICTURE, Convert runs one conversion on two of them, and ReadRgb turns any packed
// RGB pixel back into 8-bit R, G, B so that one formula serves all those formats. The formula and
// repacking checks are exact, while ffmpeg's colour conversions get a tolerance. Messages are read
// through MessageCapture, which has to be cleared between cases. This clamp is needed only towards
// RGB, where sums can leave 0 to 255.
int Clip(int v)
{
    return std::clamp(v, 0, 255);
}
void YuvToRgb(int y, int u, int v, int* rgb)
{
    // Scaled by 64, with luma 16 as black: Y = 235 gives 74 * 219 = 16206, which shifts down to
    // 253, and Y = 255 gives 276, which is clamped.
    const int l = 74 * (y - 16);
    rgb[0] = Clip((l + 102 * (v - 128)) >> 6);
    rgb[1] = Clip((l - 25 * (u - 128) - 52 * (v - 128)) >> 6);
    rgb[2] = Clip((l + 129 * (u - 128)) >> 6);
}
void RgbToYuv(int r, int g, int b, int* yuv)
{
    // 16896 is 16 * 1024 + 512 and 131584 is 128 * 1024 + 512: the offset plus half a unit for
    // rounding. For 8-bit input, luma stays within 16 to 235 and chroma within 16 to 240, so the
    // masks change nothing.
    yuv[0] = ((263 * r + 516 * g + 100 * b + 16896) >> 10) & 255;
    yuv[1] = ((-151 * r - 297 * g + 449 * b + 131584) >> 10) & 255;
    yuv[2] = ((449 * r - 376 * g - 72 * b + 131584) >> 10) & 255;
}

int BytesPerPixel(int f)
{
    switch (f) {
    case CONVERT_ARGB:
    case CONVERT_BGRA:
        return 4;
    case CONVERT_RGB:
        return 3;
    case CONVERT_YUYV422:
    case CONVERT_RGB565:
    case CONVERT_RGB555:
        return 2;
    // Planar formats land here: one byte per pixel counts their luma plane only, and Picture and
    // Bytes add the chroma themselves.
    default:
        return 1;
    }
}

// A picture in one format with its own buffer; planar formats are contiguous.
struct Picture {
    std::vector<uint8_t> data;
    // Points into data, so a copied Picture would still describe the first one's buffer; the
    // helpers pass it by reference.
    CONVERT_PICTURE pic{};
    Picture(int format, int w, int h, uint8_t fill = 0)
    {
        const int bpp = BytesPerPixel(format);
        // Planar formats get twice the luma size, more than the one and a half times they need,
        // and 16 spare bytes follow in every case.
        data.assign(size_t(w) * h * bpp * (bpp == 1 ? 2 : 1) + 16, fill);
        pic.plane[0] = data.data();
        pic.width[0] = w;
        pic.height[0] = h;
        // Counted in pixels, not bytes, for packed formats; ReadRgb multiplies it by the pixel
        // size.
        pic.stride[0] = w;
        if (format == CONVERT_YUV420P) {
            pic.plane[1] = data.data() + w * h;
            // Chroma sides round down, so a 5x3 picture has 2x1 chroma planes, with V directly
            // after U.
            pic.plane[2] = data.data() + w * h + (w / 2) * (h / 2);
            for (int p = 1; p <= 2; ++p) {
                pic.width[p] = w / 2;
                pic.height[p] = h / 2;
                pic.stride[p] = w / 2;
            }
        } else if (format == CONVERT_NV12) {
            pic.plane[1] = data.data() + w * h;
            // U and V alternate in one plane, so a chroma row is as long as a luma row at even
            // widths.
            pic.stride[1] = w;
        }
    }
    size_t Bytes(int format) const
    {
        // The size of the picture itself, without the spare room in data, so it can be compared
        // with the length of ffmpeg's output.
        const int w = pic.width[0], h = pic.height[0];
        return format == CONVERT_YUV420P || format == CONVERT_NV12 ? size_t(w) * h * 3 / 2
                                                                   : size_t(w) * h * BytesPerPixel(format);
    }
};

int Convert(int sf, int df, const Picture& src, Picture& dst)
{
    CONVERT_HANDLE* h = nullptr;
    // The converter is configured with the source's size; the destination has to be built to
    // match.
    CONVERT_PARAM param{src.pic.width[0], src.pic.height[0], sf, df};
    int r = ConverterCreate(&h, &param);
    if (r == 0)
        r = ConverterConvert(h, &src.pic, &dst.pic);
    // Reached after a failed create too, because a handle is stored even when the formats are
    // refused.
    ConverterDestroy(h);
    return r;
}

// R, G, B of pixel (x, y) of a packed RGB picture.
void ReadRgb(int f, const Picture& p, int x, int y, int* rgb)
{
    // The stride counts pixels, so the pixel size multiplies the whole offset and not just x.
    const uint8_t* q = p.data.data() + (size_t(y) * p.pic.stride[0] + x) * BytesPerPixel(f);
    switch (f) {
    case CONVERT_ARGB:
        rgb[0] = q[1], rgb[1] = q[2], rgb[2] = q[3];
        break;
    case CONVERT_BGRA:
        rgb[0] = q[2], rgb[1] = q[1], rgb[2] = q[0];
        break;
    case CONVERT_RGB:
        rgb[0] = q[0], rgb[1] = q[1], rgb[2] = q[2];
        break;
    case CONVERT_RGB565: {
        // The low byte comes first. Repeating a field's top bits in its low ones widens it over
        // the full range: 31 becomes 248 | 7 = 255, and a green of 63 becomes 252 | 3 = 255.
        const int w = q[0] | q[1] << 8, r = w >> 11, g = (w >> 5) & 63, b = w & 31;
        rgb[0] = r << 3 | r >> 2, rgb[1] = g << 2 | g >> 4, rgb[2] = b << 3 | b >> 2;
        break;
    }
    case CONVERT_RGB555: {
        // Green has five bits here, and the top bit of the word is ignored.
        const int w = q[0] | q[1] << 8, r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
        rgb[0] = r << 3 | r >> 2, rgb[1] = g << 3 | g >> 2, rgb[2] = b << 3 | b >> 2;
        break;
    }
    }
}

const int kRgbFormats[] = {CONVERT_ARGB, CONVERT_BGRA, CONVERT_RGB, CONVERT_RGB565, CONVERT_RGB555};

} // namespace

TEST(Converter, TableOfConversionsAndMessages)
{
    // Pairs of source and destination format. Converting a format to itself is not a given: {6, 6}
    // is absent and must be refused.
    const std::set<std::pair<int, int>> supported = {
        {0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 5}, {7, 7}, {3, 3}, {0, 2}, {0, 3}, {1, 3}, {0, 4}, {2, 4}, {2, 3},
        {5, 3}, {7, 3}, {4, 3}, {6, 3}, {6, 4}, {3, 6}, {3, 4}, {3, 0}, {3, 1}, {3, 2}, {3, 5}, {3, 7}};
    // A set drops duplicates silently, so the count catches a pair that was entered twice.
    ASSERT_EQ(25u, supported.size());
    MessageCapture capture;
    // Runs past both ends of the valid range 0 to 7, to reach the messages for unknown formats as
    // well.
    for (int s = -1; s <= 9; ++s)
        for (int d = -1; d <= 9; ++d) {
            // Each pair is judged by its own text alone, including the supported pairs, which must
            // print nothing.
            capture.Clear();
            CONVERT_HANDLE* h = nullptr;
            CONVERT_PARAM param{4, 2, s, d};
            const int r = ConverterCreate(&h, &param);
            ASSERT_NE(nullptr, h) << "the handle is stored before the formats are examined";
            if (supported.count({s, d})) {
                EXPECT_EQ(0, r);
                EXPECT_EQ("", capture.Text());
            } else {
                EXPECT_EQ(-3, r) << s << "->" << d;
                std::string want;
                // The source is examined first, so when both formats are unknown only the source
                // is reported. The texts are compared byte for byte, spelling included.
                if (s < 0 || s > 7)
                    want = "[Error: Unknown format as the source format is not supported]\n";
                else if (d < 0 || d > 7)
                    want = "[Error: Unknown format as the destation format is not supported]\n";
                else
                    want = std::string("[Error: ") + ConverterFormatName(s) + " convert to " +
                           ConverterFormatName(d) + " is not supported]\n";
                EXPECT_EQ(want, capture.Text());
            }
            // A handle from a refused create must still be destroyed, and that reports success.
            EXPECT_EQ(0, ConverterDestroy(h));
        }
    capture.Clear();
    // The loop builds its expected text with ConverterFormatName; this case spells the names out,
    // so a changed name is noticed.
    CONVERT_PARAM param{5, 2, CONVERT_RGB565, CONVERT_RGB};
    CONVERT_HANDLE* h = nullptr;
    EXPECT_EQ(-3, ConverterCreate(&h, &param));
    EXPECT_EQ("[Error: rgb565 convert to rgb is not supported]\n", capture.Text());
    ConverterDestroy(h);
    EXPECT_EQ(0, ConverterDestroy(nullptr));
}

TEST(Converter, RefusedPictures)
{
    MessageCapture capture;
    Picture src(CONVERT_YUV420P, 640, 480), dst(CONVERT_BGRA, 640, 480, 0x5A);
    CONVERT_HANDLE* h = nullptr;
    // The pictures are 640x480 and the handle is set up for 640x360: the width agrees and only the
    // height is refused.
    CONVERT_PARAM param{640, 360, CONVERT_YUV420P, CONVERT_BGRA};
    ASSERT_EQ(0, ConverterCreate(&h, &param));
    EXPECT_EQ(-1, ConverterConvert(h, &src.pic, &dst.pic));
    EXPECT_EQ("[Error: Buffer Height is not equal init configuration]", capture.Text());
    capture.Clear();
    // Now both sides disagree, and the width message shows that the width is checked before the
    // height.
    src.pic.width[0] = 320;
    EXPECT_EQ(-1, ConverterConvert(h, &src.pic, &dst.pic));
    EXPECT_EQ("[Error: Buffer Width is not equal init configuration]", capture.Text());
    capture.Clear();
    EXPECT_EQ(-1, ConverterConvert(nullptr, &src.pic, &dst.pic));
    EXPECT_EQ("[Error: Convert handle is empty]\n", capture.Text());
    // None of the three refusals may have touched the destination.
    EXPECT_TRUE(std::all_of(dst.data.begin(), dst.data.end(), [](uint8_t b) { return b == 0x5A; }));
    ConverterDestroy(h);

    // nv12 -> yuyv422 into the source's own planes writes nothing.
    Picture nv(CONVERT_NV12, 8, 4, 0x33);
    ASSERT_EQ(0, Convert(CONVERT_NV12, CONVERT_YUYV422, nv, nv));
    Picture into(CONVERT_YUYV422, 8, 4);
    // The overlap is with the source's chroma plane this time, where the call before shared the
    // luma plane.
    into.pic.plane[0] = nv.pic.plane[1];
    ASSERT_EQ(0, Convert(CONVERT_NV12, CONVERT_YUYV422, nv, into));
    EXPECT_TRUE(std::all_of(nv.data.begin(), nv.data.end(), [](uint8_t b) { return b == 0x33; }));
}

TEST(Converter, WorkedValues)
{
    struct Case {
        int dst;
        int y;
        // Its length also sets how many output bytes are compared: four or three.
        std::vector<uint8_t> want; // first pixel
    } cases[] = {
        {CONVERT_ARGB, 16, {255, 0, 0, 0}},   {CONVERT_BGRA, 16, {0, 0, 0, 0}},
        {CONVERT_RGB, 235, {253, 253, 253}}, {CONVERT_RGB, 255, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        // Luma and chroma start at 128, and the line below overwrites the eight luma bytes, so
        // each result is a grey.
        Picture src(CONVERT_YUV420P, 4, 2, 128), dst(c.dst, 4, 2, 0x77);
        std::fill(src.data.begin(), src.data.begin() + 8, uint8_t(c.y));
        ASSERT_EQ(0, Convert(CONVERT_YUV420P, c.dst, src, dst));
        EXPECT_EQ(c.want, std::vector<uint8_t>(dst.data.begin(), dst.data.begin() + c.want.size()))
            << ConverterFormatName(c.dst) << " Y=" << c.y;
    }
    Picture grey(CONVERT_ARGB, 2, 2, 128), out(CONVERT_YUV420P, 2, 2);
    // For grey 128 the luma is (879 * 128 + 16896) >> 10 = 126, and both chroma values are (128 +
    // 131584) >> 10 = 128. The six bytes are four luma, one U and one V.
    ASSERT_EQ(0, Convert(CONVERT_ARGB, CONVERT_YUV420P, grey, out));
    EXPECT_EQ((std::vector<uint8_t>{126, 126, 126, 126, 128, 128}),
              std::vector<uint8_t>(out.data.begin(), out.data.begin() + 6));
}

// Odd widths and heights leave the last column and row alone.
TEST(Converter, OddSizesLeaveTheLastColumnAndRow)
{
    for (int df : {CONVERT_ARGB, CONVERT_BGRA, CONVERT_RGB, CONVERT_YUYV422, CONVERT_RGB565}) {
        // Only the 4x2 part is converted. A uniform 100 does not convert to 0xEE bytes, so a pixel
        // that still holds them was not written.
        Picture src(CONVERT_YUV420P, 5, 3, 100), dst(df, 5, 3, 0xEE);
        ASSERT_EQ(0, Convert(CONVERT_YUV420P, df, src, dst));
        const int bpp = BytesPerPixel(df);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool untouched = x == 4 || y == 2;
                const uint8_t* p = dst.data.data() + (y * 5 + x) * bpp;
                // Works both ways: edge pixels must keep the fill, and inner pixels must have lost
                // it.
                EXPECT_EQ(untouched, std::all_of(p, p + bpp, [](uint8_t b) { return b == 0xEE; }))
                    << ConverterFormatName(df) << " " << x << "," << y;
            }
    }
}

// yuv420p into every packed RGB format: each pixel from its 2 x 2 block's U and V.
TEST(Converter, FromYuv420MatchesTheFormulaAndFfmpeg)
{
    const int w = 352, h = 288;
    const auto& frame = Frame(w, h);
    Picture src(CONVERT_YUV420P, w, h);
    std::copy(frame.begin(), frame.end(), src.data.begin());
    struct Case {
        int format;
        const char* ffmpeg;
        int tolerance; // in the format's own units
    } cases[] = {{CONVERT_BGRA, "bgra", 3}, {CONVERT_ARGB, "argb", 3}, {CONVERT_RGB, "rgb24", 3},
                 {CONVERT_RGB565, "rgb565le", 1}, {CONVERT_RGB555, "rgb555le", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ffmpeg);
        Picture dst(c.format, w, h);
        ASSERT_EQ(0, Convert(CONVERT_YUV420P, c.format, src, dst));
        // ffmpeg's bytes go into a Picture of the same format, so ReadRgb decodes both results
        // alike.
        Picture ref(c.format, w, h);
        const auto bytes = FfmpegConvert(frame, w, h, "yuv420p", c.ffmpeg);
        ASSERT_EQ(dst.Bytes(c.format), bytes.size());
        std::copy(bytes.begin(), bytes.end(), ref.data.begin());
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int want[3], got[3], peer[3];
                // Integer division gives the four pixels of a 2x2 block the same chroma sample; V
                // lies a quarter of the luma size after U.
                const int ci = (y / 2) * (w / 2) + x / 2;
                YuvToRgb(frame[y * w + x], frame[w * h + ci], frame[w * h * 5 / 4 + ci], want);
                ReadRgb(c.format, dst, x, y, got);
                ReadRgb(c.format, ref, x, y, peer);
                // 16-bit formats keep only the top bits of each colour, so values are compared
                // after dropping the rest.
                const int shift = c.format == CONVERT_RGB565 || c.format == CONVERT_RGB555 ? 3 : 0;
                for (int k = 0; k < 3; ++k) {
                    // Green in rgb565 has six bits and drops two. For a five-bit field, 200 >> 3
                    // is 25; ReadRgb widens 25 to 206, and 206 >> 3 is 25 again.
                    const int bits = c.format == CONVERT_RGB565 && k == 1 ? 2 : shift;
                    ASSERT_EQ(want[k] >> bits, got[k] >> bits) << x << "," << y;
                    worst = std::max(worst, std::abs((got[k] >> bits) - (peer[k] >> bits)));
                }
            }
        EXPECT_LE(worst, c.tolerance);
        // The fourth byte differs by format: 255 in ARGB, 0 in BGRA. It is looked at in the first
        // pixel only, since ReadRgb skips it.
        const uint8_t* p = dst.data.data();
        if (c.format == CONVERT_ARGB) {
            EXPECT_EQ(255, p[0]);
        }
        if (c.format == CONVERT_BGRA) {
            EXPECT_EQ(0, p[3]);
        }
    }
}

// Repacking between the YUV formats is exact (nv12 equal to ffmpeg's).
TEST(Converter, YuvRepackingIsExact)
{
    const int w = 352, h = 288;
    const auto& frame = Frame(w, h);
    const auto& nv12 = Frame(w, h, "nv12");
    // Each chroma row serves two picture rows (ffmpeg interpolates them instead).
    std::vector<uint8_t> yuyv;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            const int ci = (y / 2) * (w / 2) + x / 2;
            // Byte order Y, U, Y, V: two pixels share one chroma pair, so x advances by two.
            yuyv.insert(yuyv.end(), {frame[y * w + x], frame[w * h + ci], frame[y * w + x + 1],
                                     frame[w * h * 5 / 4 + ci]});
        }
    Picture src(CONVERT_YUV420P, w, h);
    std::copy(frame.begin(), frame.end(), src.data.begin());

    Picture toNv12(CONVERT_NV12, w, h), toYuyv(CONVERT_YUYV422, w, h), same(CONVERT_YUV420P, w, h);
    ASSERT_EQ(0, Convert(CONVERT_YUV420P, CONVERT_NV12, src, toNv12));
    // The range ends with the expected picture, because the Picture's own buffer is longer.
    EXPECT_TRUE(std::equal(nv12.begin(), nv12.end(), toNv12.data.begin()));
    ASSERT_EQ(0, Convert(CONVERT_YUV420P, CONVERT_YUYV422, src, toYuyv));
    EXPECT_TRUE(std::equal(yuyv.begin(), yuyv.end(), toYuyv.data.begin()));
    ASSERT_EQ(0, Convert(CONVERT_YUV420P, CONVERT_YUV420P, src, same));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), same.data.begin()));

    Picture back(CONVERT_YUV420P, w, h), back2(CONVERT_YUV420P, w, h);
    // Feeds the result checked above back in, so the round trip must give the original frame.
    ASSERT_EQ(0, Convert(CONVERT_NV12, CONVERT_YUV420P, toNv12, back));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), back.data.begin()));
    // Exact although yuyv422 has twice the chroma rows: both rows of a pair carry the same values,
    // so nothing is lost whichever is used.
    ASSERT_EQ(0, Convert(CONVERT_YUYV422, CONVERT_YUV420P, toYuyv, back2));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), back2.data.begin()));
    Picture nvToYuyv(CONVERT_YUYV422, w, h);
    // Must equal the direct route from yuv420p, with chroma rows repeated in the same way.
    ASSERT_EQ(0, Convert(CONVERT_NV12, CONVERT_YUYV422, toNv12, nvToYuyv));
    EXPECT_TRUE(std::equal(yuyv.begin(), yuyv.end(), nvToYuyv.data.begin()));

    // Same-format copies of the packed formats.
    for (int f : {CONVERT_ARGB, CONVERT_BGRA, CONVERT_RGB, CONVERT_YUYV422, CONVERT_RGB565, CONVERT_RGB555}) {
        Picture a(f, 6, 4), b(f, 6, 4);
        // The format number seeds the bytes, so each format gets different data, and random bytes
        // also fill bits that carry no colour.
        const auto r = RandomBytes(a.Bytes(f), uint32_t(f));
        std::copy(r.begin(), r.end(), a.data.begin());
        ASSERT_EQ(0, Convert(f, f, a, b));
        EXPECT_TRUE(std::equal(r.begin(), r.end(), b.data.begin())) << ConverterFormatName(f);
    }
}

// Packed RGB into yuv420p and yuyv422: luma of every pixel; chroma from the top-left
// pixel of each block (argb, bgra, 16-bit), the left pixel (yuyv422), or the block's
// mean colour (rgb).
TEST(Converter, ToYuvMatchesTheFormulaAndFfmpegLuma)
{
    const int w = 64, h = 36;
    // Every source format is made from this one rgb24 picture, so all of them show the same scene.
    const auto rgbFrame = FfmpegConvert(Frame(w, h), w, h, "yuv420p", "rgb24");
    for (int sf : kRgbFormats) {
        const char* peer = sf == CONVERT_ARGB ? "argb" : sf == CONVERT_BGRA ? "bgra" : sf == CONVERT_RGB ? "rgb24"
                           : sf == CONVERT_RGB565 ? "rgb565le" : "rgb555le";
        SCOPED_TRACE(peer);
        Picture src(sf, w, h);
        const auto bytes = FfmpegConvert(rgbFrame, w, h, "rgb24", peer);
        ASSERT_EQ(src.Bytes(sf), bytes.size());
        std::copy(bytes.begin(), bytes.end(), src.data.begin());
        // Only the luma plane at its start is compared; chroma is checked against the formula
        // alone.
        const auto ffY = FfmpegConvert(bytes, w, h, peer, "yuv420p");
        Picture out(CONVERT_YUV420P, w, h);
        ASSERT_EQ(0, Convert(sf, CONVERT_YUV420P, src, out));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int rgb[3], yuv[3];
                ReadRgb(sf, src, x, y, rgb);
                RgbToYuv(rgb[0], rgb[1], rgb[2], yuv);
                // Computed from the widened 8-bit colours, so for 16-bit sources this also fixes
                // how the converter expands its fields.
                ASSERT_EQ(yuv[0], out.data[y * w + x]) << x << "," << y;
                // ffmpeg widens 5- and 6-bit fields its own way: 16-bit sources get 5.
                const int tolerance = BytesPerPixel(sf) == 2 ? 5 : 3;
                EXPECT_LE(std::abs(yuv[0] - ffY[y * w + x]), tolerance) << x << "," << y;
                // Chroma is checked once per block, at its top-left pixel.
                if (x % 2 || y % 2)
                    continue;
                // Holds the top-left colour, which stands for the whole block unless the source is
                // rgb.
                int c[3] = {rgb[0], rgb[1], rgb[2]};
                if (sf == CONVERT_RGB) {
                    int q[4][3];
                    for (int k = 0; k < 4; ++k)
                        ReadRgb(sf, src, x + k % 2, y + k / 2, q[k]);
                    // The added 2 rounds to nearest: 10, 11, 11, 11 sum to 43, and 45 >> 2 is 11.
                    for (int k = 0; k < 3; ++k)
                        c[k] = (q[0][k] + q[1][k] + q[2][k] + q[3][k] + 2) >> 2;
                }
                // Replaces the luma result, which has been checked by now; only the chroma entries
                // are used from here on.
                RgbToYuv(c[0], c[1], c[2], yuv);
                const int ci = (y / 2) * (w / 2) + x / 2;
                ASSERT_EQ(yuv[1], out.data[w * h + ci]);
                ASSERT_EQ(yuv[2], out.data[w * h * 5 / 4 + ci]);
            }
        // Of the packed RGB formats, only these two can be converted to yuyv422 directly.
        if (sf == CONVERT_ARGB || sf == CONVERT_RGB) {
            Picture yuyv(CONVERT_YUYV422, w, h);
            ASSERT_EQ(0, Convert(sf, CONVERT_YUYV422, src, yuyv));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; x += 2) {
                    int a[3], b[3], ya[3], yb[3];
                    ReadRgb(sf, src, x, y, a);
                    ReadRgb(sf, src, x + 1, y, b);
                    RgbToYuv(a[0], a[1], a[2], ya);
                    RgbToYuv(b[0], b[1], b[2], yb);
                    const uint8_t* p = yuyv.data.data() + (y * w + x) * 2;
                    // Both pixels give their own luma, while U and V come from the left pixel a
                    // alone.
                    ASSERT_EQ((std::vector<int>{ya[0], ya[1], yb[0], ya[2]}), (std::vector<int>{p[0], p[1], p[2], p[3]}));
                }
        }
        if (sf == CONVERT_ARGB) {
            Picture rgb(CONVERT_RGB, w, h);
            ASSERT_EQ(0, Convert(sf, CONVERT_RGB, src, rgb));
            // Dropping the alpha byte loses no colour, so this must equal the rgb24 picture
            // exactly.
            EXPECT_TRUE(std::equal(rgbFrame.begin(), rgbFrame.end(), rgb.data.begin()));
        }
    }
}

// The sixteen-pixel path and the column-by-column tail give the scalar formula for every
// width, saturating sums included, and write nothing past the even width, the last even
// row or the row (BGRA rows may be longer than the picture).
TEST(Converter, FourBytePathsEqualTheFormulaAtEveryWidth)
{
    for (int format : {CONVERT_BGRA, CONVERT_ARGB})
        for (int w : {2, 3, 14, 16, 17, 18, 31, 32, 34, 50})
            for (int h : {2, 3, 5}) {
                SCOPED_TRACE(std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h));
                // Chroma sides round up here, unlike in Picture: width 17 has 9 chroma columns, of
                // which the 16 converted pixels use 8. The converter must therefore step by the
                // chroma stride.
                const int cw = (w + 1) / 2, ch = (h + 1) / 2;
                std::vector<uint8_t> y = RandomBytes(size_t(w) * h, uint32_t(w * 7 + h));
                std::vector<uint8_t> u = RandomBytes(size_t(cw) * ch, uint32_t(w * 11 + h));
                std::vector<uint8_t> v = RandomBytes(size_t(cw) * ch, uint32_t(w * 13 + h));
                // The blue sum is 17686 + 129 * 127 = 34069, above the signed 16-bit limit of
                // 32767; it must end as 255 and not wrap to a negative number.
                y[0] = 255, u[0] = 255, v[0] = 0; // B and G sums past 16 bits
                // Black luma beside the white pixel, and white below it, both under the same
                // extreme chroma sample.
                y[1] = 0, y[w] = 255;
                // The three extra BGRA pixels in each row show whether the stride is followed and
                // whether a write runs past the picture.
                const int stride = format == CONVERT_BGRA ? w + 3 : w; // in pixels
                std::vector<uint8_t> out(size_t(stride) * 4 * h, 0xA7);
                CONVERT_PICTURE src{{y.data(), u.data(), v.data(), nullptr}, {w, cw, cw, 0}, {h, ch, ch, 0},
                                    {w, cw, cw, 0}, 0};
                // Built by hand because Picture cannot describe a stride that is longer than the
                // width.
                CONVERT_PICTURE dst{{out.data(), nullptr, nullptr, nullptr}, {w, 0, 0, 0}, {h, 0, 0, 0},
                                    {stride, 0, 0, 0}, 0};
                CONVERT_HANDLE* handle = nullptr;
                CONVERT_PARAM param{w, h, CONVERT_YUV420P, format};
                ASSERT_EQ(0, ConverterCreate(&handle, &param));
                ASSERT_EQ(0, ConverterConvert(handle, &src, &dst));
                // Released before the pixel checks, since a failing ASSERT there returns from the
                // test at once.
                ConverterDestroy(handle);
                for (int r = 0; r < h; ++r)
                    for (int x = 0; x < stride; ++x) {
                        const uint8_t* o = &out[(size_t(r) * stride + x) * 4];
                        // Clearing the lowest bit gives the even part: at 17x3, columns from 16 on
                        // and row 2 must still hold the fill.
                        if (x >= (w & ~1) || r >= (h & ~1)) {
                            // The top byte is made unsigned before its shift, because 0xA7 << 24
                            // does not fit a signed int.
                            ASSERT_EQ(0xA7A7A7A7u, uint32_t(o[0] | o[1] << 8 | o[2] << 16 | uint32_t(o[3]) << 24))
                                << "written outside at " << x << "," << r;
                            continue;
                        }
                        // 1184 is 74 * 16, the same black level as in YuvToRgb.
                        const int l = 74 * y[size_t(r) * w + x] - 1184;
                        const int uu = u[size_t(r / 2) * cw + x / 2] - 128, vv = v[size_t(r / 2) * cw + x / 2] - 128;
                        // Clamped after the shift, on full ints, so sums that would overflow 16
                        // bits are right here.
                        const int R = std::clamp((l + 102 * vv) >> 6, 0, 255);
                        const int G = std::clamp((l - 25 * uu - 52 * vv) >> 6, 0, 255);
                        const int B = std::clamp((l + 129 * uu) >> 6, 0, 255);
                        // Alpha is part of the comparison: 0 at the end for BGRA, 255 in front for
                        // ARGB.
                        const std::vector<int> want =
                            format == CONVERT_BGRA ? std::vector<int>{B, G, R, 0} : std::vector<int>{255, R, G, B};
                        ASSERT_EQ(want, (std::vector<int>{o[0], o[1], o[2], o[3]})) << x << "," << r;
                    }
            }
}
}  // namespace ConverterTest_cpp
