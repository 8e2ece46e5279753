// The sixteen smaller vendor formats: each built from its header table around real
// access units, read at every cut, recognised by the judge; and the judge does not take
// standard streams for any of them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "ParserMethod/ParserCreator.h"
#include "StreamAnalzyer/Company/DaliStream.h"
#include "StreamAnalzyer/Company/SsavStream.h"
#include "FileParserSupport.h"
#include "VendorFixture.h"

// This file's own names, apart from the other test sources built with it.
namespace VendorStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// A 16-byte header with the access unit's length at offset 4, little-endian. The length does not
// count the header.
Bytes Dvr(const VendorMedia& m)
{
    Bytes s;
    for (const Bytes& au : m.h264) {
        Bytes h = {0x10, 0x00, 0x09, 0x02};
        PutLE32(h, static_cast<uint32_t>(au.size()));
        Append(h, Zeros(8));
        Append(s, h);
        Append(s, au);
    }
    return s;
}

Bytes Sanli(const VendorMedia& m)
{
    Bytes s;
    for (const Bytes& au : m.h264) {
        Bytes h = {0x00, 0x0D, 0x53, 0x54};
        PutLE32(h, static_cast<uint32_t>(au.size()));
        Append(h, Zeros(24));
        // Offset 15 lies in the zeros just appended, so this has to come after them; before that
        // the header is only 8 bytes long.
        h[15] = 1;
        Append(s, h);
        Append(s, au);
    }
    return s;
}

// An 8-byte text opens the stream once, then each access unit follows a 16-byte chunk head.
Bytes Lvff(const VendorMedia& m)
{
    Bytes s;
    AppendText(s, "LVFF");
    AppendText(s, "lvf ");
    for (size_t k = 0; k < m.h264.size(); ++k) {
        Bytes h;
        AppendText(h, "00dc");
        // The length also counts the time, the zero word and the rate behind it, 8 bytes in all: a
        // 1000-byte unit is written as 1008.
        PutLE32(h, static_cast<uint32_t>(m.h264[k].size() + 8));
        PutLE32(h, static_cast<uint32_t>(k * 40));
        PutLE16(h, 0);
        PutLE16(h, 25);
        Append(s, h);
        Append(s, m.h264[k]);
    }
    return s;
}

// Video and audio packets alternate, each behind a 24-byte header with the payload length at
// offset 16. It reads alaw[k] for every access unit, so there must be at least as many A-law
// frames.
Bytes Pu8000(const VendorMedia& m)
{
    Bytes s;
    for (size_t k = 0; k < m.h264.size(); ++k) {
        for (int audio = 0; audio < 2; ++audio) {
            const Bytes& p = audio ? m.alaw[k] : m.h264[k];
            Bytes h = {1, 0, 0, 0};
            PutLE32(h, 1);
            Append(h, Zeros(8));
            PutLE32(h, static_cast<uint32_t>(p.size()));
            Append(h, Zeros(4));
            // The byte at offset 21 is the only header field besides the length that tells video
            // (5) from audio (0).
            h[21] = audio ? 0 : 5;
            Append(s, h);
            Append(s, p);
        }
    }
    return s;
}

// No length is written anywhere, so a frame's end shows only by the head that follows it.
Bytes Zwsj(const VendorMedia& m)
{
    Bytes s;
    for (const Bytes& au : m.h264) {
        Append(s, {0x4A, 0x56, 0x00, 0x31, 'J', 'V', 'S', 1});
        Append(s, au);
    }
    Append(s, {0x4A, 0x56, 0x00, 0x31});  // the next head closes the last frame
    return s;
}

// Head sizes depend on the frame: 168 bytes with tag 00dc for a key frame, 64 bytes with 01dc for
// the others. The access unit has no length field of its own, and a 24-byte 03wb chunk follows
// each one.
Bytes Mdvrx(const VendorMedia& m)
{
    Bytes s;
    AppendText(s, "MDVRX");
    for (size_t k = 0; k < m.h264.size(); ++k) {
        const bool key = m.h264Key[k];
        Bytes h;
        AppendText(h, key ? "00dc" : "01dc");
        AppendText(h, "H264");
        Append(h, Zeros(key ? 160 : 56));
        Append(s, h);
        Append(s, m.h264[k]);
        Bytes audio;
        AppendText(audio, "03wb");
        Append(audio, Zeros(20));
        Append(s, audio);
    }
    return s;
}

