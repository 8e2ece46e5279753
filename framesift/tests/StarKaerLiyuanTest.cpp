// STAR (indexed and marker forms), KAER and LIYUAN streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "KlavFixture.h"
#include "FileAnalzyer/Vendor/KaerFile.h"
#include "FileAnalzyer/Vendor/StarFile.h"
#include "FileParserSupport.h"
#include "StreamAnalzyer/Company/KaerStream.h"
#include "StreamAnalzyer/Company/LiyuanStream.h"
#include "StreamAnalzyer/Company/StarStream.h"
#include "VendorFixture.h"

// This file's own names, apart from the other test sources built with it.
namespace StarKaerLiyuanTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

struct StarEntry {
    Bytes frame;
    uint32_t time;
    const char* tag;
    uint16_t width, height, kind;
};

Bytes StarBlock(uint32_t base, const std::vector<StarEntry>& entries, int countOverride = -1)
{
    Bytes b;
    AppendText(b, "FGGF");
    PutLE32(b, 0);
    PutLE32(b, base);
    PutLE32(b, 0);
    PutLE16(b, countOverride >= 0 ? static_cast<uint32_t>(countOverride) : static_cast<uint32_t>(entries.size()));
    PutLE16(b, 0);
    for (const auto& e : entries) {
        PutLE32(b, static_cast<uint32_t>(e.frame.size()));
        PutLE32(b, e.time);
        AppendText(b, e.tag);
        PutLE16(b, 0);
        PutLE16(b, e.width);
        PutLE16(b, e.height);
        PutLE16(b, e.kind);
    }
    for (const auto& e : entries) Append(b, e.frame);
    return b;
}

TEST(Star, IndexBlocksDescribeTheFramesBehindThem)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    Bytes s;
    // Five access units per block, 40 ms apart, each followed by an audio frame.
    for (size_t first = 0; first < m.h264.size(); first += 5) {
        std::vector<StarEntry> entries;
        for (size_t k = first; k < first + 5 && k < m.h264.size(); ++k) {
            const uint16_t kind = m.h264Key[k] ? 3 : 2;
            entries.push_back({m.h264[k], static_cast<uint32_t>((k - first) * 40), k == 1 ? "x264" : "H264", 320, 180, kind});
            entries.push_back({m.alaw[k], static_cast<uint32_t>((k - first) * 40), "G711", 0, 0, 1});
        }
        Append(s, StarBlock(static_cast<uint32_t>(1000 + first * 40), entries));
    }
    DumpSeed("star", "indexed", 0, s);
    const auto frames = RunVendor(146, s, s.size());
    const auto video = OfKind(frames, 1);
    const auto audio = OfKind(frames, 2);
    ASSERT_EQ(video.size(), m.h264.size());
    ASSERT_EQ(audio.size(), m.h264.size());
    for (size_t k = 0; k < video.size(); ++k) {
        const auto& r = video[k]->record;
        EXPECT_EQ(r.streamtype, 146);
        EXPECT_EQ(r.encodetype, 4) << k;
        EXPECT_EQ(r.framesubtype, m.h264Key[k] ? 0 : 1);
        EXPECT_EQ(r.timestamp, static_cast<int>(1000 + k * 40));
        EXPECT_EQ(r.rate, 25);
        EXPECT_EQ(r.width, 320);
        EXPECT_EQ(r.frameseq, static_cast<int>(k) + 1);
        EXPECT_EQ(video[k]->body, m.h264[k]);
        EXPECT_EQ(audio[k]->body, m.alaw[k]);
    }
    ExpectCutInvariant(146, s);
}

TEST(Star, EmptyBlocksZeroSizesAndFlatTimes)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    // A block with no entries is passed over (the scan does not stop on it); a size-0
    // entry is counted and yields a record with no data; a block whose video entries share
    // one time keeps the rate of the block before.
    Bytes s = StarBlock(0, {{m.h264[0], 0, "H264", 320, 180, 3}, {m.h264[1], 50, "H264", 320, 180, 2}});
    Append(s, StarBlock(0, {}));
    Append(s, StarBlock(500, {{m.h264[2], 7, "H264", 320, 180, 2}, {Bytes(), 7, "H264", 320, 180, 2},
                              {m.h264[3], 7, "H264", 320, 180, 2}}));
    const auto frames = RunVendor(146, s, s.size());
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].record.rate, 20);
    EXPECT_EQ(frames[2].body, m.h264[2]);
    EXPECT_EQ(frames[2].record.rate, 20);
    EXPECT_EQ(frames[3].body, m.h264[3]);
    EXPECT_EQ(frames[4].record.valid, 2);
    EXPECT_TRUE(frames[4].data.empty());
    ExpectCutInvariant(146, s);
}

