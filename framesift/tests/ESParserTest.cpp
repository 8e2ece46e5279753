// Elementary-stream parsers against ffprobe on streams ffmpeg and cjpeg make at test time,
// and against hand-built headers where no outside producer exists.
#include <gtest/gtest.h>

#include <map>

#include "TestSupport.h"
#include "ESParse/BitReader.h"
#include "ESParse/ESParser.h"
#include "ESParse/FLV1ESParser.h"
#include "ESParse/H263ESParser.h"
#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/SvacESParser.h"

// This file's own names, apart from the other test sources built with it.
namespace ESParserTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
using Bytes = std::vector<uint8_t>;

namespace {



int TypeOf(const std::string& pict)
{
    if (pict == "I") return 0;
    if (pict == "P") return 1;
    if (pict == "B") return 2;
    return -1;
}

int WholeRate(const std::string& fraction)
{
    const size_t slash = fraction.find('/');
    if (slash == std::string::npos) return std::atoi(fraction.c_str());
    const long num = std::atol(fraction.substr(0, slash).c_str());
    const long den = std::atol(fraction.substr(slash + 1).c_str());
    return den ? static_cast<int>(num / den) : 0;
}

// Makes a stream with ffmpeg into the work folder; empty when ffmpeg fails.
std::string Make(const std::string& name) { return Fixture(name); }

// Cuts a stream at start codes 00 00 01 xx with xx in `cuts`; a piece without a picture
// code joins the next piece.
std::vector<Bytes> CutAtStartCodes(const Bytes& s, const std::vector<uint8_t>& cuts, uint8_t picture)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 &&
            std::find(cuts.begin(), cuts.end(), s[i + 3]) != cuts.end())
            at.push_back(i);
    std::vector<Bytes> pieces;
    Bytes pending;
    for (size_t k = 0; k < at.size(); ++k) {
        const size_t end = k + 1 < at.size() ? at[k + 1] : s.size();
        pending.insert(pending.end(), s.begin() + static_cast<long>(at[k]), s.begin() + static_cast<long>(end));
        bool hasPicture = false;
        for (size_t i = 0; i + 3 < pending.size(); ++i)
            if (pending[i] == 0 && pending[i + 1] == 0 && pending[i + 2] == 1 && pending[i + 3] == picture) hasPicture = true;
        if (hasPicture) {
            pieces.push_back(pending);
            pending.clear();
        }
    }
    return pieces;
}

// Cuts at 00 00 8x (H.263 and Sorenson picture start codes).
std::vector<Bytes> CutAtPictureStart(const Bytes& s)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xF8) == 0x80) at.push_back(i);
    std::vector<Bytes> pieces;
    for (size_t k = 0; k < at.size(); ++k) {
        const size_t end = k + 1 < at.size() ? at[k + 1] : s.size();
        pieces.emplace_back(s.begin() + static_cast<long>(at[k]), s.begin() + static_cast<long>(end));
    }
    return pieces;
}

struct Expect {
    std::vector<ProbeFrame> frames;
    int rate = 0;
};

Expect Probe(const std::string& path)
{
    Expect e;
    e.frames = ProbeFrames(path);
    e.rate = WholeRate(ProbeRate(path));
    return e;
}

void CheckFrames(CESParser& parser, const std::vector<Bytes>& units, const Expect& e, bool checkRate, bool checkType = true)
{
    ASSERT_FALSE(units.empty());
    ASSERT_EQ(units.size(), e.frames.size());
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        FS_FRAME_RECORD r{};
        parser.ParseFrameInfo(units[i].data(), static_cast<int>(units[i].size()), &r);
        EXPECT_EQ(r.width, e.frames[i].width);
        EXPECT_EQ(r.height, e.frames[i].height);
        if (checkType) {
            EXPECT_EQ(r.framesubtype, TypeOf(e.frames[i].pictType));
        }
        if (checkRate) {
            EXPECT_EQ(r.rate, e.rate);
        }
    }
}

} // namespace

