// H.264 and H.265 streams made by ffmpeg, decoded through the front into a real picture
// pool: every picture must hash as ffmpeg's own decode does.
#include "Common/FrameTypes.h"
#include "PlayMethod/CRefFramePool.h"
#include "StreamFixtures.h"
#include "VideoDecode/CVideoDecode.h"
#include "VideoDecode/H264Decode.h"
#include "VideoDecode/Hevc_api.h"
#include "VideoDecode/h264api.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <map>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace H26xDecodeTest_cpp {
namespace {

// Checks H.264 and H.265 decoding at three levels: through CVideoDecode with a real pool behind
// PoolSupply, through the H264_ and HEVC_ functions with buffers the test owns, and through
// H264VideoDecoder alone. For the stream tests makeStream has ffmpeg write a file once,
// CutAccessUnits splits it, and a unit is sent per decode call. The front tests hash the pictures
// with hashPicture, drain the late ones with GetFrame and compare ordered lists with ffmpeg's
// hashes. The direct tests look at return codes, buffer states and thread counts instead.
class PoolSupply : public IGetRefFrame {
public:
    int SetFrameSize(int width, int height) override { return pool.SetFrameSize(width, height); }
    SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override { return pool.GetRefFrame(inUse, allocate); }
    void ResetRefStates() override { pool.ResetStates(); }
    CRefFramePool pool;
};

// nWidth counts samples and nStride bytes, so a 10-bit row of 160 samples hashes 320 bytes. A
// plane whose height is 0 adds nothing to the hash, which the 4:4:4 and 4:2:2 test uses to hash
// luma alone.
std::string hashPicture(const SF_YUV_FRAME& p)
{
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    const int bytes = p.nBitDepth == 10 ? 2 : 1;
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < p.nHeight[plane]; ++y) {
            av_md5_update(md5, p.pPlane[plane] + size_t(y) * p.nStride[plane], size_t(p.nWidth[plane]) * bytes);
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

struct Segment {
    // Also the cache key in makeStream: segments of one codec that share a name must share encode
    // and size, or the later one gets the file of the first.
    std::string name;   // file made once per binary run
    std::string encode; // ffmpeg arguments after the input
    int width;
    int height;
};


// Gives the path of the stream, or an empty string if ffmpeg failed. Only success is remembered,
// so a failed stream is tried again on the next call. The bitstream filter puts an access unit
// delimiter at the start of each access unit, a plain mark of where one picture's data ends and
// the next begins.
std::string makeStream(const Segment& seg, bool hevc)
{
    const std::string path = WorkDir() + "/" + seg.name + (hevc ? ".h265" : ".h264");
    static std::map<std::string, bool> made;
    if (!made[path]) {
        const std::string bsf = hevc ? "hevc_metadata=aud=insert" : "h264_metadata=aud=insert";
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(seg.width) + "x" +
                                std::to_string(seg.height) + ":rate=25 " + seg.encode + " -bsf:v " + bsf + " '" +
                                path + "'";
        made[path] = RunTool(cmd);
    }
    return made[path] ? path : std::string();
}

struct H26xCase {
    const char* name;
    bool hevc;
    std::vector<Segment> segments;
    const char* pixFmt;
    int bitDepth;
    int threads;   // kKeyDecodeThreads, -1 to leave it
    int skipUnits; // units dropped at the start (a start on P frames)
};

class H26xAgainstFfmpeg : public ::testing::TestWithParam<H26xCase> {};

TEST_P(H26xAgainstFfmpeg, EveryPictureHashesAsFfmpegDecodesIt)
{
    const H26xCase& c = GetParam();
    PoolSupply supply;
    CVideoDecode front(0);
    front.SetRefFrameGetter(&supply);
    if (c.threads >= 0) {
        ASSERT_EQ(front.SetInt32(kKeyDecodeThreads, c.threads), 1);
    }
    std::vector<std::string> expected;
    std::vector<std::string> got;
    for (const Segment& seg : c.segments) {
        const std::string path = makeStream(seg, c.hevc);
        ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << seg.name;
        std::vector<std::string> reference = FfmpegFrameMd5(path, c.pixFmt);
        ASSERT_FALSE(reference.empty());
        std::vector<AccessUnit> units = CutAccessUnits(ReadFileBytes(path), c.hevc);
        // One unit per picture is needed, because units and reference hashes are matched by index
        // below.
        ASSERT_EQ(units.size(), reference.size());
        // For h264_start_on_p two units are dropped; with ten pictures and a key every five, the
        // first key from there on is unit 5, so units 2 to 4 must add no picture and only
        // reference hashes 5 to 9 are expected. Without a drop firstKey is 0, as the stream starts
        // on a key.
        size_t firstKey = size_t(c.skipUnits);
        while (firstKey < units.size() && !units[firstKey].key) {
            ++firstKey;
        }
        // Closed GOPs: the pictures from the first key frame on are those after it.
        expected.insert(expected.end(), reference.begin() + long(firstKey), reference.end());
        for (size_t i = size_t(c.skipUnits); i < units.size(); ++i) {
            SF_FRAME_INFO f;
            std::memset(&f, 0, sizeof(f));
            f.nSize = sizeof(f);
            f.nFrameType = kFrameVideo;
            f.nFrameSubType = units[i].key ? 0 : 1;
            f.nEncodeType = c.hevc ? 12 : 2;
            f.nWidth = uint16_t(seg.width);
            f.nHeight = uint16_t(seg.height);
            f.nFrameRate = 25;
            f.nExtByte449 = uint8_t(c.bitDepth);
            f.pFrameBodyData = units[i].bytes.data();
            f.nFrameBodyLen = uint32_t(units[i].bytes.size());
            VIDEO_DECODE_INPUT in{nullptr, units[i].bytes.data(), int32_t(units[i].bytes.size()), c.hevc ? 0 : 1, 1,
                                  0x80000000u, 0};
            SF_YUV_FRAME out{};
            // The front may refuse a unit only while no key frame has come; a refusal from
            // firstKey on fails the test. A refused unit is not passed to Decode.
            if (front.DecodeBegin(&f, &in, &out) != 1) {
                EXPECT_LT(i, firstKey) << "unit " << i;
                continue;
            }
            ASSERT_GE(front.Decode(&f, &in, &out), 0) << "unit " << i;
            if (out.nFrameType == kPictureMemory) {
                // The index must name the pool buffer whose memory the picture points to, which
                // shows that the picture lies in the buffer the pool lent.
                SF_REF_FRAME* r = supply.pool.Record(out.nBufIndex);
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(out.pPlane[0], r->pY) << "picture not in its pool buffer";
                got.push_back(hashPicture(out));
            }
        }
        SF_YUV_FRAME out{};
        // Drained before the next segment starts, so that late pictures of the old size are
        // collected ahead of those of the new one.
        while (front.GetFrame(&out, 0) == 0 && out.nFrameType == kPictureMemory) {
            got.push_back(hashPicture(out));
        }
    }
    front.Close();
    EXPECT_EQ(got, expected);
}

// Ten pictures, up to two B-frames in a row, a key frame at least every five. The cases that use
// it also share the segment name, so one file serves them all.
const char* kH264B = "-frames:v 10 -c:v libx264 -preset superfast -bf 2 -g 5";

// The h264_1080p cases that differ only in thread count expect the same hashes: threading may
// delay pictures but not change or reorder them. The h264_size_change case runs 320x240 and then
// 352x288 through one front, five pictures each, without a close between them.
INSTANTIATE_TEST_SUITE_P(
    Table, H26xAgainstFfmpeg,
    ::testing::Values(
        H26xCase{"h264_1080p_bframes", false, {{"h264_1080p", kH264B, 1920, 1080}}, "yuv420p", 8, -1, 0},
        H26xCase{"h264_1080p_threads1", false, {{"h264_1080p", kH264B, 1920, 1080}}, "yuv420p", 8, 1, 0},
        H26xCase{"h264_1080p_threads4", false, {{"h264_1080p", kH264B, 1920, 1080}}, "yuv420p", 8, 4, 0},
        H26xCase{"h264_start_on_p", false, {{"h264_1080p", kH264B, 1920, 1080}}, "yuv420p", 8, 2, 2},
        H26xCase{"h264_576i",
                 false,
                 {{"h264_576i", "-frames:v 8 -c:v libx264 -preset superfast -flags +ildct+ilme -x264-params tff=1",
                   720, 576}},
                 "yuv420p",
                 8,
                 -1,
                 0},
        H26xCase{"h264_2160p",
                 false,
                 {{"h264_2160p", "-frames:v 4 -c:v libx264 -preset ultrafast", 3840, 2160}},
                 "yuv420p",
                 8,
                 -1,
                 0},
        H26xCase{"h264_5k_short",
                 false,
                 {{"h264_5k", "-frames:v 3 -c:v libx264 -preset ultrafast", 5120, 2880}},
                 "yuv420p",
                 8,
                 -1,
                 0},
        H26xCase{"h264_size_change",
                 false,
                 {{"h264_qvga", "-frames:v 5 -c:v libx264 -preset superfast -bf 2 -g 5", 320, 240},
                  {"h264_cif", "-frames:v 5 -c:v libx264 -preset superfast -bf 2 -g 5", 352, 288}},
                 "yuv420p",
                 8,
                 -1,
                 0},
        H26xCase{"h265_8bit",
                 true,
                 {{"h265_8", "-frames:v 8 -c:v libx265 -x265-params log-level=error:bframes=2:keyint=4", 320, 240}},
                 "yuv420p",
                 8,
                 -1,
                 0},
        H26xCase{"h265_10bit",
                 true,
                 {{"h265_10", "-frames:v 6 -pix_fmt yuv420p10le -c:v libx265 -x265-params log-level=error", 320, 240}},
                 "yuv420p10le",
                 10,
                 2,
                 0}),
    [](const ::testing::TestParamInfo<H26xCase>& i) { return std::string(i.param.name); });

// 10-bit 4:4:4 and 4:2:2 decode into the codec's memory and are copied as 4:2:0 into the
// pool buffer sent with their own frame, also when frame threads or the drain at the end
// hand them out later; their luma is exact. The frame records carry no bit depth: the
// stream's parameter sets tell it.
struct CopiedCase {
    const char* name;
    const char* pixFmt;
    int threads;
};

class HevcCopied : public ::testing::TestWithParam<CopiedCase> {};

TEST_P(HevcCopied, LumaExactAs420InItsOwnBuffer)
{
    const CopiedCase& c = GetParam();
    const Segment seg{std::string("h265_") + c.name,
                      std::string("-frames:v 5 -pix_fmt ") + c.pixFmt +
                          " -c:v libx265 -x265-params log-level=error:bframes=0",
                      160,
                      96};
    const std::string path = makeStream(seg, true);
    ASSERT_FALSE(path.empty());
    // Only luma has a reference: the chroma is reduced to 4:2:0 on the way, so it no longer equals
    // the stream's.
    const std::vector<std::string> luma = FfmpegFrameMd5(path, "gray10le", "extractplanes=y");
    std::vector<AccessUnit> units = CutAccessUnits(ReadFileBytes(path), true);
    ASSERT_EQ(units.size(), luma.size());
    PoolSupply supply;
    CVideoDecode front(0);
    front.SetRefFrameGetter(&supply);
    ASSERT_EQ(front.SetInt32(kKeyDecodeThreads, c.threads), 1);
    std::vector<std::string> got;
    std::vector<int> buffers;
    // Checks one delivered picture and notes its buffer and hash. Chroma of 80x48 for a 160x96
    // picture is what shows the 4:2:0 copy. A failed ASSERT here leaves only the lambda, not the
    // test.
    auto take = [&](const SF_YUV_FRAME& out) {
        ASSERT_EQ(out.nBitDepth, 10);
        ASSERT_EQ(out.nWidth[1], 80);
        ASSERT_EQ(out.nHeight[1], 48);
        ASSERT_NE(out.nBufIndex, 0);
        EXPECT_EQ(supply.pool.Record(out.nBufIndex)->pY, out.pPlane[0]);
        buffers.push_back(out.nBufIndex);
        SF_YUV_FRAME y = out;
        y.nHeight[1] = y.nHeight[2] = 0;
        got.push_back(hashPicture(y));
    };
    std::vector<int> sent;
    for (size_t i = 0; i < units.size(); ++i) {
        SF_FRAME_INFO f;
        std::memset(&f, 0, sizeof(f));
        f.nFrameType = kFrameVideo;
        f.nFrameSubType = units[i].key ? 0 : 1;
        f.nEncodeType = VIDEO_H265;
        f.nWidth = 160;
        f.nHeight = 96;
        VIDEO_DECODE_INPUT in{nullptr, units[i].bytes.data(), int32_t(units[i].bytes.size()), 0, 1, 0, 0};
        SF_YUV_FRAME out{};
        ASSERT_EQ(front.DecodeBegin(&f, &in, &out), 1);
        // DecodeBegin has put a pool buffer into in.pOutBuffer; its index is noted in sending
        // order for the comparison at the end.
        sent.push_back(in.pOutBuffer->nIndex);
        ASSERT_GE(front.Decode(&f, &in, &out), 0);
        if (out.nFrameType == kPictureMemory) {
            take(out);
        }
    }
    SF_YUV_FRAME out{};
    while (front.GetFrame(&out, 0) == 0 && out.nFrameType == kPictureMemory) {
        take(out);
    }
    EXPECT_EQ(got, luma);
    // Without B-frames the pictures come out in the order their frames went in.
    EXPECT_EQ(buffers, sent);
}

INSTANTIATE_TEST_SUITE_P(Table, HevcCopied,
                         ::testing::Values(CopiedCase{"444_10bit", "yuv444p10le", 1},
                                           CopiedCase{"422_10bit_threads4", "yuv422p10le", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(H264Api, PictureLargerThanItsBufferFailsTheDecode)
{
    const Segment seg{"h264_qvga", "-frames:v 5 -c:v libx264 -preset superfast -bf 2 -g 5", 320, 240};
    const std::string path = makeStream(seg, false);
    ASSERT_FALSE(path.empty());
    std::vector<AccessUnit> units = CutAccessUnits(ReadFileBytes(path), false);
    ASSERT_FALSE(units.empty());
    // The three planes fill it exactly: 4096 + 2048 + 2048 = 8192 bytes. A 320x240 picture does
    // not fit the 64x64 on offer.
    std::vector<uint8_t> memory(64 * 64 * 2);
    int32_t state = 2;
    SF_REF_FRAME small{memory.data(), memory.data() + 64 * 64, memory.data() + 64 * 64 + 32 * 64, 64, 32, 32,
                       64, 64, 64, &state, 3};
    const H264_OPEN_PARAM param{1, 1, 0, {0, 0, 0}};
    void* ctx = H264_Open(&param);
    ASSERT_NE(ctx, nullptr);
    const H264_DEC_INPUT in{&small, units[0].bytes.data(), int32_t(units[0].bytes.size()), 1};
    SF_YUV_FRAME out{};
    testing::internal::CaptureStderr();
    const int r = H264_Decode(ctx, &in, &out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(r, 0);
    EXPECT_NE(err.find("h264_get_buffer size is not enough"), std::string::npos);
    EXPECT_EQ(out.nFrameType, 0);
    H264_Close(ctx);
    // Checked after the close: by then the buffer of the failed decode must be free too.
    EXPECT_EQ(state, 0);
}

// Closing in the middle of a stream with eight frame threads, while pictures are still on
// their way: the codec's threads and reference pictures are torn down inside the close, and
// every buffer sent along comes back free. (Under the thread checker this is the teardown
// that frees each frame thread's state in turn.)
TEST(H264Api, CloseMidStreamWithFrameThreadsHandsEveryBufferBack)
{
    const Segment seg{"h264_qvga_b3", "-frames:v 40 -c:v libx264 -preset superfast -bf 3 -refs 4 -g 40", 320, 240};
    const std::string path = makeStream(seg, false);
    ASSERT_FALSE(path.empty());
    const std::vector<AccessUnit> units = CutAccessUnits(ReadFileBytes(path), false);
    ASSERT_GE(units.size(), 30u);
    // A frame buffer with its state. Once filled, ref points into memory and at state of the same
    // element, so the vector of these must not be resized or copied after that.
    struct Buffer {
        // 384x288 leaves room around the 320x240 picture for the codec's alignment.
        std::vector<uint8_t> memory = std::vector<uint8_t>(384 * 288 * 3 / 2);
        int32_t state = 0;
        SF_REF_FRAME ref{};
    };
    for (int round = 0; round < 10; ++round) {
        std::vector<Buffer> buffers(units.size());
        for (size_t i = 0; i < buffers.size(); ++i) {
            uint8_t* y = buffers[i].memory.data();
            buffers[i].ref = SF_REF_FRAME{y, y + 384 * 288, y + 384 * 288 * 5 / 4, 384, 192, 192,
                                          288, 144, 144, &buffers[i].state, int32_t(i)};
        }
        const H264_OPEN_PARAM param{8, 1, 0, {0, 0, 0}};
        void* ctx = H264_Open(&param);
        ASSERT_NE(ctx, nullptr);
        // Runs from 20 to 27 and starts again at 20 in round 8, so the close falls at different
        // points of the stream; the check for 30 units keeps the index in range.
        const size_t sent = 20 + size_t(round % 8);
        int pictures = 0;
        for (size_t i = 0; i < sent; ++i) {
            const H264_DEC_INPUT in{&buffers[i].ref, units[i].bytes.data(), int32_t(units[i].bytes.size()), 1};
            SF_YUV_FRAME out{};
            ASSERT_GT(H264_Decode(ctx, &in, &out), 0) << "unit " << i;
            pictures += out.nFrameType == kPictureMemory ? 1 : 0;
        }
        // Some pictures must be out and some still inside, otherwise the close would not be tested
        // in the middle of the work.
        EXPECT_GT(pictures, 0);
        EXPECT_LT(pictures, int(sent)) << "some pictures are still in the codec at the close";
        H264_Close(ctx);
        for (size_t i = 0; i < sent; ++i) {
            EXPECT_EQ(buffers[i].state, 0) << "round " << round << " buffer " << i;
        }
    }
}

TEST(HevcApi, EmptyDrainReportsNothingLeft)
{
    HEVC_Init();
    const HEVC_OPEN_PARAM param{1, 1, 0, 7, 0, 0};
    void* ctx = HEVC_Open(&param);
    ASSERT_NE(ctx, nullptr);
    // No data and length 0 asks for a drain; with nothing decoded before, the answer is -5. A null
    // input is a different error, -1.
    const HEVC_DEC_INPUT empty{nullptr, nullptr, 0, 0};
    SF_YUV_FRAME out{};
    EXPECT_EQ(HEVC_Decode(ctx, &empty, &out), -5);
    EXPECT_EQ(out.nFrameType, 0);
    EXPECT_EQ(HEVC_Decode(ctx, nullptr, &out), -1);
    HEVC_Close(ctx);
}

struct ThreadCase {
    int width, height, rate, expected;
};

TEST(H26xThreads, CountFollowsThePictureArea)
{
    // The rate counts as well as the area: 3840x2160 gives 4 at 25 pictures a second but 2 at 24.
    const ThreadCase cases[] = {{1920, 1080, 25, 0}, {2560, 1440, 25, 2}, {3840, 2160, 25, 4},
                                {3840, 2160, 24, 2}, {5120, 2880, 25, 6}};
    for (const ThreadCase& c : cases) {
        EXPECT_EQ(ChooseDecodeThreads(c.width, c.height, c.rate), c.expected) << c.width << "x" << c.height;
    }
    H264VideoDecoder d;
    // A negative count is refused, while 12 is accepted and then limited to 8 once the decoder is
    // open.
    EXPECT_EQ(d.SetInt32(kKeyDecodeThreads, -1), -1);
    EXPECT_EQ(d.SetInt32(kKeyDecodeThreads, 12), 1);
    const VIDEO_DECODE_OPEN_PARAM p{640, 480, 2, 25, 8};
    ASSERT_EQ(d.Open(&p), 1);
    EXPECT_EQ(d.GetThreadNum(), 8);
    void* side = nullptr;
    d.QueryInterface(VDEC_IF_PRESENT, &side);
    EXPECT_EQ(side, nullptr);
    d.QueryInterface(VDEC_IF_GET_FRAME, &side);
    EXPECT_NE(side, nullptr);
    EXPECT_EQ(d.Close(), 1);
    EXPECT_EQ(d.Close(), -1);
}

TEST(H26xBinder, MissingEntryFailsOpen)
{
    // The second entry is null while the others are real functions; this one gap is enough to make
    // Open fail.
    const H264_API_TABLE broken{H264_Init, nullptr, H264_Decode, H264_Close};
    // The setting is not tied to d and points at a local table, so it has to be reset before the
    // test ends. The checks in between are EXPECT, which do not return early, so a failed one
    // still lets the reset run.
    SetH264ApiSource(&broken);
    H264VideoDecoder d;
    const VIDEO_DECODE_OPEN_PARAM p{640, 480, 2, 25, 8};
    EXPECT_EQ(d.Open(&p), -1);
    SF_YUV_FRAME out{};
    VIDEO_DECODE_INPUT in{};
    EXPECT_EQ(d.Decode(nullptr, &in, &out), -1);
    SetH264ApiSource(nullptr);
    EXPECT_EQ(d.Open(&p), 1);
    d.Close();
}

} // namespace
}  // namespace H26xDecodeTest_cpp
} // namespace klplay::test
