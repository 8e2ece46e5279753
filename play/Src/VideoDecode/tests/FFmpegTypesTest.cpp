// The stream types decoded through libavcodec: ffmpeg encodes each into AVI, its
// packets go one by one through the front into a real picture pool, and every picture
// must hash as ffmpeg's own decode of the file does.
#include "Common/FrameTypes.h"
#include "PlayMethod/CRefFramePool.h"
#include "StreamFixtures.h"
#include "VideoDecode/CVideoDecode.h"
#include "VideoDecode/FFmpegDecode.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>
#include <fstream>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace FFmpegTypesTest_cpp {
namespace {

// Encodes short test patterns with the ffmpeg tool, stores each packet in a file of its own and
// feeds the packets to a decoder. Two tests go through CVideoDecode, which draws its picture
// buffers from a CRefFramePool by way of PoolSupply, and compare the pictures with ffmpeg's
// decode; the third drives FFmpegDecoder directly with a hand-made buffer. In the front tests
// DecodeBegin precedes Decode for each packet. The supply is declared before the front that is
// given its address, so it is destroyed after it.
class PoolSupply : public IGetRefFrame {
public:
    int SetFrameSize(int width, int height) override { return pool.SetFrameSize(width, height); }
    SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override { return pool.GetRefFrame(inUse, allocate); }
    void ResetRefStates() override { pool.ResetStates(); }
    CRefFramePool pool;
};

// Hashes the Y, U and V samples in that order, taking only nWidth bytes from each row so that
// stride padding stays out. That is the byte order of a packed yuv420p picture, which makes the
// text comparable with the hashes from FfmpegFrameMd5. One byte per sample is assumed.
std::string md5Of(const SF_YUV_FRAME& p)
{
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < p.nHeight[plane]; ++y) {
            av_md5_update(md5, p.pPlane[plane] + size_t(y) * p.nStride[plane], size_t(p.nWidth[plane]));
        }
    }
    uint8_t sum[16];
    av_md5_final(md5, sum);
    av_free(md5);
    char text[33];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
    }
    return text;
}

// The codec bytes after the picture header of the AVI's video format chunk.
std::vector<uint8_t> aviExtraData(const std::vector<uint8_t>& avi)
{
    // The bound keeps the 8-byte chunk header and the 40-byte picture header inside the file for
    // each i tried. The first strf found decides, and its length is little-endian. A length of 44
    // gives the 4 bytes from i + 48 to i + 51; a length of 40, or one that runs past the end of
    // the file, gives an empty vector.
    for (size_t i = 0; i + 8 + 40 <= avi.size(); ++i) {
        if (std::memcmp(&avi[i], "strf", 4) == 0) {
            const uint32_t size = uint32_t(avi[i + 4]) | uint32_t(avi[i + 5]) << 8 | uint32_t(avi[i + 6]) << 16 |
                                  uint32_t(avi[i + 7]) << 24;
            if (size > 40 && i + 8 + size <= avi.size()) {
                return std::vector<uint8_t>(avi.begin() + long(i + 8 + 40), avi.begin() + long(i + 8 + size));
            }
            return {};
        }
    }
    return {};
}

struct TypeCase {
    const char* name;
    const char* encoder;
    int encodeType;
};

class FFmpegTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FFmpegTypes, EveryPictureHashesAsFfmpegDecodesIt)
{
    const TypeCase& c = GetParam();
    const int W = 176, H = 144;
    const std::string dir = WorkDir() + "/ff_" + c.name;
    const std::string avi = dir + ".avi";
    ASSERT_TRUE(RunTool("rm -rf '" + dir + "' && mkdir -p '" + dir + "'"));
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 8 -g 4 -c:v " +
                        std::string(c.encoder) + " '" + avi + "'"));
    // The image2 muxer writes each copied packet to a separate file, numbered from 001, hence the
    // i + 1 below.
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + avi + "' -c:v copy -f image2 '" + dir + "/%03d.pkt'"));
    // One line of flags per packet, in stream order; a K in the line marks a key packet, which
    // becomes subtype 0 below.
    ASSERT_TRUE(RunTool("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + avi +
                        "' > '" + dir + "/flags.txt'"));
    const std::vector<std::string> expected = FfmpegFrameMd5(avi, "yuv420p");
    ASSERT_EQ(expected.size(), 8u);
    std::vector<std::string> flags;
    {
        std::ifstream in(dir + "/flags.txt");
        std::string line;
        while (std::getline(in, line)) {
            flags.push_back(line);
        }
    }
    ASSERT_EQ(flags.size(), 8u);
    const std::vector<uint8_t> extra = aviExtraData(ReadFileBytes(avi));

    PoolSupply supply;
    CVideoDecode front(0);
    front.SetRefFrameGetter(&supply);
    std::vector<std::string> got;
    for (int i = 0; i < 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "/%03d.pkt", i + 1);
        std::vector<uint8_t> packet = ReadFileBytes(dir + name);
        ASSERT_FALSE(packet.empty());
        SF_FRAME_INFO f;
        std::memset(&f, 0, sizeof(f));
        f.nSize = sizeof(f);
        f.nFrameType = kFrameVideo;
        f.nFrameSubType = flags[size_t(i)].find('K') != std::string::npos ? 0 : 1;
        f.nEncodeType = uint8_t(c.encodeType);
        f.nWidth = W;
        f.nHeight = H;
        f.nFrameRate = 25;
        // The record carries at most the first four codec bytes; where the AVI has fewer, the rest
        // stay zero from the memset.
        for (size_t k = 0; k < extra.size() && k < 4; ++k) {
            (&f.nExtByte434)[k] = extra[k];
        }
        VIDEO_DECODE_INPUT in{nullptr, packet.data(), int32_t(packet.size()), 1, 1, 0, 0};
        SF_YUV_FRAME out{};
        // DecodeBegin has to come first: the input starts with a null output buffer, and the front
        // supplies one from the pool.
        ASSERT_EQ(front.DecodeBegin(&f, &in, &out), 1) << "packet " << i;
        ASSERT_EQ(front.Decode(&f, &in, &out), int(packet.size())) << "packet " << i;
        // Decode may take a packet in and give no picture yet, so only delivered pictures are
        // hashed, and the loop after the last packet fetches the remainder.
        if (out.nFrameType == kPictureMemory) {
            EXPECT_EQ(out.nWidth[0], W);
            got.push_back(md5Of(out));
        }
    }
    SF_YUV_FRAME out{};
    while (front.GetFrame(&out, 0) == 0 && out.nFrameType == kPictureMemory) {
        got.push_back(md5Of(out));
    }
    EXPECT_EQ(got, expected);
}

// The first name labels the test and its work files, so it must be unique in the table; the second
// is ffmpeg's encoder name, which can differ, as with msmpeg4v3 and msmpeg4.
INSTANTIATE_TEST_SUITE_P(Table, FFmpegTypes,
                         ::testing::Values(TypeCase{"mpeg2", "mpeg2video", 9}, TypeCase{"msmpeg4v2", "msmpeg4v2", 38},
                                           TypeCase{"msmpeg4v3", "msmpeg4", 39}, TypeCase{"wmv1", "wmv1", 40},
                                           TypeCase{"wmv2", "wmv2", 41}, TypeCase{"flv", "flv", 46}),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

// Peak signal-to-noise ratio in dB of two 8-bit planes; a has a stride, b is packed at w bytes a
// row. Identical planes would divide by zero, so they return 99. A mean squared error of 2 gives
// 10 * log10(65025 / 2), about 45.1, so the limit of 45 used below lets through a mean squared
// error only slightly above 2.
double psnr(const uint8_t* a, int strideA, const uint8_t* b, int w, int h)
{
    double sse = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double d = double(a[y * strideA + x]) - double(b[y * w + x]);
            sse += d * d;
        }
    }
    return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * w * h / sse);
}

