// The logical byte stream and the frame-scanning analyzer base.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "Tools/FSBuffer.h"
#include "Tools/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"

// This file's own names, apart from the other test sources built with it.
namespace LogicDataTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;

// Consuming a whole block empties the stream but moves its base on: index 0 becomes the first byte
// of b, while reported frame positions go on counting from the start of all input.
TEST(LogicData, ConsumeAllKeepsNothingAndAdvancesPositions)
{
    CLogicData d;
    ASSERT_EQ(d.Init(0), 0);
    const uint8_t a[] = {1, 2, 3, 4, 5, 6};
    const uint8_t b[] = {7, 8, 9};
    ASSERT_EQ(d.SetInputData(a, 6), 0);
    ASSERT_EQ(d.SaveRemain(4), 0);  // a save replaced by ConsumeAll leaves nothing behind
    ASSERT_EQ(d.ConsumeAll(), 0);
    const uint8_t* remain = nullptr;
    int remainLength = -1;
    d.GetRemainData(remain, remainLength);
    EXPECT_EQ(remainLength, 0);
    ASSERT_EQ(d.SetInputData(b, 3), 0);
    EXPECT_EQ(d.Size(), 3);
    EXPECT_EQ(d.GetByte(0), 7);
    // Positions go in relative to the current stream, payload first and frame second, and come out
    // with the six consumed bytes added: 0 + 6 = 6 and 1 + 6 = 7.
    d.SetFramePos(1, 0);
    int64_t payload = 0, frame = 0;
    d.GetFramePos(payload, frame);
    EXPECT_EQ(frame, 6);  // all six bytes of the first block were consumed
    EXPECT_EQ(payload, 7);
}

// Saving from 3 carries 4, 5, 6 over, so after the second block indexes 0 to 2 are carried bytes
// and 3 to 6 are new ones, seven in all.
TEST(LogicData, JoinAcrossTheBoundaryKeepsPositions)
{
    CLogicData d;
    ASSERT_EQ(d.Init(123), 0);
    const uint8_t a[] = {1, 2, 3, 4, 5, 6};
    const uint8_t b[] = {7, 8, 9, 10};
    ASSERT_EQ(d.SetInputData(a, 6), 0);
    ASSERT_EQ(d.SaveRemain(3), 0);
    const uint8_t* remain = nullptr;
    int remainLength = 0;
    d.GetRemainData(remain, remainLength);
    ASSERT_EQ(remainLength, 3);
    EXPECT_EQ(remain[0], 4);
    ASSERT_EQ(d.SetInputData(b, 4), 0);
    EXPECT_EQ(d.Size(), 7);
    // Taken before the join on purpose: the read across the seam may rearrange storage, and this
    // pointer must still be readable afterwards.
    const uint8_t* first = d.GetData(0, 2);  // inside the carried bytes
    ASSERT_NE(first, nullptr);
    const uint8_t* joined = d.GetData(1, 4);  // carried 5, 6 and new 7, 8
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::memcmp(joined, "\x05\x06\x07\x08", 4), 0);
    EXPECT_EQ(d.Size(), 7);
    EXPECT_EQ(first[0], 4);  // an earlier pointer stays readable
    EXPECT_EQ(d.GetByte(6), 10);
    // One past the end answers 0, the same as a real zero byte, so callers have to check Size()
    // where the difference matters.
    EXPECT_EQ(d.GetByte(7), 0);
    // 5 + 3 = 8 runs past the seven bytes and gives null, while 6 + 1 = 7 ends exactly at the end.
    // An empty range at a valid position still gets a pointer.
    EXPECT_EQ(d.GetData(5, 3), nullptr);
    EXPECT_NE(d.GetData(6, 1), nullptr);
    EXPECT_NE(d.GetData(6, 0), nullptr);
    uint16_t v = 0;
    EXPECT_TRUE(d.ReadU16BE(5, v));
    EXPECT_EQ(v, 0x090A);
    // A save position must name an existing byte, 0 to 6 here. Keeping nothing is therefore
    // ConsumeAll's job, and the refused calls leave the consumed count at 3, as the positions
    // below show.
    EXPECT_EQ(d.SaveRemain(7), 6);
    EXPECT_EQ(d.SaveRemain(-1), 6);
    d.SetFramePos(5, 4);
    int64_t payload = 0, frame = 0;
    d.GetFramePos(payload, frame);
    EXPECT_EQ(payload, 3 + 5);  // three bytes were consumed before this block
    EXPECT_EQ(frame, 3 + 4);
}

