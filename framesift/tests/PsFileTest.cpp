// Program stream files: ffmpeg's elementary streams in a recorder-like program stream
// with a program stream map (ffmpeg's own program streams carry none), indexed through the FS_ file functions and checked against
// ffprobe's packets and, read back, against the elementary streams ffmpeg extracts; a
// slice past 4 GiB of a sparse file; a pack that runs past the read block; damaged files;
// ffmpeg's own program streams, whose frames' whole-frame data tile the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "FileAnalzyer/MP3/MPEGAudioHeader.h"
#include "FileAnalzyer/PS/KLPSFile.h"
#include "FileAnalzyer/PS/PSFile.h"
#include "FileParserSupport.h"
#include "StdStreamSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace PsFileTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

struct PsCase {
    const char* name;
    const char* videoArgs;  // ffmpeg options of the video elementary stream (with AUD)
    bool h265;
    uint8_t videoStreamType;  // of the map
    int videoType;
};

const PsCase kCases[] = {
    {"h264_mp2.ps", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -g 10 -bf 0 -x264-params aud=1 -f h264", false, 0x1B, 4},
    {"hevc_mp2.ps", "-f lavfi -i testsrc=size=352x288:rate=25 -t 2 -c:v libx265 -x265-params keyint=8:aud=1:log-level=error -f hevc", true, 0x24, 12},
};

Bytes PackHeader()
{
    return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x00, 0x60, 0x1B, 0xF8};
}

Bytes Pes(uint8_t id, const uint8_t* payload, size_t n, int64_t pts /* -1: none */)
{
    Bytes p = {0x00, 0x00, 0x01, id, 0, 0, 0x80, static_cast<uint8_t>(pts >= 0 ? 0x80 : 0x00),
               static_cast<uint8_t>(pts >= 0 ? 5 : 0)};
    if (pts >= 0) {
        const uint64_t v = static_cast<uint64_t>(pts);
        p.push_back(static_cast<uint8_t>(0x21 | ((v >> 29) & 0x0E)));
        p.push_back(static_cast<uint8_t>(v >> 22));
        p.push_back(static_cast<uint8_t>(((v >> 14) & 0xFE) | 1));
        p.push_back(static_cast<uint8_t>(v >> 7));
        p.push_back(static_cast<uint8_t>(((v << 1) & 0xFE) | 1));
    }
    p.insert(p.end(), payload, payload + n);
    const size_t length = p.size() - 6;
    p[4] = static_cast<uint8_t>(length >> 8);
    p[5] = static_cast<uint8_t>(length);
    return p;
}

// A program stream map naming the video 0xE0 and MPEG audio 0xC0.
Bytes Map(uint8_t videoType)
{
    Bytes m = {0x00, 0x00, 0x01, 0xBC, 0, 0, 0xE0, 0xFF, 0, 0, 0, 8, videoType, 0xE0, 0, 0, 0x03, 0xC0, 0, 0,
               0, 0, 0, 0};
    m[5] = static_cast<uint8_t>(m.size() - 6);
    return m;
}

