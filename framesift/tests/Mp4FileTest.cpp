// MP4, MOV and 3GP files made by ffmpeg at test time, indexed through the FS_ file
// functions and checked against ffprobe's packets (position, size, key flag, per stream in
// decode order) and against the elementary streams ffmpeg extracts (NAL by NAL for H.264
// and H.265, ADTS frames for AAC, raw packets otherwise).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "FileAnalzyer/MP4/SttsBox.h"
#include "FileAnalzyer/MP4/StscBox.h"
#include "FileAnalzyer/MP4/StcoBox.h"
#include "FileAnalzyer/MP4/StszBox.h"
#include "FileParserSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Mp4FileTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

// Splits at each 00 00 01 and drops whatever comes before the first one. In 00 00 00 01 67 AA 00
// 00 00 01 68 the first unit is cut as 67 AA 00, because the zero of the next four-byte start code
// lands on it; the trimming below leaves 67 AA.
std::vector<Bytes> SplitNals(const uint8_t* p, size_t n)
{
    std::vector<Bytes> nals;
    // SIZE_MAX stands for "no start code seen yet", so input without one gives an empty list.
    size_t i = 0, start = SIZE_MAX;
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start != SIZE_MAX) nals.emplace_back(p + start, p + i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX) nals.emplace_back(p + start, p + n);
    for (auto& nal : nals)
        while (!nal.empty() && nal.back() == 0) nal.pop_back();
    return nals;
}

// The video and audio words choose how the bytes are compared; the two type numbers are the
// encodetype expected on each frame. An empty word skips the byte comparison for that kind.
struct Mp4Case {
    const char* name;
    const char* args;     // ffmpeg input and codec options
    const char* video;    // "h264", "hevc", "raw" (packets as they are) or ""
    const char* audio;    // "adts", "raw" or ""
    int videoType, audioType;
};

