// Transport streams: packet layout, tables, clocks and variants read back by our own
// small reader, and whole streams checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "MediaFixtures.h"
#include "TestSupport.h"
#include "tool/FWTools.h"
#include "tool/FWBuildMode.h"
#include "tool/FWPacket.h"
#include "tspacket/TsPacket.h"

// This file's own names, apart from the other test sources built with it.
namespace TsMuxerTest_cpp {
using namespace fwtest;
using Tarvo::FrameWrap::crc32_mpeg2;
namespace {

// A transport stream taken apart: packets per PID, continuity, tables and PES packets.
struct TsReader {
    // One PES packet put back together from its transport packets. The payload starts after nine
    // fixed bytes plus the optional header length in byte 8, so 10 bytes of PTS and DTS put it at
    // offset 19. The packet must hold that complete header before payload() is called.
    struct Pes {
        uint16_t pid = 0;
        std::vector<uint8_t> bytes;
        int64_t pts = -1, dts = -1;
        std::vector<uint8_t> payload() const {
            size_t h = 9 + bytes[8];
            return std::vector<uint8_t>(bytes.begin() + static_cast<long>(h), bytes.end());
        }
    };
    // This list, the PCR list and the adaptation lengths run in parallel: one index means the same
    // transport packet in all three. Packets with a bad sync byte have no entry in any of them.
    std::vector<uint16_t> pids;           // of every packet, in order
    std::vector<int64_t> pcrs;            // PCR base of packets that carry one (-1 others)
    // A value of -1 means no adaptation field, while 0 means a field that consists of its length
    // byte alone.
    std::vector<int> adaptationLengths;   // of every packet
    std::map<uint16_t, int> lastCc;
    int continuityErrors = 0;
    int badSync = 0;
    int badCrc = 0;
    std::vector<std::vector<uint8_t>> pats, pmts;  // sections (table_id .. CRC)
    std::vector<Pes> pes;
    // Holds the PES still being collected for each PID; finish moves it to the list above. That
    // list is therefore ordered by completion, not by start.
    std::map<uint16_t, Pes> open;

    // Puts the 33-bit value together from five bytes and masks out the marker bits. For 3600 the
    // last two bytes are 0x1C and 0x21, which give 28 x 128 + 16. The 64-bit casts keep the top
    // bits from being lost.
    static int64_t timestamp(const uint8_t* p) {
        return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) |
               (int64_t(p[3]) << 7) | (p[4] >> 1);
    }

    void finish(uint16_t pid) {
        auto it = open.find(pid);
        if (it == open.end()) return;
        Pes& p = it->second;
        // The PTS takes bytes 9 to 13 and the DTS bytes 14 to 18, so a flag is believed only when
        // the PES is long enough to hold its field. Otherwise the value stays -1.
        if (p.bytes.size() >= 14 && (p.bytes[7] & 0x80)) p.pts = timestamp(&p.bytes[9]);
        if (p.bytes.size() >= 19 && (p.bytes[7] & 0x40)) p.dts = timestamp(&p.bytes[14]);
        pes.push_back(p);
        open.erase(it);
    }

    // Walks the stream in steps of 188 bytes, collecting tables and PES packets. A shorter rest at
    // the end is ignored, and after a bad sync byte the walk keeps its step instead of searching
    // for the next sync. The PID of the program map must be given when a variant does not use
    // 0x10.
    explicit TsReader(const std::vector<uint8_t>& ts, uint16_t pmtPid = 0x10) {
        for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
            const uint8_t* p = &ts[off];
            if (p[0] != 0x47) {
                ++badSync;
                continue;
            }
            bool pusi = p[1] & 0x40;
            uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
            int afc = (p[3] >> 4) & 3;
            int cc = p[3] & 0x0F;
            pids.push_back(pid);
            // The continuity counter advances only on packets with payload, so packets with just
            // an adaptation field stay out of the check. The mask lets 15 be followed by 0.
            if (afc & 1) {
                auto it = lastCc.find(pid);
                if (it != lastCc.end() && ((it->second + 1) & 0x0F) != cc) ++continuityErrors;
                lastCc[pid] = cc;
            }
            size_t pos = 4;
            int64_t pcr = -1;
            int afl = -1;
            if (afc & 2) {
                afl = p[4];
                // The PCR flag lies in the byte after the length, which exists only if the length
                // is above zero. Just the 33-bit base in 90 kHz units is read, so it compares
                // directly with a PTS.
                if (afl > 0 && (p[5] & 0x10))
                    pcr = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) | (int64_t(p[9]) << 1) |
                          (p[10] >> 7);
                pos = 5 + static_cast<size_t>(afl);
            }
            adaptationLengths.push_back(afl);
            pcrs.push_back(pcr);
            // A packet without payload is done here, after its entries in the parallel lists were
            // made. An adaptation length of 183 puts the position at 188 and leaves nothing to
            // read either.
            if (!(afc & 1) || pos >= 188) continue;
            if (pid == 0 || pid == pmtPid) {
                if (!pusi) continue;
                // The first payload byte tells how many bytes to skip to the section. The length
                // field does not count the three bytes up to its own end, hence the + 3. A section
                // has to lie within one packet, because later packets of a table PID are not
                // joined to it.
                size_t s = pos + 1 + p[pos];
                size_t len = static_cast<size_t>(((p[s + 1] & 0x0F) << 8) | p[s + 2]) + 3;
                std::vector<uint8_t> section(p + s, p + s + len);
                // Running the CRC over a section together with its stored CRC gives 0 when the
                // section is intact.
                if (crc32_mpeg2(section.data(), static_cast<uint32_t>(len)) != 0) ++badCrc;
                (pid == 0 ? pats : pmts).push_back(section);
                continue;
            }
            if (pusi) {
                // A PES ends where the next one on the same PID starts, so its length field is not
                // needed; this matters for video, which may leave that field at 0.
                finish(pid);
                open[pid].pid = pid;
            }
            auto it = open.find(pid);
            // Stuffing sits in the adaptation field, so the payload runs to the end of the packet.
            // Packets that arrive before the first start on their PID find nothing open and are
            // dropped.
            if (it != open.end()) it->second.bytes.insert(it->second.bytes.end(), p + pos, p + 188);
        }
        // The PIDs are copied first because finish erases from the map, which would invalidate the
        // iterator of a loop over it.
        std::vector<uint16_t> left;
        for (auto& kv : open) left.push_back(kv.first);
        for (uint16_t pid : left) finish(pid);
    }

    // The pointers lead into this reader's own list and are valid only while the reader lives.
    std::vector<const Pes*> of(uint16_t pid) const {
        std::vector<const Pes*> out;
        for (const Pes& p : pes)
            if (p.pid == pid) out.push_back(&p);
        return out;
    }
};

