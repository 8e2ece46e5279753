// Program streams: packs, maps, PES cuts and clocks of each variant, read back by our own
// small reader, and whole streams checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "MediaFixtures.h"
#include "framesift/KLESDescriptor.h"
#include "TestSupport.h"
#include "tool/FWTools.h"

// This file's own names, apart from the other test sources built with it.
namespace PsMuxerTest_cpp {
using namespace fwtest;
using Tarvo::FrameWrap::crc32_mpeg2;
namespace {

// One unit of a program stream: a pack header, a system header, a map or a PES packet.
struct PsUnit {
    // The byte after the 00 00 01 prefix. The tests meet 0xBA for a pack header, 0xBB for a system
    // header, 0xBC for a map, 0xC0 for audio and 0xE0 for video.
    uint8_t code = 0;
    std::vector<uint8_t> bytes;
    // 90 kHz ticks; -1 means that the unit carries no such time, which the tests check for on the
    // later packets of a frame.
    int64_t pts = -1, dts = -1;
    // PES data begins after nine fixed header bytes plus the count of optional header bytes held
    // in byte 8. Units with a code below 0xC0, such as packs and maps, give an empty payload. A
    // PES unit must have at least nine bytes before this is called.
    std::vector<uint8_t> payload() const {
        if (code < 0xC0) return {};
        size_t h = 9 + bytes[8];
        return std::vector<uint8_t>(bytes.begin() + static_cast<long>(h), bytes.end());
    }
};

// Joins a 33-bit time from five bytes, dropping the marker bit that ends the first, third and
// fifth. The pieces are 3, 8, 7, 8 and 7 bits long. For 21 00 05 BF 21 the sum is 4 << 14 = 65536,
// 191 << 7 = 24448 and 0x21 >> 1 = 16, which gives 90000.
int64_t ts33(const uint8_t* p) {
    return (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) | (int64_t(p[3]) << 7) |
           (p[4] >> 1);
}

// Splits a stream into its units; a unit that runs past the end stops the walk.
std::vector<PsUnit> units(const std::vector<uint8_t>& b, bool* clean = nullptr) {
    std::vector<PsUnit> out;
    size_t pos = 0;
    if (clean) *clean = true;
    while (pos + 4 <= b.size()) {
        if (b[pos] != 0 || b[pos + 1] != 0 || b[pos + 2] != 1) {
            if (clean) *clean = false;
            break;
        }
        PsUnit u;
        u.code = b[pos + 3];
        size_t len;
        // A pack header has no length field: it is 14 bytes plus the stuffing count in the low
        // three bits of its last fixed byte, so a count of 2 gives 16. Other units store a 16-bit
        // length that leaves out the start code and the length field, hence the 6.
        if (u.code == 0xBA) len = 14 + (b[pos + 13] & 7);
        else len = 6 + be16(&b[pos + 4]);
        if (pos + len > b.size()) {
            if (clean) *clean = false;
            break;
        }
        u.bytes.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + len));
        // Byte 7 flags which times follow. The PTS fills bytes 9 to 13 and the DTS bytes 14 to 18,
        // so the unit must hold 14 or 19 bytes before either is read; otherwise the time stays -1.
        if (u.code >= 0xC0 && u.bytes.size() > 9) {
            if ((u.bytes[7] & 0x80) && u.bytes.size() >= 14) u.pts = ts33(&u.bytes[9]);
            if ((u.bytes[7] & 0x40) && u.bytes.size() >= 19) u.dts = ts33(&u.bytes[14]);
        }
        out.push_back(u);
        pos += len;
    }
    return out;
}

// Turns a walk into text that a test can compare in one go. Each code is followed by a space, the
// last one too, so expected strings must end with a space.
std::string codes(const std::vector<PsUnit>& u) {
    std::string s;
    for (auto& x : u) {
        char t[4];
        snprintf(t, sizeof t, "%02X ", x.code);
        s += t;
    }
    return s;
}

// Reads the 33-bit base of the system clock reference, in 90 kHz ticks like the PTS, so the two
// can be subtracted directly. The shifts step over the marker bits inside bytes 4, 6 and 8; the
// finer 27 MHz extension is not read.
int64_t scrOf(const PsUnit& pack) {
    const uint8_t* p = pack.bytes.data();
    return (int64_t((p[4] >> 3) & 7) << 30) | (int64_t(p[4] & 3) << 28) | (int64_t(p[5]) << 20) |
           (int64_t((p[6] >> 3) & 0x1F) << 15) | (int64_t(p[6] & 3) << 13) | (int64_t(p[7]) << 5) | (p[8] >> 3);
}

