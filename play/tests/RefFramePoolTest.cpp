// The picture pool, the block memory of backward play, and the contiguous copy of a
// picture checked against a frame made by ffmpeg.
#include "Common/FrameTypes.h"
#include "ImageProcessor/CYUVFrameBuffer.h"
#include "PlayMethod/CBlockVirtualMemory.h"
#include "PlayMethod/CRefFramePool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace RefFramePoolTest_cpp {
namespace {

// Checks the memory that decoded pictures live in and the copy that takes them out of it. The pool
// tests set a frame size first, because buffers are laid out from it, and then ask for slots while
// changing reference counts and states to see which slot comes back or when none does. The block
// test does the same for numbered blocks that are allocated, mapped, unmapped and freed. The copy
// tests put known samples into planes with padded rows or ten-bit values and expect one tightly
// packed 8-bit picture, Y then U then V.
TEST(RefFramePoolTest, FrameSizeIsRoundedAndBuffersGetMargins)
{
    CRefFramePool pool;
    // A zero dimension is refused and leaves the pool without a size.
    EXPECT_EQ(pool.SetFrameSize(0, 10), -1);
    EXPECT_EQ(pool.HasFrameSize(), 0);
    ASSERT_EQ(pool.SetFrameSize(1920, 1080), 1);
    EXPECT_EQ(pool.Width(), 1920);
    // The height is enlarged from 1080 to 1120 while the width stays. The strides and line counts
    // below add 32 to these rounded values, and for chroma to half of them: 960 + 32 = 992 and 560
    // + 32 = 592.
    EXPECT_EQ(pool.Height(), 1120);
    SF_REF_FRAME* r = pool.GetRefFrame(nullptr, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->nIndex, 1);
    EXPECT_EQ(r->nStrideY, 1952);
    EXPECT_EQ(r->nLinesY, 1152);
    EXPECT_EQ(r->nStrideU, 992);
    EXPECT_EQ(r->nLinesU, 592);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r->pY) % 64, 0u);
    // The planes lie further apart than their strides and lines need: 2080 * 1280 = 2662400 bytes
    // are reserved for Y, while 1952 * 1152 = 2248704 are addressed. Filling all of Y therefore
    // can't reach into U.
    EXPECT_EQ(r->pU - r->pY, ptrdiff_t((1920 + 160) * (1120 + 160)));
    EXPECT_EQ(r->pV - r->pU, ptrdiff_t((960 + 80) * (560 + 80)));
    // The whole Y plane and both chroma planes are writable.
    std::memset(r->pY, 1, size_t(r->nStrideY) * size_t(r->nLinesY));
    std::memset(r->pV, 2, size_t(r->nStrideV) * size_t(r->nLinesV));
}

TEST(RefFramePoolTest, ASizeChangeFreesEveryActiveSlot)
{
    CRefFramePool pool;
    pool.SetFrameSize(64, 64);
    SF_REF_FRAME* r = pool.GetRefFrame(nullptr, 1);
    ASSERT_NE(r, nullptr);
    *r->pState = 1;   // the decoder keeps it
    // Setting the same size again must not disturb a slot in use, so the state stays 1. Only a
    // real change, such as 64 to 128 in width, resets it to 2.
    pool.SetFrameSize(64, 64);
    EXPECT_EQ(pool.State(r->nIndex), 1);
    pool.SetFrameSize(128, 64);
    EXPECT_EQ(pool.State(r->nIndex), 2);
    SF_REF_FRAME* again = pool.GetRefFrame(nullptr, 1);
    // The same slot comes back with a buffer laid out for the new width, so plane pointers and
    // strides read before the change must not be used any more.
    ASSERT_EQ(again, r);
    EXPECT_EQ(again->nStrideY, 128 + 32);
}

