// RTP packets of ffmpeg's RTP output captured on loopback (tests/data/rtp/*.pcap), each
// UDP payload given as one input block; what comes out is checked with ffprobe.
#include <gtest/gtest.h>

#include <cstring>

#include "StdStreamSupport.h"
#include "StreamAnalzyer/RTPStream/RTPAudioContainer.h"
#include "StreamAnalzyer/RTPStream/RTPStream.h"
#include "Tools/LogicData.h"
#include "framesift/FrameSiftAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace RTPStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

using Bytes = std::vector<uint8_t>;

// UDP payloads of a classic little-endian pcap of Ethernet/IPv4/UDP frames.
std::vector<Bytes> PcapPayloads(const std::string& path)
{
    const Bytes f = ReadFile(path);
    std::vector<Bytes> out;
    // A classic pcap starts with a 24-byte global header. Each record after it has a 16-byte
    // header, with the captured length as a little-endian 32-bit value at offset 8.
    size_t i = 24;
    while (i + 16 <= f.size()) {
        // The top byte is widened to unsigned before the shift, since a value of 128 or more
        // shifted by 24 would not fit a signed int.
        const uint32_t length = f[i + 8] | (f[i + 9] << 8) | (f[i + 10] << 16) | (static_cast<uint32_t>(f[i + 11]) << 24);
        // 42 bytes are the Ethernet (14), IPv4 without options (20) and UDP (8) headers, so a
        // 60-byte record yields an 18-byte payload. A record that is cut off or shorter than its
        // headers ends the walk, and the payloads gathered before it are still returned.
        if (i + 16 + length > f.size() || length < 42) break;
        out.emplace_back(f.begin() + static_cast<long>(i + 16 + 42), f.begin() + static_cast<long>(i + 16 + length));
        i += 16 + length;
    }
    return out;
}

// Makes one ParseData call per packet, because the packet's end is known only from the input
// block's size. Its return values are dropped and nothing is flushed, so callers see only frames
// that the packets themselves complete. The analyzer keeps its state for further calls by the
// caller.
std::vector<Delivered> Replay(CRTPStream& a, const std::vector<Bytes>& packets)
{
    CLogicData data;
    data.Init(0);
    CollectSink sink;
    for (const auto& p : packets) {
        data.SetInputData(p.data(), static_cast<int>(p.size()));
        a.ParseData(&data, &sink);
    }
    // The list is a member of a local object, which a plain return would copy; the move avoids
    // that.
    return std::move(sink.frames);
}

std::string Data(const char* name) { return std::string(FRAMESIFT_TEST_DATA) + "/rtp/" + name; }

TEST(RtpStream, H264FragmentsBecomePicturesFfprobeDecodes)
{
    const auto packets = PcapPayloads(Data("h264.pcap"));
    // More packets than the 25 frames expected below, so packets cannot map one to one onto
    // frames.
    ASSERT_GT(packets.size(), 25u);
    CRTPStream a;
    a.SetParam("rtp_payload_type", 96);
    a.SetParam("rtp_encode_type", 4);
    a.SetParam("rtp_audio_payload_type", 97);
    const auto frames = Replay(a, packets);
    ASSERT_EQ(frames.size(), 25u);
    Bytes stream;
    for (size_t k = 0; k < frames.size(); ++k) {
        const auto& r = frames[k].record;
        EXPECT_EQ(r.streamtype, 20);
        EXPECT_EQ(r.encodetype, 4);
        // 25 frames a second are 40 ms apart, and the first frame counts as zero: frame 3 is at
        // 120.
        EXPECT_EQ(r.timestamp, static_cast<int32_t>(40 * k)) << k;
        EXPECT_EQ(r.framesubtype == 0, k % 10 == 0) << k;
        stream.insert(stream.end(), frames[k].data.begin(), frames[k].data.end());
    }
    EXPECT_EQ(frames[0].record.width, 320);
    // The frames' data is joined with nothing added, so ffprobe can split and decode it only if
    // the start codes and parameter sets came out with the frames.
    const std::string out = WorkDir() + "/rtp_out.264";
    WriteFile(out, stream);
    const auto probed = ProbePackets(out);
    EXPECT_EQ(probed.size(), 25u);
    const auto types = ProbePictTypes(out);
    EXPECT_EQ(types.size(), 25u) << "every picture decodes";
}