// One muxer handle together with the sink that collects its output. Tests feed it through video()
// and audio(), which both end in put(), then look at the whole stream in sink.file or at one
// frame's share in packs.
struct PsMux {
    Sink sink;
    FW_HANDLE h;
    // One entry per accepted frame, video and audio counted together. A refused frame adds none,
    // so an index here counts successes, not calls.
    std::vector<std::vector<uint8_t>> packs;
    explicit PsMux(uint32_t type = FW_PACKAGE_PS) {
        FW_CREATE_PARAM p = sink.param(true);
        h = FW_CreateHandle(type, &p);
    }
    // The destructor body runs before the members are destroyed, so the sink is still there should
    // the muxer use it while closing.
    ~PsMux() { FW_DestroyHandle(h); }
    int put(FW_FRAME_INFO& f) {
        // The size before the call marks where this frame's output starts. This relies on the sink
        // only growing and on the muxer delivering a frame's bytes before FW_InputFrame returns.
        size_t before = sink.file.size();
        int rc = FW_InputFrame(h, &f);
        if (rc == 0) packs.emplace_back(sink.file.begin() + static_cast<long>(before), sink.file.end());
        return rc;
    }
    // In these tests sub type 0 stands for a key frame and 1 for a non-key frame. The time stamp
    // is in milliseconds, and the default rate of 25 makes one frame 3600 ticks of the 90 kHz
    // clock.
    int video(const std::vector<uint8_t>& b, int sub, uint32_t ts, int encode = FW_ENCODE_H264, uint32_t rate = 25,
              uint32_t w = 320, uint32_t hgt = 240) {
        FW_FRAME_INFO f = frame(FW_FRAME_VIDEO, sub, encode, b);
        f.timestamp = ts;
        f.frame_rate = rate;
        f.width = w;
        f.height = hgt;
        return put(f);
    }
    int audio(const std::vector<uint8_t>& b, uint32_t ts, int encode = FW_ENCODE_AAC, uint32_t rate = 44100) {
        FW_FRAME_INFO f = frame(FW_FRAME_AUDIO, 0, encode, b);
        f.timestamp = ts;
        f.sample_rate = rate;
        f.channels = 1;
        f.bits_per_sample = 16;
        return put(f);
    }
};

// The type argument is the whole header byte after the start code, not just the type bits. Filler
// runs from 0x10 to 0xD7 and is never zero, so it cannot imitate a start code and split the unit.
// The result is payload + 5 bytes long, or payload + 4 with the short start code.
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

// Builds a seven-byte ADTS header and counting filler. The frame length includes the header and is
// split over bytes 4 and 5, which suits frames of up to 2047 bytes. For a payload of 100 the
// length is 107: byte 4 is 13, and the remaining 3 goes into the top bits of byte 5, giving 0x7F.
std::vector<uint8_t> adts(int payload) {
    int len = payload + 7;
    std::vector<uint8_t> f = {0xFF, 0xF1, 0x50, 0x40, static_cast<uint8_t>(len >> 3),
                              static_cast<uint8_t>(((len & 7) << 5) | 0x1F), 0xFC};
    for (int i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(i));
    return f;
}

}  // namespace