TEST(RefFramePoolTest, TheBufferInUseIsNeverHandedOut)
{
    CRefFramePool pool;
    pool.SetFrameSize(32, 32);
    SF_REF_FRAME* first = pool.GetRefFrame(nullptr, 1);
    ASSERT_NE(first, nullptr);
    // The address lies 10 bytes inside the first buffer, so the pool has to find the owner by
    // range and not by comparing start addresses. The test adds no reference and writes no state,
    // so this pointer is all it tells the pool about the use.
    SF_REF_FRAME* second = pool.GetRefFrame(first->pY + 10, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
}

TEST(RefFramePoolTest, HeldSlotsBeyondTheSpareLimitStopTheGrowth)
{
    CRefFramePool pool;
    pool.SetActiveSlots(16);
    pool.SetFrameSize(32, 32);
    // Slots are numbered from 1, so 16 active slots mean 15 usable ones, and 0 and 16 are refused
    // below. Fifteen held slots are more than the highest spare limit, 12.
    for (int i = 1; i < 16; ++i) {
        ASSERT_EQ(pool.ChangeRefCount(i, 1), 1);
    }
    EXPECT_EQ(pool.GetRefFrame(nullptr, 1), nullptr);
    EXPECT_EQ(pool.ActiveSlots(), 16);
    EXPECT_EQ(pool.ChangeRefCount(0, 1), -1);
    EXPECT_EQ(pool.ChangeRefCount(16, 1), -1);
    // Slots the decoder keeps do not count: the pool grows one slot per attempt.
    for (int i = 1; i < 16; ++i) {
        *pool.Record(i)->pState = 1;
    }
    // The attempt that grows the pool still returns null; only the next one gets the new slot, 16.
    // A caller has to take null as "try again later", not as a lasting failure.
    EXPECT_EQ(pool.GetRefFrame(nullptr, 1), nullptr);
    EXPECT_EQ(pool.ActiveSlots(), 17);
    SF_REF_FRAME* grown = pool.GetRefFrame(nullptr, 1);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->nIndex, 16);
}

TEST(RefFramePoolTest, SpareLimitIsClamped)
{
    CRefFramePool pool;
    // The limit is kept between 2 and 12; values outside are moved to the nearer end without an
    // error.
    pool.SetSpareLimit(0);
    EXPECT_EQ(pool.SpareLimit(), 2);
    pool.SetSpareLimit(40);
    EXPECT_EQ(pool.SpareLimit(), 12);
}

TEST(BlockVirtualMemoryTest, BlocksAreReusedAndBounded)
{
    CBlockVirtualMemory blocks;
    // Of three blocks only numbers 1 and 2 are handed out. The free count is still 1 when Alloc
    // already answers -1, so it can't be used to predict whether an allocation will succeed.
    blocks.Reset(3);
    const int a = blocks.Alloc(4096);
    ASSERT_EQ(a, 1);
    void* view = blocks.Map(a);
    ASSERT_NE(view, nullptr);
    std::memset(view, 0x5A, 4096);
    EXPECT_EQ(blocks.Unmap(a, view), 1);
    const int b = blocks.Alloc(100);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(blocks.Alloc(100), -1);
    EXPECT_EQ(blocks.GetFreeCount(), 1);
    EXPECT_EQ(blocks.Free(a), 1);
    EXPECT_EQ(blocks.Free(0), -1);
    EXPECT_EQ(blocks.Free(3), -1);
    EXPECT_EQ(blocks.Map(a), nullptr);   // freed
    // Same size: the same memory again, contents kept.
    EXPECT_EQ(blocks.Alloc(4096), a);
    auto* again = static_cast<uint8_t*>(blocks.Map(a));
    ASSERT_NE(again, nullptr);
    // Memory that is reused is not cleared, so whoever allocates a block must not expect zeros in
    // it.
    EXPECT_EQ(again[4095], 0x5A);
    blocks.Unmap(a, again);
    blocks.ReleaseAll();
    // ReleaseAll also takes back the blocks that were never freed, here both a and b.
    EXPECT_EQ(blocks.GetFreeCount(), 3);
}

