// Streams made by ffmpeg as any other program writes them (program streams without a map,
// transport streams with stuffed last packets, raw MPEG-4 with the encoder's user data),
// read by the stream analyzers and checked against what ffprobe and ffmpeg say of them;
// damaged copies of them; inputs the analyzers must only read.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <map>

#include "FileParserSupport.h"
#include "StdStreamSupport.h"
#include "ParserMethod/ParserCreator.h"
#include "StreamAnalzyer/TimestampGuard.h"
#include "Tools/LogicData.h"
#include "framesift/FrameSiftAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace OutsideStreamsTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

using Bytes = std::vector<uint8_t>;

const char* const kAv =
    "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 ";

struct OutsideCase {
    const char* name;
    const char* args;      // ffmpeg options of the file (behind the two sources)
    int streamType;        // the analyzer
    const char* videoEs;   // ffmpeg's output format of the video elementary stream
    bool audio;
    bool rateFromStream;   // the picture rate comes from the elementary stream itself
};

const OutsideCase kCases[] = {
    {"nomap_mpeg2.mpg", "-c:v mpeg2video -g 12 -c:a mp2 -ac 2 -f mpeg", 7, "mpeg2video", true, false},
    {"nomap_h264.vob", "-c:v libx264 -g 12 -c:a mp2 -ar 32000 -ac 1 -f vob", 7, "h264", true, false},
    {"nomap_mpeg4.mpg", "-c:v mpeg4 -g 12 -an -f mpeg", 7, "m4v", false, false},
    {"stuffed_h264.ts", "-c:v libx264 -g 12 -c:a mp2 -ar 48000 -ac 1 -f mpegts", 12, "h264", true, false},
    {"stuffed_video.ts", "-c:v libx264 -g 12 -an -f mpegts", 12, "h264", false, false},
    {"stuffed_mpeg2.ts", "-c:v mpeg2video -g 12 -c:a mp2 -ac 2 -f mpegts", 12, "mpeg2video", true, false},
    {"vol_rate.m4v", "-c:v mpeg4 -g 12 -an -f m4v", 21, "m4v", false, true},
};

