// RTP packets parsed back (sequence, marker, time stamps, payload formats, fragment
// reassembly), and a stream sent over loopback UDP to ffmpeg, which decodes it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "MediaFixtures.h"
#include "TestSupport.h"
#include "rtppacket/RtpPacket.h"
#include "tool/FWPacket.h"

// This file's own names, apart from the other test sources built with it.
namespace RtpPacketTest_cpp {
using namespace fwtest;
namespace {

// One parsed packet with its header fields split out. The vectors are copies, so a parsed packet
// stays usable while the sink goes on collecting.
struct Rtp {
    size_t unit = 0;  // bytes of the whole unit (prefix and length included)
    bool marker = false;
    uint8_t pt = 0;
    uint16_t seq = 0;
    uint32_t ts = 0, ssrc = 0;
    bool extension = false;
    std::vector<uint8_t> ext;  // extension header and data as sent
    std::vector<uint8_t> payload;
};

// One delivered unit: [prefix][2-byte length][RTP packet].
Rtp parseUnit(const std::vector<uint8_t>& u, size_t prefix, bool lengthField) {
    Rtp r;
    r.unit = u.size();
    size_t pos = prefix;
    if (lengthField) {
        // The length counts what follows the field, so a 1000-byte unit without prefix says 998.
        EXPECT_EQ(be16(&u[pos]), u.size() - prefix - 2) << "length field";
        pos += 2;
    }
    const uint8_t* p = &u[pos];
    EXPECT_EQ(p[0] & 0xC0, 0x80) << "version 2";
    // The mask 0x2F covers the padding bit and the CSRC count but leaves out the extension bit
    // 0x10. With both at zero, the fixed header is 12 bytes.
    EXPECT_EQ(p[0] & 0x2F, 0) << "no padding, no CSRC";
    r.extension = p[0] & 0x10;
    r.marker = p[1] & 0x80;
    r.pt = p[1] & 0x7F;
    r.seq = be16(p + 2);
    r.ts = be32(p + 4);
    r.ssrc = be32(p + 8);
    size_t h = 12;
    if (r.extension) {
        // The word count sits behind the 2-byte profile field and leaves out the 4-byte extension
        // header itself. Two words give 12 bytes of extension, so the payload starts at offset 24.
        size_t words = be16(p + 14);
        r.ext.assign(p + 12, p + 16 + 4 * words);
        h = 16 + 4 * words;
    }
    r.payload.assign(p + h, u.data() + u.size());
    return r;
}

// Ties one RTP handle to the sink that gathers its output. The destructor closes the handle before
// the sink member goes away, so output on closing still has a place to go.
struct RtpMux {
    Sink sink;
    FW_HANDLE h;
    RtpMux() {
        // The fixed value makes the SSRC predictable; the first test expects 0x11223344. It is in
        // force just while the handle is created and is then reset, so it does not leak into other
        // tests.
        Tarvo::FrameWrap::SetRandomFunction([]() -> uint32_t { return 0x11223344; });
        FW_CREATE_PARAM p = sink.param();
        h = FW_CreateHandle(FW_PACKAGE_RTP, &p);
        Tarvo::FrameWrap::SetRandomFunction(nullptr);
    }
    ~RtpMux() { FW_DestroyHandle(h); }
    // Tests read the current settings, change a few fields and hand the whole record back through
    // set, so the remaining fields keep their values.
    FW_RTP_PARAM params() {
        FW_RTP_PARAM r{};
        uint32_t size = sizeof r;
        EXPECT_EQ(FW_GetParam(h, 0, &r, &size), 0);
        return r;
    }
    // The assertion needs a void function, and when it fails it leaves set but not the calling
    // test.
    void set(const FW_RTP_PARAM& r) { ASSERT_EQ(FW_SetParam(h, 0, &r, sizeof r), 0); }
    int video(const std::vector<uint8_t>& b, int sub, uint32_t ts, int encode = FW_ENCODE_H264, uint32_t rate = 25,
              FW_FRAME_INFO* keep = nullptr) {
        FW_FRAME_INFO f = frame(FW_FRAME_VIDEO, sub, encode, b);
        f.timestamp = ts;
        f.frame_rate = rate;
        f.width = 320;
        f.height = 240;
        int rc = FW_InputFrame(h, &f);
        // Hands back the record as it stands after the call, for the test that checks what the
        // packetizer wrote into it.
        if (keep) *keep = f;
        return rc;
    }
    int audio(const std::vector<uint8_t>& b, uint32_t ts, int encode, uint32_t rate, uint32_t channels = 1,
              uint32_t bits = 16) {
        FW_FRAME_INFO f = frame(FW_FRAME_AUDIO, 0, encode, b);
        f.timestamp = ts;
        f.sample_rate = rate;
        f.channels = channels;
        f.bits_per_sample = bits;
        return FW_InputFrame(h, &f);
    }
    // Parses the pieces from index from onwards; a test notes pieces.size() beforehand to see just
    // the new ones. Each piece has to be a single unit, so the one-delivery mode is walked by hand
    // in its own test.
    std::vector<Rtp> packets(size_t from = 0, size_t prefix = 0, bool lengthField = true) {
        std::vector<Rtp> out;
        for (size_t i = from; i < sink.pieces.size(); ++i) out.push_back(parseUnit(sink.pieces[i], prefix, lengthField));
        return out;
    }
};

// The type argument is the whole first byte, such as 0x67, and the unit is payload + 1 bytes long.
// The filler runs from 0x10 to 0xD7 and holds no zero, so no start code can turn up inside a unit.
std::vector<uint8_t> nal(int type, size_t payload, bool four = true) {
    std::vector<uint8_t> f = four ? bytesOf({0, 0, 0, 1}) : bytesOf({0, 0, 1});
    f.push_back(static_cast<uint8_t>(type));
    for (size_t i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(0x10 + i % 200));
    return f;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Rebuilds the H.264 NAL units of single NAL unit packets and FU-A runs.
std::vector<std::vector<uint8_t>> h264Units(const std::vector<Rtp>& ps) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> fu;
    for (const Rtp& r : ps) {
        int type = r.payload[0] & 0x1F;
        // Type 28 marks an FU-A fragment. Other packets are taken as one whole NAL unit, header
        // byte included.
        if (type != 28) {
            out.push_back(r.payload);
            continue;
        }
        uint8_t fh = r.payload[1];
        // The start bit opens a new unit and rebuilds its header from two places: the top three
        // bits of the indicator and the type in the FU header. From 0x7C and 0x85 come 0x60 and 5,
        // which make 0x65.
        if (fh & 0x80) fu = {static_cast<uint8_t>((r.payload[0] & 0xE0) | (fh & 0x1F))};
        fu.insert(fu.end(), r.payload.begin() + 2, r.payload.end());
        // A unit is handed out at its end bit, so a run without one adds nothing and fails the
        // callers' checks.
        if (fh & 0x40) out.push_back(fu);
    }
    return out;
}

}  // namespace

TEST(RtpPacketizer, DefaultsAndH264Fragmentation) {
    RtpMux m;
    // The slice is 5000 bytes with its header byte. FU-A drops that byte and splits the other 4999
    // into five fragments of 984 and one of 79, so the frame makes eight packets.
    auto sps = nal(0x67, 10), pps = nal(0x68, 4), slice = nal(0x65, 4999);
    ASSERT_EQ(m.video(cat({sps, pps, slice}), 0, 0), 0);
    auto ps = m.packets();
    ASSERT_GE(ps.size(), 3u);
    EXPECT_EQ(ps[0].seq, 1);
    EXPECT_EQ(ps[0].ts, 0u);
    EXPECT_EQ(ps[0].pt, 0);
    EXPECT_EQ(ps[0].ssrc, 0x11223344u);
    for (size_t i = 0; i < ps.size(); ++i) {
        EXPECT_LE(ps[i].unit, 1000u) << i;
        EXPECT_EQ(ps[i].seq, i + 1) << i;
        // The marker ends the frame, not the NAL unit: the SPS and PPS packets do not have it.
        EXPECT_EQ(ps[i].marker, i + 1 == ps.size()) << i;
    }
    // SPS and PPS whole; the slice in FU-A fragments of 984 bytes behind the two FU bytes.
    EXPECT_EQ(ps[0].payload, std::vector<uint8_t>(sps.begin() + 4, sps.end()));
    EXPECT_EQ(ps[1].payload, std::vector<uint8_t>(pps.begin() + 4, pps.end()));
    // 0x60 is what remains of the slice's 0x65 once its type is replaced by 28. The type 5 moves
    // to the second byte, next to the start bit.
    EXPECT_EQ(ps[2].payload[0], 0x60 | 28);
    EXPECT_EQ(ps[2].payload[1], 0x80 | 5);
    // The limit of 1000 is used up in full: 2 bytes of length, 12 of header, 2 of FU and 984 of
    // data.
    EXPECT_EQ(ps[2].payload.size(), 984u + 2);
    EXPECT_EQ(ps.back().payload[1], 0x40 | 5);
    auto units = h264Units(ps);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[2], std::vector<uint8_t>(slice.begin() + 4, slice.end()));