const Mp4Case kCases[] = {
    {"h264_aac.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -c:v libx264 -g 12 -bf 0 -c:a aac", "h264", "adts", 4, 26},
    {"h264_aac_faststart.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=44100 -t 2 -c:v libx264 -g 10 -bf 2 -c:a aac -movflags +faststart", "h264", "adts", 4, 26},
    {"hevc_aac.mp4", "-f lavfi -i testsrc=size=352x288:rate=30 -f lavfi -i sine=sample_rate=32000 -t 1 -c:v libx265 -x265-params keyint=10:log-level=error -c:a aac -ac 1", "hevc", "adts", 12, 26},
    {"mpeg4_mp3.mp4", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v mpeg4 -g 8 -bf 0 -c:a libmp3lame", "raw", "raw", 1, 33},
    {"mjpeg_alaw.mov", "-f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine=sample_rate=8000 -t 2 -c:v mjpeg -c:a pcm_alaw", "raw", "raw", 3, 14},
    {"h264_aac.3gp", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=16000 -t 2 -c:v libx264 -g 15 -bf 0 -c:a aac -ac 1 -f 3gp", "h264", "adts", 4, 26},
    {"video_only.mp4", "-f lavfi -i testsrc=size=128x96:rate=25 -t 1 -c:v libx264 -g 5", "h264", "", 4, 0},
};

// The file is made under a temporary name and renamed only if ffmpeg succeeds, so a path that
// exists is a finished file and can be reused. The prefix goes in front to keep the extension,
// from which ffmpeg picks the container. An empty result means failure.
std::string Make(const Mp4Case& c)
{
    const std::string path = WorkDir() + "/" + c.name;
    const std::string tmp = WorkDir() + "/tmp_" + c.name;
    if (!std::filesystem::exists(path) &&
        !fstest::Run(std::string("ffmpeg -v error -y ") + c.args + " -threads 3 '" + tmp + "' && mv '" + tmp + "' '" + path + "'"))
        return {};
    return path;
}

} // namespace

class Mp4Probe : public ::testing::TestWithParam<Mp4Case> {};

TEST_P(Mp4Probe, IndexMatchesFfprobeAndFramesMatchTheStreams)
{
    const Mp4Case& c = GetParam();
    // The muxer needs its format spelled out where the name does not give it.
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
    const auto packets = ProbePackets(path);
    ASSERT_FALSE(packets.empty());
    std::map<std::string, std::vector<ProbePacket>> byType;
    // Packets keep ffprobe's order within each kind, so packet i pairs with frame i of that kind.
    // A kind without packets yields an empty list through operator[], which is how the video-only
    // file compares 0 with 0.
    for (const auto& p : packets) byType[p.codecType].push_back(p);

    FileRun run;
    ASSERT_TRUE(IndexFile(path, run));
    // These point into run.frames, which must not grow or be reordered while they are in use.
    std::vector<const IndexedFrame*> video, audio;
    for (const auto& f : run.frames) (f.info.frametype == 1 ? video : audio).push_back(&f);
    ASSERT_EQ(video.size(), byType["video"].size());
    ASSERT_EQ(audio.size(), byType["audio"].size());

    // Positions, key flags and sizes, stream by stream.
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video " + std::to_string(i));
        const ProbePacket& p = byType["video"][i];
        EXPECT_EQ(video[i]->index.frameoffset, p.pos);
        EXPECT_EQ(video[i]->info.encodetype, c.videoType);
        EXPECT_EQ(video[i]->info.streamtype, 15);
        // Motion JPEG frames carry subtype 8 rather than 0, so the key flag cannot be read from
        // their subtype.
        if (c.videoType == 3) {
            EXPECT_EQ(video[i]->info.framesubtype, 8);
        } else {
            EXPECT_EQ(video[i]->info.framesubtype == 0, p.key);
        }
        // A key frame may be longer than its packet because the codec configuration is put in
        // front; other frames must match exactly.
        if (video[i]->info.framesubtype != 0) {
            EXPECT_EQ(video[i]->info.framedatalen, p.size);
        }
        else EXPECT_GE(video[i]->info.framedatalen, p.size);
        EXPECT_GT(video[i]->info.width, 0);
        EXPECT_GT(video[i]->info.rate, 0);
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE("audio " + std::to_string(i));
        const ProbePacket& p = byType["audio"][i];
        EXPECT_EQ(audio[i]->index.frameoffset, p.pos);
        EXPECT_EQ(audio[i]->info.encodetype, c.audioType);
        // AAC frames are delivered with a seven-byte ADTS header that the packet in the file does
        // not have.
        EXPECT_EQ(audio[i]->info.framedatalen, p.size + (c.audioType == 26 ? 7 : 0));
        EXPECT_GT(audio[i]->info.samplespersec, 0);
    }
    // Decode-time order across the streams.
    for (size_t i = 1; i < run.frames.size(); ++i)
        EXPECT_LE(run.frames[i - 1].info.timestamp, run.frames[i].info.timestamp + 1000) << i;

    // The bytes against the elementary streams ffmpeg extracts.
    const std::string dir = WorkDir();
    if (std::string(c.video) == "h264" || std::string(c.video) == "hevc") {
        const bool h265 = std::string(c.video) == "hevc";
        const std::string es = dir + "/" + c.name + (h265 ? ".265" : ".264");
        ASSERT_TRUE(fstest::Run("ffmpeg -v error -y -i '" + path + "' -map 0:v -c copy -bsf:v " +
                        (h265 ? "hevc_mp4toannexb -f hevc '" : "h264_mp4toannexb -f h264 '") + es + "'"));
        const Bytes ref = ReadFile(es);
        Bytes ours;
        for (auto* f : video) ours.insert(ours.end(), f->data.begin(), f->data.end());
        // Parameter sets may stand elsewhere in a key frame (before or after an SEI): they
        // are checked apart, every other NAL unit in order.
        auto isSet = [h265](const Bytes& nal) {
            if (nal.empty()) return false;
            // H.265 keeps the unit type in bits 1 to 6 of the first byte, so 0x40 gives 32; H.264
            // keeps it in the low five bits, so 0x67 gives 7. The sets are 32 to 34 (VPS, SPS,
            // PPS) and 7 and 8 (SPS, PPS).
            const int t = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
            return h265 ? (t >= 32 && t <= 34) : (t == 7 || t == 8);
        };
        auto others = [&](const std::vector<Bytes>& all) {
            std::vector<Bytes> out;
            for (const auto& n : all)
                if (!isSet(n)) out.push_back(n);
            return out;
        };
        const auto a = others(SplitNals(ours.data(), ours.size()));
        const auto b = others(SplitNals(ref.data(), ref.size()));
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "NAL " << i;
        // Each key frame has to be decodable by itself, so it must carry its own sets: at least
        // three for H.265 and two for H.264.
        for (auto* f : video) {
            if (f->info.framesubtype != 0) continue;
            int sets = 0;
            for (const auto& n : SplitNals(f->data.data(), f->data.size())) sets += isSet(n);
            EXPECT_GE(sets, h265 ? 3 : 2) << "key frame " << f->index.index;
        }
    }
    // Every packet's own bytes, read from the file at ffprobe's position: a frame is the
    // packet, or (a key frame) the codec configuration followed by the packet.
    const Bytes file = ReadFile(path);
    auto packetBytes = [&](const ProbePacket& p) {
        return Bytes(file.begin() + p.pos, file.begin() + p.pos + p.size);
    };
    if (std::string(c.video) == "raw") {
        for (size_t i = 0; i < video.size(); ++i) {
            const Bytes want = packetBytes(byType["video"][i]);
            const Bytes& got = video[i]->data;
            // This check keeps the start of the tail comparison below inside the buffer. The tail
            // is compared because a key frame may have its configuration in front of the packet.
            ASSERT_GE(got.size(), want.size()) << i;
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.end() - static_cast<long>(want.size()))) << i;
            if (video[i]->info.framesubtype != 0) {
                EXPECT_EQ(got.size(), want.size()) << i;
            }
        }
    }
    if (std::string(c.audio) == "adts") {
        const std::string aac = dir + "/" + c.name + ".aac";
        ASSERT_TRUE(fstest::Run("ffmpeg -v error -y -i '" + path + "' -map 0:a -c copy -f adts '" + aac + "'"));
        const Bytes ref = ReadFile(aac);
        size_t pos = 0;
        for (size_t i = 0; i < audio.size(); ++i) {
            ASSERT_LE(pos + 7, ref.size());
            // The ADTS length has 13 bits over three bytes and counts the header too. Bytes 80 2F
            // 5F give 0 + 376 + 2 = 378, that is 371 bytes of payload and 7 of header.
            const size_t len = ((ref[pos + 3] & 3) << 11) | (ref[pos + 4] << 3) | (ref[pos + 5] >> 5);
            const Bytes& d = audio[i]->data;
            ASSERT_EQ(d.size(), len) << i;
            // Sync, profile, rate, channels and length as ffmpeg writes them; then the payload.
            EXPECT_EQ(Bytes(d.begin(), d.begin() + 6), Bytes(ref.begin() + static_cast<long>(pos), ref.begin() + static_cast<long>(pos) + 6)) << i;
            EXPECT_TRUE(std::equal(d.begin() + 7, d.end(), ref.begin() + static_cast<long>(pos) + 7)) << i;
            pos += len;
        }
        // Ending exactly at the end shows that ffmpeg's stream holds no frame beyond those
        // indexed.
        EXPECT_EQ(pos, ref.size());
    } else if (std::string(c.audio) == "raw") {
        for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i]->data, packetBytes(byType["audio"][i])) << i;
    }

    // Read-back gives the delivered bytes; progress and summary.
    for (size_t i = 0; i < run.frames.size(); i += 7) {
        FS_FRAME_INFO info;
        Bytes data;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, &data, nullptr), 0) << i;
        EXPECT_EQ(data, run.frames[i].data) << i;
        EXPECT_EQ(info.frametype, run.frames[i].info.frametype);
    }
    EXPECT_EQ(run.percents.back(), 100);
    EXPECT_EQ(run.summaries, 1);
    EXPECT_EQ(run.summary.framecount, run.frames.size());
    EXPECT_EQ(run.summary.videocount, video.size());
    EXPECT_EQ(run.summary.audiocount, audio.size());
    const std::string seconds = Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
    EXPECT_NEAR(run.summary.duration, std::stod(seconds), 1.0);
    int n = 0;
    EXPECT_EQ(FS_GetIndexCount(run.handle, 1, &n), 0);
    int keys = 0;
    // Kind 1 counts key frames only. For Motion JPEG, whose frames have subtype 8, the expected
    // count is therefore 0.
    for (auto* f : video) keys += f->info.framesubtype == 0;
    EXPECT_EQ(n, keys);
    // GetAllIndex entries count from 1 for MP4.
    std::vector<FS_INDEX_INFO> all(run.frames.size() + 4);
    EXPECT_EQ(FS_GetAllIndex(run.handle, -1, all.data(), nullptr, static_cast<int>(all.size()), &n), 0);
    ASSERT_EQ(static_cast<size_t>(n), run.frames.size());
    EXPECT_EQ(all[0].index, 1);
    EXPECT_EQ(all[0].frameoffset, run.frames[0].index.frameoffset);
    // An array that is too small is no error: it is filled with the first three entries, and n
    // tells how many were written.
    EXPECT_EQ(FS_GetAllIndex(run.handle, -1, all.data(), nullptr, 3, &n), 0);
    EXPECT_EQ(n, 3);
    FS_Destroy(run.handle);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4Probe, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // Test names may hold only letters, digits and underscores, so
                             // "h264_aac.mp4" becomes "h264_aac_mp4". The results must stay
                             // distinct between cases.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Sample tables by hand.
