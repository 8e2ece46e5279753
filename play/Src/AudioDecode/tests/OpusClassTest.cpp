// Opus through the front and the stand-in companion, against libopus decoding the same
// packets; and the front without the companion.
#include "AudioDecode/CAudioDecode.h"
#include "AudioDecode/COPUS.h"
#include "Common/CLoadDependLibrary.h"
#include "Common/FrameTypes.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace OpusClassTest_cpp {
namespace {

// Encodes a sine to Opus packets that switch from stereo to mono halfway, then feeds them one by
// one to the front and to a libopus decoder and compares the PCM bytes. A second test, in a child
// process, clears the module handle and checks that COPUS fails to open. The module handle is
// state of the whole process, so it is set before the front decodes and cleared at the end.
struct Packets {
    std::vector<std::vector<uint8_t>> data;
    std::vector<int> channels;
};

// 20 ms packets of libopus at 48 kHz: stereo, then mono from packet 25.
Packets Encode()
{
    Packets p;
    int error = 0;
    OpusEncoder* stereo = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    OpusEncoder* mono = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    for (int k = 0; k < 50; ++k) {
        const int ch = k < 25 ? 2 : 1;
        std::vector<opus_int16> pcm(size_t(960 * ch));
        // The phase runs on across packets through k * 960 + i, and adding c shifts the second
        // channel by one radian so that left and right differ.
        for (int i = 0; i < 960; ++i)
            for (int c = 0; c < ch; ++c) pcm[size_t(i * ch + c)] = opus_int16(9000 * std::sin(0.03 * (k * 960 + i) + c));
        uint8_t out[1500];
        const int n = opus_encode(ch == 2 ? stereo : mono, pcm.data(), 960, out, sizeof out);
        p.data.emplace_back(out, out + n);
        p.channels.push_back(ch);
    }
    opus_encoder_destroy(stereo);
    opus_encoder_destroy(mono);
    return p;
}

#ifdef ADEC_OPUS_STANDIN
TEST(OPUSClass, DecodesAsLibopusAndFollowsChannelChanges)
{
    void* standin = dlopen(ADEC_OPUS_STANDIN, RTLD_NOW);
    ASSERT_NE(standin, nullptr);
    CLoadDependLibrary::SetModuleHandle(dlsym(standin, "OpusDecInit"));
    const Packets p = Encode();
    CAudioDecode front;
    OpusDecoder* ref = nullptr;
    int refChannels = 0;
    for (size_t k = 0; k < p.data.size(); ++k) {
        // True at packets 0 and 25. The new reference decoder has no history, so the front must
        // also start afresh at the switch to match it.
        if (p.channels[k] != refChannels) {
            if (ref != nullptr) opus_decoder_destroy(ref);
            int error = 0;
            ref = opus_decoder_create(48000, p.channels[k], &error);
            refChannels = p.channels[k];
        }
        // 5760 samples per channel are 120 ms at 48 kHz, the longest Opus packet; these 20 ms
        // packets fill 960.
        std::vector<opus_int16> expect(size_t(5760 * refChannels));
        const int n = opus_decode(ref, p.data[k].data(), int(p.data[k].size()), expect.data(), 5760, 0);
        expect.resize(size_t(n * refChannels));
        SF_FRAME_INFO f;
        std::memset(&f, 0, sizeof f);
        f.nEncodeType = AUDIO_OPUS;
        f.pFrameBodyData = const_cast<uint8_t*>(p.data[k].data());
        f.nFrameBodyLen = uint32_t(p.data[k].size());
        f.nSamplesPerSec = 48000;
        f.nBitsPerSample = 16;
        f.nChannels = uint8_t(p.channels[k]);
        SF_AUDIO_PCM pcm{};
        ASSERT_EQ(front.Decode(&f, &pcm), 0) << k;
        // nDataLen is in bytes: 3840 for a stereo packet, 1920 for mono. Equal sizes also keep the
        // memcmp inside expect.
        ASSERT_EQ(pcm.nDataLen, 2 * expect.size()) << k;
        EXPECT_EQ(std::memcmp(pcm.pData, expect.data(), pcm.nDataLen), 0) << k;
    }
    opus_decoder_destroy(ref);
    front.Close();
    CLoadDependLibrary::SetModuleHandle(nullptr);
}
#endif

// In a fresh process (the binding, once made, lasts for the process).
TEST(OPUSClassDeathTest, WithoutTheCompanionOpenFails)
{
    // The threadsafe style runs the test binary anew for the child, so a binding made by an
    // earlier test isn't inherited as it would be by a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CLoadDependLibrary::SetModuleHandle(nullptr);
            COPUS c;
            std::exit(c.Open() == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
}  // namespace OpusClassTest_cpp
} // namespace klplay
