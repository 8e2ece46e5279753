// The play graph's picture operations against ffmpeg and the per-sample formulas.
#include "CImageProcessor.h"
#include "ImageTestUtil.h"
#include "PostProc.h"

#include <algorithm>
#include <cmath>

using namespace klplay;
using namespace imgtest;

namespace {

SF_YUV_FRAME Record(std::vector<uint8_t>& buf, int w, int h)
{
    SF_YUV_FRAME f{};
    uint8_t* p = buf.data();
    f.pPlane[0] = p;
    f.pPlane[1] = p + w * h;
    f.pPlane[2] = p + w * h + (w / 2) * (h / 2);
    const int32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    for (int i = 0; i < 3; ++i) {
        f.nWidth[i] = widths[i];
        f.nHeight[i] = heights[i];
        f.nStride[i] = widths[i];
    }
    return f;
}

} // namespace

TEST(ImageProcessor, RotateAngleMatchesFfmpegAndRewritesTheRecord)
{
    const int w = 352, h = 288;
    std::vector<uint8_t> src = Frame(w, h);
    const SF_YUV_FRAME in = Record(src, w, h);
    struct Case {
        int type;
        const char* filter;
    } cases[] = {{1, "transpose=clock"}, {2, "hflip,vflip"}, {3, "transpose=cclock"}, {0, "null"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        std::vector<uint8_t> dst(src.size(), 0);
        SF_YUV_FRAME out{};
        out.pPlane[0] = dst.data();
        ASSERT_EQ(1, CImageProcessor::RotateAngle(&in, &out, c.type));
        const bool swap = c.type % 2 == 1;
        EXPECT_EQ(swap ? h : w, out.nWidth[0]);
        EXPECT_EQ(swap ? w : h, out.nHeight[0]);
        EXPECT_EQ(swap ? h : w, out.nStride[0]);
        EXPECT_EQ((swap ? h : w) / 2, out.nStride[1]);
        EXPECT_EQ((swap ? h : w) / 2, out.nStride[2]);
        EXPECT_EQ(dst.data() + w * h, out.pPlane[1]);
        EXPECT_EQ(dst.data() + w * h * 5 / 4, out.pPlane[2]);
        EXPECT_EQ(FfmpegConvert(src, w, h, "yuv420p", "yuv420p", std::string("-vf ") + c.filter), dst);
    }
    // A refused rotation answers failure and leaves the destination record alone.
    std::vector<uint8_t> dst(src.size(), 0);
    SF_YUV_FRAME out{};
    out.pPlane[0] = src.data(); // the module refuses rotating a picture onto itself
    out.nWidth[0] = 77;
    EXPECT_EQ(-1, CImageProcessor::RotateAngle(&in, &out, 1));
    EXPECT_EQ(77, out.nWidth[0]);
    EXPECT_EQ(nullptr, out.pPlane[1]);
    out.pPlane[0] = dst.data();
    EXPECT_EQ(-1, CImageProcessor::RotateAngle(&in, &out, 4));
    EXPECT_EQ(77, out.nWidth[0]);
}

TEST(ImageProcessor, AdjustColorFormulas)
{
    const int w = 32, h = 16;
    std::vector<uint8_t> src = RandomBytes(size_t(w) * h * 3 / 2, 21);
    const SF_YUV_FRAME in = Record(src, w, h);
    struct Case {
        int contrast, brightness, hue, saturation;
    } cases[] = {{128, 0, 0, 64}, {64, 0, 0, 64}, {200, -30, 0, 64}, {128, 40, 90, 64},
                 {128, 0, -45, 100}, {255, 255, 180, 0}, {0, -255, -180, 127}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.contrast) + "/" + std::to_string(c.brightness) + "/" + std::to_string(c.hue) +
                     "/" + std::to_string(c.saturation));
        std::vector<uint8_t> dst(src.size(), 0xCC);
        SF_YUV_FRAME out = Record(dst, w, h);
        ASSERT_EQ(1, CImageProcessor::AdjustColor(&in, &out, c.contrast, c.brightness, c.hue, c.saturation));
        for (int i = 0; i < w * h; ++i)
            ASSERT_EQ(std::clamp(c.brightness + ((c.contrast * src[i] + 64) >> 7), 0, 255), dst[i]) << i;
        const int sn = int(std::sin(float(c.hue) * 3.1415926f / 180.0f) * 128.0f);
        const int cs = int(std::cos(float(c.hue) * 3.1415926f / 180.0f) * 128.0f);
        for (int i = 0; i < (w / 2) * (h / 2); ++i) {
            const int u = src[w * h + i] - 128, v = src[w * h * 5 / 4 + i] - 128;
            const int a = c.saturation * (((cs * u) >> 7) + ((sn * v) >> 7));
            const int b = c.saturation * (((cs * v) >> 7) - ((sn * u) >> 7));
            ASSERT_EQ(std::clamp((a >> 6) + 128, 0, 255), dst[w * h + i]) << i;
            ASSERT_EQ(std::clamp((b >> 6) + 128, 0, 255), dst[w * h * 5 / 4 + i]) << i;
        }
        if (c.contrast == 128 && c.brightness == 0 && c.hue == 0 && c.saturation == 64) {
            EXPECT_EQ(src, dst);
        }
    }
    // Worked values: contrast 64 halves 255 to 128; hue 90 turns (228, 128) into (128, 28).
    std::vector<uint8_t> one(2 * 2 * 3 / 2);
    one[0] = 255, one[4] = 228, one[5] = 128;
    SF_YUV_FRAME a = Record(one, 2, 2);
    std::vector<uint8_t> res(one.size());
    SF_YUV_FRAME b = Record(res, 2, 2);
    ASSERT_EQ(1, CImageProcessor::AdjustColor(&a, &b, 64, 0, 90, 64));
    EXPECT_EQ(128, res[0]);
    EXPECT_EQ(128, res[4]);
    EXPECT_EQ(28, res[5]);
    // A hue outside -180..180 is refused before anything is written.
    std::vector<uint8_t> untouched(src.size(), 0xCC);
    SF_YUV_FRAME out = Record(untouched, w, h);
    EXPECT_EQ(-1, CImageProcessor::AdjustColor(&in, &out, 128, 0, 181, 64));
    EXPECT_EQ(-1, CImageProcessor::AdjustColor(&in, &out, 128, 0, -181, 64));
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t v) { return v == 0xCC; }));
}

