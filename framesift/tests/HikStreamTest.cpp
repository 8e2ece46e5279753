// HIK private and HIK PS streams, and the PS demultiplexer of whole recorded frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "StreamAnalzyer/Company/MPEG2PSDemux.h"
#include "VendorFixture.h"

// This file's own names, apart from the other test sources built with it.
namespace HikStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// Keeps the frames of a run alive for the rest of the test, so that pointers into them stay valid.
const std::vector<Delivered>& Keep(std::vector<Delivered> frames)
{
    // The outer vector holds pointers so that a list already handed out keeps its address when the
    // outer one grows. Nothing is removed, so pointers into a kept list hold even after the test
    // that made it.
    static std::vector<std::unique_ptr<std::vector<Delivered>>> kept;
    kept.push_back(std::make_unique<std::vector<Delivered>>(std::move(frames)));
    return *kept.back();
}

const uint32_t kWhen = PackedTime(2024, 5, 17, 13, 45, 30);

// IMKH header, then per access unit a group with its video block and a group with one
// G.711 A-law block.
Bytes HikPrivate(const VendorMedia& m, size_t units)
{
    Bytes s = HikMediaIMKH(1, 0x100, 0x7111, 1, 8, 8000, 64000);
    for (size_t k = 0; k < units; ++k) {
        const bool key = m.h264Key[k];
        // The size word has the width in its low half and the height in its high half: 320 | (180
        // << 16) is 0x00B40140. Key frames use group kind 0x1001 with block type 0x1003, the
        // others 0x1004 for both.
        Append(s, HikGroup(static_cast<uint32_t>(k), 0x1001, 1, 320 | (180u << 16), key ? 0x1001 : 0x1004, 25, kWhen));
        Append(s, HikBlock(key ? 0x1003 : 0x1004, 0, m.h264[k]));
        Append(s, HikGroup(static_cast<uint32_t>(k), 0x1001, 1, 320 | (180u << 16), 0x2001, 25, kWhen));
        // Group kinds and block types are separate codes: 0x1001 is the key frame kind in a group
        // but the audio type in a block.
        Append(s, HikBlock(0x1001, 0, m.alaw[k]));
    }
    return s;
}

TEST(HikPrivate, FramesCarryWhatTheGroupsAndBlocksSay)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    const size_t units = m.h264.size();
    const Bytes s = HikPrivate(m, units);
    DumpSeed("hik", "private", 0, s);
    const auto frames = RunVendor(144, s, s.size());
    const auto video = OfKind(frames, 1);
    const auto audio = OfKind(frames, 2);
    ASSERT_EQ(video.size(), units);
    ASSERT_EQ(audio.size(), units);
    for (size_t k = 0; k < units; ++k) {
        const auto& r = video[k]->record;
        EXPECT_EQ(r.streamtype, 144);
        EXPECT_EQ(r.framesubtype, m.h264Key[k] ? 0 : 1) << k;
        EXPECT_EQ(r.encodetype, 129);
        // Video and audio are numbered apart, both from 1, although the groups are written with
        // numbers from 0.
        EXPECT_EQ(r.frameseq, static_cast<int>(k) + 1);
        // The groups carry the literal size 320 x 180, so this comparison holds just for fixture
        // media of that size.
        EXPECT_EQ(r.width, m.width);
        EXPECT_EQ(r.height, m.height);
        EXPECT_EQ(r.rate, 25);
        EXPECT_EQ(r.deinterlace, 2);
        EXPECT_EQ(r.year, 2024);
        EXPECT_EQ(r.month, 5);
        EXPECT_EQ(r.day, 17);
        EXPECT_EQ(r.second, 30);
        EXPECT_EQ(video[k]->body, m.h264[k]) << k;
        // The frame data includes the 20-byte block header; the body starts behind it.
        EXPECT_EQ(r.framedatalen, static_cast<int>(m.h264[k].size()) + 20);
        const auto& a = audio[k]->record;
        EXPECT_EQ(a.encodetype, 14);
        EXPECT_EQ(a.samplespersec, 8000);
        EXPECT_EQ(a.bitspersample, 8);
        EXPECT_EQ(a.channels, 1);
        EXPECT_EQ(a.bitspersec, 64000);
        EXPECT_EQ(a.frameseq, static_cast<int>(k) + 1);
        EXPECT_EQ(audio[k]->body, m.alaw[k]);
    }
    ExpectCutInvariant(144, s);
}

