// Weaving, deinterlacing, rotation and luma stretch against ffmpeg and the per-sample
// definitions.
#include "ImageTestUtil.h"
#include "PostProc.h"

#include <algorithm>

// This file's own names, apart from the other test sources built with it.
namespace PostProcTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// Wraps one contiguous 4:2:0 buffer as three tightly packed planes, so strides equal plane widths.
// For 6 x 2 the U plane starts at byte 12 and V at 15, 18 bytes in all. The picture only points
// into buf, which must outlive it and must not be resized.
POSTPROC_PICTURE Describe(std::vector<uint8_t>& buf, int w, int h)
{
    uint8_t* p = buf.data();
    return POSTPROC_PICTURE{p, p + w * h, p + w * h + (w / 2) * (h / 2), w, h, w, w / 2, w / 2};
}

// Vertical five-row kernel with weights -5, 8, 10, 8, -5. They add up to 16, hence the shift by 4,
// so a flat column keeps its value. The outer rows weigh negatively, so the sum can leave 0 to 255
// on both sides and the clamp is needed before callers narrow the result to a byte.
int Filtered(int up2, int up1, int mid, int dn1, int dn2)
{
    return std::clamp((8 * (up1 + dn1) + 5 * (2 * mid - up2 - dn2)) >> 4, 0, 255);
}

} // namespace

TEST(PostProc, RotationMatchesFfmpegTranspose)
{
    // The small sizes give odd chroma planes: 3 x 1 for 6 x 2, and 9 x 5 for 18 x 10, one column
    // more than an 8-sample block.
    const int sizes[][2] = {{352, 288}, {6, 2}, {18, 10}};
    // Types 1 and 4 are the quarter turns and exchange width and height; type 2 is the half turn
    // and keeps them.
    struct Case {
        int type;
        const char* filter;
        bool swaps;
    } cases[] = {{1, "transpose=clock", true}, {2, "hflip,vflip", false}, {4, "transpose=cclock", true}};
    for (auto& s : sizes) {
        const int w = s[0], h = s[1];
        std::vector<uint8_t> src = Frame(w, h);
        const POSTPROC_PICTURE in = Describe(src, w, h);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.filter) + " " + std::to_string(w) + "x" + std::to_string(h));
            const int dw = c.swaps ? h : w, dh = c.swaps ? w : h;
            // A turn keeps the number of samples, so the source size fits either orientation: 18 x
            // 10 and 10 x 18 both take 270 bytes.
            std::vector<uint8_t> dst(src.size(), 0);
            POSTPROC_PICTURE out = Describe(dst, dw, dh);
            ASSERT_EQ(0, PostProc_Rotate(&in, &out, c.type));
            const auto ref = FfmpegConvert(src, w, h, "yuv420p", "yuv420p", std::string("-vf ") + c.filter);
            // Comparing whole buffers covers U and V as well as luma.
            EXPECT_EQ(ref, dst);
        }
    }
    // The worked case: (row 0, column 5) of a 6 x 2 picture lands at row 5, column 1.
    std::vector<uint8_t> plane(12), turned(12, 0);
    for (int i = 0; i < 12; ++i)
        plane[i] = uint8_t(i);
    // The turned plane is 2 wide and 6 high, so its stride is 2 while the source stride is 6.
    // Sample 5 ends up at index 5 * 2 + 1 = 11.
    ASSERT_EQ(0, PostProc_RotatePlane(turned.data(), plane.data(), 6, 2, 6, 2, 1));
    EXPECT_EQ(5, turned[5 * 2 + 1]);
}