std::string Safe(std::string n)
{
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// The video elementary stream ffmpeg extracts from `path`.
Bytes ExtractVideo(const std::string& path, const char* format)
{
    const std::string out = path + ".video." + format;
    if (!Run("ffmpeg -v error -y -i '" + path + "' -map 0:v:0 -c copy -f " + format + " '" + out + "'")) return {};
    return ReadFile(out);
}

int ProbeInt(const std::map<std::string, std::string>& kv, const char* key)
{
    auto it = kv.find(key);
    return it == kv.end() ? -1 : std::atoi(it->second.c_str());
}

// One frame of the flat API with a copy of its payload.
struct FlatFrame {
    FS_FRAME_INFO info{};
    Bytes body;
};

// Feeds `bytes` through a stream handle of `type` in pieces, taking the frames after each
// call, then flushes it.
std::vector<FlatFrame> RunFlat(int type, const Bytes& bytes, size_t piece)
{
    std::vector<FlatFrame> out;
    const int h = FS_CreateFrameSiftEx(type, 0);
    if (h <= 0) return out;
    auto drain = [&] {
        FlatFrame f;
        while (FS_GetOneFrame(h, &f.info) == 0) {
            f.body.assign(f.info.framebody, f.info.framebody + f.info.framebodylen);
            out.push_back(f);
        }
    };
    for (size_t off = 0; off < bytes.size(); off += piece) {
        FS_ParseData(h, bytes.data() + off, static_cast<int>(std::min(piece, bytes.size() - off)));
        drain();
    }
    FS_FlushBuffer(h);
    drain();
    FS_Destroy(h);
    return out;
}

class OutsideAgainstProbe : public ::testing::TestWithParam<OutsideCase> {};

// Every picture is delivered whole, the last one at the flush too (the joined bodies are
// the elementary stream ffmpeg extracts); MPEG audio with the rate and channels of its own
// frame headers; a raw stream's picture rate as ffprobe reads it.
TEST_P(OutsideAgainstProbe, PicturesWholeAndAudioParametersFromTheStream)
{
    const OutsideCase& c = GetParam();
    const std::string path = MakeMedia(c.name, std::string(kAv) + c.args);
    ASSERT_FALSE(path.empty());
    size_t videoPackets = 0, audioBytes = 0;
    for (const auto& p : ProbePackets(path)) {
        videoPackets += p.codecType == "video";
        if (p.codecType == "audio") audioBytes += static_cast<size_t>(p.size);
    }
    const Bytes es = ExtractVideo(path, c.videoEs);
    ASSERT_FALSE(es.empty());
    // A handle of the stream's type in 4096-byte pieces, and a judged one in 1316-byte pieces.
    for (const auto& [type, piece] : {std::pair<int, size_t>{c.streamType, 4096}, {0, 1316}}) {
        SCOPED_TRACE("handle type " + std::to_string(type));
        const auto frames = RunFlat(type, ReadFile(path), piece);
        std::vector<const FlatFrame*> video, audio;
        for (const auto& f : frames) {
            if (f.info.frametype == 1) video.push_back(&f);
            if (f.info.frametype == 2) audio.push_back(&f);
        }
        EXPECT_EQ(video.size(), videoPackets) << c.name;
        Bytes joined;
        for (const auto* f : video) joined.insert(joined.end(), f->body.begin(), f->body.end());
        EXPECT_EQ(joined.size(), es.size()) << c.name;
        EXPECT_TRUE(joined == es) << c.name << ": the pictures are not the elementary stream";

        if (c.rateFromStream) {
            const auto rate = ProbeStream(path, "r_frame_rate", "v:0");
            ASSERT_EQ(rate.count("r_frame_rate"), 1u);
            const int probed = std::atoi(rate.at("r_frame_rate").c_str());
            size_t off = 0;
            for (const auto* f : video) off += f->info.rate != probed;
            EXPECT_EQ(off, 0u) << c.name << ": rate of the first picture " << (video.empty() ? 0 : video[0]->info.rate);
        }

        if (!c.audio) {
            EXPECT_TRUE(audio.empty());
            continue;
        }
        ASSERT_FALSE(audio.empty());
        const auto probe = ProbeStream(path, "sample_rate,channels", "a:0");
        size_t bytes = 0, wrong = 0;
        for (const auto* a : audio) {
            bytes += a->body.size();
            wrong += a->info.encodetype != 31 || a->info.samplespersec != ProbeInt(probe, "sample_rate") ||
                     a->info.channels != ProbeInt(probe, "channels");
        }
        EXPECT_EQ(bytes, audioBytes) << c.name;
        EXPECT_EQ(wrong, 0u) << c.name << ": first audio frame: type " << audio[0]->info.encodetype << ", "
                             << audio[0]->info.samplespersec << " Hz, " << audio[0]->info.channels << " channels";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OutsideAgainstProbe, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return Safe(info.param.name); });

} // namespace

