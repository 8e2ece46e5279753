// The playback build's smaller parser additions, each with the switch on and off: the AVI
// rate pair, short video PES packets, the H.265 sequence parameter set with its bit depth.
#include <gtest/gtest.h>

#include <cstring>

#include "ESParse/H265ESParser.h"
#include "FileAnalzyer/MP4/StsdBox.h"
#include "KlavFixture.h"
#include "StdStreamSupport.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/KLAVStream.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "TestSupport.h"
#include "Tools/FSBuildMode.h"
#include "Tools/LogicData.h"
#include "framesift/FrameSiftAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace PlaybackParserTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// Reads four bytes with no bounds check, so the caller must make sure that at + 3 lies inside the
// buffer.
uint32_t LE32At(const std::vector<uint8_t>& b, size_t at)
{
    // The top byte is widened to unsigned before the shift: as a promoted int, a value of 0x80 or
    // more would be shifted into the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Overwrites four bytes in place and never grows the buffer, so every offset found in the file
// stays valid after a patch.
void PutLE32At(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A program stream of H.264 access units, one pack and one PES each (a map in front of
// the first), with a 15-byte video PES behind every unit.
std::vector<uint8_t> PsWithShortPes(const std::vector<Bytes>& units)
{
    static const Bytes kPack = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x00, 0x60, 0x1B, 0xF8};
    // The length 0x000E counts the 14 bytes behind the length field. The one stream entry gives
    // type 0x1B (H.264) to id 0xE0, the id that both the pictures and the short packets use.
    static const Bytes kMap = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x0E, 0xE0, 0xFF, 0x00, 0x00, 0x00, 0x04,
                               0x1B, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Header without time stamps, then six bytes that belong to no picture.
    static const Bytes kShort = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x09, 0x80, 0x00, 0x00,
                                 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    Bytes ps;
    for (size_t k = 0; k < units.size(); ++k) {
        ps.insert(ps.end(), kPack.begin(), kPack.end());
        if (k == 0) ps.insert(ps.end(), kMap.begin(), kMap.end());
        // Time stamps run at 90 kHz: the first unit is at one second, and 3600 ticks per unit make
        // 25 units a second.
        const uint64_t pts = 90000 + 3600 * k;
        // The 33-bit time stamp is spread over five bytes, with a marker bit set at the end of the
        // first, third and fifth. For the first unit, 90000 becomes 21 00 05 BF 21. The two zeros
        // behind 0xE0 hold the place of the length.
        Bytes pes = {0x00, 0x00, 0x01, 0xE0, 0, 0, 0x80, 0x80, 5,
                     static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                     static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
                     static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
        pes.insert(pes.end(), units[k].begin(), units[k].end());
        // The length can be set only once the unit is appended. It leaves out the six bytes up to
        // and including itself and has 16 bits, so with 8 header bytes counted a unit may have at
        // most 65527 bytes.
        pes[4] = static_cast<uint8_t>((pes.size() - 6) >> 8);
        pes[5] = static_cast<uint8_t>(pes.size() - 6);
        ps.insert(ps.end(), pes.begin(), pes.end());
        ps.insert(ps.end(), kShort.begin(), kShort.end());
    }
    return ps;
}

} // namespace

TEST(PlaybackParser, DealRateReducesBothOrNeither)
{
    // The expected pairs follow from dividing both values by ten until the rate fits in 16 bits:
    // 1000000/40000 takes two steps to 10000/400. 65535 already fits and stays. 650000/9 would
    // need one step, which the scale of 9 does not allow.
    const struct {
        uint32_t rate, scale;
        bool ok;
        uint32_t rateOut, scaleOut;
    } cases[] = {
        {1000000, 40000, true, 10000, 400},
        {100000, 1, false, 100000, 1},  // the scale drops below 10 first
        {70000, 70000, true, 7000, 7000},
        {65535, 65535, true, 65535, 65535},
        {4000000000u, 100000000, true, 40000, 1000},
        {650000, 9, false, 650000, 9},
    };
    for (const auto& c : cases) {
        // DealRate changes its arguments, so it gets copies. They are compared after a refusal
        // too, where both must still hold their input values.
        uint32_t r = c.rate, s = c.scale;
        EXPECT_EQ(CAVIStream::DealRate(r, s), c.ok) << c.rate << "/" << c.scale;
        EXPECT_EQ(r, c.rateOut);
        EXPECT_EQ(s, c.scaleOut);
    }
}

TEST(PlaybackParser, AviFramesCarryTheReducedRatePair)
{
    const std::string path = Fixture("rate.avi");
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> avi = ReadFile(path);
    // The video stream header: scale and rate behind "vids", here 40000 and 1000000 (25/s).
    size_t vids = 0;
    // "vids" could also turn up in other data, so it counts only with "strh" eight bytes before
    // it, ahead of the chunk's four-byte size. The test i >= 8 keeps that look back inside the
    // buffer.
    for (size_t i = 0; i + 4 < avi.size(); ++i)
        if (std::memcmp(&avi[i], "vids", 4) == 0 && i >= 8 && std::memcmp(&avi[i - 8], "strh", 4) == 0) {
            vids = i;
            break;
        }
    ASSERT_NE(vids, 0u);
    ASSERT_EQ(LE32At(avi, vids + 24) / LE32At(avi, vids + 20), 25u);
    // The new pair is still 25 frames a second, but its rate no longer fits in 16 bits, which is
    // what makes the reduction necessary.
    PutLE32At(avi, vids + 20, 40000);
    PutLE32At(avi, vids + 24, 1000000);
    for (bool playback : {true, false}) {
        SCOPED_TRACE(playback);
        CPlaybackBuildScope scope(playback);
        const int h = FS_CreateFrameSift(0);
        ASSERT_NE(h, 0);
        FS_ParseData(h, avi.data(), static_cast<int>(avi.size()));
        FS_FlushBuffer(h);
        FS_FRAME_INFO f{};
        int video = 0;
        while (FS_GetOneFrame(h, &f) == 0) {
            if (f.frametype == 1) {
                ++video;
                EXPECT_EQ(f.rate, 25);
                // Without the switch only the low 16 bits of the rate are expected, 1000000 - 15 *
                // 65536 = 16960, beside the unreduced scale.
                EXPECT_EQ(f.ratevalue, playback ? 10000 : (1000000 & 0xFFFF));
                EXPECT_EQ(f.ratedenominator, playback ? 400 : 40000);
            }
            // Cleared before the next call, so a value left from the previous frame cannot satisfy
            // the checks.
            std::memset(&f, 0, sizeof f);
        }
        FS_Destroy(h);
        // The count keeps the test from passing when no video frame comes out and the checks in
        // the loop never run.
        EXPECT_EQ(video, 5);
    }
}

TEST(PlaybackParser, ShortVideoPesPackets)
{
    // A packet's full size is six bytes plus its length field: 6 + 9 = 15 is short, 6 + 10 = 16 is
    // not. The last case ends inside the length field, so there is nothing to judge yet.
    const struct {
        std::vector<uint8_t> bytes;
        int available;
        bool shortPes;
    } cases[] = {
        {{0, 0, 1, 0xE0, 0, 9}, 15, true},    // 15 bytes
        {{0, 0, 1, 0xE0, 0, 10}, 16, false},  // 16 bytes are processed
        {{0, 0, 1, 0xE0, 0, 9}, 14, false},   // not all here yet: judged with more bytes
        {{0, 0, 1, 0xE0, 0, 0}, 6, false},    // unbounded length
        {{0, 0, 1, 0xE0, 0}, 5, false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> b = c.bytes;
        // The table lists only the start of each packet; zeros fill it up to the number of bytes
        // said to be available.
        b.resize(static_cast<size_t>(c.available), 0);
        EXPECT_EQ(CPSStream::ShortVideoPES(b.data(), c.available), c.shortPes) << Hex(b.data(), c.bytes.size());
    }
}

TEST(PlaybackParser, ShortVideoPesLeavesThePicturesAlone)
{
    // Delimiters (aud=1) let the stream be cut into one unit per picture. Without B pictures,
    // decoding order is display order, which suits the steadily rising time stamps written above.
    const std::string path = MakeMedia("ps_short_pes.264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 6 "
                                                           "-c:v libx264 -g 3 -bf 0 -x264-params aud=1:scenecut=0 -f h264");
    ASSERT_FALSE(path.empty());
    const auto units = SplitAtDelimiters(ReadFile(path), false);
    ASSERT_EQ(units.size(), 6u);
    const Bytes ps = PsWithShortPes(units);
    for (bool playback : {true, false}) {
        SCOPED_TRACE(playback);
        CPlaybackBuildScope scope(playback);
        const auto frames = RunType(7, ps, 1000);
        const auto video = OfKind(frames, 1);
        ASSERT_EQ(video.size(), units.size());
        size_t intact = 0;
        for (size_t k = 0; k < units.size(); ++k) intact += video[k]->body == units[k];
        // The parsing library takes the six stray bytes into the pictures.
        if (playback) {
            EXPECT_EQ(intact, units.size());
        } else {
            // One altered picture is enough here; how many take in stray bytes is left open.
            EXPECT_LT(intact, units.size());
        }
    }
}

TEST(PlaybackParser, H265SequenceParameterSetWithBitDepth)
{
    const std::string ten = Fixture("es_10bit.265");
    const std::string eight = Fixture("klav_src.265");
    ASSERT_FALSE(ten.empty());
    ASSERT_FALSE(eight.empty());
    // One parser reads both files, the 10-bit one first, so a depth kept from the first would show
    // up in the second.
    CH265ESParser parser;
    for (const auto& c : {std::make_pair(ten, 10), std::make_pair(eight, 8)}) {
        const auto bytes = ReadFile(c.first);
        CH265ESParser::SpsInfo info;
        ASSERT_TRUE(parser.GetSPSInfo(bytes.data(), static_cast<int>(bytes.size()), &info)) << c.first;
        EXPECT_EQ(info.width, 352);
        EXPECT_EQ(info.height, 200);
        EXPECT_EQ(info.bitDepth, c.second);
    }
    // A sequence parameter set whose NAL header has the forbidden bit set is not used.
    auto bytes = ReadFile(ten);
    // The NAL type is in bits 1 to 6 of the header byte. Setting the top bit turns 0x42 into 0xC2,
    // which is still type 33, so only the forbidden bit can cause the refusal. The loop runs on to
    // the end so that no intact set remains to be found.
    for (size_t i = 0; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && ((bytes[i + 3] >> 1) & 0x3F) == 33)
            bytes[i + 3] |= 0x80;
    CH265ESParser::SpsInfo info;
    EXPECT_FALSE(parser.GetSPSInfo(bytes.data(), static_cast<int>(bytes.size()), &info));
}

TEST(PlaybackParser, KlavH265KeyFramesReportTheirBitDepth)
{
    const std::string ten = Fixture("es_10bit.265");
    ASSERT_FALSE(ten.empty());
    const auto units = SplitAtDelimiters(ReadFile(ten), true);
    ASSERT_EQ(units.size(), 4u);
    Bytes stream;
    for (size_t i = 0; i < units.size(); ++i) {
        KlavFrame f;
        f.seq = static_cast<uint32_t>(i + 1);
        f.packedTime = PackTime(2024, 5, 17, 13, 45, static_cast<int>(i));
        f.payload = units[i];
        // The codes alternate, and only the 0xFD frames carry items; the first frame, which is the
        // one examined below, is one of them.
        f.code = i % 2 == 0 ? 0xFD : 0xFC;
        if (f.code == 0xFD) f.items = {Item81(12, 25), Item80(2, 0, 0)};
        const Bytes b = WriteKlav(f);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    for (bool playback : {true, false}) {
        SCOPED_TRACE(playback);
        CPlaybackBuildScope scope(playback);
        // Analyzer, data and sink are new in each pass, so nothing learned with the switch on
        // reaches the pass with it off.
        CKLAVStream analyzer;
        CLogicData data;
        data.Init(0);
        CollectSink sink;
        Feed(analyzer, data, sink, stream, stream.size());
        ASSERT_GE(sink.frames.size(), 3u);
        const auto& key = sink.frames[0].record;
        EXPECT_EQ(key.framesubtype, 0);
        // With the switch off the depth stays 0, while the size below is expected in both passes.
        EXPECT_EQ(key.bitdepth, playback ? 10 : 0);
        EXPECT_EQ(key.width, 352);
        EXPECT_EQ(key.height, 200);
    }
}

TEST(PlaybackParser, Mp4H265TrackSizeComesFromItsSequenceParameterSet)
{
    const std::string path = MakeMedia("size_h265.mp4", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 2 "
                                                        "-c:v libx265 -x265-params log-level=error -tag:v hvc1 -f mp4");
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> mp4 = ReadFile(path);
    size_t stsd = 0;
    // The search starts at 4 because a box's size field stands before its type; stsd is then the
    // start of the box, where Parse has to begin.
    for (size_t i = 4; i + 4 < mp4.size(); ++i)
        if (std::memcmp(&mp4[i], "stsd", 4) == 0) {
            stsd = i - 4;
            break;
        }
    ASSERT_NE(stsd, 0u);
    // The sample entry's own size fields (entry bytes 32-35) are made to disagree.
    const size_t entry = stsd + 16;
    ASSERT_EQ(std::memcmp(&mp4[entry + 4], "hvc1", 4), 0);
    mp4[entry + 32] = 0x02; mp4[entry + 33] = 0x00;  // 512
    mp4[entry + 34] = 0x01; mp4[entry + 35] = 0x00;  // 256
    // Both passes parse the same patched bytes, and 512x256 differs from the coded 352x288 in both
    // directions, so the result shows which source was used.
    for (bool playback : {true, false}) {
        SCOPED_TRACE(playback);
        CPlaybackBuildScope scope(playback);
        CStsdBox box;
        ASSERT_GT(box.Parse(&mp4[stsd], static_cast<int64_t>(mp4.size() - stsd), 0), 0);
        EXPECT_EQ(box.EncodeType(), 12);
        EXPECT_EQ(box.Width(), playback ? 352 : 512);
        EXPECT_EQ(box.Height(), playback ? 288 : 256);
    }
}
}  // namespace PlaybackParserTest_cpp
