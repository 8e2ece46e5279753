// KLAV frames from the writer, read back by the stream parser's KLAV analyzer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "StreamAnalzyer/KLAVStream.h"
#include "Tools/LogicData.h"

// This file's own names, apart from the other test sources built with it.
namespace KlavRoundTripTest_cpp {
using namespace Tarvo::FrameSift;
using fwtest::Sink;
namespace {

// Runs made-up video, audio and data frames through the FW_ writer into a Sink, then parses the
// written bytes again and compares what comes back with what went in. Each test builds its
// FW_FRAME_INFO inputs from payload(), destroys the writer handle and passes sink.file to
// readBack(). There CKLAVStream reports frames to Collect, which stores them as Read entries in
// the order reported, so the tests match them to their inputs by index. The expected numbers are
// the parser's own, and some differ from the writer's for the same thing.
struct Read {
    FS_FRAME_RECORD r{};
    FS_FRAME_EXT e{};
    std::vector<uint8_t> body;
};

class Collect : public IFrameCallBack {
public:
    // Copies everything during the call, because the body has to outlive the parser, which is a
    // local of readBack(). The copied record still carries the old framebody pointer, so
    // comparisons must use body. A null e leaves the zeroed extension, and a null or empty frame
    // body leaves body empty.
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT* e) override {
        Read x;
        x.r = *r;
        if (e) x.e = *e;
        if (r->framebody && r->framebodylen > 0) x.body.assign(r->framebody, r->framebody + r->framebodylen);
        frames.push_back(x);
        return 0;
    }
    std::vector<Read> frames;
};

// Parses a whole written stream and returns the frames in callback order. A non-null aesKey must
// point to at least 16 bytes; with nullptr no key is set.
std::vector<Read> readBack(const std::vector<uint8_t>& stream, const char* aesKey = nullptr) {
    CKLAVStream a;
    if (aesKey) {
        EXPECT_EQ(a.SetDecryptKey(1, reinterpret_cast<const uint8_t*>(aesKey), 16), 0);
    }
    CLogicData data;
    data.Init(0);
    Collect sink;
    // Odd pieces, so frames straddle the input calls.
    const size_t piece = 777;
    // The parser, its data object and the sink live across the loop, so a frame begun in one piece
    // can finish in a later one: a 3000-byte body needs at least four pieces of 777. The last
    // piece is cut to what remains. Nothing is called after the loop, so the last frame must come
    // out of ParseData itself.
    for (size_t off = 0; off < stream.size(); off += piece) {
        size_t n = std::min(piece, stream.size() - off);
        data.SetInputData(stream.data() + off, static_cast<int>(n));
        a.ParseData(&data, &sink);
    }
    return sink.frames;
}

std::vector<uint8_t> payload(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // The cast wraps modulo 256: seed 1 gives 1, 14, 27 and, at i = 20, 261 - 256 = 5. Two
    // different seeds differ at every index, so a swapped or shifted body fails the comparison.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 13 * i);
    return v;
}

}  // namespace

