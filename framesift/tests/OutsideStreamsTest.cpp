// Streams made by ffmpeg as any other program writes them (program streams without a map,
// transport streams with stuffed last packets, raw MPEG-4 with the encoder's user data),
// read by the stream analyzers and checked against what ffprobe and ffmpeg say of them;
// damaged copies of them; inputs the analyzers must only read.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <map>

#include "StdStreamSupport.h"
#include "Tools/LogicData.h"
#include "framesift/FrameSiftAPI.h"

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
    const auto packets = ProbePackets(path);
    const auto frames = RunFlat(c.streamType, ReadFile(path), 4096);

    size_t videoPackets = 0, audioBytes = 0;
    for (const auto& p : packets) {
        videoPackets += p.codecType == "video";
        if (p.codecType == "audio") audioBytes += static_cast<size_t>(p.size);
    }
    std::vector<const FlatFrame*> video, audio;
    for (const auto& f : frames) {
        if (f.info.frametype == 1) video.push_back(&f);
        if (f.info.frametype == 2) audio.push_back(&f);
    }
    EXPECT_EQ(video.size(), videoPackets) << c.name;
    Bytes joined;
    for (const auto* f : video) joined.insert(joined.end(), f->body.begin(), f->body.end());
    const Bytes es = ExtractVideo(path, c.videoEs);
    ASSERT_FALSE(es.empty());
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
        return;
    }
    ASSERT_FALSE(audio.empty());
    const auto probe = ProbeStream(path, "sample_rate,channels", "a:0");
    size_t bytes = 0, wrong = 0;
    for (const auto* a : audio) {
        bytes += a->body.size();
        const bool bad = a->info.encodetype != 31 || a->info.samplespersec != ProbeInt(probe, "sample_rate") ||
                 a->info.channels != ProbeInt(probe, "channels");
        wrong += bad;
    }
    EXPECT_EQ(bytes, audioBytes) << c.name;
    EXPECT_EQ(wrong, 0u) << c.name << ": first audio frame: type " << audio[0]->info.encodetype << ", "
                         << audio[0]->info.samplespersec << " Hz, " << audio[0]->info.channels << " channels";
}

INSTANTIATE_TEST_SUITE_P(Files, OutsideAgainstProbe, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return Safe(info.param.name); });

} // namespace
