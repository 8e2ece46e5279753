// HBGK V30 streams through the flat API: detection, frames, texts and cut invariance, with
// the playback build's switch on; with it off the parser does not know the format.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HbgkStream.h"
#include "StreamAnalzyer/Company/HBStreamV30.h"
#include "Tools/FSBuildMode.h"
#include "framesift/FrameSiftAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace HbgkStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// One delivered frame in a form that outlives the parser: Parse destroys its handle before it
// returns, so text and body are copies, and the tests read those instead of the pointers in info.
struct Got {
    FS_FRAME_INFO info;
    std::string text;
    std::vector<uint8_t> body;  // the parser's body bytes live only until it is destroyed
};

// Pushes `bytes` in pieces (0: whole) and returns every frame handed out.
std::vector<Got> Parse(const std::vector<uint8_t>& bytes, size_t piece = 0, int* streamType = nullptr)
{
    std::vector<Got> out;
    const int h = FS_CreateFrameSift(0);
    EXPECT_NE(h, 0);
    if (h == 0) return out;
    if (piece == 0) piece = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        FS_ParseData(h, bytes.data() + at, static_cast<int>(n));
        FS_FRAME_INFO f{};
        // Drained after each push, because one piece may complete several frames: in whole mode
        // the entire stream is a single piece.
        while (FS_GetOneFrame(h, &f) == 0) {
            Got g{f, {}, {}};
            if (f.itemB0data && f.itemB0len) g.text.assign(reinterpret_cast<const char*>(f.itemB0data), f.itemB0len);
            if (f.framebody && f.framebodylen > 0) g.body.assign(f.framebody, f.framebody + f.framebodylen);
            // These bytes belong to the parser, so the copy drops the pointers before the record
            // leaves this function.
            g.info.framebody = nullptr;
            g.info.framedata = nullptr;
            out.push_back(g);
            // Zeroed so that a field the next call leaves untouched cannot show the previous
            // frame's value.
            std::memset(&f, 0, sizeof f);
        }
    }
    if (streamType) FS_GetStreamType(h, streamType);
    FS_Destroy(h);
    return out;
}

// The field reads like an error code: 0 is the value kept and any other is dropped.
std::vector<Got> Valid(const std::vector<Got>& all)
{
    std::vector<Got> v;
    for (const auto& g : all)
        if (g.info.valid == 0) v.push_back(g);
    return v;
}

} // namespace

// Crosses the header text with the playback switch. "xxHBGKIPCH" shows that the text need not
// start at byte 0, and V31 that the last digit counts. Where no detection is expected the type
// must merely differ from 158; which other type comes out is left open.
TEST(HbgkStream, DetectedOnlyWithItsTextInThePlaybackBuild)
{
    HbgkFrame i;
    i.seq = 1;
    const struct {
        const char* head;
        bool playback;
        bool detected;
    } cases[] = {
        {"HBGKSTREAMV30", true, true}, {"xxHBGKIPCH", true, true}, {"HBGKIPCB", true, true},
        {"HBGKSTREAMV31", true, false}, {"HBGKSTREAMV30", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.head) + (c.playback ? " on" : " off"));
        // Set before Parse creates its handle and dropped at the end of the pass, so each case
        // runs under its own switch.
        CPlaybackBuildScope scope(c.playback);
        // Enough frames for the other rules to have their say.
        std::vector<HbgkFrame> frames(40, i);
        int type = -1;
        const auto got = Parse(HbgkStream(frames, c.head), 0, &type);
        EXPECT_EQ(type == 158, c.detected);
        if (c.detected) {
            EXPECT_EQ(Valid(got).size(), 40u);
        }
    }
    // Shared by both halves: the first leaves 1 in it, so the 0 expected at the end proves that
    // the second call wrote its answer.
    int parse = -1;
    {
        CPlaybackBuildScope scope(true);
        ASSERT_EQ(FS_GetParseType(158, &parse), 0);
        EXPECT_EQ(parse, 1);
        const int h = FS_CreateFrameSiftEx(158, 0);
        EXPECT_NE(h, 0);
        FS_Destroy(h);
    }
    CPlaybackBuildScope scope(false);
    ASSERT_EQ(FS_GetParseType(158, &parse), 0);
    EXPECT_EQ(parse, 0);
}

