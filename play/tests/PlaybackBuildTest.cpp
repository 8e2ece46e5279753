// The library's copies of the parser and packager work as its own build once it is loaded:
// the loader turns their switches on and starts the parser, and an HBGK V30 stream pushed
// through the parser binding comes out as frames with their text.
#include "Common/FrameTypes.h"
#include "StreamAnalyzer/CSFFrameSift.h"
#include "framewrap/FrameWrapAPI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The switches of the parser and packager copies.
namespace Tarvo {
namespace FrameSift {
bool PlaybackBuild();
}
namespace FrameWrap {
bool PlaybackBuild();
}
} // namespace Tarvo

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace PlaybackBuildTest_cpp {
namespace {

void PutLE(std::vector<uint8_t>& b, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) {
        b.push_back(uint8_t(v >> (8 * i)));
    }
}

// One HBGK V30 video frame (kind 1 I, 2 P) with one text record.
std::vector<uint8_t> HbgkFrame(int kind, uint32_t seq, const std::string& text)
{
    std::vector<uint8_t> record(16 + text.size() + 2, 0);
    record[0] = uint8_t(record.size());
    std::memcpy(record.data() + 14, text.data(), text.size());
    std::vector<uint8_t> b = {0x68, 0x00, 0x62, 0xFF};
    PutLE(b, 16 + 24 + record.size(), 2);
    b.push_back(uint8_t(kind));  // codec code 0: H.264
    b.push_back(1);
    PutLE(b, 0, 4);
    PutLE(b, 64, 3);
    b.push_back(0);
    PutLE(b, 24 | (uint32_t(320 / 4) << 18), 4);
    PutLE(b, uint32_t(240 / 4) | (25u << 13), 4);
    PutLE(b, seq, 4);
    PutLE(b, 0, 4);
    PutLE(b, 1700000000, 8);
    b.insert(b.end(), record.begin(), record.end());
    b.insert(b.end(), 64, 0x11);
    return b;
}

class Frames : public ISFParserCallback {
public:
    int onOutputFrame(intptr_t, SF_FRAME_INFO* f) override
    {
        seen.push_back(*f);
        return 0;
    }
    int OnRawData(const uint8_t*, int, int) override { return 0; }
    std::vector<SF_FRAME_INFO> seen;
};

TEST(PlaybackBuild, LoaderTurnsTheCopiesIntoThePlaybackBuild)
{
    EXPECT_TRUE(Tarvo::FrameSift::PlaybackBuild());
    EXPECT_TRUE(Tarvo::FrameWrap::PlaybackBuild());
    EXPECT_EQ(CSFFrameSift::Startup(), 1);
}

TEST(PlaybackBuild, HbgkStreamThroughTheParserBinding)
{
    std::string head = "HBGKSTREAMV30";
    std::vector<uint8_t> stream(head.begin(), head.end());
    stream.resize(stream.size() + 20, 0);
    for (uint32_t k = 0; k < 6; ++k) {
        const auto f = HbgkFrame(k % 3 == 0 ? 1 : 2, k + 1, "cam " + std::to_string(k));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    CSFFrameSift sift;
    Frames frames;
    ASSERT_EQ(sift.Open(7, &frames), 0);
    for (size_t at = 0; at < stream.size(); at += 37) {
        const int n = int(std::min<size_t>(37, stream.size() - at));
        EXPECT_EQ(sift.InputData(0, stream.data() + at, n), n);
    }
    sift.Flush();
    sift.Close();
    std::vector<SF_FRAME_INFO> video;
    for (const auto& f : frames.seen) {
        if (f.nFrameType == kFrameVideo) {
            video.push_back(f);
        }
    }
    ASSERT_EQ(video.size(), 6u);
    for (size_t k = 0; k < video.size(); ++k) {
        EXPECT_EQ(video[k].nStreamType, 158);
        EXPECT_EQ(video[k].nWidth, 320);
        EXPECT_EQ(video[k].nHeight, 240);
        EXPECT_EQ(video[k].nFrameBodyLen, 64u);
        // Only I frames read their text records.
        const std::string text(reinterpret_cast<const char*>(video[k].szCustomData), video[k].nCustomDataLen);
        EXPECT_EQ(text, k % 3 == 0 ? "cam " + std::to_string(k) : "") << k;
    }
}

void CollectPackets(FW_PACKET_INFO* info, void* user)
{
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), info->data, info->data + info->length);
}

// The library's packager copy: its own version and its own TS variant (type 25), which
// carries audio as private stream 1.
TEST(PlaybackBuild, PackagerCopyHasItsVersionAndTsVariant)
{
    EXPECT_STREQ(FW_GetVersion(), "1.3.33.42914");
    EXPECT_EQ(FW_CreateHandle(26, nullptr), nullptr);
    std::vector<uint8_t> ts;
    FW_CREATE_PARAM param{};
    param.size = 20;
    param.user = &ts;
    param.data_callback = CollectPackets;
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_KLTS, &param);
    ASSERT_NE(h, nullptr);
    const FW_CAPACITY_ENTRY* list = nullptr;
    int32_t n = 0;
    ASSERT_EQ(FW_GetPacketCapacity(h, 1, &list, &n), 0);
    std::vector<uint32_t> audio;
    for (int i = 0; i < n; ++i) {
        audio.push_back(list[i].encode_type);
    }
    EXPECT_EQ(audio, (std::vector<uint32_t>{14, 22, 26, 31}));
    EXPECT_EQ(FW_CreateHeader(h, nullptr), 0);
    std::vector<uint8_t> key = {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5};
    std::vector<uint8_t> alaw(160, 0xD5);
    FW_FRAME_INFO f{};
    f.size = sizeof f;
    f.frame_pointer = key.data();
    f.frame_size = uint32_t(key.size());
    f.frame_type = 1;
    f.encode_type = FW_ENCODE_H264;
    f.frame_rate = 25;
    EXPECT_EQ(FW_InputFrame(h, &f), 0);
    f.frame_pointer = alaw.data();
    f.frame_size = uint32_t(alaw.size());
    f.frame_type = 2;
    f.encode_type = FW_ENCODE_G711_ALAW;
    f.sample_rate = 8000;
    f.channels = 1;
    f.bits_per_sample = 16;
    f.timestamp = 10;
    EXPECT_EQ(FW_InputFrame(h, &f), 0);
    EXPECT_EQ(FW_CreateTailer(h, 0), 0);
    EXPECT_EQ(FW_DestroyHandle(h), 0);
    // PAT, PMT and the video PES; then PAT, PMT and the audio PES (first audio frame),
    // whose header names private stream 1 without the alignment flag.
    ASSERT_EQ(ts.size(), 6u * 188);
    const uint8_t* pes = &ts[5 * 188];
    EXPECT_EQ(((pes[1] & 0x1F) << 8) | pes[2], 0x13);
    const uint8_t* head = pes + 5 + pes[4];
    EXPECT_EQ(std::vector<uint8_t>(head, head + 4), (std::vector<uint8_t>{0, 0, 1, 0xBD}));
    EXPECT_EQ(head[6], 0x80);
}

} // namespace
}  // namespace PlaybackBuildTest_cpp
} // namespace klplay