// A 1280x720 frame of ffmpeg's testsrc2 in pool buffers (stride width + 32) copies
// out byte-identical to ffmpeg's own raw frame.
TEST(CopyPictureTest, AnFfmpegFrameInPoolBuffersCopiesOutIdentically)
{
    const std::string dir = KLPLAY_TEST_WORK;
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string raw = dir + "/testsrc2_720p.yuv";
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720 -frames:v 1 -f rawvideo "
                                "-pix_fmt yuv420p '" + raw + "'";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "ffmpeg is not available";
    }
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // In yuv420p each chroma plane has a quarter of the luma samples, so a frame takes one and a
    // half bytes per pixel.
    ASSERT_EQ(frame.size(), 1280u * 720 * 3 / 2);

    CRefFramePool pool;
    pool.SetFrameSize(1280, 720);
    SF_REF_FRAME* r = pool.GetRefFrame(nullptr, 1);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->nStrideY, 1280 + 32);
    const uint8_t* src = frame.data();
    uint8_t* planes[3] = {r->pY, r->pU, r->pV};
    const int strides[3] = {r->nStrideY, r->nStrideU, r->nStrideV};
    const int widths[3] = {1280, 640, 640};
    const int heights[3] = {720, 360, 360};
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < heights[p]; ++y) {
            std::memcpy(planes[p] + size_t(y) * size_t(strides[p]), src, size_t(widths[p]));
            // The 32 bytes behind each row get a value of their own, so a copy that went by stride
            // instead of width would show up in the comparison.
            std::memset(planes[p] + size_t(y) * size_t(strides[p]) + widths[p], 0xEE, 32);   // margin noise
            src += widths[p];
        }
    }
    SF_YUV_FRAME picture;
    std::memset(&picture, 0, sizeof(picture));
    picture.nFrameType = kPictureMemory;
    for (int p = 0; p < 3; ++p) {
        picture.pPlane[p] = planes[p];
        picture.nStride[p] = strides[p];
        picture.nWidth[p] = widths[p];
        picture.nHeight[p] = heights[p];
    }
    CYUVFrameBuffer out;
    ASSERT_EQ(out.SaveFrame(&picture), 1);
    ASSERT_EQ(size_t(out.GetSize()), frame.size());
    EXPECT_EQ(std::memcmp(out.GetBuffer(), frame.data(), frame.size()), 0);
    EXPECT_EQ(out.GetWidth(), 1280);
    EXPECT_EQ(out.GetHeight(), 720);
    // The same size again reuses the buffer.
    uint8_t* before = out.GetBuffer();
    ASSERT_EQ(out.SaveFrame(&picture), 1);
    EXPECT_EQ(out.GetBuffer(), before);
    // A missing plane is refused; the last copy stays.
    picture.pPlane[2] = nullptr;
    EXPECT_EQ(out.SaveFrame(&picture), 0);
    EXPECT_EQ(std::memcmp(out.GetBuffer(), frame.data(), frame.size()), 0);
}

TEST(CopyPictureTest, TenBitPicturesAreReducedToEightBits)
{
    uint16_t y[4] = {0, 4, 1020, 1023};
    uint16_t u[1] = {512};
    uint16_t v[1] = {256};
    SF_YUV_FRAME picture;
    std::memset(&picture, 0, sizeof(picture));
    picture.nBitDepth = 10;
    picture.pPlane[0] = reinterpret_cast<uint8_t*>(y);
    picture.pPlane[1] = reinterpret_cast<uint8_t*>(u);
    picture.pPlane[2] = reinterpret_cast<uint8_t*>(v);
    // Strides count bytes but widths count samples: two 16-bit samples make a row of 4 bytes.
    picture.nStride[0] = 4;
    picture.nStride[1] = picture.nStride[2] = 2;
    picture.nWidth[0] = 2;
    picture.nHeight[0] = 2;
    picture.nWidth[1] = picture.nWidth[2] = 1;
    picture.nHeight[1] = picture.nHeight[2] = 1;
    CYUVFrameBuffer out;
    ASSERT_EQ(out.SaveFrame(&picture), 1);
    // Each sample loses its two lowest bits: 4 becomes 1 and 512 becomes 128. 1023 gives 255 by
    // cutting off; rounding up would give 256, which doesn't fit a byte.
    const std::vector<uint8_t> expected{0, 1, 255, 255, 128, 64};
    EXPECT_EQ(std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetSize()), expected);
}

} // namespace
}  // namespace RefFramePoolTest_cpp
} // namespace klplay
