// Surface copies on pictures whose planes fill heap blocks exactly and surfaces of
// exactly their size: a read or write past a row or a surface shows under
// AddressSanitizer; the values are checked against the layout the surface describes.
#include "VideoRender/CSurfaceCopy.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace SurfaceCopyTest_cpp {
namespace {

// Planes with `bytes` per sample; chroma cw x ch.
struct Planes {
    // Each plane is its own heap block, so running off one plane can't land unnoticed in the next.
    std::unique_ptr<uint8_t[]> data[3];
    SF_YUV_FRAME frame{};
    Planes(int w, int h, int cw, int ch, int bytes, int pad, std::mt19937& rng)
    {
        const int pw[3] = {w, cw, cw}, ph[3] = {h, ch, ch};
        for (int p = 0; p < 3; ++p) {
            const int stride = pw[p] * bytes + pad;
            // The last row has no padding: width 5, pad 2 and height 3 give a stride of 7 and 7 *
            // 2 + 5 = 19 bytes. A copy that reads a whole stride on the last row therefore leaves
            // the block.
            const size_t size = size_t(stride) * (ph[p] - 1) + size_t(pw[p]) * bytes;
            data[p].reset(new uint8_t[size]);
            for (size_t i = 0; i < size; ++i) {
                data[p][i] = uint8_t(rng());
            }
            if (bytes == 2) {
                // Odd bytes are the high halves of little-endian samples, and keeping two bits
                // limits a sample to 1023. The loop runs over the whole plane without regard to
                // rows, so pad must be even for two-byte samples.
                for (size_t i = 1; i < size; i += 2) {
                    data[p][i] &= 0x03; // 10-bit samples
                }
            }
            frame.pPlane[p] = data[p].get();
            frame.nStride[p] = stride;
            frame.nWidth[p] = pw[p];
            frame.nHeight[p] = ph[p];
        }
        frame.nBitDepth = bytes == 2 ? 10 : 8;
    }
    // Returns the sample as the picture stores it, before any shift a surface format needs.
    // Ten-bit samples are put together from two bytes: 0x34, 0x02 gives 0x234 = 564.
    int Sample(int p, int x, int row) const
    {
        const uint8_t* r = frame.pPlane[p] + size_t(row) * frame.nStride[p];
        return frame.nBitDepth == 10 ? (r[2 * x] | (r[2 * x + 1] << 8)) : r[x];
    }
};

TEST(SurfaceCopyTest, PackedRowsEndPerPixel)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        // Widths 1 to 45 and heights 1 to 9 take in odd sizes and single rows or columns. The
        // fixed seed repeats the same sizes and samples on each run.
        const int w = 1 + int(rng() % 45), h = 1 + int(rng() % 9);
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        Planes p(w, h, cw, ch, 1, int(rng() % 3), rng);
        for (const uint32_t fourcc : {FOURCC_UYVY, FOURCC_YUY2}) {
            // The pitch is exactly two bytes per pixel. With an odd width the row ends in the
            // middle of a two-pixel group: at width 45 it has 90 bytes, and the last pixel has
            // luma and U but no V. Writing a full group there would run into the next row or past
            // the surface.
            const int pitch = 2 * w;
            std::unique_ptr<uint8_t[]> surface(new uint8_t[CSurfaceCopy::SurfaceSize(fourcc, pitch, h)]);
            ASSERT_EQ(CSurfaceCopy::Copy(fourcc, &p.frame, surface.get(), pitch, w, h), 0);
            const bool uyvy = fourcc == FOURCC_UYVY;
            for (int row = 0; row < h; ++row) {
                for (int x = 0; x < w; ++x) {
                    const uint8_t* px = surface.get() + row * pitch + 2 * x;
                    ASSERT_EQ(px[uyvy ? 1 : 0], p.Sample(0, x, row)) << w << "x" << h;
                    // Even pixels carry U and odd pixels V, both from chroma column x / 2. Pixel 5
                    // thus holds V sample 2. Using row / 2 gives two luma rows the same chroma
                    // row.
                    const int chroma = (x & 1) ? p.Sample(2, x / 2, row / 2) : p.Sample(1, x / 2, row / 2);
                    ASSERT_EQ(px[uyvy ? 0 : 1], chroma) << w << "x" << h << " at " << x << "," << row;
                }
            }
        }
    }
}

TEST(SurfaceCopyTest, Yv12PlacesVBeforeU)
{
    std::mt19937 rng(6);
    // The pitch of 48 differs from the source strides, 39 for luma and 22 for chroma, so a copy
    // that mixes up the two kinds of row step fails.
    const int w = 34, h = 10, pitch = 48;
    Planes p(w, h, 17, 5, 1, 5, rng);
    std::unique_ptr<uint8_t[]> surface(new uint8_t[CSurfaceCopy::SurfaceSize(FOURCC_YV12, pitch, h)]);
    ASSERT_EQ(CSurfaceCopy::Copy(FOURCC_YV12, &p.frame, surface.get(), pitch, w, h), 0);
    // The chroma pitch is half the luma pitch. V starts at 48 * 10 = 480, and U follows 24 * 5
    // bytes later at 600.
    const uint8_t* v = surface.get() + pitch * h;
    const uint8_t* u = v + (pitch / 2) * (h / 2);
    for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(surface[row * pitch + x], p.Sample(0, x, row));
        }
    }
    for (int row = 0; row < h / 2; ++row) {
        for (int x = 0; x < w / 2; ++x) {
            ASSERT_EQ(v[row * pitch / 2 + x], p.Sample(2, x, row));
            ASSERT_EQ(u[row * pitch / 2 + x], p.Sample(1, x, row));
        }
    }
}

