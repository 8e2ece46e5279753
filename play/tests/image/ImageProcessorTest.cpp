// The play graph's picture operations against ffmpeg and the per-sample formulas.
#include "CImageProcessor.h"
#include "ImageTestUtil.h"
#include "PostProc.h"

#include <algorithm>
#include <cmath>
#include <memory>

// This file's own names, apart from the other test sources built with it.
namespace ImageProcessorTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// Lays an 8-bit 4:2:0 record over buf without copying. For 38 by 18 luma takes 684 bytes, U starts
// at 684 and V at 684 + 19 * 9 = 855, which equals the w * h * 5 / 4 used in the checks.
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
    // Types 1 and 3 are the quarter turns, clockwise and counter-clockwise, 2 is the half turn and
    // 0 a plain copy.
    struct Case {
        int type;
        const char* filter;
    } cases[] = {{1, "transpose=clock"}, {2, "hflip,vflip"}, {3, "transpose=cclock"}, {0, "null"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        std::vector<uint8_t> dst(src.size(), 0);
        SF_YUV_FRAME out{};
        // Only the first plane pointer is given. RotateAngle derives the other two from it, along
        // with sizes and strides, so dst has to hold the whole picture in one block.
        out.pPlane[0] = dst.data();
        ASSERT_EQ(1, CImageProcessor::RotateAngle(&in, &out, c.type));
        // Odd types exchange width and height: 352 by 288 turns into 288 by 352, with a luma
        // stride of 288 and chroma strides of 144.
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
    // Types end at 3; with a proper destination this call fails for the type alone.
    EXPECT_EQ(-1, CImageProcessor::RotateAngle(&in, &out, 4));
    EXPECT_EQ(77, out.nWidth[0]);
}

TEST(ImageProcessor, AdjustColorFormulas)
{
    // 38 x 18: whole vector steps and a tail in both luma and chroma rows.
    const int w = 38, h = 18;
    std::vector<uint8_t> src = RandomBytes(size_t(w) * h * 3 / 2, 21);
    const SF_YUV_FRAME in = Record(src, w, h);
    // Contrast counts in 1/128 and saturation in 1/64, so 128, 0, 0, 64 changes nothing. The other
    // cases press on the limits: results that need clamping, both hue ends, a negative saturation,
    // and 32767 and 40000 on either side of the signed 16-bit range.
    struct Case {
        int contrast, brightness, hue, saturation;
    } cases[] = {{128, 0, 0, 64},      {64, 0, 0, 64},        {200, -30, 0, 64},     {128, 40, 90, 64},
                 {128, 0, -45, 100},   {255, 255, 180, 0},    {0, -255, -180, 127},  {128, 0, 30, 40000},
                 {100, 10, -90, -70}, {1, 0, 17, 32767}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.contrast) + "/" + std::to_string(c.brightness) + "/" + std::to_string(c.hue) +
                     "/" + std::to_string(c.saturation));
        std::vector<uint8_t> dst(src.size(), 0xCC);
        SF_YUV_FRAME out = Record(dst, w, h);
        ASSERT_EQ(1, CImageProcessor::AdjustColor(&in, &out, c.contrast, c.brightness, c.hue, c.saturation));
        for (int i = 0; i < w * h; ++i)
            ASSERT_EQ(std::clamp(c.brightness + ((c.contrast * src[i] + 64) >> 7), 0, 255), dst[i]) << i;
        // Sine and cosine become integers scaled by 128, cut toward zero. The float constants
        // belong to the formula: computing in double could move a factor by one and break the
        // exact comparison.
        const int sn = int(std::sin(float(c.hue) * 3.1415926f / 180.0f) * 128.0f);
        const int cs = int(std::cos(float(c.hue) * 3.1415926f / 180.0f) * 128.0f);
        for (int i = 0; i < (w / 2) * (h / 2); ++i) {
            const int u = src[w * h + i] - 128, v = src[w * h * 5 / 4 + i] - 128;
            // Each product is shifted on its own before the sum; one shift over the sum would
            // round differently. For hue 90 the factors are sn = 128 and cs = 0, so u = 100 and v
            // = 0 give a = 0 and b = -6400, which end as 128 and 28.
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
    // Four luma bytes come first, so index 4 is the only U sample and index 5 the only V sample.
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
    // The 0xCC fill is the witness: if one sample had been written before the hue check, the final
    // comparison would most likely see it.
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
    // The block size goes up to a multiple of 4, so 5 gives 8 and 1 gives 4. Left and top go down
    // to an even position, right and bottom go up to one, and the result is clamped: (3, 3)
    // becomes (2, 2), 7 becomes 8, and 39 goes to 40 and back to 39, the last column.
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
        // Mosaic and OverlayOSD answer 0 for success, while the other operations tested here
        // answer 1.
        ASSERT_EQ(0, CImageProcessor::Mosaic(&in, &out, &list));
        std::vector<uint8_t> want = src;
        // The expected picture repeats the top left sample of a block over the whole block, read
        // from src so that written blocks have no influence. Bounds are inclusive: columns 2 to 10
        // with edge 8 give a block of eight and a last one that is a single column wide.
        for (int y = c.y0; y <= c.y1; y += c.edge)
            for (int x = c.x0; x <= c.x1; x += c.edge)
                for (int i = 0; i < c.edge && y + i <= c.y1; ++i)
                    for (int j = 0; j < c.edge && x + j <= c.x1; ++j) {
                        want[(y + i) * w + x + j] = src[y * w + x];
                        // Block corners are even and edges are multiples of 4, so no chroma sample
                        // belongs to two blocks; the repeated writes from neighbouring luma
                        // positions store the same value.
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
    // The failure comes with a filled destination: the picture is copied even though no mosaic is
    // drawn.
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
    // Each field holds every second row of an 8-row frame, a the even rows and b the odd ones.
    // Frame row r comes from row r / 2 of its field, so row 7 is row 3 of b.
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
    // The source is passed as bare plane pointers. OverlayOSD brings the picture over to out and
    // blends on top of it, so the expected result starts from src.
    uint8_t* planes[3] = {src.data(), src.data() + w * h, src.data() + w * h * 5 / 4};
    std::vector<uint8_t> dst(src.size());
    SF_YUV_FRAME out = Record(dst, w, h);
    // One bit per pixel, two bytes per row, the leftmost pixel in the top bit: row 0 sets columns
    // 0 and 15, row 1 is empty and row 2 sets columns 0 to 7.
    const uint8_t bitmap[2 * 3] = {0x80, 0x01, 0x00, 0x00, 0xFF, 0x00}; // 16 x 3
    auto list = std::make_unique<OSD_OVERLAY_LIST>();
    list->count = 3;
    OSD_OVERLAY_ITEM& flat = list->items[0];
    // Cosine and sine are fixed point with 16 fraction bits, so 65536 is 1.0: this item has cosine
    // 1 and sine 0, the turned one the reverse. Right-angle items need no rotated buffer, hence
    // the null pointer and the zero box.
    flat = OSD_OVERLAY_ITEM{200, 60, 90, 255, 4, 2, 16, 3, 0, bitmap, nullptr, {0, 0}, 0, 65536, 0, 0, 0, 0, 0};
    OSD_OVERLAY_ITEM& turned = list->items[1];
    turned = OSD_OVERLAY_ITEM{50, 128, 128, 128, 20, 0, 16, 3, 90, bitmap, nullptr, {0, 0}, 0, 0, 65536, 0, 0, 0, 0};
    OSD_OVERLAY_ITEM& skipped = list->items[2];
    skipped = flat;
    // An angle of 360 is out of range and not taken as 0, so this item leaves no mark and the
    // expected picture leaves it out.
    skipped.angle = 360;
    skipped.x = 0;
    ASSERT_EQ(0, CImageProcessor::OverlayOSD(planes, &out, list.get()));
    std::vector<uint8_t> want = src;
    // The weights add up to 255 but the shift divides by 256, so full alpha falls just short of
    // the colour: 200 ends as 199. Chroma is blended once per lit luma pixel, up to four times on
    // the same sample, and that repetition is part of the expected result.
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
    // Items must be blended in list order, because they share chroma: pixel (19, 2) of the flat
    // item and (18, 2) of the turned one both fall on chroma sample (9, 1).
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

namespace {

// The text overlay at any angle, straight from the per-sample definitions: the first pass
// rasterises rotated glyphs into the item's buffer, the second blends the buffer and fills
// single-pixel holes in place, top to bottom.
void OverlayModel(std::vector<uint8_t>& pic, int w, int h, OSD_OVERLAY_LIST& list)
{
    auto blend = [&](const OSD_OVERLAY_ITEM& it, int px, int py) {
        if (px < 0 || py < 0 || px >= w || py >= h)
            return;
        uint8_t* s[3] = {&pic[size_t(py) * w + px], &pic[size_t(w) * h + (py / 2) * (w / 2) + px / 2],
                         &pic[size_t(w) * h * 5 / 4 + (py / 2) * (w / 2) + px / 2]};
        const uint8_t colour[3] = {it.colorY, it.colorU, it.colorV};
        for (int k = 0; k < 3; ++k)
            *s[k] = uint8_t((colour[k] * it.alpha + *s[k] * (255 - it.alpha)) >> 8);
    };
    for (uint32_t n = 0; n < list.count; ++n) {
        OSD_OVERLAY_ITEM& it = list.items[n];
        // Right angles map pixels one to one, so they are blended straight away. Other angles can
        // send two pixels to one place or leave gaps, which is why they go through a bit buffer
        // first.
        const bool square = it.angle % 90 == 0;
        if (it.angle >= 360 || !it.bitmap || (!square && !it.rotated))
            continue;
        for (int j = 0; j < it.height; ++j)
            for (int c = 0; c < it.width; ++c) {
                if (!(it.bitmap[j * (it.width / 8) + c / 8] & (0x80 >> (c % 8))))
                    continue;
                // Rotation about (x, y) in 16.16 fixed point; the shift rounds down, also for
                // negative values. At 90 degrees column 5 of row 2 gives x - 2 and y + 5. The
                // products are 64 bits wide so that large glyph coordinates can't overflow.
                const int px = int((int64_t(c) * it.cos - int64_t(j) * it.sin) >> 16) + it.x;
                const int py = int((int64_t(c) * it.sin + int64_t(j) * it.cos) >> 16) + it.y;
                // Clipping comes before the buffer write as well, so bits outside the picture stay
                // clear in the buffer. The buffer comparison in the test depends on that.
                if (px < 0 || py < 0 || px >= w || py >= h)
                    continue;
                if (square)
                    blend(it, px, py);
                else if (list.rasterise) {
                    // Positions in the buffer count from the corner of the box. The box must
                    // enclose the turned glyph, or this index would leave the buffer.
                    const int bx = px - it.boxLeft, by = py - it.boxTop;
                    // Setting a bit twice is harmless, so glyph pixels that land on the same place
                    // are blended only once, in the second pass.
                    it.rotated[by * it.rotatedRowBytes + bx / 8] |= uint8_t(0x80 >> (bx % 8));
                }
            }
    }
    // A separate loop, run after the first pass over the whole list: right-angle items therefore
    // end up beneath turned ones, whatever their order in the list.
    for (uint32_t n = 0; n < list.count; ++n) {
        OSD_OVERLAY_ITEM& it = list.items[n];
        if (it.angle >= 360 || it.angle % 90 == 0 || !it.rotated || !it.bitmap)
            continue;
        const int rows = it.boxBottom - it.boxTop, cols = it.boxRight - it.boxLeft;
        auto bit = [&](int c, int j) { return (it.rotated[j * (cols / 8) + c / 8] & (0x80 >> (c % 8))) != 0; };
        // The scan order matters since holes are filled in place: a filled bit counts as left
        // neighbour for the next column and as upper neighbour for the next row.
        for (int j = 0; j < rows; ++j)
            for (int c = 0; c < cols; ++c)
                if (bit(c, j)) {
                    blend(it, it.boxLeft + c, it.boxTop + j);
                } else if (list.rasterise && c > 0 && j > 0 && j < rows - 1 && bit(c, j - 1) && bit(c, j + 1) &&
                           bit(c - 1, j)) {
                    // Kept in the buffer too, so that later drawing with rasterise off finds the
                    // hole already closed.
                    it.rotated[j * (cols / 8) + c / 8] |= uint8_t(0x80 >> (c % 8));
                    blend(it, it.boxLeft + c, it.boxTop + j);
                }
    }
}

// An item at angle a (degrees) with its rotated box around the turned bitmap, widened to
// whole bytes; buffer holds the item's rotated bits.
OSD_OVERLAY_ITEM TurnedItem(int a, int x, int y, const std::vector<uint8_t>& bitmap, int width, int height,
                            std::vector<uint8_t>& buffer)
{
    OSD_OVERLAY_ITEM it{};
    it.colorY = 235, it.colorU = 30, it.colorV = 200, it.alpha = 200;
    it.x = x, it.y = y, it.width = width, it.height = height, it.angle = uint32_t(a);
    it.bitmap = bitmap.data();
    const double r = a * 3.14159265358979 / 180;
    // Rounded to the nearest 1/65536; 45 degrees gives 46341 for both factors.
    it.cos = int32_t(std::lround(std::cos(r) * 65536));
    it.sin = int32_t(std::lround(std::sin(r) * 65536));
    int minX = x, maxX = x, minY = y, maxY = y;
    // The corners use width and height themselves, one past the last pixel, so the box covers at
    // least the turned pixels.
    for (int c : {0, width})
        for (int j : {0, height}) {
            const int px = int((int64_t(c) * it.cos - int64_t(j) * it.sin) >> 16) + x;
            const int py = int((int64_t(c) * it.sin + int64_t(j) * it.cos) >> 16) + y;
            minX = std::min(minX, px), maxX = std::max(maxX, px);
            minY = std::min(minY, py), maxY = std::max(maxY, py);
        }
    it.boxLeft = minX - 1, it.boxTop = minY - 1;
    // One spare column on the left and at least one on the right, then rounded up to whole bytes.
    // With minX 10 and maxX 40 the box starts at 9 and takes (42 - 9 + 7) / 8 = 5 bytes, so it
    // ends at 49.
    it.rotatedRowBytes = (maxX + 2 - it.boxLeft + 7) / 8;
    it.boxRight = it.boxLeft + it.rotatedRowBytes * 8;
    it.boxBottom = maxY + 2;
    buffer.assign(size_t(it.rotatedRowBytes) * (it.boxBottom - it.boxTop), 0);
    // The item points into buffer and bitmap without owning them. Both must outlive it, and a
    // buffer that is assigned anew needs this pointer set again.
    it.rotated = buffer.data();
    return it;
}

} // namespace

TEST(ImageProcessor, OverlayAtOtherAnglesRasterisesAndFillsHoles)
{
    const int w = 64, h = 48;
    const std::vector<uint8_t> src = RandomBytes(size_t(w) * h * 3 / 2, 77);
    uint8_t* planes[3] = {const_cast<uint8_t*>(src.data()), const_cast<uint8_t*>(src.data()) + w * h,
                          const_cast<uint8_t*>(src.data()) + w * h * 5 / 4};
    const std::vector<uint8_t> bitmap = RandomBytes(3 * 12, 78); // 24 x 12 glyph bits

    // Angles that turn the glyph across the picture and, for 200 and 300, partly out of it.
    for (uint8_t rasterise : {1, 0})
        for (int angle : {30, 45, 135, 200, 300}) {
            SCOPED_TRACE(std::to_string(angle) + (rasterise ? " rasterised" : " prepared buffer"));
            auto list = std::make_unique<OSD_OVERLAY_LIST>();
            auto model = std::make_unique<OSD_OVERLAY_LIST>();
            list->rasterise = model->rasterise = rasterise;
            list->count = model->count = 2;
            std::vector<uint8_t> buf[2], modelBuf[2];
            list->items[0] = TurnedItem(angle, 30, 20, bitmap, 24, 12, buf[0]);
            // Starts three rows above the lower edge, so part of the glyph falls outside the
            // picture.
            list->items[1] = TurnedItem(angle, 2, h - 3, bitmap, 24, 12, buf[1]); // clipped
            if (!rasterise) // the drawing code filled the buffers already
                for (int i = 0; i < 2; ++i) {
                    // With rasterise off the bitmap is not drawn into the buffer, so random bits
                    // stand for any prepared content. The pointer is set again because the
                    // assignment can replace the storage.
                    buf[i] = RandomBytes(buf[i].size(), uint32_t(buf[i].size()));
                    list->items[i].rotated = buf[i].data();
                }
            // The model works on buffers of its own: both sides write into the rotated bits, and
            // sharing them would let one see holes the other has filled.
            for (int i = 0; i < 2; ++i) {
                modelBuf[i] = buf[i];
                model->items[i] = list->items[i];
                model->items[i].rotated = modelBuf[i].data();
            }
            std::vector<uint8_t> dst(src.size());
            SF_YUV_FRAME out = Record(dst, w, h);
            ASSERT_EQ(0, CImageProcessor::OverlayOSD(planes, &out, list.get()));
            std::vector<uint8_t> want = src;
            OverlayModel(want, w, h, *model);
            EXPECT_EQ(want, dst);
            EXPECT_EQ(modelBuf[0], buf[0]) << "the rotated buffer holds the glyph and its filled holes";
            // Guards against a comparison that passes because neither side has drawn anything.
            EXPECT_NE(src, dst);
        }
}

TEST(ImageProcessor, OverlayHoleFillingNeedsNeighboursAboveBelowAndLeft)
{
    const int w = 16, h = 8;
    std::vector<uint8_t> src(size_t(w) * h * 3 / 2, 100);
    uint8_t* planes[3] = {src.data(), src.data() + w * h, src.data() + w * h * 5 / 4};
    const uint8_t emptyGlyph[1] = {0};
    // Rotated bits, 8 x 4, at (4, 2): column 2 of row 1 is a hole (set above, below and
    // left); column 5 of row 1 has no left neighbour; rows 0 and 3 are never filled.
    const uint8_t rotated[4] = {0xA4, 0xC0, 0xA4, 0x00};
    for (uint8_t rasterise : {1, 0}) {
        uint8_t bits[4];
        // A fresh copy per round, since the rasterising round changes the bits.
        std::copy(rotated, rotated + 4, bits);
        auto list = std::make_unique<OSD_OVERLAY_LIST>();
        list->rasterise = rasterise;
        list->count = 1;
        OSD_OVERLAY_ITEM& it = list->items[0];
        // The glyph is empty, so the first pass adds nothing and the lit bits are the prepared
        // ones. The box from (4, 2) to (12, 6) makes 8 columns by 4 rows, one byte per row.
        it = OSD_OVERLAY_ITEM{255, 128, 128, 255, 4, 2, 8, 1, 45, emptyGlyph, bits, {0, 0}, 1, 46341, 46341, 4, 2, 12, 6};
        std::vector<uint8_t> dst(src.size());
        SF_YUV_FRAME out = Record(dst, w, h);
        ASSERT_EQ(0, CImageProcessor::OverlayOSD(planes, &out, list.get()));
        // Colour 255 at alpha 255 gives 255 * 255 >> 8 = 254, which can't be mistaken for the
        // background of 100.
        auto lit = [&](int c, int j) { return dst[size_t(2 + j) * w + 4 + c] == 254; };
        EXPECT_TRUE(lit(0, 0) && lit(2, 0) && lit(5, 0) && lit(0, 1) && lit(1, 1));
        EXPECT_EQ(rasterise != 0, lit(2, 1)) << "the hole is filled only when rasterising";
        // Filling column 2 adds 0x20 to 0xC0, which makes 0xE0; without rasterising the byte stays
        // as it was.
        EXPECT_EQ(rasterise ? 0xE0 : 0xC0, bits[1]);
        EXPECT_FALSE(lit(5, 1)) << "no left neighbour";
        // Column 3 gains a left neighbour once the hole is filled, but the bits above and below it
        // are clear, so the filling stops there.
        EXPECT_FALSE(lit(3, 1));
        EXPECT_FALSE(lit(1, 0)) << "row 0 is never filled";
    }
}
}  // namespace ImageProcessorTest_cpp