namespace {

// A copy of `bytes` in pages that may only be read, as a read-only file mapping is.
class ReadOnlyCopy {
public:
    explicit ReadOnlyCopy(const Bytes& bytes) : m_size(bytes.empty() ? 1 : bytes.size())
    {
        void* p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        std::memcpy(p, bytes.data(), bytes.size());
        if (mprotect(p, m_size, PROT_READ) != 0) {
            munmap(p, m_size);
            return;
        }
        m_data = static_cast<const uint8_t*>(p);
    }
    ~ReadOnlyCopy()
    {
        if (m_data) munmap(const_cast<uint8_t*>(m_data), m_size);
    }
    const uint8_t* data() const { return m_data; }

private:
    size_t m_size;
    const uint8_t* m_data = nullptr;
};

// A raw MPEG-4 stream with the maker's audio frames, among them rate indices the analyzer
// does not know (0 and 14).
Bytes MakerAudioInMpeg4()
{
    Bytes s;
    for (int k = 0; k < 4; ++k) {
        const uint8_t h[8] = {0, 0, 1, 0xF0, 14, static_cast<uint8_t>(k % 2 ? 14 : 0), 10, 0};
        s.insert(s.end(), h, h + 8);
        s.insert(s.end(), 10, static_cast<uint8_t>(0x10 + k));
    }
    const uint8_t vop[4] = {0, 0, 1, 0xB6};
    s.insert(s.end(), vop, vop + 4);
    s.insert(s.end(), 120, 0x40);
    return s;
}

// Every analyzer the factory makes reads its input only: each is given ffmpeg's streams
// and the maker's audio-in-MPEG-4 stream as one block in read-only pages (a write ends
// the test binary with SIGSEGV) and must deliver what it delivers from a writable copy.
TEST(ReadOnlyInput, NoAnalyzerWritesIntoItsInput)
{
    std::vector<Bytes> inputs = {MakerAudioInMpeg4()};
    for (const auto& c : kCases) {
        const std::string path = MakeMedia(c.name, std::string(kAv) + c.args);
        ASSERT_FALSE(path.empty());
        inputs.push_back(ReadFile(path));
    }
    int analyzers = 0;
    for (int type = 0; type < 256; ++type) {
        std::unique_ptr<IStreamAnalzyer> probe(CParserCreator::CreateStreamAnalyzer(type));
        if (!probe) continue;
        ++analyzers;
        for (const auto& bytes : inputs) {
            const ReadOnlyCopy ro(bytes);
            ASSERT_NE(ro.data(), nullptr);
            std::unique_ptr<IStreamAnalzyer> a(CParserCreator::CreateStreamAnalyzer(type));
            CLogicData data;
            data.Init(0);
            CollectSink sink;
            a->Init();
            data.SetInputData(ro.data(), static_cast<int>(bytes.size()));
            a->ParseData(&data, &sink);
            a->FlushData(&data, &sink);
            const auto writable = RunType(type, bytes, bytes.size());
            EXPECT_EQ(sink.frames.size(), writable.size()) << "type " << type;
            EXPECT_EQ(0, std::memcmp(ro.data(), bytes.data(), bytes.size())) << "type " << type;
        }
    }
    EXPECT_GT(analyzers, 20);
    // The maker's frames with unknown rate indices read as index 0.
    const auto frames = RunType(21, inputs[0], inputs[0].size());
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].record.samplespersec, 8000);
    EXPECT_EQ(frames[0].data[5], 0);
    EXPECT_EQ(frames[1].data[5], 14) << "the delivered bytes are the input's";
}

} // namespace

namespace {

// A copy of `bytes` with about one byte in a hundred replaced, the same for a seed everywhere.
Bytes Damaged(const Bytes& bytes, uint32_t seed)
{
    Bytes out = bytes;
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (size_t k = 0; k < out.size() / 100; ++k) out[next() % out.size()] = static_cast<uint8_t>(next() >> 24);
    return out;
}

struct Span {
    size_t video = 0, audio = 0;
    int64_t duration = 0;  // of the video timestamps, in ms
};

// The span of the video time stamps leaves out the first picture: nothing before it can
// tell a damaged first stamp from an intact one (the analyzers correct it where the picture
// is still pending when the next stamps show it wrong).
Span SpanOf(const std::vector<Delivered>& frames)
{
    Span s;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const auto& f : frames) {
        if (f.record.frametype == 2) ++s.audio;
        if (f.record.frametype != 1) continue;
        if (s.video++ == 0) continue;
        lo = std::min<int64_t>(lo, f.record.timestamp);
        hi = std::max<int64_t>(hi, f.record.timestamp);
    }
    s.duration = s.video > 1 ? hi - lo : 0;
    return s;
}

struct DamageCase {
    const char* name;
    const char* args;
    int streamType;
};

constexpr int64_t kFrameMs = 40;  // the sources' 25 pictures per second

const DamageCase kDamageCases[] = {
    {"damage_h264.ts", "-c:v libx264 -g 12 -c:a mp2 -f mpegts", 12},
    {"damage_mpeg2.ts", "-c:v mpeg2video -g 12 -c:a mp2 -f mpegts", 12},
    {"damage_h264.flv", "-c:v libx264 -g 12 -c:a aac -f flv", 18},
    {"damage_mpeg2.vob", "-c:v mpeg2video -g 12 -c:a mp2 -f vob", 7},
};