TEST(RtpStream, AacAccessUnitsGetAdtsHeadersOfTheirLength)
{
    const auto packets = PcapPayloads(Data("aac.pcap"));
    ASSERT_FALSE(packets.empty());
    CRTPStream a;
    a.SetParam("rtp_payload_type", 96);
    a.SetParam("rtp_audio_payload_type", 97);
    a.SetParam("rtp_audio_encode_type", 26);
    a.SetParam("rtp_audio_sample", 44100);
    a.SetParam("rtp_audio_channels", 1);
    const auto frames = Replay(a, packets);
    ASSERT_EQ(frames.size(), packets.size());
    Bytes stream;
    for (size_t k = 0; k < frames.size(); ++k) {
        const auto& b = frames[k].body;
        ASSERT_GE(b.size(), 7u);
        // The ADTS frame length has 13 bits spread over three bytes and counts the 7 header bytes
        // too. A 300-byte frame has 0 in the low bits of byte 3, 37 in byte 4 and 4 in the top
        // bits of byte 5: 37 * 8 + 4 = 300.
        EXPECT_EQ(((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5), static_cast<int>(b.size()));
        EXPECT_EQ((b[2] >> 2) & 15, 4) << "44100 Hz";
        // An AAC frame holds 1024 samples, about 23.2 ms here. The time is worked out from the
        // frame number, not by adding rounded steps: frame 5 is at 116, where five steps of 23
        // would give 115.
        EXPECT_EQ(frames[k].record.timestamp, static_cast<int32_t>(k * 1024 * 1000 / 44100)) << k;
        stream.insert(stream.end(), b.begin(), b.end());
    }
    const std::string out = WorkDir() + "/rtp_out.aac";
    WriteFile(out, stream);
    EXPECT_EQ(ProbePackets(out).size(), frames.size());
    const auto probe = ProbeStream(out, "sample_rate,channels");
    // A missing key becomes an empty string, so the check fails cleanly where at() would throw.
    EXPECT_EQ(probe.count("sample_rate") ? probe.at("sample_rate") : "", "44100");
    EXPECT_EQ(probe.count("channels") ? probe.at("channels") : "", "1");
}

TEST(RtpStream, AlawPacketsAndRejectedInput)
{
    const auto packets = PcapPayloads(Data("pcma.pcap"));
    ASSERT_FALSE(packets.empty());
    CRTPStream a;
    a.SetParam("rtp_payload_type", 96);
    a.SetParam("rtp_audio_payload_type", 8);
    a.SetParam("rtp_audio_encode_type", 14);
    a.SetParam("rtp_audio_sample", 8000);
    a.SetParam("rtp_audio_channels", 1);
    const auto frames = Replay(a, packets);
    ASSERT_EQ(frames.size(), packets.size());
    size_t bytes = 0, samplesBefore = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].record.encodetype, 14);
        // A-law has one byte per sample, and 8000 Hz is 8 samples per ms, so the bytes delivered
        // so far divided by 8 give the time: after 160 bytes the next frame is at 20.
        EXPECT_EQ(frames[k].record.timestamp, static_cast<int32_t>(samplesBefore / 8));
        samplesBefore += frames[k].body.size();
        bytes += frames[k].body.size();
    }
    EXPECT_EQ(bytes, 8000u);
    // Short input, another version, a payload type of neither stream: 6, nothing delivered.
    CLogicData data;
    data.Init(0);
    CollectSink sink;
    // Version 2 and the configured audio payload type, so only the length is wrong: 8 bytes cannot
    // hold the 12-byte fixed RTP header.
    const uint8_t shortPacket[8] = {0x80, 8};
    data.SetInputData(shortPacket, 8);
    EXPECT_EQ(a.ParseData(&data, &sink), 6);
    Bytes v1 = packets[0];
    // The version is in the top two bits, so 0x40 reads as version 1.
    v1[0] = 0x40;
    data.SetInputData(v1.data(), static_cast<int>(v1.size()));
    EXPECT_EQ(a.ParseData(&data, &sink), 6);
    Bytes other = packets[0];
    other[1] = 33;
    data.SetInputData(other.data(), static_cast<int>(other.size()));
    EXPECT_EQ(a.ParseData(&data, &sink), 6);
    EXPECT_TRUE(sink.frames.empty());
}