Bytes HuangHe(const VendorMedia& m)
{
    Bytes s;
    for (size_t k = 0; k < m.h264.size(); ++k) {
        Bytes h = {0, 0, 1, 0x0B};
        // The header is 44 bytes long and the length counts from offset 12, so 32 header bytes are
        // included: a 1000-byte unit is written as 1032.
        PutLE32(h, static_cast<uint32_t>(m.h264[k].size() + 32));
        PutLE32(h, 0);
        PutLE32(h, 0x06070809);
        Append(h, Zeros(6));
        // The tests expect 640x360 on the frames although the access units carry their own size;
        // this is what headerSize in the table marks.
        PutLE16(h, 640);
        PutLE16(h, 360);
        PutLE16(h, 0);
        PutLE16(h, 15);
        Append(h, Zeros(6));
        PutLE32(h, static_cast<uint32_t>(1000 + k * 40));
        PutLE32(h, 0x0A0B0C0D);
        Append(s, h);
        Append(s, m.h264[k]);
    }
    return s;
}

// The stream header is 19 bytes and carries the video rate and the audio sample rate. EdgeCases
// removes exactly these 19 bytes, so a change of its size has to be made there too.
Bytes HengYi(const VendorMedia& m)
{
    Bytes s = {0, 0, 1, 0xC6};
    Append(s, Zeros(6));
    PutLE16(s, 30);
    PutLE16(s, 8000);
    Append(s, Zeros(5));
    for (size_t k = 0; k < m.h264.size(); ++k) {
        for (int audio = 0; audio < 2; ++audio) {
            const Bytes& p = audio ? m.alaw[k] : m.h264[k];
            Bytes h = {0, 0, 1, 0xC7};
            h.push_back(audio ? 8 : 1);
            Append(h, Zeros(9));
            // The length includes the four zero bytes that end the 22-byte packet header, so a
            // 160-byte A-law frame is written as 164.
            PutLE32(h, static_cast<uint32_t>(p.size() + 4));
            Append(h, Zeros(4));
            Append(s, h);
            Append(s, p);
        }
    }
    return s;
}

// Video and audio share the start code and a 28-byte base header; the word at offset 12 tells them
// apart, 1 for video and 16 for audio. The payload length is at offset 20 for video but at offset
// 24 for audio.
Bytes LangChi(const VendorMedia& m)
{
    Bytes s;
    for (size_t k = 0; k < m.h264.size(); ++k) {
        Bytes h = {0, 0, 1, 0xB3};
        PutLE32(h, static_cast<uint32_t>(k * 40));
        PutLE32(h, 0);
        PutLE32(h, 1);
        PutLE32(h, 0);
        PutLE32(h, static_cast<uint32_t>(m.h264[k].size()));
        PutLE32(h, 0);
        // From this text on, 60 more header bytes follow (13 + 7 + 4 + 4 + 2 + 2 + 28). The length
        // field leaves them out, and the tests count 28 + 60 = 88 header bytes per video frame.
        AppendText(h, "LAUNCHDIGITAL");
        Append(h, Zeros(7));
        AppendText(h, "H264");
        Append(h, Zeros(4));
        PutLE16(h, 320);
        PutLE16(h, 180);
        Append(h, Zeros(28));
        Append(s, h);
        Append(s, m.h264[k]);
        Bytes a = {0, 0, 1, 0xB3};
        PutLE32(a, static_cast<uint32_t>(k * 40));
        PutLE32(a, 0);
        PutLE32(a, 16);
        PutLE32(a, 0);
        PutLE32(a, 0);
        PutLE32(a, static_cast<uint32_t>(m.alaw[k].size()));
        Append(a, m.alaw[k]);
        Append(s, a);
    }
    return s;
}

// The 32-byte video header holds the sequence number at 12, the time at 16 and the length at 20.
// The audio part is a bare 4-byte mark with two A-law frames behind it.
Bytes Tdwy(const VendorMedia& m)
{
    Bytes s;
    for (size_t k = 0; k < m.h264.size(); ++k) {
        Bytes h = {0, 0, 0, 2};
        Append(h, Zeros(8));
        PutLE32(h, static_cast<uint32_t>(100 + k));
        PutLE32(h, static_cast<uint32_t>(k * 40));
        PutLE32(h, static_cast<uint32_t>(m.h264[k].size()));
        Append(h, Zeros(8));
        Append(s, h);
        Append(s, m.h264[k]);
        Append(s, {0, 1, 0xA0, 0});
        Append(s, m.alaw[k]);
        // Reads one frame ahead, so the A-law list must be at least one longer than the list of
        // access units.
        Append(s, m.alaw[k + 1]);
    }
    AppendText(s, "FEOF");
    return s;
}

