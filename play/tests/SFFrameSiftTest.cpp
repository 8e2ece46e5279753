// The parser binding: frames of a recording pushed in any split, the stop request of the
// callback, the raw-stream flag and the key slots.
#include "Common/FrameTypes.h"
#include "MediaFiles.h"
#include "StreamAnalyzer/CSFFrameSift.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace SFFrameSiftTest_cpp {
namespace {

// Drives the stream parser with whole recordings and with wrong input, and checks what reaches its
// callback. Collector copies each frame into a Seen and adds up the raw bytes reported, so results
// can be compared after the parser is gone. ParseInPieces runs the full cycle of open, input in
// random pieces and flush, and the transport stream test compares its results with each other and
// with ffprobe. The remaining tests cover the raw-stream flag, the stop request, and key slots,
// which move on only before the parser is opened.
struct Seen {
    int type, subtype, stream;
    uint32_t len;
    std::vector<uint8_t> bytes;
    // The stream type is left out of the comparison, so two runs count as equal even if they label
    // a frame's stream differently.
    bool operator==(const Seen& o) const
    {
        return type == o.type && subtype == o.subtype && len == o.len && bytes == o.bytes;
    }
};

class Collector : public ISFParserCallback {
public:
    int onOutputFrame(intptr_t user, SF_FRAME_INFO* frame) override
    {
        users.push_back(user);
        Seen s{frame->nFrameType, frame->nFrameSubType, frame->nStreamType, frame->nFrameLen, {}};
        // A frame without data keeps its length but has no bytes, so the copy never reads through
        // a null pointer.
        if (frame->pFrameData) {
            s.bytes.assign(frame->pFrameData, frame->pFrameData + frame->nFrameLen);
        }
        frames.push_back(std::move(s));
        // With stopAt at -1 the answer is always 0. With 0 the very first frame already makes the
        // count 1, which is above 0, and the callback asks the parser to stop.
        return stopAt >= 0 && int(frames.size()) > stopAt ? -1 : 0;
    }
    int OnRawData(const uint8_t*, int length, int rawStream) override
    {
        rawBytes += length;
        rawFlags.push_back(rawStream);
        return 0;
    }
    std::vector<Seen> Video() const
    {
        std::vector<Seen> v;
        for (const Seen& s : frames) {
            if (s.type == 1) {
                v.push_back(s);
            }
        }
        return v;
    }
    int stopAt = -1;
    std::vector<intptr_t> users;
    std::vector<Seen> frames;
    std::vector<int> rawFlags;
    int64_t rawBytes = 0;
};

std::vector<Seen> ParseInPieces(const std::vector<uint8_t>& bytes, unsigned seed, size_t maxPiece)
{
    Collector c;
    CSFFrameSift sift;
    EXPECT_EQ(sift.Open(7, &c), 0);
    std::mt19937 rng(seed);
    size_t at = 0;
    while (at < bytes.size()) {
        // Pieces are 1 to maxPiece bytes long. The 1 matters: an empty piece is refused by
        // InputData and would never move the loop on. The fixed seed makes a failing split
        // repeatable.
        const size_t n = std::min(bytes.size() - at, size_t(1 + rng() % maxPiece));
        EXPECT_EQ(sift.InputData(0, bytes.data() + at, int(n)), int(n));
        at += n;
    }
    // The flush must come before the frames are read, since the parser may still hold the end of
    // the stream.
    EXPECT_EQ(sift.Flush(), 1);
    // Every byte put in has to be reported as raw data exactly once, whatever the split.
    EXPECT_EQ(c.rawBytes, int64_t(bytes.size()));
    for (intptr_t u : c.users) {
        EXPECT_EQ(u, 7);
    }
    return c.frames;
}

bool IsKey(int subtype)
{
    return subtype == kSubTypeI || subtype == kSubTypeJpeg || subtype == kSubTypeRefI || subtype == kSubTypeRefI2;
}

TEST(SFFrameSiftTest, StartupOnceAndAgain)
{
    EXPECT_EQ(CSFFrameSift::Startup(), 1);
    EXPECT_EQ(CSFFrameSift::Startup(), 1);
}

// The video frames of a TS match ffprobe's packets in count and key flags, and any split
// of the bytes gives the same frames.
TEST(SFFrameSiftTest, TransportStreamFramesMatchProbeInAnySplit)
{
    const std::string path = test::TsH264Aac();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> bytes = test::ReadAll(path);
    std::vector<test::ProbePacket> probe;
    for (const auto& p : test::ProbePackets(path)) {
        if (p.type == 'v') {
            probe.push_back(p);
        }
    }
    ASSERT_EQ(probe.size(), 50u);
    // The limit is the full length, but the piece sizes are still random, so this reference run
    // may be split as well. That is why it is checked against ffprobe before the other splits are
    // compared with it.
    const std::vector<Seen> whole = ParseInPieces(bytes, 1, bytes.size());
    std::vector<Seen> video;
    for (const Seen& s : whole) {
        if (s.type == 1) {
            video.push_back(s);
        }
    }
    ASSERT_EQ(video.size(), probe.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(IsKey(video[i].subtype), probe[i].key) << "frame " << i;
    }
    const struct {
        unsigned seed;
        size_t maxPiece;
    } splits[] = {{2, 1}, {3, 7}, {4, 188}, {5, 4096}, {6, 1 << 20}};
    for (const auto& split : splits) {
        // Feeding single bytes is slow, so that split runs only for a recording of at most 300000
        // bytes; the others have no limit.
        const size_t limit = split.maxPiece == 1 ? 300000 : bytes.size();
        if (bytes.size() > limit) {
            continue;
        }
        EXPECT_EQ(ParseInPieces(bytes, split.seed, split.maxPiece), whole) << "pieces up to " << split.maxPiece;
    }
}

TEST(SFFrameSiftTest, TransportStreamSetsTheRawStreamFlag)
{
    const std::vector<uint8_t> bytes = test::ReadAll(test::TsH264Aac());
    ASSERT_FALSE(bytes.empty());
    Collector c;
    CSFFrameSift sift;
    ASSERT_EQ(sift.Open(0, &c), 0);
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        sift.InputData(0, bytes.data() + at, int(std::min<size_t>(4096, bytes.size() - at)));
    }
    // Stops the test before front() and back() are used on what the callback collected.
    ASSERT_FALSE(c.frames.empty());
    EXPECT_TRUE(c.frames[0].stream == 7 || c.frames[0].stream == 12 || c.frames[0].stream == 31 ||
                c.frames[0].stream == 144 || c.frames[0].stream == 145)
        << c.frames[0].stream;
    EXPECT_EQ(sift.GetRawStreamFlag(), 1);
    EXPECT_EQ(c.rawFlags.back(), 1);
    EXPECT_EQ(c.rawFlags.front(), 0); // no frame yet in the first block
    // Closing clears the flag, so it has to be read while the parser is open.
    sift.Close();
    EXPECT_EQ(sift.GetRawStreamFlag(), 0);
}