TEST(RtpStream, AdtsIndexFromTheFullTable)
{
    // 12345 is not a standard ADTS rate and is expected to fall back to 11, the index of 8000 Hz.
    // The first pair is spelled out so that the list's element type can be deduced.
    for (const auto& [rate, index] : {std::pair<int, int>{96000, 0}, {88200, 1}, {64000, 2}, {24000, 6}, {12000, 9},
                                      {8000, 11}, {7350, 12}, {44100, 4}, {12345, 11}})
        EXPECT_EQ(CRTPAudioContainer::AdtsIndexOfRate(rate), index) << rate;
}

TEST(RtpStream, ParametersRoundTrip)
{
    CRTPStream a;
    a.SetParam("rtp_encode_type", 12);
    a.SetParam("rtp_audio_encode_type", 16);
    a.SetParam("rtp_channel_id", 3);
    a.SetParam("rtp_frame_rate", 30);
    int64_t v = 0;
    EXPECT_TRUE(a.GetParam("rtp_channel_id", &v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(a.GetParam("rtp_frame_rate", &v));
    EXPECT_EQ(v, 30);
    EXPECT_TRUE(a.GetParam("rtp_encode_type", &v));
    EXPECT_EQ(v, 12);
    // An encode type without a container: packets of that stream are refused.
    a.SetParam("rtp_encode_type", 3);
    a.SetParam("rtp_payload_type", 96);
    // 0xE0 is the marker bit plus payload type 96, which matches the one set above, so the refusal
    // comes from the encode type and not from the payload type.
    const uint8_t p[16] = {0x80, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x65, 1, 2, 3};
    CLogicData data;
    data.Init(0);
    CollectSink sink;
    data.SetInputData(p, 16);
    EXPECT_EQ(a.ParseData(&data, &sink), 6);
}

TEST(RtpStream, PcmSamplesArriveInHostOrder)
{
    CRTPStream a;
    a.SetParam("rtp_payload_type", 96);
    a.SetParam("rtp_audio_payload_type", 11);
    a.SetParam("rtp_audio_encode_type", 16);
    a.SetParam("rtp_audio_sample", 44100);
    a.SetParam("rtp_audio_channels", 1);
    // After the 12-byte header come two 16-bit samples in network order, 0x1234 and 0xABCD.
    const uint8_t p[16] = {0x80, 11, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x12, 0x34, 0xAB, 0xCD};
    CLogicData data;
    data.Init(0);
    CollectSink sink;
    data.SetInputData(p, 16);
    EXPECT_EQ(a.ParseData(&data, &sink), 0);
    ASSERT_EQ(sink.frames.size(), 1u);
    // The expected bytes are those of a little-endian host.
    EXPECT_EQ(sink.frames[0].body, Bytes({0x34, 0x12, 0xCD, 0xAB}));
}

TEST(RtpStream, FlatApiTakesTheParameterRecordAndOnePacketPerCall)
{
    const auto packets = PcapPayloads(Data("h264.pcap"));
    ASSERT_FALSE(packets.empty());
    const int h = FS_CreateFrameSiftEx(20, 0);
    ASSERT_GT(h, 0);
    FS_RTP_PARAM p{};
    p.encodeType = 4;
    p.payloadType = 96;
    p.audioPayloadType = 97;
    p.audioEncodeType = 26;
    p.audioSample = 44100;
    p.audioChannels = 1;
    p.channelId = 2;
    EXPECT_EQ(FS_SetParam(h, 0, &p, sizeof p), 0);
    int frames = 0;
    for (const auto& packet : packets) {
        FS_ParseData(h, packet.data(), static_cast<int>(packet.size()));
        // The queue is drained after each packet, so frames are counted as they become ready, and
        // no flush is needed to reach 25.
        FS_FRAME_INFO f;
        while (FS_GetOneFrame(h, &f) == 0) {
            EXPECT_EQ(f.streamtype, 20);
            EXPECT_EQ(f.macurchannel, 2);
            ++frames;
        }
    }
    EXPECT_EQ(frames, 25);
    // A separate zeroed record, so the values checked can only have come from FS_GetParam.
    FS_RTP_PARAM back{};
    unsigned size = sizeof back;
    EXPECT_EQ(FS_GetParam(h, 0, &back, &size), 0);
    EXPECT_EQ(back.payloadType, 96);
    EXPECT_EQ(back.channelId, 2);
    FS_Destroy(h);
}

} // namespace
}  // namespace RTPStreamTest_cpp