// A recorder-like program stream of ffmpeg's elementary streams: one access unit per
// video PES run (pieces of at most 3000 bytes, each in a pack of its own, the map in front
// of every key frame) and one MPEG audio frame per audio PES, interleaved by time.
std::string Make(const PsCase& c)
{
    const std::string path = WorkDir() + "/" + c.name;
    if (std::filesystem::exists(path)) return path;
    const std::string es = WorkDir() + "/es_" + c.name;
    const std::string mp2 = WorkDir() + "/es_" + std::string(c.name) + ".mp2";
    if (!fstest::Run(std::string("ffmpeg -v error -y ") + c.videoArgs + " -threads 3 '" + es + "'")) return {};
    if (!fstest::Run("ffmpeg -v error -y -f lavfi -i sine=sample_rate=48000 -t 2 -c:a mp2 -threads 3 -f mp2 '" + mp2 + "'"))
        return {};
    const auto units = SplitAtDelimiters(ReadFile(es), c.h265);
    const Bytes audio = ReadFile(mp2);
    std::vector<Bytes> frames;
    for (uint32_t at = 0; at < audio.size();) {
        MPEGAudioFrame f;
        const uint32_t end = at + ParseMPEGAudioHeader(audio.data() + at, static_cast<uint32_t>(audio.size() - at), &f);
        if (f.error || !f.frame) break;
        frames.emplace_back(f.frame, f.frame + f.frameLength);
        at = end;
    }
    Bytes ps = PackHeader();
    const Bytes first = Map(c.videoStreamType);
    ps.insert(ps.end(), first.begin(), first.end());
    size_t nextAudio = 0;
    for (size_t k = 0; k < units.size(); ++k) {
        const int64_t pts = 90000 + 3600 * static_cast<int64_t>(k);
        while (nextAudio < frames.size() && 90000 + 2160 * static_cast<int64_t>(nextAudio) <= pts) {
            const Bytes pack = PackHeader();
            ps.insert(ps.end(), pack.begin(), pack.end());
            const Bytes& f = frames[nextAudio];
            const Bytes pes = Pes(0xC0, f.data(), f.size(), 90000 + 2160 * static_cast<int64_t>(nextAudio));
            ps.insert(ps.end(), pes.begin(), pes.end());
            ++nextAudio;
        }
        const Bytes& u = units[k];
        for (size_t off = 0; off < u.size(); off += 3000) {
            const Bytes pack = PackHeader();
            ps.insert(ps.end(), pack.begin(), pack.end());
            if (off == 0 && k % 8 == 0) {
                const Bytes m = Map(c.videoStreamType);
                ps.insert(ps.end(), m.begin(), m.end());
            }
            const size_t n = std::min<size_t>(3000, u.size() - off);
            const Bytes pes = Pes(0xE0, u.data() + off, n, off == 0 ? pts : -1);
            ps.insert(ps.end(), pes.begin(), pes.end());
        }
    }
    const Bytes end = {0x00, 0x00, 0x01, 0xB9};
    ps.insert(ps.end(), end.begin(), end.end());
    WriteFile(path + ".tmp", ps);
    std::filesystem::rename(path + ".tmp", path);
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

class PsProbe : public ::testing::TestWithParam<PsCase> {};

TEST_P(PsProbe, IndexMatchesFfprobeAndFramesMatchTheStreams)
{
    const PsCase& c = GetParam();
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
    std::map<std::string, std::vector<ProbePacket>> byType;
    for (const auto& p : ProbePackets(path)) byType[p.codecType].push_back(p);

    FileRun run;
    ASSERT_TRUE(IndexFile(path, run));
    int type = 0;
    EXPECT_EQ(FS_GetFileStreamType(run.handle, &type), 0);
    std::vector<const IndexedFrame*> video, audio;
    for (const auto& f : run.frames) (f.info.frametype == 1 ? video : audio).push_back(&f);
    ASSERT_EQ(video.size(), byType["video"].size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video " + std::to_string(i));
        const ProbePacket& p = byType["video"][i];
        EXPECT_EQ(video[i]->index.payloadoffset, p.pos);
        EXPECT_NEAR(video[i]->info.framebodylen, p.size, c.h265 ? 1 : 0);
        EXPECT_EQ(video[i]->info.framesubtype == 0, p.key);
        EXPECT_EQ(video[i]->info.encodetype, c.videoType);
    }
    ASSERT_EQ(audio.size(), byType["audio"].size());
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE("audio " + std::to_string(i));
        EXPECT_EQ(audio[i]->index.payloadoffset, byType["audio"][i].pos);
        EXPECT_EQ(audio[i]->info.framebodylen, byType["audio"][i].size);
        EXPECT_EQ(audio[i]->info.encodetype, 31);
    }
    EXPECT_EQ(audio[0]->info.samplespersec, 48000);

    Bytes v, a;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        FS_FRAME_INFO info;
        Bytes data, body;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, &data, &body), 0) << i;
        EXPECT_EQ(body, run.frames[i].body) << i;
        EXPECT_EQ(data, run.frames[i].data) << i;
        Bytes& to = info.frametype == 1 ? v : a;
        to.insert(to.end(), body.begin(), body.end());
    }
    EXPECT_EQ(v, Extract(path, "0:v", c.h265 ? "hevc" : "h264"));
    EXPECT_EQ(a, Extract(path, "0:a", "mp2"));
    EXPECT_EQ(run.percents.back(), 100);
    FS_Destroy(run.handle);
}

