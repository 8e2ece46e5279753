// Transport streams made by ffmpeg, checked against ffprobe's packets.
#include <gtest/gtest.h>

#include <map>

#include "StdStreamSupport.h"
#include "StreamAnalzyer/MPEG-2/ByteReader.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "framesift/FSError.h"
#include "Tools/LogicData.h"

// This file's own names, apart from the other test sources built with it.
namespace TSStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// Name serves both as the media file made in the work folder and as the test's suffix. Args is
// only the codec part of the ffmpeg command. The two numbers are the encodetype values expected on
// frames of kind 1 and kind 2.
struct TsCase {
    const char* name;
    const char* args;
    int videoEncode;
    int audioEncode;
};

// The trailing space matters because args are appended directly. Two seconds at 25 frames per
// second give 50 video frames.
const char* const kSources = "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 ";

// Key frames come every 10 pictures, so the key flag comparison meets both values. B-frames are
// off in each row, so packets are stored in presentation order.
const TsCase kTsCases[] = {
    {"h264_aac.ts", "-c:v libx264 -g 10 -bf 0 -x264-params scenecut=0 -c:a aac", 4, 26},
    {"h265_mp2.ts", "-c:v libx265 -x265-params keyint=10:scenecut=0:bframes=0:log-level=error -c:a mp2", 12, 31},
    {"mpeg2_mp2.ts", "-c:v mpeg2video -g 10 -bf 0 -c:a mp2", 9, 31},
    {"mpeg4_aac.ts", "-c:v mpeg4 -g 10 -bf 0 -c:a aac", 1, 26},
};

class TsAgainstProbe : public ::testing::TestWithParam<TsCase> {};