    // A B frame's slice too large for a packet goes as FU-A as well (it used to be cut
    // into bare pieces that no receiver can join).
    size_t before = m.sink.pieces.size();
    ASSERT_EQ(m.video(slice, 2, 40), 0);
    auto b = m.packets(before);
    ASSERT_GT(b.size(), 1u);
    for (auto& r : b) EXPECT_EQ(r.payload[0] & 0x1F, 28);
    EXPECT_EQ(h264Units(b)[0], std::vector<uint8_t>(slice.begin() + 4, slice.end()));
    // Video runs on a 90 kHz clock, 90 ticks per millisecond, so 40 ms after a first packet at 0
    // gives 3600.
    EXPECT_EQ(b[0].ts, 40u * 90);
}

TEST(RtpPacketizer, ExtensionBytesAreAllWrittenAndPacketsStayBounded) {
    // Extension data of 1 to 3 bytes: the old fit rule let such packets grow past the
    // limit, and the profile field and padding carried stale bytes.
    for (uint32_t extLen : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(extLen);
        RtpMux m;
        FW_RTP_PARAM r = m.params();
        std::vector<uint8_t> ext(extLen, 0x5A);
        r.ext_data = ext.data();
        r.ext_len = extLen;
        m.set(r);
        // The handle is the package object itself, which lets the test call InputData with a
        // buffer that it has prepared.
        auto* pkg = static_cast<Tarvo::FrameWrap::CPackage*>(m.h);
        Tarvo::FrameWrap::CPacket out(64 * 1024);
        // Filling the buffer beforehand makes a byte that the packetizer fails to write show up as
        // 0xAA instead of passing as a chance zero.
        std::memset(out.getBuffer(), 0xAA, out.capacity());
        // NAL units around the packet size: each either fits whole or is fragmented.
        auto frameBytes = cat({nal(0x67, 970), nal(0x68, 975), nal(0x65, 981), nal(0x65, 2000)});
        FW_FRAME_INFO f = frame(FW_FRAME_VIDEO, 1, FW_ENCODE_H264, frameBytes);
        f.frame_rate = 25;
        ASSERT_EQ(pkg->InputData(&f, out), 0);
        // The sink received the same number of bytes as the buffer holds, so the checks on the
        // sink's packets cover all of the output.
        ASSERT_EQ(out.size(), m.sink.bytes);
        for (const Rtp& p : m.packets()) {
            // With 1 to 3 extension bytes, length, header and extension take 22 bytes and leave
            // 978, so the 982-byte unit has to be split. With 5 they take 26 and leave 974, and
            // the 976-byte unit has to be split as well.
            EXPECT_LE(p.unit, 1000u);
            ASSERT_TRUE(p.extension);
            // The data is padded to whole 32-bit words behind the 4-byte header: 1 byte gives 8 in
            // all, 5 bytes give 12.
            ASSERT_EQ(p.ext.size(), 4 + 4 * ((extLen + 3) / 4));
            EXPECT_EQ(p.ext[0], 0);
            EXPECT_EQ(p.ext[1], 0);
            for (size_t i = 4 + extLen; i < p.ext.size(); ++i) EXPECT_EQ(p.ext[i], 0) << "padding " << i;
        }
        auto units = h264Units(m.packets());
        ASSERT_EQ(units.size(), 4u);
        // 2000 filler bytes and the header byte, put together again from fragments.
        EXPECT_EQ(units[3].size(), 2001u);
    }
}