TEST(HikPrivate, GroupRulesAndBlockChecks)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    // A size code needs the PAL/NTSC word of the "4HKH" header: with only "IMKH" the
    // class 0x1000 group is no group; with "4HKH" PAL it is 704 x 576.
    Bytes block = HikBlock(0x1003, 0, m.h264[0]);
    Bytes imkhOnly = HikMediaIMKH(1, 0x100, 0x7111, 1, 8, 8000, 64000);
    Append(imkhOnly, HikGroup(0, 0x1000, 1, 0x1003, 0x1001, 25, kWhen));
    Append(imkhOnly, block);
    EXPECT_TRUE(OfKind(Keep(RunVendor(144, imkhOnly, imkhOnly.size())), 1).empty());
    // The media header is the one thing that differs from the refused stream. Group and block are
    // the same, so it is the PAL word that turns size code 0x1003 into 704 x 576.
    Bytes pal = HikMedia4HKH(0x1001, 0x7111, 1, 16, 8000);
    Append(pal, HikGroup(0, 0x1000, 1, 0x1003, 0x1001, 25, kWhen));
    Append(pal, block);
    auto frames = OfKind(Keep(RunVendor(144, pal, pal.size())), 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->record.width, 704);
    EXPECT_EQ(frames[0]->record.height, 576);

    // A private-data block between two video blocks is skipped; interlaced flag; a P group
    // kind; a payload without a leading 00 00 00 01 covers the block header too.
    Bytes three = HikMediaIMKH(1, 0x100, 0x7111, 1, 8, 8000, 64000);
    // The count of 3 includes the private-data block, so three blocks yield two video frames.
    Append(three, HikGroup(0, 0x1001, 3, 320 | (180u << 16), 0x1004, 30, kWhen));
    Append(three, HikBlock(0x1003, 0x20, m.h264[0]));
    Append(three, HikBlock(0x2001, 0, Bytes(100, 0x55)));
    const Bytes odd = {0xAB, 0xCD, 0xEF, 0x01, 0x02};
    Append(three, HikBlock(0x1004, 0, odd));
    frames = OfKind(Keep(RunVendor(144, three, three.size())), 1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->record.deinterlace, 0);
    EXPECT_EQ(frames[0]->record.rate, 30);
    EXPECT_EQ(frames[0]->body, m.h264[0]);
    EXPECT_EQ(frames[1]->record.framesubtype, 1);
    // 20 header bytes plus 5 payload bytes.
    EXPECT_EQ(frames[1]->record.framebodylen, 25);
    EXPECT_EQ(frames[1]->body, frames[1]->data);
}

TEST(HikPrivate, HeaderAndBlockTestsAsTheJudgeUsesThem)
{
    struct Case {
        uint32_t word0, cls, blocks, size, kind;
        bool ok;
    };
    // Class 0x1001 takes 6 blocks but not 7, class 0x1000 takes 3 but not 4. The fifth row gives
    // class 0x1000 a size code in place of a size, which is refused because the call below passes
    // no system word. Among the kinds 0x1007 is accepted and 0x1008 is not.
    const Case cases[] = {
        {1, 0x1001, 6, 0, 0x1001, true},      {1, 0x1001, 7, 0, 0x1001, false},
        {1, 0x1000, 3, 320 | (240u << 16), 0x1007, true}, {1, 0x1000, 4, 320 | (240u << 16), 0x1001, false},
        {1, 0x1000, 1, 0x1001, 0x1001, false}, {2, 0x1001, 1, 0, 0x1001, false},
        {1, 0x1002, 1, 0, 0x1001, false},     {1, 0x1001, 1, 0, 0x1008, false},
        {1, 0x1001, 1, 0, 0x2001, true},      {1, 0x1001, 1, 0, 0x3001, true},
        {1, 0x1001, 1, 0, 0x3002, false},
    };
    for (const Case& c : cases) {
        Bytes g = HikGroup(0, c.cls, c.blocks, c.size, c.kind, 25, 0);
        SetLE32(g, 0, c.word0);
        int32_t w = -1, h = -1;
        EXPECT_EQ(IsHikPrivateHeader(g.data(), &w, &h, nullptr), c.ok) << std::hex << c.cls << " " << c.blocks << " " << c.kind;
    }
    struct BlockCase {
        uint16_t type;
        uint32_t size;
        int expect;
    };
    // An expected 0 means refused. The video limit at 320 x 180 is 320 * 180 * 3 / 2 = 86400
    // bytes: exactly that passes, 86401 does not. For the other types 1024 passes and 1025 fails,
    // or 5120 passes and 5121 fails.
    const BlockCase blocks[] = {
        {0x1003, 320 * 180 * 3 / 2, 0x1001}, {0x1005, 320 * 180 * 3 / 2 + 1, 0}, {0x1001, 1024, 0x1001},
        {0x1002, 1025, 0},                  {0x2002, 5120, 0x2001},              {0x3003, 5121, 0},
        {0x1006, 10, 0},                    {0x3004, 10, 0},
    };
    for (const BlockCase& c : blocks) {
        Bytes b = HikBlock(c.type, 0, {});
        // The block is built without payload, so the size at offset 16 is just a claim: the check
        // has to judge the 20 header bytes alone and must not read behind them.
        SetLE32(b, 16, c.size);
        EXPECT_EQ(CheckHikBlockType(b.data(), 320, 180), c.expect) << std::hex << c.type;
    }
}