TEST(HbgkStream, FramesCarryTheirHeaderFields)
{
    CPlaybackBuildScope scope(true);
    std::vector<HbgkFrame> frames;
    HbgkFrame i;
    i.codec = 4;  // H.265
    i.width = 1922;  // not a multiple of 4: the header keeps width / 4
    i.height = 1080;
    i.rate = 30;
    i.seq = 7;
    i.time = 1700000000;  // 2023-11-14 22:13:20 UTC
    i.texts = {"first", "second wins"};
    // This record is written first and holds a text too, so a reader has to look at the type. The
    // three records take 25 + 23 + 29 = 77 bytes, which makes the header 16 + 24 + 77 = 117 bytes
    // long.
    i.otherRecords = 1;
    frames.push_back(i);
    HbgkFrame p = i;
    p.kind = 2;
    p.codec = 0;
    p.seq = 8;
    p.texts = {"ignored"};
    p.otherRecords = 0;
    frames.push_back(p);
    HbgkFrame a;
    a.kind = 0;
    a.codec = 1;  // A-law
    a.payload.assign(160, 0xD5);
    frames.push_back(a);
    HbgkFrame unknownAudio = a;
    unknownAudio.codec = 6;
    frames.push_back(unknownAudio);
    HbgkFrame other = i;
    other.kind = 4;
    other.codec = 29;
    other.texts.clear();
    other.otherRecords = 0;
    frames.push_back(other);

    const auto got = Valid(Parse(HbgkStream(frames)));
    ASSERT_EQ(got.size(), 5u);
    const FS_FRAME_INFO& fi = got[0].info;
    EXPECT_EQ(fi.streamtype, 158);
    EXPECT_EQ(fi.frametype, 1);
    EXPECT_EQ(fi.framesubtype, 0);
    EXPECT_EQ(fi.encodetype, 12);
    // 1922 / 4 is stored as 480, and 480 * 4 gives 1920.
    EXPECT_EQ(fi.width, 1920);
    EXPECT_EQ(fi.height, 1080);
    EXPECT_EQ(fi.rate, 30);
    EXPECT_EQ(fi.frameseq, 7);
    EXPECT_EQ(fi.year, 2023);
    EXPECT_EQ(fi.month, 11);
    EXPECT_EQ(fi.day, 14);
    EXPECT_EQ(fi.hour, 22);
    EXPECT_EQ(fi.minute, 13);
    EXPECT_EQ(fi.second, 20);
    EXPECT_EQ(fi.framebodylen, 32);
    ASSERT_FALSE(got[0].body.empty());
    EXPECT_EQ(got[0].body[0], 0x5A);
    EXPECT_EQ(got[0].text, "second wins");

    EXPECT_EQ(got[1].info.framesubtype, 1);
    EXPECT_EQ(got[1].info.encodetype, 2);
    EXPECT_EQ(got[1].text, "");

    EXPECT_EQ(got[2].info.frametype, 2);
    EXPECT_EQ(got[2].info.encodetype, 14);
    EXPECT_EQ(got[2].info.samplespersec, 8000);
    EXPECT_EQ(got[2].info.channels, 1);
    EXPECT_EQ(got[2].info.bitspersample, 16);
    EXPECT_EQ(got[2].info.framebodylen, 160);
    // Audio frames are written without the extension that holds the time, so the date stays 0.
    EXPECT_EQ(got[2].info.year, 0);

    // An unmapped audio codec does not make the frame invalid: it passed Valid, but with frame
    // type and encoding 0.
    EXPECT_EQ(got[3].info.frametype, 0);
    EXPECT_EQ(got[3].info.encodetype, 0);
    EXPECT_EQ(got[3].info.streamtype, 158);

    EXPECT_EQ(got[4].info.framesubtype, -1);
    EXPECT_EQ(got[4].info.encodetype, 3);
}

TEST(HbgkStream, CodecTables)
{
    // The rows sit on both sides of each change: 5 gives 12 and 6 gives 0, 28 gives 0 and 29 gives
    // 3. 31 is the largest value the five codec bits can hold.
    const int video[][2] = {{0, 2}, {3, 2}, {4, 12}, {5, 12}, {6, 0}, {28, 0}, {29, 3}, {30, 1}, {31, 1}};
    for (const auto& v : video) EXPECT_EQ(CHBStreamV30::VideoEncodeType(v[0]), v[1]) << v[0];
    const int audio[][2] = {{0, 7}, {1, 14}, {2, 35}, {3, 30}, {4, 16}, {5, 22}, {6, 0}, {31, 0}};
    for (const auto& a : audio) EXPECT_EQ(CHBStreamV30::AudioEncodeType(a[0]), a[1]) << a[0];
}