// Ties a muxer handle to the sink that receives its output. The library is given the address of
// the sink, so an object must stay where it was built. The destructor body destroys the handle
// while the sink still exists.
struct TsMux {
    Sink sink;
    FW_HANDLE h;
    explicit TsMux(uint32_t type = FW_PACKAGE_TS, bool packetCallback = false) {
        FW_CREATE_PARAM p = sink.param(packetCallback);
        h = FW_CreateHandle(type, &p);
    }
    ~TsMux() { FW_DestroyHandle(h); }
    // Sub type 0 marks a key frame and 1 a P frame in these tests. The time stamp is in
    // milliseconds and the return value is the library's own code, so tests can check refusals as
    // well as successes.
    int video(const std::vector<uint8_t>& b, int sub, uint32_t ts, int encode = FW_ENCODE_H264, uint32_t rate = 25,
              uint32_t seq = 0) {
        FW_FRAME_INFO f = frame(FW_FRAME_VIDEO, sub, encode, b);
        f.timestamp = ts;
        f.frame_rate = rate;
        f.frame_seq = seq;
        f.width = 320;
        f.height = 240;
        return FW_InputFrame(h, &f);
    }
    int audio(const std::vector<uint8_t>& b, uint32_t ts, int encode = FW_ENCODE_AAC, uint32_t rate = 44100,
              uint8_t discontinuity = 0) {
        FW_FRAME_INFO f = frame(FW_FRAME_AUDIO, 0, encode, b);
        f.timestamp = ts;
        f.sample_rate = rate;
        f.channels = 1;
        f.bits_per_sample = 16;
        f.discontinuity = discontinuity;
        return FW_InputFrame(h, &f);
    }
};

// The second byte group is the whole NAL header byte, such as 0x65, not just the five-bit type.
// Payload values run from 0x10 to 0xD7 and never reach 0, so no start code can appear inside the
// frame.
std::vector<uint8_t> annexB(int nalType, size_t payload, bool fourByte = true) {
    std::vector<uint8_t> f = fourByte ? bytesOf({0, 0, 0, 1}) : bytesOf({0, 0, 1});
    f.push_back(static_cast<uint8_t>(nalType));
    for (size_t i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(0x10 + i % 200));
    return f;
}

// Builds a mono ADTS frame with a 7-byte header. The length field holds the true size for frames
// of up to 2047 bytes.
std::vector<uint8_t> adts(int payload) {
    int len = payload + 7;
    std::vector<uint8_t> f = {0xFF, 0xF1, 0x50, 0x40, static_cast<uint8_t>(len >> 3),
                              static_cast<uint8_t>(((len & 7) << 5) | 0x1F), 0xFC};
    for (int i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(i));
    return f;
}

}  // namespace