TEST(SurfaceCopyTest, TenBitChromaOfAnyLayoutStaysInsideTheSurface)
{
    // 4:2:0, 4:2:2 and 4:4:4 chroma of 10-bit pictures, into P010 and YV12 surfaces of
    // exactly the 4:2:0 size.
    std::mt19937 rng(8);
    const int w = 22, h = 14;
    const struct {
        int cw, ch;
    } layouts[] = {{11, 7}, {11, 14}, {22, 14}};
    for (const auto& l : layouts) {
        Planes p(w, h, l.cw, l.ch, 2, 4, rng);
        // Steps from a surface chroma sample to the picture's: 1 and 1 for 11 x 7, 1 and 2 for 11
        // x 14, 2 and 2 for 22 x 14. The expected value is the single sample at that place, not an
        // average of its neighbours.
        const int sx = l.cw / 11, sy = l.ch / 7;
        {
            // The pitch counts bytes, so a row is w 16-bit units, and the interleaved chroma plane
            // starts at byte 44 * 14 = 616 with U before V in each pair.
            const int pitch = 2 * w;
            std::unique_ptr<uint8_t[]> s(new uint8_t[CSurfaceCopy::SurfaceSize(FOURCC_P010, pitch, h)]);
            ASSERT_EQ(CSurfaceCopy::Copy(FOURCC_P010, &p.frame, s.get(), pitch, w, h), 0);
            const uint16_t* luma = reinterpret_cast<const uint16_t*>(s.get());
            const uint16_t* chroma = reinterpret_cast<const uint16_t*>(s.get() + pitch * h);
            // P010 keeps the ten bits at the top of the 16-bit unit, so 1023 becomes 65472.
            EXPECT_EQ(luma[3 * w + 5], p.Sample(0, 5, 3) << 6);
            for (int row = 0; row < 7; ++row) {
                for (int x = 0; x < 11; ++x) {
                    ASSERT_EQ(chroma[row * w + 2 * x], p.Sample(1, x * sx, row * sy) << 6);
                    ASSERT_EQ(chroma[row * w + 2 * x + 1], p.Sample(2, x * sx, row * sy) << 6);
                }
            }
        }
        {
            const int pitch = w;
            std::unique_ptr<uint8_t[]> s(new uint8_t[CSurfaceCopy::SurfaceSize(FOURCC_YV12, pitch, h)]);
            ASSERT_EQ(CSurfaceCopy::Copy(FOURCC_YV12, &p.frame, s.get(), pitch, w, h), 0);
            // An 8-bit surface takes the upper eight of the ten bits, without rounding: 1023
            // becomes 255 and 564 becomes 141.
            EXPECT_EQ(s[3 * w + 5], p.Sample(0, 5, 3) >> 2);
            const uint8_t* v = s.get() + pitch * h;
            // The chroma pitch is 22 / 2 = 11, so V takes 11 * 7 = 77 bytes and U starts right
            // behind it.
            const uint8_t* u = v + 11 * 7;
            for (int row = 0; row < 7; ++row) {
                for (int x = 0; x < 11; ++x) {
                    ASSERT_EQ(v[row * 11 + x], p.Sample(2, x * sx, row * sy) >> 2);
                    ASSERT_EQ(u[row * 11 + x], p.Sample(1, x * sx, row * sy) >> 2);
                }
            }
        }
    }
}

TEST(SurfaceCopyTest, RefusesWhatTheSurfaceCannotTake)
{
    std::mt19937 rng(9);
    Planes eight(16, 8, 8, 4, 1, 0, rng);
    Planes ten(16, 8, 8, 4, 2, 0, rng);
    // Larger than these calls need, so the refusals must come from the arguments and not from a
    // lack of memory.
    std::vector<uint8_t> s(4096);
    // A pitch of 32 is right for 16 two-byte samples, which leaves the bit depth as the reason for
    // the refusal.
    EXPECT_EQ(CSurfaceCopy::Copy(FOURCC_P010, &eight.frame, s.data(), 32, 16, 8), -1) << "8-bit never on P010";
    EXPECT_EQ(CSurfaceCopy::Copy(FOURCC_UYVY, &ten.frame, s.data(), 32, 16, 8), -1) << "10-bit never packed";
    EXPECT_EQ(CSurfaceCopy::Copy(FOURCC_YUY2, &ten.frame, s.data(), 32, 16, 8), -1);
    EXPECT_EQ(CSurfaceCopy::Copy(0x12345678, &eight.frame, s.data(), 32, 16, 8), -1);
    // The pitch would hold 18 luma bytes, but the picture has 16 columns to read from.
    EXPECT_EQ(CSurfaceCopy::Copy(FOURCC_YV12, &eight.frame, s.data(), 32, 18, 8), -1) << "surface wider than picture";
    // Sixteen packed pixels need 32 bytes a row, so 30 is one pixel short.
    EXPECT_EQ(CSurfaceCopy::Copy(FOURCC_UYVY, &eight.frame, s.data(), 30, 16, 8), -1) << "pitch too small";
}

} // namespace
}  // namespace SurfaceCopyTest_cpp
} // namespace klplay
