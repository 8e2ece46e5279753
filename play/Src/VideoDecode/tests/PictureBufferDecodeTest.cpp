// Decoders that write into the input's picture buffer: H.26L (packed image, stacked
// fields, arena sizes) on streams from the codec's test writers, and motion JPEG
// against ffmpeg's own decode of the same pictures.
#include "Common/FrameTypes.h"
#include "H26lTestSupport.h"
#include "H26lWriter.h"
#include "PlayMethod/CRefFramePool.h"
#include "StreamFixtures.h"
#include "VideoDecode/CVideoDecode.h"
#include "VideoDecode/H26LDecode.h"
#include "VideoDecode/MjpgDecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PictureBufferDecodeTest_cpp {
namespace {

// One packed picture buffer of w x h as the pool lays it out (planes back to back).
struct PackedBuffer {
    // 4:2:0 samples take w * h * 3 / 2 bytes, so 64 x 48 needs 3072 + 768 + 768 = 4608, and 64
    // spare bytes follow. ref points into memory and at state, so a copied PackedBuffer would
    // still refer to the first one's storage.
    PackedBuffer(int w, int h) : memory(size_t(w) * h * 3 / 2 + 64)
    {
        ref.pY = memory.data();
        ref.pU = ref.pY + size_t(w) * h;
        ref.pV = ref.pU + size_t(w) * h / 4;
        ref.nStrideY = w;
        ref.nStrideU = ref.nStrideV = w / 2;
        ref.nLinesY = h;
        ref.nLinesU = ref.nLinesV = h / 2;
        ref.pState = &state;
        // A marker value: the tests look for 9 in nBufIndex to see that a picture is tied to this
        // buffer.
        ref.nIndex = 9;
    }
    std::vector<uint8_t> memory;
    // Starts away from 0, so a test that later reads 0 knows the decoder wrote it.
    int32_t state = 2;
    SF_REF_FRAME ref{};
};

// Cleared first so that fields not set here are zero. The sub type and encode type narrow to 8
// bits and the sizes to 16, so larger values would be cut.
SF_FRAME_INFO videoFrame(int encodeType, int subType, int w, int h)
{
    SF_FRAME_INFO f;
    std::memset(&f, 0, sizeof(f));
    f.nSize = sizeof(f);
    f.nFrameType = kFrameVideo;
    f.nFrameSubType = uint8_t(subType);
    f.nEncodeType = uint8_t(encodeType);
    f.nWidth = uint16_t(w);
    f.nHeight = uint16_t(h);
    f.nFrameRate = 25;
    return f;
}

TEST(H26LAdapter, ArenaFollowsThePictureArea)
{
    // The size moves in steps of picture area: 640 x 480 and 1280 x 720 share 14 MiB, 1920 x 1080
    // takes 28 MiB, and eight more rows, 2088960 pixels against 2073600, double that to 56 MiB.
    EXPECT_EQ(H26LDecoder::ArenaSize(640, 480), 14680064u);
    EXPECT_EQ(H26LDecoder::ArenaSize(1280, 720), 14680064u);
    EXPECT_EQ(H26LDecoder::ArenaSize(1920, 1080), 29360128u);
    EXPECT_EQ(H26LDecoder::ArenaSize(1920, 1088), 58720256u);
}

TEST(H26LAdapter, FramePicturesMatchTheDecoderAndArePacked)
{
    const int W = 64, H = 48, MBS = (W / 16) * (H / 16);
    h26lw::Header h;
    std::vector<uint8_t> f1 = h26lw::frame(h, h26lt::textured_picture(MBS, 3));
    std::vector<uint8_t> f2 = h26lw::frame(h, h26lt::textured_picture(MBS, 4, true));
    std::vector<uint8_t> f3 = h26lw::frame(h, h26lt::textured_picture(MBS, 5, true));
    h26lt::Dec reference(W, H);
    H26LDecoder d;
    const VIDEO_DECODE_OPEN_PARAM open{W, H, 129, 25, 8};
    ASSERT_EQ(d.Open(&open), 1);
    PackedBuffer buf(W, H);
    int pictures = 0;
    const int subtypes[3] = {0, 1, 1};
    std::vector<uint8_t>* frames[3] = {&f1, &f2, &f3};
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> original = *frames[i];
        SF_FRAME_INFO f = videoFrame(VIDEO_H26L, subtypes[i], W, H);
        VIDEO_DECODE_INPUT in{&buf.ref, original.data(), int32_t(original.size()), 1, 1, 0, 0};
        SF_YUV_FRAME out{};
        ASSERT_EQ(d.Decode(&f, &in, &out), int(original.size()));
        std::vector<uint8_t> copy = original;
        ASSERT_EQ(reference.decode(copy, subtypes[i]), 2);
        EXPECT_EQ(out.nFrameType, reference.out.ready);
        // buf serves all three frames, so the first pass is the one that sees 2 turn into 0.
        EXPECT_EQ(buf.state, 0);
        EXPECT_EQ(out.nBufIndex, 9);
        if (out.nFrameType == kPictureMemory) {
            ++pictures;
            const h26lt::Planes expected = reference.frame();
            const h26lt::Planes got = h26lt::grab(out.pPlane[0], out.pPlane[1], out.pPlane[2], out.nStride[0],
                                                  out.nStride[1], W, H);
            EXPECT_TRUE(got == expected) << "frame " << i;
            EXPECT_EQ(out.pPlane[2], buf.memory.data() + W * H); // Cr first
        }
    }
    // Three frames went in and two pictures are out so far, as output runs one frame behind.
    EXPECT_EQ(pictures, 2);
    // The last picture waits in the decoder: the drain hands it out once, with the last
    // frame's buffer index, through the front's drain interface.
    IDecodeGetFrame* drain = nullptr;
    d.QueryInterface(VDEC_IF_GET_FRAME, reinterpret_cast<void**>(&drain));
    ASSERT_NE(drain, nullptr);
    ASSERT_EQ(reference.flush(), 2);
    SF_YUV_FRAME last{};
    ASSERT_EQ(drain->DecodeGetFrame(&last, 0), 0);
    EXPECT_EQ(last.nFrameType, kPictureMemory);
    EXPECT_EQ(last.nBufIndex, 9);
    EXPECT_TRUE(h26lt::grab(last.pPlane[0], last.pPlane[1], last.pPlane[2], last.nStride[0], last.nStride[1], W, H) ==
                reference.frame());
    EXPECT_NE(drain->DecodeGetFrame(&last, 0), 0);
    EXPECT_EQ(d.Close(), 1);
    EXPECT_EQ(d.ArenaBytes(), 0u);
}

