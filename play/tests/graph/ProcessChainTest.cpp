// The picture chain of the play graph on real decodes: rotation, colour and downscaling
// against ffmpeg's own filters on the same frames, the text overlay confined to its box,
// and the caller's mosaic callback.
#include "ProcessTestSupport.h"

#include "Common/FrameTypes.h"
#include "ImageProcessor/CImageProcessor.h"
#include "image/FontBuilder.h"
#include "PlayGraph/CGraphOverlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace ProcessChainTest_cpp {
namespace {

// A 4:2:0 frame of this size is 160 * 120 * 3 / 2 = 28800 bytes: 19200 of luma, then two chroma
// planes of 4800. The overlay boxes and the index y * kW + x rest on the rows being packed without
// padding.
constexpr int kW = 160;
constexpr int kH = 120;

struct Comparison {
    // The largest gap between two samples; the tolerances of the tests are checked against it.
    int maxDiff = 0;
    size_t differing = 0;
};

// Walks the shorter of the two buffers and ignores a longer one's tail, so callers compare the
// sizes first. {10, 20} against {10, 23, 9} gives maxDiff 3 and differing 1.
Comparison Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    Comparison c;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        c.maxDiff = std::max(c.maxDiff, d);
        // The comparison counts as 0 or 1, so this adds one for each sample that differs.
        c.differing += d != 0;
    }
    return c;
}

// Every picture against ffmpeg's filtered frame: same count, size and at most `tolerance`
// apart in any sample.
void ExpectLikeFfmpeg(const std::vector<RawPicture>& ours, const std::vector<std::vector<uint8_t>>& reference,
                      int width, int height, int tolerance)
{
    // Without this, no reference frames and no collected pictures would count as equal and the
    // test would pass with nothing compared.
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(ours.size(), reference.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].width, width) << "picture " << i;
        ASSERT_EQ(ours[i].height, height) << "picture " << i;
        // Compare stops at the shorter buffer, so a picture cut short would pass if the sizes were
        // not checked here.
        ASSERT_EQ(ours[i].bytes.size(), reference[i].size()) << "picture " << i;
        EXPECT_LE(Compare(ours[i].bytes, reference[i]).maxDiff, tolerance) << "picture " << i;
    }
}

// The path is static, so the recording is made once for a whole suite and not for each test. The
// fixtures derived from this one inherit SetUpTestSuite and share the same s_path.
class ProcessChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_path = Make(kH264Mp4); }
    static std::string s_path;
};
std::string ProcessChain::s_path;

// ---- rotation: byte-exact with ffmpeg's transpose and flips ----

struct RotationCase {
    const char* name;
    // Counts quarter turns clockwise: 1 is 90 degrees, 2 is 180 and 3 is 270. The width and height
    // below are those of the turned picture, so they are swapped for 1 and 3.
    int angle;
    const char* filter;
    int width;
    int height;
    const Recording* recording;
};

class Rotation : public ProcessChain, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(Rotation, PicturesEqualFfmpegFilter)
{
    const RotationCase& rc = GetParam();
    // Each case names its own recording, so the suite's shared s_path is not used here.
    const std::string path = Make(*rc.recording);
    RawCollector c;
    PlayToEnd(path, c, [&](int port) { EXPECT_EQ(PLAY_SetRotateAngle(port, rc.angle), 1); });
    // Turning moves samples without computing new ones, so no tolerance is given.
    ExpectLikeFfmpeg(c.Pictures(), FfmpegFrames(path, rc.filter, rc.width, rc.height), rc.width, rc.height, 0);
}

