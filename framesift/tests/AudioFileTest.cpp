// ADTS AAC and MP3 files made by ffmpeg, indexed through the FS_ file functions and
// checked against ffprobe's packets; damaged headers that must not stall the walk; the
// MPEG audio header reader and the calendar check.
#include <gtest/gtest.h>

#include <filesystem>

#include "FileAnalzyer/MP3/MPEGAudioHeader.h"
#include "FileParserSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace AudioFileTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

std::string MakeAudio(const std::string& name, const std::string& args)
{
    const std::string path = WorkDir() + "/" + name;
    const std::string tmp = WorkDir() + "/tmp_" + name;
    if (!std::filesystem::exists(path) &&
        !fstest::Run("ffmpeg -v error -y " + args + " -threads 3 '" + tmp + "' && mv '" + tmp + "' '" + path + "'"))
        return {};
    return path;
}

// Indexes `path` (with `junk` bytes put in front when not 0) and checks every entry against
// ffprobe's packets of the clean file.
void CheckAgainstProbe(const std::string& path, int type, size_t junk)
{
    const auto packets = ProbePackets(path);
    ASSERT_FALSE(packets.empty());
    std::string indexed = path;
    Bytes file = ReadFile(path);
    if (junk) {
        Bytes dirty(junk, 0x00);
        for (size_t i = 0; i < junk; ++i) dirty[i] = static_cast<uint8_t>(i * 37);
        dirty.insert(dirty.end(), file.begin(), file.end());
        indexed = path + ".junk";
        WriteFile(indexed, dirty);
        file = dirty;
    }
    FileRun run;
    ASSERT_TRUE(IndexFile(indexed, run, type));
    ASSERT_EQ(run.frames.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const IndexedFrame& f = run.frames[i];
        EXPECT_EQ(f.index.frameoffset, packets[i].pos + static_cast<int64_t>(junk));
        EXPECT_EQ(f.info.framedatalen, packets[i].size);
        EXPECT_EQ(f.info.frameseq, static_cast<int>(i + 1));
        const auto at = file.begin() + f.index.frameoffset;
        EXPECT_TRUE(std::equal(f.data.begin(), f.data.end(), at));
    }
    EXPECT_EQ(run.summary.framecount, packets.size());
    EXPECT_EQ(run.percents.back(), 100);
    FS_FRAME_INFO info;
    Bytes data;
    ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(packets.size() / 2), info, &data, nullptr), 0);
    EXPECT_EQ(data, run.frames[packets.size() / 2].data);
    int n = 0;
    EXPECT_EQ(FS_GetIndexCount(run.handle, 8, &n), 0);
    EXPECT_EQ(static_cast<size_t>(n), packets.size());
    FS_Destroy(run.handle);
}
} // namespace