TEST(PsMuxer, KeyFrameIsOnePackWithHeadersMapAndOnePesPerNalUnit) {
    PsMux m;
    // The slice gets a three-byte start code and the parameter sets four-byte ones, so the payload
    // checks below also show that both forms are recognised and kept as they came.
    auto sps = nal(0x67, 10), pps = nal(0x68, 4), slice = nal(0x65, 300, false);
    ASSERT_EQ(m.video(cat({sps, pps, slice}), 0, 0), 0);
    bool clean = false;
    auto u = units(m.sink.file, &clean);
    EXPECT_TRUE(clean);
    EXPECT_EQ(codes(u), "BA BB BC E0 E0 E0 ");
    // The map: video entry 0x1B, and a CRC-32/MPEG-2 over the whole map (zero residue).
    const auto& map = u[2].bytes;
    // Twelve bytes of fixed fields, one four-byte entry (stream type, stream ID, length of its
    // descriptors) and the four-byte CRC. The entry therefore starts at byte 12.
    EXPECT_EQ(map.size(), 16u + 4);
    EXPECT_EQ(map[12], 0x1B);
    EXPECT_EQ(map[13], 0xE0);
    EXPECT_NE(be32(&map[map.size() - 4]), 0u) << "a real CRC, not zero";
    // Running the CRC over data followed by its own CRC leaves zero. An all-zero CRC field is
    // ruled out separately above.
    EXPECT_EQ(crc32_mpeg2(map.data(), static_cast<uint32_t>(map.size())), 0u);
    // Only the first PES carries PTS and DTS; the payloads are the NAL units with their start codes.
    EXPECT_EQ(u[3].pts, 90000) << "a first frame at 0 ms gets the one-second offset";
    // The DTS lies one frame before the PTS: 90000 / 25 = 3600 ticks.
    EXPECT_EQ(u[3].dts, 90000 - 3600);
    EXPECT_EQ(u[4].pts, -1);
    EXPECT_EQ(u[5].pts, -1);
    EXPECT_EQ(u[3].payload(), sps);
    EXPECT_EQ(u[4].payload(), pps);
    EXPECT_EQ(u[5].payload(), slice);
    ASSERT_EQ(m.sink.contexts.size(), 1u);
    // The sink's context is in milliseconds and includes the one-second offset, so a frame stamped
    // 0 is reported at 1000.
    EXPECT_EQ(int64_t{m.sink.contexts[0].pts}, 1000);
    EXPECT_EQ(int64_t{m.sink.contexts[0].dts}, -1);
}

TEST(PsMuxer, LargeUnitsAreCutIntoPesPacketsOf61440Bytes) {
    PsMux m;
    // Four start code bytes and one header byte come on top of the filler, so the unit is exactly
    // 150000 bytes. Two full cuts take 122880 and leave 27120 for the last packet.
    auto slice = nal(0x65, 150000 - 5);
    ASSERT_EQ(m.video(slice, 0, 0), 0);
    auto u = units(m.sink.file);
    std::vector<size_t> sizes;
    for (auto& x : u)
        if (x.code == 0xE0) sizes.push_back(x.payload().size());
    EXPECT_EQ(sizes, (std::vector<size_t>{61440, 61440, 27120}));
}

TEST(PsMuxer, RefusalsAndGate) {
    PsMux m;
    EXPECT_EQ(m.video(nal(0x41, 20), 1, 0), FW_ERR_NOT_SUPPORTED) << "before the first key frame";
    // A refused frame must leave nothing behind in the output, not even a pack header.
    EXPECT_TRUE(m.sink.file.empty());
    EXPECT_EQ(m.video(std::vector<uint8_t>(40, 0x55), 0, 0, FW_ENCODE_H265), FW_ERR_NOT_SUPPORTED) << "no start code";
    EXPECT_EQ(m.video(nal(0x65, 20), 7, 0), FW_ERR_NOT_SUPPORTED) << "unknown sub type";
    // The 16-bit PES length also counts eight header bytes: three fixed ones and five for the PTS.
    // That leaves 65527 for the audio frame, of which adts() adds seven itself. This frame is one
    // byte over; the next one fits exactly and is taken although no video key frame has been
    // accepted.
    EXPECT_EQ(m.audio(adts(65535 - 8 - 7 + 1), 0), FW_ERR_NOT_SUPPORTED) << "audio PES over 65535 bytes";
    EXPECT_EQ(m.audio(adts(65535 - 8 - 7), 0), 0);
    auto privateBytes = nal(0x65, 10);
    FW_FRAME_INFO data = frame(FW_FRAME_PRIVATE, 0, 0, privateBytes);
    EXPECT_EQ(FW_InputFrame(m.h, &data), FW_ERR_NOT_SUPPORTED);
    PsMux zivu(FW_PACKAGE_ZIVU_PS);
    // Both frames hold 20 ms of A-law sound at one byte per sample. This variant takes it at 8000
    // Hz and refuses it at 16000 Hz.
    EXPECT_EQ(zivu.audio(std::vector<uint8_t>(320, 0xD5), 0, FW_ENCODE_G711_ALAW, 16000), FW_ERR_NOT_SUPPORTED);
    EXPECT_EQ(zivu.audio(std::vector<uint8_t>(160, 0xD5), 0, FW_ENCODE_G711_ALAW, 8000), 0);
}

