// Container files made by ffmpeg with a share of their bytes replaced (seeded, the same
// damage on every run): a file parser never faults, never hangs and never reports more
// frames or a longer duration than it does for the intact file. (An AVI header whose rate is
// damaged times the frames by that rate: its duration is checked with the header intact.)
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "FileAnalzyer/MP4/StszBox.h"
#include "FileAnalzyer/MP4/SttsBox.h"
#include "FileParserSupport.h"
#include "ReferenceFileSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace DamagedFileTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
struct DamageCase {
    const char* name;
    int type;  // stream type given to the parser (detection may not survive the damage)
    const char* ffmpegArgs;
    const char* mediaStart = nullptr;  // for the duration, the damage begins after these bytes
    uint32_t seeds = 6;                // damage patterns per share
};

const DamageCase kDamageCases[] = {
    {"asf", 9,
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=16000 -t 6 -c:v mpeg4 -g 25 "
     "-c:a mp3 -b:a 32k -f asf", nullptr, 12},
    // Among these a pattern once joined payloads of undeclared streams into frames of their own.
    {"asf_video", 9, "-f lavfi -i testsrc=size=160x120:rate=25 -t 12 -c:v mpeg4 -g 25 -f asf", nullptr, 40},
    {"mp4", 15,
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=16000 -t 6 -c:v libx264 -g 25 -bf 0 "
     "-c:a aac -b:a 32k -f mp4"},
    {"avi", 14,
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=16000 -t 6 -c:v mpeg4 -g 25 -bf 0 "
     "-c:a pcm_s16le -f avi", "movi"},
    {"avi_mjpeg", 14, "-f lavfi -i testsrc=size=160x120:rate=25 -t 6 -c:v mjpeg -f avi", "movi"},
    {"mp3", 155, "-f lavfi -i sine=sample_rate=22050 -t 8 -c:a libmp3lame -b:a 32k -f mp3"},
    {"aac", 156, "-f lavfi -i sine=sample_rate=16000 -t 8 -c:a aac -b:a 32k -f adts"},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

const double kShares[] = {0.001, 0.01, 0.05};
} // namespace

TEST_P(DamagedFile, NeverMoreThanTheIntactFile)
{
    const DamageCase& c = GetParam();
    const std::string path = MadeFile(std::string("damage.") + c.name, c.ffmpegArgs);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
    ParseCount intact;
    ASSERT_TRUE(CountFrames(path, intact, c.type));
    ASSERT_GT(intact.frames, 0);
    const std::vector<uint8_t> bytes = ReadFile(path);
    size_t mediaStart = 0;
    if (c.mediaStart) {
        const std::string marker = c.mediaStart;
        const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
        ASSERT_NE(at, bytes.end());
        mediaStart = static_cast<size_t>(at - bytes.begin()) + marker.size();
    }
    const std::string damagedPath = WorkDir() + "/damaged_" + c.name;
    for (double share : kShares) {
        for (uint32_t seed = 1; seed <= c.seeds; ++seed) {
            SCOPED_TRACE(testing::Message() << "share " << share << " seed " << seed);
            WriteFile(damagedPath, Damaged(bytes, share, seed));
            ParseCount damaged;
            ASSERT_TRUE(CountFrames(damagedPath, damaged, c.type));
            EXPECT_LE(damaged.frames, intact.frames);
            if (damaged.summarised) {
                EXPECT_LE(damaged.summary.framecount, intact.summary.framecount);
            }
            if (mediaStart > 0) {
                WriteFile(damagedPath, Damaged(bytes, share, seed, mediaStart));
                ASSERT_TRUE(CountFrames(damagedPath, damaged, c.type));
                EXPECT_LE(damaged.frames, intact.frames);
            }
            if (damaged.summarised) {
                EXPECT_LE(damaged.summary.duration, intact.summary.duration);
            }
        }
    }
    std::filesystem::remove(damagedPath);
}