TEST(RtpPacketizer, VideoClockSteps) {
    RtpMux m;
    auto p = nal(0x41, 20);
    FW_FRAME_INFO kept{};
    ASSERT_EQ(m.video(p, 1, 0, FW_ENCODE_H264, 30), 0);
    std::vector<uint32_t> ts;
    for (int i = 0; i < 3; ++i) {
        // The time stamp passed in stays 0, so the clock has to advance by the frame rate: 33.33
        // ms a picture, which adds up to 33, 66 and 100. Dropping the thirds would give 99.
        ASSERT_EQ(m.video(p, 1, 0, FW_ENCODE_H264, 30, &kept), 0);
        ts.push_back(m.packets().back().ts);
    }
    EXPECT_EQ(ts, (std::vector<uint32_t>{33 * 90, 66 * 90, 100 * 90})) << "thirds carried";
    EXPECT_EQ(kept.timestamp, 100u) << "the frame record's time stamp is rewritten";

    // From 65530 to 10 is 16 ms modulo 65536. The first picture sets the zero point, so the second
    // one is expected at 1440 and not near 65530 * 90.
    RtpMux w;
    ASSERT_EQ(w.video(p, 1, 65530), 0);
    ASSERT_EQ(w.video(p, 1, 10), 0);
    EXPECT_EQ(w.packets().back().ts, 16u * 90) << "a 16-bit millisecond wrap";
}