TEST(LogicData, LongWaitAcrossManyBlocks)
{
    // A 100000-byte range kept across 1000-byte blocks, then read in one piece.
    std::vector<uint8_t> all(100000);
    // 31 is odd, so the pattern repeats only after 256 bytes. As 1000 is no multiple of 256,
    // neighbouring blocks differ and a swapped or repeated one would fail the comparison.
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 31);
    CLogicData d;
    d.Init(0);
    for (size_t off = 0; off < all.size(); off += 1000) {
        ASSERT_EQ(d.SetInputData(all.data() + off, 1000), 0);
        if (off + 1000 < all.size()) {
            // Asking for one byte more than has arrived gives null and must not disturb what is
            // held; saving from 0 then keeps it all. The last block skips both steps, so the full
            // range stays in place for the read below.
            ASSERT_EQ(d.GetData(0, static_cast<int>(off + 1000) + 1), nullptr);
            ASSERT_EQ(d.SaveRemain(0), 0);
        }
    }
    ASSERT_EQ(d.Size(), 100000);
    const uint8_t* p = d.GetData(0, 100000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, all.data(), all.size()), 0);
}

TEST(FSBuffer, GrowthAndLimits)
{
    CFSBuffer b;
    const uint8_t x[4] = {1, 2, 3, 4};
    // Without Init there is no room to append to, which gives 13; a null source is refused with 6.
    EXPECT_EQ(b.AppendRaw(x, 4), 13);
    EXPECT_EQ(b.Append(nullptr, 4), 6);
    ASSERT_EQ(b.Init(4), 0);
    EXPECT_EQ(b.AppendRaw(x, 4), 0);
    // AppendRaw only fills room that exists, so a fifth byte in a buffer of four gives 12. Append
    // grows the buffer instead, here from 4 to 8.
    EXPECT_EQ(b.AppendRaw(x, 1), 12);
    EXPECT_EQ(b.Append(x, 1), 0);
    EXPECT_EQ(b.Capacity(), 8);
    EXPECT_EQ(b.Size(), 5);
    b.Clear();
    EXPECT_EQ(b.Capacity(), 8);
    EXPECT_EQ(b.Size(), 0);
    std::vector<uint8_t> big(300000, 1);
    EXPECT_EQ(b.Append(big.data(), static_cast<int>(big.size())), 0);
    EXPECT_GE(b.Capacity(), 300000);
    CFSDataList list;
    EXPECT_EQ(list.AddCopy(nullptr, 3), nullptr);
    EXPECT_EQ(list.AddCopy(x, 0), nullptr);
    uint8_t* c = list.AddCopy(x, 4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[3], 4);
    list.FreeAll();
    EXPECT_EQ(list.Count(), 0u);
}