INSTANTIATE_TEST_SUITE_P(Files, PsProbe, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(PsFile, SlicePastFourGiBReadsBackFromTheRightPlace)
{
    const std::string src = Make(kCases[0]);
    ASSERT_FALSE(src.empty());
    CheckSliceFarIntoSparseFile([]() -> IFileAnalzyer* { return new CPSFile; }, ReadFile(src), (9ll << 29) + 7,
                                "sparse_past_4g.ps");
}

// A pack that runs for megabytes without another start code (longer than any read block)
// is given up at the analyzer's limit; the packs behind it are indexed and read back.
TEST(PsFile, PackLongerThanTheReadBlockIsBounded)
{
    Bytes ps = PackHeader();
    const Bytes m = Map(0x1B);
    ps.insert(ps.end(), m.begin(), m.end());
    ps.insert(ps.end(), 6 * 1024 * 1024 + 5, 0x11);
    for (int k = 0; k < 3; ++k) {
        const Bytes pack = PackHeader();
        ps.insert(ps.end(), pack.begin(), pack.end());
        const Bytes body(100 + k, static_cast<uint8_t>(k + 1));
        const Bytes pes = Pes(0xC0, body.data(), body.size(), 9000 * (k + 1));
        ps.insert(ps.end(), pes.begin(), pes.end());
    }
    const std::string path = WorkDir() + "/long_pack.ps";
    WriteFile(path, ps);
    CPSFile file;
    DirectRun run;
    CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(path.c_str(), 0);
    ASSERT_EQ(file.ParseFile(f, &run), 0);
    ASSERT_GE(run.indexes.size(), 2u);
    // The last frames are whole; read-back gives their payloads.
    for (size_t i = 0; i < run.indexes.size(); ++i) {
        FS_INDEX_INFO request{};
        request.index = static_cast<int64_t>(i);
        FS_FRAME_RECORD r{};
        ASSERT_EQ(file.GetFrameByIndex(&request, &r, nullptr), 0);
        EXPECT_EQ(Bytes(r.framebody, r.framebody + r.framebodylen), run.bodies[i]) << i;
        EXPECT_LE(r.framedatalen, 0x500000);
    }
    EXPECT_EQ(run.bodies.back(), Bytes(102, 3));
}

// Read-back of a frame whose bytes are gone (the file shrank) is an error, not stale bytes;
// a file of noise indexes nothing.
TEST(PsFile, ShrunkAndNoiseFiles)
{
    const std::string src = Make(kCases[0]);
    ASSERT_FALSE(src.empty());
    Bytes ps = ReadFile(src);
    const std::string path = WorkDir() + "/shrinking.ps";
    WriteFile(path, ps);
    CPSFile file;
    DirectRun run;
    CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(path.c_str(), 0);
    ASSERT_EQ(file.ParseFile(f, &run), 0);
    ASSERT_GT(run.indexes.size(), 10u);
    EXPECT_EQ(run.summaries, 0);
    ps.resize(ps.size() / 2);
    WriteFile(path, ps);
    FS_INDEX_INFO request{};
    request.index = static_cast<int64_t>(run.indexes.size() - 1);
    FS_FRAME_RECORD r{};
    EXPECT_EQ(file.GetFrameByIndex(&request, &r, nullptr), 10);
    request.index = 0;
    EXPECT_EQ(file.GetFrameByIndex(&request, &r, nullptr), 0);

    Bytes noise(300000);
    uint32_t x = 7;
    for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    for (size_t i = 0; i + 4 < noise.size(); i += 997) {
        noise[i] = 0;
        noise[i + 1] = 0;
        noise[i + 2] = 1;
        noise[i + 3] = (i / 997) % 3 == 0 ? 0xBA : 0xE0;
    }
    CPSFile other;
    DirectRun none;
    CFSSmartPtr<IFileManipulate> m(new CFSMemFile(noise.data(), noise.size()));
    EXPECT_EQ(other.ParseFile(m, &none), 0);
    for (size_t i = 0; i < none.indexes.size(); ++i) {
        FS_INDEX_INFO q{};
        q.index = static_cast<int64_t>(i);
        FS_FRAME_RECORD back{};
        EXPECT_EQ(other.GetFrameByIndex(&q, &back, nullptr), 0);
    }
}

// The maker's program stream read as such (one frame per pack): read-back joins each
// frame's video PES payloads, so the frames joined are the elementary stream ffmpeg
// extracts; PES lengths that run past the frame are cut at its end.
TEST(KlpsFile, ReadBackJoinsThePayloadsOfEachPack)
{
    const std::string path = Make(kCases[0]);
    ASSERT_FALSE(path.empty());
    FileRun run;
    ASSERT_TRUE(IndexFile(path, run, 31));
    ASSERT_FALSE(run.frames.empty());
    Bytes v;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        FS_FRAME_INFO info;
        Bytes body;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, nullptr, &body), 0) << i;
        if (info.frametype == 1) v.insert(v.end(), body.begin(), body.end());
    }
    EXPECT_EQ(v, Extract(path, "0:v", "h264"));
    FS_Destroy(run.handle);

    // A PES that claims more bytes than the frame holds, then one whose header data length
    // runs past its packet.
    Bytes frame = PackHeader();
    const Bytes body(40, 7);
    Bytes pes = Pes(0xE0, body.data(), body.size(), -1);
    pes[4] = 0xFF;
    frame.insert(frame.end(), pes.begin(), pes.end());
    Bytes out;
    CKLPSFile::CollectPayloads(frame.data(), static_cast<int64_t>(frame.size()), 0xE0, out);
    EXPECT_EQ(out, body);
    Bytes bad = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x05, 0x80, 0x00, 0xF0, 1, 2};
    CKLPSFile::CollectPayloads(bad.data(), static_cast<int64_t>(bad.size()), 0xE0, out);
    EXPECT_TRUE(out.empty());
}

