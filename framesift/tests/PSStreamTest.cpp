// Program streams: hand-built packs with a program stream map (and the maker's and HIK
// descriptors), and ffmpeg's program streams, which carry no map.
#include <gtest/gtest.h>

#include <cstring>

#include "StdStreamSupport.h"
#include "StreamAnalzyer/MPEG-2/KLPSStream.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "framesift/KLESDescriptor.h"

// This file's own names, apart from the other test sources built with it.
namespace PSStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace K = Tarvo::KLES;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, high byte first, the order the pack, map and PES fields use. The
// casts drop higher bits, so a sum such as bits + K::kBias is cut to its field.
void Put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}

// Always the same 14 bytes. The low three bits of the last byte are the stuffing length, zero
// here, so the next start code follows at offset 14; MapArrivingLaterTakesOverFromTheJudgedStream
// relies on that offset.
Bytes PackHeader()
{
    return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x00, 0x60, 0x1B, 0xF8};
}

// Builds one PES packet: a 9-byte header, five more bytes when there is a PTS, then the payload.
// The length field has 16 bits and counts what follows it, so a payload with a PTS may have at
// most 65527 bytes; larger ones must be split by the caller.
Bytes Pes(uint8_t id, const Bytes& payload, int64_t pts /* -1: none */)
{
    Bytes p = {0x00, 0x00, 0x01, id, 0, 0, 0x80, static_cast<uint8_t>(pts >= 0 ? 0x80 : 0x00),
               static_cast<uint8_t>(pts >= 0 ? 5 : 0)};
    if (pts >= 0) {
        const uint64_t v = static_cast<uint64_t>(pts);
        // The 33-bit PTS is spread over five bytes as 3, 15 and 15 bits, each group closed by a
        // marker bit of 1. For 90000 (one second at 90 kHz) this gives 21 00 05 BF 21.
        p.push_back(static_cast<uint8_t>(0x21 | ((v >> 29) & 0x0E)));
        p.push_back(static_cast<uint8_t>(v >> 22));
        p.push_back(static_cast<uint8_t>(((v >> 14) & 0xFE) | 1));
        p.push_back(static_cast<uint8_t>(v >> 7));
        p.push_back(static_cast<uint8_t>(((v << 1) & 0xFE) | 1));
    }
    p.insert(p.end(), payload.begin(), payload.end());
    // The length can be filled in only once the payload is there; the 6 bytes taken off are the
    // start code, the id and the length field itself.
    const size_t length = p.size() - 6;
    p[4] = static_cast<uint8_t>(length >> 8);
    p[5] = static_cast<uint8_t>(length);
    return p;
}

// One elementary stream of a map. The info bytes are descriptors in their finished form; Map puts
// only their total length in front of them.
struct MapEntry {
    uint8_t streamType;
    uint8_t id;
    Bytes info;
};

// Builds a program stream map: program descriptors first, then the entries, each list behind its
// own 16-bit length. The entries are collected apart because their length precedes them. Two
// entries without descriptors take 8 bytes, which makes a map of 24 bytes with a length field of
// 18.
Bytes Map(const std::vector<MapEntry>& entries, const Bytes& programInfo = {})
{
    Bytes m = {0x00, 0x00, 0x01, 0xBC, 0, 0, 0xE0, 0xFF};
    Put16(m, static_cast<uint32_t>(programInfo.size()));
    m.insert(m.end(), programInfo.begin(), programInfo.end());
    Bytes es;
    for (const auto& e : entries) {
        es.push_back(e.streamType);
        es.push_back(e.id);
        Put16(es, static_cast<uint32_t>(e.info.size()));
        es.insert(es.end(), e.info.begin(), e.info.end());
    }
    Put16(m, static_cast<uint32_t>(es.size()));
    m.insert(m.end(), es.begin(), es.end());
    Put32(m, 0);  // CRC_32 (not checked)
    const size_t length = m.size() - 6;
    m[4] = static_cast<uint8_t>(length >> 8);
    m[5] = static_cast<uint8_t>(length);
    return m;
}