TEST_P(TsAgainstProbe, FramesMatchTheProbedPackets)
{
    const TsCase& c = GetParam();
    // A PES payload size of 0 stops ffmpeg from gathering several audio frames in one PES packet.
    // Each probed packet then answers to one delivered frame, which the comparison by index needs.
    const std::string path =
        MakeMedia(c.name, std::string(kSources) + c.args + " -pes_payload_size 0 -f mpegts");
    ASSERT_FALSE(path.empty());
    const auto packets = ProbePackets(path);
    const auto bytes = ReadFile(path);
    // 4096 is not a multiple of 188: the first piece ends 148 bytes into its 22nd packet, so the
    // stream has to carry cut packets over from one piece to the next.
    const auto frames = RunType(12, bytes, 4096);
    // Video and audio are interleaved in the file, so each kind is filtered out of both lists and
    // matched by its own index.
    for (int kind : {1, 2}) {
        std::vector<const ProbePacket*> want;
        for (const auto& p : packets)
            if (p.codecType == (kind == 1 ? "video" : "audio")) want.push_back(&p);
        const auto got = OfKind(frames, kind);
        ASSERT_EQ(got.size(), want.size()) << c.name << " kind " << kind;
        for (size_t k = 0; k < got.size(); ++k) {
            const FS_FRAME_RECORD& r = got[k]->record;
            // ffmpeg's H.265 parser gives the leading zero of a four-byte start code to the
            // packet before it; the PES payloads themselves are what is compared here.
            const int slack = c.videoEncode == 12 && kind == 1 ? 1 : 0;
            EXPECT_NEAR(r.framebodylen, want[k]->size, slack) << c.name << " kind " << kind << " #" << k;
            // PTS counts at 90 kHz, so dividing by 90 gives milliseconds: 126000 becomes 1400. The
            // cast to 32 bits comes before the division and drops bit 32 of a 33-bit PTS; casting
            // afterwards would give other values for late timestamps.
            EXPECT_EQ(r.timestamp, static_cast<int32_t>(static_cast<uint32_t>(want[k]->pts) / 90)) << k;
            EXPECT_EQ(r.encodetype, kind == 1 ? c.videoEncode : c.audioEncode);
            EXPECT_EQ(r.streamtype, 12);
            // Since k restarts with each kind, this also checks that video and audio are numbered
            // separately, both from 1.
            EXPECT_EQ(r.frameseq, static_cast<int32_t>(k + 1));
            EXPECT_EQ(r.programcount, 1);
            if (kind == 1) {
                // Checked in both directions: a key packet must give subtype 0, and a packet
                // without the flag must give another value.
                EXPECT_EQ(r.framesubtype == 0, want[k]->key) << c.name << " #" << k;
                EXPECT_EQ(r.width, 320);
                EXPECT_EQ(r.height, 240);
            }
        }
    }
    // ffmpeg's transport streams start near 1.4 s.
    ASSERT_FALSE(frames.empty());
    EXPECT_GE(frames.front().record.timestamp, 1300);
    EXPECT_LE(frames.front().record.timestamp, 1500);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TsAgainstProbe, ::testing::ValuesIn(kTsCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "h264_aac.ts" becomes "h264_aac_ts". The cast is needed
                             // because isalnum is undefined for negative char values.
                             for (auto& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(TsStream, TwoProgramsBothDeliverWithTheirNumbers)
{
    // The four -map options fix the stream indexes 0 to 3; program 1 owns 0 and 1, program 2 owns
    // 2 and 3. The picture widths differ, 160 against 176, so a video frame credited to the wrong
    // program shows up.
    const std::string path = MakeMedia(
        "two_programs.ts",
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -f lavfi -i "
        "testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=880:sample_rate=44100 -t 1 -map 0 -map 1 -map 2 "
        "-map 3 -c:v libx264 -g 5 -bf 0 -c:a aac -program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 "
        "-pes_payload_size 0 -f mpegts");
    ASSERT_FALSE(path.empty());
    const auto packets = ProbePackets(path);
    // 1316 is seven packets of 188 bytes, so here each piece starts on a packet boundary.
    const auto frames = RunType(12, ReadFile(path), 1316);
    std::map<std::pair<int, int>, int> counts;  // (program, kind) -> frames
    for (const auto& f : frames) {
        EXPECT_EQ(f.record.programcount, 2);
        EXPECT_EQ(f.record.matotalchannels, 1);
        ++counts[{f.record.programnumber, f.record.frametype}];
        if (f.record.frametype == 1) {
            EXPECT_EQ(f.record.width, f.record.programnumber == 1 ? 160 : 176);
        }
    }
    std::map<int, int> probed;  // stream index -> packets
    for (const auto& p : packets) ++probed[p.stream];
    // Indexing the map creates an absent pair with 0, so a stream that was not delivered compares
    // as 0 against its probed packet count.
    EXPECT_EQ(counts[std::make_pair(1, 1)], probed[0]);
    EXPECT_EQ(counts[std::make_pair(1, 2)], probed[1]);
    EXPECT_EQ(counts[std::make_pair(2, 1)], probed[2]);
    EXPECT_EQ(counts[std::make_pair(2, 2)], probed[3]);
}

// Builds one 188-byte packet: PID, start flag, counter, payload (padded by an adaptation field).
std::vector<uint8_t> Packet(int pid, bool start, int counter, const std::vector<uint8_t>& payload)
{
    // The 0xFF fill doubles as the stuffing of the adaptation field, which is why only its length
    // and flags are written below.
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    // 0x40 is the payload unit start flag; the low five bits carry the top of the 13-bit PID.
    p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    // Payload beyond 184 bytes is dropped without notice, so callers split longer data themselves.
    const size_t n = payload.size() < 184 ? payload.size() : 184;
    if (n == 184) {
        p[3] = static_cast<uint8_t>(0x10 | (counter & 15));
        std::copy(payload.begin(), payload.begin() + 184, p.begin() + 4);
    } else {
        p[3] = static_cast<uint8_t>(0x30 | (counter & 15));
        // Four header bytes, this length byte, 183 - n bytes of field and n of payload add up to
        // 188. With n = 100 the length is 83 and the payload starts at byte 88.
        p[4] = static_cast<uint8_t>(183 - n);
        // A zero flags byte says that no optional fields follow; the 0xFF fill would announce all
        // of them. With n = 183 the field is empty and has no flags byte, as byte 5 already
        // belongs to the payload.
        if (183 - n > 0) p[5] = 0;
        std::copy(payload.begin(), payload.begin() + static_cast<long>(n), p.end() - static_cast<long>(n));
    }
    return p;
}

std::vector<uint8_t> PatSection(int pmtPid)
{
    // The first zero is the pointer field. Section length 0x0D counts what follows it: five header
    // bytes, four for program 1 with its PMT PID, and four of CRC left at zero.
    return {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
            static_cast<uint8_t>(0xE0 | (pmtPid >> 8)), static_cast<uint8_t>(pmtPid), 0, 0, 0, 0};
}

TEST(TsStream, PmtLongerThanOnePacketIsReassembled)
{
    // A PMT whose program info (a long padding descriptor) pushes the stream loop into a
    // second packet: the audio stream named there must still get its channel.
    std::vector<uint8_t> section = {0x02, 0x00, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0x00, 0x00};
    std::vector<uint8_t> info;
    info.push_back(0x80);  // a user descriptor of 198 bytes
    info.push_back(198);
    info.insert(info.end(), 198, 0x55);
    section[10] = static_cast<uint8_t>(0xF0 | (info.size() >> 8));
    section[11] = static_cast<uint8_t>(info.size());
    section.insert(section.end(), info.begin(), info.end());
    const uint8_t entry[5] = {0x0F, 0xE1, 0x01, 0xF0, 0x00};  // AAC on PID 0x101
    section.insert(section.end(), entry, entry + 5);
    section.insert(section.end(), {0, 0, 0, 0});  // CRC_32 (not checked)
    // The section length excludes the three bytes up to and including itself but includes the CRC.
    // Here 12 + 200 + 5 + 4 = 221 bytes give 218. It can be filled in only now that everything is
    // appended.
    const int sectionLength = static_cast<int>(section.size()) - 3;
    section[1] = static_cast<uint8_t>(0xB0 | (sectionLength >> 8));
    section[2] = static_cast<uint8_t>(sectionLength);
    std::vector<uint8_t> pmt1 = {0x00};  // pointer field
    // The pointer field takes one of the 184 payload bytes, leaving 183 for the section. The
    // stream entry starts at offset 212, so it lies wholly in the second packet.
    pmt1.insert(pmt1.end(), section.begin(), section.begin() + 183);
    std::vector<uint8_t> pmt2(section.begin() + 183, section.end());

    // Two ADTS frames in two PES packets.
    auto pes = [](uint32_t pts, int size) {
        // 0x50 holds sampling index 4, which is 44100 Hz, and the top bits of the next byte give
        // two channels; both are checked at the end.
        std::vector<uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80, 0, 0x1F, 0xFC};
        // The 13-bit ADTS frame length is spread over three bytes and includes the header. For 100
        // the low two parts are 12 and 4, stored as 0x0C and 0x9F.
        adts[3] = static_cast<uint8_t>(0x80 | ((size >> 11) & 3));
        adts[4] = static_cast<uint8_t>(size >> 3);
        adts[5] = static_cast<uint8_t>(((size & 7) << 5) | 0x1F);
        adts.resize(static_cast<size_t>(size), 0x11);
        std::vector<uint8_t> p = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5};
        // The PES length counts everything after its own field: three bytes of flags and header
        // length, five of PTS, then the frame. A 100-byte frame gives 108.
        const int length = size + 8;
        p[4] = static_cast<uint8_t>(length >> 8);
        p[5] = static_cast<uint8_t>(length);
        // The PTS is split into groups of 3, 15 and 15 bits, each closed by a marker bit of 1. The
        // 0x20 in the first byte says that a PTS comes without a DTS.
        p.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
        p.push_back(static_cast<uint8_t>(pts >> 22));
        p.push_back(static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1));
        p.push_back(static_cast<uint8_t>(pts >> 7));
        p.push_back(static_cast<uint8_t>(((pts << 1) & 0xFE) | 1));
        p.insert(p.end(), adts.begin(), adts.end());
        return p;
    };
    std::vector<uint8_t> ts;
    auto add = [&](const std::vector<uint8_t>& p) { ts.insert(ts.end(), p.begin(), p.end()); };
    add(Packet(0, true, 0, PatSection(0x100)));
    add(Packet(0x100, true, 0, pmt1));
    add(Packet(0x100, false, 1, pmt2));
    add(Packet(0x101, true, 0, pes(90000, 100)));
    add(Packet(0x101, true, 1, pes(92160, 120)));
    // The result must not depend on how the input is cut: single bytes, whole packets and one
    // piece all have to give the same two frames.
    for (size_t piece : {size_t(1), size_t(188), ts.size()}) {
        const auto frames = RunType(12, ts, piece);
        ASSERT_EQ(frames.size(), 2u) << piece;
        EXPECT_EQ(frames[0].record.framebodylen, 100);
        EXPECT_EQ(frames[0].record.timestamp, 1000);
        EXPECT_EQ(frames[1].record.framebodylen, 120);
        EXPECT_EQ(frames[0].record.samplespersec, 44100);
        EXPECT_EQ(frames[0].record.channels, 2);
    }
}