Bytes Dali(const VendorMedia& m)
{
    Bytes s;
    AppendText(s, "DALI264");
    for (size_t k = 0; k < m.h264.size(); ++k) {
        Bytes h = {0x55, 0xAA, 0xAA, 0x55};
        Append(h, Zeros(10));
        h.push_back(0);
        // The time is a single byte in ticks of 10 ms: frame 2 writes 8 and the test expects 80.
        // From the 65th unit on the byte would wrap to 0.
        h.push_back(static_cast<uint8_t>(k * 4));
        // Seconds since 1970 that fall in 2023, which is why the test asks for a year of at least
        // 2023.
        PutBE32(h, 1700000000u);
        PutBE32(h, static_cast<uint32_t>(m.h264[k].size()));
        Append(s, h);
        Append(s, m.h264[k]);
    }
    return s;
}

// Each access unit is sent as two video fragments, and only the second has the 0x80 end flag at
// offset 12, so the analyzer has to join them. An odd size puts the extra byte in the second: 1001
// becomes 500 and 501.
Bytes H3c(const VendorMedia& m)
{
    Bytes s;
    auto packet = [&s](int kind, bool last, const Bytes& p) {
        Bytes h = {0x57, 0x13, 0, 0};
        Append(h, Zeros(20));
        h[12] = last ? 0x80 : 0;
        h[17] = static_cast<uint8_t>(kind);
        // The length field has 16 bits, so a fragment must stay below 65536 bytes.
        SetLE16(h, 18, static_cast<uint32_t>(p.size()));
        Append(s, h);
        Append(s, p);
    };
    for (size_t k = 0; k < m.h264.size(); ++k) {
        const Bytes& au = m.h264[k];
        const size_t half = au.size() / 2;
        packet(6, false, Bytes(au.begin(), au.begin() + static_cast<long>(half)));
        packet(6, true, Bytes(au.begin() + static_cast<long>(half), au.end()));
        packet(0, true, m.alaw[k]);
    }
    return s;
}

// An outer container: every packet has a 25-byte head with its kind at offset 4 and its length at
// offset 21. Kind 1 carries the media header and kind 2 a HIK group with one block.
Bytes Ssav(const VendorMedia& m)
{
    Bytes s;
    auto packet = [&s](uint8_t kind, const Bytes& p) {
        Bytes h;
        AppendText(h, "SSAV");
        h.push_back(kind);
        Append(h, Zeros(16));
        PutLE32(h, static_cast<uint32_t>(p.size()));
        Append(s, h);
        Append(s, p);
    };
    packet(0, Bytes(30, 0x11));  // nothing before the first packet of another kind
    // The media header goes before the first group, since the analyzer selects its inner format by
    // it; EdgeCases expects Selection() to be 144 for this one.
    packet(1, HikMediaIMKH(1, 0x100, 0x7111, 1, 8, 8000, 64000));
    for (size_t k = 0; k < m.h264.size(); ++k) {
        // The size word packs the width in the low half and the height in the high half: 320 and
        // 180 give 0x00B40140.
        Bytes g = HikGroup(static_cast<uint32_t>(k), 0x1001, 1, 320 | (180u << 16), m.h264Key[k] ? 0x1001 : 0x1004, 25, 0);
        Append(g, HikBlock(m.h264Key[k] ? 0x1003 : 0x1004, 0, m.h264[k]));
        packet(2, g);
    }
    return s;
}

Bytes Crearo(const VendorMedia& m)
{
    Bytes s;
    for (const Bytes& au : m.h264) {
        Bytes h;
        AppendText(h, "####");
        // The length covers the whole record: 13 header bytes, the access unit and the 4-byte
        // trailer, hence 17 more than the unit.
        PutBE32(h, static_cast<uint32_t>(au.size() + 17));
        Append(h, Zeros(5));
        Append(s, h);
        Append(s, au);
        Append(s, {0x40, 0x40, 0x40, 0x40});
    }
    return s;
}