TEST(HikPrivate, DamageInsideAGroupResynchronisesAndHugeSizesAreRefused)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    // Junk between the group header and its block: the walk moves on byte by byte.
    Bytes s = HikMediaIMKH(1, 0x100, 0x7111, 1, 8, 8000, 64000);
    Append(s, HikGroup(0, 0x1001, 1, 320 | (180u << 16), 0x1001, 25, kWhen));
    Append(s, {0x77, 0x66, 0x55});
    Append(s, HikBlock(0x1003, 0, m.h264[0]));
    // A block whose size would reach far beyond the data is not accepted as a block.
    Append(s, HikGroup(1, 0x1001, 1, 320 | (180u << 16), 0x1001, 25, kWhen));
    Bytes huge = HikBlock(0x1004, 0, {1, 2, 3});
    // Adding the 20-byte block header to this size gives 0x80000004, which no longer fits a signed
    // 32-bit length, so a size test must not depend on that sum.
    SetLE32(huge, 16, 0x7FFFFFF0u);
    Append(s, huge);
    // Group 1 yields no frame, and the walk has to find this group behind the three payload bytes
    // of the refused block.
    Append(s, HikGroup(2, 0x1001, 1, 320 | (180u << 16), 0x1004, 25, kWhen));
    Append(s, HikBlock(0x1004, 0, m.h264[1]));
    const auto frames = OfKind(Keep(RunVendor(144, s, s.size())), 1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->body, m.h264[0]);
    EXPECT_EQ(frames[1]->body, m.h264[1]);
    ExpectCutInvariant(144, s);
}

// --- HIK PS -------------------------------------------------------------------------------

Bytes Pack(uint32_t frameNumber)
{
    // Byte 13 is 0xF8 | 6 = 0xFE, and its low three bits give the stuffing length, 6. Two 0xFF and
    // the four number bytes fill it, so a plain program stream reader skips the number, while a
    // HIK reader finds it at byte 16 of the 20-byte pack.
    Bytes p = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8 | 6, 0xFF, 0xFF};
    PutBE32(p, frameNumber);
    return p;
}

// Program stream map with a HIK stream descriptor, and H.264 video with a HIK video
// descriptor (time info 3600 ticks = 25 fps) and G.711 A-law audio with a HIK audio one.
Bytes Psm(int mapLengthOverride = -1)
{
    // The second byte of a descriptor is the length of what follows it: 10 here, 14 for video, 9
    // for audio. A field added to one must be counted there by hand; the outer lengths are taken
    // from size().
    Bytes info = {0x40, 10, 'H', 'K', 0, 0, 24, 0x5A, 0x00, 0x00, 0x00, 0x00};
    Bytes video = {0x42, 14, 0, 0, 0, 0};
    PutBE16(video, 320);
    PutBE16(video, 180);
    video.push_back(0x00);  // progressive
    video.push_back(0);
    video.push_back(0);
    const uint32_t ticks = 3600;
    // The upper bits go into two bytes and the lower seven into the top of a third: 3600 >> 7 is
    // 28, and the remaining 16 is stored as 32.
    PutBE16(video, ticks >> 7);
    video.push_back(static_cast<uint8_t>((ticks & 0x7F) << 1));
    Bytes audio = {0x43, 9, 0, 0x90, 0};
    const uint32_t rate = 8000, bitRate = 64000;
    // The same split with six low bits: 8000 gives 125 and 0, 64000 gives 1000 and 0.
    PutBE16(audio, rate >> 6);
    audio.push_back(static_cast<uint8_t>((rate & 0x3F) << 2));
    PutBE16(audio, bitRate >> 6);
    audio.push_back(static_cast<uint8_t>((bitRate & 0x3F) << 2));
    Bytes es;
    es.push_back(0x1B);
    es.push_back(0xE0);
    PutBE16(es, static_cast<uint32_t>(video.size()));
    Append(es, video);
    es.push_back(0x90);
    es.push_back(0xC0);
    PutBE16(es, static_cast<uint32_t>(audio.size()));
    Append(es, audio);
    Bytes body = {0x80, 0x01};
    PutBE16(body, static_cast<uint32_t>(info.size()));
    Append(body, info);
    PutBE16(body, static_cast<uint32_t>(es.size()));
    Append(body, es);
    PutBE32(body, 0);  // CRC, not checked
    Bytes m = {0, 0, 1, 0xBC};
    // The override changes the length field alone and not the bytes, so a caller who wants a map
    // of that size has to pad it.
    PutBE16(m, mapLengthOverride >= 0 ? static_cast<uint32_t>(mapLengthOverride) : static_cast<uint32_t>(body.size()));
    Append(m, body);
    return m;
}