TEST(PsMuxer, AudioOnlyStreamsCarryTheMapEvery25Frames) {
    PsMux m;
    // 27 frames reach one past the repeated map at index 25, so the test also sees that the frame
    // after it goes without one again.
    for (int i = 0; i < 27; ++i) ASSERT_EQ(m.audio(adts(100), static_cast<uint32_t>(i * 23)), 0);
    ASSERT_EQ(m.packs.size(), 27u);
    for (size_t i = 0; i < m.packs.size(); ++i) {
        auto u = units(m.packs[i]);
        bool map = i == 0 || i == 25;
        EXPECT_EQ(codes(u), map ? "BA BC C0 " : "BA C0 ") << i;
    }
    auto first = units(m.packs[0]);
    EXPECT_EQ(first[1].bytes[12], 0x0F);
    EXPECT_EQ(first[2].pts, 90000);
    auto second = units(m.packs[1]);
    EXPECT_EQ(second[1].pts, 90000 + 23 * 90);
    // SCR leads the PTS by the frame's transfer time at 307,500 bytes per second.
    EXPECT_EQ(scrOf(second[0]), 90000 + 23 * 90 - 107 * 90000 / 307500);
}

TEST(PsMuxer, MapVersionFollowsStreamTypeChanges) {
    PsMux m;
    ASSERT_EQ(m.video(nal(0x65, 20), 0, 0), 0);
    // 0x26 is an H.265 header byte: its type bits, (0x26 >> 1) & 0x3F, give 19, an IDR slice. The
    // codec changes on the same handle, so the stream type in the map goes from 0x1B to 0x24.
    ASSERT_EQ(m.video(nal(0x26, 20), 0, 40, FW_ENCODE_H265), 0);
    auto a = units(m.packs[0]), b = units(m.packs[1]);
    EXPECT_EQ(a[2].bytes[6], 0xE0);
    EXPECT_EQ(b[2].bytes[6], 0xE8) << "counter 1 in the version field's top bits";
    EXPECT_EQ(b[2].bytes[12], 0x24);
}

TEST(PsMuxer, FixedStepVariant) {
    PsMux m(FW_PACKAGE_GD_PS);
    // The frame sizes in this test are not multiples of four, so the alignment check below has
    // something to prove. The time stamps 5000, 9999 and 0 jump about on purpose, to show that
    // they do not drive the clock.
    ASSERT_EQ(m.video(cat({nal(0x67, 9), nal(0x65, 101)}), 0, 5000), 0);
    ASSERT_EQ(m.video(nal(0x41, 77), 1, 9999), 0);
    ASSERT_EQ(m.audio(std::vector<uint8_t>(161, 0xD5), 0, FW_ENCODE_G711_ALAW, 8000), 0);
    // A three-byte start code is not one here: the whole frame stays one unit.
    ASSERT_EQ(m.video(cat({nal(0x41, 30), nal(0x41, 30, false)}), 1, 0), 0);
    auto k = units(m.packs[0]);
    EXPECT_EQ(codes(k), "BA BC E0 E0 ") << "no system header";
    EXPECT_EQ(k[0].bytes.size(), 16u) << "pack header with two stuffing bytes";
    ASSERT_EQ(k[1].bytes.size(), 36u);
    EXPECT_EQ(k[1].bytes[28], 0x90);
    EXPECT_EQ(k[1].bytes[26], 320 / 8);
    // 1800 ticks, half of the 3600-tick step between frames at 25 frames/s.
    EXPECT_EQ(be32(&k[1].bytes[20]), 90000u / 50);
    EXPECT_EQ(crc32_mpeg2(k[1].bytes.data(), 36), 0u);
    std::vector<int64_t> videoPts;
    for (auto& pack : m.packs) {
        for (auto& x : units(pack)) {
            if (x.code >= 0xC0) {
                EXPECT_EQ(x.bytes.size() % 4, 0u) << "padded to 4-byte multiples";
            }
            // The key frame yields two video packets but only its first has a PTS. Skipping -1
            // leaves one entry per video frame, and the audio frame in between takes no step.
            if (x.code == 0xE0 && x.pts >= 0) videoPts.push_back(x.pts);
        }
    }
    EXPECT_EQ(videoPts, (std::vector<int64_t>{3600, 7200, 10800})) << "fixed steps whatever the time stamps say";
    EXPECT_EQ(units(m.packs[3]).size(), 2u);
}