namespace {
// Frames: "HEAD" + length byte + payload; "TAIL" words are damaged-head probes.
class TinyAnalyzer : public CStreamParseBase {
public:
    int GetStreamType() override { return 99; }
    bool IsFrameHead(uint32_t w) override { return w == 0x48454144 || w == 0x42414421; }  // "HEAD", "BAD!"
    // "BAD!" opens a frame but does not close one, so a damaged frame stretches on until a real
    // "HEAD".
    bool IsNextFrameHead(uint32_t w) override { return w == 0x48454144; }
    // False means the frame is not complete yet: the bytes from s on must be kept and the call
    // repeated once more input is there. A damaged head returns true with valid 2 and no lengths,
    // leaving its extent to the scan.
    bool BuildFrame(CLogicData* d, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        if (d->GetByte(s) == 'B') {
            r->valid = 2;
            return true;
        }
        // The length byte must be present before it is read, since GetByte past the end answers 0
        // and would pass for an empty body.
        if (d->Size() - s < 5) return false;
        const int n = d->GetByte(s + 4);
        if (d->Size() - s < 5 + n) return false;
        r->framedata = d->GetData(s, 5 + n);
        r->framebody = r->framedata + 5;
        r->framedatalen = 5 + n;
        r->framebodylen = n;
        return true;
    }
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
};

std::vector<uint8_t> Frame(const std::string& body)
{
    // The body length has a single byte, so bodies must stay within 255 bytes.
    std::vector<uint8_t> f{'H', 'E', 'A', 'D', static_cast<uint8_t>(body.size())};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
} // namespace

TEST(StreamParseBase, ScanDeliversKeepsAndResumes)
{
    std::vector<uint8_t> stream{'x', 'y'};
    for (const char* b : {"one", "", "three"}) {
        auto f = Frame(b);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const std::string damaged = "BAD!zzzHEAD";
    stream.insert(stream.end(), damaged.begin(), damaged.end());
    stream.push_back(2);
    stream.push_back('o');
    stream.push_back('k');
    // The sizes cut heads, length bytes and bodies at different places, and the last one cuts
    // nothing. All must give the same five frames, each time with a fresh analyzer and stream.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{8}, stream.size()}) {
        TinyAnalyzer a;
        CLogicData d;
        d.Init(0);
        CollectSink sink;
        Feed(a, d, sink, stream, piece);
        ASSERT_EQ(sink.frames.size(), 5u) << piece;
        EXPECT_EQ(std::string(sink.frames[0].body.begin(), sink.frames[0].body.end()), "one");
        EXPECT_EQ(sink.frames[1].record.framebodylen, 0);
        EXPECT_EQ(std::string(sink.frames[2].body.begin(), sink.frames[2].body.end()), "three");
        // The damaged head runs to the next head.
        EXPECT_EQ(sink.frames[3].record.valid, 2);
        EXPECT_EQ(std::string(sink.frames[3].data.begin(), sink.frames[3].data.end()), "BAD!zzz");
        EXPECT_EQ(std::string(sink.frames[4].body.begin(), sink.frames[4].body.end()), "ok");
    }
}

TEST(StreamParseBase, NoHeadKeepsTheLastThreeBytesAndShortInputIsKept)
{
    TinyAnalyzer a;
    CLogicData d;
    d.Init(0);
    CollectSink sink;
    // The last whole word starts at index 4, "eHEA". It is no head, but a head could begin at any
    // of the three bytes after it, so these must survive until the next block.
    const uint8_t junk[] = {'a', 'b', 'c', 'd', 'e', 'H', 'E', 'A'};
    d.SetInputData(junk, sizeof junk);
    EXPECT_EQ(a.ParseData(&d, &sink), 0);
    const uint8_t* remain = nullptr;
    int n = 0;
    d.GetRemainData(remain, n);
    EXPECT_EQ(n, 4);  // from three bytes before the last scanned one: "eHEA"
    EXPECT_EQ(remain[0], 'e');
    const uint8_t rest[] = {'D', 1, 'z'};
    d.SetInputData(rest, sizeof rest);
    EXPECT_EQ(a.ParseData(&d, &sink), 0);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].body, std::vector<uint8_t>{'z'});
    // Input shorter than a head word is kept whole, not lost.
    TinyAnalyzer b;
    CLogicData e;
    e.Init(0);
    CollectSink sink2;
    const auto f = Frame("abc");
    // The first three turns hold less than a head word, and the frame is complete only with the
    // eighth byte: four of head, one of length, three of body.
    for (uint8_t byte : f) {
        e.SetInputData(&byte, 1);
        EXPECT_EQ(b.ParseData(&e, &sink2), 0);
    }
    ASSERT_EQ(sink2.frames.size(), 1u);
    EXPECT_EQ(a.ParseData(nullptr, &sink), 6);
    EXPECT_EQ(a.ParseData(&d, nullptr), 6);
}

TEST(FrameHelper, CarriesIFrameParameters)
{
    CFrameHelper h;
    // A frame of subtype 1 before any key frame has nothing to inherit, so its own width of 99 is
    // replaced by 0.
    FS_FRAME_RECORD p{};
    p.frametype = 1;
    p.framesubtype = 1;
    p.width = 99;
    h.FillVideoInfo(&p);
    EXPECT_EQ(p.width, 0);
    // Subtype stays 0, which marks a key frame. Its values are remembered for later records, and
    // its missing rate becomes 25.
    FS_FRAME_RECORD i{};
    i.frametype = 1;
    i.encodetype = 4;
    i.width = 640;
    i.height = 480;
    i.deinterlace = 1;
    h.FillVideoInfo(&i);
    EXPECT_EQ(i.rate, 25);
    FS_FRAME_RECORD audio{};
    audio.frametype = 2;
    h.FillVideoInfo(&audio);
    EXPECT_EQ(audio.width, 640);
    EXPECT_EQ(audio.rate, 25);
    EXPECT_EQ(audio.encodetype, 4);
}

TEST(FrameRateStat, EstimatesFromTimeStamps)
{
    CFrameRateStat stat;
    float rate = 0;
    for (int i = 0; i < 200; ++i) {
        FS_FRAME_RECORD r{};
        r.frametype = 1;
        r.frameseq = i;
        // Steps of 40 ms mean 1000 / 40 = 25 frames a second.
        r.timestamp = i * 40;
        rate = stat.Update(&r);
    }
    EXPECT_NEAR(rate, 25.0f, 1.5f);
    // A jump in the sequence starts over but keeps the last estimate.
    FS_FRAME_RECORD r{};
    r.frameseq = 1000;
    r.timestamp = 5;
    EXPECT_NEAR(stat.Update(&r), rate, 0.001f);
}
}  // namespace LogicDataTest_cpp