TEST(HbgkStream, SameFramesWhateverTheCut)
{
    CPlaybackBuildScope scope(true);
    std::vector<HbgkFrame> frames;
    std::mt19937 rng(5);
    for (int k = 0; k < 60; ++k) {
        HbgkFrame f;
        f.kind = k % 10 == 0 ? 1 : (k % 3 == 2 ? 0 : 2);
        f.seq = static_cast<uint32_t>(k);
        f.time = 1600000000 + k;
        if (f.kind == 1) f.texts = {"t" + std::to_string(k)};
        f.payload.assign(rng() % 3000 + (f.kind == 1 ? 0 : 1), static_cast<uint8_t>(k));
        frames.push_back(f);
    }
    const auto bytes = HbgkStream(frames);
    const auto whole = Valid(Parse(bytes));
    ASSERT_EQ(whole.size(), 60u);
    // 1 and 7 split the 16-byte header, and 40 is the length of a video header without records, 16
    // + 24.
    for (size_t piece : {1u, 7u, 40u, 1000u}) {
        SCOPED_TRACE(piece);
        const auto cut = Valid(Parse(bytes, piece));
        ASSERT_EQ(cut.size(), whole.size());
        for (size_t k = 0; k < cut.size(); ++k) {
            EXPECT_EQ(cut[k].info.frameseq, whole[k].info.frameseq);
            EXPECT_EQ(cut[k].info.framedatalen, whole[k].info.framedatalen);
            EXPECT_EQ(cut[k].info.second, whole[k].info.second);
            EXPECT_EQ(cut[k].text, whole[k].text);
        }
    }
}

TEST(HbgkStream, FrameOfNoKnownKindIsSkipped)
{
    // Regression: a frame of kind 5 to 7 once held the stream at that frame for good,
    // keeping every later byte; now its marker is skipped and the next frame is found.
    CPlaybackBuildScope scope(true);
    HbgkFrame i;
    i.seq = 1;
    HbgkFrame bad = i;
    bad.kind = 6;
    HbgkFrame next = i;
    next.seq = 2;
    // Pieces of 13 bytes are shorter than the 16-byte header, so each header arrives in at least
    // two pushes.
    const auto got = Valid(Parse(HbgkStream({i, bad, next}), 13));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].info.frameseq, 1);
    EXPECT_EQ(got[1].info.frameseq, 2);
}

TEST(HbgkStream, VideoFrameWaitsForItsExtension)
{
    CPlaybackBuildScope scope(true);
    // A video frame shorter than its extension: it is built once the bytes behind it have
    // come.
    const int h = FS_CreateFrameSift(0);
    ASSERT_NE(h, 0);
    const std::string head = "HBGKSTREAMV30";
    // Header length 16, kind 2 and four payload bytes: 20 bytes in all, while a header with its
    // extension reaches to byte 40.
    std::vector<uint8_t> shortFrame = {0x68, 0x00, 0x62, 0xFF, 16, 0, 2, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4};
    std::vector<uint8_t> stream(head.begin(), head.end());
    stream.resize(stream.size() + 8, 0);
    stream.insert(stream.end(), shortFrame.begin(), shortFrame.end());
    ASSERT_EQ(FS_ParseData(h, stream.data(), static_cast<int>(stream.size())), 0);
    FS_FRAME_INFO f{};
    EXPECT_NE(FS_GetOneFrame(h, &f), 0);
    std::vector<uint8_t> rest(24, 0);
    rest[0] = 0x01;  // the extension's second word: height 4
    FS_ParseData(h, rest.data(), static_cast<int>(rest.size()));
    ASSERT_EQ(FS_GetOneFrame(h, &f), 0);
    // The length still comes from the header, 16 + 4; the bytes read beyond it for the extension
    // are not counted into the frame.
    EXPECT_EQ(f.framedatalen, 20);
    EXPECT_EQ(f.framesubtype, 1);
    EXPECT_EQ(f.height, 4);
    FS_Destroy(h);
}
}  // namespace HbgkStreamTest_cpp
