// AVI, FLV and WAV output read back by the stream parser's own analyzers of those formats.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MuxHelpers.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/AVIStream/WavStream.h"
#include "StreamAnalzyer/FLVStream/FlvStream.h"
#include "Tools/LogicData.h"

// This file's own names, apart from the other test sources built with it.
namespace ContainerRoundTripTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fwtest;
namespace {

struct Got {
    int type, sub, encode;
    std::vector<uint8_t> body;
};

class Collect : public IFrameCallBack {
public:
    // Copies the body, so that a kept Got does not depend on the record after the callback has
    // returned. A null or empty body is still counted as a frame, with no bytes.
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override {
        Got g{r->frametype, r->framesubtype, r->encodetype, {}};
        if (r->framebody && r->framebodylen > 0) g.body.assign(r->framebody, r->framebody + r->framebodylen);
        frames.push_back(std::move(g));
        return 0;
    }
    std::vector<Got> frames;
};

// Feeds a whole file through one analyzer and returns what it delivered during the ParseData
// calls. There is no closing flush, so a frame held back inside the analyzer would show up as a
// wrong count.
std::vector<Got> readBack(IStreamAnalzyer& a, const std::vector<uint8_t>& file) {
    CLogicData data;
    data.Init(0);
    Collect sink;
    // Odd pieces, so that chunks and tags straddle the input calls.
    const size_t piece = 1111;
    // A 3000-byte file, for example, goes in as 1111, 1111 and 778 bytes; the minimum keeps the
    // last piece inside the buffer.
    for (size_t off = 0; off < file.size(); off += piece) {
        size_t n = std::min(piece, file.size() - off);
        data.SetInputData(file.data() + off, static_cast<int>(n));
        a.ParseData(&data, &sink);
    }
    return sink.frames;
}

int count(const std::vector<Got>& v, int type) {
    int n = 0;
    for (const Got& g : v) n += g.type == type;
    return n;
}

class ContainerRoundTrip : public ::testing::Test {
protected:
    // Runs once for the suite, so the inputs are encoded a single time and ok_ carries the result
    // to each SetUp.
    static void SetUpTestSuite() {
        if (haveFfmpegTools()) ok_ = makeStandardInputs();
    }
    void SetUp() override {
        // The skip has to come before the assertion: without the tools ok_ stays false and the
        // test would fail instead of being skipped.
        if (!haveFfmpegTools()) GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_TRUE(ok_);
    }
    static inline bool ok_ = false;
};

}  // namespace

TEST_F(ContainerRoundTrip, AviFramesComeBackUnchanged) {
    MuxInput in = videoInput("fw_in.h264", 4);
    in.audio = splitAdts(readFile("fw_in.aac"));
    MuxOutput w = muxAll(FW_PACKAGE_AVI, in);
    ASSERT_EQ(w.tailer, 0);
    CAVIStream a;
    auto got = readBack(a, w.file);
    ASSERT_EQ(count(got, 1), 60);
    EXPECT_EQ(count(got, 2), static_cast<int>(in.audio.size()));
    // Separate indexes for video and audio, because the two kinds arrive interleaved and each is
    // compared with its own source list.
    size_t v = 0, au = 0;
    for (const Got& g : got) {
        if (g.type == 1) {
            EXPECT_TRUE(g.encode == 2 || g.encode == 4) << g.encode;  // both are H.264
            EXPECT_EQ(g.body, in.video[v].bytes) << "video frame " << v;
            // Only key frame against non-key frame is compared, not the exact sub type.
            EXPECT_EQ(g.sub == 0, in.video[v].sub == 0) << "video frame " << v;
            ++v;
        } else if (g.type == 2) {
            EXPECT_EQ(g.encode, 26);
            // The reader puts an ADTS header back in front of the raw frame.
            ASSERT_EQ(g.body.size(), in.audio[au].size()) << "audio frame " << au;
            // Skips the 7 header bytes, which the reader builds itself and which may differ from
            // the source. The size assertion above keeps the three-iterator comparison in bounds.
            EXPECT_TRUE(std::equal(g.body.begin() + 7, g.body.end(), in.audio[au].begin() + 7)) << "audio frame " << au;
            ++au;
        }
    }
}

TEST_F(ContainerRoundTrip, FlvFramesComeBackWithTheirParameterSets) {
    MuxInput in = videoInput("fw_in.h264", 4);
    in.audio = splitAdts(readFile("fw_in.aac"));
    MuxOutput w = muxAll(FW_PACKAGE_FLV_FILE, in);
    ASSERT_EQ(w.tailer, 0);
    CFlvStream a;
    auto got = readBack(a, w.file);
    ASSERT_EQ(count(got, 1), 60);
    EXPECT_EQ(count(got, 2), static_cast<int>(in.audio.size()));
    int keys = 0;
    size_t v = 0;
    for (const Got& g : got) {
        if (g.type != 1) continue;
        keys += g.sub == 0;
        // Each NAL unit of the source frame is found in the frame read back.
        for (auto [sc, nal] : nalUnits(in.video[v].bytes)) {
            // A unit ends at the next start code, or at the end of the frame for the last one.
            size_t end = in.video[v].bytes.size();
            for (auto [sc2, nal2] : nalUnits(in.video[v].bytes))
                if (sc2 > sc) {
                    end = sc2;
                    break;
                }
            auto unit = std::vector<uint8_t>(in.video[v].bytes.begin() + static_cast<long>(nal),
                                             in.video[v].bytes.begin() + static_cast<long>(end));
            // Searching for the bare unit ignores the start codes and whatever the reader adds
            // around it; byte equality is not demanded as it is for AVI.
            EXPECT_NE(std::search(g.body.begin(), g.body.end(), unit.begin(), unit.end()), g.body.end())
                << "video frame " << v;
        }
        ++v;
    }
    EXPECT_EQ(keys, 3);
}

TEST_F(ContainerRoundTrip, WavBytesComeBackWhole) {
    std::vector<uint8_t> pcm(16000);
    // The pattern repeats every 256 bytes while the pieces are 500 bytes long, so a lost or
    // swapped piece cannot go unnoticed.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7 + 3);
    MuxInput in;
    for (size_t i = 0; i < pcm.size(); i += 500) in.audio.emplace_back(pcm.begin() + static_cast<long>(i), pcm.begin() + static_cast<long>(i + 500));
    in.audioEncode = 16;
    in.sampleRate = 8000;
    MuxOutput w = muxAll(FW_PACKAGE_WAV, in);
    ASSERT_EQ(w.tailer, 0);
    CWavStream a;
    auto got = readBack(a, w.file);
    std::vector<uint8_t> back;
    for (const Got& g : got) {
        EXPECT_EQ(g.type, 2);
        EXPECT_EQ(g.encode, 16);
        // Joined before comparing, because the reader may cut the samples differently from the 32
        // pieces that went in.
        back.insert(back.end(), g.body.begin(), g.body.end());
    }
    EXPECT_EQ(back, pcm);
}
}  // namespace ContainerRoundTripTest_cpp
