#include <gtest/gtest.h>

#include <cstring>

#include "MediaFixtures.h"
#include "TestSupport.h"
#include "tool/CodecConfig.h"

// This file's own names, apart from the other test sources built with it.
namespace CodecConfigTest_cpp {
using namespace Tarvo::FrameWrap;
using namespace fwtest;

TEST(AnnexB, ConversionCases) {
    auto three = bytesOf({0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 5, 6});
    uint8_t out[64];
    int n = AvcAnnexBToMp4(three.data(), static_cast<int>(three.size()), out, sizeof out);
    ASSERT_EQ(n, static_cast<int>(three.size()) + 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n),
              bytesOf({0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3, 0, 0, 0, 4, 0x65, 4, 5, 6}));
    // One byte short for the last unit: only that unit is left out.
    EXPECT_EQ(AvcAnnexBToMp4(three.data(), static_cast<int>(three.size()), out, n - 1), 7 + 6);
    // Bytes before the first start code are dropped; none at all gives nothing.
    auto lead = bytesOf({9, 9, 0, 0, 1, 0x41, 7, 7});
    EXPECT_EQ(HevcAnnexBToMp4(lead.data(), static_cast<int>(lead.size()), out, sizeof out), 7);
    auto none = bytesOf({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(AvcAnnexBToMp4(none.data(), 6, out, sizeof out), 0);
    EXPECT_EQ(AvcAnnexBToMp4(three.data(), 6, nullptr, 10), -1);
    EXPECT_EQ(AvcAnnexBToMp4(three.data(), 6, out, 0), -1);
}

TEST(AnnexB, ParameterSetExtraction) {
    std::vector<uint8_t> s = {0, 0, 1, 0x67};
    s.resize(4 + 299, 0x11);
    s.insert(s.end(), {0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
    uint8_t buf[256];
    EXPECT_EQ(FindAvcSps(s.data(), static_cast<int>(s.size()), buf, sizeof buf), 0) << "300-byte SPS does not fit";
    EXPECT_EQ(FindAvcPps(s.data(), static_cast<int>(s.size()), buf, sizeof buf), 4);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), bytesOf({0x68, 0xCE, 0x38, 0x80}));
    EXPECT_EQ(FindAvcPps(s.data(), static_cast<int>(s.size()), nullptr, 5), -1);

    auto h = bytesOf({0, 0, 0, 1, 0x40, 0x01, 0xAA, 0, 0, 1, 0x42, 0x01, 0xBB, 0xCC});
    EXPECT_EQ(FindHevcVps(h.data(), static_cast<int>(h.size()), buf, sizeof buf), 5);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), bytesOf({0, 3, 0x40, 0x01, 0xAA}));
    EXPECT_EQ(FindHevcSps(h.data(), static_cast<int>(h.size()), buf, sizeof buf), 6);
    EXPECT_EQ(FindHevcPps(h.data(), static_cast<int>(h.size()), buf, sizeof buf), 0);
    std::vector<uint8_t> longSps = {0, 0, 1, 0x42, 0x01};
    longSps.resize(3 + 255, 0x22);
    EXPECT_EQ(FindHevcSps(longSps.data(), static_cast<int>(longSps.size()), buf, sizeof buf), 0) << "255 + 2 > 256";
    longSps.resize(3 + 254);
    EXPECT_EQ(FindHevcSps(longSps.data(), static_cast<int>(longSps.size()), buf, sizeof buf), 256);
}

class SpsFromEncoders : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasTool("ffmpeg") || !hasTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_TRUE(makeStandardInputs());
    }
    static std::vector<uint8_t> firstFrame(const std::string& path, bool hevc) {
        auto frames = splitAnnexB(readFile(path), hevc);
        return frames.empty() ? std::vector<uint8_t>() : frames[0].bytes;
    }
};

TEST_F(SpsFromEncoders, H264) {
    auto f = firstFrame("fw_in.h264", false);
    FWPictureInfo info{};
    CAvcConvert c;
    ASSERT_EQ(c.GetSPSInfo(f.data(), static_cast<int>(f.size()), &info), 0);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.sar_width, 5);
    EXPECT_EQ(info.sar_height, 4);
    EXPECT_EQ(info.frame_rate, 25);
    EXPECT_EQ(info.interlaced, 0);
    int sar[2];
    EXPECT_EQ(GetSampleAspectRatio(4, f.data(), static_cast<int>(f.size()), sar), 0);
    EXPECT_EQ(sar[0], 5);
    EXPECT_EQ(sar[1], 4);
    EXPECT_EQ(GetSampleAspectRatio(3, f.data(), static_cast<int>(f.size()), sar), 0);
    EXPECT_EQ(sar[0], 0);
    EXPECT_EQ(sar[1], 1);

    // 1920x1080 is coded as 1088 rows with a bottom crop.
    ASSERT_TRUE(makeInput("fw_1080.h264", "-f lavfi -i color=size=1920x1080:rate=25 -frames:v 1 -c:v libx264 -f h264"));
    auto big = firstFrame("fw_1080.h264", false);
    ASSERT_EQ(c.GetSPSInfo(big.data(), static_cast<int>(big.size()), &info), 0);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.sar_width, 0) << "aspect_ratio_idc 1 leaves the ratio unknown";
}