// Builds the maker's 20-byte audio descriptor: mark, version, encode type, 32-bit rate, bits and
// channels, then the time. Rate, bits and channels are stored with K::kBias added, while version
// and encode type go in as they are.
Bytes KlesAudio(uint16_t encodeType, uint32_t rate, uint16_t bits, uint16_t channels)
{
    Bytes d(K::kMarkBytes, K::kMarkBytes + 4);
    Put16(d, K::kVersion);
    Put16(d, encodeType);
    Put32(d, rate + K::kBias);
    Put16(d, bits + K::kBias);
    Put16(d, channels + K::kBias);
    // 2024-02-29 23:59:58, little-endian packed word.
    const uint32_t word = 58u | (59u << 6) | (23u << 12) | (29u << 17) | (2u << 22) | (24u << 26);
    // The time goes in lowest byte first, against the order of the fields before it. From bit 0 up
    // the word holds second, minute, hour (from bit 12), day (17), month (22) and the two-digit
    // year (26).
    for (int k = 0; k < 4; ++k) d.push_back(static_cast<uint8_t>(word >> (8 * k)));
    return d;
}

// The access units of a small raw H.264 stream made by ffmpeg.
std::vector<Bytes> AccessUnits()
{
    // The options fix what the tests count on: a delimiter in front of every picture to split at,
    // no B-frames, so PTS rise in stream order, and no scene cuts, so key frames fall exactly on
    // units 0 and 6.
    const std::string path = MakeMedia("ps_src_aud.264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 12 "
                                                         "-c:v libx264 -g 6 -bf 0 -x264-params aud=1:scenecut=0 -f h264");
    // An empty list stands for a failed ffmpeg run; the tests check the unit count before they use
    // it.
    if (path.empty()) return {};
    return SplitAtDelimiters(ReadFile(path), false);
}

// One pack per access unit (a map in front of each key frame) and an audio pack between.
Bytes BuildPs(const std::vector<Bytes>& units, uint8_t videoType, const Bytes& audioInfo)
{
    Bytes ps;
    for (size_t k = 0; k < units.size(); ++k) {
        const Bytes pack = PackHeader();
        ps.insert(ps.end(), pack.begin(), pack.end());
        // Matches the -g 6 of AccessUnits: a map stands before units 0 and 6. A caller passing a
        // shifted list, as DropFramesBeforeTheFirstKeyFrame does, gets maps at positions 0 and 6
        // of that list instead.
        if (k % 6 == 0) {
            const Bytes m = Map({{videoType, 0xE0, {}}, {0x90, 0xC0, audioInfo}});
            ps.insert(ps.end(), m.begin(), m.end());
        }
        // Units above 60000 bytes go in several PES, the first with the PTS.
        const Bytes& u = units[k];
        for (size_t off = 0; off < u.size(); off += 60000) {
            const Bytes part(u.begin() + static_cast<long>(off),
                             u.begin() + static_cast<long>(std::min(u.size(), off + 60000)));
            // The PTS steps by 3600 ticks of the 90 kHz clock, that is 40 ms: unit k is due at
            // 1000 + 40 * k ms, the value the tests compare with.
            const Bytes pes = Pes(0xE0, part, off == 0 ? static_cast<int64_t>(90000 + 3600 * k) : -1);
            ps.insert(ps.end(), pes.begin(), pes.end());
        }
        const Bytes apack = PackHeader();
        ps.insert(ps.end(), apack.begin(), apack.end());
        // The payload is filled with the unit's index, so a lost, repeated or swapped audio packet
        // shows in the body comparison.
        const Bytes audio = Pes(0xC0, Bytes(160, static_cast<uint8_t>(k)), static_cast<int64_t>(90000 + 3600 * k));
        ps.insert(ps.end(), audio.begin(), audio.end());
    }
    return ps;
}