TEST(KlavRoundTrip, EveryItemKindReadsBack) {
    // Fixes the time the writer sees, so the date fields checked below can be constants.
    fwtest::FixedClock clock;
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KAV, &p);
    FW_HEADER_INFO hi{};
    hi.osd_reserve = 1;
    hi.osd_reserve_len = 6;
    ASSERT_EQ(FW_CreateHeader(h, &hi), 0);

    auto v0 = payload(3000, 1), v1 = payload(500, 2), v2 = payload(700, 3), j = payload(900, 4), a = payload(160, 5),
         x = payload(40, 6);
    FW_BLOCK_INFO blocks[2] = {{1, 2, 3, 4, 100, 0}, {5, 6, 7, 8, 200, 0}};

    FW_FRAME_INFO key = fwtest::frame(1, 0, 4, v0);
    key.width = 1920;
    key.height = 1080;
    key.frame_rate = 25;
    key.deinterlace = 2;
    key.timestamp = 1234;
    key.rotation_angle = 90;
    key.company_type = 7;
    key.stream_header_len = 40;
    key.svc_all_levels = 2;
    key.svc_level_order = 1;
    key.fisheye_install_style = 3;
    key.fisheye_correct_mode = 1;
    key.fisheye_circle_x = 960;
    key.fisheye_circle_y = 540;
    key.fisheye_radius = 500;
    key.has_blocks = 1;
    // 1 * 2 matches the two entries in blocks. The table reads back as 32 bytes, 16 for each
    // entry.
    key.n_slice = 1;
    key.m_slice = 2;
    key.blocks = blocks;
    ASSERT_EQ(FW_InputFrame(h, &key), 0);

    FW_FRAME_INFO pf = fwtest::frame(1, 1, 4, v1);
    pf.frame_rate = 30;  // a rate of its own
    ASSERT_EQ(FW_InputFrame(h, &pf), 0);
    FW_FRAME_INFO odd = fwtest::frame(1, 18, 12, v2);
    odd.width = 1280;
    // 722 is not a multiple of 4, 8 or 16, so a height kept only in such steps would read back
    // wrong.
    odd.height = 722;
    odd.frame_rate = 25;
    ASSERT_EQ(FW_InputFrame(h, &odd), 0);
    FW_FRAME_INFO jpeg = fwtest::frame(1, 8, 3, j);
    jpeg.width = 640;
    jpeg.height = 480;
    jpeg.frame_rate = 10;
    ASSERT_EQ(FW_InputFrame(h, &jpeg), 0);
    FW_FRAME_INFO au = fwtest::frame(2, 0, 22, a);
    au.channels = 1;
    au.sample_rate = 8000;
    au.bits_per_sample = 8;
    // Agrees with the fields above: 8000 samples * 8 bits * 1 channel = 64000 bits per second.
    au.bitrate = 64000;
    // Differs from channels on purpose of the check: the frame has one channel but belongs to a
    // set of two, and the two counts read back from separate fields.
    au.audio_total_channels = 2;
    au.audio_channel_index = 1;
    ASSERT_EQ(FW_InputFrame(h, &au), 0);
    FW_FRAME_INFO data = fwtest::frame(3, 5, 0, x);
    ASSERT_EQ(FW_InputFrame(h, &data), 0);
    FW_DestroyHandle(h);

    auto frames = readBack(sink.file);
    // Must be an ASSERT: it ends the test on a wrong count, before frames[0] to frames[5] are
    // indexed.
    ASSERT_EQ(frames.size(), 6u);
    for (auto& f : frames) EXPECT_EQ(f.r.valid, 0) << f.r.frametype << "/" << f.r.framesubtype;

    const Read& k = frames[0];
    EXPECT_EQ(k.r.frametype, 1);
    EXPECT_EQ(k.r.framesubtype, 0);
    EXPECT_EQ(k.r.encodetype, 4);
    EXPECT_EQ(k.r.width, 1920);
    EXPECT_EQ(k.r.height, 1080);
    EXPECT_EQ(k.r.rate, 25);
    EXPECT_EQ(k.r.deinterlace, 2);
    EXPECT_EQ(k.r.timestamp, 1234);
    EXPECT_EQ(k.r.frameseq, 1);
    EXPECT_EQ(k.r.year, 2024);
    EXPECT_EQ(k.r.month, 3);
    EXPECT_EQ(k.r.day, 5);
    EXPECT_EQ(k.r.hour, 6);
    EXPECT_EQ(k.r.minute, 7);
    EXPECT_EQ(k.r.second, 8);
    EXPECT_EQ(k.r.rotationangle, 90);
    EXPECT_EQ(k.r.tpcompanytype, 7);
    EXPECT_EQ(k.r.tpstreamheaderlen, 40);
    EXPECT_EQ(k.r.svcalllevels, 2);
    EXPECT_EQ(k.r.svclevelorder, 1);
    EXPECT_EQ(k.r.streamtype, 13) << "item 0x94 marks an SVC stream";
    EXPECT_EQ(k.e.fishinstallstyle, 3);
    EXPECT_EQ(k.e.fisheyecorrectmode, 1);
    EXPECT_EQ(k.e.fisheyecircle_x, 960);
    EXPECT_EQ(k.e.fisheyecircle_y, 540);
    EXPECT_EQ(k.e.fisheyeradius, 500);
    EXPECT_EQ(k.e.n_slice, 1);
    EXPECT_EQ(k.e.m_slice, 2);
    EXPECT_EQ(k.e.blocktablelen, 32);
    EXPECT_EQ(k.e.itemB1len, 4) << "the reserved OSD item: 6 bytes, 4 of them data";
    EXPECT_EQ(k.body, v0);

    EXPECT_EQ(frames[1].r.framesubtype, 1);
    EXPECT_EQ(frames[1].r.rate, 30);
    EXPECT_EQ(frames[1].r.frameseq, 2);
    // 1000 / 25 = 40 ms, from the key frame's rate; this frame's own 30 would give 33. The key
    // frame's explicit 1234 is not added either.
    EXPECT_EQ(frames[1].r.timestamp, 40) << "counted from the frame rate";
    EXPECT_EQ(frames[1].body, v1);

    EXPECT_EQ(frames[2].r.framesubtype, 18);
    EXPECT_EQ(frames[2].r.encodetype, 12);
    EXPECT_EQ(frames[2].r.width, 1280);
    EXPECT_EQ(frames[2].r.height, 722);

    EXPECT_EQ(frames[3].r.framesubtype, 8);
    EXPECT_EQ(frames[3].r.encodetype, 3);
    EXPECT_EQ(frames[3].r.width, 640);
    EXPECT_EQ(frames[3].r.height, 480);
    EXPECT_EQ(frames[3].body, j);

    const Read& s = frames[4];
    EXPECT_EQ(s.r.frametype, 2);
    EXPECT_EQ(s.r.encodetype, 22);
    EXPECT_EQ(s.r.channels, 1);
    EXPECT_EQ(s.r.samplespersec, 8000);
    EXPECT_EQ(s.r.bitspersec, 64000);
    EXPECT_EQ(s.r.matotalchannels, 2);
    EXPECT_EQ(s.r.macurchannel, 1);
    EXPECT_EQ(s.body, a);

    EXPECT_EQ(frames[5].r.frametype, 3);
    // The parser numbers data kinds differently from the writer: subtype 5 went in and 7 comes
    // out.
    EXPECT_EQ(frames[5].r.framesubtype, 7) << "data kind 5";
    EXPECT_EQ(frames[5].body, x);
}