// A quarter turn makes 120 x 160 of 160 x 120, hence kH before kW in those rows. The half turn is
// both flips together and keeps the size.
INSTANTIATE_TEST_SUITE_P(Table, Rotation,
                         ::testing::Values(RotationCase{"none", 0, "", kW, kH, &kH264Mp4},
                                           RotationCase{"clockwise", 1, "transpose=clock", kH, kW, &kH264Mp4},
                                           RotationCase{"half", 2, "hflip,vflip", kW, kH, &kH264Mp4},
                                           RotationCase{"counterclockwise", 3, "transpose=cclock", kH, kW, &kH264Mp4},
                                           // Pictures the decoder hands out at the end of the data.
                                           RotationCase{"clockwise_bframes", 1, "transpose=clock", kH, kW, &kH264BMp4},
                                           RotationCase{"half_h265", 2, "hflip,vflip", kW, kH, &kH265Mp4}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- colour: ffmpeg's eq within 3 levels ----

struct ColourCase {
    const char* name;
    int brightness, contrast, saturation; // API scale, 64 neutral
};

class Colour : public ProcessChain, public ::testing::WithParamInterface<ColourCase> {};

// Luma y' = y * c / 64 + 4 b - 256, chroma around 128 scaled by s / 64: eq's contrast k
// and brightness (B + 127.5 k - 127.5) / 255 give the same line.
TEST_P(Colour, PicturesMatchFfmpegEq)
{
    const ColourCase& cc = GetParam();
    RawCollector c;
    PlayToEnd(s_path, c, [&](int port) {
        // Only the three values of the case vary; the last argument stays at 64 throughout.
        EXPECT_EQ(PLAY_SetColor(port, 0, cc.brightness, cc.contrast, cc.saturation, 64), 1);
    });
    // Contrast 80 gives k = 1.25 and, with brightness 64, b = (0 + 159.375 - 127.5) / 255 = 0.125.
    // The 127.5 terms are there because eq turns the contrast line around the middle of the range,
    // while the player turns it around zero.
    const double k = cc.contrast / 64.0;
    const double b = (4.0 * cc.brightness - 256.0 + 127.5 * k - 127.5) / 255.0;
    // The longest text is about 60 characters, with a minus sign before the brightness in the
    // "darker" case, so 128 bytes hold it.
    char filter[128];
    std::snprintf(filter, sizeof filter, "eq=contrast=%.6f:brightness=%.6f:saturation=%.6f", k, b,
                  cc.saturation / 64.0);
    // With all three at 64 the picture must come through untouched, so it is held against the
    // plain decode with tolerance 0. Any other setting is allowed 3 levels for the different
    // rounding of the two calculations.
    const bool neutral = cc.brightness == 64 && cc.contrast == 64 && cc.saturation == 64;
    ExpectLikeFfmpeg(c.Pictures(), FfmpegFrames(s_path, neutral ? "" : filter, kW, kH), kW, kH, neutral ? 0 : 3);
}

// By the formula above, "brighter" lifts luma by 4 * 80 - 256 = 64 and "darker" lowers it by 96.
// "all" mixes the three: luma becomes y * 0.875 + 32 and chroma keeps 0.625 of its distance from
// 128.
INSTANTIATE_TEST_SUITE_P(Table, Colour,
                         ::testing::Values(ColourCase{"neutral", 64, 64, 64}, ColourCase{"brighter", 80, 64, 64},
                                           ColourCase{"darker", 40, 64, 64}, ColourCase{"contrast", 64, 80, 64},
                                           ColourCase{"saturation", 64, 64, 96}, ColourCase{"all", 72, 56, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- downscaling to the maximum size ----

struct LimitCase {
    // The limit is also the exact size expected of the result; the picture's own proportions are
    // not kept.
    const char* name;
    int width;
    int height;
};

class Downscale : public ProcessChain, public ::testing::WithParamInterface<LimitCase> {};

// A picture with more samples than the limit takes exactly the limit's size, also when
// that is wider than the decoded rows.
TEST_P(Downscale, LargerPicturesScaleToExactlyTheLimit)
{
    const LimitCase& lc = GetParam();
    RawCollector c;
    PlayToEnd(s_path, c, [&](int port) { EXPECT_EQ(PLAY_ResolutionScale(port, lc.width, lc.height), 1); });
    // The filter must be bilinear to stay comparable: another kernel would move samples by more
    // than the 2 levels allowed below.
    const std::string filter =
        "scale=" + std::to_string(lc.width) + ":" + std::to_string(lc.height) + ":flags=bilinear";
    ExpectLikeFfmpeg(c.Pictures(), FfmpegFrames(s_path, filter, lc.width, lc.height), lc.width, lc.height, 2);
}

// Both limits hold fewer samples than the picture's 19200, which is what starts the scaling: 128 *
// 96 = 12288 and 400 * 40 = 16000. The second is wider than the 160 samples of a decoded row, so
// its rows have to grow while the height shrinks.
INSTANTIATE_TEST_SUITE_P(Table, Downscale,
                         ::testing::Values(LimitCase{"smaller", 128, 96}, LimitCase{"wide_and_flat", 400, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessChain, PicturesWithinTheLimitAreLeft)
{
    // 200 x 100 holds more samples than 160 x 120: nothing is scaled.
    RawCollector c;
    // The limit's height of 100 is below the picture's 120, so a check side by side would scale
    // here. The sample counts decide instead: 20000 against 19200.
    PlayToEnd(s_path, c, [](int port) { EXPECT_EQ(PLAY_ResolutionScale(port, 200, 100), 1); });
    ExpectLikeFfmpeg(c.Pictures(), FfmpegFrames(s_path, "", kW, kH), kW, kH, 0);
}

// ---- text overlay ----

struct OverlayCase {
    // The boxes follow from 6-pixel cells. "AB12" takes 4 * 6 = 24 columns from the left edge;
    // "CAM-7" becomes the rows "CAM" and "7", the wider taking 18, so it starts at column 142; the
    // 19 characters of a stamp take 114 and start at column 46.
    const char* name;
    // Picks the text to draw: in the table 2 goes with line, 1 with lines and 4 with the time
    // stamp.
    int32_t flags;
    const char* line;  // bottom left
    const char* lines; // bottom right, "-" separated
    // The box that may change: left, top, right, bottom.
    int box[4];
};

class TextOverlay : public ProcessChain, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(TextOverlay, DrawsTheTextsOnlyInsideTheirBox)
{
    const OverlayCase& oc = GetParam();
    YUV_OSD_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.nFlags = oc.flags;
    // One byte less than the field is copied, and the memset above left that last byte zero, so
    // the text stays terminated even if it fills the field.
    std::strncpy(info.szLine, oc.line, sizeof(info.szLine) - 1);
    std::strncpy(info.szLines, oc.lines, sizeof(info.szLines) - 1);
    // Year, month, a value the stamp does not show, day, hour, minute, second, and a last value
    // that is not shown either.
    const uint16_t base[8] = {2026, 12, 3, 16, 23, 59, 58, 0};
    std::memcpy(info.stTime, base, sizeof(base));
    RawCollector c;
    PlayToEnd(s_path, c, [&](int port) { EXPECT_EQ(PLAY_SetYUVOSDInfo(port, &info), 1); });
    const std::vector<RawPicture> ours = c.Pictures();
    // The unfiltered decode tells what the picture held before drawing, both for finding text and
    // for measuring the change around it.
    const std::vector<std::vector<uint8_t>> plain = FfmpegFrames(s_path, "", kW, kH);
    ASSERT_EQ(ours.size(), plain.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        ASSERT_EQ(ours[i].bytes.size(), plain[i].size());
        // The texts are drawn white on a 24-bit copy of the picture that is turned back
        // into YUV: outside the box the picture comes back within the conversion's
        // rounding, and no text lands there.
        size_t inside = 0;
        long outsideDifference = 0;
        size_t outsidePixels = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const int a = ours[i].bytes[size_t(y) * kW + x];
                const int b = plain[i][size_t(y) * kW + x];
                // Left and top belong to the box, right and bottom do not: a box of {0, 112, 25,
                // 120} covers columns 0 to 24 and rows 112 to 119.
                const bool inBox = x >= oc.box[0] && x < oc.box[2] && y >= oc.box[1] && y < oc.box[3];
                // White text comes out near luma 235. The second condition leaves out samples that
                // were already bright in the recording, which would otherwise be taken for text
                // outside the box.
                const bool text = a >= 225 && b < 200;
                if (inBox) {
                    inside += text ? 1 : 0;
                    continue;
                }
                // One stray sample is enough to fail, while the rounding outside the box is judged
                // further down by its average.
                ASSERT_FALSE(text) << "text at " << x << "," << y;
                outsideDifference += std::abs(a - b);
                ++outsidePixels;
            }
        }
        // The smallest box, that of "one_line", has 25 * 8 = 200 samples. More than 20 white ones
        // show that something was drawn, whatever the shape of the letters.
        EXPECT_GT(inside, 20u);
        // An average, because single samples may move further on the way through 24-bit colour and
        // back. The box never fills the picture, so the divisor is not zero.
        EXPECT_LE(double(outsideDifference) / double(outsidePixels), 1.5);
        long chromaDifference = 0;
        // Chroma starts after the 19200 luma bytes. It is averaged over both planes with the box
        // included, so the limit is wider than that for luma.
        for (size_t k = size_t(kW) * kH; k < ours[i].bytes.size(); ++k) {
            chromaDifference += std::abs(int(ours[i].bytes[k]) - int(plain[i][k]));
        }
        EXPECT_LE(double(chromaDifference) / double(ours[i].bytes.size() - size_t(kW) * kH), 3.0);
    }
}

// Font height min(160, 120) / 15 = 8: one 8-pixel row of 6-pixel cells; the stamp's font is
// two thirds of it, the same cells.
INSTANTIATE_TEST_SUITE_P(
    Table, TextOverlay,
    ::testing::Values(OverlayCase{"one_line", 2, "AB12", "", {0, kH - 8, 4 * 6 + 1, kH}},
                      OverlayCase{"lines", 1, "", "CAM-7", {kW - 3 * 6, kH - 20, kW, kH - 9 + 8}},
                      OverlayCase{"stamp", 4, "", "", {kW - 19 * 6, 0, kW, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- extended overlay: the caller's items drawn from a font file ----

std::string SolidFont()
{
    const std::string dir = KLPLAY_TEST_WORK;
    // The call fails when the folder is already there, which is the usual case after the first
    // run, so its result is not looked at.
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/process_solid.fnt";
    // The glyphs are full 8 x 8 blocks of 0xFF, so drawn text is one solid colour and each changed
    // sample can be checked against a single value.
    const std::vector<uint8_t> bytes = imgtest::BuildFont(
        {imgtest::FontRange{32, 128, 8, 8, [](int) { return uint8_t(8); }, [](int, int) { return uint8_t(0xFF); }}});
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

struct ItemCase {
    const char* name;
    bool goodFont;
    int32_t fontSize;
    // When false, the pictures must equal the plain decode byte for byte.
    bool drawn;
};

class ItemOverlay : public ProcessChain, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ItemOverlay, ItemsPaintOnlyTheirBox)
{
    const ItemCase& ic = GetParam();
    // The literal is joined to the macro at compile time, so KLPLAY_TEST_WORK has to be a string
    // literal itself.
    const std::string font = ic.goodFont ? SolidFont() : std::string(KLPLAY_TEST_WORK "/no_such_font.fnt");
    YUV_OSD_ITEM item;
    std::memset(&item, 0, sizeof(item));
    item.x = 20;
    item.y = 30;
    item.red = item.green = item.blue = 255;
    item.text = "AB";
    item.fontSize = ic.fontSize;
    // Holds bare pointers into font and item. Both live until the end of the test and so outlast
    // the playback that uses them.
    YUV_OSD_INFO_EX ex{font.c_str(), &item, 1};
    RawCollector c;
    // The answer is 1 in all three cases, also for a missing font file or size 0. That nothing can
    // be drawn shows in the pictures alone.
    PlayToEnd(s_path, c, [&](int port) { EXPECT_EQ(PLAY_SetYUVOSDInfoEx(port, &ex), 1); });
    const std::vector<RawPicture> ours = c.Pictures();
    const std::vector<std::vector<uint8_t>> plain = FfmpegFrames(s_path, "", kW, kH);
    ASSERT_EQ(ours.size(), plain.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        size_t changed = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const size_t at = size_t(y) * kW + x;
                // Exact comparison, unlike in the text overlay test: samples outside the items
                // must not even be rounded differently.
                if (ours[i].bytes[at] == plain[i][at]) {
                    continue;
                }
                // The item starts at 20, 30 and may reach 64 columns and 32 rows, that is columns
                // 20 to 83 and rows 30 to 61.
                ASSERT_TRUE(x >= 20 && x < 20 + 64 && y >= 30 && y < 30 + 32) << x << "," << y;
                // White over the picture, fully opaque.
                ASSERT_NEAR(ours[i].bytes[at], 234, 1) << x << "," << y;
                ++changed;
            }
        }
        if (ic.drawn) {
            EXPECT_GT(changed, 100u);
        } else {
            EXPECT_EQ(changed, 0u);
        }
    }
}

// The last two rows fail for different reasons, the file and the size, and both must leave the
// pictures as they were.
INSTANTIATE_TEST_SUITE_P(Table, ItemOverlay,
                         ::testing::Values(ItemCase{"drawn", true, 16, true},
                                           ItemCase{"missing_font", false, 16, false},
                                           ItemCase{"refused_size", true, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OverlayStamp, RunsFromTheBaseTimeByTheFrameRate)
{
    // 25 pictures at 25 fps advance the stamp by one second, across midnight and a year.
    YUV_OSD_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.nFlags = 4;
    // The third value, 4, is not printed: the stamp expected below is 2026-12-31, from the first,
    // second and fourth values.
    const uint16_t base[8] = {2026, 12, 4, 31, 23, 59, 59, 0};
    std::memcpy(info.stTime, base, sizeof(base));
    std::vector<uint8_t> a(kW * kH * 3 / 2, 16);
    std::vector<uint8_t> b = a;
    // The frame points into buf and copies nothing, so buf must outlive it and keep its size. The
    // chroma planes start at bytes 19200 and 24000.
    const auto picture = [](std::vector<uint8_t>& buf) {
        SF_YUV_FRAME f{};
        f.pPlane[0] = buf.data();
        f.pPlane[1] = buf.data() + kW * kH;
        f.pPlane[2] = buf.data() + kW * kH * 5 / 4;
        const int32_t widths[3] = {kW, kW / 2, kW / 2}, heights[3] = {kH, kH / 2, kH / 2};
        for (int i = 0; i < 3; ++i) {
            f.nWidth[i] = f.nStride[i] = widths[i];
            f.nHeight[i] = heights[i];
        }
        f.nFrameType = kPictureMemory;
        return f;
    };
    // One object for all the calls, since it carries the count of drawn pictures from one call to
    // the next.
    CGraphOverlay overlay;
    // Copied before anything is drawn: the source must stay unmarked, as it serves all the
    // DrawTexts calls and the hand-drawn pictures.
    std::vector<uint8_t> blank = a;
    SF_YUV_FRAME source = picture(blank);
    SF_YUV_FRAME first = picture(a);
    ASSERT_EQ(overlay.DrawTexts(info, &source, &first, 25), 0);
    // The first call shows the base time. These 24 are drawn into scratch buffers merely to
    // advance the count, so the call after them stands 25 pictures from the first: 25 / 25 = 1
    // second.
    for (int i = 1; i < 25; ++i) {
        std::vector<uint8_t> scratch(a.size(), 16);
        SF_YUV_FRAME f = picture(scratch);
        overlay.DrawTexts(info, &source, &f, 25);
    }
    SF_YUV_FRAME later = picture(b);
    ASSERT_EQ(overlay.DrawTexts(info, &source, &later, 25), 0);
    // The same stamp drawn by hand in the same place of the picture's bitmap.
    const auto drawn = [&](const char* text) {
        // Takes the same way through a bitmap and back as the overlay, so both sides carry the
        // same rounding and can be compared byte for byte.
        CRGBFrameBuffer toBitmap;
        CRGBFrameBuffer toPicture;
        EXPECT_EQ(toBitmap.FromYUV(&source), 1);
        int w = 0;
        int h = 0;
        // 5 is two thirds of the font height of 8, rounded down. The measured width puts the text
        // against the right edge.
        CGraphOverlay::TextExtent(text, 5, &w, &h);
        CGraphOverlay::DrawText(toBitmap.GetBuffer(), kW, kH, text, kW - w, 0, 5);
        EXPECT_EQ(toPicture.ToYUV(toBitmap.GetBuffer(), kW, kH), 1);
        // Copies the bytes out while toPicture still exists; its buffer goes when the lambda
        // returns.
        return std::vector<uint8_t>(toPicture.GetBuffer(), toPicture.GetBuffer() + a.size());
    };
    EXPECT_EQ(a, drawn("2026-12-31 23:59:59"));
    EXPECT_EQ(b, drawn("2027-01-01 00:00:00"));
}

// ---- the caller's mosaic ----

struct MosaicScript {
    // Plain ints without a lock: the tests read them after PlayToEnd has returned.
    int calls = 0;
    int port = -1;
    // FillRegions hands out this count and not the one inside list, so a script left as it is
    // offers no regions.
    int count = 0;
    MOSAIC_REGION_LIST list{};
};

// The function is passed as a void pointer, so the compiler cannot check its signature: it must
// match what the player calls.
void FillRegions(int port, int /*frameId*/, MOSAIC_REGION_LIST* list, void* user)
{
    auto* s = static_cast<MosaicScript*>(user);
    ++s->calls;
    s->port = port;
    list->blockSize = s->list.blockSize;
    list->count = s->count;
    // Copies the whole array whatever the count is; the entries past the count are zero.
    std::memcpy(list->regions, s->list.regions, sizeof(list->regions));
}

TEST_F(ProcessChain, MosaicCallbackPixelatesOnlyItsRegions)
{
    MosaicScript script;
    script.list.blockSize = 8;
    script.count = 1;
    // Left, top, right, bottom, with the last two inside the region: 48 x 32 samples, or 6 x 4
    // blocks of 8.
    script.list.regions[0] = {16, 16, 63, 47};
    RawCollector c;
    int port = -1;
    PlayToEnd(s_path, c, [&](int p) {
        port = p;
        // Type 2 is the one that takes a callback with its user pointer.
        EXPECT_EQ(PLAY_StartMosaic(p, 2, reinterpret_cast<void*>(&FillRegions), &script), 1);
    });
    EXPECT_EQ(script.port, port);
    const std::vector<RawPicture> ours = c.Pictures();
    const std::vector<std::vector<uint8_t>> plain = FfmpegFrames(s_path, "", kW, kH);
    ASSERT_EQ(ours.size(), plain.size());
    // The callback is asked exactly once for each picture.
    EXPECT_EQ(script.calls, int(ours.size()));
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::vector<uint8_t>& p = ours[i].bytes;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                // Reaches one column and one row past the region's last ones, 63 and 47, so
                // samples on column 64 and row 48 are not held to the plain decode.
                const bool inside = x >= 16 && x <= 64 && y >= 16 && y <= 48;
                if (!inside) {
                    ASSERT_EQ(p[size_t(y) * kW + x], plain[i][size_t(y) * kW + x]) << x << "," << y;
                }
            }
        }
        // Blocks of 8 x 8 inside carry one value each.
        for (int by = 16; by + 8 <= 48; by += 8) {
            for (int bx = 16; bx + 8 <= 64; bx += 8) {
                // k runs over the 64 samples of a block, k / 8 being the row and k % 8 the column;
                // each must equal the block's top left sample.
                for (int k = 0; k < 64; ++k) {
                    ASSERT_EQ(p[size_t(by + k / 8) * kW + bx + k % 8], p[size_t(by) * kW + bx]);
                }
            }
        }
    }
}

TEST_F(ProcessChain, MosaicCallbackWithNoRegionsLeavesPictures)
{
    MosaicScript script; // count 0
    RawCollector c;
    PlayToEnd(s_path, c, [&](int p) {
        EXPECT_EQ(PLAY_StartMosaic(p, 2, reinterpret_cast<void*>(&FillRegions), &script), 1);
    });
    // Shows that the callback did run, so the untouched pictures below come from the empty list
    // and not from a mosaic that never started.
    EXPECT_GT(script.calls, 0);
    ExpectLikeFfmpeg(c.Pictures(), FfmpegFrames(s_path, "", kW, kH), kW, kH, 0);
}

} // namespace
}  // namespace ProcessChainTest_cpp
} // namespace klplay::test