TEST(RtpPacketizer, AudioPayloadsAndClock) {
    RtpMux m;
    FW_RTP_PARAM r = m.params();
    r.audio_sample_rate = 8000;
    r.audio_payload_type = 8;
    r.audio_ssrc = 0xA0D10;
    m.set(r);
    std::vector<uint8_t> alaw(160, 0xD5);
    ASSERT_EQ(m.audio(alaw, 0, FW_ENCODE_G711_ALAW, 8000), 0);
    ASSERT_EQ(m.audio(alaw, 0, FW_ENCODE_G711_ALAW, 8000), 0);
    auto a = m.packets();
    ASSERT_EQ(a.size(), 2u);
    // Both frames came in with time stamp 0, so the step follows from the data: 160 A-law bytes
    // are 160 samples, or 20 ms at 8000 Hz.
    EXPECT_EQ(a[1].ts - a[0].ts, 160u);
    EXPECT_EQ(a[1].seq, 2);
    EXPECT_EQ(a[1].pt, 8);
    EXPECT_EQ(a[1].ssrc, 0xA0D10u);
    EXPECT_EQ(a[1].payload, alaw);

    // AAC: the AU header section, then the frame without its ADTS header.
    std::vector<uint8_t> aac = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
    // Nine bytes follow the 7-byte ADTS header, whose length field says 16 to match.
    for (int i = 0; i < 9; ++i) aac.push_back(static_cast<uint8_t>(i));
    size_t n = m.sink.pieces.size();
    ASSERT_EQ(m.audio(aac, 40, FW_ENCODE_AAC, 8000), 0);
    auto p = m.packets(n);
    ASSERT_EQ(p.size(), 1u);
    // The section opens with its length in bits, 0x0010 for one 16-bit AU header. That header
    // holds the size in its upper 13 bits and an index of 0 below, hence 9 << 3.
    EXPECT_EQ(p[0].payload, cat({bytesOf({0x00, 0x10, 0x00, 9 << 3}), std::vector<uint8_t>(aac.begin() + 7, aac.end())}));
    // A 1500-byte frame is larger than the 1000-byte packet and comes back as an error; audio is
    // not split the way video is.
    EXPECT_EQ(m.audio(std::vector<uint8_t>(1500, 0xFF), 80, FW_ENCODE_AAC, 8000), FW_ERR_MEMORY);
    // MPEG audio: four zero bytes in front.
    n = m.sink.pieces.size();
    std::vector<uint8_t> mp2 = {0xFF, 0xFD, 0x04, 0x00, 1, 2, 3, 4};
    ASSERT_EQ(m.audio(mp2, 120, FW_ENCODE_MPEG_AUDIO, 8000), 0);
    EXPECT_EQ(m.packets(n)[0].payload, cat({bytesOf({0, 0, 0, 0}), mp2}));

    // 16-bit PCM goes out in network order; the caller's samples stay as they were.
    std::vector<uint8_t> pcm = {0x01, 0x02, 0x03, 0x04};
    n = m.sink.pieces.size();
    FW_FRAME_INFO f = frame(FW_FRAME_AUDIO, 0, FW_ENCODE_PCM, pcm);
    f.sample_rate = 8000;
    f.channels = 1;
    f.bits_per_sample = 16;
    ASSERT_EQ(FW_InputFrame(m.h, &f), 0);
    EXPECT_EQ(m.packets(n)[0].payload, bytesOf({0x02, 0x01, 0x04, 0x03}));
    // The byte swap has to happen in the packetizer's own output, because the frame record points
    // at the caller's samples.
    EXPECT_EQ(pcm, bytesOf({0x01, 0x02, 0x03, 0x04}));
    std::vector<uint8_t> odd = {1, 2, 3};
    FW_FRAME_INFO o = frame(FW_FRAME_AUDIO, 0, FW_ENCODE_PCM, odd);
    o.sample_rate = 8000;
    EXPECT_EQ(FW_InputFrame(m.h, &o), FW_ERR_ARGUMENT);

    // Without a sampling rate there is no audio clock.
    RtpMux none;
    // The rate of 8000 in the frame does not stand in for the handle's audio_sample_rate, which
    // this test leaves unset.
    EXPECT_EQ(none.audio(alaw, 0, FW_ENCODE_G711_ALAW, 8000), FW_ERR_ARGUMENT);
    // 44100 Hz: a warning, and 44 samples per millisecond.
    LogCapture log;
    RtpMux cd;
    FW_RTP_PARAM q = cd.params();
    q.audio_sample_rate = 44100;
    cd.set(q);
    // The text is matched letter by letter, so it has to keep the spelling that the packetizer
    // logs.
    EXPECT_EQ(log.count("AuidoSample is not multiple of 1000!"), 1);
    ASSERT_EQ(cd.audio(alaw, 100, FW_ENCODE_G711_ALAW, 44100), 0);
    ASSERT_EQ(cd.audio(alaw, 110, FW_ENCODE_G711_ALAW, 44100), 0);
    auto c = cd.packets();
    // The clock uses whole ticks per millisecond, so 10 ms give 440 and not the exact 441.
    EXPECT_EQ(c[1].ts - c[0].ts, 440u);
}