Bytes Pes(uint8_t id, const Bytes& payload, uint32_t pts, bool priority, uint8_t marker)
{
    Bytes p = {0, 0, 1, id};
    // Counts the two flag bytes and the header length byte, then six header bytes (five of PTS,
    // one marker) and the payload. The field has 16 bits, so the payload must stay at 65526 bytes
    // or less.
    PutBE16(p, static_cast<uint32_t>(3 + 6 + payload.size()));
    p.push_back(static_cast<uint8_t>(0x80 | (priority ? 0x08 : 0)));
    p.push_back(0x80);
    p.push_back(6);
    // The PTS is cut into 3, 15 and 15 bits, each part followed by a 1 bit. For 3600 the five
    // bytes are 21 00 01 1C 21.
    p.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    PutBE16(p, ((pts >> 14) & 0xFFFE) | 1);
    PutBE16(p, ((pts << 1) & 0xFFFE) | 1);
    p.push_back(marker);
    Append(p, payload);
    return p;
}

// One recorded PS frame of access unit k: pack, map for key frames, one PES.
Bytes PsFrame(const VendorMedia& m, size_t k)
{
    Bytes f = Pack(static_cast<uint32_t>(k));
    // Frames between key frames come without a map, so a reader has to remember the stream types
    // from the last one.
    if (m.h264Key[k]) Append(f, Psm());
    Append(f, Pes(0xE0, m.h264[k], static_cast<uint32_t>(k * 3600), true, 0xFC));
    return f;
}

TEST(HikPs, StreamsAreReadByTheProgramStreamAnalyzerBehindTheMediaHeader)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    Bytes withHeader = HikMediaIMKH(2, 0x100, 0x7111, 1, 8, 8000, 64000);
    Bytes plain;
    for (size_t k = 0; k < m.h264.size(); ++k) {
        Append(withHeader, PsFrame(m, k));
        Append(plain, PsFrame(m, k));
    }
    DumpSeed("hik", "ps", 1, withHeader);
    DumpSeed("hik", "ps_frame", 1, PsFrame(m, 0));
    for (const Bytes* s : {&withHeader, &plain}) {
        const auto video = OfKind(Keep(RunVendor(145, *s, s->size())), 1);
        ASSERT_EQ(video.size(), m.h264.size());
        // The bytes are compared joined and not frame by frame: the number of frames must match,
        // but where the analyzer puts the border between two of them is left open.
        Bytes joined, expect;
        for (size_t k = 0; k < video.size(); ++k) {
            Append(joined, video[k]->body);
            Append(expect, m.h264[k]);
        }
        EXPECT_EQ(joined, expect);
    }
    EXPECT_EQ(JudgeType(withHeader), 145);
    ExpectCutInvariant(145, withHeader);
}

// Captures what the demultiplexer hands its owner.
class DemuxProbe : public CHikPsStream {
public:
    // The bytes are copied during the call, so later input cannot change what the test sees. Tests
    // read data and not the pointers inside record.
    void OnDemuxFrame(FS_FRAME_RECORD* r) override
    {
        Delivered d;
        d.record = *r;
        if (r->framedata) d.data.assign(r->framedata, r->framedata + r->framedatalen);
        frames.push_back(d);
    }
    std::vector<Delivered> frames;
};

