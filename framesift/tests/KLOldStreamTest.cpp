// The older layouts of the KLAV family: detection and the three analyzers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "StreamAnalzyer/KLOldStream.h"

// This file's own names, apart from the other test sources built with it.
namespace KLOldStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
using Bytes = std::vector<uint8_t>;

namespace {
void Put(Bytes& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Audio(int head, uint8_t codec, uint8_t rateIndex, const Bytes& payload)
{
    Bytes b{0, 0, 1, 0xF0, codec, rateIndex};
    Put(b, static_cast<uint32_t>(payload.size()), 2);
    b.resize(static_cast<size_t>(head), 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A video head of the start-code layouts: I forms carry rate, size and date.
Bytes NewVideo(uint8_t code, int head, const Bytes& payload, int year = 2024)
{
    Bytes b{0, 0, 1, code};
    if (head >= 16) {
        b.push_back(0);                       // scan flag
        b.push_back(25);                      // rate 25, interlace bits 0
        b.push_back(704 / 8);
        b.push_back(576 / 8);
        Put(b, (static_cast<uint32_t>(year - 2000) << 26) | (3u << 22) | (4u << 17) | (5u << 12) | (6u << 6) | 7u, 4);
        Put(b, static_cast<uint32_t>(payload.size()), 3);
    } else {
        Put(b, static_cast<uint32_t>(payload.size()), 3);
    }
    b.resize(static_cast<size_t>(head), 0xAA);  // the bytes readers ignore
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

std::vector<Delivered> Parse(CKLOldStream& a, const Bytes& stream, size_t piece)
{
    CLogicData d;
    d.Init(0);
    CollectSink sink;
    Feed(a, d, sink, stream, piece);
    return sink.frames;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
} // namespace

TEST(KLOldStream, AudioBeforeDetectionAndSampleRates)
{
    const Bytes stream = Cat({Audio(8, 14, 4, Bytes(20, 1)), Audio(8, 7, 20, Bytes(10, 2)), Audio(8, 14, 9, Bytes(5, 3)),
                              Bytes{0, 0, 1, 0xF0}});
    CKLOldStream a;
    const auto frames = Parse(a, stream, stream.size());
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(a.GetStreamType(), 0);
    EXPECT_EQ(frames[0].record.samplespersec, 16000);
    EXPECT_EQ(frames[0].record.bitspersample, 16);
    EXPECT_EQ(frames[1].record.samplespersec, 8000);  // index 20
    EXPECT_EQ(frames[1].record.bitspersample, 8);
    EXPECT_EQ(frames[1].body, Bytes(10, 2));
    EXPECT_EQ(frames[2].record.samplespersec, 48000);
    EXPECT_EQ(frames[2].record.frameseq, 3);
}

TEST(KLOldStream, DamagedAudioGivesTheSameFramesAtEveryPieceSize)
{
    // An audio head whose length misses the next head is a 4-byte damaged record; the scan
    // goes on inside it. However the stream is cut, the same records come out.
    Bytes lying = Audio(8, 14, 4, Bytes(20, 9));
    lying[6] = 5;
    const Bytes stream = Cat({Audio(8, 14, 4, Bytes(20, 1)), lying, Audio(8, 7, 20, Bytes(10, 2)), lying,
                              Audio(8, 14, 9, Bytes(5, 3)), Bytes{0, 0, 1, 0xF0}});
    CKLOldStream whole;
    const auto want = Parse(whole, stream, stream.size());
    int damaged = 0;
    for (const auto& f : want) damaged += f.record.valid == FS_VALID_HEAD_DAMAGED;
    EXPECT_EQ(damaged, 2);
    ASSERT_GE(want.size(), 5u);
    for (size_t piece = 1; piece <= stream.size(); ++piece) {
        CKLOldStream a;
        const auto got = Parse(a, stream, piece);
        ASSERT_EQ(got.size(), want.size()) << "piece " << piece;
        for (size_t k = 0; k < got.size(); ++k) {
            FS_FRAME_RECORD x = got[k].record, y = want[k].record;
            x.framedata = y.framedata = x.framebody = y.framebody = nullptr;
            ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "piece " << piece << " frame " << k;
            ASSERT_EQ(got[k].data, want[k].data) << "piece " << piece << " frame " << k;
        }
    }
}

TEST(KLOldStream, SixthBlockHeadChoosesTheBlockLayout)
{
    auto block = [](uint32_t seq) {
        Bytes b{0, 0, 1, 0xF2, 0, 25 << 3};
        Put(b, ((288 / 16) << 9) | ((352 / 16) << 3), 2);
        b.push_back(0x5F);  // seconds, big-endian
        b.push_back(0x00);
        b.push_back(0x00);
        b.push_back(0x00);
        Put(b, seq, 4);
        b.resize(1040, 0x11);
        return b;
    };
    Bytes five;
    for (uint32_t i = 0; i < 5; ++i) {
        const Bytes b = block(i);
        five.insert(five.end(), b.begin(), b.end());
    }
    {
        // Five heads in one input do not decide.
        CKLOldStream a;
        Parse(a, five, five.size());
        EXPECT_EQ(a.GetStreamType(), 0);
    }
    Bytes six = five;
    const Bytes b = block(5);
    six.insert(six.end(), b.begin(), b.end());
    CKLOldStream a;
    Parse(a, six, six.size());
    EXPECT_EQ(a.GetStreamType(), 5);
}

TEST(KLOldStream, NewLayoutVariantsAndYearCorrection)
{
    Bytes payload(40, 0x77);
    payload[0] = payload[1] = 0;
    payload[2] = 1;
    payload[3] = 0xB6;
    struct Case {
        int variant;
        Bytes stream;
    };
    // Variant 4: 0x1FB is the 16-byte I form, 0x1FA the short P form.
    const Bytes v4 = Cat({NewVideo(0xFB, 16, payload, 2063), NewVideo(0xFA, 8, payload), NewVideo(0xFA, 8, payload),
                          Bytes{0, 0, 1, 0xF0, 0, 0, 0, 0}});
    CKLOldStream a;
    const auto frames = Parse(a, v4, v4.size());
    ASSERT_EQ(a.GetStreamType(), 4);
    auto* chosen = dynamic_cast<CNewStream*>(a.Chosen());
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->Variant(), 4);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].record.framesubtype, 0);
    EXPECT_EQ(frames[0].record.year, 2005);  // 2063 - 42 - 16
    EXPECT_EQ(frames[0].record.width, 704);
    EXPECT_EQ(frames[0].record.deinterlace, 0);
    EXPECT_EQ(frames[0].record.rate, 25);
    EXPECT_EQ(frames[0].body, payload);
    EXPECT_EQ(frames[1].record.framesubtype, 1);
    EXPECT_EQ(frames[1].record.width, 704);  // from the I-frame
    EXPECT_EQ(frames[1].record.frameseq, 2);
    EXPECT_EQ(frames[1].record.month, 3);

    // Variant 193: 0x1FD is the long I form, 0x1FC the long P form (H.264).
    const Bytes v193 = Cat({NewVideo(0xFD, 20, payload), NewVideo(0xFC, 12, payload), NewVideo(0xFC, 12, payload),
                            Bytes{0, 0, 1, 0xF0, 0, 0, 0, 0}});
    CKLOldStream b;
    const auto frames193 = Parse(b, v193, v193.size());
    auto* chosen193 = dynamic_cast<CNewStream*>(b.Chosen());
    ASSERT_NE(chosen193, nullptr);
    EXPECT_EQ(chosen193->Variant(), 193);
    ASSERT_GE(frames193.size(), 2u);
    EXPECT_EQ(frames193[0].record.encodetype, 4);
    EXPECT_EQ(frames193[0].record.year, 2024);  // the long form keeps its year
    EXPECT_EQ(frames193[1].body, payload);
}

TEST(KLOldStream, DataPrefixStaysInsideTheFrame)
{
    CNewStream s(4);
    CLogicData d;
    d.Init(0);
    CollectSink sink;
    const Bytes stream = Cat({Bytes{0, 0, 1, 0xF1, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9}, Bytes{0, 0, 1, 0xF1, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
                              Bytes{0, 0, 1, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0}});
    Feed(s, d, sink, stream, stream.size());
    ASSERT_GE(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[0].record.valid, 2);  // a 17-byte prefix in a 14-byte frame
    EXPECT_EQ(sink.frames[0].record.framebodylen, 14);
    EXPECT_EQ(sink.frames[1].record.frametype, 3);
    EXPECT_EQ(sink.frames[1].record.framebodylen, 18);  // prefix 0
}

TEST(KLOldStream, KlptPacketsOfRealMpeg4)
{
    const std::string path = Fixture("es.m4v");
    ASSERT_FALSE(path.empty());
    const Bytes es = ReadFile(path);
    // Cut at VOPs, headers with the picture that follows.
    std::vector<size_t> at;
    bool seenVop = false;
    size_t startAt = 0;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6) {
            if (seenVop) at.push_back(i);
            seenVop = true;
        }
    std::vector<Bytes> pictures;
    for (size_t k = 0; k <= at.size(); ++k) {
        const size_t end = k < at.size() ? at[k] : es.size();
        pictures.emplace_back(es.begin() + static_cast<long>(startAt), es.begin() + static_cast<long>(end));
        startAt = end;
    }
    Bytes stream;
    for (size_t k = 0; k < pictures.size(); ++k) {
        const auto& p = pictures[k];
        Bytes head{'K', 'L', 'P', 'T'};
        Put(head, static_cast<uint32_t>(p.size()), 4);
        stream.insert(stream.end(), head.begin(), head.end());
        stream.insert(stream.end(), p.begin(), p.end());
        if (k % 2 == 1) {  // audio between some packets; two packets in a row make detection sure
            const Bytes a = Audio(8, 14, 0, Bytes(8, 5));
            stream.insert(stream.end(), a.begin(), a.end());
        }
    }
    stream.insert(stream.end(), {'K', 'L', 'P', 'T', 0, 0, 0, 0});
    for (size_t piece : {size_t{100}, stream.size()}) {
        CKLOldStream a;
        const auto frames = Parse(a, stream, piece);
        EXPECT_EQ(a.GetStreamType(), 3);
        int video = 0;
        for (const auto& f : frames) {
            if (f.record.frametype != 1) continue;
            EXPECT_EQ(f.record.valid, 0);
            EXPECT_EQ(f.record.width, 352);
            EXPECT_EQ(f.record.height, 288);
            EXPECT_EQ(f.body, pictures[static_cast<size_t>(video)]);
            EXPECT_EQ(f.record.framesubtype, video % 3 == 0 ? 0 : 1);
            ++video;
        }
        EXPECT_EQ(video, static_cast<int>(pictures.size()));
    }
}

// 352x288 blocks at 25 frames/s numbered from 100 carrying `es` (whole blocks only); the
// block numbered 100 + skip is left out.
static Bytes HbBlocks(const Bytes& es, int skip)
{
    Bytes stream;
    uint32_t seq = 100;
    for (size_t off = 0; off + 1024 <= es.size(); off += 1024, ++seq) {
        if (static_cast<int>(seq - 100) == skip) continue;
        Bytes b{0, 0, 1, 0xF2, 0, 25 << 3};
        Put(b, ((288 / 16) << 9) | ((352 / 16) << 3), 2);
        for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(0x60000000u >> (8 * k)));
        Put(b, seq, 4);
        b.insert(b.end(), es.begin() + static_cast<long>(off), es.begin() + static_cast<long>(off + 1024));
        stream.insert(stream.end(), b.begin(), b.end());
    }
    stream.insert(stream.end(), {0, 0, 1, 0xF2});
    return stream;
}

TEST(KLOldStream, BlockLayoutReassemblesPicturesAndRestartsAfterAGap)
{
    const std::string path = Fixture("es.m4v");
    ASSERT_FALSE(path.empty());
    Bytes es = ReadFile(path);
    es.resize((es.size() / 1024) * 1024);
    auto blocks = [&](int skip) { return HbBlocks(es, skip); };
    CHBStream whole;
    ASSERT_EQ(whole.Init(), 0);
    CLogicData d;
    d.Init(0);
    CollectSink sink;
    Feed(whole, d, sink, blocks(-1), 3000);
    ASSERT_GE(sink.frames.size(), 3u);
    for (const auto& f : sink.frames) {
        EXPECT_EQ(f.record.streamtype, 5);
        EXPECT_EQ(f.record.rate, 25);
    }
    EXPECT_EQ(sink.frames[0].record.framesubtype, 0);
    EXPECT_EQ(sink.frames[0].record.width, 352);
    // Bytes of the pictures come out in order, as the stream carried them.
    Bytes joined;
    for (const auto& f : sink.frames) joined.insert(joined.end(), f.data.begin(), f.data.end());
    ASSERT_LE(joined.size(), es.size());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), es.begin()));

    // A missing block: what follows waits for the next I-frame.
    CHBStream gap;
    ASSERT_EQ(gap.Init(), 0);
    CLogicData d2;
    d2.Init(0);
    CollectSink sink2;
    Feed(gap, d2, sink2, blocks(8), 3000);
    ASSERT_FALSE(sink2.frames.empty());
    EXPECT_LT(sink2.frames.size(), sink.frames.size());
    // Every picture is one the whole stream gave; the first one past the gap is an I-frame.
    bool afterGap = false;
    for (const auto& f : sink2.frames) {
        const auto at = std::search(es.begin(), es.end(), f.data.begin(), f.data.end());
        ASSERT_NE(at, es.end());
        if (!afterGap && at - es.begin() >= 8 * 1024) {
            afterGap = true;
            EXPECT_EQ(f.record.framesubtype, 0);
        }
    }
    EXPECT_TRUE(afterGap);
}