TEST(RtpPacketizer, H265NalUnitsAndFragments) {
    RtpMux m;
    // Data without a start code counts as success with no output, not as an error.
    EXPECT_EQ(m.video(std::vector<uint8_t>(50, 0x33), 0, 0, FW_ENCODE_H265), 0);
    EXPECT_TRUE(m.sink.pieces.empty()) << "no start code: no packet";
    std::vector<uint8_t> vps = bytesOf({0, 0, 0, 1, 0x40, 0x01, 1, 2, 3});
    std::vector<uint8_t> idr = bytesOf({0, 0, 1, 0x26, 0x01});
    // The counter wraps from 255 to 0 and then 1, so there is a lone zero at a time and the data
    // cannot be mistaken for a start code.
    for (int i = 0; i < 2500; ++i) idr.push_back(static_cast<uint8_t>(i));
    ASSERT_EQ(m.video(cat({vps, bytesOf({0, 0, 0, 1, 0x42, 0x01}), idr}), 0, 0, FW_ENCODE_H265), 0);
    // H.265 units without a prefix have no length field in front, so the parser is told not to
    // expect one.
    auto ps = m.packets(0, 0, false);
    // A packet holds at most 985 bytes of the fragmented unit (1000 less 12 and 3), so its 2500
    // bytes need three packets besides the VPS.
    ASSERT_GE(ps.size(), 4u);
    EXPECT_EQ(ps[0].payload, std::vector<uint8_t>(vps.begin() + 4, vps.end())) << "the header-only unit is left out";
    // Fragments leave out the unit's 2-byte header, so it is put in front by hand before the
    // comparison.
    std::vector<uint8_t> joined = {0x26, 0x01};
    for (size_t i = 1; i < ps.size(); ++i) {
        EXPECT_LE(ps[i].unit, 1000u);
        // Type 49 in the payload header marks a fragment; the real type, 19 from 0x26 >> 1,
        // travels in the third byte. Packet 0 is the VPS, so the start bit belongs to index 1.
        EXPECT_EQ((ps[i].payload[0] >> 1) & 0x3F, 49);
        EXPECT_EQ(ps[i].payload[2] & 0x3F, 19);
        EXPECT_EQ((ps[i].payload[2] & 0x80) != 0, i == 1);
        EXPECT_EQ((ps[i].payload[2] & 0x40) != 0, i + 1 == ps.size());
        joined.insert(joined.end(), ps[i].payload.begin() + 3, ps[i].payload.end());
    }
    // This unit was given a 3-byte start code where the VPS had 4, so 3 bytes are skipped here.
    EXPECT_EQ(joined, std::vector<uint8_t>(idr.begin() + 3, idr.end()));
    EXPECT_TRUE(ps.back().marker);
}

TEST(RtpPacketizer, OutputModesAndPrefixes) {
    RtpMux m;
    FW_RTP_PARAM r = m.params();
    uint8_t prefix[3] = {0xAB, 0xCD, 0xEF};
    r.video_prefix = prefix;
    r.video_prefix_len = 3;
    r.output_mode = 1;
    r.max_packet_len = 500;
    r.video_seq = 100;
    r.video_payload_type = 96;
    m.set(r);
    auto frameBytes = cat({nal(0x67, 10), nal(0x65, 1200)});
    ASSERT_EQ(m.video(frameBytes, 0, 0), 0);
    ASSERT_EQ(m.sink.pieces.size(), 1u) << "one delivery for the whole frame";
    // Walk the units back to back.
    const auto& all = m.sink.pieces[0];
    size_t pos = 0;
    // video_seq is the last number used, so a setting of 100 makes the first packet 101.
    uint16_t seq = 101;
    int units = 0;
    while (pos < all.size()) {
        ASSERT_EQ(all[pos], 0xAB);
        // The length stands behind the 3-byte prefix and counts the RTP packet alone, so the next
        // unit starts 5 + len bytes further on.
        size_t len = be16(&all[pos + 3]);
        // max_packet_len covers the prefix and the length field as well as the packet.
        EXPECT_LE(3 + 2 + len, 500u);
        std::vector<uint8_t> u(all.begin() + static_cast<long>(pos), all.begin() + static_cast<long>(pos + 5 + len));
        Rtp p = parseUnit(u, 3, true);
        EXPECT_EQ(p.seq, seq++);
        EXPECT_EQ(p.pt, 96);
        pos += 5 + len;
        ++units;
    }
    EXPECT_EQ(pos, all.size());
    // One packet for the SPS and at least three for the slice: 500 less 17 bytes of framing and 2
    // of FU leaves 481 for its 1200 bytes.
    EXPECT_GE(units, 4);
    // Refused prefixes leave the old one; reading back gives it only when asked.
    FW_RTP_PARAM bad = m.params();
    std::vector<uint8_t> longPrefix(128, 1);
    bad.video_prefix = longPrefix.data();
    bad.video_prefix_len = 128;
    // set expects a return of 0 even with the 128-byte prefix, so the refusal can be seen just by
    // reading the settings back.
    m.set(bad);
    FW_RTP_PARAM back{};
    // A non-null pointer is the request for the prefix. The record from params() has a null one,
    // which the last check relies on.
    back.video_prefix = prefix;
    uint32_t size = sizeof back;
    ASSERT_EQ(FW_GetParam(m.h, 0, &back, &size), 0);
    EXPECT_EQ(back.video_prefix_len, 3u);
    EXPECT_EQ(back.max_packet_len, 500u);
    // seq stands one past the last packet seen, so the stored number is the one last sent.
    EXPECT_EQ(back.video_seq, seq - 1u);
    FW_RTP_PARAM noAsk = m.params();
    EXPECT_EQ(noAsk.video_prefix, nullptr);
}