// Records wrap single NAL units, not access units, so the analyzer has to group them itself.
Bytes DongYang(const VendorMedia& m)
{
    Bytes s;
    for (const Bytes& au : m.h264)
        for (const Bytes& nal : Nals(au)) {
            // The length counts the 4-byte start code and the unit, but not itself or the AB CD
            // mark. It has 16 bits, so a unit may have at most 65531 bytes.
            PutLE16(s, static_cast<uint32_t>(nal.size() + 4));
            Append(s, {0xAB, 0xCD, 0, 0, 0, 1});
            Append(s, nal);
        }
    return s;
}

Bytes Xgzt(const VendorMedia& m)
{
    Bytes s;
    for (const Bytes& au : m.h264) {
        Bytes h;
        AppendText(h, "AAAAAAAA");
        Append(h, Zeros(56));
        // Written at offset 64 and counting the access unit alone; neither the 72-byte header nor
        // the FF trailer is included.
        PutLE32(h, static_cast<uint32_t>(au.size()));
        PutLE32(h, 0);
        Append(s, h);
        Append(s, au);
        Append(s, {0xFF, 0xFF, 0xFF, 0xFF});
    }
    return s;
}

// One row drives both the stream test and the file test. `code` is the type the analyzer is opened
// with and the answer expected from the judge, and `encodetype` is the value expected on every
// video frame.
struct Format {
    const char* name;
    int code;
    std::function<Bytes(const VendorMedia&)> build;
    int encodetype;
    // kAu compares a frame with the source access unit byte for byte; kAllNals compares it with
    // the unit's NAL units rejoined behind 4-byte start codes.
    enum Body { kAu, kAllNals } body;
    bool headerSize;  // the picture size comes from the header, not the stream
    bool audio;       // one audio frame per access unit
};

// A row's position is its member number in the seed files, so a row inserted in the middle
// renumbers those behind it.
const Format kFormats[] = {
    {"DVR", 139, Dvr, 2, Format::kAu, false, false},
    {"SANLI", 143, Sanli, 2, Format::kAu, false, false},
    {"LVFF", 134, Lvff, 2, Format::kAu, false, false},
    {"PU8000", 138, Pu8000, 2, Format::kAu, false, true},
    {"ZWSJ", 142, Zwsj, 2, Format::kAu, false, false},
    {"MDVRX", 137, Mdvrx, 2, Format::kAu, false, false},
    {"HUANGHE", 130, HuangHe, 2, Format::kAu, true, false},
    {"HENGYI", 129, HengYi, 2, Format::kAu, false, true},
    {"LANGCHI", 131, LangChi, 2, Format::kAu, false, true},
    {"TDWY", 132, Tdwy, 2, Format::kAu, false, true},
    {"DALI", 133, Dali, 2, Format::kAu, false, false},
    {"H3C", 135, H3c, 2, Format::kAu, false, true},
    {"SSAV", 149, Ssav, 129, Format::kAu, false, false},
    {"CREARO", 154, Crearo, 4, Format::kAu, false, false},
    {"DONGYANG", 153, DongYang, 4, Format::kAllNals, false, false},
    {"XGZT", 157, Xgzt, 4, Format::kAu, false, false},
};