TEST(Star, TagsOpenInnerFormats)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    // A HIK private video block (behind its group header).
    Bytes hik = HikGroup(0, 0x1001, 1, 320 | (180u << 16), 0x1001, 25, 0);
    Append(hik, HikBlock(0x1003, 0, m.h264[0]));
    // The library's own frame format.
    KlavFrame k;
    k.items = {Item81(8, 25)};
    k.payload = m.h264[1];
    const Bytes klav = WriteKlav(k);
    // Units with a 16-bit length in front of each start code.
    const Bytes& au = m.h264[0];
    const Bytes pps = KeepNals(au, {8});
    const Bytes idr = KeepNals(au, {5});
    ASSERT_GT(idr[5], 128);  // the slice's first byte selects the length's place
    Bytes svh;
    Append(svh, {static_cast<uint8_t>(pps.size()), static_cast<uint8_t>(pps.size() >> 8), 0xAA, 0xAA});
    Append(svh, pps);
    Append(svh, {static_cast<uint8_t>(idr.size()), static_cast<uint8_t>(idr.size() >> 8), 0xAA, 0xAA});
    Append(svh, idr);
    const Bytes s = StarBlock(0, {{hik, 0, "HKH4", 320, 180, 3}, {klav, 40, "KLH4", 320, 180, 3}, {svh, 80, "SVH4", 320, 180, 3}});
    DumpSeed("star", "tags", 0, s);
    const auto frames = RunVendor(146, s, s.size());
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].record.streamtype, 144);
    EXPECT_EQ(frames[0].record.encodetype, 129);
    EXPECT_EQ(frames[0].record.framesubtype, 0);
    EXPECT_EQ(frames[0].record.rate, 25);
    EXPECT_EQ(frames[1].record.streamtype, 8);
    EXPECT_EQ(frames[1].record.encodetype, 4);
    EXPECT_EQ(frames[1].body, m.h264[1]);
    EXPECT_EQ(frames[2].record.streamtype, 147);
    EXPECT_EQ(frames[2].record.encodetype, 4);
    Bytes expect = pps;
    Append(expect, idr);
    EXPECT_EQ(frames[2].body, expect);
    EXPECT_EQ(frames[2].data, svh);
}

TEST(Star, LengthPrefixedCollectionNeverReadsBeforeTheData)
{
    CFSBuffer join;
    // Start codes in the first four bytes have no length in front of them.
    const Bytes early = {0, 0, 0, 1, 0x65, 0x88, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(CollectLengthPrefixedNals(early.data(), static_cast<int>(early.size()), &join), 0);
    EXPECT_EQ(join.Size(), 0);
    EXPECT_EQ(CollectLengthPrefixedNals(nullptr, 4, &join), -1);
    // A length past the end is cut there.
    const Bytes over = {0xFF, 0x7F, 0, 0, 0, 0, 0, 1, 0x68, 0xCE, 0x38};
    CollectLengthPrefixedNals(over.data(), static_cast<int>(over.size()), &join);
    EXPECT_EQ(join.Size(), 7);
}

Bytes StarExFrame(const Bytes& au, uint8_t kind = 1)
{
    Bytes f = {0xFF, 0xFF, 0xFF, 0xFF, kind, 0, 0, 0};
    for (const Bytes& nal : Nals(au)) {
        PutLE32(f, static_cast<uint32_t>(nal.size() + 4));
        Append(f, {0, 0, 0, 1});
        Append(f, nal);
    }
    return f;
}

TEST(StarEx, MarkedFramesGiveTheirUnits)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    Bytes s;
    for (size_t k = 0; k < m.h264.size(); ++k) {
        Append(s, StarExFrame(m.h264[k], k % 2 ? 3 : 1));
        // A marker with another kind byte does not split frames.
        if (k == 2) Append(s, {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0});
    }
    DumpSeed("star", "marker", 1, s);
    const auto frames = RunVendor(152, s, s.size());
    ASSERT_EQ(frames.size(), m.h264.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        const auto& r = frames[k].record;
        EXPECT_EQ(r.streamtype, 152);
        EXPECT_EQ(r.encodetype, 4);
        EXPECT_EQ(r.frameseq, static_cast<int>(k) + 1);
        EXPECT_EQ(r.framesubtype, m.h264Key[k] ? 0 : 1);
        EXPECT_EQ(r.width, m.width);
        EXPECT_EQ(r.height, m.height);
        EXPECT_EQ(frames[k].body, KeepNals(m.h264[k], {1, 5, 7, 8})) << k;
    }
    ExpectCutInvariant(152, s);
    EXPECT_EQ(JudgeType(s), 152);
}