TEST(PsMuxer, MakersVariantDescriptors) {
    // Declared before the muxer so that the time is already fixed when the handle is created and
    // stays so until it is gone. The date check below depends on it.
    FixedClock clock;
    PsMux m(FW_PACKAGE_KLPS);
    ASSERT_EQ(m.video(nal(0x65, 50), 0, 0, FW_ENCODE_H264, 25, 1920, 1080), 0);
    ASSERT_EQ(m.video(nal(0x41, 50), 1, 40, FW_ENCODE_H264, 25, 1920, 1080), 0);
    ASSERT_EQ(m.video(nal(0x65, 50), 0, 80, FW_ENCODE_H264, 25, 1920, 1080), 0);
    ASSERT_EQ(m.video(nal(0x41, 50), 1, 120, FW_ENCODE_H264, 25, 1920, 1080), 0);
    // The earlier video frames, 0 to 120 ms, share one second of stream time and this one falls in
    // the next. With the wall clock fixed, only the time stamps can bring the headers back.
    ASSERT_EQ(m.video(nal(0x41, 50), 1, 1200, FW_ENCODE_H264, 25, 1920, 1080), 0);
    ASSERT_EQ(m.audio(adts(50), 1210), 0);
    auto k = units(m.packs[0]);
    ASSERT_EQ(codes(k), "BA BB BC E0 ");
    const auto& map = k[2].bytes;
    // Twelve bytes of fixed fields, one 24-byte entry and the CRC. The entry is its usual four
    // bytes followed by a 20-byte descriptor, which is why the descriptor starts at byte 16.
    ASSERT_EQ(map.size(), 12u + 24 + 4);
    const uint8_t* d = &map[16];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 4), "KLES");
    EXPECT_EQ(be16(d + 4), 1);
    EXPECT_EQ(be16(d + 6), 8) << "codec code of H.264";
    // The sizes carry the descriptor bias the parser's readers subtract.
    EXPECT_EQ(be16(d + 8), 1920 + Tarvo::KLES::kBias);
    EXPECT_EQ(be16(d + 10), 1080 + Tarvo::KLES::kBias);
    EXPECT_EQ(be16(d + 12), 250);
    EXPECT_EQ(be16(d + 14), 10);
    // 2024-03-05 06:07:08 UTC (the fixed clock, UTC as local time) packed as the date-time word.
    uint32_t word = le32(d + 16);
    // From the low end the word holds six bits of seconds, six of minutes, five of hours, five of
    // the day, four of the month and six of the year counted from 2000.
    EXPECT_EQ(word & 0x3F, 8u);
    EXPECT_EQ((word >> 6) & 0x3F, 7u);
    EXPECT_EQ((word >> 12) & 0x1F, 6u);
    EXPECT_EQ((word >> 17) & 0x1F, 5u);
    EXPECT_EQ((word >> 22) & 0x0F, 3u);
    EXPECT_EQ(word >> 26, 24u);
    EXPECT_EQ(crc32_mpeg2(map.data(), static_cast<uint32_t>(map.size())), 0u);
    // The first non-key frame repeats the headers; the next in the same second does not,
    // with a key frame between them; a new second brings them back.
    EXPECT_EQ(codes(units(m.packs[1])), "BA BB BC E0 ");
    EXPECT_EQ(codes(units(m.packs[3])), "BA E0 ");
    EXPECT_EQ(codes(units(m.packs[4])), "BA BB BC E0 ");
    // Audio: both entries, 64 bytes, the audio descriptor with biased sound fields.
    auto a = units(m.packs[5]);
    ASSERT_EQ(codes(a), "BA BC C0 ");
    // 12 + 24 + 24 + 4: the map still lists the video stream although this pack carries only
    // audio. The audio descriptor therefore starts at byte 40, after the video entry and four
    // bytes of its own entry.
    ASSERT_EQ(a[1].bytes.size(), 64u);
    const uint8_t* ad = &a[1].bytes[12 + 24 + 4];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ad), 4), "KLES");
    EXPECT_EQ(be16(ad + 6), FW_ENCODE_AAC);
    EXPECT_EQ(be32(ad + 8), 44100u + Tarvo::KLES::kBias);
    EXPECT_EQ(be16(ad + 12), 16 + Tarvo::KLES::kBias);
    EXPECT_EQ(be16(ad + 14), 1 + Tarvo::KLES::kBias);
}