TEST(VendorStreams, EveryFormatGivesItsAccessUnitsAtEveryCut)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Bytes s = f.build(m);
        DumpSeed("misc", f.name, static_cast<int>(&f - kFormats), s);
        // The piece is the whole stream, so this run checks the content alone; cuts are left to
        // ExpectCutInvariant below.
        const auto frames = RunVendor(f.code, s, s.size());
        const auto video = OfKind(frames, 1);
        // An ASSERT, because the loop indexes the source lists by the frame's number.
        ASSERT_EQ(video.size(), m.h264.size());
        for (size_t k = 0; k < video.size(); ++k) {
            const auto& r = video[k]->record;
            EXPECT_EQ(r.valid, 0) << k;
            EXPECT_EQ(r.encodetype, f.encodetype) << k;
            EXPECT_EQ(r.framesubtype, m.h264Key[k] ? 0 : 1) << k;
            EXPECT_EQ(r.deinterlace, 2) << k;
            if (f.headerSize) {
                EXPECT_EQ(r.width, 640) << k;
            } else {
                EXPECT_EQ(r.width, m.width) << k;
                EXPECT_EQ(r.height, m.height) << k;
            }
            // DONGYANG records lose the original start codes, so a unit that had a 3-byte code
            // comes back with 4 bytes. Rebuilding the expected body the same way makes the two
            // comparable.
            const Bytes expect = f.body == Format::kAu ? m.h264[k] : KeepNals(m.h264[k], {1, 5, 6, 7, 8, 9});
            EXPECT_EQ(video[k]->body, expect) << k;
        }
        if (f.audio) {
            const auto audio = OfKind(frames, 2);
            ASSERT_EQ(audio.size(), m.h264.size());
            for (size_t k = 0; k < audio.size(); ++k) {
                // Only TDWY puts two A-law frames behind one mark, which come back as a single
                // 320-byte audio frame.
                if (f.code == 132) {
                    Bytes two = m.alaw[k];
                    Append(two, m.alaw[k + 1]);
                    EXPECT_EQ(audio[k]->body, two);
                } else {
                    EXPECT_EQ(audio[k]->body, m.alaw[k]) << k;
                }
            }
        }
        ExpectCutInvariant(f.code, s);
        // The judge has no mark for DONGYANG: its streams are opened by type only.
        if (f.code != 153) {
            EXPECT_EQ(JudgeType(s), f.code);
        }
    }
}

TEST(VendorStreams, TdwyTakesH265Too)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    VendorMedia hevc = m;
    // The builders used here read only the h264 and alaw lists, so swapping the list is enough.
    // h264Key still describes the H.264 units and must not be used with this copy.
    hevc.h264 = m.h265;
    const Bytes s = Tdwy(hevc);
    const auto frames = RunVendor(132, s, s.size());
    const auto video = OfKind(frames, 1);
    ASSERT_EQ(video.size(), m.h265.size());
    for (size_t k = 0; k < video.size(); ++k) {
        EXPECT_EQ(video[k]->record.encodetype, 12) << k;
        EXPECT_EQ(video[k]->record.width, 352) << k;
        EXPECT_EQ(video[k]->record.height, 200) << k;
        EXPECT_EQ(video[k]->body, m.h265[k]) << k;
    }
    EXPECT_EQ(video[0]->record.framesubtype, 0);
    // The other members take H.265 for no codec: DVR leaves it without a parser.
    const Bytes d = Dvr(hevc);
    const auto dvr = RunVendor(139, d, d.size());
    // Frames are still cut by the header's length, so their number is right even where no codec is
    // recognised.
    ASSERT_EQ(dvr.size(), m.h265.size());
    EXPECT_EQ(dvr[0].record.encodetype, 0);
}

TEST(VendorStreams, FormatFieldsBeyondTheStream)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    // HUANGHE: rate, time and size from the header; LVFF: rate and time; TDWY: the
    // header's sequence number; HENGYI: rates from its stream header; DALI: tick time
    // and calendar.
    auto frames = RunVendor(130, HuangHe(m), 1 << 20);
    EXPECT_EQ(frames[0].record.rate, 15);
    EXPECT_EQ(frames[1].record.timestamp, 1040);
    EXPECT_EQ(frames[1].record.height, 360);
    frames = RunVendor(134, Lvff(m), 1 << 20);
    EXPECT_EQ(frames[2].record.timestamp, 80);
    frames = RunVendor(132, Tdwy(m), 1 << 20);
    // The pointers in `video` lead into `frames`, so they must not be used after `frames` is
    // assigned again.
    auto video = OfKind(frames, 1);
    EXPECT_EQ(video[3]->record.frameseq, 103);
    EXPECT_EQ(video[3]->record.timestamp, 120);
    EXPECT_EQ(OfKind(frames, 2)[0]->record.encodetype, 14);
    frames = RunVendor(129, HengYi(m), 1 << 20);
    EXPECT_EQ(OfKind(frames, 1)[0]->record.rate, 30);
    EXPECT_EQ(OfKind(frames, 2)[0]->record.samplespersec, 8000);
    frames = RunVendor(133, Dali(m), 1 << 20);
    EXPECT_EQ(frames[2].record.timestamp, 80);
    EXPECT_GE(frames[2].record.year, 2023);
    frames = RunVendor(131, LangChi(m), 1 << 20);
    EXPECT_EQ(OfKind(frames, 2)[1]->record.timestamp, 40);
    // 88 is the size of the video header: 28 base bytes and the 60 that begin with the
    // LAUNCHDIGITAL text.
    EXPECT_EQ(OfKind(frames, 1)[1]->record.framedatalen, static_cast<int>(m.h264[1].size()) + 88);
}