TEST(H26LAdapter, InterlacedPicturesStackTheirFields)
{
    // A field has half the rows, 64 x 32 here, so it holds 4 x 2 = 8 macroblocks.
    const int W = 64, FH = 64, FMBS = (W / 16) * (FH / 32);
    h26lw::Header h;
    h.flags = 0x20;
    // The flat values are offsets from mid-grey: 10 gives 128 + 10 = 138 for the first field, -20
    // gives 108 for the second.
    std::vector<uint8_t> f1 =
        h26lw::frame(h, h26lt::flat_picture(FMBS, 10), h26lt::flat_picture(FMBS, -20, true));
    // The skipped fields bring no new samples; a second frame is needed before a picture comes
    // out, and the flat values hold through it.
    std::vector<uint8_t> f2 = h26lw::frame(h, h26lt::skipped_picture(FMBS), h26lt::skipped_picture(FMBS));
    H26LDecoder d;
    const VIDEO_DECODE_OPEN_PARAM open{W, FH, 129, 25, 8};
    ASSERT_EQ(d.Open(&open), 1);
    PackedBuffer buf(W, FH);
    SF_FRAME_INFO key = videoFrame(VIDEO_H26L, kSubTypeI, W, FH);
    SF_FRAME_INFO p = videoFrame(VIDEO_H26L, kSubTypeP, W, FH);
    VIDEO_DECODE_INPUT in{&buf.ref, f1.data(), int32_t(f1.size()), 1, 1, 0, 0};
    SF_YUV_FRAME out{};
    ASSERT_GT(d.Decode(&key, &in, &out), 0);
    EXPECT_EQ(out.nFrameType, 0);
    in.pData = f2.data();
    in.nDataLen = int32_t(f2.size());
    ASSERT_GT(d.Decode(&p, &in, &out), 0);
    ASSERT_EQ(out.nFrameType, 1);
    for (int y = 0; y < FH; ++y) {
        for (int x = 0; x < W; ++x) {
            // Rows 0 to 31 must be all first field and 32 to 63 all second; interleaved fields
            // would already fail at row 1.
            ASSERT_EQ(out.pPlane[0][y * out.nStride[0] + x], y < FH / 2 ? 138 : 108) << x << "," << y;
        }
    }
}

TEST(H26LAdapter, FailuresAndMissingEntries)
{
    H26LDecoder d;
    const VIDEO_DECODE_OPEN_PARAM open{64, 48, 129, 25, 8};
    ASSERT_EQ(d.Open(&open), 1);
    PackedBuffer buf(64, 48);
    std::vector<uint8_t> junk(40, 0xFF);
    VIDEO_DECODE_INPUT in{&buf.ref, junk.data(), int32_t(junk.size()), 1, 1, 0, 0};
    SF_YUV_FRAME out{};
    EXPECT_EQ(d.Decode(nullptr, &in, &out), -1);
    // A buffer too small for the packed picture is refused.
    PackedBuffer small(32, 16);
    h26lw::Header h;
    std::vector<uint8_t> f1 = h26lw::frame(h, h26lt::textured_picture(12, 3));
    H26LDecoder d2;
    // A fresh decoder, so that the junk fed to d cannot be the cause of this failure.
    ASSERT_EQ(d2.Open(&open), 1);
    in = VIDEO_DECODE_INPUT{&small.ref, f1.data(), int32_t(f1.size()), 1, 1, 0, 0};
    EXPECT_EQ(d2.Decode(nullptr, &in, &out), -1);

    const H26L_API_TABLE broken{H26L_Open, nullptr};
    // The Open below is checked with EXPECT, not ASSERT: a failed ASSERT would leave the function
    // before the reset, with the source still pointing at this local table.
    SetH26LApiSource(&broken);
    H26LDecoder d3;
    EXPECT_EQ(d3.Open(&open), -1);
    SetH26LApiSource(nullptr);
}

