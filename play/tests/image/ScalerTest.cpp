// The picture scaler: its refusals, its modes, and its pictures against ffmpeg's.
#include "Converter.h"
#include "ImageTestUtil.h"
#include "Scaler.h"

#include <algorithm>

// This file's own names, apart from the other test sources built with it.
namespace ScalerTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// Builds a request with strides equal to the widths. Tests that need padding or a bad stride fill
// the structure by hand. Format 0 is planar 4:2:0, as the pictures passed with it show.
SCALE_PARAM Param(int sw, int sh, int dw, int dh, int sf, int df, int onlyY = 0)
{
    return SCALE_PARAM{sw, sh, sw, dw, dh, dw, 2, sf, df, onlyY};
}

// Describes three packed planes in one buffer: for 352 x 288, U starts at 101376 and V at 126720.
// The 5 / 4 offset is exact only while w * h is a multiple of 4, which even sizes guarantee.
SCALE_PICTURE Yuv420(uint8_t* p, int w, int h)
{
    return SCALE_PICTURE{{p, p + w * h, p + w * h * 5 / 4, nullptr}, {w, w / 2, w / 2, 0}};
}

// The stride of a packed picture counts pixels, not bytes: a 640-wide rgb24 picture passes 640
// although its rows take 1920 bytes.
SCALE_PICTURE Packed(uint8_t* p, int stride)
{
    return SCALE_PICTURE{{p, nullptr, nullptr, nullptr}, {stride, 0, 0, 0}};
}

// Both vectors must hold at least n bytes, since nothing is checked here. Passing a smaller n
// limits the comparison to the leading plane.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t n)
{
    int worst = 0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

} // namespace

TEST(Scaler, RefusedRequests)
{
    // An empty message means the request is refused without any text. The second case breaks two
    // rules, as its stride of 1 is also below its width of 4, and the size message wins, which
    // fixes the order of the checks.
    struct Case {
        SCALE_PARAM param;
        const char* message;
    } cases[] = {
        {Param(1, 1, 2, 2, 0, 0), "[Error: Input/Output buffer width/height/stride should larger than 1]"},
        {{4, 4, 1, 4, 4, 4, 2, 0, 0, 0}, "[Error: Input/Output buffer width/height/stride should larger than 1]"},
        {Param(352, 288, 176, 145, 0, 0), "[Error: Input/Output buffer width/height should be even number]\n"},
        {{352, 288, 350, 176, 144, 176, 2, 0, 0, 0}, "[Error: Input/Output buffer width larger than stride]\n"},
        {Param(352, 288, 176, 144, 0, PIX_FMT_RGB24, 1),
         "[Error: scale only y, just supported with:\n\tsrc_format(PIX_FMT_YUV420P | PIX_FMT_NV12)\n"
         "\tdst_format(PIX_FMT_YUV420P | PIX_FMT_NV12)]\n"},
        {Param(352, 288, 176, 144, 3, 0), ""},  // no such format here
        {Param(352, 288, 352, 288, 0, 99), ""},
    };
    MessageCapture capture;
    for (const Case& c : cases) {
        // Cleared before each request, so the text compared belongs to that one alone.
        capture.Clear();
        EXPECT_EQ(nullptr, ScalerCreate(&c.param)) << c.message;
        EXPECT_EQ(c.message, capture.Text());
    }
    SCALE_PARAM ok = Param(352, 288, 176, 144, 0, 0);
    // A valid handle is needed here so that the next refusal can only come from the pictures.
    SCALE_HANDLE* h = ScalerCreate(&ok);
    ASSERT_NE(nullptr, h);
    std::vector<uint8_t> buf(352 * 288 * 3 / 2, 9);
    // Both pictures point at the same planes; the uniform fill shows whether the refused call
    // wrote anything.
    SCALE_PICTURE in = Yuv420(buf.data(), 352, 288), out = in;
    capture.Clear();
    EXPECT_EQ(-1, ScalerScale(h, &in, &out));
    EXPECT_EQ("[Error: Please use different Buffers for Input and Output]\n", capture.Text());
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 9; }));
    capture.Clear();
    EXPECT_EQ(-1, ScalerScale(nullptr, &in, &out));
    EXPECT_EQ("[Error: Scale Handler is empty]\n", capture.Text());
    ScalerDestroy(h);
    // Destroying a null handle has to be harmless.
    ScalerDestroy(nullptr);
}