// ---------------------------------------------------------------------------- JPEG

namespace {
// Makes a JPEG with cjpeg (restart markers and sampling as asked) from an ffmpeg picture.
std::vector<uint8_t> makeJpeg(const std::string& name, const std::string& sampling, bool restart) {
    if (!makeInput("fw_in.ppm", "-f lavfi -i testsrc=size=320x240 -frames:v 1")) return {};
    std::string cmd = "cjpeg -quality 80 -sample " + sampling + (restart ? " -restart 1" : "") + " -outfile " + name +
                      " fw_in.ppm";
    int st = 0;
    run(cmd, &st);
    // An empty result stands for any failure to make the picture; the caller asserts that it is
    // not empty before using it.
    return st == 0 ? readFile(name) : std::vector<uint8_t>{};
}
}  // namespace

TEST(RtpPacketizer, JpegTypeFollowsSamplingAndRestartMarkers) {
    if (!hasTool("cjpeg") || !hasTool("ffmpeg")) GTEST_SKIP() << "cjpeg/ffmpeg not installed";
    struct Case {
        const char* name;
        const char* sampling;
        bool restart;
        // Expected type in the RTP/JPEG header: 0 for 2x1 sampling, 1 for 2x2, plus 64 with
        // restart markers. 2x2 with markers is therefore 65.
        uint8_t type;
    } cases[] = {
        {"fw_420.jpg", "2x2", false, 1},
        {"fw_422.jpg", "2x1", false, 0},
        {"fw_420r.jpg", "2x2", true, 65},
        {"fw_422r.jpg", "2x1", true, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto jpeg = makeJpeg(c.name, c.sampling, c.restart);
        ASSERT_FALSE(jpeg.empty());
        RtpMux m;
        ASSERT_EQ(m.video(jpeg, 8, 0, FW_ENCODE_MJPEG), 0);
        auto ps = m.packets(0, 0, false);
        ASSERT_GT(ps.size(), 1u);
        // Counts the scan bytes seen so far without any headers. Each packet's 24-bit offset has
        // to equal it, which shows that there is no gap or overlap.
        uint32_t offset = 0;
        for (size_t i = 0; i < ps.size(); ++i) {
            const auto& p = ps[i].payload;
            EXPECT_LE(ps[i].unit, 1000u);
            EXPECT_EQ(p[4], c.type) << i;
            EXPECT_EQ(p[5], 128) << "tables in band";
            // Width and height are sent in units of 8 pixels, here 40 and 30.
            EXPECT_EQ(p[6], 320 / 8);
            EXPECT_EQ(p[7], 240 / 8);
            EXPECT_EQ((uint32_t(p[1]) << 16 | p[2] << 8 | p[3]), offset);
            // Grows to the full header length: 8 bytes, 4 more for the restart header, and in the
            // first packet 4 + 128 for the quantization tables. What lies behind it is scan data.
            size_t h = 8;
            if (c.restart) {
                EXPECT_EQ(be16(&p[8]), 0xFFFFu & be16(&p[8]));
                EXPECT_EQ(be16(&p[10]), 0xFFFF);
                h += 4;
            }
            if (i == 0) {
                EXPECT_EQ(p[h], 0);
                EXPECT_EQ(be16(&p[h + 2]), 128) << "two 8-bit tables";
                h += 4 + 128;
            }
            offset += static_cast<uint32_t>(p.size() - h);
            EXPECT_EQ(ps[i].marker, i + 1 == ps.size());
        }
    }
    // A picture wider than the header can say is refused.
    RtpMux m;
    // The frame header gives a width of 0x1000, or 4096. In units of 8 that is 512, which does not
    // fit the one-byte field, whose limit is 255, or 2040 pixels.
    std::vector<uint8_t> wide = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 16, 0x10, 0x00, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1,
                                 0xFF, 0xDA, 0, 2, 0};
    EXPECT_EQ(m.video(wide, 8, 0, FW_ENCODE_MJPEG), FW_ERR_ARGUMENT);
    // The closing FF DA is the content of the APP0 segment, whose length of 4 includes it, so
    // there is no scan marker to find.
    std::vector<uint8_t> noScan = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0xFF, 0xDA};
    EXPECT_EQ(m.video(noScan, 8, 0, FW_ENCODE_MJPEG), FW_ERR_ARGUMENT);
}