TEST(ImageProcessor, MosaicBlocks)
{
    const int w = 40, h = 24;
    std::vector<uint8_t> src = RandomBytes(size_t(w) * h * 3 / 2, 8);
    const SF_YUV_FRAME in = Record(src, w, h);
    struct Case {
        int blockSize;
        MOSAIC_REGION region;
        int edge;     // block edge after rounding
        int x0, y0, x1, y1; // covered luma bounds (inclusive, clamped to the picture)
    } cases[] = {
        {5, {3, 3, 10, 10}, 8, 2, 2, 10, 10},
        {1, {3, 3, 10, 10}, 4, 2, 2, 10, 10},
        {16, {0, 0, 64, 64}, 16, 0, 0, 39, 23},   // clamped to the picture
        {4, {-50, -9, 7, 5}, 4, 0, 0, 8, 6},      // negative corners clamped
        {8, {30, 20, 39, 23}, 8, 30, 20, 39, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockSize);
        std::vector<uint8_t> dst(src.size(), 0);
        SF_YUV_FRAME out = Record(dst, w, h);
        MOSAIC_REGION_LIST list{};
        list.blockSize = c.blockSize;
        list.count = 1;
        list.regions[0] = c.region;
        ASSERT_EQ(0, CImageProcessor::Mosaic(&in, &out, &list));
        std::vector<uint8_t> want = src;
        for (int y = c.y0; y <= c.y1; y += c.edge)
            for (int x = c.x0; x <= c.x1; x += c.edge)
                for (int i = 0; i < c.edge && y + i <= c.y1; ++i)
                    for (int j = 0; j < c.edge && x + j <= c.x1; ++j) {
                        want[(y + i) * w + x + j] = src[y * w + x];
                        want[w * h + ((y + i) / 2) * (w / 2) + (x + j) / 2] = src[w * h + (y / 2) * (w / 2) + x / 2];
                        want[w * h * 5 / 4 + ((y + i) / 2) * (w / 2) + (x + j) / 2] =
                            src[w * h * 5 / 4 + (y / 2) * (w / 2) + x / 2];
                    }
        EXPECT_EQ(want, dst);
    }
    std::vector<uint8_t> dst(src.size(), 0);
    SF_YUV_FRAME out = Record(dst, w, h);
    MOSAIC_REGION_LIST list{};
    list.count = 1;
    list.regions[0] = {0, 0, 8, 8};
    EXPECT_EQ(-1, CImageProcessor::Mosaic(&in, &out, &list));
    EXPECT_EQ(src, dst) << "block size 0 leaves a plain copy";
    EXPECT_EQ(-1, CImageProcessor::Mosaic(&in, &out, nullptr));
}