TEST(PsStream, VideoFromTheMapIsCutIntoAccessUnits)
{
    const auto units = AccessUnits();
    ASSERT_GE(units.size(), 12u);
    const Bytes ps = BuildPs(units, 0x1B, {});
    // One-byte pieces split every start code, length field and PTS between calls; the whole stream
    // at once puts all packs into a single call. The frames must not depend on the piece size.
    for (size_t piece : {size_t(1), size_t(188), size_t(4096), ps.size()}) {
        const auto frames = RunType(7, ps, piece);
        const auto video = OfKind(frames, 1);
        const auto audio = OfKind(frames, 2);
        // The last picture has no delimiter behind it to end it, so equal counts also show that it
        // is delivered when the input ends.
        ASSERT_EQ(video.size(), units.size()) << piece;
        ASSERT_EQ(audio.size(), units.size()) << piece;
        for (size_t k = 0; k < units.size(); ++k) {
            EXPECT_EQ(video[k]->body, units[k]) << k;
            EXPECT_EQ(video[k]->record.timestamp, static_cast<int32_t>(1000 + 40 * k));
            EXPECT_EQ(video[k]->record.encodetype, 4);
            EXPECT_EQ(video[k]->record.framesubtype == 0, k % 6 == 0);
            EXPECT_EQ(video[k]->record.width, 320);
            // Video is numbered from 1 without gaps, although an audio record lies between every
            // two pictures.
            EXPECT_EQ(video[k]->record.frameseq, static_cast<int32_t>(k + 1));
            EXPECT_EQ(audio[k]->record.encodetype, 14);
            // The map entry has no descriptor here, so the 8000 Hz do not come from the map's
            // descriptors.
            EXPECT_EQ(audio[k]->record.samplespersec, 8000);
            EXPECT_EQ(audio[k]->body, Bytes(160, static_cast<uint8_t>(k)));
        }
        // Without a maker's descriptor the type stays 7; the KLES and HIK descriptor tests below
        // expect it to change.
        EXPECT_EQ(video[0]->record.streamtype, 7);
    }
}

// A stream whose first map comes with its second key frame: the pictures before it are
// judged from the stream itself, those behind it follow the map; each comes once, whole.
TEST(PsStream, MapArrivingLaterTakesOverFromTheJudgedStream)
{
    const auto units = AccessUnits();
    ASSERT_GE(units.size(), 12u);
    Bytes ps = BuildPs(units, 0x1B, {});
    const Bytes firstMap = Map({{0x1B, 0xE0, {}}, {0x90, 0xC0, {}}});
    // The first map must lie right behind the 14-byte pack header; otherwise the erase below would
    // cut out other bytes and the test would no longer check a stream without its first map.
    ASSERT_EQ(0, std::memcmp(ps.data() + 14, firstMap.data(), firstMap.size()));
    ps.erase(ps.begin() + 14, ps.begin() + 14 + static_cast<long>(firstMap.size()));
    for (size_t piece : {size_t(188), ps.size()}) {
        const auto frames = RunType(7, ps, piece);
        const auto video = OfKind(frames, 1);
        ASSERT_EQ(video.size(), units.size()) << piece;
        for (size_t k = 0; k < units.size(); ++k) {
            // Units 0 to 5 are the judged ones and units 6 to 11 follow the map that is left. A
            // picture lost or given twice at the changeover would shift the bodies behind it.
            EXPECT_EQ(video[k]->body, units[k]) << k;
            EXPECT_EQ(video[k]->record.timestamp, static_cast<int32_t>(1000 + 40 * k)) << k;
            EXPECT_EQ(video[k]->record.encodetype, 4) << k;
        }
    }
}

// NAL units of an access unit (start codes included).
std::vector<Bytes> NalUnits(const Bytes& unit)
{
    std::vector<size_t> starts;
    // A four-byte start code is taken from its first zero: in 00 00 00 01 09 the match is at index
    // 1 and the start recorded is 0. The bound is written as i + 3 < size because size - 3 would
    // wrap around for units shorter than three bytes.
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) starts.push_back(i > 0 && unit[i - 1] == 0 ? i - 1 : i);
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Each piece reaches to the next start and the last one to the end of the unit, so the
        // pieces joined give back every byte from the first start code on.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : unit.size();
        out.emplace_back(unit.begin() + static_cast<long>(starts[k]), unit.begin() + static_cast<long>(end));
    }
    return out;
}