TEST(RtpPacketizer, JpegWithItsOwnHuffmanTablesIsRefused) {
    // RTP/JPEG carries no Huffman tables: the receiver decodes with the standard ones, so
    // a picture coded with others is refused, with nothing sent.
    if (!hasTool("cjpeg") || !hasTool("ffmpeg")) GTEST_SKIP() << "cjpeg/ffmpeg not installed";
    ASSERT_TRUE(makeInput("fw_in.ppm", "-f lavfi -i testsrc=size=320x240 -frames:v 1"));
    const std::string ff = "-f lavfi -i testsrc=size=320x240 -frames:v 1 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg ";
    ASSERT_TRUE(makeInput("fw_huff_ff_std.jpg", ff + "-huffman default"));
    ASSERT_TRUE(makeInput("fw_huff_ff_opt.jpg", ff + "-huffman optimal"));
    struct Case {
        const char* name;
        const char* cjpeg;  // null: made by ffmpeg above
        int32_t expect;
    } cases[] = {
        {"fw_huff_std.jpg", "-sample 2x2", 0},
        {"fw_huff_opt.jpg", "-sample 2x2 -optimize", FW_ERR_JPEG_TABLES},
        {"fw_huff_opt422.jpg", "-sample 2x1 -optimize -restart 1", FW_ERR_JPEG_TABLES},
        {"fw_huff_ff_std.jpg", nullptr, 0},
        {"fw_huff_ff_opt.jpg", nullptr, FW_ERR_JPEG_TABLES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cjpeg) {
            int st = 0;
            run(std::string("cjpeg -quality 80 ") + c.cjpeg + " -outfile " + c.name + " fw_in.ppm", &st);
            ASSERT_EQ(st, 0);
        }
        auto jpeg = readFile(c.name);
        ASSERT_FALSE(jpeg.empty());
        RtpMux m;
        EXPECT_EQ(m.video(jpeg, 8, 0, FW_ENCODE_MJPEG), c.expect);
        // Ties output to the result: a refused picture leaves no packet at all, an accepted one
        // leaves some.
        EXPECT_EQ(m.packets(0, 0, false).empty(), c.expect != 0);
    }
}

// ---------------------------------------------------------------------------- loopback