TEST(TsStream, PesHeaderRunningPastItsPacketIsNotReadBeyondIt)
{
    std::vector<uint8_t> ts;
    auto add = [&](const std::vector<uint8_t>& p) { ts.insert(ts.end(), p.begin(), p.end()); };
    add(Packet(0, true, 0, PatSection(0x100)));
    const std::vector<uint8_t> pmt = {0x00, 0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01, 0xF0,
                                      0x00, 0x0F, 0xE1, 0x01, 0xF0, 0x00, 0, 0, 0, 0};
    add(Packet(0x100, true, 0, pmt));
    // PES_header_data_length 250: the header claims far more than the 184-byte packet holds.
    std::vector<uint8_t> pes = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 250};
    // The header would need 9 + 250 = 259 bytes. The filler 0x22 differs from the 0x33 of the next
    // packet, so bytes wrongly taken from here would be visible in the body.
    pes.resize(184, 0x22);
    add(Packet(0x101, true, 0, pes));
    std::vector<uint8_t> tail(184, 0x33);
    add(Packet(0x101, false, 1, tail));
    const auto frames = RunType(12, ts, 188);
    // The damaged PES contributes no bytes; the packet behind it continues the frame.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body, std::vector<uint8_t>(184, 0x33));
}

TEST(TsStream, AdtsSamplingIndexFromTheFullTable)
{
    // Index 9 is 12000 Hz; 13 keeps the default 16000.
    for (const auto& [index, rate] : {std::pair<int, int>{9, 12000}, {3, 48000}, {13, 16000}}) {
        std::vector<uint8_t> ts;
        auto add = [&](const std::vector<uint8_t>& p) { ts.insert(ts.end(), p.begin(), p.end()); };
        add(Packet(0, true, 0, PatSection(0x100)));
        const std::vector<uint8_t> pmt = {0x00, 0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01,
                                          0xF0, 0x00, 0x0F, 0xE1, 0x01, 0xF0, 0x00, 0,    0,    0,    0};
        add(Packet(0x100, true, 0, pmt));
        // No PTS flag and a header length of 0 put the ADTS header right behind the nine PES
        // bytes. Index 9 makes its third byte 0x64, and the 0x40 after it means one channel.
        std::vector<uint8_t> pes = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x00, 0, 0xFF, 0xF1,
                                    static_cast<uint8_t>(0x40 | (index << 2)), 0x40, 0, 0, 0};
        add(Packet(0x101, true, 0, pes));
        const auto frames = RunType(12, ts, 188);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].record.samplespersec, rate) << index;
        EXPECT_EQ(frames[0].record.channels, 1);
    }
}