TEST(Scaler, HandleModes)
{
    // The flags show the route a handle takes. With equal sizes and different formats only the
    // converter runs and there is no engine context. An rgb24 source is converted before scaling
    // and a bgra target after it, while yuyv422 comes straight from the engine. NV21 to NV12 at
    // equal size counts as the same format.
    struct Case {
        SCALE_PARAM param;
        bool context, convertOnly, sameFormat, pre, post;
    } cases[] = {
        {Param(640, 480, 640, 480, 0, PIX_FMT_RGB24), false, true, false, false, false},
        {Param(640, 480, 320, 240, PIX_FMT_RGB24, 0), true, false, false, true, false},
        {Param(640, 480, 320, 240, 0, PIX_FMT_YUYV422), true, false, false, false, false},
        {Param(640, 480, 320, 240, 0, PIX_FMT_BGRA), true, false, false, false, true},
        {Param(640, 480, 640, 480, PIX_FMT_BGRA, PIX_FMT_BGRA), true, false, true, false, false},
        {Param(640, 480, 640, 480, PIX_FMT_NV21, PIX_FMT_NV12), true, false, true, false, false},
        {Param(640, 480, 320, 240, 0, PIX_FMT_NV12, 1), true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCALE_HANDLE* h = ScalerCreate(&c.param);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(c.context, h->context != nullptr);
        EXPECT_EQ(c.convertOnly, h->convertOnly != 0);
        EXPECT_EQ(c.sameFormat, h->sameFormat != 0);
        EXPECT_EQ(c.pre, h->preConvert != 0);
        // The intermediate buffer exists exactly when a pre-conversion is planned.
        EXPECT_EQ(c.pre, h->preBuffer != nullptr);
        EXPECT_EQ(c.post, h->postConvert != 0);
        ScalerDestroy(h);
    }
}

TEST(Scaler, DownscaleMatchesFfmpegBilinear)
{
    const auto& frame = Frame(1920, 1080);
    SCALE_PARAM p = Param(1920, 1080, 1280, 720, 0, 0);
    SCALE_HANDLE* h = ScalerCreate(&p);
    ASSERT_NE(nullptr, h);
    // The source is copied because SCALE_PICTURE takes pointers to writable bytes.
    std::vector<uint8_t> src(frame), dst(1280 * 720 * 3 / 2);
    SCALE_PICTURE in = Yuv420(src.data(), 1920, 1080), out = Yuv420(dst.data(), 1280, 720);
    ASSERT_EQ(0, ScalerScale(h, &in, &out));
    ScalerDestroy(h);
    const auto ref = FfmpegConvert(frame, 1920, 1080, "yuv420p", "yuv420p",
                                   "-sws_flags bilinear -vf scale=1280:720:flags=bilinear");
    // The sizes are settled first, because MaxDiff indexes both buffers up to the given length.
    ASSERT_EQ(dst.size(), ref.size());
    // The same engine with the same flags: byte for byte.
    EXPECT_EQ(0, MaxDiff(dst, ref, dst.size()));
}

TEST(Scaler, ConvertOnlyRunsTheConverter)
{
    const int w = 640, h = 480;
    const auto& frame = Frame(w, h);
    SCALE_PARAM p = Param(w, h, w, h, 0, PIX_FMT_RGB24);
    SCALE_HANDLE* sh = ScalerCreate(&p);
    ASSERT_NE(nullptr, sh);
    std::vector<uint8_t> src(frame), dst(w * h * 3), ref(w * h * 3);
    // The target stride is again in pixels, so w is passed for rows of w * 3 bytes.
    SCALE_PICTURE in = Yuv420(src.data(), w, h), out = Packed(dst.data(), w);
    ASSERT_EQ(0, ScalerScale(sh, &in, &out));
    ScalerDestroy(sh);
    // The reference comes from calling the converter directly on the same picture. Exact equality
    // then shows that the scaler adds no processing of its own on this route.
    CONVERT_HANDLE* ch = nullptr;
    CONVERT_PARAM cp{w, h, CONVERT_YUV420P, CONVERT_RGB};
    ASSERT_EQ(0, ConverterCreate(&ch, &cp));
    CONVERT_PICTURE cs{{src.data(), src.data() + w * h, src.data() + w * h * 5 / 4, nullptr},
                       {w, w / 2, w / 2, 0}, {h, h / 2, h / 2, 0}, {w, w / 2, w / 2, 0}, 0};
    CONVERT_PICTURE cd{{ref.data(), nullptr, nullptr, nullptr}, {w, 0, 0, 0}, {h, 0, 0, 0}, {w, 0, 0, 0}, 0};
    ASSERT_EQ(0, ConverterConvert(ch, &cs, &cd));
    ConverterDestroy(ch);
    EXPECT_EQ(ref, dst);
}

// Packed source: converted to yuv420p first, then scaled as ffmpeg scales that picture.
TEST(Scaler, PreAndPostConversionAroundTheEngine)
{
    const int w = 640, h = 480;
    const auto rgb = FfmpegConvert(Frame(w, h), w, h, "yuv420p", "rgb24");
    // The picture in mid stands for what the scaler should have between its two steps.
    std::vector<uint8_t> src(rgb), mid(w * h * 3 / 2), dst(320 * 240 * 3 / 2);
    CONVERT_HANDLE* ch = nullptr;
    CONVERT_PARAM cp{w, h, CONVERT_RGB, CONVERT_YUV420P};
    // The intermediate picture is made by the project's converter, not by ffmpeg. Differences
    // between the two colour conversions thus stay out of the comparison, and only the scaling is
    // measured.
    ASSERT_EQ(0, ConverterCreate(&ch, &cp));
    CONVERT_PICTURE cs{{src.data(), nullptr, nullptr, nullptr}, {w, 0, 0, 0}, {h, 0, 0, 0}, {w, 0, 0, 0}, 0};
    CONVERT_PICTURE cd{{mid.data(), mid.data() + w * h, mid.data() + w * h * 5 / 4, nullptr},
                       {w, w / 2, w / 2, 0}, {h, h / 2, h / 2, 0}, {w, w / 2, w / 2, 0}, 0};
    ASSERT_EQ(0, ConverterConvert(ch, &cs, &cd));
    ConverterDestroy(ch);
    const auto ref = FfmpegConvert(mid, w, h, "yuv420p", "yuv420p", "-vf scale=320:240:flags=bilinear");

    SCALE_PARAM p = Param(w, h, 320, 240, PIX_FMT_RGB24, 0);
    SCALE_HANDLE* sh = ScalerCreate(&p);
    ASSERT_NE(nullptr, sh);
    SCALE_PICTURE in = Packed(src.data(), w), out = Yuv420(dst.data(), 320, 240);
    ASSERT_EQ(0, ScalerScale(sh, &in, &out));
    ScalerDestroy(sh);
    // A difference of one level is accepted here, unlike the pure downscale, which must match
    // exactly.
    EXPECT_LE(MaxDiff(dst, ref, dst.size()), 1);

    // And back out to bgra through the post-converter.
    SCALE_PARAM back = Param(w, h, 320, 240, 0, PIX_FMT_BGRA);
    // The variable is reused for a second handle, which is possible because the first was
    // destroyed above.
    sh = ScalerCreate(&back);
    ASSERT_NE(nullptr, sh);
    std::vector<uint8_t> bgra(320 * 240 * 4);
    SCALE_PICTURE yin = Yuv420(mid.data(), w, h), bout = Packed(bgra.data(), 320);
    ASSERT_EQ(0, ScalerScale(sh, &yin, &bout));
    ScalerDestroy(sh);
    // The reference is converted from ffmpeg's scaled picture, so the limit of 4 has to cover
    // scaling and colour conversion together.
    const auto refBgra = FfmpegConvert(ref, 320, 240, "yuv420p", "bgra");
    int worst = 0;
    // Every fourth byte is alpha and is left out; only blue, green and red are compared.
    for (size_t i = 0; i < bgra.size(); ++i)
        if (i % 4 != 3)
            worst = std::max(worst, std::abs(int(bgra[i]) - int(refBgra[i])));
    EXPECT_LE(worst, 4);
}

TEST(Scaler, SameFormatKeepsTheCallersPixelStrides)
{
    // A stride of 80 pixels makes rows of 320 bytes, of which the picture fills the first 256.
    const int w = 64, h = 32, stride = 80;
    std::vector<uint8_t> src = RandomBytes(size_t(stride) * h * 4, 5), dst(size_t(stride) * h * 4, 0);
    SCALE_PARAM p{w, h, stride, w, h, stride, 2, PIX_FMT_BGRA, PIX_FMT_BGRA, 0};
    SCALE_HANDLE* sh = ScalerCreate(&p);
    ASSERT_NE(nullptr, sh);
    SCALE_PICTURE in = Packed(src.data(), stride), out = Packed(dst.data(), stride);
    ASSERT_EQ(0, ScalerScale(sh, &in, &out));
    ScalerDestroy(sh);
    // The pictures are passed by pointer, so the scaler could leave byte strides behind in them. A
    // caller reusing the structures for the next frame relies on finding 80 again.
    EXPECT_EQ(stride, in.stride[0]);
    EXPECT_EQ(stride, out.stride[0]);
    // Only the 256 picture bytes of each row are compared; the padding is left open.
    for (int y = 0; y < h; ++y)
        EXPECT_TRUE(std::equal(src.begin() + y * stride * 4, src.begin() + y * stride * 4 + w * 4,
                               dst.begin() + y * stride * 4))
            << y;
}

TEST(Scaler, LumaOnlyNeverTouchesChroma)
{
    const auto& frame = Frame(352, 288);
    SCALE_PARAM p = Param(352, 288, 176, 144, 0, PIX_FMT_NV12, 1);
    SCALE_HANDLE* sh = ScalerCreate(&p);
    ASSERT_NE(nullptr, sh);
    // The fill value marks the chroma area, which begins at byte 25344.
    std::vector<uint8_t> src(frame), dst(176 * 144 * 3 / 2, 0x6B);
    SCALE_PICTURE in = Yuv420(src.data(), 352, 288);
    SCALE_PICTURE out{{dst.data(), dst.data() + 176 * 144, nullptr, nullptr}, {176, 176, 0, 0}};
    ASSERT_EQ(0, ScalerScale(sh, &in, &out));
    ScalerDestroy(sh);
    // The call alters the caller's own output picture: its chroma pointers and stride are cleared.
    // Anyone reusing that structure for a full picture must set them again.
    EXPECT_EQ(nullptr, out.plane[1]);
    EXPECT_EQ(nullptr, out.plane[2]);
    EXPECT_EQ(0, out.stride[1]);
    EXPECT_TRUE(std::all_of(dst.begin() + 176 * 144, dst.end(), [](uint8_t b) { return b == 0x6B; }));
    // Luma is handed to ffmpeg as a gray picture, so its reference involves no chroma either.
    const std::vector<uint8_t> luma(frame.begin(), frame.begin() + 352 * 288);
    const auto ref = FfmpegConvert(luma, 352, 288, "gray", "gray", "-vf scale=176:144:flags=bilinear");
    EXPECT_LE(MaxDiff(dst, ref, 176 * 144), 1);

    // Same size and two formats: luma copied, no converter writing chroma.
    SCALE_PARAM same = Param(352, 288, 352, 288, 0, PIX_FMT_NV12, 1);
    sh = ScalerCreate(&same);
    ASSERT_NE(nullptr, sh);
    std::vector<uint8_t> full(352 * 288 * 3 / 2, 0x6B);
    SCALE_PICTURE fout{{full.data(), full.data() + 352 * 288, nullptr, nullptr}, {352, 352, 0, 0}};
    // The first source picture is used again, as only its luma plane is needed.
    ASSERT_EQ(0, ScalerScale(sh, &in, &fout));
    ScalerDestroy(sh);
    EXPECT_TRUE(std::equal(luma.begin(), luma.end(), full.begin()));
    EXPECT_TRUE(std::all_of(full.begin() + 352 * 288, full.end(), [](uint8_t b) { return b == 0x6B; }));
}

// The engine writes whole vectors; the scaler must not let that reach past the
// destination's width (split views place pictures side by side in one buffer).
TEST(Scaler, NeverWritesPastTheDestinationWidth)
{
    const auto& frame = Frame(352, 288);
    std::vector<uint8_t> src(frame);
    // The first four widths, 148, 150, 22 and 38, are not multiples of 16, so their rows end
    // inside a vector; the last three are.
    struct Case {
        int dw, dh, format;
    } cases[] = {{148, 84, PIX_FMT_YUV420P}, {150, 86, PIX_FMT_YUV420P}, {22, 10, PIX_FMT_YUYV422}, {38, 6, PIX_FMT_NV12},
                 // Rows of whole vectors, scaled straight into the destination.
                 {256, 144, PIX_FMT_YUV420P}, {128, 72, PIX_FMT_NV12}, {64, 36, PIX_FMT_YUYV422}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dw) + "x" + std::to_string(c.dh));
        // Each row gets a gap of 40 pixels, which is 80 bytes for yuyv422, so an overrun lands in
        // marked bytes and not in the next row.
        const int stride = c.dw + 40;
        SCALE_PARAM p{352, 288, 352, c.dw, c.dh, stride, 2, 0, c.format, 0};
        SCALE_HANDLE* h = ScalerCreate(&p);
        ASSERT_NE(nullptr, h);
        // The buffer is divided into quarters of stride * height bytes. The first two can hold a
        // packed picture at two bytes a pixel, and the chroma planes start at the third and
        // fourth, so no plane overlaps another.
        std::vector<uint8_t> dst(size_t(stride) * c.dh * 4, 0x5E);
        SCALE_PICTURE in = Yuv420(src.data(), 352, 288);
        SCALE_PICTURE out{{dst.data(), dst.data() + stride * c.dh * 2, dst.data() + stride * c.dh * 3, nullptr},
                          {stride, stride / 2, stride / 2, 0}};
        // NV12 interleaves U and V, so a chroma row is as long as a luma row and needs the full
        // stride.
        if (c.format == PIX_FMT_NV12)
            out.stride[1] = stride;
        ASSERT_EQ(0, ScalerScale(h, &in, &out));
        ScalerDestroy(h);
        // From here on everything counts in bytes: a 22-wide yuyv422 row holds 44 bytes and the
        // next one starts 124 bytes later.
        const int rowBytes = c.format == PIX_FMT_YUYV422 ? c.dw * 2 : c.dw;
        const int rowStride = c.format == PIX_FMT_YUYV422 ? stride * 2 : stride;
        // Looks at up to 32 bytes behind each row of the first plane; the minimum keeps the scan
        // from entering the next row. For width 148 that means bytes 148 to 179 of a 188-byte row.
        for (int r = 0; r < c.dh; ++r)
            for (int x = rowBytes; x < std::min(rowStride, rowBytes + 32); ++x)
                ASSERT_EQ(0x5E, dst[size_t(r) * rowStride + x]) << "row " << r << " byte " << x;
    }
}
}  // namespace ScalerTest_cpp