TEST_F(SpsFromEncoders, H265) {
    auto f = firstFrame("fw_in.hevc", true);
    FWPictureInfo info{};
    CHvcConvert c;
    ASSERT_EQ(c.GetSPSInfo(f.data(), static_cast<int>(f.size()), &info), 0);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.sar_width, 5);
    EXPECT_EQ(info.sar_height, 4);
    EXPECT_EQ(info.frame_rate, 25);

    ASSERT_TRUE(makeInput("fw_1080.hevc", "-f lavfi -i color=size=1920x1080:rate=50 -frames:v 1 -c:v libx265 -x265-params log-level=error -f hevc"));
    auto big = firstFrame("fw_1080.hevc", true);
    ASSERT_EQ(c.GetSPSInfo(big.data(), static_cast<int>(big.size()), &info), 0);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.frame_rate, 50);

    // The hvcC profile fields agree with what ffprobe reads from the stream.
    uint8_t sps[258];
    int n = FindHevcSps(f.data(), static_cast<int>(f.size()), sps, sizeof sps);
    ASSERT_GT(n, 2);
    HvcCProfile p;
    CH265ESParser parser;
    ASSERT_EQ(parser.parseSPSForHvcC(sps + 2, n - 2, &p), 0);
    std::string level = run("ffprobe -v error -show_entries stream=level,profile -of default=noprint_wrappers=1 -f hevc fw_in.hevc");
    EXPECT_EQ(valueOf(level, "level"), std::to_string(p.level)) << level;
    EXPECT_EQ(valueOf(level, "profile"), "Main") << level;
    EXPECT_EQ(p.profile_byte & 0x1F, 1);
    EXPECT_TRUE(p.compatibility & (1u << 30)) << "Main compatibility flag";
    EXPECT_EQ(p.chroma_byte, 0xFD);
    EXPECT_EQ(p.luma_depth_byte, 0xF8);
    EXPECT_EQ(p.chroma_depth_byte, 0xF8);

    LogCapture log;
    auto notSps = bytesOf({0x40, 0x01, 0x0C});
    EXPECT_EQ(parser.parseSPSForHvcC(notSps.data(), 3, &p), -1);
    EXPECT_EQ(log.count("Error NAL type, need SPS!"), 1);
    EXPECT_EQ(parser.parseSPSForHvcC(nullptr, 3, &p), -1);
}

TEST_F(SpsFromEncoders, Mpeg4VideoObjectLayer) {
    auto frames = splitMpeg4(readFile("fw_in.m4v"));
    ASSERT_FALSE(frames.empty());
    FWPictureInfo info{};
    CMPEG4ESParser p;
    ASSERT_TRUE(p.Mpeg4ESParser(frames[0].bytes.data(), static_cast<int>(frames[0].bytes.size()), &info));
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.sar_width, 12);
    EXPECT_EQ(info.sar_height, 11);
    // A frame without a VOL header runs to the end and gives false.
    EXPECT_FALSE(p.Mpeg4ESParser(frames[1].bytes.data(), static_cast<int>(frames[1].bytes.size()), &info));
    // A VOL whose shape is not rectangular is refused.
    // After the start code: random_accessible 0, type 0x01, is_identifier 0, aspect 0000,
    // vol_control 0, shape 01 (binary).
    auto vol = bytesOf({0, 0, 1, 0x20, 0x00, 0x80, 0x80, 0, 0});
    EXPECT_FALSE(p.Mpeg4ESParser(vol.data(), static_cast<int>(vol.size()), &info));
    EXPECT_FALSE(p.Mpeg4ESParser(nullptr, 4, &info));
}

TEST(SpsParsers, DamagedInputStaysInBounds) {
    // Truncated and garbage parameter sets: results may be anything, reads stay inside.
    std::vector<uint8_t> junk = {0, 0, 1, 0x67, 0x64};
    FWPictureInfo info{};
    CAvcConvert a;
    EXPECT_EQ(a.GetSPSInfo(junk.data(), static_cast<int>(junk.size()), &info), 0);
    EXPECT_EQ(a.GetSPSInfo(junk.data(), 4, &info), -1);
    CHvcConvert h;
    std::vector<uint8_t> hj = {0, 0, 1, 0x42, 0x01, 0xFF, 0xFF, 0xFF};
    h.GetSPSInfo(hj.data(), static_cast<int>(hj.size()), &info);
    EXPECT_EQ(h.GetSPSInfo(nullptr, 4, &info), -1);
}