TEST(TsStream, StreamTypesOfThePmt)
{
    int media = 0, encode = 0;
    // A type of 0x06 is refused with an error, whereas 0x81 is accepted as audio with encode type
    // 0. A caller therefore can't take 0 as a failure.
    EXPECT_EQ(CTSStream::GetEncodeType(0x06, &media, &encode), FS_ERR_PARAM);
    EXPECT_EQ(CTSStream::GetEncodeType(0x81, &media, &encode), FS_OK);
    EXPECT_EQ(media, 2);
    EXPECT_EQ(encode, 0);
    EXPECT_EQ(CTSStream::GetEncodeType(0x20, &media, &encode), FS_OK);
    EXPECT_EQ(encode, 4);
}

TEST(TsStream, SyncLossIsSkippedAndTheLastFrameNeedsTheFlush)
{
    const std::string path = MakeMedia("h264_aac.ts", std::string(kSources) + kTsCases[0].args +
                                                          " -pes_payload_size 0 -f mpegts");
    ASSERT_FALSE(path.empty());
    auto bytes = ReadFile(path);
    const auto clean = RunType(12, bytes, 65536);
    // A frame's end shows only when the next one starts, so without the flush the last video frame
    // is held back.
    const auto unflushed = RunType(12, bytes, 65536, false);
    EXPECT_EQ(OfKind(clean, 1).size(), OfKind(unflushed, 1).size() + 1);
    // 100 junk bytes in the middle cost at most the frames whose packets they cut.
    std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + 188 * 100);
    // Zeros never match the 0x47 sync byte, and 100 is no multiple of 188, so the packets behind
    // the junk leave the old grid and sync has to be found anew.
    damaged.insert(damaged.end(), 100, 0x00);
    damaged.insert(damaged.end(), bytes.begin() + 188 * 100, bytes.end());
    const auto frames = RunType(12, damaged, 4096);
    EXPECT_GE(frames.size() + 3, clean.size());
    EXPECT_LE(frames.size(), clean.size());
}