namespace {

bool udpPortBound(int port) {
    // The receiver is ready once its socket shows up in the kernel's table.
    std::ifstream in("/proc/net/udp");
    std::string line;
    char hex[8];
    // The table writes ports as four hex digits after a colon, so port 40000 is looked up as
    // ":9C40".
    snprintf(hex, sizeof hex, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string sl, local;
        s >> sl >> local;
        // Compares the end of the local address column. The size check keeps the subtraction from
        // wrapping on short or empty fields, and the heading line does not match.
        if (local.size() > 5 && local.substr(local.size() - 5) == hex) return true;
    }
    return false;
}

// Bytes waiting in the receive queue of the socket bound to the port (-1: none bound).
long udpReceiveQueue(int port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    char hex[8];
    snprintf(hex, sizeof hex, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string sl, local, remote, st, queues;
        s >> sl >> local >> remote >> st >> queues;
        // The fifth column holds the send and receive queues as two hex numbers around a colon. Of
        // 00000000:00000A00 the second part is read, giving 2560.
        if (local.size() > 5 && local.substr(local.size() - 5) == hex && queues.find(':') != std::string::npos)
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

// The search starts at a place that depends on the process id, so test processes running side by
// side tend to try different ports. Process 1234 starts at 42468.
int freeUdpPort() {
    // An even port whose pair (RTP, RTCP) is free.
    for (int port = 40000 + (getpid() % 5000) * 2; port < 60000; port += 2)
        if (!udpPortBound(port) && !udpPortBound(port + 1)) return port;
    // Zero means that no pair was free; the caller asserts against it.
    return 0;
}

}  // namespace

TEST(RtpLoopback, FfmpegDecodesTheStreams) {
    if (!hasTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_TRUE(makeStandardInputs());
    struct Case {
        const char* input;
        int encode;
        // Goes straight behind "RTP/AVP " in the SDP, so it has to begin with the payload number,
        // and further attribute lines follow after line breaks.
        const char* rtpmap;  // SDP media line payload and rtpmap
        const char* demux;
        bool hevc;
    } cases[] = {
        {"fw_in.h264", FW_ENCODE_H264, "96\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1", "-f h264", false},
        {"fw_in.hevc", FW_ENCODE_H265, "96\na=rtpmap:96 H265/90000", "-f hevc", true},
        // RTP/JPEG has no room for Huffman tables: the receiver takes the standard ones.
        {"fw_in_std.mjpeg", FW_ENCODE_MJPEG, "26", "-f mjpeg", false},
    };
    ASSERT_TRUE(makeInput("fw_in_std.mjpeg", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 60 -c:v mjpeg "
                                             "-huffman default -pix_fmt yuvj420p -f mjpeg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto bytes = readFile(c.input);
        auto video = c.encode == FW_ENCODE_MJPEG ? splitMjpeg(bytes) : splitAnnexB(bytes, c.hevc);
        ASSERT_EQ(video.size(), 60u);
        int port = freeUdpPort();
        ASSERT_NE(port, 0);
        {
            // The inner scope closes the file, so it is complete on disk before the receiver opens
            // it.
            std::ofstream sdp("fw_rtp.sdp");
            sdp << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=fw\nc=IN IP4 127.0.0.1\nt=0 0\n"
                << "m=video " << port << " RTP/AVP " << c.rtpmap << "\n";
        }
        // A result left by the previous case must not be compared in place of this one if the
        // receiver fails.
        std::remove("fw_rtp_rx.md5");
        // The receiver stops after the 60 pictures.
        auto receiver = std::async(std::launch::async, [] {
            int st = 0;
            std::string out = run("timeout 300 ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp "
                                  "-reorder_queue_size 0 -i fw_rtp.sdp -frames:v 60 -f framemd5 fw_rtp_rx.md5",
                                  &st);
            return std::make_pair(st, out);
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);   // a hang guard only
        // Datagrams sent before the receiver has bound its port would be lost, so sending waits
        // for the socket to appear.
        while (!udpPortBound(port) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the kernel's table
        ASSERT_TRUE(udpPortBound(port)) << "receiver never listened";

        int sock = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        RtpMux m;
        FW_RTP_PARAM r = m.params();
        // Has to agree with the payload number in the SDP: 26 for JPEG, 96 for the others.
        r.video_payload_type = c.encode == FW_ENCODE_MJPEG ? 26 : 96;
        r.max_packet_len = 1400;
        m.set(r);
        // H.264 units carry a 2-byte stream length; the others only with a prefix.
        size_t skip = c.encode == FW_ENCODE_H264 ? 2 : 0;
        // The stream twice over: the second pass only pushes the first one's last picture out.
        size_t sent = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < video.size(); ++i) {
                // Time runs on into the second pass without a jump back: the last picture of the
                // first is at 2400 ms and the next one at 2440.
                ASSERT_EQ(m.video(video[i].bytes, video[i].sub, static_cast<uint32_t>((pass * 60 + i) * 40 + 40),
                                  c.encode),
                          0);
                // sent carries over from picture to picture, so each piece goes out once, right
                // after the call that made it.
                for (; sent < m.sink.pieces.size(); ++sent) {
                    const auto& u = m.sink.pieces[sent];
                    // Datagrams carry the RTP packet alone.
                    sendto(sock, u.data() + skip, u.size() - skip, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                }
                // Paced by the receiver: the next picture goes once its queue has room.
                auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);   // a hang guard only
                // The receiver may be done and gone during the second pass. The queue then reads
                // -1, which ends the wait at once.
                while (udpReceiveQueue(port) > 32 * 1024 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
        }
        close(sock);
        // Waits for the receiver to exit, so its result file is finished before it is read below.
        auto [st, out] = receiver.get();
        EXPECT_EQ(st, 0) << out;
        std::vector<std::string> ours, theirs;
        {
            // In framemd5 output the hash is the field after the last comma, and lines starting
            // with # are headers. Just the hashes are kept, because times may differ between the
            // stream and the file.
            auto md5 = readFile("fw_rtp_rx.md5");
            std::istringstream in(std::string(md5.begin(), md5.end()));
            std::string line;
            while (std::getline(in, line))
                if (!line.empty() && line[0] != '#' && line.find(',') != std::string::npos)
                    ours.push_back(line.substr(line.rfind(',') + 1));
        }
        {
            // The reference is the same ffmpeg decoding the input file directly, so equal hashes
            // mean that the pictures came through the packets unchanged.
            std::istringstream in(run(std::string("ffmpeg -nostdin -v error ") + c.demux + " -i " + c.input + " -f framemd5 -"));
            std::string line;
            while (std::getline(in, line))
                if (!line.empty() && line[0] != '#') theirs.push_back(line.substr(line.rfind(',') + 1));
        }
        ASSERT_EQ(theirs.size(), 60u);
        EXPECT_EQ(ours, theirs);
    }
}
}  // namespace RtpPacketTest_cpp