TEST(KLOldStream, BlockLayoutFindsTheHeadsRightAfterAGapInsideALongPicture)
{
    // The first I-frame runs from byte 54 to 11310, so the gap (block 8, bytes 8192-9215)
    // falls inside it while the inner search has already gone 8 KB into it. The restart
    // must search the new bytes from their start: P 11310, P 13783, then the I-frame with
    // its headers at 14998 and P 31234 (P 32050 has no end in the 32 whole blocks).
    const Bytes es = ReadFile(std::string(FRAMESIFT_TEST_DATA) + "/hb/es_7threads.m4v");
    ASSERT_EQ(es.size(), 32841u);
    CHBStream hb;
    ASSERT_EQ(hb.Init(), 0);
    CLogicData d;
    d.Init(0);
    CollectSink sink;
    Feed(hb, d, sink, HbBlocks(es, 8), 3000);
    std::vector<long> starts;
    for (const auto& f : sink.frames) {
        const auto at = std::search(es.begin(), es.end(), f.data.begin(), f.data.end());
        ASSERT_NE(at, es.end());
        starts.push_back(at - es.begin());
    }
    ASSERT_EQ(starts, (std::vector<long>{14998, 31234}));
    EXPECT_EQ(sink.frames[0].record.framesubtype, 0);
    EXPECT_EQ(sink.frames[0].data.size(), 31234u - 14998u);
    EXPECT_EQ(sink.frames[0].record.width, 352);
    EXPECT_EQ(sink.frames[1].record.framesubtype, 1);
    EXPECT_EQ(sink.frames[1].data.size(), 32050u - 31234u);
}

TEST(KLOldStream, AHeadWithoutEndIsGivenUpAfterTheLongestFrame)
{
    // A P head claiming 15 MB, then 21 MB with no head at all, fed in 1 MB pieces: the
    // end search resumes where it stopped and gives the head up as damaged.
    Bytes stream{0, 0, 1, 0xFA, 0x00, 0x00, 0xF0, 0};
    stream.resize(stream.size() + (21u << 20), 0x55);
    CNewStream s(4);
    CLogicData d;
    d.Init(0);
    CollectSink sink;
    Feed(s, d, sink, stream, 1 << 20);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].record.valid, 2);
    EXPECT_EQ(sink.frames[0].record.framedatalen, 4);
    const uint8_t* remain = nullptr;
    int n = 0;
    d.GetRemainData(remain, n);
    EXPECT_LT(n, 1 << 20);  // nothing piles up once the head is given up
}
}  // namespace KLOldStreamTest_cpp
