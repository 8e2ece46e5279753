// AVI, WAV and FLV files made by ffmpeg at test time, indexed through the FS_ file
// functions (the stream analyzers under the shared file base) and checked against
// ffprobe's packets (position, size, key flag) and, read back, against the bytes ffmpeg
// extracts; raw elementary stream files by the same path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "FileParserSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamFileTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

// Cuts an Annex B stream into units without start codes, so that writers using 3-byte and 4-byte
// codes compare equal. The extra zero of a 4-byte code first lands at the end of the unit before
// it and is trimmed below: 00 00 00 01 65 88 00 00 00 01 41 gives 65 88 00, then 65 88, and 41.
std::vector<Bytes> SplitNals(const Bytes& b)
{
    std::vector<Bytes> nals;
    // SIZE_MAX means that no start code was seen yet; bytes before the first one belong to no unit
    // and are left out.
    size_t i = 0, start = SIZE_MAX;
    while (i + 3 <= b.size()) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            if (start != SIZE_MAX) nals.emplace_back(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(i));
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX) nals.emplace_back(b.begin() + static_cast<long>(start), b.end());
    std::vector<Bytes> out;
    for (auto& n : nals) {
        while (!n.empty() && n.back() == 0) n.pop_back();
        // Parameter sets stand where each writer puts them: compared apart.
        if (!n.empty() && ((n[0] & 0x1F) == 7 || (n[0] & 0x1F) == 8)) continue;
        // A unit that is empty after trimming is kept, so it still counts when two lists are
        // compared by length.
        out.push_back(n);
    }
    return out;
}

struct Case {
    const char* name;
    const char* args;
    // Expected both from FS_GetFileStreamType and in each video frame: 14 in the AVI rows, 18 in
    // the FLV rows. The test also uses it to choose which offset ffprobe's position is compared
    // with.
    int streamType;
    const char* video;  // "h264" (NAL by NAL), "raw" (packet bytes), ""
    const char* audio;  // "adts", "raw", ""
    // Expected encodetype values. An audioType of 0 leaves the audio type unchecked, and 26
    // expects 7 header bytes in front of each packet.
    int videoType, audioType;
};

