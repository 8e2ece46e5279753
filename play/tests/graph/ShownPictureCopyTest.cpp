// The copies of a picture the API hands out: the last shown picture (PLAY_GetLastYUVFrame)
// and the plane record of the decode callback are 8-bit, also for a 10-bit H.265
// recording from MP4 (10-bit samples narrowed by two bits, as ffmpeg's decode narrowed
// the same way), and a text overlay is in the shown picture.
#include "GraphTestSupport.h"
#include "PlayGraph/CGraphOverlay.h"
#include "PlayGraph/CPlayGraph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace ShownPictureCopyTest_cpp {
namespace {

constexpr int kW = 160;
constexpr int kH = 120;
constexpr size_t kLuma = size_t(kW) * kH;
constexpr size_t kFrame = kLuma * 3 / 2;

// ffmpeg's decode as packed 8-bit 4:2:0 pictures; `tenBit` reads yuv420p10le and narrows
// every sample by two bits.
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& path, bool tenBit)
{
    std::vector<std::vector<uint8_t>> out;
    FILE* f = popen(("ffmpeg -nostdin -v error -i '" + path + "' -an -f rawvideo -pix_fmt " +
                     (tenBit ? "yuv420p10le" : "yuv420p") + " -")
                        .c_str(),
                    "r");
    if (f == nullptr) {
        return out;
    }
    std::vector<uint8_t> raw(kFrame * (tenBit ? 2 : 1));
    while (std::fread(raw.data(), 1, raw.size(), f) == raw.size()) {
        std::vector<uint8_t> picture(kFrame);
        for (size_t i = 0; i < kFrame; ++i) {
            picture[i] = tenBit ? uint8_t((raw[2 * i] | raw[2 * i + 1] << 8) >> 2) : raw[i];
        }
        out.push_back(std::move(picture));
    }
    pclose(f);
    return out;
}

std::vector<uint8_t> Packed(const uint8_t* const planes[3], const int32_t strides[3])
{
    std::vector<uint8_t> out;
    const int widths[3] = {kW, kW / 2, kW / 2};
    const int heights[3] = {kH, kH / 2, kH / 2};
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < heights[p]; ++y) {
            const uint8_t* row = planes[p] + size_t(y) * size_t(strides[p]);
            out.insert(out.end(), row, row + widths[p]);
        }
    }
    return out;
}

// The last picture of the decode callback's plane record, packed.
struct PlaneRecord {
    static void OnDecode(int /*port*/, PLAY_DECODE_INFO* info, PLAY_FRAME_INFO_EX* /*ex*/, void* user)
    {
        auto* self = static_cast<PlaneRecord*>(user);
        if (info == nullptr || info->nType != 0) {
            return;
        }
        const uint8_t* const planes[3] = {info->pData[0], info->pData[1], info->pData[2]};
        std::lock_guard<std::mutex> guard(self->lock);
        self->widths = {info->nWidth[0], info->nWidth[1], info->nWidth[2]};
        self->last = Packed(planes, info->nStride);
        ++self->count;
    }
    static void OnFileEnd(int /*port*/, void* user) { static_cast<PlaneRecord*>(user)->ends.fetch_add(1); }

    std::mutex lock;
    std::vector<int> widths;
    std::vector<uint8_t> last;
    int count = 0;
    std::atomic<int> ends{0};
};

// Plays a recording without a window to its end and hands back the last shown picture.
std::vector<uint8_t> PlayAndTakeLast(const std::string& path, const std::function<void(int)>& setup,
                                     PlaneRecord& record)
{
    int port = -1;
    EXPECT_EQ(PLAY_GetFreePort(&port), 1);
    EXPECT_EQ(PLAY_SetDecodeCallBack(port, &PlaneRecord::OnDecode, &record), 1);
    EXPECT_EQ(PLAY_SetFileEndCallBack(port, &PlaneRecord::OnFileEnd, &record), 1);
    EXPECT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    setup(port);
    EXPECT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return record.ends.load() > 0; }));
    SF_LAST_YUV_FRAME last{};
    std::vector<uint8_t> picture;
    if (PLAY_GetLastYUVFrame(port, &last) == 1) {
        EXPECT_EQ(last.nWidth[0], kW);
        EXPECT_EQ(last.nHeight[0], kH);
        const uint8_t* const planes[3] = {last.pPlane[0], last.pPlane[1], last.pPlane[2]};
        picture = Packed(planes, last.nStride);
    } else {
        ADD_FAILURE() << "no last picture, code " << PLAY_GetLastError(port);
    }
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    return picture;
}

TEST(ShownPictureCopy, TenBitH265IsTheNarrowedPicture)
{
    const std::string path = MakeMedia(
        "pp_h265_main10.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v libx265 -preset ultrafast "
                              "-x265-params keyint=10:min-keyint=10:bframes=0:log-level=none -pix_fmt yuv420p10le");
    if (path.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    const std::vector<std::vector<uint8_t>> expected = FfmpegPictures(path, true);
    ASSERT_EQ(expected.size(), 25u);
    PlaneRecord record;
    const std::vector<uint8_t> shown = PlayAndTakeLast(path, [](int) {}, record);
    // Every picture of the file was shown; the last one stays.
    EXPECT_TRUE(shown == expected.back());
    std::lock_guard<std::mutex> guard(record.lock);
    EXPECT_EQ(record.count, 25);
    EXPECT_EQ(record.widths, (std::vector<int>{kW, kW / 2, kW / 2}));
    EXPECT_TRUE(record.last == expected.back());
}

TEST(ShownPictureCopy, OverlayTextIsInTheShownPicture)
{
    const std::string path = Make(kH264Mp4);
    if (path.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    const std::vector<std::vector<uint8_t>> plain = FfmpegPictures(path, false);
    ASSERT_FALSE(plain.empty());
    YUV_OSD_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.nFlags = 2;
    std::strncpy(info.szLine, "HELLO", sizeof(info.szLine) - 1);
    PlaneRecord record;
    const std::vector<uint8_t> shown =
        PlayAndTakeLast(path, [&](int port) { EXPECT_EQ(PLAY_SetYUVOSDInfo(port, &info), 1); }, record);
    ASSERT_EQ(shown.size(), kFrame);
    // The text sits at the bottom left: 5 glyphs of 6 x 8 pixels (font height 120 / 15).
    int textWidth = 0;
    int textHeight = 0;
    CGraphOverlay::TextExtent("HELLO", kH / 15, &textWidth, &textHeight);
    ASSERT_EQ(textHeight, 8);
    const auto white = [&](const std::vector<uint8_t>& p) {
        int n = 0;
        for (int y = kH - textHeight; y < kH; ++y) {
            for (int x = 0; x < textWidth; ++x) {
                n += p[size_t(y) * kW + x] >= 225 ? 1 : 0;
            }
        }
        return n;
    };
    // The picture is one of the file's (closest above the text) with the letters on it:
    // "HELLO" lights about 120 pixels.
    size_t best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < plain.size(); ++i) {
        long d = 0;
        for (size_t k = 0; k < size_t(kW) * (kH - textHeight); ++k) {
            d += std::abs(int(shown[k]) - int(plain[i][k]));
        }
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    EXPECT_LT(bestDistance / long(size_t(kW) * (kH - textHeight)), 3) << "mean luma difference above the text";
    EXPECT_GE(white(shown) - white(plain[best]), 80);
}

} // namespace
}  // namespace ShownPictureCopyTest_cpp
} // namespace klplay::test