Bytes KaerBlock(uint16_t number, uint8_t tick, uint8_t kind, const Bytes& payload)
{
    Bytes b;
    PutLE16(b, number);
    Append(b, Zeros(6));
    b.push_back(tick);
    b.push_back(kind);
    const bool extra = kind == 0x50 || (kind & 0x80);
    PutLE16(b, static_cast<uint32_t>(payload.size() + (extra ? 4 : 0)));
    if (extra) Append(b, {0, 0, 0, 1});
    Append(b, payload);
    return b;
}

// One block per NAL unit (the unit's own start code doubling as the header's last four
// bytes), and an audio frame of one block.
Bytes KaerStreamOf(const VendorMedia& m, size_t units, int tickStep)
{
    Bytes s;
    uint16_t number = 1;
    for (size_t k = 0; k < units; ++k) {
        const uint8_t tick = static_cast<uint8_t>((k * tickStep) % 100);
        for (const Bytes& nal : Nals(m.h264[k])) {
            Bytes unit = {0, 0, 0, 1};
            Append(unit, nal);
            Bytes block = KaerBlock(number, tick, 0x01, {});
            block.resize(12);
            SetLE16(block, 10, static_cast<uint32_t>(nal.size() + 4));
            Append(block, unit);
            Append(s, block);
        }
        ++number;
        Append(s, KaerBlock(number++, tick, 0x50, m.alaw[k]));
    }
    return s;
}

TEST(Kaer, BlocksAreJoinedIntoFrames)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    const Bytes s = KaerStreamOf(m, m.h264.size(), 4);
    DumpSeed("kaer_liyuan", "kaer", 0, s);
    const auto frames = RunVendor(148, s, s.size());
    const auto video = OfKind(frames, 1);
    const auto audio = OfKind(frames, 2);
    ASSERT_EQ(video.size(), m.h264.size());
    ASSERT_EQ(audio.size(), m.h264.size());  // the last one by the flush
    for (size_t k = 0; k < video.size(); ++k) {
        const auto& r = video[k]->record;
        EXPECT_EQ(r.streamtype, 148);
        EXPECT_EQ(r.encodetype, 4);
        EXPECT_EQ(r.framesubtype, m.h264Key[k] ? 0 : 1);
        EXPECT_EQ(r.width, m.width);
        EXPECT_EQ(r.timestamp, static_cast<int>((k * 4) % 100));
        EXPECT_EQ(r.rate, 25);
        EXPECT_EQ(video[k]->body, KeepNals(m.h264[k], {1, 5, 6, 7, 8, 9})) << k;
        EXPECT_EQ(audio[k]->body, m.alaw[k]);
        EXPECT_EQ(audio[k]->record.encodetype, 14);
        EXPECT_EQ(audio[k]->record.samplespersec, 8000);
    }
    ExpectCutInvariant(148, s);
    EXPECT_EQ(JudgeType(Bytes{'K', 'A', 'E', 'R', 0, 0, 0, 0}), 148);
}

