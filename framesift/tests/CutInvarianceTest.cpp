// Every analyzer gives the same frames however its input is cut.
#include <gtest/gtest.h>

#include <cstring>

#include "StdStreamSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace CutInvarianceTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// Makes a short clip in each listed format, parses its bytes in one piece, then again cut at six
// piece sizes, and requires the same frames in the same order. Each table row becomes one
// parameterised test. Frames are compared through Fingerprint, so a change in a record field or in
// a delivered byte fails the test.
struct CutCase {
    const char* name;
    const char* args;
    int type;
};

// The trailing space keeps "-t 0.6" apart from the row's arguments, which are appended directly to
// this string.
const char* const kSmall = "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=22050 -t 0.6 ";

const CutCase kCutCases[] = {
    {"cut.ts", "-c:v libx264 -g 5 -bf 1 -c:a aac -pes_payload_size 0 -f mpegts", 12},
    {"cut_h265.ts", "-c:v libx265 -x265-params keyint=5:log-level=error -c:a mp2 -f mpegts", 12},
    {"cut.vob", "-c:v mpeg2video -c:a mp2 -f vob", 7},
    {"cut.264", "-an -c:v libx264 -g 5 -bf 2 -x264-params aud=1 -f h264", 22},
    {"cut.265", "-an -c:v libx265 -x265-params keyint=5:log-level=error -f hevc", 23},
    {"cut.m2v", "-an -c:v mpeg2video -g 5 -f mpeg2video", 25},
    {"cut.m4v", "-an -c:v mpeg4 -g 5 -f m4v", 21},
    {"cut.h263", "-an -s 176x144 -c:v h263 -f h263", 29},
    {"cut.avi", "-c:v mpeg4 -c:a pcm_s16le -f avi", 14},
    {"cut.wav", "-vn -c:a adpcm_ima_wav -f wav", 17},
    {"cut.flv", "-c:v libx264 -g 5 -c:a aac -f flv", 18},
    {"cut_sorenson.flv", "-c:v flv -c:a pcm_alaw -ar 8000 -f flv", 18},
};

// Everything of a record but its pointers, and the bytes they point to.
std::vector<uint8_t> Fingerprint(const Delivered& d)
{
    FS_FRAME_RECORD r = d.record;
    // Two runs place equal frames at different addresses, so the pointers must not take part in
    // the comparison.
    r.framedata = r.framebody = nullptr;
    std::vector<uint8_t> f(sizeof r);
    std::memcpy(f.data(), &r, sizeof r);
    f.insert(f.end(), d.data.begin(), d.data.end());
    // Marks the split between data and body: 1 2 | 3 gives 1 2 FE 3, while 1 | 2 3 gives 1 FE 2 3.
    f.push_back(0xFE);
    f.insert(f.end(), d.body.begin(), d.body.end());
    return f;
}

class CutInvariance : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutInvariance, SameFramesAtEveryPieceSize)
{
    const CutCase& c = GetParam();
    const std::string path = MakeMedia(c.name, std::string(kSmall) + c.args);
    ASSERT_FALSE(path.empty());
    const auto bytes = ReadFile(path);
    const auto whole = RunType(c.type, bytes, bytes.size());
    // Two empty runs would compare equal, so at least six frames are required first.
    ASSERT_GT(whole.size(), 5u) << c.name;
    // 188 bytes is one transport stream packet and 1316 is seven; 1 and 7 cut inside headers.
    for (size_t piece : {size_t(1), size_t(7), size_t(188), size_t(1316), size_t(4096), size_t(1) << 20}) {
        const auto cut = RunType(c.type, bytes, piece);
        // Must stop the test on a mismatch, because the loop below indexes both lists by k.
        ASSERT_EQ(cut.size(), whole.size()) << c.name << " piece " << piece;
        for (size_t k = 0; k < cut.size(); ++k)
            ASSERT_EQ(Fingerprint(cut[k]), Fingerprint(whole[k])) << c.name << " piece " << piece << " frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CutInvariance, ::testing::ValuesIn(kCutCases), [](const auto& info) {
    std::string n = info.param.name;
    // Test names take letters, digits and underscores, so "cut.ts" becomes "cut_ts".
    for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

} // namespace
}  // namespace CutInvarianceTest_cpp