// Peak signal-to-noise ratio in dB, each plane read with its own stride. An error of 1 in every
// sample gives 10 * log10(65025), about 48 dB; the 40 dB floor used below allows a mean squared
// error of about 6.5.
double psnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int w, int h)
{
    double sse = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double d = double(a[y * strideA + x]) - double(b[y * strideB + x]);
            sse += d * d;
        }
    }
    // Equal pictures would divide by zero; 99 stands for no error and passes the floors used here.
    if (sse == 0) {
        return 99.0;
    }
    return 10.0 * std::log10(255.0 * 255.0 * w * h / sse);
}

// Each picture ends after its FF D9 end marker. JPEG entropy-coded data puts a 00 after an FF data
// byte, so the pair does not turn up inside the coded samples. Bytes after the last marker are
// dropped.
std::vector<std::vector<uint8_t>> splitJpegs(const std::vector<uint8_t>& s)
{
    std::vector<std::vector<uint8_t>> out;
    size_t start = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == 0xFF && s[i + 1] == 0xD9) {
            out.emplace_back(s.begin() + long(start), s.begin() + long(i + 2));
            start = i + 2;
        }
    }
    return out;
}

class PoolSupply : public IGetRefFrame {
public:
    int SetFrameSize(int width, int height) override { return pool.SetFrameSize(width, height); }
    SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override { return pool.GetRefFrame(inUse, allocate); }
    void ResetRefStates() override { pool.ResetStates(); }
    CRefFramePool pool;
};

TEST(MjpegAdapter, PicturesMatchFfmpegThroughTheFront)
{
    struct Case {
        const char* pixFmt;
        double chromaFloor;
    };
    // Chroma has a floor per pixel format, since the reference is converted to 4:2:0 whatever
    // format the JPEG holds.
    const Case cases[] = {{"yuvj420p", 40.0}};
    const int W = 320, H = 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixFmt);
        const std::string path = WorkDir() + "/mjpeg_" + c.pixFmt + ".mjpeg";
        const std::string raw = path + ".yuv";
        // The 320x240 in the command has to agree with W and H, or the size checks and plane
        // offsets below no longer fit.
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -pix_fmt " +
                            std::string(c.pixFmt) + " -c:v mjpeg -q:v 2 -f mjpeg '" + path + "'"));
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt yuvj420p '" + raw + "'"));
        const std::vector<std::vector<uint8_t>> jpegs = splitJpegs(ReadFileBytes(path));
        const std::vector<uint8_t> reference = ReadFileBytes(raw);
        ASSERT_EQ(jpegs.size(), 3u);
        ASSERT_EQ(reference.size(), size_t(W) * H * 3 / 2 * 3);
        // Declared before front, so the pool outlives the decoder that uses its buffers.
        PoolSupply supply;
        CVideoDecode front(0);
        front.SetRefFrameGetter(&supply);
        for (size_t i = 0; i < jpegs.size(); ++i) {
            SF_FRAME_INFO f = videoFrame(VIDEO_MJPEG, kSubTypeI, W, H);
            // No output buffer is passed: the front has to get one through supply, as the pool
            // record check below confirms.
            VIDEO_DECODE_INPUT in{nullptr, jpegs[i].data(), int32_t(jpegs[i].size()), 1, 1, 0, 0};
            SF_YUV_FRAME out{};
            ASSERT_EQ(front.DecodeBegin(&f, &in, &out), 1);
            ASSERT_GT(front.Decode(&f, &in, &out), 0);
            ASSERT_EQ(out.nFrameType, 1);
            ASSERT_EQ(out.nWidth[0], W);
            ASSERT_EQ(out.nHeight[0], H);
            ASSERT_EQ(out.nWidth[1], W / 2);
            ASSERT_EQ(out.nHeight[1], H / 2);
            EXPECT_EQ(supply.pool.Record(out.nBufIndex)->pY, out.pPlane[0]);
            // One picture is 320 * 240 * 3 / 2 = 115200 bytes; U starts 76800 bytes into it and V
            // another 19200 further on.
            const uint8_t* y = reference.data() + i * size_t(W) * H * 3 / 2;
            const uint8_t* u = y + size_t(W) * H;
            const uint8_t* v = u + size_t(W) * H / 4;
            EXPECT_GE(psnr(out.pPlane[0], out.nStride[0], y, W, W, H), 40.0);
            EXPECT_GE(psnr(out.pPlane[1], out.nStride[1], u, W / 2, W / 2, H / 2), c.chromaFloor);
            EXPECT_GE(psnr(out.pPlane[2], out.nStride[2], v, W / 2, W / 2, H / 2), c.chromaFloor);
        }
    }
}

} // namespace
}  // namespace PictureBufferDecodeTest_cpp
} // namespace klplay::test