TEST(Kaer, FrameNumbersCutsAndTheRateEstimate)
{
    // Three blocks of frame 7, then one of frame 8: one frame of the three payloads.
    Bytes s;
    Append(s, KaerBlock(7, 0, 0x50, Bytes(10, 1)));
    Append(s, KaerBlock(7, 0, 0x50, Bytes(10, 2)));
    Append(s, KaerBlock(7, 0, 0x50, Bytes(10, 3)));
    Append(s, KaerBlock(8, 0, 0x50, Bytes(10, 4)));
    auto frames = RunVendor(148, s, s.size(), false);
    ASSERT_EQ(frames.size(), 1u);
    Bytes joined = Bytes(10, 1);
    Append(joined, Bytes(10, 2));
    Append(joined, Bytes(10, 3));
    EXPECT_EQ(frames[0].body, joined);
    EXPECT_EQ(frames[0].record.framedatalen, 3 * 26);
    // A call that ends inside a frame delivers nothing for it; the rest delivers it once.
    CKaerStream kaer;
    CLogicData data;
    data.Init(0);
    CollectSink sink;
    Feed(kaer, data, sink, Bytes(s.begin(), s.begin() + 40), 40);
    EXPECT_TRUE(sink.frames.empty());
    data.SetInputData(s.data() + 40, static_cast<int>(s.size() - 40));
    kaer.ParseData(&data, &sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].body, joined);
    // Ticks 10 apart: 10 frames per second once a second of ticks has passed, 25 before.
    Bytes v;
    for (int k = 0; k < 14; ++k) {
        Bytes block = KaerBlock(static_cast<uint16_t>(k + 1), static_cast<uint8_t>((k * 10) % 100), 0x01, {});
        block.resize(12);
        SetLE16(block, 10, 6);
        Append(block, {0, 0, 0, 1, 0x09, 0x10});
        Append(v, block);
    }
    frames = RunVendor(148, v, v.size());
    ASSERT_EQ(frames.size(), 14u);
    EXPECT_EQ(frames[9].record.rate, 25);
    EXPECT_EQ(frames[10].record.rate, 10);
    EXPECT_EQ(frames[13].record.rate, 10);
}

Bytes Liyuan(uint8_t kind, uint8_t byte9, uint32_t word12, const Bytes& payload, int64_t lengthOverride = -1)
{
    Bytes f;
    AppendText(f, "NWJK");
    PutLE32(f, lengthOverride >= 0 ? static_cast<uint32_t>(lengthOverride) : static_cast<uint32_t>(payload.size()));
    f.push_back(0);
    f.push_back(byte9);
    f.push_back(0);
    f.push_back(kind);
    PutLE32(f, word12);
    Append(f, payload);
    AppendText(f, "nwjk");
    return f;
}

// FF FF FF FF, a unit count, then each unit's 32-bit length and bytes, 4-aligned.
Bytes CountedUnits(const Bytes& au)
{
    const auto nals = Nals(au);
    Bytes p = {0xFF, 0xFF, 0xFF, 0xFF};
    PutLE32(p, static_cast<uint32_t>(nals.size()));
    for (const Bytes& nal : nals) {
        PutLE32(p, static_cast<uint32_t>(nal.size()));
        Append(p, nal);
        while (p.size() % 4) p.push_back(0);
    }
    return p;
}

TEST(Liyuan, LengthPrefixedFramesAreRewritten)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    Bytes s;
    for (size_t k = 0; k < m.h264.size(); ++k) Append(s, Liyuan(0x40, static_cast<uint8_t>(k + 1), 30, CountedUnits(m.h264[k])));
    DumpSeed("kaer_liyuan", "liyuan40", 1, s);
    const auto frames = RunVendor(147, s, s.size());
    ASSERT_EQ(frames.size(), m.h264.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        const auto& r = frames[k].record;
        EXPECT_EQ(r.streamtype, 147);
        EXPECT_EQ(r.encodetype, 4);
        EXPECT_EQ(r.rate, 30);
        EXPECT_EQ(r.frameseq, static_cast<int>(k) + 1);
        EXPECT_EQ(r.framesubtype, m.h264Key[k] ? 0 : 1);
        EXPECT_EQ(r.width, m.width);
        EXPECT_EQ(frames[k].body, KeepNals(m.h264[k], {1, 5, 6, 7, 8, 9}));
    }
    ExpectCutInvariant(147, s);
    EXPECT_EQ(JudgeType(s), 147);
}