TEST(PsStream, OnePesPerNalUnitKeepsAccessUnitsAndTheirTimes)
{
    // As the suite's own program stream muxer writes it: every NAL unit in a PES of its own,
    // the access unit delimiter first and only it with the PTS.
    const auto units = AccessUnits();
    ASSERT_GE(units.size(), 12u);
    Bytes ps;
    for (size_t k = 0; k < units.size(); ++k) {
        const Bytes pack = PackHeader();
        ps.insert(ps.end(), pack.begin(), pack.end());
        // The map comes only once, so its stream type has to hold for all the packs after it.
        if (k == 0) {
            const Bytes m = Map({{0x1B, 0xE0, {}}});
            ps.insert(ps.end(), m.begin(), m.end());
        }
        bool first = true;
        for (const auto& nal : NalUnits(units[k])) {
            const Bytes pes = Pes(0xE0, nal, first ? static_cast<int64_t>(90000 + 3600 * k) : -1);
            ps.insert(ps.end(), pes.begin(), pes.end());
            first = false;
        }
    }
    // The stream holds no audio, so every record must be a picture. Were each PES taken for a
    // frame, there would be more records than units.
    const auto video = RunType(7, ps, 1316);
    ASSERT_EQ(video.size(), units.size());
    for (size_t k = 0; k < units.size(); ++k) {
        EXPECT_EQ(video[k].body, units[k]) << k;
        EXPECT_EQ(video[k].record.timestamp, static_cast<int32_t>(1000 + 40 * k)) << k;
    }
}

TEST(PsStream, AutoDetectTakesOnlyTheMakersOwnVideoTypes)
{
    const auto units = AccessUnits();
    ASSERT_FALSE(units.empty());
    const Bytes ps = BuildPs(units, 0x1B, {});
    CPSStream a;
    // SetParam tells by its result whether the analyzer knows the name. The parameter before the
    // map is refused just as an invented name is.
    EXPECT_TRUE(a.SetParam("auto_detect_video_encode_type", 1));
    EXPECT_FALSE(a.SetParam("drop_frames_before_ps_map", 1));
    EXPECT_FALSE(a.SetParam("no_such_name", 1));
    const auto frames = RunAnalyzer(a, ps, 4096);
    // The map's type 0x1B, from which other tests get their pictures, gives no video under this
    // setting. Audio from the same stream is untouched and still comes once per unit.
    EXPECT_TRUE(OfKind(frames, 1).empty());
    EXPECT_EQ(OfKind(frames, 2).size(), units.size());
}

TEST(PsStream, DropFramesBeforeTheFirstKeyFrame)
{
    const auto units = AccessUnits();
    ASSERT_GE(units.size(), 7u);
    // Audio, then the stream from its second key frame on, behind a P frame of the first GOP.
    Bytes ps = PackHeader();
    const Bytes m = Map({{0x1B, 0xE0, {}}, {0x90, 0xC0, {}}});
    ps.insert(ps.end(), m.begin(), m.end());
    const Bytes early = Pes(0xC0, Bytes(160, 9), 1800);
    ps.insert(ps.end(), early.begin(), early.end());
    // The tail is units 5 to 11: one P frame, the key frame (unit 6) and five more pictures. This
    // is why at least seven units are needed.
    std::vector<Bytes> tail(units.begin() + 5, units.end());
    const Bytes rest = BuildPs(tail, 0x1B, {});
    ps.insert(ps.end(), rest.begin(), rest.end());
    for (bool drop : {false, true}) {
        // Each setting gets a fresh analyzer, since having seen a key frame in the first run would
        // spoil the second.
        CPSStream a;
        EXPECT_TRUE(a.SetParam("drop_frames_before_i", drop ? 1 : 0));
        const auto frames = RunAnalyzer(a, ps, 4096);
        const auto video = OfKind(frames, 1);
        const auto audio = OfKind(frames, 2);
        ASSERT_FALSE(video.empty());
        if (drop) {
            EXPECT_EQ(video[0]->record.framesubtype, 0);
            EXPECT_EQ(video.size(), tail.size() - 1);
            // The key frame counts as seen once it is complete, that is when the next picture
            // begins: the audio pack right behind it is still dropped.
            EXPECT_EQ(audio.size(), tail.size() - 2) << "audio before the first key frame is dropped";
        } else {
            // Nothing is dropped: seven pictures, and eight audio packets because of the early one
            // in front. With dropping, three of the eight go: the early one, the one behind the P
            // frame and the one behind the key frame.
            EXPECT_EQ(video.size(), tail.size());
            EXPECT_EQ(audio.size(), tail.size() + 1);
        }
    }
}