TEST(BitReader, ExpGolombAndEdges)
{
    // Bits 1 010 011 00100 then 1-bits: ue 0, 1, 2, 3.
    const uint8_t b[] = {0xA6, 0x40};
    CBitReader r;
    r.Init(b, 2);
    EXPECT_EQ(r.GetBitPos(), 0u);
    EXPECT_EQ(r.ReadUE(), 0u);
    EXPECT_EQ(r.ReadUE(), 1u);
    EXPECT_EQ(r.ReadUE(), 2u);
    EXPECT_EQ(r.ReadUE(), 3u);
    r.Init(b, 2);
    EXPECT_EQ(r.ReadSE(), 0);
    EXPECT_EQ(r.ReadSE(), 1);
    EXPECT_EQ(r.ReadSE(), -1);
    EXPECT_EQ(r.ReadSE(), 2);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    r.Init(five, 5);
    EXPECT_EQ(r.ReadBits(32), 0x01020304u);
    EXPECT_EQ(r.ReadBits(16), 0x05FFu);  // past the end: 1-bits
    r.Init(five, 5);
    r.ReadBits(12);
    r.ByteAlign();
    EXPECT_EQ(r.GetBitPos(), 16u);
    EXPECT_EQ(r.GetLength(), 5u);
    CBitReader empty;
    empty.Init(nullptr, 10);
    EXPECT_EQ(empty.ReadBits(8), 0xFFu);
    EXPECT_EQ(empty.ReadUE(), 0u);
}

TEST(ESHelpers, DetectAdtsAndParserChoice)
{
    struct Case {
        Bytes b;
        int type;
    } cases[] = {
        {{0, 0, 0, 1, 0x67, 0x42}, 1}, {{0, 0, 0, 1, 0x40, 0x01}, 2}, {{0, 0, 1, 0xB3, 0x10}, 3},
        {{0, 0, 1, 0xB6, 0x10}, 0},    {{0, 0, 1, 0xB0, 0x10}, 0},    {{0, 0, 1, 0x41, 0x9A}, 1},
        {{1, 2, 3, 4, 5, 6}, -1},      {{0, 0, 1}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectVideoESType(c.b.data(), static_cast<int>(c.b.size())), c.type);
    EXPECT_EQ(DetectVideoESType(nullptr, 10), -1);

    FS_FRAME_RECORD r{};
    const uint8_t adts[7] = {0xFF, 0xF1, 0x4C, 0x80, 0, 0, 0};  // index 3, two channels
    EXPECT_EQ(ParseADTSHeader(adts, 6, &r), 6);
    EXPECT_EQ(r.samplespersec, 0);
    EXPECT_EQ(ParseADTSHeader(adts, 7, &r), 0);
    EXPECT_EQ(r.samplespersec, 48000);
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(ParseADTSHeader(nullptr, 7, &r), 16);

    CESParser* p = nullptr;
    SelectESParser(p, 4);
    CESParser* first = p;
    ASSERT_NE(p, nullptr);
    SelectESParser(p, 4);
    EXPECT_EQ(p, first);
    SelectESParser(p, 2);
    EXPECT_EQ(p, first);
    SelectESParser(p, 12);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetEncodeType(), 12);
    SelectESParser(p, 77);
    EXPECT_EQ(p, nullptr);
}

TEST(PrivateFrameRate, FourLayouts)
{
    struct Case {
        Bytes b;
        int rate;
        int flag;
    } cases[] = {
        {{0x00, 0xC8, 0x88, 0x80, 50, 0x00, 1, 0}, 25, 0},  // 100 / 4
        {{0x00, 0x86, 0x00, 0x00, 12 << 2, 0, 0, 0}, 12, 0},
        {{0x00, 0x86, 0x00, 0x01, 0x00, 0, 0, 0}, 25, 0},  // 64: above 30
        {{0x00, 0xC8, 0x08, 0x80, 0x0C, 0x80, 0, 0}, 25, 0},
        {{0x00, 0xCA, 0, 0, 0, 15 << 3, 0, 0}, 15, 1},
        {{0x05, 0x11, 0, 0, 0, 0, 0, 0}, 7, 0},
    };
    for (const auto& c : cases) {
        FS_FRAME_RECORD r{};
        r.rate = 7;
        int flag = 0;
        ParsePrivateFrameRate(c.b.data(), static_cast<int>(c.b.size()), &r, &flag);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(flag, c.flag);
    }
}