TEST(TsMuxer, CrcOfTheSystemsTablesMatchesTheCatalogue) {
    const char* check = "123456789";
    EXPECT_EQ(crc32_mpeg2(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
    // With no input the register keeps its starting value.
    EXPECT_EQ(crc32_mpeg2(reinterpret_cast<const uint8_t*>(check), 0), 0xFFFFFFFFu);
}

// A packet has 184 bytes behind its 4-byte header. The first PES packet spends 8 of them on the
// adaptation field with the PCR and carries 176. With one byte left over, the second needs an
// adaptation length of 182, as 1 + 182 + 1 = 184. In the last case the second packet takes 182 of
// the 187 remaining bytes and the third the other 5, padded with a length of 178.
TEST(TsMuxer, KeyFrameCarriesTablesAndPesSplitsAtTheRightSizes) {
    // PES sizes around one packet: 19 header bytes plus the frame.
    struct Case {
        size_t pes;
        std::vector<int> adaptation;  // adaptation_field_length of each PES packet
    } cases[] = {
        {176, {7}},
        {177, {7, 182}},
        {176 + 182, {7, 1}},
        {176 + 182 + 5, {7, 1, 178}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pes);
        TsMux m;
        // An encode type 8 frame gets no access unit delimiter, so the PES is 19 + frame.
        auto f = annexB(0x65, c.pes - 19 - 5);
        // The start code and NAL byte take 5 bytes, so the frame is the PES size less the 19
        // header bytes.
        ASSERT_EQ(m.video(f, 0, 0, FW_ENCODE_H264_8), 0);
        TsReader r(m.sink.file);
        // The two packets in front are the PAT on PID 0 and the PMT on PID 0x10.
        ASSERT_EQ(r.pids.size(), 2 + c.adaptation.size());
        EXPECT_EQ(r.pids[0], 0);
        EXPECT_EQ(r.pids[1], 0x10);
        for (size_t i = 0; i < c.adaptation.size(); ++i) {
            EXPECT_EQ(r.pids[2 + i], 0x12);
            EXPECT_EQ(r.adaptationLengths[2 + i], c.adaptation[i]) << i;
        }
        ASSERT_EQ(r.pes.size(), 1u);
        EXPECT_EQ(r.pes[0].payload(), f);
        EXPECT_EQ(r.badCrc, 0);
    }
}

// The delimiter is put in front only when the frame starts with a four-byte start code, is
// followed by a NAL byte other than 0x09 and has one of the encode types that ask for it. The last
// case stops right after the start code, so there is no NAL byte to look at. In the refused cases
// the frame must pass through unchanged.
TEST(TsMuxer, AccessUnitDelimiterOnlyWhereItBelongs) {
    struct Case {
        std::vector<uint8_t> frame;
        int encode;
        bool delimiter;
    } cases[] = {
        {annexB(0x65, 20), FW_ENCODE_H264, true},
        {annexB(0x65, 20), FW_ENCODE_H264_2, true},
        {annexB(0x09, 20), FW_ENCODE_H264, false},
        {annexB(0x65, 20, false), FW_ENCODE_H264, false},
        {annexB(0x65, 20), FW_ENCODE_H264_8, false},
        {bytesOf({0, 0, 0, 1}), FW_ENCODE_H264, false},
    };
    for (const Case& c : cases) {
        TsMux m;
        ASSERT_EQ(m.video(c.frame, 0, 0, c.encode), 0);
        TsReader r(m.sink.file);
        ASSERT_EQ(r.pes.size(), 1u);
        auto payload = r.pes[0].payload();
        std::vector<uint8_t> expected = c.delimiter ? bytesOf({0, 0, 0, 1, 9, 0xF0}) : std::vector<uint8_t>{};
        expected.insert(expected.end(), c.frame.begin(), c.frame.end());
        EXPECT_EQ(payload, expected) << c.encode;
    }
}

TEST(TsMuxer, GateClocksAndTables) {
    TsMux m(FW_PACKAGE_TS, true);
    auto p = annexB(0x41, 50), k = annexB(0x65, 50);
    EXPECT_EQ(m.video(p, 1, 0), FW_ERR_NOT_SUPPORTED) << "P frame before any key frame";
    // The refused frame must leave no tables behind either.
    EXPECT_TRUE(m.sink.file.empty());
    // Frame rate 0 becomes 25; frames without time stamp step by frame_seq.
    ASSERT_EQ(m.video(k, 0, 0, FW_ENCODE_H264, 0, 1), 0);
    ASSERT_EQ(m.video(p, 1, 0, FW_ENCODE_H264, 0, 2), 0);
    ASSERT_EQ(m.video(p, 1, 0, FW_ENCODE_H264, 0, 2), 0);  // same sequence: no step
    ASSERT_EQ(m.video(p, 1, 0, FW_ENCODE_H264, 0, 3), 0);
    TsReader r(m.sink.file);
    auto v = r.of(0x12);
    // Both callbacks feed the same sink, so four PES packets also show that the output goes
    // through only one of them; through both, each piece would be in the file twice.
    ASSERT_EQ(v.size(), 4u);
    // At 25 frames per second one step is 90000 / 25 = 3600 ticks.
    EXPECT_EQ(v[1]->pts - v[0]->pts, 3600);
    EXPECT_EQ(v[2]->pts, v[1]->pts);
    EXPECT_EQ(v[3]->pts - v[2]->pts, 3600);
    for (auto* e : v) EXPECT_EQ(e->pts, e->dts);
    // PCR on the first packet of each PES: PTS - 900, modulo 2^33 (the first PTS is 0).
    EXPECT_EQ(r.pcrs[2], ((int64_t{1} << 33) - 900));
    EXPECT_EQ(r.continuityErrors, 0);
    // The frame records handed to the packet callback.
    ASSERT_EQ(m.sink.contexts.size(), 4u);
    // The record counts in milliseconds, so the 3600 ticks of the stream appear as 40. Its rate is
    // the 25 that took the place of the 0 passed in.
    EXPECT_EQ(int64_t{m.sink.contexts[1].pts}, 40);
    EXPECT_EQ(m.sink.contexts[1].rate, 25u);
    EXPECT_EQ(m.sink.contexts[1].width, 320u);

    // A time stamp that goes back advances by one frame instead.
    TsMux b;
    ASSERT_EQ(b.video(k, 0, 1000), 0);
    // The stamp falls from 1000 to 900 ms, yet the PTS must still grow, by one frame of 40 ms at
    // 25 frames per second.
    ASSERT_EQ(b.video(p, 1, 900), 0);
    TsReader rb(b.sink.file);
    auto vb = rb.of(0x12);
    ASSERT_EQ(vb.size(), 2u);
    EXPECT_EQ(vb[1]->pts - vb[0]->pts, 40 * 90);
}

TEST(TsMuxer, TimestampsKeepAllThirtyThreeBits) {
    // A start time of 50,000 s gives a PTS of 4.5e9, beyond 32 bits.
    TsMux m;
    FW_HEADER_INFO hi{};
    hi.size = sizeof hi;
    // The start time is added to the frames' own time stamps, so it has to be set before the first
    // frame. 50000000 ms x 90 = 4500000000 ticks, above the 32-bit limit of 4294967296. The 64-bit
    // literals in the checks below keep the expected values from overflowing as well.
    hi.start_time_ms = 50000000;
    ASSERT_EQ(FW_CreateHeader(m.h, &hi), 0);
    ASSERT_EQ(m.video(annexB(0x65, 40), 0, 0), 0);
    ASSERT_EQ(m.video(annexB(0x41, 40), 1, 40), 0);
    TsReader r(m.sink.file);
    auto v = r.of(0x12);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->pts, int64_t{50000000} * 90);
    EXPECT_EQ(v[1]->pts, int64_t{50000040} * 90);
    EXPECT_EQ(r.pcrs[2], int64_t{50000000} * 90 - 900);
}

TEST(TsMuxer, AudioOnlyStream) {
    TsMux m;
    // 23 ms is close to the length of a 1024-sample AAC frame at 44100 Hz.
    for (int i = 0; i < 21; ++i) ASSERT_EQ(m.audio(adts(100), static_cast<uint32_t>(i * 23)), 0);
    TsReader r(m.sink.file);
    // PAT and PMT before the 1st, 11th and 21st frames.
    EXPECT_EQ(r.pats.size(), 3u);
    ASSERT_EQ(r.pmts.size(), 3u);
    // PCR_PID is the audio PID; one audio entry of type 0x0F.
    const auto& pmt = r.pmts[0];
    // In the section, bytes 8 and 9 hold the PCR PID below three reserved bits. Without program
    // descriptors the first stream entry starts at byte 12 with its stream type.
    EXPECT_EQ(((pmt[8] & 0x1F) << 8) | pmt[9], 0x13);
    EXPECT_EQ(pmt[12], 0x0F);
    auto a = r.of(0x13);
    ASSERT_EQ(a.size(), 21u);
    // Stream id 0xC0 is the first MPEG audio stream, and the 0x04 within 0x84 is the data
    // alignment flag.
    EXPECT_EQ(a[0]->bytes[3], 0xC0);
    EXPECT_EQ(a[0]->bytes[6], 0x84);
    // Each audio PES's first packet carries PCR = its PTS - 900.
    size_t k = 0;
    // Pairs the packets that carry a PCR with the PES packets in order. The final count makes sure
    // no PES went without one.
    for (size_t i = 0; i < r.pids.size(); ++i) {
        if (r.pids[i] != 0x13 || r.pcrs[i] < 0) continue;
        ASSERT_LT(k, a.size());
        // The mask keeps the difference within 33 bits, as a PTS below 900 would otherwise give a
        // negative number.
        EXPECT_EQ(r.pcrs[i], (a[k]->pts - 900) & ((int64_t{1} << 33) - 1));
        ++k;
    }
    EXPECT_EQ(k, 21u);
    EXPECT_EQ(r.badCrc, 0);
    EXPECT_EQ(r.continuityErrors, 0);
}

TEST(TsMuxer, PlaybackVariantCarriesAudioAsPrivateStream) {
    // The scope opens before the handles are created and stays open for the whole test, because
    // the playback variant belongs to that build mode.
    Tarvo::FrameWrap::CPlaybackBuildScope playback(true);
    TsMux kl(FW_PACKAGE_KLTS);
    TsMux std_(FW_PACKAGE_TS);
    // Both muxers get the same three frames, so that their PES packets can be compared byte for
    // byte. Frames that only the playback variant gets come afterwards.
    for (TsMux* m : {&kl, &std_}) {
        ASSERT_EQ(m->video(annexB(0x65, 300), 0, 0), 0);
        ASSERT_EQ(m->audio(adts(100), 10), 0);
        ASSERT_EQ(m->video(annexB(0x41, 200), 1, 40), 0);
    }
    // G.711 is among its codecs; MPEG-2 video too, MJPEG is not.
    EXPECT_EQ(kl.audio(std::vector<uint8_t>(160, 0xD5), 20, FW_ENCODE_G711_ULAW, 8000), 0);
    EXPECT_EQ(kl.video(annexB(0x65, 10), 0, 80, FW_ENCODE_MJPEG), FW_ERR_NOT_SUPPORTED);
    ASSERT_EQ(kl.video(annexB(0x65, 100), 0, 80), 0);
    TsReader k(kl.sink.file), s(std_.sink.file);
    EXPECT_EQ(k.badCrc, 0);
    EXPECT_EQ(k.continuityErrors, 0);
    // The standard PIDs and tables; the video PES as the standard variant writes it.
    ASSERT_FALSE(k.pmts.empty());
    EXPECT_EQ(k.pmts[0], s.pmts[0]);
    auto kv = k.of(0x12), sv = s.of(0x12);
    // Three of the four video frames given to this muxer count: the refused MJPEG frame adds no
    // PES.
    ASSERT_EQ(kv.size(), 3u);
    ASSERT_EQ(sv.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(kv[i]->bytes, sv[i]->bytes) << i;
    // Audio: private stream 1 without the alignment flag, otherwise the same PES.
    auto ka = k.of(0x13), sa = s.of(0x13);
    ASSERT_EQ(ka.size(), 2u);
    ASSERT_EQ(sa.size(), 1u);
    EXPECT_EQ(ka[0]->bytes[3], 0xBD);
    // The two audio headers differ only in the stream id and the alignment flag, so 0x84 becomes
    // 0x80 while time stamp and payload stay the same.
    EXPECT_EQ(ka[0]->bytes[6], 0x80);
    EXPECT_EQ(sa[0]->bytes[3], 0xC0);
    EXPECT_EQ(sa[0]->bytes[6], 0x84);
    EXPECT_EQ(ka[0]->pts, sa[0]->pts);
    EXPECT_EQ(ka[0]->payload(), sa[0]->payload());
    EXPECT_EQ(ka[1]->payload(), std::vector<uint8_t>(160, 0xD5));
    // Tables before the key frames and the first audio frame; the last key frame's PMT
    // names the G.711 stream, with a new version.
    ASSERT_EQ(k.pmts.size(), 3u);
    // A stream entry without descriptors takes 5 bytes, so the second one, for audio, starts at
    // byte 12 + 5 = 17.
    EXPECT_EQ(k.pmts[1][17], 0x0F);
    EXPECT_EQ(k.pmts[2][17], 0x91);
    // The version sits in bits 1 to 5 of byte 5, between two reserved bits and the current/next
    // flag, hence the shift and mask.
    EXPECT_EQ((k.pmts[2][5] >> 1) & 0x1F, 2);
}

TEST(TsMuxer, CodecChangeBumpsThePmtVersion) {
    TsMux m;
    ASSERT_EQ(m.video(annexB(0x65, 40), 0, 0), 0);
    // The byte 0x26 is an H.265 header for an IDR picture, since its type is 0x26 >> 1 = 19. As a
    // key frame it brings tables of its own, so the change of codec shows at once.
    ASSERT_EQ(m.video(bytesOf({0, 0, 0, 1, 0x26, 1, 1, 1, 1}), 0, 40, FW_ENCODE_H265), 0);
    TsReader r(m.sink.file);
    ASSERT_EQ(r.pmts.size(), 2u);
    EXPECT_EQ((r.pmts[0][5] >> 1) & 0x1F, 0);
    EXPECT_EQ((r.pmts[1][5] >> 1) & 0x1F, 1);
    // 0x24 is the stream type of H.265.
    EXPECT_EQ(r.pmts[1][12], 0x24);
}

TEST(TsMuxer, RefusalsAndBounds) {
    TsMux m;
    // The PES length field is 16 bits wide and counts 8 header bytes plus the frame, and adts adds
    // 7 bytes of its own. This payload gives 65521 + 7 + 8 = 65536, one too many. The next call
    // shows that a refusal does not stop later frames.
    EXPECT_EQ(m.audio(adts(65535 - 8 - 7 + 1), 0), FW_ERR_NOT_SUPPORTED) << "audio PES over 65535 bytes";
    EXPECT_EQ(m.audio(adts(65535 - 8 - 7), 0), 0) << "exactly 65535 fits";
    EXPECT_EQ(m.video(annexB(0x65, 10), 0, 0, FW_ENCODE_MJPEG), FW_ERR_NOT_SUPPORTED);
    auto privateBytes = annexB(0x65, 10);
    FW_FRAME_INFO data = frame(FW_FRAME_PRIVATE, 0, 0, privateBytes);
    EXPECT_EQ(FW_InputFrame(m.h, &data), FW_ERR_NOT_SUPPORTED);
    std::vector<uint8_t> nothing;
    FW_FRAME_INFO empty = frame(FW_FRAME_VIDEO, 0, FW_ENCODE_H264, nothing);
    // An empty frame is a wrong argument, not an unsupported format, so it has a different code
    // from the refusals above.
    EXPECT_EQ(FW_InputFrame(m.h, &empty), FW_ERR_ARGUMENT);
    // A frame whose packets do not fit the 3 MiB output fails instead of overrunning it.
    std::vector<uint8_t> huge = annexB(0x65, 3u << 20);
    // The payload alone fills 3 MiB, before the start code and the packet headers are added.
    EXPECT_EQ(m.video(huge, 0, 40), FW_ERR_NOT_SUPPORTED);

    // The packet form writes into the caller's storage, bounded by its length.
    auto* pkg = static_cast<Tarvo::FrameWrap::CPackage*>(m.h);
    // The frame is 405 bytes, or 411 with its access unit delimiter, and the PES is 430 with the
    // 19 header bytes. Split into 176, 182 and 72 bytes it needs three packets, which makes five
    // with PAT and PMT.
    auto keyBytes = annexB(0x65, 400);
    FW_FRAME_INFO f = frame(FW_FRAME_VIDEO, 0, FW_ENCODE_H264, keyBytes);
    f.frame_rate = 25;
    Tarvo::FrameWrap::CPacket small(188 * 3);
    EXPECT_EQ(pkg->InputData(&f, small), FW_ERR_NOT_SUPPORTED) << "PAT, PMT and 3 PES packets need 5 x 188";
    Tarvo::FrameWrap::CPacket room(188 * 5);
    // Taken after the refused call, so that only the output of the next call is measured.
    size_t before = m.sink.file.size();
    EXPECT_EQ(pkg->InputData(&f, room), 0);
    EXPECT_EQ(room.size(), 188u * 5) << "the packet's length is left as it was";
    // The bytes also go out through the callback; the caller's packet is an additional copy of the
    // output.
    EXPECT_EQ(m.sink.file.size(), before + 188 * 5);
    EXPECT_EQ(room.getBuffer()[0], 0x47);
}

// The lists are compared with their order. Kind 0 asks for video and kind 1 for audio; other kinds
// are refused. The library hands out a pointer to its list, so the entries are copied before the
// next query reuses the variables.
TEST(TsMuxer, CapacityListsPerVariant) {
    struct Case {
        uint32_t type;
        std::vector<uint32_t> video, audio;
    } cases[] = {
        {FW_PACKAGE_TS, {4, 12, 1}, {26, 31, 33}},
        {FW_PACKAGE_RIRI_TS, {4, 1, 12, 9}, {14, 22, 26, 31}},
        {FW_PACKAGE_ZAVO_TS, {4, 12, 1}, {26}},
    };
    for (const Case& c : cases) {
        TsMux m(c.type);
        ASSERT_NE(m.h, nullptr);
        const FW_CAPACITY_ENTRY* list = nullptr;
        int32_t n = 0;
        ASSERT_EQ(FW_GetPacketCapacity(m.h, 0, &list, &n), 0);
        std::vector<uint32_t> v;
        for (int i = 0; i < n; ++i) v.push_back(list[i].encode_type);
        EXPECT_EQ(v, c.video) << c.type;
        ASSERT_EQ(FW_GetPacketCapacity(m.h, 1, &list, &n), 0);
        v.clear();
        for (int i = 0; i < n; ++i) v.push_back(list[i].encode_type);
        EXPECT_EQ(v, c.audio) << c.type;
        EXPECT_EQ(FW_GetPacketCapacity(m.h, 2, &list, &n), FW_ERR_ARGUMENT);
    }
    {
        // The playback library's own variant.
        Tarvo::FrameWrap::CPlaybackBuildScope playback(true);
        TsMux m(FW_PACKAGE_KLTS);
        ASSERT_NE(m.h, nullptr);
        const FW_CAPACITY_ENTRY* list = nullptr;
        int32_t n = 0;
        std::vector<uint32_t> lists[2];
        for (uint32_t kind : {0u, 1u}) {
            ASSERT_EQ(FW_GetPacketCapacity(m.h, kind, &list, &n), 0);
            for (int i = 0; i < n; ++i) lists[kind].push_back(list[i].encode_type);
        }
        EXPECT_EQ(lists[0], (std::vector<uint32_t>{4, 1, 12, 9}));
        EXPECT_EQ(lists[1], (std::vector<uint32_t>{14, 22, 26, 31}));
        EXPECT_EQ(FW_GetPacketCapacity(m.h, 2, &list, &n), FW_ERR_ARGUMENT);
        auto* pkg = static_cast<Tarvo::FrameWrap::CPackage*>(m.h);
        // The C++ query reports the same kind of entries in another numbering. Its audio values
        // 31, 33 and 38 are ones that encode_type_from_map turns into 22, 26 and 31, which is how
        // they appear in the list above.
        std::vector<uint32_t> cpp[2];
        for (uint32_t kind : {0u, 1u}) {
            const void* l = nullptr;
            ASSERT_EQ(pkg->GetPacketCapacityCPP(static_cast<Tarvo::FrameWrap::CapacityType>(kind), &l, &n), 0);
            for (int i = 0; i < n; ++i) cpp[kind].push_back(static_cast<const FW_CAPACITY_ENTRY*>(l)[i].encode_type);
        }
        EXPECT_EQ(cpp[0], (std::vector<uint32_t>{2, 1, 5, 6}));
        EXPECT_EQ(cpp[1], (std::vector<uint32_t>{28, 31, 33, 38}));
    }
    // G.711 separates the two variants: it is in the audio list of the first and missing from that
    // of the standard one, and the input call must agree with the lists.
    TsMux riri(FW_PACKAGE_RIRI_TS);
    EXPECT_EQ(riri.audio(std::vector<uint8_t>(160, 0xD5), 0, FW_ENCODE_G711_ALAW, 8000), 0);
    TsMux std_(FW_PACKAGE_TS);
    EXPECT_EQ(std_.audio(std::vector<uint8_t>(160, 0xD5), 0, FW_ENCODE_G711_ALAW, 8000), FW_ERR_NOT_SUPPORTED);
}

// In this variant the clock travels in packets of its own, so the reader is told the other PMT
// PID, 0x20. The frames are large enough to fill over two hundred packets, which makes the clock
// packet appear more than once.
TEST(TsMuxer, PcrPidVariant) {
    TsMux m(FW_PACKAGE_ZAVO_TS, true);
    ASSERT_EQ(m.video(annexB(0x65, 3000), 0, 0), 0);
    for (int i = 1; i < 40; ++i) ASSERT_EQ(m.video(annexB(0x41, 2000), 1, static_cast<uint32_t>(i * 40)), 0);
    ASSERT_EQ(m.audio(adts(200), 5), 0);
    TsReader r(m.sink.file, 0x20);
    EXPECT_EQ(r.continuityErrors, 0);
    EXPECT_EQ(r.badCrc, 0);
    // Behind every hundredth packet a PCR packet on PID 0x23; no PCR anywhere else.
    int counted = 0;
    int pcrPackets = 0;
    for (size_t i = 0; i < r.pids.size(); ++i) {
        if (r.pids[i] == 0x23) {
            ++pcrPackets;
            // Clock packets are not counted themselves, so the number of other packets seen so far
            // must be a multiple of 100 here.
            EXPECT_EQ(counted % 100, 0) << i;
            EXPECT_GE(r.pcrs[i], 0);
            continue;
        }
        EXPECT_LT(r.pcrs[i], 0) << "PES and tables carry no PCR";
        ++counted;
    }
    EXPECT_EQ(pcrPackets, counted / 100);
    ASSERT_GE(pcrPackets, 2);
    // PMT: PCR_PID 0x23, audio entry always present with type 0x0F.
    ASSERT_FALSE(r.pmts.empty());
    EXPECT_EQ(((r.pmts[0][8] & 0x1F) << 8) | r.pmts[0][9], 0x23);
    EXPECT_EQ(r.pmts[0][12], 0x1B);
    // The first PMT is written before any audio frame arrives, and it already names the audio
    // stream.
    EXPECT_EQ(r.pmts[0][17], 0x0F);
    // At 25 frames per second a non-key frame gets PAT and PMT when the frames written
    // so far are a multiple of 3; an audio frame always.
    EXPECT_EQ(r.pats.size(), 1u + 13 + 1);
    // The frame record stays at what the front set.
    ASSERT_FALSE(m.sink.contexts.empty());
    // The second frame was sent with 40 ms, yet its record still shows 0; this differs from the
    // standard variant, which fills the record in.
    EXPECT_EQ(int64_t{m.sink.contexts[1].pts}, 0);
    EXPECT_EQ(m.sink.contexts[1].media_valid, 0u);
}

// ---------------------------------------------------------------------------- real tools

namespace {

bool haveFfmpeg() { return hasTool("ffmpeg") && hasTool("ffprobe"); }

// Returns one checksum per decoded picture. The extra options stand before the input, so they can
// name its demuxer. Only the last column is kept: time stamps differ between a raw stream and a
// transport stream while the pictures must not. Error output arrives in the same text, and such
// lines are kept with a prefix, so that a decoding error breaks the comparison instead of
// vanishing.
std::vector<std::string> videoMd5s(const std::string& input, const std::string& extra = "") {
    std::string out = run("ffmpeg -nostdin -v error -xerror " + extra + " -i " + input + " -map 0:v -f framemd5 -");
    std::vector<std::string> sums;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        bool frameLine = line.find(',') != std::string::npos && isdigit(static_cast<unsigned char>(line[0]));
        sums.push_back(frameLine ? line.substr(line.rfind(',') + 1) : "error: " + line);
    }
    return sums;
}

// The return codes are collected because the fatal checks of the test framework work only in
// functions that return nothing; the callers go through them afterwards.
struct Written {
    std::vector<uint8_t> file;
    std::vector<int> results;
};

// Video frames at 40 ms with the audio frames interleaved by their time.
Written muxAv(uint32_t type, const std::vector<EsFrame>& video, int vEncode, const std::vector<std::vector<uint8_t>>& audio,
              int aEncode, double audioMs, uint32_t sampleRate) {
    TsMux m(type);
    Written w;
    size_t a = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        uint32_t vts = static_cast<uint32_t>(i * 40);
        // Audio that is due at or before this picture goes in first. Multiplying the index by the
        // exact duration avoids adding up rounding errors: AAC frames at 23.2 ms each get the
        // stamps 0, 23, 46 and 69. Audio that is due after the last picture is not written.
        while (a < audio.size() && a * audioMs <= vts) {
            w.results.push_back(m.audio(audio[a], static_cast<uint32_t>(a * audioMs), aEncode, sampleRate));
            ++a;
        }
        w.results.push_back(m.video(video[i].bytes, video[i].sub, vts, vEncode));
    }
    w.file = m.sink.file;
    return w;
}

}  // namespace

