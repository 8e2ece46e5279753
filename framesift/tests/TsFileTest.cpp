// Transport stream files made by ffmpeg at test time, indexed through the FS_ file
// functions and checked against ffprobe's packets (position, size, key flag, stream by
// stream) and, read back, against the elementary streams ffmpeg extracts; slices far past
// 4 GiB in a sparse file read back from the right place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "FileAnalzyer/TS/TSFile.h"
#include "FileParserSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace TsFileTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

struct TsCase {
    const char* name;
    const char* args;
    const char* videoEs;  // ffmpeg output format of the video stream ("h264", "hevc", "mpeg2video")
    const char* audioEs;  // of the audio stream ("adts", "mp2") or ""
    int videoType, audioType;
};

const TsCase kCases[] = {
    {"h264_aac.ts", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v libx264 -g 12 -bf 0 -c:a aac -pes_payload_size 0", "h264", "adts", 4, 26},
    {"h264_bframes.ts", "-f lavfi -i testsrc=size=320x240:rate=30 -t 2 -c:v libx264 -g 15 -bf 2", "h264", "", 4, 0},
    {"hevc_mp2.ts", "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=sample_rate=44100 -t 1 -c:v libx265 -x265-params keyint=10:log-level=error -c:a mp2 -pes_payload_size 0", "hevc", "mp2", 12, 31},
    {"mpeg2.ts", "-f lavfi -i testsrc=size=352x288:rate=25 -t 2 -c:v mpeg2video -g 12 -bf 0", "mpeg2video", "", 9, 0},
};

std::string Make(const std::string& name, const std::string& args)
{
    const std::string path = WorkDir() + "/" + name;
    const std::string tmp = WorkDir() + "/tmp_" + name;
    if (!std::filesystem::exists(path) &&
        !fstest::Run("ffmpeg -v error -y " + args + " -threads 3 -f mpegts '" + tmp + "' && mv '" + tmp + "' '" + path + "'"))
        return {};
    return path;
}

Bytes Extract(const std::string& path, const std::string& map, const std::string& format)
{
    const std::string out = path + "." + map.substr(2) + "." + format;
    if (!fstest::Run("ffmpeg -v error -y -i '" + path + "' -map " + map + " -c copy -f " + format + " '" + out + "'"))
        return {};
    return ReadFile(out);
}
} // namespace

class TsProbe : public ::testing::TestWithParam<TsCase> {};

TEST_P(TsProbe, IndexMatchesFfprobeAndFramesMatchTheStreams)
{
    const TsCase& c = GetParam();
    const std::string path = Make(c.name, c.args);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
    std::map<std::string, std::vector<ProbePacket>> byType;
    for (const auto& p : ProbePackets(path)) byType[p.codecType].push_back(p);

    FileRun run;
    ASSERT_TRUE(IndexFile(path, run));
    int type = 0;
    std::vector<const IndexedFrame*> video, audio;
    for (const auto& f : run.frames) (f.info.frametype == 1 ? video : audio).push_back(&f);
    ASSERT_EQ(video.size(), byType["video"].size());
    ASSERT_EQ(audio.size(), byType["audio"].size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video " + std::to_string(i));
        const ProbePacket& p = byType["video"][i];
        EXPECT_EQ(video[i]->index.frameoffset, p.pos);
        // ffprobe's H.265 parser hands the leading zero of a four-byte start code to the
        // other access unit.
        EXPECT_NEAR(video[i]->info.framebodylen, p.size, c.videoType == 12 ? 1 : 0);
        EXPECT_EQ(video[i]->info.framesubtype == 0, p.key);
        EXPECT_EQ(video[i]->info.encodetype, c.videoType);
        EXPECT_EQ(video[i]->info.streamtype, 12);
        EXPECT_EQ(video[i]->index.index, static_cast<int64_t>(&*video[i] - &run.frames[0]));
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE("audio " + std::to_string(i));
        const ProbePacket& p = byType["audio"][i];
        EXPECT_EQ(audio[i]->index.frameoffset, p.pos);
        EXPECT_EQ(audio[i]->info.framebodylen, p.size);
        EXPECT_EQ(audio[i]->info.encodetype, c.audioType);
    }
    (void)type;

    // Read back: the bodies joined are the elementary streams ffmpeg extracts; the raw
    // bytes are whole transport packets of the frame's PID (and the tables before it).
    Bytes v, a;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        FS_FRAME_INFO info;
        Bytes data, body;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, &data, &body), 0) << i;
        ASSERT_EQ(data.size() % 188, 0u) << i;
        EXPECT_EQ(body, run.frames[i].body) << i;
        EXPECT_EQ(info.frametype, run.frames[i].info.frametype);
        EXPECT_EQ(data, run.frames[i].data) << i;
        Bytes& to = info.frametype == 1 ? v : a;
        to.insert(to.end(), body.begin(), body.end());
    }
    EXPECT_EQ(v, Extract(path, "0:v", c.videoEs));
    if (*c.audioEs) {
        EXPECT_EQ(a, Extract(path, "0:a", c.audioEs));
    }
    EXPECT_EQ(run.percents.back(), 100);
    EXPECT_EQ(run.endCalls, 1);
    int n = 0;
    EXPECT_EQ(FS_GetIndexCount(run.handle, -1, &n), 0);
    EXPECT_EQ(static_cast<size_t>(n), run.frames.size());
    FS_Destroy(run.handle);
}

