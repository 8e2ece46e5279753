// Privacy-mask recovery over a scripted demix table and painting decoders: regions are
// restored from the privacy pictures, counts are clamped to the record, regions clipped,
// and frames without privacy data or without the library are left to the caller.
#include "Common/FrameTypes.h"
#include "FakeVideoDecoder.h"
#include "VideoDecode/PrivateRecoverDecode.h"

#include <gtest/gtest.h>

#include <cstring>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PrivateRecoverTest_cpp {
namespace {

// Fills its picture buffer with the first byte of the data it decodes.
class PaintingDecoder : public FakeVideoDecoder {
public:
    PaintingDecoder(DecoderScript* s, int w, int h) : FakeVideoDecoder(s, 1), m_w(w), m_h(h) {}
    // The whole picture takes one value, so a pixel tells which stream it came from: 0x22 is the
    // main body, 0x77 the privacy data. in->pOutBuffer must be set and hold m_w x m_h.
    int Decode(const SF_FRAME_INFO*, VIDEO_DECODE_INPUT* in, SF_YUV_FRAME* out) override
    {
        SF_REF_FRAME* b = in->pOutBuffer;
        const uint8_t value = in->pData[0];
        uint8_t* planes[3] = {b->pY, b->pU, b->pV};
        const int strides[3] = {b->nStrideY, b->nStrideU, b->nStrideV};
        for (int p = 0; p < 3; ++p) {
            const int w = p == 0 ? m_w : m_w / 2;
            const int h = p == 0 ? m_h : m_h / 2;
            for (int y = 0; y < h; ++y) {
                std::memset(planes[p] + size_t(y) * strides[p], value, size_t(w));
            }
            out->pPlane[p] = planes[p];
            out->nStride[p] = strides[p];
            out->nWidth[p] = w;
            out->nHeight[p] = h;
        }
        out->nFrameType = kPictureMemory;
        out->nBufIndex = b->nIndex;
        return in->nDataLen;
    }

private:
    int m_w, m_h;
};

class PoolSupply : public IGetRefFrame {
public:
    int SetFrameSize(int width, int height) override { return pool.SetFrameSize(width, height); }
    SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override { return pool.GetRefFrame(inUse, allocate); }
    void ResetRefStates() override { pool.ResetStates(); }
    CRefFramePool pool;
};

struct DemixScript {
    // Counts are int so a test can ask for more than the recoverer accepts; they narrow to 8 bits
    // in the table, where 200 and 255 still fit.
    int streams = 2;
    int regionsOfStream1 = 1;
    uint8_t layout = 1;
    DEMIX_REGION region{64, 32, 32, 32, 0, {}, 0, {}};
    int opens = 0;
    const uint8_t privacy[4] = {0x77, 0x77, 0x77, 0x77};
};
// The table holds plain function pointers, so its lambdas cannot capture; they reach the running
// test's script through this pointer.
DemixScript* g_demix = nullptr;

const DEMIX_API_TABLE kDemix = {
    [] {
        ++g_demix->opens;
        return reinterpret_cast<void*>(0x30);
    },
    [](void*) {},
    [](void*, const DEMIX_INPUT* in, DEMIX_OUTPUT* out) {
        // Stream 0 is the input passed through. Every other slot gets the privacy bytes, whatever
        // count is reported below.
        out->pStream[0] = in->pData;
        out->nStreamLen[0] = uint32_t(in->nDataLen);
        for (int i = 1; i < DEMIX_MAX_STREAMS; ++i) {
            out->pStream[i] = g_demix->privacy;
            out->nStreamLen[i] = 4;
        }
        out->nPrivacyStreams = uint8_t(g_demix->streams);
        out->nLayoutFlag = g_demix->layout;
        // The region count is set for stream 1 alone, and all its record slots are filled, so that
        // a count of 255 clamped to the record still finds valid regions.
        out->nRegionCount[1] = uint8_t(g_demix->regionsOfStream1);
        for (int j = 0; j < DEMIX_MAX_REGIONS; ++j) {
            out->cover[1][j] = g_demix->region;
        }
        return 0;
    },
};

// The pool and the painting decoders share this size, so painting stays inside a pool buffer.
const int W = 256, H = 128;

class PrivacyRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script pointer is set before the table is installed, and TearDown withdraws the
        // table before clearing the pointer, so no table call can meet a null g_demix.
        g_demix = &demix;
        CDemixSymbol::Instance().SetSource(&kDemix);
        graph.pool.SetFrameSize(W, H);
    }
    void TearDown() override
    {
        CDemixSymbol::Instance().SetSource(nullptr);
        g_demix = nullptr;
    }
    static IVideoDecode* create(int, int, void*, void* user)
    {
        return new PaintingDecoder(static_cast<DecoderScript*>(user), W, H);
    }
    int run(CPrivateRecover& r, int subType, int encodeType, int restore, SF_YUV_FRAME* out, int* handled)
    {
        std::memset(&entry, 0, sizeof(entry));
        SF_FRAME_INFO& f = entry.stFrameInfo;
        f.nSize = sizeof(f);
        f.nFrameType = kFrameVideo;
        f.nFrameSubType = uint8_t(subType);
        f.nEncodeType = uint8_t(encodeType);
        f.nWidth = W;
        f.nHeight = H;
        f.pFrameBodyData = body;
        f.nFrameBodyLen = sizeof(body);
        // No buffer in the input: the recoverer has to take its buffers from the IGetRefFrame it
        // was built with.
        VIDEO_DECODE_INPUT in{nullptr, body, int32_t(sizeof(body)), 1, 1, 0, 0};
        int slot = -1;
        return r.Decode(restore, &entry, &in, slots, out, handled, &slot);
    }
    DemixScript demix;
    DecoderScript script;
    PoolSupply graph;
    uint8_t body[4] = {0x22, 0, 0, 0};
    SF_INDEX_INFO entry{};
    SF_INDEX_INFO slots[CRefFramePool::kSlots]{};
    const CVideoDecode::Hooks hooks{create, [](int, void*) { return 1; }, &script};
};

