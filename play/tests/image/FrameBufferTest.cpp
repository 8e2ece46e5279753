// Captured-frame copies: 8- and 10-bit planar copies and the 24-bit bitmap round trip.
#include "CRGBFrameBuffer.h"
#include "CYUVFrameBuffer.h"
#include "ImageTestUtil.h"

#include <algorithm>

// This file's own names, apart from the other test sources built with it.
namespace FrameBufferTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// Describes a tightly packed 4:2:0 buffer without copying it, so buf must outlive the record. U
// follows w * h luma samples and V starts at w * h * 5 / 4, both scaled to bytes: for 1920 by 1080
// at two bytes, V is at 5184000. The const_cast only satisfies the pointer type of the record.
SF_YUV_FRAME Record(const std::vector<uint8_t>& buf, int w, int h, int bytesPerSample = 1)
{
    SF_YUV_FRAME f{};
    uint8_t* p = const_cast<uint8_t*>(buf.data());
    f.pPlane[0] = p;
    f.pPlane[1] = p + size_t(w) * h * bytesPerSample;
    f.pPlane[2] = p + size_t(w) * h * 5 / 4 * bytesPerSample;
    const int32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    for (int i = 0; i < 3; ++i) {
        f.nWidth[i] = widths[i];
        // Widths count samples but strides count bytes, so a 10-bit row of 1920 samples has a
        // stride of 3840.
        f.nStride[i] = widths[i] * bytesPerSample;
        f.nHeight[i] = heights[i];
    }
    f.nBitDepth = bytesPerSample == 2 ? 10 : 8;
    return f;
}

} // namespace

TEST(YUVFrameBuffer, TenBitPicturesNarrowToEightBits)
{
    const auto& pic10 = Frame(1920, 1080, "yuv420p10le");
    ASSERT_EQ(size_t(1920) * 1080 * 3, pic10.size());
    CYUVFrameBuffer buffer;
    ASSERT_EQ(1, buffer.SaveFrame(&static_cast<const SF_YUV_FRAME&>(Record(pic10, 1920, 1080, 2))));
    EXPECT_EQ(3110400, buffer.GetSize());
    EXPECT_EQ(1920, buffer.GetWidth());
    EXPECT_EQ(1080, buffer.GetHeight());
    // Samples are little-endian with ten used bits; the shift drops the low two without rounding.
    // Bytes 0x03 0x02 are 515 and become 128, and 1023 becomes 255.
    for (size_t i = 0; i < 3110400; ++i)
        ASSERT_EQ((pic10[2 * i] | pic10[2 * i + 1] << 8) >> 2, buffer.GetBuffer()[i]) << i;
}

TEST(YUVFrameBuffer, ReuseReplaceAndRefuse)
{
    const auto& a = Frame(352, 288);
    CYUVFrameBuffer buffer;
    ASSERT_EQ(1, buffer.SaveFrame(&static_cast<const SF_YUV_FRAME&>(Record(a, 352, 288))));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), buffer.GetBuffer()));
    uint8_t* first = buffer.GetBuffer();
    auto b = RandomBytes(a.size(), 3);
    ASSERT_EQ(1, buffer.SaveFrame(&static_cast<const SF_YUV_FRAME&>(Record(b, 352, 288))));
    // The same size keeps the same storage, so a pointer taken earlier now shows the new picture.
    EXPECT_EQ(first, buffer.GetBuffer());
    // A padded source: rows of the plane width, the padding left out.
    const int w = 6, h = 4, stride = 10;
    // 80 bytes: luma rows of 10 take the first 40, U starts at 40 and V at 60, with two rows of 10
    // for each.
    std::vector<uint8_t> padded = RandomBytes(size_t(stride) * h * 2, 4);
    SF_YUV_FRAME p{};
    p.pPlane[0] = padded.data();
    p.pPlane[1] = padded.data() + stride * h;
    p.pPlane[2] = padded.data() + stride * h + stride * h / 2;
    const int32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    for (int i = 0; i < 3; ++i) {
        p.nWidth[i] = widths[i];
        p.nHeight[i] = heights[i];
        p.nStride[i] = stride;
    }
    ASSERT_EQ(1, buffer.SaveFrame(&p));
    EXPECT_EQ(w * h * 3 / 2, buffer.GetSize());
    for (int r = 0; r < h; ++r)
        EXPECT_TRUE(std::equal(padded.begin() + r * stride, padded.begin() + r * stride + w, buffer.GetBuffer() + r * w));
    // Row 1, column 2 of U sits at offset 12 in the padded plane and at 24 + 3 + 2 = 29 in the
    // packed copy.
    EXPECT_EQ(p.pPlane[1][stride + 2], buffer.GetBuffer()[w * h + 3 + 2]);

    std::vector<uint8_t> saved(buffer.GetBuffer(), buffer.GetBuffer() + buffer.GetSize());
    SF_YUV_FRAME noU = p;
    noU.pPlane[1] = nullptr;
    EXPECT_EQ(0, buffer.SaveFrame(&noU));
    SF_YUV_FRAME narrow = p;
    // A stride of 2 is shorter than the chroma width of 3, so rows would overlap; the frame is
    // refused.
    narrow.nStride[2] = 2;
    EXPECT_EQ(0, buffer.SaveFrame(&narrow));
    EXPECT_EQ(0, buffer.SaveFrame(nullptr));
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), buffer.GetBuffer())) << "the previous copy stays";
}

TEST(RGBFrameBuffer, BottomUpBgrAndBack)
{
    const int w = 352, h = 288;
    const auto& pic = Frame(w, h);
    CRGBFrameBuffer rgb;
    ASSERT_EQ(1, rgb.FromYUV(&static_cast<const SF_YUV_FRAME&>(Record(pic, w, h))));
    // The flip makes the reference bottom-up like the bitmap. The two converters round
    // differently, so a small difference per byte is allowed.
    const auto ref = FfmpegConvert(pic, w, h, "yuv420p", "bgr24", "-vf vflip");
    ASSERT_EQ(size_t(w) * h * 3, ref.size());
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i)
        worst = std::max(worst, std::abs(int(ref[i]) - int(rgb.GetBuffer()[i])));
    EXPECT_LE(worst, 3);

    // Copied out first, because ToYUV puts its result into the object's own buffer, the one that
    // holds the bitmap now.
    std::vector<uint8_t> bitmap(rgb.GetBuffer(), rgb.GetBuffer() + w * h * 3);
    ASSERT_EQ(1, rgb.ToYUV(bitmap.data(), w, h));
    const uint8_t* back = rgb.GetBuffer();
    double sum = 0;
    for (int i = 0; i < w * h; ++i)
        sum += std::abs(int(back[i]) - int(pic[i]));
    EXPECT_LT(sum / (w * h), 1.5) << "luma survives the round trip, right side up";

    // Neutral chroma at 128 leaves pure grey, so the 24 bytes of the 4 by 2 bitmap must be equal.
    std::vector<uint8_t> grey(4 * 2 * 3 / 2, 128);
    ASSERT_EQ(1, rgb.FromYUV(&static_cast<const SF_YUV_FRAME&>(Record(grey, 4, 2))));
    EXPECT_TRUE(std::all_of(rgb.GetBuffer(), rgb.GetBuffer() + 24, [&](uint8_t v) { return v == rgb.GetBuffer()[0]; }));
    EXPECT_EQ(0, rgb.FromYUV(nullptr));
    EXPECT_EQ(0, rgb.ToYUV(nullptr, 4, 2));
}
}  // namespace FrameBufferTest_cpp