INSTANTIATE_TEST_SUITE_P(Made, DamagedFile, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// ADTS headers describe frames of up to 8184 raw bytes (13-bit length with the header);
// longer or negative lengths are refused, never wrapped.
TEST(DamagedFile, AdtsHeaderLengthsThatDoNotFit)
{
    const uint8_t config[2] = {0x11, 0x90};
    uint8_t adts[7];
    const struct {
        int length;
        int result;
    } cases[] = {{0, 0}, {371, 0}, {8184, 0}, {8185, -1}, {-1, -1}, {INT_MAX, -1}, {INT_MAX - 6, -1}, {INT_MIN, -1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.length);
        EXPECT_EQ(BuildADTSHeader(config, 2, k.length, adts), k.result);
        if (k.result == 0) {
            const int length = ((adts[3] & 3) << 11) | (adts[4] << 3) | (adts[5] >> 5);
            EXPECT_EQ(length, k.length + 7);
        }
    }
}

// AAC stored chunk by chunk whose first chunk claims 2^28 samples of 8 bytes, a frame of
// 2^31 bytes (the fuzz input kept in the corpus, beside the file it was made from): the
// chunk is taken at once, not sample by sample, the parse ends, never with more frames than
// the intact file, and no frame reads back longer than an ADTS frame can be.
TEST(DamagedFile, Mp4SampleLongerThanAnyHeader)
{
    const std::string corpus = FRAMESIFT_FUZZ_CORPUS;
    // The intact file is kept with the class byte of the all-classes target in front.
    const std::vector<uint8_t> withClass = ReadFile(corpus + "/file/mp4_audio_video");
    ASSERT_GT(withClass.size(), 1u);
    const std::string intactPath = WorkDir() + "/adts_intact.mp4";
    WriteFile(intactPath, std::vector<uint8_t>(withClass.begin() + 1, withClass.end()));
    ParseCount intact;
    ASSERT_TRUE(CountFrames(intactPath, intact, 15));
    ASSERT_GT(intact.audio, 0);
    FileRun run;
    ASSERT_TRUE(IndexFile(corpus + "/mp4/adts_length_overflow", run, 15));
    EXPECT_EQ(run.percents.back(), 100);
    EXPECT_LE(run.frames.size(), static_cast<size_t>(intact.frames));
    for (size_t i = 0; i < run.frames.size(); ++i) {
        if (run.frames[i].info.frametype != FS_FRAME_AUDIO) continue;
        SCOPED_TRACE(i);
        EXPECT_LE(run.frames[i].info.framedatalen, 0x1FFF);
        FS_FRAME_INFO info;
        std::vector<uint8_t> data;
        if (ReadBack(run.handle, static_cast<int64_t>(i), info, &data, nullptr) == 0) {
            EXPECT_LE(data.size(), 0x1FFFu);
        }
    }
    FS_Destroy(run.handle);
}

// Taking a chunk's samples at once hands out what taking them one by one does: the same
// sums, the same samples left, for fixed and listed sizes and counts beyond the table.
TEST(DamagedFile, ChunkSamplesTakenAtOnce)
{
    auto box = [](const char* type, const std::vector<uint32_t>& words) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data() + 4, type, 4);
        for (uint32_t w : words)
            for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(w >> s));
        const uint32_t n = static_cast<uint32_t>(b.size());
        for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(n >> (24 - 8 * k));
        return b;
    };
    const std::vector<uint8_t> stts = box("stts", {0, 3, 2, 10, 1, 7, 4, 1});
    const std::vector<uint8_t> listed = box("stsz", {0, 0, 5, 3, 9, 4, 8, 6});
    const std::vector<uint8_t> fixed = box("stsz", {0, 8, 6});
    const uint64_t takes[] = {0, 1, 2, 3, 6, 1u << 31};
    for (uint64_t first : takes) {
        for (const auto* sizes : {&listed, &fixed}) {
            SCOPED_TRACE(testing::Message() << "take " << first << (sizes == &fixed ? " fixed" : " listed"));
            CSttsBox times, timesOne;
            CStszBox bytes, bytesOne;
            times.Parse(stts.data(), static_cast<int64_t>(stts.size()));
            timesOne.Parse(stts.data(), static_cast<int64_t>(stts.size()));
            bytes.Parse(sizes->data(), static_cast<int64_t>(sizes->size()));
            bytesOne.Parse(sizes->data(), static_cast<int64_t>(sizes->size()));
            uint64_t duration = 0, length = 0;
            for (uint64_t k = 0; k < first && k < 16; ++k) {
                const int64_t d = timesOne.GetCurItem(), l = bytesOne.GetCurItem();
                if (d > 0) duration += static_cast<uint64_t>(d);
                if (l > 0) length += static_cast<uint64_t>(l);
            }
            EXPECT_EQ(times.Take(first), duration);
            EXPECT_EQ(bytes.Take(first), length);
            // What is left comes out alike.
            for (int k = 0; k < 8; ++k) {
                EXPECT_EQ(times.GetCurItem(), timesOne.GetCurItem()) << k;
                EXPECT_EQ(bytes.GetCurItem(), bytesOne.GetCurItem()) << k;
            }
        }
    }
}
}  // namespace DamagedFileTest_cpp