TEST(Liyuan, LengthFieldsShorterThanTheStartCodeStillMoveOn)
{
    // A 16-bit length of 1 in front of a 4-byte start code once held the walk in place.
    CLiyuanStream liyuan;
    CFSBuffer join;
    for (uint8_t length : {0, 1, 2, 3, 4}) {
        const Bytes d = {0, 0, 0, 0, length, 0, 0, 0, 0, 1, 0x65, 0x88, 0x80, 0x40, 0, 0, 0, 1, 0x41, 0x9A};
        join.Clear();
        EXPECT_TRUE(liyuan.ParseN264_1(d.data(), static_cast<int>(d.size()), &join)) << int(length);
        EXPECT_LE(join.Size(), static_cast<int>(d.size())) << int(length);
    }
}

TEST(Liyuan, PiecesDamageAndRates)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    // Kind 0x62: parameter sets first (nothing yet), then the slice completes the picture.
    Bytes s = Liyuan(0x62, 25, 1, KeepNals(m.h264[0], {7, 8}));
    Append(s, Liyuan(0x62, 25, 2, KeepNals(m.h264[0], {5})));
    // A stated payload longer than the frame: not delivered.
    const Bytes slice = KeepNals(m.h264[1], {1});
    Append(s, Liyuan(0x62, 25, 3, slice, static_cast<int64_t>(slice.size()) + 40));
    // Rate above 50 becomes 25; word 12 at 51 or more is the sequence number.
    Append(s, Liyuan(0x51, 60, 77, Bytes(32, 9)));
    DumpSeed("kaer_liyuan", "liyuan62", 1, s);
    const auto frames = RunVendor(147, s, s.size());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].body, KeepNals(m.h264[0], {7, 8, 5}));
    EXPECT_EQ(frames[0].record.frameseq, 2);
    EXPECT_EQ(frames[0].record.rate, 25);
    EXPECT_EQ(frames[1].record.encodetype, 0);
    EXPECT_EQ(frames[1].record.rate, 25);
    EXPECT_EQ(frames[1].record.frameseq, 77);
    ExpectCutInvariant(147, s);
}

// A HIK PS frame: a pack header, a stream map naming H.264 video, then the access unit in video PES packets of at most
// `piece` payload bytes each.
Bytes PsFrame(const Bytes& au, size_t piece)
{
    Bytes b = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};
    Append(b, {0, 0, 1, 0xBC, 0, 14, 0xE0, 0xFF, 0, 0, 0, 4, 0x1B, 0xE0, 0, 0, 0, 0, 0, 0});
    for (size_t at = 0; at < au.size(); at += piece) {
        const size_t n = std::min(piece, au.size() - at);
        Append(b, {0, 0, 1, 0xE0});
        // A key-frame priority flag, the time and a marker byte telling the first and last piece.
        uint8_t marker = at == 0 ? 0xFC : 0xFE;
        if (at + n < au.size()) marker |= 1;
        PutBE16(b, static_cast<uint32_t>(n + 9));
        Append(b, {0x88, 0x80, 6, 0x21, 0, 1, 0, 1, marker});
        b.insert(b.end(), au.begin() + static_cast<long>(at), au.begin() + static_cast<long>(at + n));
    }
    return b;
}