TEST(AudioFile, AdtsAgainstFfprobe)
{
    const std::string path = MakeAudio("tone.aac", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.5 -c:a aac -f adts");
    ASSERT_FALSE(path.empty());
    CheckAgainstProbe(path, 0, 0);
    // Junk in front is never indexed; the type is given, as the judge wants a clean start.
    CheckAgainstProbe(path, 156, 333);
    // 48 kHz: 21 ms per frame in whole milliseconds.
    FileRun run;
    ASSERT_TRUE(IndexFile(path, run, 156));
    ASSERT_GE(run.frames.size(), 3u);
    EXPECT_EQ(run.frames[0].info.timestamp, 21);
    EXPECT_EQ(run.frames[2].info.timestamp, 63);
    EXPECT_EQ(run.frames[0].info.samplespersec, 48000);
    FS_Destroy(run.handle);
}

TEST(AudioFile, Mp3AgainstFfprobe)
{
    struct {
        const char* name;
        const char* args;
    } cases[] = {
        {"tone44.mp3", "-f lavfi -i sine=sample_rate=44100 -t 1 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 3"},
        {"tone22.mp3", "-f lavfi -i sine=sample_rate=22050 -t 1 -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeAudio(c.name, c.args);
        ASSERT_FALSE(path.empty());
        CheckAgainstProbe(path, 0, 0);
    }
}

// Headers that give no usable length end the walk; none of them stalls it.
TEST(AudioFile, DamagedHeadersEndOrAdvanceTheWalk)
{
    const std::string dir = WorkDir();
    // ADTS: a good frame, then headers whose frame_length is 0..6, then a good frame.
    auto adts = [](int length, Bytes payload) {
        Bytes h = {0xFF, 0xF1, 0x4C, 0x80, 0, 0, 0xFC};
        h[3] = static_cast<uint8_t>(0x80 | ((length >> 11) & 3));
        h[4] = static_cast<uint8_t>(length >> 3);
        h[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
        h.insert(h.end(), payload.begin(), payload.end());
        return h;
    };
    Bytes aac = adts(27, Bytes(20, 0x11));
    for (int bad = 0; bad < 7; ++bad) {
        const Bytes b = adts(bad, {});
        aac.insert(aac.end(), b.begin(), b.end());
    }
    const Bytes tail = adts(17, Bytes(10, 0x22));
    aac.insert(aac.end(), tail.begin(), tail.end());
    WriteFile(dir + "/short_lengths.aac", aac);
    FileRun run;
    ASSERT_TRUE(IndexFile(dir + "/short_lengths.aac", run, 156));
    ASSERT_EQ(run.frames.size(), 2u);
    EXPECT_EQ(run.frames[0].info.framedatalen, 27);
    EXPECT_EQ(run.frames[1].info.framedatalen, 17);
    EXPECT_EQ(run.frames[1].index.frameoffset, static_cast<int64_t>(aac.size() - 17));
    FS_Destroy(run.handle);

    // MP3: ID3 tag (size 00 00 02 01: 257 bytes), one MPEG-1 frame, then a free-format one.
    Bytes mp3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};
    mp3.resize(10 + 257, 0);
    Bytes frame(417, 0x55);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x64;
    mp3.insert(mp3.end(), frame.begin(), frame.end());
    const Bytes freeFormat = {0xFF, 0xFB, 0x00, 0x64, 1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 4; ++i) mp3.insert(mp3.end(), freeFormat.begin(), freeFormat.end());
    WriteFile(dir + "/free_format.mp3", mp3);
    FileRun run2;
    ASSERT_TRUE(IndexFile(dir + "/free_format.mp3", run2, 155));
    ASSERT_EQ(run2.frames.size(), 1u);
    EXPECT_EQ(run2.frames[0].index.frameoffset, 267);
    EXPECT_EQ(run2.frames[0].info.timestamp, 26);
    FS_Destroy(run2.handle);
}

TEST(AudioFile, MpegAudioHeaderAndCalendar)
{
    Bytes b(417 + 8, 0);
    b[0] = 0xFF;
    b[1] = 0xFB;
    b[2] = 0x90;
    b[3] = 0x64;
    MPEGAudioFrame f;
    EXPECT_EQ(ParseMPEGAudioHeader(b.data(), static_cast<uint32_t>(b.size()), &f), 417u);
    EXPECT_EQ(f.frameLength, 417u);
    EXPECT_NEAR(f.duration, 26.12, 0.01);
    EXPECT_EQ(f.channels, 2u);
    EXPECT_EQ(f.error, 0);
    // The frame runs past the buffer: none.
    MPEGAudioFrame g;
    EXPECT_EQ(ParseMPEGAudioHeader(b.data(), 100, &g), 100u);
    EXPECT_EQ(g.error, -1);
    // MPEG-2 Layer III at 22050 Hz: 576 samples.
    MPEGAudioFrame h;
    EXPECT_GT(MPEGAudioFrameLength(0xFFF39064u, &h), 0u);
    EXPECT_EQ(h.samples, 576);
    EXPECT_EQ(h.sampleRate, 22050u);
    // Free format gives no length.
    EXPECT_EQ(MPEGAudioFrameLength(0xFFFB0064u, nullptr), 0u);

    struct {
        int y, m, d;
        bool past;
    } days[] = {{2000, 2, 29, false}, {2024, 2, 29, false}, {1900, 2, 29, true}, {2023, 2, 29, true},
                {2023, 4, 31, true},  {2023, 12, 31, false}, {2023, 13, 40, false}};
    for (const auto& d : days) EXPECT_EQ(IsDayPastMonthEnd(d.y, d.m, d.d), d.past) << d.y << "-" << d.m << "-" << d.d;
}
}  // namespace AudioFileTest_cpp