TEST(HikPs, WholeFramesAreDemultiplexed)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    CHikPsStream ps;
    CollectSink sink;
    for (size_t k = 0; k < m.h264.size(); ++k) {
        Bytes f = PsFrame(m, k);
        FS_FRAME_RECORD in{};
        in.framedata = f.data();
        in.framedatalen = static_cast<int32_t>(f.size());
        ASSERT_EQ(ps.InputFrame(&in, &sink), 0);
    }
    ASSERT_EQ(sink.frames.size(), m.h264.size());
    for (size_t k = 0; k < m.h264.size(); ++k) {
        const auto& r = sink.frames[k].record;
        EXPECT_EQ(r.frametype, 1);
        EXPECT_EQ(r.framesubtype, m.h264Key[k] ? 0 : 1) << k;
        EXPECT_EQ(r.encodetype, 4);
        EXPECT_EQ(r.streamtype, 145);
        // One above the number written into the pack, whereas the demultiplexer used alone reports
        // the pack's number itself.
        EXPECT_EQ(r.frameseq, static_cast<int>(k) + 1);
        // One frame lasts 3600 ticks of the 90 kHz clock, and 3600 / 90 = 40 milliseconds.
        EXPECT_EQ(r.timestamp, static_cast<int>(k) * 40);
        EXPECT_EQ(r.rate, 25);
        EXPECT_EQ(sink.frames[k].body, m.h264[k]) << k;
        if (k >= 1) {
            EXPECT_EQ(r.width, 320);
            EXPECT_EQ(r.height, 180);
        }
    }
    FS_FRAME_RECORD none{};
    EXPECT_EQ(ps.InputFrame(&none, &sink), 6);
    EXPECT_EQ(ps.InputFrame(nullptr, &sink), 6);
}

// Stands in as the caller of InputFrameEx: On is static and gets its object back through the
// caller pointer. It keeps the data pointer and not a copy, because the test compares addresses.
struct SecondCallback {
    int calls = 0;
    int frameseq = 0;
    const uint8_t* data = nullptr;
    int length = 0;
    static void On(void* caller, FS_FRAME_RECORD* r)
    {
        auto* self = static_cast<SecondCallback*>(caller);
        ++self->calls;
        self->frameseq = r->frameseq;
        self->data = r->framedata;
        self->length = r->framedatalen;
    }
};

TEST(HikPs, TheSecondCallbackGetsTheInputFrameBack)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    CHikPsStream ps;
    SecondCallback cb;
    Bytes f = PsFrame(m, 0);
    FS_FRAME_RECORD in{};
    in.framedata = f.data();
    in.framedatalen = static_cast<int32_t>(f.size());
    ASSERT_EQ(ps.InputFrameEx(&cb, &in, &SecondCallback::On), 0);
    EXPECT_EQ(cb.calls, 1);
    EXPECT_EQ(cb.frameseq, 1);
    EXPECT_EQ(cb.data, f.data());
    EXPECT_EQ(cb.length, static_cast<int>(f.size()));
    EXPECT_EQ(ps.InputFrameEx(nullptr, &in, &SecondCallback::On), 6);
}