// Damaged copies never give more frames or a longer video than the intact file, and never
// a frame larger than the whole file. A time stamp is taken as damaged when it jumps more
// than CTimestampGuard::kPaces frame intervals: a stamp damaged by less stretches the
// video by less than that.
TEST(DamagedInput, NeverMoreFramesOrLongerThanTheIntactFile)
{
    for (const auto& c : kDamageCases) {
        const std::string path = MakeMedia(c.name, std::string(kAv) + c.args);
        ASSERT_FALSE(path.empty());
        const Bytes bytes = ReadFile(path);
        const Span intact = SpanOf(RunType(c.streamType, bytes, 4096));
        ASSERT_GT(intact.video, 0u) << c.name;
        for (uint32_t seed = 0; seed < 48; ++seed) {
            const auto frames = RunType(c.streamType, Damaged(bytes, seed), 4096);
            const Span got = SpanOf(frames);
            EXPECT_LE(got.video, intact.video) << c.name << " seed " << seed;
            EXPECT_LE(got.audio, intact.audio) << c.name << " seed " << seed;
            EXPECT_LE(got.duration, intact.duration + CTimestampGuard::kPaces * kFrameMs) << c.name << " seed " << seed;
            for (const auto& f : frames) EXPECT_LE(f.body.size(), bytes.size()) << c.name << " seed " << seed;
        }
    }
}

} // namespace

namespace {

// The time stamp guard on its own: a stamp steps 40 at a time; what each input becomes.
TEST(TimestampGuard, JumpsAreReplacedAndNewTimeLinesTaken)
{
    struct Case {
        const char* what;
        std::vector<int64_t> in;  // -1: the unit carries no stamp
        std::vector<int64_t> out;
    };
    const Case cases[] = {
        {"steady", {0, 40, 80, 120}, {0, 40, 80, 120}},
        {"reordered within the pacing", {0, 120, 40, 80, 240, 160}, {0, 120, 40, 80, 240, 160}},
        {"one jump is damage", {0, 40, 80, 999999, 160, 200}, {0, 40, 80, 120, 160, 200}},
        {"a missing stamp is predicted", {0, 40, -1, 120}, {0, 40, 80, 120}},
        {"a new time line kept to is taken", {0, 40, 80, 5000, 5040, 5080, 5120}, {0, 40, 80, 120, 160, 5080, 5120}},
        {"a damaged first stamp gives way", {777777, 40, 80, 120}, {777777, 777777, 80, 120}},
        {"a damaged second stamp is replaced", {0, 777777, 80, 120}, {0, 0, 80, 120}},
    };
    for (const auto& c : cases) {
        CTimestampGuard guard(5, 1000);
        std::vector<int64_t> out;
        for (int64_t t : c.in) out.push_back(guard.Check(t >= 0, t < 0 ? 0 : t));
        EXPECT_EQ(out, c.out) << c.what;
    }
}

} // namespace