TEST(TsFiles, H264AndAacReadByFfmpeg) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    ASSERT_TRUE(makeStandardInputs());
    auto video = splitAnnexB(readFile("fw_in.h264"), false);
    auto aac = splitAdts(readFile("fw_in.aac"));
    ASSERT_EQ(video.size(), 60u);
    ASSERT_GT(aac.size(), 100u);
    // 2.4 s of video: the AAC frames of that time (1024 samples at 44100 Hz each).
    const double aacMs = 1024000.0 / 44100;
    Written w = muxAv(FW_PACKAGE_TS, video, FW_ENCODE_H264, aac, FW_ENCODE_AAC, aacMs, 44100);
    for (int r : w.results) ASSERT_EQ(r, 0);
    ASSERT_TRUE(writeFile("fw_out_h264_aac.ts", w.file));
    // Repeats the rule of muxAv to learn how many audio frames went in. The last picture is at 59
    // x 40 = 2360 ms, which admits up to 102 frames of 23.22 ms.
    size_t audioFrames = 0;
    while (audioFrames < aac.size() && audioFrames * aacMs <= 59 * 40) ++audioFrames;

    std::string programs = run("ffprobe -v error -show_entries program=program_id,pmt_pid,pcr_pid:stream=index,codec_name,id "
                               "-of default=noprint_wrappers=1 fw_out_h264_aac.ts");
    // The tool prints these PIDs in decimal: 16 is 0x10 and 18 is 0x12, the video PID, which also
    // carries the PCR.
    EXPECT_EQ(valueOf(programs, "program_id"), "1") << programs;
    EXPECT_EQ(valueOf(programs, "pmt_pid"), "16") << programs;
    EXPECT_EQ(valueOf(programs, "pcr_pid"), "18") << programs;
    auto ids = valuesOf(programs, "id");
    auto codecs = valuesOf(programs, "codec_name");
    EXPECT_NE(std::find(ids.begin(), ids.end(), "0x12"), ids.end()) << programs;
    EXPECT_NE(std::find(ids.begin(), ids.end(), "0x13"), ids.end()) << programs;
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "h264"), codecs.end()) << programs;
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "aac"), codecs.end()) << programs;

    std::string vp = run("ffprobe -v error -select_streams v -show_entries packet=pts,flags -of default=noprint_wrappers=1 "
                         "fw_out_h264_aac.ts");
    auto flags = valuesOf(vp, "flags");
    auto pts = valuesOf(vp, "pts");
    ASSERT_EQ(flags.size(), 60u) << vp;
    // A frame must be flagged as a key frame exactly when it went in with sub type 0.
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(flags[i].find('K') != std::string::npos, video[i].sub == 0) << i;
    ASSERT_EQ(pts.size(), 60u);
    // Differences to the first time stamp are compared, so the check does not depend on where the
    // stream's clock starts.
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(std::stoll(pts[i]) - std::stoll(pts[0]), static_cast<long long>(i * 3600)) << i;
    std::string ap = run("ffprobe -v error -select_streams a -show_entries packet=size -of default=noprint_wrappers=1 "
                         "fw_out_h264_aac.ts");
    EXPECT_EQ(valuesOf(ap, "size").size(), audioFrames) << ap;

    // Clean decode, the pictures of the source, no continuity complaints.
    int st = 0;
    // The output includes the error stream, so empty text means that nothing was reported, and the
    // exit status is checked as well.
    std::string errors = run("ffmpeg -nostdin -v error -xerror -i fw_out_h264_aac.ts -f null -", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(videoMd5s("fw_out_h264_aac.ts"), videoMd5s("fw_in.h264", "-f h264"));
    // The continuity message is searched for at debug level, where the quiet run above would not
    // show it.
    std::string debug = run("ffmpeg -nostdin -v debug -i fw_out_h264_aac.ts -f null -");
    EXPECT_EQ(debug.find("Continuity check failed"), std::string::npos);
    // The sound decodes to the samples of the ADTS source's first frames.
    std::string ours = run("ffmpeg -nostdin -v error -i fw_out_h264_aac.ts -map 0:a -f md5 -");
    // The source may hold more sound than was muxed, so it is cut to the same number of frames
    // before the checksums are compared.
    std::string theirs = run("ffmpeg -nostdin -v error -i fw_in.aac -frames:a " + std::to_string(audioFrames) + " -f md5 -");
    EXPECT_EQ(ours, theirs);
}