TEST(PsStream, KlesAudioDescriptorSetsTheParametersAndTheType)
{
    const auto units = AccessUnits();
    ASSERT_FALSE(units.empty());
    const Bytes ps = BuildPs(units, 0x1B, KlesAudio(14, 8000, 16, 1));
    CPSStream a;
    const auto frames = RunAnalyzer(a, ps, 1316);
    // The descriptor changes the type of the analyzer itself, and the records carry the same
    // value.
    EXPECT_EQ(a.GetStreamType(), 31);
    const auto audio = OfKind(frames, 2);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio[0]->record.samplespersec, 8000);
    EXPECT_EQ(audio[0]->record.channels, 1);
    EXPECT_EQ(audio[0]->record.bitspersample, 16);
    EXPECT_EQ(audio[0]->record.streamtype, 31);
}

Bytes HikStream(const char mark[2], int year, int month, int day, int hour, int minute, int second, int ms)
{
    Bytes d = {K::kHIKTagStream, 10, static_cast<uint8_t>(mark[0]), static_cast<uint8_t>(mark[1]), 0, 0};
    d.push_back(static_cast<uint8_t>(year - 2000));
    d.push_back(static_cast<uint8_t>((month << 4) | (day >> 1)));
    d.push_back(static_cast<uint8_t>(((day & 1) << 7) | (hour << 2) | (minute >> 4)));
    d.push_back(static_cast<uint8_t>(((minute & 15) << 4) | (second >> 2)));
    d.push_back(static_cast<uint8_t>(((second & 3) << 6) | (ms >> 5)));
    d.push_back(static_cast<uint8_t>(((ms & 31) << 3) | 5));
    return d;
}

TEST(PsStream, HikStreamDescriptorTimeWithItsFullMillisecond)
{
    // 300 ms needs bit 8 of the 10-bit millisecond field.
    for (const auto& [mark, wantMs, wantHour] : {std::tuple<const char*, int, int>{"HK", 300, 13}, {"HQ", 0, 0}}) {
        Bytes ps = PackHeader();
        // This descriptor belongs to the whole program, so it goes into the program information
        // and not into the entry of the audio stream.
        const Bytes m = Map({{0x90, 0xC0, {}}}, HikStream(mark, 2023, 7, 15, 13, 45, 30, 300));
        ps.insert(ps.end(), m.begin(), m.end());
        const Bytes audio = Pes(0xC0, Bytes(80, 1), 90000);
        ps.insert(ps.end(), audio.begin(), audio.end());
        CPSStream a;
        const auto frames = RunAnalyzer(a, ps, 7);
        EXPECT_EQ(a.GetStreamType(), 145);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].record.millisecond, wantMs) << mark;
        EXPECT_EQ(frames[0].record.hour, wantHour) << mark;
        if (wantHour) {
            EXPECT_EQ(frames[0].record.year, 2023);
            EXPECT_EQ(frames[0].record.day, 15);
            EXPECT_EQ(frames[0].record.second, 30);
        }
    }
}

TEST(PsStream, HikAudioBitRateChoosesTheCodecVariant)
{
    // The audio type in the map is the same for all three rates; only the bit rate tells the
    // variants apart. A rate that matches none, 20000, gives encodetype 0, yet the frame is still
    // delivered with its rates.
    for (const auto& [bitRate, want] : {std::pair<int, int>{24000, 29}, {40000, 27}, {20000, 0}}) {
        Bytes info = {K::kHIKTagAudio, 9, 0, 0, 0};
        const uint32_t rate = 16000, bits = static_cast<uint32_t>(bitRate);
        // Sample rate and bit rate are 22-bit numbers set to the left in three bytes, the two
        // lowest bits unused. 16000 becomes 00 FA 00 and 20000 becomes 01 38 80; of the values
        // used here only 20000 needs the third byte.
        info.push_back(static_cast<uint8_t>(rate >> 14));
        info.push_back(static_cast<uint8_t>(rate >> 6));
        info.push_back(static_cast<uint8_t>((rate & 63) << 2));
        info.push_back(static_cast<uint8_t>(bits >> 14));
        info.push_back(static_cast<uint8_t>(bits >> 6));
        info.push_back(static_cast<uint8_t>((bits & 63) << 2));
        Bytes ps = PackHeader();
        const Bytes m = Map({{0x96, 0xC0, info}});
        ps.insert(ps.end(), m.begin(), m.end());
        const Bytes audio = Pes(0xC0, Bytes(40, 2), 1800);
        ps.insert(ps.end(), audio.begin(), audio.end());
        const auto frames = RunType(7, ps, 4096);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].record.encodetype, want) << bitRate;
        EXPECT_EQ(frames[0].record.samplespersec, 16000);
        EXPECT_EQ(frames[0].record.bitspersec, bitRate);
        EXPECT_EQ(frames[0].record.timestamp, 20);
    }
}