TEST(PostProc, RotationRefusals)
{
    // The output buffer is prefilled so that a write made by any refused call shows up below.
    std::vector<uint8_t> a(16 * 8 * 3 / 2), b(16 * 8 * 3 / 2, 0x3C);
    POSTPROC_PICTURE in = Describe(a, 16, 8), same = Describe(b, 16, 8), turned = Describe(b, 8, 16);
    POSTPROC_PICTURE wrong = Describe(b, 16, 6);
    // The result tells the refusals apart: -1 for input and output being the same picture or for a
    // missing plane, -2 for geometry that does not match the turn, -3 for an unknown type.
    EXPECT_EQ(-1, PostProc_Rotate(&in, &in, 2));
    EXPECT_EQ(-2, PostProc_Rotate(&in, &wrong, 2));
    // A quarter turn of 16 x 8 needs an 8 x 16 output, so the same-sized picture that suits type 2
    // is refused for type 1.
    EXPECT_EQ(-2, PostProc_Rotate(&in, &same, 1));
    EXPECT_EQ(-3, PostProc_Rotate(&in, &same, 3));
    EXPECT_EQ(-3, PostProc_Rotate(&in, &same, 0));
    POSTPROC_PICTURE padded = turned;
    // Rows of 8 samples would fit a stride of 12, yet the picture call refuses the padding.
    // PostProc_RotatePlane, in contrast, takes separate strides.
    padded.yStride = 12;
    EXPECT_EQ(-2, PostProc_Rotate(&in, &padded, 1));
    POSTPROC_PICTURE noPlane = turned;
    noPlane.u = nullptr;
    EXPECT_EQ(-1, PostProc_Rotate(&in, &noPlane, 1));
    // This has to come before the accepted call below, which writes into the same buffer.
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0x3C; }));
    EXPECT_EQ(0, PostProc_Rotate(&in, &turned, 1));
}

TEST(PostProc, WeaveMatchesFfmpegAndFiltersOnlyOddRows)
{
    const int w = 352, fh = 144, h = 2 * fh;
    // Two consecutive testsrc2 frames as the top and bottom fields.
    const std::string path = WorkDir() + "/fields.yuv";
    ASSERT_EQ(0, RunCommand("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=352x144:rate=25 "
                            "-frames:v 2 -pix_fmt yuv420p -f rawvideo " + path));
    const auto both = ReadFile(path);
    // One 4:2:0 field takes 352 * 144 * 3 / 2 = 76032 bytes, so the file must hold exactly 152064.
    const size_t fsz = size_t(w) * fh * 3 / 2;
    ASSERT_EQ(2 * fsz, both.size());
    std::vector<uint8_t> f1(both.begin(), both.begin() + fsz), f2(both.begin() + fsz, both.end());
    POSTPROC_PICTURE p1 = Describe(f1, w, fh), p2 = Describe(f2, w, fh);
    std::vector<uint8_t> frame(size_t(w) * h * 3 / 2), filtered(frame.size());
    POSTPROC_PICTURE out = Describe(frame, w, h), out4 = Describe(filtered, w, h);
    // With 0 as the fifth argument the fields are only interleaved; the later call passes 4 and
    // gets the odd rows filtered too.
    ASSERT_EQ(0, PostProc_FieldMerge(&p1, &p2, &out, nullptr, 0, 0, 0));
    const std::string woven = WorkDir() + "/woven.yuv";
    ASSERT_EQ(0, RunCommand("ffmpeg -nostdin -y -loglevel error -f rawvideo -pix_fmt yuv420p -s 352x144 -i " + path +
                            " -vf weave=first_field=top -pix_fmt yuv420p -f rawvideo " + woven));
    const auto ref = ReadFile(woven);
    // Only the first woven frame is compared, so further output from ffmpeg would do no harm.
    ASSERT_GE(ref.size(), frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), ref.begin()));

    ASSERT_EQ(0, PostProc_FieldMerge(&p1, &p2, &out4, nullptr, 4, 0, 0));
    // Rebuilds the filtered plane from the plain weave, in place and from top to bottom. Row 5
    // therefore reads row 3 already filtered but row 7 still as woven; filtering from an untouched
    // copy would give other values. The parameter woven hides the path string of that name.
    auto check = [&](const uint8_t* woven, const uint8_t* got, int pw, int ph) {
        std::vector<uint8_t> plane(woven, woven + pw * ph);
        for (int r = 3; r < ph - 3; r += 2)
            for (int x = 0; x < pw; ++x)
                plane[r * pw + x] = uint8_t(Filtered(plane[(r - 2) * pw + x], plane[(r - 1) * pw + x],
                                                     plane[r * pw + x], plane[(r + 1) * pw + x],
                                                     plane[(r + 2) * pw + x]));
        EXPECT_TRUE(std::equal(plane.begin(), plane.end(), got));
        // Checks the untouched rows against the weave itself, so a failure names the row. For 288
        // rows the last filtered one is 283; rows 285 and 287 lie in the bottom margin.
        for (int r = 0; r < ph; ++r)
            if (r % 2 == 0 || r < 3 || r >= ph - 3) {
                EXPECT_TRUE(std::equal(woven + r * pw, woven + (r + 1) * pw, got + r * pw)) << r;
            }
    };
    // Each plane is filtered on its own, with the three-row margins counted in that plane's rows.
    check(frame.data(), filtered.data(), w, h);
    check(frame.data() + w * h, filtered.data() + w * h, w / 2, h / 2);
    check(frame.data() + w * h * 5 / 4, filtered.data() + w * h * 5 / 4, w / 2, h / 2);

    // Fields of different heights or a frame too small are refused.
    POSTPROC_PICTURE shortField = p2;
    shortField.height = fh - 2;
    EXPECT_EQ(-1, PostProc_FieldMerge(&p1, &shortField, &out, nullptr, 0, 0, 0));
    POSTPROC_PICTURE smallFrame = out;
    // Two fields of 144 rows need 288; this frame offers 286.
    smallFrame.height = h - 2;
    EXPECT_EQ(-1, PostProc_FieldMerge(&p1, &p2, &smallFrame, nullptr, 0, 0, 0));
    EXPECT_EQ(-1, PostProc_FieldMerge(nullptr, &p2, &out, nullptr, 0, 0, 0));
}