TEST(SFFrameSiftTest, WrongInputAndDoubleOpen)
{
    Collector c, other;
    CSFFrameSift sift;
    const uint8_t byte = 0;
    // Refused input returns 0, the same as the number of bytes taken, and is not reported to the
    // callback.
    EXPECT_EQ(sift.InputData(0, &byte, 1), 0); // not open
    EXPECT_EQ(sift.GetRemainLen(), 0);
    ASSERT_EQ(sift.Open(1, &c), 0);
    EXPECT_EQ(sift.InputData(0, nullptr, 5), 0);
    EXPECT_EQ(sift.InputData(0, &byte, 0), 0);
    EXPECT_EQ(c.rawBytes, 0);
    // A second Open also returns 0, so its result doesn't tell that the new user value and
    // callback were ignored. The byte pushed next goes to the first collector.
    EXPECT_EQ(sift.Open(2, &other), 0); // keeps the first parser and callback
    EXPECT_EQ(sift.InputData(0, &byte, 1), 1);
    EXPECT_EQ(c.rawBytes, 1);
    EXPECT_EQ(other.rawBytes, 0);
    const std::vector<uint8_t> ts = test::ReadAll(test::TsH264Aac());
    ASSERT_GT(ts.size(), 2000u);
    // This is ten transport packets of 188 bytes, enough to leave data waiting in the parser for
    // ClearBuffer to drop.
    EXPECT_EQ(sift.InputData(0, ts.data(), 1880), 1880); // no frame complete yet
    EXPECT_GT(sift.GetRemainLen(), 0);
    EXPECT_EQ(sift.ClearBuffer(), 1);
    EXPECT_EQ(sift.GetRemainLen(), 0);
}

TEST(SFFrameSiftTest, StopRequestDropsWhatTheParserHolds)
{
    const std::vector<uint8_t> bytes = test::ReadAll(test::TsH264Aac());
    ASSERT_FALSE(bytes.empty());
    Collector c;
    c.stopAt = 0;
    CSFFrameSift sift;
    ASSERT_EQ(sift.Open(0, &c), 0);
    // The entire recording goes in with one call, so many more frames could follow; the stop
    // request leaves just one and turns the result into -1.
    EXPECT_EQ(sift.InputData(0, bytes.data(), int(bytes.size())), -1);
    EXPECT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(sift.GetRemainLen(), 0);
    EXPECT_EQ(c.rawBytes, 0); // the block was not reported
}

TEST(SFFrameSiftTest, TypedKeysFillSlotsInTurnOnlyWhileClosed)
{
    uint8_t key[16] = {1, 2, 3};
    uint8_t id[20] = {9};
    DECRYPT_PARAM record{};
    record.pKey = key;
    record.nKeyLen = 16;
    record.pKey2 = id;
    record.nKey2Len = 20;
    CSFFrameSift sift;
    const struct {
        int type;
        uint32_t size;
        bool keyed;
        int result;
    } cases[] = {{3, 44, true, 1}, {5, 44, true, 1}, {3, 43, true, 0}, {3, 44, false, 0}};
    int expectedSlot = 0;
    for (const auto& c : cases) {
        DECRYPT_PARAM r = record;
        if (!c.keyed) {
            r.pKey = nullptr;
        }
        EXPECT_EQ(sift.SetSecurityKeyEx(c.type, &r, c.size), c.result);
        // An accepted key moves the slot on by one, wrapping after ten, and a refused one leaves
        // it: the four cases give 1, 2, 2, 2.
        expectedSlot = (expectedSlot + c.result) % 10;
        EXPECT_EQ(sift.GetKeySlotIndex(), expectedSlot);
    }
    Collector cb;
    ASSERT_EQ(sift.Open(0, &cb), 0);
    // While the parser is open a key is still accepted, but the slot stays at 2 however often it
    // is set.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sift.SetSecurityKeyEx(6, &record, 44), 1);
        EXPECT_EQ(sift.GetKeySlotIndex(), expectedSlot);
    }
    const std::vector<uint8_t> longKey(600, 7);
    EXPECT_EQ(sift.SetSecurityKey(longKey.data(), uint32_t(longKey.size())), 1); // applied, not kept
}

} // namespace
}  // namespace SFFrameSiftTest_cpp
} // namespace klplay