TEST(HikPs, DemultiplexerEdgeCases)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    // A 20-byte pack header's frame number reaches the record.
    {
        DemuxProbe probe;
        CMPEG2PSDemux demux;
        demux.SetOwner(&probe);
        // The blocks below that expect frames get them without this call.
        demux.AllocBuffers();
        Bytes f = Pack(0x123);
        Append(f, Psm());
        Append(f, Pes(0xE0, m.h264[0], 0, true, 0xFC));
        ASSERT_EQ(demux.InputData(1, f.data(), static_cast<int>(f.size())), 0u);
        ASSERT_EQ(probe.frames.size(), 1u);
        EXPECT_EQ(probe.frames[0].record.frameseq, 291);
    }
    // A map longer than 1024 bytes is refused and the next pack found.
    {
        DemuxProbe probe;
        CMPEG2PSDemux demux;
        demux.SetOwner(&probe);
        Bytes f = Pack(1);
        Bytes bad = Psm(1025);
        // Padded to the length it claims, 6 + 1025 bytes, so the map is refused for its size, one
        // over the limit, and not for being cut short.
        bad.resize(6 + 1025, 0);
        Append(f, bad);
        Append(f, Pack(2));
        Append(f, Psm());
        Append(f, Pes(0xE0, m.h264[0], 0, true, 0xFC));
        demux.InputData(1, f.data(), static_cast<int>(f.size()));
        ASSERT_EQ(probe.frames.size(), 1u);
        // Sequence 2 is the second pack's number, so the frame was built behind the refused map.
        EXPECT_EQ(probe.frames[0].record.frameseq, 2);
        EXPECT_EQ(probe.frames[0].data, m.h264[0]);
    }
    // Two PES of one frame, the first marked "more follow", give one frame of both.
    {
        DemuxProbe probe;
        CMPEG2PSDemux demux;
        demux.SetOwner(&probe);
        const Bytes& au = m.h264[0];
        const Bytes a(au.begin(), au.begin() + static_cast<long>(au.size() / 2));
        const Bytes b(au.begin() + static_cast<long>(au.size() / 2), au.end());
        Bytes f = Pack(1);
        Append(f, Psm());
        // 0xFD holds the first half back until the PES marked 0xFE completes the frame.
        Append(f, Pes(0xE0, a, 0, true, 0xFD));
        Append(f, Pes(0xE0, b, 0, true, 0xFE));
        demux.InputData(1, f.data(), static_cast<int>(f.size()));
        ASSERT_EQ(probe.frames.size(), 1u);
        EXPECT_EQ(probe.frames[0].data, au);
    }
    // Audio before any map is skipped; after it, an audio frame takes channels and bits
    // from the media header and the bit rate from the descriptor.
    {
        DemuxProbe probe;
        CMPEG2PSDemux demux;
        demux.SetOwner(&probe);
        // The header says 16000 Hz and bit rate 1 where the map says 8000 and 64000, so the 16000
        // and 64000 expected below show which source wins for each field.
        const Bytes media = HikMediaIMKH(2, 0x100, 0x7111, 2, 16, 16000, 1);
        demux.SetMediaHeader(media.data());
        Bytes f = Pack(1);
        Append(f, Pes(0xC0, m.alaw[0], 0, true, 0xFC));
        demux.InputData(1, f.data(), static_cast<int>(f.size()));
        EXPECT_TRUE(probe.frames.empty());
        Bytes g = Pack(2);
        Append(g, Psm());
        Append(g, Pes(0xC0, m.alaw[1], 900, true, 0xFC));
        demux.InputData(1, g.data(), static_cast<int>(g.size()));
        ASSERT_EQ(probe.frames.size(), 1u);
        const auto& r = probe.frames[0].record;
        EXPECT_EQ(r.frametype, 2);
        EXPECT_EQ(r.encodetype, 14);
        EXPECT_EQ(r.channels, 2);
        EXPECT_EQ(r.bitspersample, 16);
        EXPECT_EQ(r.samplespersec, 16000);
        EXPECT_EQ(r.bitspersec, 64000);
        EXPECT_EQ(probe.frames[0].data, m.alaw[1]);
    }
    // Bad arguments and a full input.
    {
        CMPEG2PSDemux demux;
        uint8_t b = 0;
        EXPECT_EQ(demux.InputData(1, nullptr, 5), CMPEG2PSDemux::kErrArg);
        EXPECT_EQ(demux.InputData(1, &b, 0), CMPEG2PSDemux::kErrArg);
        EXPECT_EQ(demux.SetMediaHeader(nullptr), CMPEG2PSDemux::kErrArg);
        // One byte more than the input takes, of a filler that contains no start code.
        std::vector<uint8_t> big(CMPEG2PSDemux::kInputSize + 1, 0x11);
        EXPECT_EQ(demux.InputData(0, big.data(), static_cast<int>(big.size())), CMPEG2PSDemux::kErrFull);
    }
}

TEST(HikPs, JudgeReadsTheMediaHeaderSystemWord)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(JudgeType(HikPrivate(m, 3)), 144);
    // No media header: the group header and first block decide.
    Bytes bare = HikGroup(0, 0x1001, 1, 320 | (180u << 16), 0x1001, 25, kWhen);
    Append(bare, HikBlock(0x1003, 0, m.h264[0]));
    EXPECT_EQ(JudgeType(bare), 144);
    // This header differs from the one HikPrivate writes in the system word alone: 2 instead of 1.
    Bytes ps = HikMediaIMKH(2, 0x100, 0x7111, 1, 8, 8000, 64000);
    Append(ps, PsFrame(m, 0));
    EXPECT_EQ(JudgeType(ps), 145);
}

} // namespace
}  // namespace HikStreamTest_cpp