TEST(VendorStreams, EdgeCases)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    // DALI without a marker reads the 24-byte header; a marker switches to 16 bytes.
    {
        Bytes s = Dali(m);
        // Drops the 7 characters of DALI264, so the stream starts at the first frame header.
        s.erase(s.begin(), s.begin() + 7);
        // The analyzer is made here instead of through RunVendor, so that it can be asked about
        // its variant after the run.
        CDaliStream dali;
        const auto frames = RunAnalyzer(dali, s, s.size());
        EXPECT_EQ(OfKind(frames, 1).size(), m.h264.size());
        EXPECT_FALSE(dali.IsMpeg4Variant());
        Bytes mp4;
        AppendText(mp4, "DALIMP4");
        const Bytes m4 = {0, 0, 1, 0xB6, 0x10, 0x20};
        // The short header has 16 bytes, with a 16-bit big-endian length at offset 14 in place of
        // the 32-bit one at offset 20.
        Bytes h = {0x55, 0xAA, 0xAA, 0x55};
        Append(h, Zeros(9));
        h.push_back(0);
        PutBE16(h, static_cast<uint32_t>(m4.size()));
        Append(mp4, h);
        Append(mp4, m4);
        Append(mp4, {0x55, 0xAA, 0xAA, 0x55});
        Append(mp4, Zeros(20));
        CDaliStream d2;
        const auto f2 = RunAnalyzer(d2, mp4, mp4.size());
        EXPECT_TRUE(d2.IsMpeg4Variant());
        ASSERT_FALSE(f2.empty());
        EXPECT_EQ(f2[0].record.encodetype, 1);
        EXPECT_EQ(f2[0].body, m4);
    }
    // HENGYI without its stream header still parses; the rates stay 0.
    {
        Bytes s = HengYi(m);
        s.erase(s.begin(), s.begin() + 19);
        const auto frames = RunVendor(129, s, s.size());
        ASSERT_EQ(OfKind(frames, 1).size(), m.h264.size());
        EXPECT_EQ(OfKind(frames, 2)[0]->record.samplespersec, 0);
    }
    // A P frame before any I frame has no codec or picture size.
    {
        Bytes s;
        // Starts at unit 1 to leave out the opening key frame, from which the analyzer would learn
        // the codec and the size.
        for (size_t k = 1; k < 3; ++k) {
            Bytes h = {0x10, 0x00, 0x09, 0x02};
            PutLE32(h, static_cast<uint32_t>(m.h264[k].size()));
            Append(h, Zeros(8));
            Append(s, h);
            Append(s, m.h264[k]);
        }
        const auto frames = RunVendor(139, s, s.size());
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].record.encodetype, 0);
        EXPECT_EQ(frames[0].record.width, 0);
    }
    // PU8000: a second word other than 1 gives an 8-byte record with valid 2.
    {
        // The eight bytes checked below are followed by 24 zeros that belong to no packet; the
        // scan has to pass them and still find every good frame.
        Bytes s = {1, 0, 0, 0, 2, 0, 0, 0};
        Append(s, Zeros(24));
        Append(s, Pu8000(m));
        const auto frames = RunVendor(138, s, s.size());
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].record.valid, 2);
        EXPECT_EQ(frames[0].record.framedatalen, 8);
        EXPECT_EQ(OfKind(frames, 1).size(), m.h264.size());
    }
    // H3C: video fragments that never end deliver audio only.
    {
        Bytes s = H3c(m);
        // Steps from header to header by the length at offset 18, so payload bytes that look like
        // a header are not changed. Audio packets keep their end flag.
        for (size_t at = 0; at + 24 <= s.size();) {
            if (s[at] == 0x57 && s[at + 1] == 0x13 && s[at + 17] == 6) s[at + 12] = 0;
            at += 24 + (s[at + 18] | (s[at + 19] << 8));
        }
        const auto frames = RunVendor(135, s, s.size());
        EXPECT_TRUE(OfKind(frames, 1).empty());
        EXPECT_EQ(OfKind(frames, 2).size(), m.h264.size());
    }
    // SSAV: packets of kind 0 only deliver nothing; the selection follows the media header.
    {
        Bytes s = Ssav(m);
        CSsavStream ssav;
        const auto frames = RunAnalyzer(ssav, s, s.size());
        EXPECT_EQ(ssav.Selection(), 144);
        EXPECT_EQ(frames.size(), m.h264.size());
        Bytes zeros;
        for (int k = 0; k < 3; ++k) {
            AppendText(zeros, "SSAV");
            zeros.push_back(0);
            Append(zeros, Zeros(16));
            PutLE32(zeros, 10);
            Append(zeros, Zeros(10));
        }
        EXPECT_TRUE(RunVendor(149, zeros, zeros.size()).empty());
    }
    // DONGYANG: a start code whose record would begin before the data is passed over; the
    // records behind it are read.
    {
        // A record has 4 bytes before its start code, 2 of length and 2 of mark. Here the start
        // code is at offset 0, so the record would begin at -4.
        Bytes s = {0, 0, 0, 1, 0x09, 0x10, 0x20, 0x30};
        Append(s, DongYang(m));
        const auto frames = RunVendor(153, s, s.size());
        const auto video = OfKind(frames, 1);
        ASSERT_EQ(video.size(), m.h264.size());
        EXPECT_EQ(video[0]->body, KeepNals(m.h264[0], {1, 5, 6, 7, 8, 9}));
    }
    // LANGCHI: "LAUNCHDIGITAL" makes a video frame 60 bytes longer.
    {
        Bytes s = LangChi(m);
        const auto all = RunVendor(131, s, s.size());  // OfKind points into it
        const auto with = OfKind(all, 1);
        ASSERT_FALSE(with.empty());
        EXPECT_EQ(with[0]->record.framedatalen, static_cast<int>(m.h264[0].size()) + 88);
    }
}

