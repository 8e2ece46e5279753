// The AAC encoder wrapper: staging, argument rules, ADTS output that ffmpeg decodes.
#include <gtest/gtest.h>

#include "FmTestSupport.h"
#include "AACEnc.h"
#include "audio/AudioToAAC.h"

// This file's own names, apart from the other test sources built with it.
namespace AACEncTest_cpp {
using namespace Tarvo::FrameMorph;
namespace {
// Checks the AAC encoder wrapper through its C functions: one test passes arguments that must be
// refused with particular negative codes, the other pushes PCM in uneven pieces and counts the
// ADTS frames that come out. Both use Encoder, which opens and configures a handle on construction
// and closes it on destruction. The last argument of an encode call carries the output capacity in
// and the byte count out, so the staging test sets it again before each call.
struct Encoder {
    AACEncHandle* h = nullptr;
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    explicit Encoder(int rate = 8000, int channels = 1) {
        EXPECT_EQ(AACEncOpen(&h), 0);
        AACEncConfig c{rate, channels, 2 * rate * channels, 0};
        EXPECT_EQ(AACEncSetConfig(&c, h), 0);
    }
    ~Encoder() { AACEncClose(h); }
};
}  // namespace

TEST(AACEnc, OutputSizeAndArguments) {
    Encoder e(8000, 2);
    int size = 0;
    ASSERT_EQ(AACEncGetOutputSize(e.h, 4096, &size), 0);
    EXPECT_EQ(size, 4608);
    EXPECT_EQ(AACEncGetOutputSize(e.h, 0, &size), -3);
    EXPECT_EQ(AACEncGetOutputSize(nullptr, 10, &size), -2);
    std::vector<uint8_t> pcm(4096), out(8192);
    int n = static_cast<int>(out.size());
    // The third field is the size of one sample over all channels: 4 bytes for this 16-bit stereo
    // input, 2 for mono. A size of 3 fits neither.
    AACEncInput in{pcm.data(), 4096, 3, 2};
    EXPECT_EQ(AACEncEncode(e.h, &in, out.data(), &n), -7);
    in = {pcm.data(), 1001, 4, 2};
    // 1001 is no multiple of 4, so the input would end inside a sample.
    EXPECT_EQ(AACEncEncode(e.h, &in, out.data(), &n), -3);
    in = {pcm.data(), 4096, 2, 1};
    EXPECT_EQ(AACEncEncode(e.h, &in, out.data(), &n), -8);
    AACEncHandle* h = nullptr;
    ASSERT_EQ(AACEncOpen(&h), 0);
    AACEncConfig bad{8000, 7, 16000, 0};
    EXPECT_EQ(AACEncSetConfig(&bad, h), -8);
    AACEncClose(h);
}

TEST(AACEnc, StagingAndDrain) {
    Encoder e;
    auto pcm = fmtest::tone(8000, 8000);
    std::vector<uint8_t> out(65536);
    std::vector<uint8_t> all;
    int n = static_cast<int>(out.size());
    AACEncInput in{reinterpret_cast<const uint8_t*>(pcm.data()), 1000, 2, 1};
    ASSERT_EQ(AACEncEncode(e.h, &in, out.data(), &n), 0);
    EXPECT_EQ(n, 0) << "500 samples are only staged";
    // 524 more complete the first frame of 1024 samples; the rest go through in one call.
    in = {reinterpret_cast<const uint8_t*>(pcm.data() + 500), 1048, 2, 1};
    n = static_cast<int>(out.size());
    ASSERT_EQ(AACEncEncode(e.h, &in, out.data(), &n), 0);
    all.insert(all.end(), out.begin(), out.begin() + n);
    in = {reinterpret_cast<const uint8_t*>(pcm.data() + 1024), static_cast<int32_t>((pcm.size() - 1024) * 2), 2, 1};
    n = static_cast<int>(out.size());
    ASSERT_EQ(AACEncEncode(e.h, &in, out.data(), &n), 0);
    all.insert(all.end(), out.begin(), out.begin() + n);
    n = static_cast<int>(out.size());
    // Seven frames of 1024 samples use 7168 of the 8000; the last 832 come out only through this
    // flush.
    ASSERT_EQ(AACEncFlush(e.h, out.data(), &n), 0);
    all.insert(all.end(), out.begin(), out.begin() + n);
    int frames = 0;
    CAudioToAAC::ForEachAdts(all.data(), static_cast<int>(all.size()), [&](const uint8_t* f, int len) {
        ++frames;
        EXPECT_EQ(f[0], 0xFF);
        EXPECT_GT(len, 7);
    });
    // 8000 samples are 8 frames (the last one padded), plus the encoder's priming frame.
    EXPECT_EQ(frames, 9);
    // A capacity too small is reported, never overrun.
    Encoder small;
    in = {reinterpret_cast<const uint8_t*>(pcm.data()), 1000, 2, 1};
    n = 10;
    EXPECT_EQ(AACEncEncode(small.h, &in, out.data(), &n), 0) << "no frame completed yet";
    in = {reinterpret_cast<const uint8_t*>(pcm.data()), 16000, 2, 1};
    n = 10;
    // The 500 staged samples and 8000 new ones complete several frames, which cannot fit into 10
    // bytes.
    EXPECT_EQ(AACEncEncode(small.h, &in, out.data(), &n), -10);
    EXPECT_LE(n, 10);

    if (!fmtest::hasTool("ffmpeg")) return;
    ASSERT_TRUE(fmtest::writeFile("aac_tone.aac", all));
    int st = 0;
    fmtest::run("ffmpeg -nostdin -v error -y -f aac -i aac_tone.aac -f s16le -ac 1 -ar 8000 aac_tone.s16", &st);
    ASSERT_EQ(st, 0);
    auto back = fmtest::s16Of(fmtest::readFile("aac_tone.s16"));
    ASSERT_GT(back.size(), 8000u);
    // Leaves out the first two frames of 1024 samples, where the codec is still starting up, and
    // the padded tail after sample 8000. The size check above keeps both iterators in range.
    std::vector<double> x(back.begin() + 2048, back.begin() + 8000);
    EXPECT_GT(fmtest::toneSnr(x, 1000.0, 8000.0), 20.0);
}
}  // namespace AACEncTest_cpp