namespace {
// Minimal RBSP writer for hand-made parameter sets.
struct Bits {
    std::vector<uint8_t> out;
    int used = 8;
    void bit(uint32_t b) {
        if (used == 8) out.push_back(0), used = 0;
        if (b) out.back() |= static_cast<uint8_t>(0x80 >> used);
        ++used;
    }
    void bits(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit(static_cast<uint32_t>((v >> i) & 1));
    }
    void ue(uint64_t v) {
        uint64_t x = v + 1;
        int n = 0;
        while ((x >> n) > 1) ++n;
        bits(0, n);
        bits(x, n + 1);
    }
};

// Baseline SPS of 320 x 240 with the given crop offsets, behind a start code.
std::vector<uint8_t> spsWithCrop(uint64_t l, uint64_t r, uint64_t t, uint64_t b) {
    Bits w;
    w.bits(66, 8);  // profile_idc
    w.bits(0, 8);
    w.bits(30, 8);  // level_idc
    w.ue(0);        // seq_parameter_set_id
    w.ue(0);        // log2_max_frame_num_minus4
    w.ue(2);        // pic_order_cnt_type
    w.ue(1);        // max_num_ref_frames
    w.bit(0);
    w.ue(19);  // pic_width_in_mbs_minus1
    w.ue(14);  // pic_height_in_map_units_minus1
    w.bit(1);  // frame_mbs_only_flag
    w.bit(1);  // direct_8x8_inference_flag
    w.bit(1);  // frame_cropping_flag
    w.ue(l);
    w.ue(r);
    w.ue(t);
    w.ue(b);
    w.bit(0);  // no VUI
    w.bit(1);  // rbsp stop bit
    std::vector<uint8_t> nal = {0, 0, 0, 1, 0x67};
    // Emulation prevention: no 00 00 0x sequences in these payloads but guard anyway.
    int zeros = 0;
    for (uint8_t byte : w.out) {
        if (zeros >= 2 && byte <= 3) nal.push_back(3), zeros = 0;
        nal.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return nal;
}
}  // namespace

TEST(SpsParsers, CropValuesAreReadWideAndClamped) {
    // Crops near 2^30 used to overflow the signed width and height (seen under UBSan);
    // a size that does not come out between 0 and 2^31 - 1 is unknown (0).
    struct Case {
        uint64_t l, r, t, b;
        int width, height;
    } cases[] = {
        {0, 0, 0, 0, 320, 240},
        {8, 0, 4, 0, 304, 232},
        {1u << 30, 0, 0, 0, 0, 240},
        {0, 0, (1u << 30) - 1, (1u << 30) - 1, 320, 0},
        {0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFEu, 0, 0},
        {160, 0, 0, 0, 0, 240},  // exactly the width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.l);
        auto sps = spsWithCrop(c.l, c.r, c.t, c.b);
        FWPictureInfo info{};
        CAvcConvert a;
        a.ParseSPS(sps.data(), static_cast<int>(sps.size()), &info);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
    }
}

TEST(SpsParsers, ScalingListDeltaOutOfRangeIsRefused) {
    // High-profile SPS of 16 x 16 whose first scaling list starts with the delta given in
    // se(v) code number; 4294967091 decodes to 2147483546 (the fuzz input kept in the
    // corpus), whose list sum used to overflow. A delta outside -128..127 refuses the SPS.
    struct Case {
        uint64_t code;
        int width;
    } cases[] = {{2, 16}, {253, 16}, {255, 0}, {256, 16}, {258, 0}, {4294967091u, 0}};  // -1, 127, 128, -128, -129
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Bits w;
        w.bits(100, 8);  // profile_idc: High
        w.bits(0, 8);
        w.bits(13, 8);
        w.ue(0);  // seq_parameter_set_id
        w.ue(1);  // chroma_format_idc
        w.ue(0);  // bit depths
        w.ue(0);
        w.bit(0);
        w.bit(1);  // seq_scaling_matrix_present_flag
        w.bit(1);  // list 0 present
        w.ue(c.code);
        // A second delta brings the next scale to 0, which ends the list.
        int64_t d = c.code & 1 ? static_cast<int64_t>((c.code + 1) / 2) : -static_cast<int64_t>(c.code / 2);
        int64_t next = ((8 + d) % 256 + 256) % 256;
        int64_t close = next <= 128 ? -next : 256 - next;
        w.ue(static_cast<uint64_t>(close > 0 ? 2 * close - 1 : -2 * close));
        w.bits(0, 7);  // lists 1-7 absent
        w.ue(0);       // log2_max_frame_num_minus4
        w.ue(0);       // pic_order_cnt_type
        w.ue(0);       // log2_max_pic_order_cnt_lsb_minus4
        w.ue(0);       // max_num_ref_frames
        w.bit(0);
        w.ue(0);  // one macroblock wide
        w.ue(0);  // and high
        w.bit(1);
        w.bit(1);
        w.bit(0);  // no cropping
        w.bit(0);  // no VUI
        w.bit(1);
        std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67};
        sps.insert(sps.end(), w.out.begin(), w.out.end());
        FWPictureInfo info{};
        CAvcConvert a;
        a.ParseSPS(sps.data(), static_cast<int>(sps.size()), &info);
        EXPECT_EQ(info.width, c.width);
    }
}
}  // namespace CodecConfigTest_cpp