TEST(VendorStreams, LengthsThatWouldNotAdvanceOrReachOutside)
{
    // Headers whose lengths are absurd or tiny, in front of a good frame: the scan always
    // moves on and the good frame is found; nothing is read outside the data.
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    struct Bad {
        int code;
        Bytes head;
        std::function<Bytes(const VendorMedia&)> good;
    };
    auto le32 = [](uint32_t v) {
        Bytes b;
        PutLE32(b, v);
        return b;
    };
    // The length 2 is below the 17 bytes that a record's own header and trailer take, so the
    // payload size would come out as -15.
    Bytes crearo = {'#', '#', '#', '#', 0, 0, 0, 2};
    Append(crearo, Zeros(5));
    Bytes dvr = {0x10, 0x00, 0x09, 0x02};
    // Adding the 16-byte header to this length wraps in 32 bits to 8, which would look like a
    // short valid record; read as a signed number it is -8.
    Append(dvr, le32(0xFFFFFFF8u));
    Append(dvr, Zeros(8));
    Bytes hengyi = {0, 0, 1, 0xC7, 1};
    Append(hengyi, Zeros(9));
    // A good packet counts at least the 4 bytes that end its header, so 2 would leave a payload of
    // -2.
    Append(hengyi, le32(2));
    Append(hengyi, Zeros(4));
    Bytes lvff;
    AppendText(lvff, "00dc");
    // Less than the 8 header bytes the length has to include, so the payload would be -5.
    Append(lvff, le32(3));
    Append(lvff, Zeros(8));
    Bytes xgzt;
    AppendText(xgzt, "AAAAAAAA");
    Append(xgzt, Zeros(56));
    // As a signed number this is -16. The word behind it, 0 in good records, is set to the largest
    // positive value.
    Append(xgzt, le32(0xFFFFFFF0u));
    Append(xgzt, le32(0x7FFFFFFF));
    const Bad cases[] = {
        {154, crearo, Crearo}, {139, dvr, Dvr}, {129, hengyi, HengYi}, {134, lvff, Lvff}, {157, xgzt, Xgzt},
    };
    for (const Bad& c : cases) {
        Bytes s = c.head;
        Append(s, c.good(m));
        const auto frames = RunVendor(c.code, s, s.size());
        // The exact count shows two things: no good frame is swallowed by the bad header, and the
        // bad header yields no video frame of its own.
        EXPECT_EQ(OfKind(frames, 1).size(), m.h264.size()) << c.code;
        ExpectCutInvariant(c.code, s);
    }
}