TEST(PostProc, DeinterlaceClampsAndRandomPlanes)
{
    struct Case {
        uint8_t column[5];
        uint8_t want;
    } cases[] = {{{255, 0, 0, 0, 255}, 0}, {{0, 255, 255, 255, 0}, 255}, {{10, 20, 30, 40, 50}, 30}};
    for (const Case& c : cases) {
        // The five samples go to rows 1 to 5 of an 8-row plane. Row 3 is then the only odd row
        // inside the margins, and it has the whole column as its neighbourhood.
        std::vector<uint8_t> plane(2 * 8, 0);
        for (int r = 0; r < 5; ++r)
            plane[(r + 1) * 2] = plane[(r + 1) * 2 + 1] = c.column[r];
        plane[7 * 2] = plane[7 * 2 + 1] = 0;
        ASSERT_EQ(0, PostProc_Deinterlace(plane.data(), 2, 8, 2));
        // The first column sums to -2550, which shifts to -160 and clamps to 0. The second gives
        // 6630, then 414, clamped to 255. The ramp gives 480 / 16 = 30.
        EXPECT_EQ(c.want, plane[3 * 2]);
        EXPECT_EQ(c.want, plane[3 * 2 + 1]);
    }
    // Lower than 6 rows: unchanged.
    auto small = RandomBytes(5 * 7, 1), copy = small;
    PostProc_Deinterlace(small.data(), 7, 5, 7);
    EXPECT_EQ(copy, small);
    // In place, top to bottom; the stride's padding is never written.
    const int w = 37, h = 21, stride = 40;
    // The expected plane starts as a copy and only columns 0 to 36 are recomputed, so comparing
    // everything also proves that padding columns 37 to 39 kept their random bytes.
    auto plane = RandomBytes(size_t(stride) * h, 2), want = plane;
    for (int r = 3; r < h - 3; r += 2)
        for (int x = 0; x < w; ++x)
            want[r * stride + x] = uint8_t(Filtered(want[(r - 2) * stride + x], want[(r - 1) * stride + x],
                                                    want[r * stride + x], want[(r + 1) * stride + x],
                                                    want[(r + 2) * stride + x]));
    ASSERT_EQ(0, PostProc_Deinterlace(plane.data(), w, h, stride));
    EXPECT_EQ(want, plane);
}