// The name is the file name in the work folder, its extension picks ffmpeg's container, and it
// becomes the test's name too, so it must be unique in all three roles.
const Case kCases[] = {
    {"h264_aac.flv", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v libx264 -g 12 -bf 0 -c:a aac", 18, "h264", "adts", 4, 26},
    {"flv1_mp3.flv", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=22050 -t 2 -c:v flv1 -g 8 -c:a libmp3lame", 18, "raw", "raw", 46, 0},
    {"mpeg4_pcm.avi", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=16000 -t 2 -c:v mpeg4 -g 8 -bf 0 -c:a pcm_s16le", 14, "raw", "raw", 1, 16},
    {"h264_alaw.avi", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=8000 -t 2 -c:v libx264 -g 10 -bf 0 -c:a pcm_alaw", 14, "h264", "raw", 2, 14},
    {"h264_aac.avi", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v libx264 -g 12 -bf 0 -c:a aac", 14, "h264", "adts", 2, 26},
    {"mjpeg.avi", "-f lavfi -i testsrc=size=160x120:rate=10 -t 2 -c:v mjpeg", 14, "raw", "", 3, 0},
};

std::string Make(const std::string& name, const std::string& args)
{
    const std::string path = WorkDir() + "/" + name;
    // The prefix goes in front so that the extension survives and ffmpeg can still derive the
    // container from it. The mv runs only after ffmpeg succeeds, so a broken file never gets the
    // final name. An existing file is reused whatever args says: after changing the arguments of a
    // row, the old file has to be removed from the work folder.
    const std::string tmp = WorkDir() + "/tmp_" + name;
    if (!std::filesystem::exists(path) &&
        !fstest::Run("ffmpeg -v error -y " + args + " -threads 3 '" + tmp + "' && mv '" + tmp + "' '" + path + "'"))
        return {};
    return path;
}
} // namespace

class StreamFileProbe : public ::testing::TestWithParam<Case> {};

TEST_P(StreamFileProbe, IndexMatchesFfprobeAndReadBackMatchesTheStreams)
{
    const Case& c = GetParam();
    const std::string path = Make(c.name, c.args);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
    std::map<std::string, std::vector<ProbePacket>> byType;
    // Packets keep ffprobe's order within their type, so the i-th video packet can be matched with
    // the i-th video frame.
    for (const auto& p : ProbePackets(path)) byType[p.codecType].push_back(p);

    FileRun run;
    ASSERT_TRUE(IndexFile(path, run));
    int type = 0;
    FS_GetFileStreamType(run.handle, &type);
    EXPECT_EQ(type, c.streamType);
    std::vector<const IndexedFrame*> video, audio;
    // The pointers lead into run.frames, which must stay unchanged for the rest of the test.
    // Whatever is not frametype 1 goes to audio, so an unexpected kind shows up as a wrong audio
    // count in the cases that have audio.
    for (const auto& f : run.frames) (f.info.frametype == 1 ? video : audio).push_back(&f);
    // Fatal, because the loop below indexes the packets by frame number.
    ASSERT_EQ(video.size(), byType["video"].size());
    const Bytes file = ReadFile(path);
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video " + std::to_string(i));
        const ProbePacket& p = byType["video"][i];
        // ffprobe gives an FLV packet's tag and an AVI packet's chunk data.
        EXPECT_EQ(c.streamType == 14 ? video[i]->index.payloadoffset : video[i]->index.frameoffset, p.pos);
        // Subtype 0 has to coincide with ffprobe's key flag; the MJPEG row is left out of this
        // check.
        if (c.videoType != 3) {
            EXPECT_EQ(video[i]->info.framesubtype == 0, p.key);
        }
        EXPECT_EQ(video[i]->info.encodetype, c.videoType);
        EXPECT_EQ(video[i]->info.streamtype, c.streamType);
        // H.264 bodies are not held to the packet size here, they are compared NAL by NAL further
        // down.
        if (std::string(c.video) == "raw") {
            EXPECT_EQ(video[i]->body.size(), static_cast<size_t>(p.size));
        }
    }
    // Tests the first character: an empty string means that the case has no audio stream.
    if (*c.audio) {
        ASSERT_EQ(audio.size(), byType["audio"].size());
        for (size_t i = 0; i < audio.size(); ++i) {
            SCOPED_TRACE("audio " + std::to_string(i));
            const ProbePacket& p = byType["audio"][i];
            EXPECT_EQ(c.streamType == 14 ? audio[i]->index.payloadoffset : audio[i]->index.frameoffset, p.pos);
            // Type 26 is AAC delivered with a 7-byte ADTS header in front of the packet data, so a
            // packet of 200 bytes must give a body of 207.
            EXPECT_EQ(audio[i]->body.size(), static_cast<size_t>(p.size) + (c.audioType == 26 ? 7 : 0));
            if (c.audioType) {
                EXPECT_EQ(audio[i]->info.encodetype, c.audioType);
            }
        }
    }

    // Read-back gives what indexing delivered, frame by frame.
    Bytes v, a;
    // Reading in index order keeps each stream's own order, so v and a end up as the joined video
    // and audio streams, ready to compare with what ffmpeg extracts.
    for (size_t i = 0; i < run.frames.size(); ++i) {
        FS_FRAME_INFO info;
        Bytes body;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, nullptr, &body), 0) << i;
        EXPECT_EQ(body, run.frames[i].body) << i;
        Bytes& to = info.frametype == 1 ? v : a;
        to.insert(to.end(), body.begin(), body.end());
    }
    const std::string base = WorkDir() + "/" + c.name;
    if (std::string(c.video) == "h264") {
        // The bitstream filter rewrites length-prefixed units with start codes, which SplitNals
        // needs.
        ASSERT_TRUE(fstest::Run("ffmpeg -v error -y -i '" + path + "' -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 '" +
                                base + ".264'"));
        const auto ours = SplitNals(v), ref = SplitNals(ReadFile(base + ".264"));
        ASSERT_EQ(ours.size(), ref.size());
        for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], ref[i]) << "NAL " << i;
    } else if (std::string(c.video) == "raw") {
        for (size_t i = 0; i < video.size(); ++i) {
            const ProbePacket& p = byType["video"][i];
            // For FLV the position is that of the tag: 11 bytes of tag header and 1 byte of frame
            // type and codec come before the video data, so a tag at 1000 has its data at 1012.
            // For AVI the position is already that of the data.
            const long at = static_cast<long>(p.pos) + (c.streamType == 14 ? 0 : 12);
            const Bytes want(file.begin() + at, file.begin() + at + p.size);
            EXPECT_EQ(video[i]->body, want) << i;
        }
    }
    if (std::string(c.audio) == "adts") {
        ASSERT_TRUE(fstest::Run("ffmpeg -v error -y -i '" + path + "' -map 0:a -c copy -f adts '" + base + ".aac'"));
        const Bytes ref = ReadFile(base + ".aac");
        ASSERT_EQ(a.size(), ref.size());
        // Header fields ffmpeg fills differently (buffer fullness) aside, the frames agree.
        size_t pos = 0;
        for (auto* f : audio) {
            // Only byte 6 of the header is left out. The frame length lies in bytes 3 to 5 and is
            // compared here first, so advancing pos by our own body size stays in step with the
            // reference.
            ASSERT_EQ(Bytes(f->body.begin(), f->body.begin() + 6), Bytes(ref.begin() + static_cast<long>(pos), ref.begin() + static_cast<long>(pos) + 6));
            EXPECT_TRUE(std::equal(f->body.begin() + 7, f->body.end(), ref.begin() + static_cast<long>(pos) + 7));
            pos += f->body.size();
        }
    } else if (std::string(c.audio) == "raw" && c.streamType == 14) {
        // The data muxer writes the packets one after the other with nothing between them. The FLV
        // case with raw audio is not compared with extracted bytes, only by position, size and
        // read-back.
        ASSERT_TRUE(fstest::Run("ffmpeg -v error -y -i '" + path + "' -map 0:a -c copy -f data '" + base + ".audio'"));
        EXPECT_EQ(a, ReadFile(base + ".audio"));
    }
    EXPECT_EQ(run.percents.back(), 100);
    // The summary must arrive exactly once, and its counts must agree with the frames delivered
    // one by one.
    EXPECT_EQ(run.summaries, 1);
    EXPECT_EQ(run.summary.videocount, video.size());
    EXPECT_EQ(run.summary.audiocount, audio.size());
    FS_Destroy(run.handle);
}