// MPEG-4 Visual from both of ffmpeg's encoders through the xvidcore decoder, against
// ffmpeg's own decode of the same file.
TEST(Mpeg4Decoder, PicturesMatchFfmpegsDecode)
{
    const int W = 176, H = 144, N = 8;
    for (const char* encoder : {"libxvid", "mpeg4"}) {
        SCOPED_TRACE(encoder);
        const std::string dir = WorkDir() + "/m4_" + encoder;
        const std::string avi = dir + ".avi";
        ASSERT_TRUE(RunTool("rm -rf '" + dir + "' && mkdir -p '" + dir + "'"));
        // No B-frames, so that each packet can yield its own picture at once; the loop asserts
        // this and pairs packets with reference pictures by count.
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 8 -g 4 -bf 0 "
                            "-q:v 3 -c:v " + std::string(encoder) + " '" + avi + "'"));
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + avi + "' -c:v copy -f image2 '" + dir + "/%03d.pkt'"));
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + avi + "' -f rawvideo -pix_fmt yuv420p '" + dir + "/ref.yuv'"));
        const std::vector<uint8_t> reference = ReadFileBytes(dir + "/ref.yuv");
        ASSERT_EQ(reference.size(), size_t(W) * H * 3 / 2 * N);
        PoolSupply supply;
        CVideoDecode front(0);
        front.SetRefFrameGetter(&supply);
        int pictures = 0;
        for (int i = 0; i < N; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "/%03d.pkt", i + 1);
            std::vector<uint8_t> packet = ReadFileBytes(dir + name);
            ASSERT_FALSE(packet.empty());
            SF_FRAME_INFO f;
            std::memset(&f, 0, sizeof(f));
            f.nSize = sizeof(f);
            f.nFrameType = kFrameVideo;
            // Follows -g 4 above: packets 0 and 4 go in as I, the rest as P.
            f.nFrameSubType = i % 4 == 0 ? kSubTypeI : kSubTypeP;
            f.nEncodeType = VIDEO_MPEG4;
            f.nWidth = W;
            f.nHeight = H;
            f.nFrameRate = 25;
            VIDEO_DECODE_INPUT in{nullptr, packet.data(), int32_t(packet.size()), 1, 1, 0x80000000u, 0};
            SF_YUV_FRAME out{};
            ASSERT_EQ(front.DecodeBegin(&f, &in, &out), 1);
            ASSERT_EQ(front.Decode(&f, &in, &out), int(packet.size()));
            ASSERT_EQ(out.nFrameType, 1) << "packet " << i;
            // A picture takes 176 * 144 * 3 / 2 = 38016 bytes, so picture 2 starts at byte 76032,
            // with its U plane 25344 and its V plane 31680 bytes further on.
            const uint8_t* y = reference.data() + size_t(pictures) * W * H * 3 / 2;
            const uint8_t* u = y + W * H;
            const uint8_t* v = u + W * H / 4;
            // MPEG-4 decoders may round the inverse transform differently, so the test asks for
            // closeness and not for equal hashes.
            EXPECT_GE(psnr(out.pPlane[0], out.nStride[0], y, W, H), 45.0);
            EXPECT_GE(psnr(out.pPlane[1], out.nStride[1], u, W / 2, H / 2), 45.0);
            EXPECT_GE(psnr(out.pPlane[2], out.nStride[2], v, W / 2, H / 2), 45.0);
            ++pictures;
        }
        EXPECT_EQ(pictures, N);
    }
}

TEST(FFmpegDecoder, UnknownTypeAndLargerPicturesStayInsideTheBuffer)
{
    FFmpegDecoder d;
    const VIDEO_DECODE_OPEN_PARAM unknown{176, 144, 20, 25, 8};
    EXPECT_EQ(d.Open(&unknown), -1);

    // A stream larger than its frame record says: the copy stays inside the buffer.
    const std::string dir = WorkDir() + "/ff_big";
    const std::string avi = dir + ".avi";
    ASSERT_TRUE(RunTool("rm -rf '" + dir + "' && mkdir -p '" + dir + "'"));
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 2 -c:v mpeg2video '" +
                        avi + "'"));
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + avi + "' -c:v copy -f image2 '" + dir + "/%03d.pkt'"));
    std::vector<uint8_t> packet = ReadFileBytes(dir + "/001.pkt");
    ASSERT_FALSE(packet.empty());
    FFmpegDecoder big;
    const VIDEO_DECODE_OPEN_PARAM open{176, 144, 9, 25, 8};
    ASSERT_EQ(big.Open(&open), 1);
    const int bw = 176, bh = 144;
    // The picture takes 38016 bytes; the 64 behind it keep the 0xEE fill unless something writes
    // past the end.
    std::vector<uint8_t> memory(size_t(bw) * bh * 3 / 2 + 64, 0xEE);
    // Starts non-zero so that the final check for 0 shows the decoder gave the buffer back.
    int32_t state = 2;
    SF_REF_FRAME ref{memory.data(),
                     memory.data() + bw * bh,
                     memory.data() + bw * bh * 5 / 4,
                     bw,
                     bw / 2,
                     bw / 2,
                     bh,
                     bh / 2,
                     bh / 2,
                     &state,
                     4};
    VIDEO_DECODE_INPUT in{&ref, packet.data(), int32_t(packet.size()), 1, 1, 0, 0};
    SF_YUV_FRAME out{};
    // Nothing is asserted about a picture here, since an MPEG-2 decoder may hold the first one
    // until the next packet arrives. Both packets are sent with the same buffer.
    EXPECT_EQ(big.Decode(nullptr, &in, &out), int(packet.size()));
    std::vector<uint8_t> second = ReadFileBytes(dir + "/002.pkt");
    ASSERT_FALSE(second.empty());
    in.pData = second.data();
    in.nDataLen = int32_t(second.size());
    EXPECT_EQ(big.Decode(nullptr, &in, &out), int(second.size()));
    EXPECT_EQ(out.nFrameType, 1);
    // The reported size is the buffer's, not the stream's 352x288.
    EXPECT_EQ(out.nWidth[0], bw);
    EXPECT_EQ(out.nHeight[0], bh);
    for (size_t i = size_t(bw) * bh * 3 / 2; i < memory.size(); ++i) {
        ASSERT_EQ(memory[i], 0xEE) << "written past the buffer at " << i;
    }
    EXPECT_EQ(state, 0);
}

} // namespace
}  // namespace FFmpegTypesTest_cpp
} // namespace klplay::test