TEST(PostProc, LumaStretch)
{
    // Both ends and the middle stay put, while 16 moves down to 10 and 235 up to 243.
    const int pairs[][2] = {{0, 0}, {16, 10}, {128, 128}, {235, 243}, {255, 255}};
    for (auto& p : pairs)
        EXPECT_EQ(p[1], kLumaStretchTable[p[0]]);
    // Neighbouring entries may be equal, but the order of two levels must not be reversed.
    for (int i = 1; i < 256; ++i)
        EXPECT_LE(kLumaStretchTable[i - 1], kLumaStretchTable[i]);
    const int w = 10, h = 3, stride = 12;
    // The fill value stays visible in the two padding bytes of each row if only the 10 picture
    // columns are written.
    auto src = RandomBytes(size_t(stride) * h, 3), dst = std::vector<uint8_t>(src.size(), 0x11);
    ASSERT_EQ(0, PostProc_LumaStretch(src.data(), dst.data(), w, h, stride));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride; ++x)
            EXPECT_EQ(x < w ? kLumaStretchTable[src[y * stride + x]] : 0x11, dst[y * stride + x]);
    auto inPlace = src;
    // A null destination means the stretch is done in the source buffer, so the expected value is
    // read from the untouched original.
    ASSERT_EQ(0, PostProc_LumaStretch(inPlace.data(), nullptr, w, h, stride));
    EXPECT_EQ(kLumaStretchTable[src[0]], inPlace[0]);
    EXPECT_EQ(-1, PostProc_LumaStretch(nullptr, dst.data(), w, h, stride));
    EXPECT_EQ(-1, PostProc_LumaStretch(src.data(), dst.data(), 0, h, stride));
}

// The 8 x 8 register blocks and the samples around them at every size: each sample where
// the definition puts it, nothing written past the rotated width or height.
TEST(PostProc, RotatePlaneBlocksAndEdgesAtEverySize)
{
    for (int type : {1, 2, 4})
        for (int w : {1, 7, 8, 9, 16, 17, 33})
            for (int h : {1, 8, 9, 15, 24}) {
                SCOPED_TRACE(std::to_string(type) + ": " + std::to_string(w) + "x" + std::to_string(h));
                // The strides exceed the widths by different amounts, 5 and 3, so mixing them up
                // moves samples to the wrong place.
                const int srcStride = w + 5;
                const int dw = type == 2 ? w : h, dh = type == 2 ? h : w, dstStride = dw + 3;
                const std::vector<uint8_t> src = RandomBytes(size_t(srcStride) * h, uint32_t(w * 31 + h));
                // Seven spare bytes after the last row catch a write that runs off the end of the
                // plane.
                std::vector<uint8_t> dst(size_t(dstStride) * dh + 7, 0xEE);
                ASSERT_EQ(0, PostProc_RotatePlane(dst.data(), src.data(), w, h, srcStride, dstStride, type));
                std::vector<uint8_t> want(dst.size(), 0xEE);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // For a 6 x 2 source, the sample at column 5, row 0 goes to row 5, column
                        // 1 for type 1, to row 1, column 0 for type 2, and to row 0, column 0 for
                        // type 4.
                        const int row = type == 1 ? x : type == 2 ? h - 1 - y : w - 1 - x;
                        const int col = type == 1 ? h - 1 - y : type == 2 ? w - 1 - x : y;
                        want[size_t(row) * dstStride + col] = src[size_t(y) * srcStride + x];
                    }
                // The comparison includes the row padding and the tail, which must still hold
                // 0xEE.
                ASSERT_EQ(want, dst);
            }
}
}  // namespace PostProcTest_cpp