TEST(KlavRoundTrip, ChecksAndEncryptionReadBack) {
    fwtest::FixedClock clock;
    const char key[17] = "fedcba9876543210";
    // Covers check types 1 to 3, each with a new sink and handle. The value also seeds the
    // payload, so the key frame's bytes differ between rounds.
    for (uint8_t check = 1; check <= 3; ++check) {
        Sink sink;
        FW_CREATE_PARAM p = sink.param();
        FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KAV, &p);
        FW_HEADER_INFO hi{};
        hi.check_type = check;
        ASSERT_EQ(FW_CreateHeader(h, &hi), 0);
        // Type 0 here reads back as encrypttype 1, the number readBack() also gives to
        // SetDecryptKey. The length 16 leaves out the terminating null of key.
        ASSERT_EQ(FW_SetEncryptType(h, 0, key, 16), 0);
        auto v = payload(1001, check);
        FW_FRAME_INFO f = fwtest::frame(1, 0, 4, v);
        f.width = 352;
        f.height = 288;
        f.frame_rate = 25;
        f.encrypt_offset = 5;
        // Deliberately not a multiple of 16, and neither is the offset, so the range covers both
        // an unaligned start and a partial last block.
        f.encrypt_length = 300;
        ASSERT_EQ(FW_InputFrame(h, &f), 0);
        // Sent without setting an encryption range, to check that a parser holding a key returns
        // such a frame unchanged.
        auto clear = payload(77, 9);
        FW_FRAME_INFO c = fwtest::frame(1, 1, 4, clear);
        ASSERT_EQ(FW_InputFrame(h, &c), 0);
        FW_DestroyHandle(h);

        auto frames = readBack(sink.file, key);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].r.encrypttype, 1);
        EXPECT_EQ(frames[0].r.encryptoffset, 5);
        // Only whole 16-byte blocks count: 300 / 16 gives 18, and 18 * 16 = 288. The last 12 bytes
        // of the requested range are left out.
        EXPECT_EQ(frames[0].r.encryptlen, 288);
        EXPECT_EQ(frames[0].r.decrypted, 1);
        EXPECT_EQ(frames[0].r.valid, 0);
        EXPECT_EQ(frames[0].body, v) << "decrypted in place to the plain frame";
        EXPECT_EQ(frames[1].r.valid, 0) << "check kind " << int(check - 1);
        EXPECT_EQ(frames[1].body, clear);
    }
}

// SVAC 2.0 pictures carry KLAV video codec 15, which the parser reads back as SVAC 2.0.
TEST(KlavRoundTrip, SvacTwoPicturesReadBackAsSvacTwo) {
    fwtest::FixedClock clock;
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KAV, &p);
    // Unlike the tests above, this one never calls FW_CreateHeader; the first FW_InputFrame is
    // expected to succeed without it.
    ASSERT_NE(h, nullptr);
    auto i = payload(900, 1), pp = payload(120, 2);
    FW_FRAME_INFO key = fwtest::frame(1, 0, FW_ENCODE_SVAC2, i);
    key.width = 352;
    key.height = 288;
    key.frame_rate = 25;
    ASSERT_EQ(FW_InputFrame(h, &key), 0);
    FW_FRAME_INFO next = fwtest::frame(1, 1, FW_ENCODE_SVAC2, pp);
    next.frame_rate = 30;  // a rate of its own: item 0x81 with the codec again
    ASSERT_EQ(FW_InputFrame(h, &next), 0);
    FW_DestroyHandle(h);

    auto frames = readBack(sink.file);
    ASSERT_EQ(frames.size(), 2u);
    // 13 is the parser's encodetype for this codec, not the 15 carried in the frame.
    EXPECT_EQ(frames[0].r.encodetype, 13);
    EXPECT_EQ(frames[0].r.width, 352);
    EXPECT_EQ(frames[0].r.height, 288);
    EXPECT_EQ(frames[0].body, i);
    // Checked again on the second frame because its own rate makes the writer state the codec
    // anew, so both places must map to 13.
    EXPECT_EQ(frames[1].r.encodetype, 13);
    EXPECT_EQ(frames[1].r.rate, 30);
    EXPECT_EQ(frames[1].body, pp);
}
}  // namespace KlavRoundTripTest_cpp