TEST(VendorJudge, FactoriesCreateEveryVendorAnalyzer)
{
    for (int code : {129, 130, 131, 132, 133, 134, 135, 137, 138, 139, 142, 143, 144, 145, 146, 147, 148, 149, 150,
                     152, 153, 154, 157}) {
        // The pointer is owned here, so each analyzer is freed before the next code is tried.
        std::unique_ptr<IStreamAnalzyer> a(CParserCreator::CreateStreamAnalyzer(code));
        ASSERT_NE(a, nullptr) << code;
        EXPECT_EQ(a->GetStreamType(), code);
        CollectSink sink;
        // Null input must be refused with a return code, not dereferenced. Type 147 answers 16,
        // the other types 6.
        EXPECT_EQ(a->ParseData(nullptr, &sink), code == 147 ? 16 : 6) << code;
    }
}

TEST(VendorJudge, StandardStreamsAreNotTakenForVendorFormats)
{
    struct Std {
        const char* name;
        const char* args;
        int type;
    };
    // The last number is the type the judge must name. JudgeType stops at the first non-zero
    // answer, so a vendor type claimed too early fails the test even if a later piece would settle
    // it.
    const Std streams[] = {
        {"vendor_std.ts", "-f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine=sample_rate=8000 -t 1 -c:v libx264 -c:a aac -f mpegts", 12},
        {"vendor_std.mpg", "-f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video -c:a mp2 -f vob", 7},
        {"vendor_std.avi", "-f lavfi -i testsrc=size=320x180:rate=25 -t 1 -c:v mpeg4 -f avi", 14},
        {"vendor_std.wav", "-f lavfi -i sine=sample_rate=8000 -t 1 -c:a pcm_alaw -f wav", 17},
        {"vendor_std.flv", "-f lavfi -i testsrc=size=320x180:rate=25 -t 1 -c:v flv -f flv", 18},
        {"vendor_std.264", "-f lavfi -i testsrc=size=320x180:rate=25 -t 1 -c:v libx264 -f h264", 22},
        {"vendor_std.265", "-f lavfi -i testsrc=size=320x180:rate=25 -t 1 -c:v libx265 -x265-params log-level=error -f hevc", 23},
        {"vendor_std.m2v", "-f lavfi -i testsrc=size=320x180:rate=25 -t 1 -c:v mpeg2video -f mpeg2video", 25},
    };
    for (const Std& s : streams) {
        const std::string path = MakeMedia(s.name, s.args);
        ASSERT_FALSE(path.empty()) << s.name;
        EXPECT_EQ(JudgeType(ReadFile(path)), s.type) << s.name;
    }
}

} // namespace

// The formats with a file class, stored in files: indexed through the FS_ file functions
// and read back frame by frame with the access units the streams carry.
TEST(VendorFiles, IndexedAndReadBack)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    for (const Format& f : kFormats) {
        // Leaves eleven of the formats: SSAV, CREARO, DONGYANG and XGZT lie above 143, and H3C is
        // 135.
        if (f.code > 143 || f.code == 135) continue;  // types without a file class
        SCOPED_TRACE(f.name);
        const std::string path = fstest::WorkDir() + "/vendor_" + f.name + ".bin";
        fstest::WriteFile(path, f.build(m));
        fstest::FileRun run;
        ASSERT_TRUE(fstest::IndexFile(path, run, f.code));
        std::vector<const fstest::IndexedFrame*> video;
        for (const auto& fr : run.frames)
            if (fr.info.frametype == 1) video.push_back(&fr);
        ASSERT_EQ(video.size(), m.h264.size());
        for (size_t k = 0; k < video.size(); ++k) {
            Tarvo::FrameSift::FS_FRAME_INFO info;
            Bytes body;
            // Read-back goes by the frame's index in the file, not by k: audio frames are indexed
            // too, so in a format with audio the second video frame need not have index 1.
            ASSERT_EQ(fstest::ReadBack(run.handle, video[k]->index.index, info, nullptr, &body), 0) << k;
            EXPECT_EQ(body, video[k]->body) << k;
            // Compared with the source as well, since the indexed and the read-back body could
            // agree and both be wrong.
            EXPECT_EQ(body, m.h264[k]) << k;
        }
        EXPECT_EQ(run.summaries, 1);
        EXPECT_EQ(run.summary.videocount, m.h264.size());
        FS_Destroy(run.handle);
    }
}
}  // namespace VendorStreamTest_cpp