TEST(PsStream, FfmpegProgramStreamWithoutMapDeliversVideoAndAudio)
{
    const std::string path =
        MakeMedia("ffmpeg.vob", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
                                "-c:v mpeg2video -c:a mp2 -f vob");
    ASSERT_FALSE(path.empty());
    const auto packets = ProbePackets(path);
    size_t audioPackets = 0, videoPackets = 0;
    for (const auto& p : packets) {
        audioPackets += p.codecType == "audio";
        videoPackets += p.codecType == "video";
    }
    const auto frames = RunType(7, ReadFile(path), 2048);
    // No map names the video codec: it is judged from the stream's sequence header.
    const auto video = OfKind(frames, 1);
    ASSERT_EQ(video.size(), videoPackets);
    EXPECT_EQ(video[0]->record.encodetype, 9);
    EXPECT_EQ(video[0]->record.framesubtype, 0);
    EXPECT_EQ(video[0]->record.width, 320);
    const auto audio = OfKind(frames, 2);
    // Each PES of ffmpeg's program stream holds whole MPEG audio frames; the analyzer
    // delivers one record per PES, with the parameters of the MPEG audio frame header.
    ASSERT_FALSE(audio.empty());
    // Several MPEG audio frames can share one PES, so there may be fewer records than probed
    // packets. The byte sums below must still be equal, which shows that nothing is lost.
    EXPECT_LE(audio.size(), audioPackets);
    size_t bytes = 0;
    for (const auto* a : audio) bytes += a->body.size();
    size_t probed = 0;
    for (const auto& p : packets)
        if (p.codecType == "audio") probed += static_cast<size_t>(p.size);
    EXPECT_EQ(bytes, probed);
    const auto probe = ProbeStream(path, "sample_rate,channels", "a:0");
    EXPECT_EQ(std::to_string(audio[0]->record.samplespersec), probe.at("sample_rate"));
    EXPECT_EQ(std::to_string(audio[0]->record.channels), probe.at("channels"));
    EXPECT_EQ(audio[0]->record.encodetype, 31);
}

TEST(PsStream, PackWithoutEndIsCappedAndTheStreamGoesOn)
{
    // A pack followed by megabytes without another start code: the analyzer keeps at most
    // its limit and recovers at the next pack.
    Bytes ps = PackHeader();
    // The filler has no zero byte, so no start code can arise in it or across the borders of the
    // pieces.
    ps.insert(ps.end(), 6 * 1024 * 1024, 0x11);
    const Bytes tail = PackHeader();
    ps.insert(ps.end(), tail.begin(), tail.end());
    const Bytes audio = Pes(0xC0, Bytes(50, 3), 9000);
    ps.insert(ps.end(), audio.begin(), audio.end());
    const auto frames = RunType(7, ps, 65536);
    // The filler yields no record of its own, and the audio packet behind it comes out complete.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body, Bytes(50, 3));
}