TEST(PsFiles, ReadByFfmpeg) {
    if (!hasTool("ffmpeg") || !hasTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    ASSERT_TRUE(makeStandardInputs());
    auto aac = splitAdts(readFile("fw_in.aac"));
    struct Case {
        const char* input;
        int encode;
        const char* codec;
        const char* demux;
        bool hevc;
    } cases[] = {
        {"fw_in.h264", FW_ENCODE_H264, "h264", "-f h264", false},
        {"fw_in.hevc", FW_ENCODE_H265, "hevc", "-f hevc", true},
    };
    // An AAC frame holds 1024 samples, about 23.22 ms at 44100 Hz. It stays a double so that
    // rounding does not add up over the frames.
    const double aacMs = 1024000.0 / 44100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto video = splitAnnexB(readFile(c.input), c.hevc);
        ASSERT_EQ(video.size(), 60u);
        PsMux m;
        size_t a = 0;
        for (size_t i = 0; i < video.size(); ++i) {
            uint32_t vts = static_cast<uint32_t>(i * 40);
            // Interleaves by time: before each picture go the audio frames that start no later
            // than it does. Audio frame 0 precedes the picture at 0 ms, frame 1 (23 ms) the one at
            // 40 ms, and frames 2 and 3 (46 and 69 ms) the one at 80 ms. Audio that starts after
            // the last picture is not written.
            while (a < aac.size() && a * aacMs <= vts) {
                ASSERT_EQ(m.audio(aac[a], static_cast<uint32_t>(a * aacMs)), 0);
                ++a;
            }
            ASSERT_EQ(m.video(video[i].bytes, video[i].sub, vts, c.encode), 0) << i;
        }
        std::string out = std::string("fw_out_") + c.codec + ".mpg";
        ASSERT_TRUE(writeFile(out, m.sink.file));
        std::string streams = run("ffprobe -v error -f mpeg -show_entries stream=codec_name -of default=noprint_wrappers=1 " + out);
        auto codecsFound = valuesOf(streams, "codec_name");
        EXPECT_NE(std::find(codecsFound.begin(), codecsFound.end(), c.codec), codecsFound.end()) << streams;
        EXPECT_NE(std::find(codecsFound.begin(), codecsFound.end(), "aac"), codecsFound.end()) << streams;
        std::string vp = run("ffprobe -v error -f mpeg -select_streams v -show_entries packet=pts,flags "
                             "-of default=noprint_wrappers=1 " + out);
        auto pts = valuesOf(vp, "pts");
        ASSERT_EQ(pts.size(), 60u) << vp;
        EXPECT_EQ(pts[0], "90000");
        int st = 0;
        EXPECT_EQ(run("ffmpeg -nostdin -v error -xerror -f mpeg -i " + out + " -f null -", &st), "");
        EXPECT_EQ(st, 0);
        // Decodes the video and keeps one checksum per picture. Lines starting with # are headers,
        // and the checksum is the last comma-separated field. Dropping the earlier fields leaves
        // out the times, which need not agree between a raw stream and a program stream.
        auto md5 = [](const std::string& args) {
            std::string o = run("ffmpeg -nostdin -v error -xerror " + args + " -map 0:v -f framemd5 -");
            std::vector<std::string> sums;
            std::istringstream in(o);
            std::string line;
            while (std::getline(in, line))
                if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 1));
            return sums;
        };
        // Equal lists mean the same pictures in the same number and order as decoding the raw
        // input directly.
        EXPECT_EQ(md5("-f mpeg -i " + out), md5(std::string(c.demux) + " -i " + c.input));
    }
}
}  // namespace PsMuxerTest_cpp