TEST(TsStream, PidsAtTheTopOfTheRangeLargeFramesAndAReset)
{
    // PMT and audio on the highest PIDs below the null PID, each frame over 100 packets, so
    // that the payload grows past its first storage.
    const int pmtPid = 0x1FF0, audioPid = 0x1FFE;
    auto pes = [](uint8_t fill) {
        std::vector<uint8_t> p = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x00, 0};
        // 120 full payloads make 22080 bytes, so no packet needs an adaptation field and the body
        // is this less the nine header bytes.
        p.resize(184 * 120, fill);
        return p;
    };
    // Tables and media are kept apart so that the media can later be fed alone.
    std::vector<uint8_t> tables;
    auto addTo = [](std::vector<uint8_t>& ts, const std::vector<uint8_t>& p) { ts.insert(ts.end(), p.begin(), p.end()); };
    addTo(tables, Packet(0, true, 0, PatSection(pmtPid)));
    const std::vector<uint8_t> pmt = {0x00, 0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xFF, 0xFE, 0xF0,
                                      0x00, 0x0F, 0xFF, 0xFE, 0xF0, 0x00, 0,    0,    0,    0};
    addTo(tables, Packet(pmtPid, true, 0, pmt));
    std::vector<uint8_t> media;
    // The counter runs on across both frames; Packet keeps its low four bits, so continuity is
    // unbroken.
    int counter = 0;
    for (uint8_t fill : {uint8_t(0x21), uint8_t(0x42)}) {
        const auto p = pes(fill);
        for (size_t off = 0; off < p.size(); off += 184) {
            const std::vector<uint8_t> part(p.begin() + static_cast<long>(off), p.begin() + static_cast<long>(off + 184));
            addTo(media, Packet(audioPid, off == 0, counter++, part));
        }
    }
    std::vector<uint8_t> whole = tables;
    whole.insert(whole.end(), media.begin(), media.end());
    const size_t payload = 184 * 120 - 9;

    CTSStream ts;
    // The same object serves both rounds, so the second one proves that a reset leaves it able to
    // learn the tables again.
    for (int round = 0; round < 2; ++round) {
        const auto frames = RunAnalyzer(ts, whole, 1316);
        ASSERT_EQ(frames.size(), 2u) << round;
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(frames[k].record.frametype, 2);
            EXPECT_EQ(frames[k].body, std::vector<uint8_t>(payload, k == 0 ? 0x21 : 0x42)) << round;
        }
        // After a reset the PIDs are unknown again: media without tables is not delivered.
        ts.ResetTables();
        EXPECT_TRUE(RunAnalyzer(ts, media, 1316).empty()) << round;
        EXPECT_EQ(ts.ProgramCount(), 0);
        ts.ResetTables();
    }
}