TEST_F(PrivacyRecovery, RegionsComeFromThePrivacyPicture)
{
    CPrivateRecover r(&graph, &hooks);
    SF_YUV_FRAME out{};
    // Starts at -1, which is neither answer, so a 0 or 1 afterwards was written by Decode.
    int handled = -1;
    ASSERT_EQ(run(r, kSubTypeI, VIDEO_H264_2, 1, &out, &handled), 1);
    EXPECT_EQ(handled, 1);
    ASSERT_EQ(out.nFrameType, 1);
    // 32 x 32 at (64, 32): margins 16 each side, copied 64 x 64 from (48, 16).
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= 48 && x < 112 && y >= 16 && y < 80;
            ASSERT_EQ(out.pPlane[0][y * out.nStride[0] + x], inside ? 0x77 : 0x22) << x << "," << y;
        }
    }
    // Chroma is half size: (24, 8) is luma (48, 16), the first pixel of the copied area, and (100,
    // 60) is luma (200, 120), well outside it.
    EXPECT_EQ(out.pPlane[1][8 * out.nStride[1] + 24], 0x77);
    EXPECT_EQ(out.pPlane[1][60 * out.nStride[1] + 100], 0x22);
    // Without restore the main picture comes back as decoded.
    ASSERT_GE(run(r, kSubTypeP, VIDEO_H264_2, 0, &out, &handled), 1);
    // Luma (70, 40) lies inside the region, so 0x22 here means nothing was copied over it.
    EXPECT_EQ(out.pPlane[0][40 * out.nStride[0] + 70], 0x22);
    SF_FRAME_INFO privacy{};
    ASSERT_EQ(r.GetPrivacyFrame(&entry.stFrameInfo, &privacy), 1);
    const uint8_t* body = privacy.pFrameBodyData;  // a packed member: compared by value
    // The addresses are compared, so the returned data must be the demixer's own buffer and not a
    // copy.
    EXPECT_EQ(body, demix.privacy);
    EXPECT_EQ(privacy.nFrameBodyLen, 4u);
    EXPECT_EQ(r.Close(), 1);
}