TEST(PsStream, DateTimeAdvanceCarriesThroughTheCalendar)
{
    FSDateTime t;
    t.year = 2024;
    t.month = 2;
    t.day = 28;
    t.hour = 23;
    t.minute = 59;
    t.second = 59;
    // 1500 ms carry through every field: 23:59:59.000 on 28 February becomes 00:00:00.500 on the
    // 29th, as 2024 is a leap year.
    AdvanceDateTime(t, 1500);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.millisecond, 500);
    t = FSDateTime{2023, 12, 31, 23, 59, 59, 999};
    AdvanceDateTime(t, 1);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    // Month ends by the Gregorian rule, and an advance over several days keeps its days.
    struct Case {
        int year, month, day;
        // Five days are 432000000 ms, well within 32 bits, which reach to about 49 days.
        uint32_t ms;
        int toMonth, toDay;
    } cases[] = {
        {2023, 2, 28, 86400000u, 3, 1},  {1900, 2, 28, 86400000u, 3, 1},  {2000, 2, 28, 86400000u, 2, 29},
        {2024, 4, 30, 86400000u, 5, 1},  {2024, 5, 30, 86400000u, 5, 31}, {2023, 2, 26, 5 * 86400000u, 3, 3},
        {2024, 2, 26, 5 * 86400000u, 3, 2},
    };
    // 1900 and 2000 separate the century rules: only years divisible by 400 keep the leap day.
    // Starting at noon and adding whole days must leave the hour at 12.
    for (const Case& c : cases) {
        FSDateTime d{c.year, c.month, c.day, 12, 0, 0, 0};
        AdvanceDateTime(d, c.ms);
        EXPECT_EQ(d.month, c.toMonth) << c.year << "-" << c.month << "-" << c.day << " + " << c.ms << " ms";
        EXPECT_EQ(d.day, c.toDay) << c.year << "-" << c.month << "-" << c.day << " + " << c.ms << " ms";
        EXPECT_EQ(d.hour, 12);
    }
}

// Bytes of an MPEG-2 Layer III frame, 32 kbit/s, 22050 Hz, one channel (104 bytes).
Bytes Mpeg2Layer3Frame(uint8_t fill)
{
    Bytes f = {0xFF, 0xF3, 0x40, 0xC0};
    // The size follows from the header: 72 * 32000 / 22050 is 104.49, rounded down, with the
    // padding bit clear. With any other size the next header would not lie where this one says.
    f.resize(104, fill);
    return f;
}