struct H264Case {
    const char* name;
    const char* args;
    bool checkType;
};

class H264Streams : public ::testing::TestWithParam<H264Case> {};

TEST_P(H264Streams, MatchFfprobe)
{
    const auto& c = GetParam();
    const std::string path = Make(std::string("es_") + c.name + ".264");
    ASSERT_FALSE(path.empty());
    const Bytes s = ReadFile(path);
    const auto units = SplitAtDelimiters(s, false);
    const Expect e = Probe(path);
    CH264ESParser parser;
    CheckFrames(parser, units, e, true, c.checkType);
    // The size straight from the SPS, as the KLAV analyzer reads it.
    int w = 0, h = 0;
    ASSERT_TRUE(parser.GetPicSize(units[0].data(), static_cast<int>(units[0].size()), &w, &h));
    EXPECT_EQ(w, e.frames[0].width);
    EXPECT_EQ(h, e.frames[0].height);
    EXPECT_TRUE(parser.HasPicture(units[0].data(), static_cast<int>(units[0].size())));
    EXPECT_TRUE(parser.IsFrameStart(units[1].data(), static_cast<int>(units[1].size())));
    EXPECT_EQ(parser.GetFrameType(units[0].data(), static_cast<int>(units[0].size())), 0);
    const int structure = parser.GetPicStructure(units[0].data(), static_cast<int>(units[0].size()));
    EXPECT_EQ(structure, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, H264Streams,
    ::testing::Values(
        H264Case{"progressive", "", true},
        H264Case{"cropped", "", true},
        H264Case{"interlaced", "", true},
        H264Case{"yuv444", "", true},
        H264Case{"yuv422", "", true},
        H264Case{"bframes", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(H264Parser, BFramesComeOutInDecodeOrder)
{
    const std::string path = Make("es_bframes.264");
    ASSERT_FALSE(path.empty());
    const auto units = SplitAtDelimiters(ReadFile(path), false);
    std::map<int, int> ours, theirs;
    CH264ESParser parser;
    for (const auto& u : units) {
        FS_FRAME_RECORD r{};
        parser.ParseFrameInfo(u.data(), static_cast<int>(u.size()), &r);
        ++ours[r.framesubtype];
    }
    for (const auto& f : ProbeFrames(path)) ++theirs[TypeOf(f.pictType)];
    EXPECT_EQ(ours, theirs);
    EXPECT_GT(ours[2], 0);
}

TEST(H264Parser, FieldPairsAndMissingTiming)
{
    // Hand-built: SPS (baseline, 176x144, frame_mbs_only 0, no VUI), PPS, then two field
    // slices I + P of one frame, then a P field pair.
    // Bits are assembled with a small writer.
    struct W {
        Bytes b;
        int bit = 0;
        void Put(uint32_t v, int n)
        {
            for (int i = n - 1; i >= 0; --i) {
                if (bit == 0) b.push_back(0);
                if ((v >> i) & 1) b.back() |= static_cast<uint8_t>(0x80 >> bit);
                bit = (bit + 1) & 7;
            }
        }
        void UE(uint32_t v)
        {
            int len = 0;
            while ((v + 1) >> (len + 1)) ++len;
            Put(0, len);
            Put(v + 1, len + 1);
        }
        void Trail()
        {
            Put(1, 1);
            while (bit) Put(0, 1);
        }
    };
    W sps;
    sps.Put(66, 8);
    sps.Put(0, 8);
    sps.Put(30, 8);
    sps.UE(0);    // id
    sps.UE(0);    // log2_max_frame_num_minus4
    sps.UE(2);    // poc type 2
    sps.UE(1);    // max refs
    sps.Put(0, 1);
    sps.UE(10);   // 176 wide
    sps.UE(4);    // 5 map units: 160 lines as fields
    sps.Put(0, 1);  // frame_mbs_only 0
    sps.Put(0, 1);  // mb_adaptive
    sps.Put(1, 1);  // direct_8x8
    sps.Put(0, 1);  // no cropping
    sps.Put(0, 1);  // no VUI
    sps.Trail();
    auto slice = [](uint32_t type, bool bottom) {
        W s;
        s.UE(0);
        s.UE(type);
        s.UE(0);
        s.Put(0, 4);  // frame_num
        s.Put(1, 1);  // field_pic_flag
        s.Put(bottom ? 1 : 0, 1);
        s.Trail();
        return s.b;
    };
    auto nal = [](uint8_t header, const Bytes& payload) {
        Bytes b{0, 0, 0, 1, header};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    Bytes first = nal(0x67, sps.b);
    for (const Bytes& part : {nal(0x65, slice(7, false)), nal(0x61, slice(5, true))}) first.insert(first.end(), part.begin(), part.end());
    Bytes second = nal(0x61, slice(5, false));
    const Bytes more = nal(0x61, slice(5, true));
    second.insert(second.end(), more.begin(), more.end());
    CH264ESParser p;
    FS_FRAME_RECORD r{};
    p.ParseFrameInfo(first.data(), static_cast<int>(first.size()), &r);
    EXPECT_EQ(r.framesubtype, 0);
    EXPECT_EQ(r.picturestructure, 3);
    EXPECT_EQ(r.width, 176);
    EXPECT_EQ(r.height, 160);
    EXPECT_EQ(r.rate, 25);
    FS_FRAME_RECORD q{};
    p.ParseFrameInfo(second.data(), static_cast<int>(second.size()), &q);
    EXPECT_EQ(q.framesubtype, 1);
    EXPECT_EQ(q.width, 176);
    EXPECT_EQ(p.GetPicStructure(more.data(), static_cast<int>(more.size())), 2);
}

TEST(H264Parser, HighProfile444ScalingListsAndCropUnits)
{
    // 4:4:4 SPS with a sequence scaling matrix: twelve list flags (ITU-T H.264 7.3.2.1.1),
    // one list sent, then cropping in 4:4:4 units and timing 60000/1001.
    BitWriter w;
    w.Put(244, 8);
    w.Put(0, 8);
    w.Put(40, 8);
    w.UE(0);
    w.UE(3);       // chroma_format_idc 4:4:4
    w.Put(0, 1);   // separate_colour_plane_flag
    w.UE(0);
    w.UE(0);
    w.Put(0, 1);
    w.Put(1, 1);   // seq_scaling_matrix_present_flag
    for (int i = 0; i < 12; ++i) {
        w.Put(i == 9 ? 1 : 0, 1);
        if (i == 9) {
            w.UE(0);  // delta_scale 0 ... all 64 entries repeat 8
            for (int k = 1; k < 64; ++k) w.UE(0);
        }
    }
    w.UE(0);       // log2_max_frame_num_minus4
    w.UE(2);       // poc type 2
    w.UE(1);
    w.Put(0, 1);
    w.UE(19);      // 320 wide
    w.UE(11);      // 192 high
    w.Put(1, 1);   // frame_mbs_only
    w.Put(1, 1);
    w.Put(1, 1);   // cropping
    w.UE(0);
    w.UE(0);
    w.UE(0);
    w.UE(12);      // 12 lines in 4:4:4 units
    w.Put(1, 1);   // VUI
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put(1, 1);   // timing
    w.Put(1001, 32);
    w.Put(60000, 32);
    w.Put(1, 1);
    w.Put(1, 1);
    w.Put(0, 7);
    Bytes unit{0, 0, 0, 1, 0x67};
    // Emulation prevention, as a writer must insert it.
    int zeros = 0;
    for (uint8_t b : w.b) {
        if (zeros >= 2 && b <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    CH264ESParser p;
    H264SpsInfo sps;
    EXPECT_EQ(p.ParseSPS(unit.data(), static_cast<int>(unit.size()), &sps), 0);
    EXPECT_EQ(sps.width, 320);
    EXPECT_EQ(sps.height, 180);
    EXPECT_EQ(sps.rate, 29);
}

TEST(H265Parser, MatchesFfprobe)
{
    const std::string path = Make("es.265");
    ASSERT_FALSE(path.empty());
    const auto units = SplitAtDelimiters(ReadFile(path), true);
    const Expect e = Probe(path);
    CH265ESParser parser;
    CheckFrames(parser, units, e, true);
    int w = 0, h = 0;
    ASSERT_TRUE(parser.GetPicSize(units[0].data(), static_cast<int>(units[0].size()), &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);  // coded 368 lines, cut by the conformance window
    EXPECT_TRUE(parser.HasPicture(units[1].data(), static_cast<int>(units[1].size())));
    EXPECT_TRUE(parser.IsFrameStart(units[1].data(), static_cast<int>(units[1].size())));
    EXPECT_EQ(parser.GetFrameType(units[1].data(), static_cast<int>(units[1].size())), 1);
}

TEST(H265Parser, BFramesAndTypes)
{
    const std::string path = Make("es_b.265");
    ASSERT_FALSE(path.empty());
    const auto units = SplitAtDelimiters(ReadFile(path), true);
    std::map<int, int> ours, theirs;
    CH265ESParser parser;
    for (const auto& u : units) {
        FS_FRAME_RECORD r{};
        parser.ParseFrameInfo(u.data(), static_cast<int>(u.size()), &r);
        ++ours[r.framesubtype];
        EXPECT_EQ(r.width, 320);
        EXPECT_EQ(r.rate, 25);
    }
    for (const auto& f : ProbeFrames(path)) ++theirs[TypeOf(f.pictType)];
    EXPECT_EQ(ours, theirs);
}

TEST(MPEG2Parser, MatchesFfprobeAtTwoRates)
{
    for (const char* rate : {"25", "30000/1001"}) {
        SCOPED_TRACE(rate);
        const std::string path = Make(std::string("es_") + (rate[0] == '2' ? "25" : "2997") + ".m2v");
        ASSERT_FALSE(path.empty());
        const auto units = CutAtStartCodes(ReadFile(path), {0xB3, 0xB8, 0x00}, 0x00);
        const Expect e = Probe(path);
        CMPEG2ESParser parser;
        CheckFrames(parser, units, e, true);
        FS_FRAME_RECORD r{};
        EXPECT_EQ(parser.ParseFrameInfo(units[0].data(), static_cast<int>(units[0].size()), &r), 0);
        EXPECT_EQ(r.picturestructure, 3);
        EXPECT_EQ(parser.GetFrameType(units[1].data(), static_cast<int>(units[1].size())), 1);
        EXPECT_TRUE(parser.HasPicture(units[1].data(), static_cast<int>(units[1].size())));
    }
}

TEST(MPEG2Parser, HeaderErrors)
{
    // Sequence header of 720x576 with a bad frame_rate_code and with a zero aspect ratio.
    Bytes bad{0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x20, 0xFF, 0xFF, 0xE0, 0x00};
    CMPEG2ESParser p;
    FS_FRAME_RECORD r{};
    bad[7] = 0x2F;  // code 15
    EXPECT_EQ(p.ParseFrameInfo(bad.data(), static_cast<int>(bad.size()), &r), -3);
    bad[7] = 0x03;  // aspect 0
    EXPECT_EQ(p.ParseFrameInfo(bad.data(), static_cast<int>(bad.size()), &r), -2);
    // A picture coding extension with no picture before it.
    const Bytes ext{0, 0, 1, 0xB5, 0x82, 0x2F, 0xFF, 0x00, 0, 0};
    EXPECT_EQ(p.ParseFrameInfo(ext.data(), static_cast<int>(ext.size()), &r), -4);
}

TEST(MPEG4Parser, MatchesFfprobe)
{
    const std::string path = Make("es.m4v");
    ASSERT_FALSE(path.empty());
    const auto units = CutAtStartCodes(ReadFile(path), {0xB0, 0xB6}, 0xB6);
    const Expect e = Probe(path);
    ASSERT_EQ(units.size(), e.frames.size());
    CMPEG4ESParser parser;
    FS_FRAME_RECORD r{};
    EXPECT_EQ(parser.ParseFrameInfo(units[0].data(), static_cast<int>(units[0].size()), &r), 0);
    EXPECT_EQ(r.width, 352);
    EXPECT_EQ(r.height, 288);
    EXPECT_EQ(r.rate, 25);  // ffmpeg writes no fixed VOP rate
    int w = 0, h = 0;
    ASSERT_TRUE(parser.GetPicSize(units[0].data(), static_cast<int>(units[0].size()), &w, &h));
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
    for (size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(parser.GetFrameType(units[i].data(), static_cast<int>(units[i].size())), TypeOf(e.frames[i].pictType)) << i;
    EXPECT_TRUE(parser.IsFrameStart(units[1].data(), static_cast<int>(units[1].size())));
    EXPECT_TRUE(parser.HasPicture(units[1].data(), static_cast<int>(units[1].size())));
}

TEST(MPEG4Parser, FixedVopRateFromAHandBuiltLayer)
{
    for (bool fixed : {true, false}) {
        BitWriter w;
        w.Put(0x00000120, 32);
        w.Put(0, 1);     // random_accessible_vol
        w.Put(1, 8);     // simple object
        w.Put(0, 1);     // no layer identifier
        w.Put(1, 4);     // square pixels
        w.Put(0, 1);     // no control parameters
        w.Put(0, 2);     // rectangular
        w.Put(1, 1);
        w.Put(30000, 16);
        w.Put(1, 1);
        w.Put(fixed ? 1 : 0, 1);
        if (fixed) w.Put(1001, 15);
        w.Put(1, 1);
        w.Put(640, 13);
        w.Put(1, 1);
        w.Put(480, 13);
        w.Put(0xFFFF, 16);
        CMPEG4ESParser p;
        FS_FRAME_RECORD r{};
        EXPECT_EQ(p.ParseFrameInfo(w.b.data(), static_cast<int>(w.b.size()), &r), 0);
        EXPECT_EQ(r.rate, fixed ? 29 : 25);
        EXPECT_EQ(r.width, 640);
        EXPECT_EQ(r.height, 480);
        int width = 0, height = 0;
        EXPECT_TRUE(p.GetPicSize(w.b.data(), static_cast<int>(w.b.size()), &width, &height));
        EXPECT_EQ(width, 640);
    }
}

TEST(JPEGParser, BaselineProgressiveAndMjpeg)
{
    ASSERT_FALSE(Make("pic.ppm").empty());
    for (const char* mode : {"", "-progressive"}) {
        const std::string jpg = WorkDir() + "/pic" + mode + ".jpg";
        const Bytes b = ReadFile(jpg);
        const Expect e = Probe(jpg);
        ASSERT_EQ(e.frames.size(), 1u);
        CJPEGESParser p;
        int w = 0, h = 0;
        ASSERT_TRUE(p.GetPicSize(b.data(), static_cast<int>(b.size()), &w, &h)) << mode;
        EXPECT_EQ(w, e.frames[0].width);
        EXPECT_EQ(h, e.frames[0].height);
        // Without its frame header the picture has no size.
        Bytes cut(b.begin(), b.begin() + 100);
        for (size_t i = 0; i + 1 < cut.size(); ++i)
            if (cut[i] == 0xFF && (cut[i + 1] == 0xC0 || cut[i + 1] == 0xC2)) cut.resize(i);
        EXPECT_FALSE(p.GetPicSize(cut.data(), static_cast<int>(cut.size()), &w, &h));
    }
    const std::string mjpeg = Make("es.mjpeg");
    ASSERT_FALSE(mjpeg.empty());
    const Bytes s = ReadFile(mjpeg);
    CJPEGESParser p;
    int w = 0, h = 0;
    ASSERT_TRUE(p.GetPicSize(s.data(), static_cast<int>(s.size()), &w, &h));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

TEST(H263Parser, EverySourceFormat)
{
    const struct {
        const char* size;
        int w, h;
    } formats[] = {{"128x96", 128, 96}, {"176x144", 176, 144}, {"352x288", 352, 288}, {"704x576", 704, 576}, {"1408x1152", 1408, 1152}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.size);
        const std::string path = Make(std::string("es_") + f.size + ".h263");
        ASSERT_FALSE(path.empty());
        const auto units = CutAtPictureStart(ReadFile(path));
        const Expect e = Probe(path);
        CH263ESParser p;
        CheckFrames(p, units, e, false);
        EXPECT_TRUE(p.HasPicture(units[0].data(), static_cast<int>(units[0].size())));
        EXPECT_EQ(p.GetFrameType(nullptr, 0), TypeOf(e.frames.back().pictType));
    }
    CH263ESParser p;
    FS_FRAME_RECORD r{};
    const Bytes noStart(20, 0x55);
    EXPECT_EQ(p.ParseFrameInfo(noStart.data(), 20, &r), -1);
    EXPECT_EQ(r.width, 0);
}

TEST(FLV1Parser, SizesAndTypes)
{
    for (const char* size : {"320x240", "352x288", "200x100", "400x300"}) {
        SCOPED_TRACE(size);
        const std::string flv = Make(std::string("es_") + size + ".flv");
        ASSERT_FALSE(flv.empty());
        const std::string raw = flv + "1";
        const auto units = CutAtPictureStart(ReadFile(raw));
        const Expect e = Probe(flv);
        CFLV1ESParser p;
        CheckFrames(p, units, e, false);
        FS_FRAME_RECORD r{};
        p.ParseFrameInfo(units[0].data(), static_cast<int>(units[0].size()), &r);
        EXPECT_EQ(r.rate, 25);
        EXPECT_TRUE(p.HasPicture(units[0].data(), static_cast<int>(units[0].size())));
    }
}

namespace {
// SVAC sequence header and slices built bit by bit from the header layout.


Bytes SvacSequence(uint32_t w16, uint32_t h16, bool timing, uint32_t units, uint32_t scale, bool doubled = false)
{
    BitWriter w;
    w.Put(0, 16);
    w.Put(1, 8);
    w.Put(7 << 2, 8);  // NAL header: type 7, lowest bit 0 (one byte)
    w.Put(0x11, 8);
    w.Put(0x22, 8);
    w.UE(0);
    w.Put(1, 2);
    w.UE(1);
    w.UE(2);
    w.UE(w16 - 1);
    w.UE(h16 - 1);
    w.Put(1, 1);  // frame flag
    w.Put(0, 1);
    w.Put(doubled ? 1 : 0, 1);  // doubling
    w.Put(timing ? 1 : 0, 1);
    w.Put(timing ? 1 : 0, 1);
    if (timing) {
        w.Put(units, 32);
        w.Put(scale, 32);
    }
    w.Put(1, 8);
    return w.b;
}

Bytes SvacSlice(int nalType)
{
    return {0, 0, 1, static_cast<uint8_t>(nalType << 2), 0x80, 0x12, 0x34};
}
} // namespace

TEST(SvacParser, HugeSequenceSizesAreNotRead)
{
    // Sizes near 2^32 / 16 overflow 32 bits once multiplied (and doubled): no size is read,
    // and an earlier good size stays. Doubling itself works on sizes that fit.
    struct Case {
        uint32_t w16, h16;
        bool doubled;
        int32_t width, height;
    };
    const Case cases[] = {
        {352 / 16, 288 / 16, true, 704, 576},
        {0x07FFFFFFu, 2, false, 0x7FFFFFF0, 32},
        {0x07FFFFFFu, 2, true, 0, 0},     // fits, but not once doubled
        {0x08000000u, 2, false, 0, 0},    // 2^31 already
        {0xFFFFFFFFu, 0xFFFFFFFFu, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w16);
        Bytes seq = SvacSequence(c.w16, c.h16, false, 0, 0, c.doubled);
        const Bytes islice = SvacSlice(2);
        seq.insert(seq.end(), islice.begin(), islice.end());
        CSvacESParser p;
        FS_FRAME_RECORD r{};
        p.ParseFrameInfo(seq.data(), static_cast<int>(seq.size()), &r);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
    }
}

// A sequence header as an encoder stores it: emulation-prevention bytes inserted behind
// every two zero bytes of the payload (the start code and NAL header stay as they are).
Bytes SvacEscaped(const Bytes& unit)
{
    Bytes out(unit.begin(), unit.begin() + 4);
    int zeros = 0;
    for (size_t i = 4; i < unit.size(); ++i) {
        if (zeros >= 2 && unit[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        zeros = unit[i] == 0 ? zeros + 1 : 0;
        out.push_back(unit[i]);
    }
    return out;
}

TEST(SvacParser, EscapedTimingFieldsAreReadAsWritten)
{
    // Small tick counts are stored with emulation-prevention bytes (1 as 00 00 03 00 01):
    // the rate comes from the unescaped values, as the decoder reads them.
    struct Case { uint32_t units, scale; int32_t rate; };
    const Case cases[] = {{1, 30, 30}, {1, 25, 25}, {2, 50, 25}, {1001, 30000, 29}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        Bytes seq = SvacEscaped(SvacSequence(22, 18, true, c.units, c.scale));
        const Bytes islice = SvacSlice(2);
        seq.insert(seq.end(), islice.begin(), islice.end());
        CSvacESParser p;
        FS_FRAME_RECORD r{};
        EXPECT_EQ(p.ParseFrameInfo(seq.data(), static_cast<int>(seq.size()), &r), 0);
        EXPECT_EQ(r.width, 352);
        EXPECT_EQ(r.height, 288);
        EXPECT_EQ(r.rate, c.rate);
    }
}

TEST(SvacParser, HeadersFromTheLayout)
{
    Bytes i = SvacSequence(120, 68, true, 1, 25);  // 1920x1088
    const Bytes islice = SvacSlice(2);
    i.insert(i.end(), islice.begin(), islice.end());
    CSvacESParser p;
    FS_FRAME_RECORD r{};
    EXPECT_EQ(p.ParseFrameInfo(i.data(), static_cast<int>(i.size()), &r), 0);
    EXPECT_EQ(r.framesubtype, 0);
    EXPECT_EQ(r.width, 1920);
    EXPECT_EQ(r.height, 1080);
    EXPECT_EQ(r.rate, 25);
    const Bytes pslice = SvacSlice(1);
    FS_FRAME_RECORD q{};
    p.ParseFrameInfo(pslice.data(), static_cast<int>(pslice.size()), &q);
    EXPECT_EQ(q.framesubtype, 1);
    EXPECT_EQ(q.width, 1920);
    EXPECT_EQ(q.height, 1080);
    EXPECT_EQ(q.rate, 25);
    EXPECT_EQ(p.GetFrameType(i.data(), static_cast<int>(i.size())), 0);
    EXPECT_EQ(p.GetFrameType(pslice.data(), static_cast<int>(pslice.size())), 1);
    EXPECT_TRUE(p.HasPicture(pslice.data(), static_cast<int>(pslice.size())));
    EXPECT_TRUE(p.IsFrameStart(i.data(), static_cast<int>(i.size())));

    Bytes hd = SvacSequence(80, 46, false, 0, 0);  // 1280x736 without timing
    hd.insert(hd.end(), islice.begin(), islice.end());
    CSvacESParser p2;
    FS_FRAME_RECORD h{};
    p2.ParseFrameInfo(hd.data(), static_cast<int>(hd.size()), &h);
    EXPECT_EQ(h.width, 1280);
    EXPECT_EQ(h.height, 720);
    EXPECT_EQ(h.rate, 25);
    H264SpsInfo sps;
    EXPECT_EQ(p2.ParseSPS(hd.data(), static_cast<int>(hd.size()), &sps), 0);
    EXPECT_EQ(sps.width, 1280);
    EXPECT_EQ(sps.height, 736);
    // A cut sequence header writes nothing.
    const Bytes cut(i.begin(), i.begin() + 6);
    CSvacESParser p3;
    FS_FRAME_RECORD c{};
    p3.ParseFrameInfo(cut.data(), static_cast<int>(cut.size()), &c);
    EXPECT_EQ(c.width, 0);
}
}  // namespace ESParserTest_cpp