TEST_F(PrivacyRecovery, CountsAreClampedAndRegionsClipped)
{
    demix.streams = 200;           // more than the four privacy decoders
    demix.regionsOfStream1 = 255;  // every region the record holds
    // The region would end at (340, 160) in a 256 x 128 picture, so a copy that is not clipped
    // would run past the planes.
    demix.region = DEMIX_REGION{240, 100, 100, 60, 0, {}, 0, {}}; // past the right and bottom edges
    CPrivateRecover r(&graph, &hooks);
    SF_YUV_FRAME out{};
    int handled = -1;
    ASSERT_EQ(run(r, kSubTypeI, VIDEO_H265, 1, &out, &handled), 1);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(out.pPlane[0][(H - 1) * out.nStride[0] + (W - 1)], 0x77);
    EXPECT_EQ(out.pPlane[0][0], 0x22);
    // Regions under 16 pixels are skipped: the frame shows its main picture as decoded.
    demix.streams = 1;
    demix.region = DEMIX_REGION{10, 10, 8, 8, 0, {}, 0, {}};
    // The P frame relies on the demix handle opened for the key frame above, so it has to go
    // through the same r.
    EXPECT_GE(run(r, kSubTypeP, VIDEO_H265, 1, &out, &handled), 1);
    ASSERT_NE(out.nFrameType, kPictureNone);
    EXPECT_EQ(out.pPlane[0][12 * out.nStride[0] + 12], 0x22);
}

// No buffer for the restored copy: the frame shows its main picture, unrestored.
TEST_F(PrivacyRecovery, WithoutACopyBufferTheMainPictureIsShown)
{
    // A request that lists buffers in use is the one for the restored copy; refusing just that one
    // leaves the decoders their own buffers.
    struct NoCopy : PoolSupply {
        SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override
        {
            return inUse != nullptr ? nullptr : PoolSupply::GetRefFrame(inUse, allocate);
        }
    } supply;
    CPrivateRecover r(&supply, &hooks);
    SF_YUV_FRAME out{};
    int handled = -1;
    ASSERT_GE(run(r, kSubTypeI, VIDEO_H264_2, 1, &out, &handled), 1);
    EXPECT_EQ(handled, 1);
    ASSERT_NE(out.nFrameType, kPictureNone);
    EXPECT_EQ(out.pPlane[0][40 * out.nStride[0] + 70], 0x22);
    EXPECT_EQ(r.Close(), 1);
}

TEST_F(PrivacyRecovery, FramesWithoutPrivacyAreLeftToTheCaller)
{
    CPrivateRecover r(&graph, &hooks);
    SF_YUV_FRAME out{};
    int handled = -1;
    // No demix handle before a key frame.
    EXPECT_EQ(run(r, kSubTypeP, VIDEO_H264_2, 1, &out, &handled), 1);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(demix.opens, 0);
    // Not H.264 or H.265.
    EXPECT_EQ(run(r, kSubTypeI, VIDEO_SVAC, 1, &out, &handled), 1);
    EXPECT_EQ(handled, 0);
    demix.streams = 0;
    EXPECT_EQ(run(r, kSubTypeI, VIDEO_H264_2, 1, &out, &handled), 1);
    EXPECT_EQ(handled, 0);
    SF_FRAME_INFO privacy{};
    EXPECT_EQ(r.GetPrivacyFrame(&entry.stFrameInfo, &privacy), -1);
    // No library at all.
    CDemixSymbol::Instance().SetSource(nullptr);
    // Streams go back to 2 so that the missing table is the one reason left for handled to be 0.
    demix.streams = 2;
    EXPECT_EQ(run(r, kSubTypeI, VIDEO_H264_2, 1, &out, &handled), 1);
    EXPECT_EQ(handled, 0);
}