TEST(Mp4Tables, EdgeCases)
{
    // Builds a box from its type and big-endian 32-bit words. The first eight bytes are reserved
    // for the header, and the size is written last, once the length is known. The first word in
    // each table below is version and flags.
    auto box = [](const char* type, std::vector<uint32_t> words) {
        Bytes b(8);
        std::memcpy(b.data() + 4, type, 4);
        for (uint32_t w : words)
            for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(w >> s));
        const uint32_t n = static_cast<uint32_t>(b.size());
        b[0] = static_cast<uint8_t>(n >> 24);
        b[1] = static_cast<uint8_t>(n >> 16);
        b[2] = static_cast<uint8_t>(n >> 8);
        b[3] = static_cast<uint8_t>(n);
        return b;
    };
    // Two runs: from chunk 1 five samples per chunk, from chunk 3 two. Chunks 1 and 2 thus give 5,
    // and the last run has no end, so it goes on giving 2.
    Bytes stsc = box("stsc", {0, 2, 1, 5, 1, 3, 2, 1});
    CStscBox sc;
    sc.Parse(stsc.data(), static_cast<int64_t>(stsc.size()));
    std::vector<int64_t> got;
    for (int i = 0; i < 6; ++i) got.push_back(sc.GetCurItem());
    EXPECT_EQ(got, (std::vector<int64_t>{5, 5, 2, 2, 2, 2}));

    // A common size of 100 for three samples needs no table of sizes; the fourth call is past the
    // count and gives -1.
    Bytes stsz = box("stsz", {0, 100, 3});
    CStszBox sz;
    sz.Parse(stsz.data(), static_cast<int64_t>(stsz.size()));
    EXPECT_EQ(sz.GetCurItem(), 100);
    EXPECT_EQ(sz.GetCurItem(), 100);
    EXPECT_EQ(sz.GetCurItem(), 100);
    EXPECT_EQ(sz.GetCurItem(), -1);

    // Two samples last 3000 and one lasts 1500. Samples count from 1 and the second argument is
    // not included: 1 to 3 gives 3000 + 3000, 2 to 4 gives 3000 + 1500, and the empty span 3 to 3
    // gives -1.
    Bytes stts = box("stts", {0, 2, 2, 3000, 1, 1500});
    CSttsBox ts;
    ts.Parse(stts.data(), static_cast<int64_t>(stts.size()));
    EXPECT_EQ(ts.GetDurationByIndex(1, 3), 6000);
    EXPECT_EQ(ts.GetDurationByIndex(2, 4), 4500);
    EXPECT_EQ(ts.GetDurationByIndex(3, 3), -1);

    // Each offset is a high and a low word. The first joins 1 and 0x10 into 0x100000010; the
    // second has the top bit of its low word set and must not turn negative.
    Bytes co64 = box("co64", {0, 2, 1, 0x00000010, 0, 0xFFFFFFF0});
    CStcoBox co;
    co.Parse(co64.data(), static_cast<int64_t>(co64.size()));
    EXPECT_EQ(co.GetCurItem(), 0x100000010ll);
    EXPECT_EQ(co.GetCurItem(), 0xFFFFFFF0ll);
    EXPECT_EQ(co.GetCurItem(), -1);

    // A table that claims more entries than its box holds is refused.
    Bytes liar = box("stco", {0, 1000000, 5});
    CStcoBox bad;
    bad.Parse(liar.data(), static_cast<int64_t>(liar.size()));
    EXPECT_EQ(bad.EntryCount(), 0u);

    uint8_t adts[7];
    // The bits of 11 90 read 00010 0011 0010: object type 2, rate index 3 (48000 Hz), two
    // channels. ADTS stores the object type less one, so the third header byte is 0x40 + 0x0C =
    // 0x4C. The length written is 371 + 7 = 378.
    const uint8_t config[2] = {0x11, 0x90};
    ASSERT_EQ(BuildADTSHeader(config, 2, 371, adts), 0);
    EXPECT_EQ(Bytes(adts, adts + 7), (Bytes{0xFF, 0xF1, 0x4C, 0x80, 0x2F, 0x5F, 0xFC}));
    // One byte is too short to hold rate and channels, so no header is built.
    EXPECT_EQ(BuildADTSHeader(config, 1, 371, adts), -1);
    // The four-character lookup does not resolve an "ms" code and answers 0. The wave tag in its
    // last two bytes, 0x0055, has its own lookup, which gives 33, the type expected of the MP3
    // case above.
    const uint8_t ms[4] = {'m', 's', 0x00, 0x55};
    EXPECT_EQ(AudioFormatEncodeType(ms), 0);
    EXPECT_EQ(WaveTagEncodeType(0x0055), 33);
}
}  // namespace Mp4FileTest_cpp