TEST(PesParser, PayloadAndPtsOfDamagedPackets)
{
    // A PES whose length runs past the data is cut at the next start code and marked.
    std::vector<uint8_t> p = {0, 0, 1, 0xE0, 0x10, 0x00, 0x80, 0x80, 5, 0x21, 0x00, 0x01, 0x00, 0x01, 0xAA, 0xBB};
    p.insert(p.end(), {0, 0, 1, 0xC0});
    FS_PES_PAYLOAD_INFO info;
    const int used = CPESParser::GetPayloadWithParse(p.data(), static_cast<int>(p.size()), &info);
    EXPECT_EQ(info.damaged, 1);
    // Nine fixed bytes, five of PTS and two of payload make 16, where the next start code begins;
    // the claimed length of 4096 is not followed.
    EXPECT_EQ(used, 16);
    EXPECT_EQ(info.length, 2);
    uint64_t pts = 0;
    ASSERT_TRUE(CPESParser::GetPTS(p.data(), static_cast<int>(p.size()), &pts));
    // The five PTS bytes hold only the prefix and marker bits, so the time is 0 and the call still
    // succeeds: success and value are separate.
    EXPECT_EQ(pts, 0u);
    // Header longer than the packet: the rest of the data is taken and the packet marked.
    std::vector<uint8_t> q = {0, 0, 1, 0xE0, 0x00, 0x04, 0x80, 0x00, 20};
    q.resize(40, 0x77);
    CPESParser::GetPayloadWithParse(q.data(), static_cast<int>(q.size()), &info);
    EXPECT_EQ(info.damaged, 1);
    EXPECT_EQ(CPESParser::GetPESLength(q.data(), 5), 4);
    // Six bytes up to the length field plus the 4 it declares make 10. Five bytes, as in the call
    // before, don't reach the end of that field.
    EXPECT_EQ(CPESParser::GetPESLength(q.data(), 40), 10);
    EXPECT_FALSE(CPESParser::GetPTS(q.data(), 8, &pts));
}

TEST(ByteReader, ReadsLittleEndianAndNeverPastTheEnd)
{
    const uint8_t b[6] = {0x01, 0x34, 0x12, 0x56, 0x34, 0x12};
    CByteReader r(b, 6);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    EXPECT_TRUE(r.ReadU8(&u8));
    EXPECT_EQ(u8, 1);
    EXPECT_TRUE(r.ReadU16(&u16));
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(r.ReadU24(), 0x123456u);
    EXPECT_FALSE(r.ReadU8(&u8));
    // ReadU24 has no success flag, so 0 at the end can't be told from a stored 0.
    EXPECT_EQ(r.ReadU24(), 0u);
    CByteReader s(b, 2);
    EXPECT_FALSE(s.Skip(3));
    EXPECT_EQ(s.ReadU24(), 0u);
    // The failed skip and read must leave the position alone, so the two bytes can still be read
    // as one value.
    EXPECT_EQ(s.Position(), 0);
    EXPECT_TRUE(s.ReadU16(&u16));
    EXPECT_FALSE(s.ReadU16(&u16));
    // A null buffer counts as empty whatever length is passed with it.
    CByteReader none(nullptr, 10);
    EXPECT_FALSE(none.ReadU8(&u8));
}

} // namespace
}  // namespace TSStreamTest_cpp