INSTANTIATE_TEST_SUITE_P(Files, TsProbe, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Frames past 4 GiB: a slice of a sparse file, every entry's offset and read-back.
TEST(TsFile, SlicePastFourGiBReadsBackFromTheRightPlace)
{
    const std::string src = Make(kCases[0].name, kCases[0].args);
    ASSERT_FALSE(src.empty());
    CheckSliceFarIntoSparseFile([]() -> IFileAnalzyer* { return new CTSFile; }, ReadFile(src), (9ll << 29) + 188 * 3,
                                "sparse_past_4g.ts");
}

// A file cut inside a packet, and one that is all noise, end cleanly; read-back of a
// file that shrank after indexing reports the short read instead of handing out stale bytes.
TEST(TsFile, DamagedAndShrunkFiles)
{
    const std::string src = Make(kCases[0].name, kCases[0].args);
    ASSERT_FALSE(src.empty());
    Bytes ts = ReadFile(src);
    const std::string path = WorkDir() + "/shrinking.ts";
    WriteFile(path, ts);
    DirectRun run;
    CTSFile file;
    CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(path.c_str(), 0);
    ASSERT_EQ(file.ParseFile(f, &run), 0);
    ASSERT_GT(run.indexes.size(), 10u);
    ts.resize(ts.size() / 2);
    WriteFile(path, ts);
    FS_INDEX_INFO request{};
    request.index = static_cast<int64_t>(run.indexes.size() - 1);
    FS_FRAME_RECORD r{};
    EXPECT_EQ(file.GetFrameByIndex(&request, &r, nullptr), 10);
    request.index = 0;
    EXPECT_EQ(file.GetFrameByIndex(&request, &r, nullptr), 0);
    request.index = static_cast<int64_t>(run.indexes.size());
    EXPECT_EQ(file.GetFrameByIndex(&request, &r, nullptr), 17);

    Bytes noise(200000);
    uint32_t x = 1;
    for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24) | 0x40;
    for (size_t i = 0; i < noise.size(); i += 188) noise[i] = 0x47;
    DirectRun none;
    CTSFile other;
    CFSSmartPtr<IFileManipulate> m(new CFSMemFile(noise.data(), noise.size()));
    EXPECT_EQ(other.ParseFile(m, &none), 0);
    EXPECT_TRUE(none.indexes.empty());
}

// A program map that changes mid-file, the video PID going on with another codec (two
// ffmpeg files one after the other): the frame held when the map changes is indexed under
// its own codec, and a second parse by the same parser starts over and gives the same frames.
TEST(TsFile, ProgramMapChangeKeepsEveryFrameAndAReparseStartsOver)
{
    const std::string first = Make("switch_h264.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -g 10 -bf 0");
    const std::string second =
        Make("switch_hevc.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -t 3 -c:v libx265 -x265-params keyint=10:bframes=0:log-level=error");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    Bytes ts = ReadFile(first);
    const Bytes more = ReadFile(second);
    ts.insert(ts.end(), more.begin(), more.end());
    const std::string path = WorkDir() + "/switch_h264_hevc.ts";
    WriteFile(path, ts);
    const Bytes h264 = Extract(first, "0:v", "h264");
    const Bytes hevc = Extract(second, "0:v", "hevc");

    CTSFile file;
    DirectRun runs[2];
    CFSSmartPtr<IFileManipulate> files[2];
    for (int k = 0; k < 2; ++k) {
        DirectRun& run = runs[k];
        files[k] = CreateFileManipulate(path.c_str(), 0);
        ASSERT_EQ(file.ParseFile(files[k], &run), 0);
        ASSERT_EQ(run.infos.size(), 125u);
        Bytes v[2];
        for (size_t i = 0; i < run.infos.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(run.infos[i].frametype, 1);
            EXPECT_EQ(run.infos[i].encodetype, i < 50 ? 4 : 12);
            v[i < 50 ? 0 : 1].insert(v[i < 50 ? 0 : 1].end(), run.bodies[i].begin(), run.bodies[i].end());
        }
        EXPECT_EQ(v[0], h264);
        EXPECT_EQ(v[1], hevc);
    }
    EXPECT_EQ(runs[1].bodies, runs[0].bodies);
    // The last frame of the first part reads back by its index.
    FS_INDEX_INFO request = runs[1].indexes[49];
    FS_FRAME_RECORD r{};
    ASSERT_EQ(file.GetFrameByIndex(&request, &r, nullptr), 0);
    ASSERT_NE(r.framebody, nullptr);
    EXPECT_EQ(Bytes(r.framebody, r.framebody + r.framebodylen), runs[0].bodies[49]);
}
}  // namespace TsFileTest_cpp