struct CoverCase {
    DEMIX_REGION region;
    int left, top, width, height; // -1 width: nothing copied
};

TEST(MemcpyCover, CopiesTheRoundedRegionWithItsMargins)
{
    const int w = 1920, h = 1080;
    // The expected rectangles fit this arithmetic: position and size go down to a multiple of 16,
    // and the margin on each side is half the size, also taken down to a multiple of 16. For the
    // first case x is 192, width 96 and margin 48, giving 144 and 192; y is 112, height 48 and
    // margin 16, giving 96 and 80. At (0, 0) there is no room for the left margin, yet the width
    // stays 32 + 16 + 16 = 64.
    const CoverCase cases[] = {
        {{200, 120, 100, 60, 0, {}, 0, {}}, 144, 96, 192, 80},
        {{1900, 1070, 100, 60, 0, {}, 0, {}}, 1840, 1040, 80, 40}, // clipped at both edges
        {{0, 0, 32, 32, 0, {}, 0, {}}, 0, 0, 64, 64},
        {{100, 100, 15, 40, 0, {}, 0, {}}, 0, 0, -1, 0},             // rounds to nothing
        {{100, 100, 0, 40, 0, {}, 0, {}}, 0, 0, -1, 0},
        {{4000, 100, 64, 64, 0, {}, 0, {}}, 0, 0, -1, 0},            // outside the picture
    };
    for (const CoverCase& c : cases) {
        // The two pictures have different strides: each is addressed with its own.
        std::vector<uint8_t> src(size_t(w + 64) * h * 3 / 2, 1);
        // The source is all 1 and the target all 0, so each non-zero target sample was copied.
        std::vector<uint8_t> dst(size_t(w) * h * 3 / 2, 0);
        SF_YUV_FRAME s{};
        SF_YUV_FRAME d{};
        s.pPlane[0] = src.data();
        s.pPlane[1] = src.data() + size_t(w + 64) * h;
        s.pPlane[2] = s.pPlane[1] + size_t((w + 64) / 2) * (h / 2);
        s.nStride[0] = w + 64;
        s.nStride[1] = s.nStride[2] = (w + 64) / 2;
        d.pPlane[0] = dst.data();
        d.pPlane[1] = dst.data() + size_t(w) * h;
        d.pPlane[2] = d.pPlane[1] + size_t(w / 2) * (h / 2);
        d.nStride[0] = w;
        d.nStride[1] = d.nStride[2] = w / 2;
        for (SF_YUV_FRAME* p : {&s, &d}) {
            p->nWidth[0] = w;
            p->nHeight[0] = h;
            p->nWidth[1] = p->nWidth[2] = w / 2;
            p->nHeight[1] = p->nHeight[2] = h / 2;
        }
        const int r = CPrivateRecover::MemcpyCover(c.region, s, d);
        // The box starts inverted; with nothing copied maxX stays -1, which the cases of width -1
        // check.
        int minX = w, minY = h, maxX = -1, maxY = -1;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (dst[size_t(y) * w + x] != 0) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            }
        }
        if (c.width < 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(maxX, -1);
            continue;
        }
        EXPECT_EQ(r, 1);
        EXPECT_EQ(minX, c.left);
        EXPECT_EQ(minY, c.top);
        EXPECT_EQ(maxX - minX + 1, c.width) << "at " << c.region.x;
        EXPECT_EQ(maxY - minY + 1, c.height) << "at " << c.region.x;
        // The loop above saw luma only. The last byte is the bottom right sample of plane 2,
        // copied just when the rectangle reaches both edges, as in the second case: 1840 + 80 =
        // 1920 and 1040 + 40 = 1080.
        EXPECT_EQ(dst.back(), c.left + c.width == w && c.top + c.height == h ? 1 : 0);
    }
}

} // namespace
}  // namespace PrivateRecoverTest_cpp
} // namespace klplay::test