// A STAR file whose frames hold other containers: read-back hands every video frame's
// elementary stream back as its body, whatever the container the codec tag named.
TEST(Star, FileReadBackReparsesEachContainer)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    Bytes hik = HikGroup(0, 0x1001, 1, 320 | (180u << 16), 0x1001, 25, 0);
    Append(hik, HikBlock(0x1003, 0, m.h264[0]));
    KlavFrame k;
    k.items = {Item81(8, 25)};
    k.payload = m.h264[1];
    const Bytes klav = WriteKlav(k);
    const Bytes& au = m.h264[0];
    const Bytes pps = KeepNals(au, {8});
    const Bytes idr = KeepNals(au, {5});
    Bytes svh;
    Append(svh, {static_cast<uint8_t>(pps.size()), static_cast<uint8_t>(pps.size() >> 8), 0xAA, 0xAA});
    Append(svh, pps);
    Append(svh, {static_cast<uint8_t>(idr.size()), static_cast<uint8_t>(idr.size() >> 8), 0xAA, 0xAA});
    Append(svh, idr);
    const Bytes ps = PsFrame(m.h264[2], 1000);
    Bytes s = StarBlock(0, {{m.h264[0], 0, "H264", 320, 180, 3},
                            {hik, 40, "HKH4", 320, 180, 3},
                            {klav, 80, "KLH4", 320, 180, 3},
                            {svh, 120, "SVH4", 320, 180, 3},
                            {ps, 160, "HKH4", 320, 180, 3},
                            {m.alaw[0], 160, "G711", 0, 0, 1}});
    DumpSeed("star", "file", 0, s);
    const std::string path = fstest::WorkDir() + "/star.bin";
    fstest::WriteFile(path, s);
    fstest::FileRun run;
    ASSERT_TRUE(fstest::IndexFile(path, run, 146));
    ASSERT_EQ(run.frames.size(), 6u);
    Bytes svhBody = pps;
    Append(svhBody, idr);
    struct Want {
        int frametype, streamtype;
        Bytes body;
    };
    // A HIK private frame's body is its video block, block header included.
    const Bytes hikBlock(hik.begin() + 48, hik.end());
    const std::vector<Want> want = {{1, 146, m.h264[0]}, {1, 144, hikBlock}, {1, 8, m.h264[1]},
                                    {1, 147, svhBody},   {1, 145, m.h264[2]}, {2, 146, m.alaw[0]}};
    for (size_t i = 0; i < want.size(); ++i) {
        Tarvo::FrameSift::FS_FRAME_INFO info;
        Bytes data, body;
        ASSERT_EQ(fstest::ReadBack(run.handle, static_cast<int64_t>(i), info, &data, &body), 0) << i;
        EXPECT_EQ(info.frametype, want[i].frametype) << i;
        EXPECT_EQ(info.streamtype, want[i].streamtype) << i;
        EXPECT_EQ(body, want[i].body) << i;
        if (want[i].streamtype == 147) {
            EXPECT_EQ(info.encodetype, 4);
        }
    }
    // A file cut short after indexing: the read-back reports the failed read rather than
    // success with stale bytes.
    std::filesystem::resize_file(path, s.size() / 2);
    {
        Tarvo::FrameSift::FS_FRAME_INFO info;
        Bytes data, body;
        EXPECT_NE(fstest::ReadBack(run.handle, 4, info, &data, &body), 0);
    }
    FS_Destroy(run.handle);

    // Damaged PES lengths never carry the collection past the frame.
    Bytes damaged = PsFrame(m.h264[2], 1000);
    damaged[38] = 0xFF;
    damaged[39] = 0xFF;
    std::vector<uint8_t> out;
    CStarFile::CollectVideoPayloads(damaged.data(), static_cast<int64_t>(damaged.size()), out);
    EXPECT_EQ(out.size(), damaged.size() - 34 - 15);
}

} // namespace

// A KAER file: read-back joins each frame's block bodies behind the frame's bytes, so the
// video frames come back as their NAL units and the audio frames as their samples.
TEST(Kaer, FileReadBackJoinsTheBlocks)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    const Bytes s = KaerStreamOf(m, m.h264.size(), 4);
    const std::string path = fstest::WorkDir() + "/kaer.bin";
    fstest::WriteFile(path, s);
    fstest::FileRun run;
    ASSERT_TRUE(fstest::IndexFile(path, run, 148));
    size_t v = 0, a = 0;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        Tarvo::FrameSift::FS_FRAME_INFO info;
        Bytes data, body;
        ASSERT_EQ(fstest::ReadBack(run.handle, static_cast<int64_t>(i), info, &data, &body), 0) << i;
        ASSERT_GE(data.size(), body.size());
        if (info.frametype == 1) {
            ASSERT_LT(v, m.h264.size());
            EXPECT_EQ(Nals(body), Nals(m.h264[v])) << i;
            ++v;
        } else if (info.frametype == 2) {
            ASSERT_LT(a, m.alaw.size());
            EXPECT_EQ(body, m.alaw[a]) << i;
            ++a;
        }
    }
    EXPECT_EQ(v, m.h264.size());
    EXPECT_GE(a, m.h264.size() - 1);
    FS_Destroy(run.handle);

    // A block whose length runs past the frame is cut at the frame's end.
    Bytes frame = KaerBlock(7, 0, 0x01, Bytes(20, 9));
    frame[10] = 0xFF;
    Bytes out;
    Tarvo::FrameSift::CKaerFile::JoinBlocks(frame.data(), static_cast<int64_t>(frame.size()), true, out);
    EXPECT_EQ(out.size(), frame.size() * 2 - 12);
}
}  // namespace StarKaerLiyuanTest_cpp