namespace {

// A recorder-like program stream of ffmpeg's MPEG-2 pictures: a map naming the video, one
// pack per picture with its PES (the first of each picture with a PTS).
Bytes MappedProgramStream(const Bytes& m2v, size_t* pictures)
{
    const auto units = RunType(25, m2v, m2v.size());
    Bytes ps;
    const uint8_t pack[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0x60, 0x1B, 0xF8};
    const uint8_t map[20] = {0, 0, 1, 0xBC, 0, 14, 0xE0, 0xFF, 0, 0, 0, 4, 0x02, 0xE0, 0, 0, 0, 0, 0, 0};
    uint64_t pts = 90000;
    *pictures = 0;
    for (const auto& u : units) {
        if (u.record.frametype != 1) continue;
        ++*pictures;
        ps.insert(ps.end(), pack, pack + 14);
        if (*pictures == 1) ps.insert(ps.end(), map, map + 20);
        for (size_t off = 0; off < u.data.size(); off += 60000) {
            const size_t n = std::min<size_t>(60000, u.data.size() - off);
            const bool first = off == 0;
            const size_t length = 3 + (first ? 5 : 0) + n;
            const uint8_t head[9] = {0, 0, 1, 0xE0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                     0x80, static_cast<uint8_t>(first ? 0x80 : 0), static_cast<uint8_t>(first ? 5 : 0)};
            ps.insert(ps.end(), head, head + 9);
            if (first) {
                const uint8_t t[5] = {static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                                      static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
                                      static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
                ps.insert(ps.end(), t, t + 5);
            }
            ps.insert(ps.end(), u.data.begin() + static_cast<long>(off), u.data.begin() + static_cast<long>(off + n));
        }
        pts += 3600;
    }
    return ps;
}

// Remembers where each delivered body lies and what it held.
class PointerSink : public IFrameCallBack {
public:
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        if (r->frametype == 1 && r->framebody && r->framebodylen > 0)
            seen.push_back({r->framebody, Bytes(r->framebody, r->framebody + r->framebodylen)});
        return 0;
    }
    std::vector<std::pair<const uint8_t*, Bytes>> seen;
};

// Delivered bodies stay as they were until the analyzer's next call, many pictures in one
// call and across calls that reuse the storage: the program stream analyzer hands its
// assembler's storage over and reuses freed blocks.
TEST(ProgramStreamStorage, BodiesStayValidUntilTheNextCall)
{
    const std::string m2v = MakeMedia("storage.m2v", "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg2video "
                                                     "-g 12 -f mpeg2video");
    const std::string vob = MakeMedia(kCases[0].name, std::string(kAv) + kCases[0].args);
    ASSERT_FALSE(m2v.empty());
    ASSERT_FALSE(vob.empty());
    size_t pictures = 0;
    const Bytes mapped = MappedProgramStream(ReadFile(m2v), &pictures);
    ASSERT_EQ(pictures, 50u);
    for (const Bytes& bytes : {mapped, ReadFile(vob)}) {
        std::unique_ptr<IStreamAnalzyer> a(CParserCreator::CreateStreamAnalyzer(7));
        CLogicData data;
        data.Init(0);
        size_t delivered = 0;
        // Large pieces (many pictures a call), then small ones.
        for (size_t off = 0, piece = bytes.size() / 3; off < bytes.size(); off += piece) {
            if (off > bytes.size() / 2) piece = 1316;
            PointerSink sink;
            data.SetInputData(bytes.data() + off, static_cast<int>(std::min(piece, bytes.size() - off)));
            a->ParseData(&data, &sink);
            for (const auto& s : sink.seen) EXPECT_EQ(0, std::memcmp(s.first, s.second.data(), s.second.size()));
            delivered += sink.seen.size();
        }
        PointerSink last;
        a->FlushData(&data, &last);
        delivered += last.seen.size();
        EXPECT_EQ(delivered, 50u);
    }
}

} // namespace

namespace {

// The same program streams without a map as files: indexed through the FS_ file functions,
// every picture read back is the picture the analyzer found, and the pictures joined are
// the elementary stream ffmpeg extracts; the audio read back is the probed audio.
TEST(ProgramStreamFile, PicturesOfStreamsWithoutMapReadBackWhole)
{
    for (const auto& c : kCases) {
        if (c.streamType != 7) continue;
        const std::string path = MakeMedia(c.name, std::string(kAv) + c.args);
        ASSERT_FALSE(path.empty());
        FileRun run;
        ASSERT_TRUE(IndexFile(path, run, 7)) << c.name;
        size_t video = 0, audioBytes = 0;
        Bytes joined;
        for (size_t k = 0; k < run.frames.size(); ++k) {
            const int kind = run.frames[k].info.frametype;
            if (kind != 1 && kind != 2) continue;
            FS_FRAME_INFO info;
            Bytes body;
            ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(k), info, nullptr, &body), 0) << c.name << " #" << k;
            if (kind == 2) {
                audioBytes += body.size();
                continue;
            }
            ++video;
            EXPECT_EQ(body, run.frames[k].body) << c.name << " #" << k;
            joined.insert(joined.end(), body.begin(), body.end());
        }
        FS_Destroy(run.handle);
        size_t probedVideo = 0, probedAudio = 0;
        for (const auto& p : ProbePackets(path)) {
            probedVideo += p.codecType == "video";
            if (p.codecType == "audio") probedAudio += static_cast<size_t>(p.size);
        }
        EXPECT_EQ(video, probedVideo) << c.name;
        EXPECT_TRUE(joined == ExtractVideo(path, c.videoEs)) << c.name;
        EXPECT_EQ(audioBytes, probedAudio) << c.name;
    }
}

} // namespace
}  // namespace OutsideStreamsTest_cpp