namespace {
struct VobCase {
    const char* name;
    const char* args;
};

// ffmpeg's program streams put several pictures (and audio frames) in one pack.
const VobCase kVobCases[] = {
    {"psfile_mpeg2_mp2.mpg",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 -c:v mpeg2video -g 25 "
     "-c:a mp2 -f vob"},
    {"psfile_h264_mp2.mpg",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 -c:v libx264 -g 25 "
     "-c:a mp2 -f vob"},
    {"psfile_h264_only.mpg", "-f lavfi -i testsrc=size=320x240:rate=25 -t 3 -c:v libx264 -bf 0 -g 25 -f vob"},
};
} // namespace

class PsFileWholeData : public ::testing::TestWithParam<VobCase> {};

// Each indexed frame's whole-frame data is its own packs: the frames' data follow one
// another through the file without a gap or an overlap and are the file's bytes, so a
// recording of them is the file again; read-back by index gives the same data and body.
TEST_P(PsFileWholeData, FramesTileTheFileAndReadBackTheSame)
{
    const VobCase& c = GetParam();
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
    const Bytes file = ReadFile(path);
    size_t probed = 0;
    for (const auto& p : ProbePackets(path)) probed += p.codecType == "video";

    FileRun run;
    ASSERT_TRUE(IndexFile(path, run));
    int type = 0;
    EXPECT_EQ(FS_GetFileStreamType(run.handle, &type), 0);
    EXPECT_EQ(type, 7);
    ASSERT_FALSE(run.frames.empty());
    size_t video = 0;
    int64_t total = 0, next = 0;
    Bytes joined;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const IndexedFrame& f = run.frames[i];
        video += f.info.frametype == 1;
        ASSERT_EQ(static_cast<int64_t>(f.data.size()), std::max(f.info.framedatalen, 0));
        total += f.info.framedatalen;
        if (f.info.framedatalen > 0) {
            ASSERT_EQ(f.index.frameoffset, next);
            ASSERT_LE(f.index.frameoffset + f.info.framedatalen, static_cast<int64_t>(file.size()));
            EXPECT_TRUE(std::equal(f.data.begin(), f.data.end(), file.begin() + f.index.frameoffset));
            next = f.index.frameoffset + f.info.framedatalen;
            joined.insert(joined.end(), f.data.begin(), f.data.end());
        }

        FS_FRAME_INFO info;
        Bytes data, body;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, &data, &body), 0);
        EXPECT_EQ(info.framedatalen, f.info.framedatalen);
        EXPECT_EQ(data, f.data);
        EXPECT_EQ(body, f.body);
    }
    EXPECT_LE(total, static_cast<int64_t>(file.size()));
    // Only the end code may be left behind the last frame.
    EXPECT_GE(next + 4, static_cast<int64_t>(file.size()));
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), file.begin()));
    EXPECT_EQ(video, probed);
    FS_Destroy(run.handle);
}

INSTANTIATE_TEST_SUITE_P(Files, PsFileWholeData, ::testing::ValuesIn(kVobCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});
}  // namespace PsFileTest_cpp