TEST(PsStream, MpegAudioParametersComeFromAFrameFollowedByItsKind)
{
    // A PES may begin inside a frame. Bytes that look like a header (here an MPEG-1
    // 44100 Hz stereo one, whose frame would end inside the real frames) do not count unless
    // a header of the same kind follows their frame or the frame ends with the data.
    struct Case {
        const char* name;
        Bytes lead;
    } cases[] = {
        {"header-like bytes first", {0xFF, 0xFB, 0x90, 0x64, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"the tail of a frame first", {0x11, 0x22, 0x33, 0xFF, 0x00, 0x44}},
    };
    for (const Case& c : cases) {
        // In the first case the false header stands for a frame of 144 * 128000 / 44100 = 417
        // bytes. The real frames begin at 16, 120, 224, 328 and 432, so offset 417 lies in the
        // zeros of the fourth and no header follows there.
        Bytes payload = c.lead;
        for (int k = 0; k < 5; ++k) {
            const Bytes f = Mpeg2Layer3Frame(0x00);
            payload.insert(payload.end(), f.begin(), f.end());
        }
        Bytes s = PackHeader();
        const Bytes map = Map({{0x04, 0xC0, {}}});
        s.insert(s.end(), map.begin(), map.end());
        const Bytes pes = Pes(0xC0, payload, 9000);
        s.insert(s.end(), pes.begin(), pes.end());
        const Bytes end = PackHeader();
        s.insert(s.end(), end.begin(), end.end());
        const auto frames = RunType(7, s, s.size());
        const auto audio = OfKind(frames, 2);
        // The lead and all five frames are in one PES and give one record, whose parameters must
        // be those of the real frames.
        ASSERT_EQ(audio.size(), 1u) << c.name;
        EXPECT_EQ(audio[0]->record.encodetype, 31) << c.name;
        EXPECT_EQ(audio[0]->record.samplespersec, 22050) << c.name;
        EXPECT_EQ(audio[0]->record.channels, 1) << c.name;
        EXPECT_EQ(audio[0]->record.bitspersec, 32000) << c.name;
    }
}

// The video counterpart of KlesAudio, also 20 bytes long. Width and height carry K::kBias, but the
// two parts of the picture rate do not.
Bytes KlesVideo(uint16_t codec, uint16_t width, uint16_t height, uint16_t num, uint16_t den)
{
    Bytes d(K::kMarkBytes, K::kMarkBytes + 4);
    Put16(d, K::kVersion);
    Put16(d, codec);
    Put16(d, width + K::kBias);
    Put16(d, height + K::kBias);
    Put16(d, num);
    Put16(d, den);
    // 2024-02-28 23:59:59.
    const uint32_t word = 59u | (59u << 6) | (23u << 12) | (28u << 17) | (2u << 22) | (24u << 26);
    for (int k = 0; k < 4; ++k) d.push_back(static_cast<uint8_t>(word >> (8 * k)));
    return d;
}

TEST(KlpsStream, OnePackOneFrameWithTheDescriptors)
{
    // Map + key frame, an audio pack, a video pack 1.5 s later (not a key frame).
    Bytes s;
    auto add = [&](const Bytes& b) { s.insert(s.end(), b.begin(), b.end()); };
    add(PackHeader());
    // Rate 250 / 10 must come out as 25. The payloads are plain filler, so the size and rate
    // expected below can come only from the descriptor.
    add(Map({{0x1B, 0xE0, KlesVideo(8, 640, 480, 250, 10)}, {0x90, 0xC0, KlesAudio(14, 8000, 16, 1)}}));
    add(Pes(0xE0, Bytes(100, 0xAA), 90000));
    add(PackHeader());
    add(Pes(0xC0, Bytes(160, 0xBB), 90000));
    add(PackHeader());
    // 135000 ticks are 1.5 s, which puts this picture at 2500 ms.
    add(Pes(0xE0, Bytes(50, 0xCC), 90000 + 135000));
    for (size_t piece : {size_t(1), size_t(13), s.size()}) {
        CKLPSStream a;
        const auto frames = RunAnalyzer(a, s, piece);
        ASSERT_EQ(frames.size(), 3u) << piece;
        const auto& v = frames[0].record;
        EXPECT_EQ(v.frametype, 1);
        EXPECT_EQ(v.framesubtype, 0);
        EXPECT_EQ(v.encodetype, 4);
        EXPECT_EQ(v.width, 640);
        EXPECT_EQ(v.height, 480);
        EXPECT_EQ(v.rate, 25);
        EXPECT_EQ(v.timestamp, 1000);
        EXPECT_EQ(frames[0].body, Bytes(100, 0xAA));
        const auto& a2 = frames[1].record;
        EXPECT_EQ(a2.frametype, 2);
        EXPECT_EQ(a2.samplespersec, 8000);
        EXPECT_EQ(a2.encodetype, 14);
        const auto& p = frames[2].record;
        // This pack has no map, unlike the first, and its picture is reported as not a key frame.
        EXPECT_EQ(p.framesubtype, 1);
        EXPECT_EQ(p.timestamp, 2500);
        // 23:59:59.000 on 28 February 2024 plus 1.5 s.
        EXPECT_EQ(p.month, 2);
        EXPECT_EQ(p.day, 29);
        EXPECT_EQ(p.hour, 0);
        EXPECT_EQ(p.second, 0);
        EXPECT_EQ(p.millisecond, 500);
    }
}

TEST(KlpsStream, LengthsPastThePackAreNotRead)
{
    // A PES that claims more than its pack holds and a map entry running past the map.
    Bytes s = PackHeader();
    // The length claims 65535 bytes, but three header bytes and three of payload are all that
    // belongs to it.
    Bytes pes = {0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFF, 0x80, 0x00, 0x00, 1, 2, 3};
    s.insert(s.end(), pes.begin(), pes.end());
    // The map's own length of 10 is right, but its entry list claims 48 bytes and the entry's
    // descriptors 64, both past the end of the input.
    Bytes map = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x0A, 0xE0, 0xFF, 0x00, 0x00, 0x00, 0x30, 0x1B, 0xE0, 0x00, 0x40};
    s.insert(s.end(), map.begin(), map.end());
    CKLPSStream a;
    const auto frames = RunAnalyzer(a, s, 5);
    ASSERT_EQ(frames.size(), 1u);
    // The PES is cut at the end of the pack and so takes in the map behind it: 3 payload bytes and
    // the map's 16 make 19.
    EXPECT_EQ(frames[0].body.size(), 3u + map.size());
}

} // namespace
}  // namespace PSStreamTest_cpp