namespace PsMuxerTest_cpp {
namespace {
// The stream type the first map of a muxer's output gives the stream ID, -1 without a map
// or an entry for it.
int mapStreamType(const std::vector<uint8_t>& out, uint8_t id) {
    for (const PsUnit& u : units(out)) {
        // Twelve bytes cover the fixed fields, including both length fields when there are no
        // program descriptors.
        if (u.code != 0xBC || u.bytes.size() < 12) continue;
        const std::vector<uint8_t>& m = u.bytes;
        // Bytes 8 and 9 give the length of the program descriptors, which sit between the fixed
        // fields and the list of streams and must be skipped.
        size_t pos = 10 + be16(&m[8]);  // the elementary stream map's length
        if (pos + 2 > m.size()) return -1;
        const size_t end = pos + 2 + be16(&m[pos]);
        // Each entry is a type, an ID and a 16-bit descriptor length, so the step is 4 plus that
        // length; a 20-byte descriptor makes it 24. Stopping at the list's own end keeps the CRC
        // from being read as an entry.
        for (pos += 2; pos + 4 <= end && pos + 4 <= m.size(); pos += 4 + be16(&m[pos + 2]))
            if (m[pos + 1] == id) return m[pos];
        return -1;
    }
    return -1;
}
}  // namespace

// What each variant carries: the codecs it takes (a refused one is FW_ERR_NOT_SUPPORTED),
// the stream type its map gives each, and the capacity lists it reports. Pins the
// variants' tables byte for byte.
TEST(PsMuxer, EachVariantsCodecsStreamTypesAndCapacities) {
    // Every variant is tried with all of these codecs, including those its table leaves out, so
    // accepting one too many fails the test as well. A codec missing from these two lists is not
    // tested at all.
    const uint32_t videoCodecs[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_H264_8, FW_ENCODE_H265,
                                    FW_ENCODE_MPEG4, FW_ENCODE_MPEG2, FW_ENCODE_SVAC, FW_ENCODE_MJPEG,
                                    FW_ENCODE_PRIVATE_VIDEO};
    const uint32_t audioCodecs[] = {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO, FW_ENCODE_MP3, FW_ENCODE_G711_ALAW,
                                    FW_ENCODE_G711_ULAW, FW_ENCODE_AUDIO_25, FW_ENCODE_AUDIO_8, FW_ENCODE_AUDIO_34};
    using Types = std::vector<std::pair<uint32_t, int>>;
    struct Case {
        uint32_t type;
        Types video, audio;  // the codecs taken, with their stream types
        // Compared in order. These lists can be shorter than the codecs taken: the first variant
        // accepts FW_ENCODE_H264_2 and FW_ENCODE_SVAC but reports neither.
        std::vector<uint32_t> capVideo, capAudio;
    } cases[] = {
        {FW_PACKAGE_PS,
         {{FW_ENCODE_H264, 0x1B}, {FW_ENCODE_H264_2, 0x1B}, {FW_ENCODE_H265, 0x24}, {FW_ENCODE_MPEG4, 0x10},
          {FW_ENCODE_MPEG2, 0x02}, {FW_ENCODE_SVAC, 0x80}},
         {{FW_ENCODE_AAC, 0x0F}, {FW_ENCODE_MPEG_AUDIO, 0x04}, {FW_ENCODE_MP3, 0x03}},
         {FW_ENCODE_H264, FW_ENCODE_MPEG4, FW_ENCODE_H265, FW_ENCODE_MPEG2},
         {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO, FW_ENCODE_MP3}},
        {FW_PACKAGE_KLPS,
         {{FW_ENCODE_H264, 0x1B}, {FW_ENCODE_H264_2, 0x1B}, {FW_ENCODE_H265, 0x24}, {FW_ENCODE_MPEG4, 0x10},
          {FW_ENCODE_MPEG2, 0x02}, {FW_ENCODE_SVAC, 0x80}, {FW_ENCODE_MJPEG, Tarvo::KLES::kStreamTypeMJPEG},
          {FW_ENCODE_PRIVATE_VIDEO, Tarvo::KLES::kStreamTypeHIKVideo}},
         {{FW_ENCODE_AAC, 0x0F}, {FW_ENCODE_MPEG_AUDIO, 0x04}},
         {FW_ENCODE_H264, FW_ENCODE_MPEG4, FW_ENCODE_H265, FW_ENCODE_MJPEG, FW_ENCODE_MPEG2},
         {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO}},
        {FW_PACKAGE_ZIVU_PS,
         {{FW_ENCODE_H264, 0x1B}, {FW_ENCODE_H264_2, 0x1B}, {FW_ENCODE_H265, 0x24}, {FW_ENCODE_MPEG4, 0x10},
          {FW_ENCODE_SVAC, 0x80}},
         {{FW_ENCODE_G711_ALAW, 0x90}, {FW_ENCODE_AUDIO_25, 0x93}, {FW_ENCODE_AUDIO_8, 0x99}},
         {FW_ENCODE_H264, FW_ENCODE_MPEG4, FW_ENCODE_H265},
         {FW_ENCODE_G711_ALAW, FW_ENCODE_AUDIO_25, FW_ENCODE_AUDIO_8}},
        {FW_PACKAGE_GD_PS,
         {{FW_ENCODE_H264, 0x1B}, {FW_ENCODE_H264_2, 0x1B}, {FW_ENCODE_MPEG4, 0x10}},
         {{FW_ENCODE_G711_ALAW, 0x90}, {FW_ENCODE_G711_ULAW, 0x90}},
         {FW_ENCODE_H264, FW_ENCODE_MPEG4},
         {FW_ENCODE_G711_ALAW, FW_ENCODE_G711_ULAW}},
        {FW_PACKAGE_RIRI_PS,
         {{FW_ENCODE_H264, 0x1B}, {FW_ENCODE_H264_2, 0x1B}, {FW_ENCODE_H265, 0x24}, {FW_ENCODE_MPEG4, 0x10}},
         {{FW_ENCODE_AAC, 0x0F}, {FW_ENCODE_MPEG_AUDIO, 0x04}, {FW_ENCODE_G711_ALAW, 0x90},
          {FW_ENCODE_G711_ULAW, 0x91}},
         {FW_ENCODE_H264, FW_ENCODE_MPEG4, FW_ENCODE_H265},
         {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO, FW_ENCODE_G711_ALAW, FW_ENCODE_G711_ULAW}},
    };
    // Returns the stream type for a codec in the table, or -1 for one that must be refused. No
    // real stream type is negative, so the two cannot be confused.
    auto expected = [](const Types& taken, uint32_t codec) {
        for (const auto& t : taken)
            if (t.first == codec) return t.second;
        return -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        for (uint32_t codec : videoCodecs) {
            SCOPED_TRACE(codec);
            // A fresh muxer for each codec: mapStreamType() reads only the first map, so a shared
            // one would keep answering for the first codec accepted.
            PsMux m(c.type);
            const int want = expected(c.video, codec);
            const int rc = m.video(nal(0x65, 40), 0, 0, static_cast<int>(codec));
            if (want < 0) {
                EXPECT_EQ(rc, FW_ERR_NOT_SUPPORTED);
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(mapStreamType(m.sink.file, 0xE0), want);
        }
        for (uint32_t codec : audioCodecs) {
            SCOPED_TRACE(codec);
            PsMux m(c.type);
            const int want = expected(c.audio, codec);
            // AAC gets a frame with an ADTS header, the other codecs 160 plain bytes. The rate is
            // 8000 because one variant refuses A-law at 16000 Hz.
            const int rc = m.audio(codec == FW_ENCODE_AAC ? adts(100) : std::vector<uint8_t>(160, 0xD5), 0,
                                   static_cast<int>(codec), 8000);
            if (want < 0) {
                EXPECT_EQ(rc, FW_ERR_NOT_SUPPORTED);
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(mapStreamType(m.sink.file, 0xC0), want);
        }
        PsMux m(c.type);
        for (uint32_t kind : {0u, 1u}) {
            const FW_CAPACITY_ENTRY* list = nullptr;
            // Starting at -1 means that a count the call never set gives an empty list, which
            // matches none of the expected ones.
            int32_t count = -1;
            ASSERT_EQ(FW_GetPacketCapacity(m.h, kind, &list, &count), 0);
            std::vector<uint32_t> got;
            for (int32_t i = 0; i < count; ++i) got.push_back(list[i].encode_type);
            EXPECT_EQ(got, kind == 0 ? c.capVideo : c.capAudio);
        }
    }
}

}  // namespace PsMuxerTest_cpp
