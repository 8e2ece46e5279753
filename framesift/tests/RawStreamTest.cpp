// Raw elementary streams: cut into the pictures ffprobe finds, and the field rules on
// hand-built slice headers.
#include <gtest/gtest.h>

#include <cstring>

#include "StdStreamSupport.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"
#include "framesift/FrameSiftAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace RawStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

struct RawCase {
    const char* name;
    const char* args;
    int streamType;
    int encodeType;
    int sizeSlack;  // see the H.265 note below
    int width;
};

const RawCase kRawCases[] = {
    {"raw_bf0.264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 -c:v libx264 -g 12 -bf 0 -x264-params aud=1:scenecut=0 -f h264", 22, 4, 0, 320},
    {"raw_bf2.264", "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 30 -c:v libx264 -g 12 -bf 2 -x264-params aud=1:scenecut=0:b-adapt=0 -f h264", 22, 4, 0, 176},
    // ffmpeg's H.265 parser hands the leading zero of a four-byte start code to the packet before.
    {"raw_bf0.265", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 20 -c:v libx265 -x265-params keyint=10:scenecut=0:bframes=0:aud=1:log-level=error -f hevc", 23, 12, 1, 352},
    {"raw.m2v", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 20 -c:v mpeg2video -g 10 -bf 2 -f mpeg2video", 25, 9, 0, 352},
    {"raw.m4v", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 20 -c:v mpeg4 -g 10 -bf 0 -f m4v", 21, 1, 0, 352},
    {"raw.h263", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 20 -c:v h263 -g 10 -f h263", 29, 35, 0, 352},
};

class RawAgainstProbe : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawAgainstProbe, PicturesMatchTheProbedPackets)
{
    const RawCase& c = GetParam();
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty());
    const auto packets = ProbePackets(path);
    const auto bytes = ReadFile(path);
    const auto frames = RunType(c.streamType, bytes, 4096);
    ASSERT_EQ(frames.size(), packets.size()) << c.name;
    size_t total = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const FS_FRAME_RECORD& r = frames[k].record;
        EXPECT_NEAR(r.framedatalen, packets[k].size, c.sizeSlack) << c.name << " #" << k;
        // ffprobe marks every raw H.263 packet a key packet; its picture types say more.
        if (c.streamType != 29) {
            EXPECT_EQ(r.framesubtype == 0, packets[k].key) << c.name << " #" << k;
        }
        EXPECT_EQ(r.encodetype, c.encodeType);
        EXPECT_EQ(r.frameseq, static_cast<int32_t>(k + 1));
        EXPECT_EQ(r.width, c.width) << c.name;
        total += static_cast<size_t>(r.framedatalen);
    }
    EXPECT_EQ(total, bytes.size()) << "every byte belongs to a picture";
    if (c.streamType == 29 || c.streamType == 25) {
        const auto types = ProbePictTypes(path);
        ASSERT_EQ(types.size(), frames.size());
        size_t intra = 0, mine = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            intra += types[k] == "I";
            mine += frames[k].record.framesubtype == 0;
        }
        EXPECT_EQ(mine, intra) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RawAgainstProbe, ::testing::ValuesIn(kRawCases), [](const auto& info) {
    std::string n = info.param.name;
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Raw H.264 and H.265 through the flat API: the judge picks the analyzer and the frames
// carry ffprobe's sizes and picture types.
TEST(RawStream, FlatApiGivesTheProbedPictures)
{
    for (const RawCase* c : {&kRawCases[0], &kRawCases[1], &kRawCases[2]}) {
        const std::string path = MakeMedia(c->name, c->args);
        ASSERT_FALSE(path.empty());
        const auto packets = ProbePackets(path);
        auto types = ProbePictTypes(path);
        const auto bytes = ReadFile(path);
        const int h = FS_CreateFrameSift(0);
        std::vector<FS_FRAME_INFO> got;
        auto drain = [&] {
            FS_FRAME_INFO f;
            while (FS_GetOneFrame(h, &f) == 0) got.push_back(f);
        };
        for (size_t off = 0; off < bytes.size(); off += 1316) {
            FS_ParseData(h, bytes.data() + off, static_cast<int>(std::min<size_t>(1316, bytes.size() - off)));
            drain();
        }
        FS_FlushBuffer(h);
        drain();
        int type = 0;
        FS_GetStreamType(h, &type);
        EXPECT_EQ(type, c->streamType);
        FS_Destroy(h);
        ASSERT_EQ(got.size(), packets.size()) << c->name;
        std::vector<std::string> mine;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_NEAR(got[k].framedatalen, packets[k].size, c->sizeSlack) << c->name << " #" << k;
            mine.push_back(got[k].framesubtype == 0 ? "I" : got[k].framesubtype == 1 ? "P" : "B");
        }
        // ffprobe lists decoded frames in display order; compare as multisets for B frames.
        std::sort(mine.begin(), mine.end());
        std::sort(types.begin(), types.end());
        EXPECT_EQ(mine, types) << c->name;
    }
}

// ---- hand-built H.264 fields ----

std::vector<uint8_t> Nal(int header, const BitWriter& w)
{
    std::vector<uint8_t> n(4, 0);
    n[3] = 1;
    n.push_back(static_cast<uint8_t>(header));
    for (uint8_t b : w.b) n.push_back(b);
    n.push_back(0x80);  // stop bit and some room
    n.insert(n.end(), 8, 0x5A);
    return n;
}

std::vector<uint8_t> InterlacedSps()
{
    BitWriter w;
    w.Put(66, 8);
    w.Put(0, 8);
    w.Put(30, 8);
    w.UE(0);  // seq_parameter_set_id
    w.UE(0);  // log2_max_frame_num_minus4
    w.UE(2);  // pic_order_cnt_type
    w.UE(1);  // max_num_ref_frames
    w.Put(0, 1);
    w.UE(19);  // 320 wide
    w.UE(7);   // 8 map units
    w.Put(0, 1);  // frame_mbs_only_flag: fields allowed
    w.Put(0, 1);  // mb_adaptive_frame_field_flag
    w.Put(1, 1);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Align();
    return Nal(0x67, w);
}

// field: 1 top, 2 bottom, 3 frame.
std::vector<uint8_t> Slice(bool idr, int sliceType, int frameNum, int field)
{
    BitWriter w;
    w.UE(0);
    w.UE(static_cast<uint32_t>(sliceType));
    w.UE(0);
    w.Put(static_cast<uint32_t>(frameNum), 4);
    if (field == 3) {
        w.Put(0, 1);
    } else {
        w.Put(1, 1);
        w.Put(field == 2 ? 1 : 0, 1);
    }
    w.Align();
    return Nal(idr ? 0x65 : 0x41, w);
}

TEST(RawH264, FieldsArePairedAndLoneFieldsMarked)
{
    std::vector<uint8_t> s;
    auto add = [&](const std::vector<uint8_t>& n) { s.insert(s.end(), n.begin(), n.end()); };
    add(InterlacedSps());
    add(Slice(true, 7, 0, 1));   // top field
    add(Slice(true, 7, 0, 2));   // bottom field, same frame_num: one picture
    add(Slice(false, 5, 1, 1));  // top field alone: the next top has another frame_num
    add(Slice(false, 5, 2, 1));
    add(Slice(false, 5, 2, 2));
    add(Slice(false, 0, 3, 3));  // a frame of P and B slices
    BitWriter more;
    more.UE(1);  // not the first slice of its picture
    more.UE(1);
    more.UE(0);
    more.Put(3, 4);
    more.Put(0, 1);
    more.Align();
    add(Nal(0x41, more));
    for (size_t piece : {size_t(1), size_t(7), s.size()}) {
        const auto frames = RunType(22, s, piece);
        ASSERT_EQ(frames.size(), 4u) << piece;
        EXPECT_EQ(frames[0].record.valid, 0);
        EXPECT_EQ(frames[0].record.framesubtype, 0);
        EXPECT_EQ(frames[0].record.width, 320);
        EXPECT_EQ(frames[0].record.height, 256);  // 8 map units of two field rows
        EXPECT_EQ(frames[1].record.valid, 11) << "lone top field";
        EXPECT_EQ(frames[1].record.framesubtype, 1);
        EXPECT_EQ(frames[2].record.valid, 0);
        EXPECT_EQ(frames[3].record.framesubtype, 2) << "P and B slices make a B frame";
        size_t total = 0;
        for (const auto& f : frames) total += f.data.size();
        EXPECT_EQ(total, s.size());
    }
}

TEST(RawH264, NothingBeforeTheFirstParameterSetOrIdr)
{
    std::vector<uint8_t> s = Slice(false, 5, 1, 3);
    const auto sps = InterlacedSps();
    const auto idr = Slice(true, 7, 0, 3);
    s.insert(s.end(), sps.begin(), sps.end());
    s.insert(s.end(), idr.begin(), idr.end());
    const auto frames = RunType(22, s, 3);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data.size(), sps.size() + idr.size());
    // A stream that never starts keeps no more than a few bytes.
    std::vector<uint8_t> junk(200000, 0x00);
    for (size_t i = 0; i < junk.size(); i += 97) junk[i] = 1;
    EXPECT_TRUE(RunType(22, junk, 4096).empty());
}

// ---- hand-built SVAC fields ----

std::vector<uint8_t> SvacSlice(int type, int picture, int field)
{
    // NAL header byte: type in bits 2-5.
    BitWriter w;
    w.UE(0);  // parameter set id
    w.Put(static_cast<uint32_t>(picture), 8);
    if (type == 2 || type == 4) w.UE(0);
    if (field == 3) {
        w.Put(0, 1);
    } else {
        w.Put(1, 1);
        w.Put(field == 2 ? 1 : 0, 1);
    }
    w.UE(0);  // first unit
    w.UE(type == 2 ? 2 : 0);
    w.Align();
    std::vector<uint8_t> n(4, 0);
    n[3] = 1;
    n.push_back(static_cast<uint8_t>(type << 2));
    for (uint8_t b : w.b) n.push_back(b);
    n.push_back(0x80);
    n.insert(n.end(), 6, 0x5A);
    return n;
}

TEST(RawSvac, FieldPairsAndLoneFieldsAndTheLastPictureOnFlush)
{
    std::vector<uint8_t> s;
    auto add = [&](const std::vector<uint8_t>& n) { s.insert(s.end(), n.begin(), n.end()); };
    add(SvacSlice(2, 0, 1));
    add(SvacSlice(2, 0, 2));  // pairs with the top field
    add(SvacSlice(1, 1, 1));
    add(SvacSlice(1, 2, 1));  // a second top field: the first stands alone
    add(SvacSlice(1, 2, 2));  // completes the second
    for (size_t piece : {size_t(1), size_t(7), s.size()}) {
        const auto frames = RunType(26, s, piece);
        ASSERT_EQ(frames.size(), 3u) << piece;
        EXPECT_EQ(frames[0].record.valid, 0);
        EXPECT_EQ(frames[0].record.framesubtype, 0);
        EXPECT_EQ(frames[1].record.valid, 11);
        EXPECT_EQ(frames[2].record.valid, 0) << "delivered by the flush";
        size_t total = 0;
        for (const auto& f : frames) total += f.data.size();
        EXPECT_EQ(total, s.size());
    }
}

TEST(RawStream, PendingPictureIsDeliveredOnFlush)
{
    // Cut at the next start: without the flush the last picture would be lost.
    for (const RawCase* c : {&kRawCases[2], &kRawCases[3], &kRawCases[5]}) {
        const std::string path = MakeMedia(c->name, c->args);
        ASSERT_FALSE(path.empty());
        const auto bytes = ReadFile(path);
        const auto flushed = RunType(c->streamType, bytes, 1316, true);
        const auto open = RunType(c->streamType, bytes, 1316, false);
        EXPECT_EQ(flushed.size(), open.size() + 1) << c->name;
        ASSERT_FALSE(flushed.empty());
        const auto& last = flushed.back().data;
        ASSERT_GE(bytes.size(), last.size());
        EXPECT_EQ(0, std::memcmp(last.data(), bytes.data() + bytes.size() - last.size(), last.size())) << c->name;
    }
}

TEST(RawMpeg4, AudioFramesOfTheMaker)
{
    // 00 00 01 F0, encode type, sample-rate index, length (LE), payload; index 14 reads as 8000.
    std::vector<uint8_t> s;
    for (int k = 0; k < 3; ++k) {
        const uint8_t h[8] = {0, 0, 1, 0xF0, 14, static_cast<uint8_t>(k == 1 ? 14 : 4), 10, 0};
        s.insert(s.end(), h, h + 8);
        s.insert(s.end(), 10, static_cast<uint8_t>(0x10 + k));
    }
    const uint8_t vop[4] = {0, 0, 1, 0xB6};
    s.insert(s.end(), vop, vop + 4);
    s.insert(s.end(), 120, 0x40);
    const auto frames = RunType(21, s, 5);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].record.frametype, 2);
    EXPECT_EQ(frames[0].record.samplespersec, 16000);
    EXPECT_EQ(frames[1].record.samplespersec, 8000);
    EXPECT_EQ(frames[1].body, std::vector<uint8_t>(10, 0x11));
    EXPECT_EQ(frames[2].record.streamtype, 6);
}

} // namespace
}  // namespace RawStreamTest_cpp