INSTANTIATE_TEST_SUITE_P(Files, StreamFileProbe, ::testing::ValuesIn(kCases), [](const auto& info) {
    // gtest accepts only letters, digits and underscores in these names, so mpeg4_pcm.avi becomes
    // mpeg4_pcm_avi. The cast is there because isalnum is undefined for negative char values.
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// A WAV file: its PCM read back joined is the data ffmpeg decodes; raw H.264 and H.265
// files: the access units come back as ffmpeg wrote them.
TEST(StreamFile, WavAndRawElementaryStreams)
{
    {
        const std::string path = Make("tone.wav", "-f lavfi -i sine=sample_rate=8000 -t 3 -c:a pcm_s16le");
        ASSERT_FALSE(path.empty());
        FileRun run;
        ASSERT_TRUE(IndexFile(path, run));
        ASSERT_FALSE(run.frames.empty());
        Bytes pcm;
        for (size_t i = 0; i < run.frames.size(); ++i) {
            FS_FRAME_INFO info;
            Bytes body;
            ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, nullptr, &body), 0);
            EXPECT_EQ(info.frametype, 2);
            EXPECT_EQ(info.encodetype, 16);
            pcm.insert(pcm.end(), body.begin(), body.end());
        }
        // The source is already 16-bit little-endian PCM, so decoding it to s16le gives back the
        // data chunk's bytes unchanged and the comparison can be exact.
        ASSERT_TRUE(fstest::Run("ffmpeg -v error -y -i '" + path + "' -f s16le '" + path + ".pcm'"));
        EXPECT_EQ(pcm, ReadFile(path + ".pcm"));
        FS_Destroy(run.handle);
    }
    for (const bool h265 : {false, true}) {
        SCOPED_TRACE(h265 ? "h265" : "h264");
        const std::string path =
            h265 ? Make("raw.265", "-f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v libx265 -x265-params keyint=10:log-level=error -f hevc")
                 : Make("raw.264", "-f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v libx264 -g 10 -bf 0 -f h264");
        ASSERT_FALSE(path.empty());
        FileRun run;
        // The raw files are indexed with an explicit number, 22 for H.264 and 23 for H.265, while
        // the container files above go without one.
        ASSERT_TRUE(IndexFile(path, run, h265 ? 23 : 22));
        size_t probed = 0;
        // Adds 1 for each video packet, since the comparison yields a bool.
        for (const auto& p : ProbePackets(path)) probed += p.codecType == "video";
        EXPECT_EQ(run.frames.size(), probed);
        Bytes joined;
        for (size_t i = 0; i < run.frames.size(); ++i) {
            FS_FRAME_INFO info;
            Bytes data;
            // Compares the whole frame data here, not the body as the container tests do.
            ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, &data, nullptr), 0);
            EXPECT_EQ(data, run.frames[i].data);
            joined.insert(joined.end(), data.begin(), data.end());
        }
        // Equality with the whole file shows that the frames cover it without gap or overlap, from
        // the first byte to the last.
        EXPECT_EQ(joined, ReadFile(path));
        FS_Destroy(run.handle);
    }
}