TEST(ImageProcessor, LumaStretchAndMergeFields)
{
    const int w = 16, h = 8;
    std::vector<uint8_t> src = RandomBytes(size_t(w) * h * 3 / 2, 4), dst(src.size());
    const SF_YUV_FRAME in = Record(src, w, h);
    SF_YUV_FRAME out = Record(dst, w, h);
    ASSERT_EQ(1, CImageProcessor::LumaStretch(&in, &out));
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(kLumaStretchTable[src[i]], dst[i]) << i;
    EXPECT_TRUE(std::equal(src.begin() + w * h, src.end(), dst.begin() + w * h)) << "chroma copied";

    std::vector<uint8_t> f1 = RandomBytes(size_t(w) * 4 * 3 / 2, 5), f2 = RandomBytes(size_t(w) * 4 * 3 / 2, 6);
    const SF_YUV_FRAME a = Record(f1, w, 4), b = Record(f2, w, 4);
    std::vector<uint8_t> frame(size_t(w) * 8 * 3 / 2);
    SF_YUV_FRAME merged = Record(frame, w, 8);
    ASSERT_EQ(1, CImageProcessor::MergeFields(&a, &b, &merged));
    for (int r : {0, 1, 2, 4, 6, 7}) // row 3 goes through the deinterlacing filter
        EXPECT_TRUE(std::equal(frame.begin() + r * w, frame.begin() + (r + 1) * w,
                               (r % 2 ? f2 : f1).begin() + (r / 2) * w))
            << r;
}

TEST(ImageProcessor, OverlayBlendsTextBitmaps)
{
    const int w = 32, h = 16;
    std::vector<uint8_t> src = RandomBytes(size_t(w) * h * 3 / 2, 31);
    uint8_t* planes[3] = {src.data(), src.data() + w * h, src.data() + w * h * 5 / 4};
    std::vector<uint8_t> dst(src.size());
    SF_YUV_FRAME out = Record(dst, w, h);
    const uint8_t bitmap[2 * 3] = {0x80, 0x01, 0x00, 0x00, 0xFF, 0x00}; // 16 x 3
    auto list = std::make_unique<OSD_OVERLAY_LIST>();
    list->count = 3;
    OSD_OVERLAY_ITEM& flat = list->items[0];
    flat = OSD_OVERLAY_ITEM{200, 60, 90, 255, 4, 2, 16, 3, 0, bitmap, nullptr, {0, 0}, 0, 65536, 0, 0, 0, 0, 0};
    OSD_OVERLAY_ITEM& turned = list->items[1];
    turned = OSD_OVERLAY_ITEM{50, 128, 128, 128, 20, 0, 16, 3, 90, bitmap, nullptr, {0, 0}, 0, 0, 65536, 0, 0, 0, 0};
    OSD_OVERLAY_ITEM& skipped = list->items[2];
    skipped = flat;
    skipped.angle = 360;
    skipped.x = 0;
    ASSERT_EQ(0, CImageProcessor::OverlayOSD(planes, &out, list.get()));
    std::vector<uint8_t> want = src;
    auto blend = [&](const OSD_OVERLAY_ITEM& it, int px, int py) {
        if (px < 0 || py < 0 || px >= w || py >= h)
            return;
        uint8_t* y = &want[py * w + px];
        uint8_t* u = &want[w * h + (py / 2) * (w / 2) + px / 2];
        uint8_t* v = &want[w * h * 5 / 4 + (py / 2) * (w / 2) + px / 2];
        *y = uint8_t((it.colorY * it.alpha + *y * (255 - it.alpha)) >> 8);
        *u = uint8_t((it.colorU * it.alpha + *u * (255 - it.alpha)) >> 8);
        *v = uint8_t((it.colorV * it.alpha + *v * (255 - it.alpha)) >> 8);
    };
    for (const OSD_OVERLAY_ITEM* it : {&flat, &turned})
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < 16; ++c)
                if (bitmap[j * 2 + c / 8] & (0x80 >> (c % 8))) {
                    // At 90 degrees column c lands at row y + c, row j at column x - j.
                    if (it == &flat)
                        blend(*it, it->x + c, it->y + j);
                    else
                        blend(*it, it->x - j, it->y + c);
                }
    EXPECT_EQ(want, dst);
    EXPECT_EQ(-1, CImageProcessor::OverlayOSD(planes, &out, nullptr));
}