TEST(TsFiles, PlaybackVariantReadByFfmpeg) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    ASSERT_TRUE(makeStandardInputs());
    auto video = splitAnnexB(readFile("fw_in.h264"), false);
    auto aac = splitAdts(readFile("fw_in.aac"));
    ASSERT_EQ(video.size(), 60u);
    const double aacMs = 1024000.0 / 44100;
    Written w;
    {
        // Only the muxing needs the playback build mode. The result is declared outside the block,
        // so it outlives the scope.
        Tarvo::FrameWrap::CPlaybackBuildScope playback(true);
        w = muxAv(FW_PACKAGE_KLTS, video, FW_ENCODE_H264, aac, FW_ENCODE_AAC, aacMs, 44100);
    }
    for (int r : w.results) ASSERT_EQ(r, 0);
    ASSERT_TRUE(writeFile("fw_out_klts.ts", w.file));
    size_t audioFrames = 0;
    while (audioFrames < aac.size() && audioFrames * aacMs <= 59 * 40) ++audioFrames;
    std::string streams = run("ffprobe -v error -show_entries stream=codec_name,id -of default=noprint_wrappers=1 "
                              "fw_out_klts.ts");
    auto codecs = valuesOf(streams, "codec_name");
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "h264"), codecs.end()) << streams;
    // The audio travels as a private stream here, so finding the codec relies on the stream type
    // in the PMT.
    EXPECT_NE(std::find(codecs.begin(), codecs.end(), "aac"), codecs.end()) << streams;
    int st = 0;
    EXPECT_EQ(run("ffmpeg -nostdin -v error -xerror -i fw_out_klts.ts -f null -", &st), "");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(videoMd5s("fw_out_klts.ts"), videoMd5s("fw_in.h264", "-f h264"));
    std::string ours = run("ffmpeg -nostdin -v error -i fw_out_klts.ts -map 0:a -f md5 -");
    std::string theirs = run("ffmpeg -nostdin -v error -i fw_in.aac -frames:a " + std::to_string(audioFrames) + " -f md5 -");
    EXPECT_EQ(ours, theirs);
}