// AAC copied into AVI with its ADTS headers (no codec data): read-back gives the frames as
// indexing gave them, with no second header in front.
TEST(StreamFile, AviWithAdtsAudioReadsBackAsIndexed)
{
    // MPEG-TS carries AAC with its ADTS headers, so the stream copy into AVI below takes them
    // along. Encoding straight to AVI would not give this input.
    const std::string ts = Make("adts_src.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 "
                                               "-c:v libx264 -g 12 -bf 0 -c:a aac -f mpegts");
    ASSERT_FALSE(ts.empty());
    const std::string path = Make("adts_copy.avi", "-i '" + ts + "' -map 0 -c copy -f avi");
    ASSERT_FALSE(path.empty());
    FileRun run;
    ASSERT_TRUE(IndexFile(path, run));
    size_t audio = 0;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        FS_FRAME_INFO info;
        Bytes body;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, nullptr, &body), 0) << i;
        EXPECT_EQ(body, run.frames[i].body) << i;
        if (info.frametype == 2) {
            ++audio;
            ASSERT_GE(body.size(), 7u);
            // The 13-bit ADTS frame length counts the header too: 2 bits from byte 3, 8 from byte
            // 4 and 3 from byte 5. For a body of 207 bytes these are 0, 25 and 7, and 25 * 8 + 7
            // is 207.
            EXPECT_EQ(((body[3] & 3) << 11) | (body[4] << 3) | (body[5] >> 5), static_cast<int>(body.size())) << i;
        }
    }
    // Two seconds at 44100 Hz are about 86 AAC frames of 1024 samples, so 50 leaves room and still
    // rules out a run that found hardly any audio.
    EXPECT_GT(audio, 50u);
    FS_Destroy(run.handle);
}
}  // namespace StreamFileTest_cpp