TEST(TsFiles, OtherCodecsReadByFfmpeg) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    ASSERT_TRUE(makeStandardInputs());
    // Three seconds at 24 ms per frame are about 125 frames, enough for the 2.4 s of video.
    ASSERT_TRUE(makeInput("fw_in.mp2", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:a mp2 -b:a 128k -f mp2"));
    // MPEG audio frames of the MP2 stream, each 1152 samples at 48 kHz (24 ms).
    std::vector<std::vector<uint8_t>> mp2;
    {
        auto bytes = readFile("fw_in.mp2");
        size_t pos = 0;
        while (pos < bytes.size()) {
            const uint8_t* f = nullptr;
            int32_t len = 0;
            int32_t used = Tarvo::FrameWrap::split_mpeg_audio_frame(bytes.data() + pos, static_cast<int32_t>(bytes.size() - pos), &f, &len);
            // A null frame pointer means that no complete frame is left, even though the count may
            // still be positive. Stopping on a count of zero or less keeps the loop from running
            // forever.
            if (used <= 0 || !f) break;
            mp2.emplace_back(f, f + len);
            // The step is what the splitter consumed, which can be more than the frame if it
            // skipped bytes before it.
            pos += static_cast<size_t>(used);
        }
    }
    ASSERT_GT(mp2.size(), 100u);
    struct Case {
        const char* input;
        int encode;
        const char* codec;
        const char* demux;
        bool hevc, mpeg4;
    } cases[] = {
        {"fw_in.hevc", FW_ENCODE_H265, "hevc", "-f hevc", true, false},
        {"fw_in.m4v", FW_ENCODE_MPEG4, "mpeg4", "-f m4v", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto bytes = readFile(c.input);
        // Raw MPEG-4 video is cut by its own splitter; the other input is cut at Annex B start
        // codes, with the flag selecting H.265.
        auto video = c.mpeg4 ? splitMpeg4(bytes) : splitAnnexB(bytes, c.hevc);
        ASSERT_EQ(video.size(), 60u);
        Written w = muxAv(FW_PACKAGE_TS, video, c.encode, mp2, FW_ENCODE_MPEG_AUDIO, 24.0, 48000);
        for (int r : w.results) ASSERT_EQ(r, 0);
        std::string out = std::string("fw_out_") + c.codec + ".ts";
        ASSERT_TRUE(writeFile(out, w.file));
        std::string streams = run("ffprobe -v error -show_entries stream=codec_name -of default=noprint_wrappers=1 " + out);
        auto codecs = valuesOf(streams, "codec_name");
        EXPECT_NE(std::find(codecs.begin(), codecs.end(), c.codec), codecs.end()) << streams;
        EXPECT_NE(std::find(codecs.begin(), codecs.end(), "mp2"), codecs.end()) << streams;
        int st = 0;
        EXPECT_EQ(run("ffmpeg -nostdin -v error -xerror -i " + out + " -f null -", &st), "");
        EXPECT_EQ(st, 0);
        // Raw video has no container to name its format, so each case brings the demuxer for its
        // source.
        EXPECT_EQ(videoMd5s(out), videoMd5s(c.input, c.demux));
        EXPECT_EQ(run("ffmpeg -nostdin -v debug -i " + out + " -f null -").find("Continuity check failed"), std::string::npos);
    }
}
}  // namespace TsMuxerTest_cpp
