// G.711 against ffmpeg's own A-law and mu-law codecs on every 16-bit sample value.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FmTestSupport.h"
#include "audio/AudioToG711A.h"
#include "audio/G711.h"
#include "audio/G711Decode.h"

using namespace Tarvo::FrameMorph;

TEST(G711, KnownCodesAndArguments) {
    int16_t pcm[2] = {0, -1};
    uint8_t out[2];
    int n = 0;
    ASSERT_EQ(G711_Encode(pcm, out, 4, &n), 1);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out[0], 0xD5);
    EXPECT_EQ(out[1], 0x55);
    EXPECT_EQ(G711_Encode(pcm, out, 3, &n), -2);
    EXPECT_EQ(G711_Encode(pcm, out, 0, &n), -2);
    EXPECT_EQ(G711_Encode(nullptr, out, 4, &n), -1);
    int16_t back[2];
    EXPECT_EQ(G711_DecodeAlaw(out, back, 0, &n), -2);
    EXPECT_EQ(G711_DecodeUlaw(nullptr, back, 2, &n), -1);
    ASSERT_EQ(G711_DecodeAlaw(out, back, 2, &n), 1);
    EXPECT_EQ(n, 4);
}

TEST(G711, AllSampleValuesAgainstFfmpeg) {
    if (!fmtest::hasTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    std::vector<uint8_t> raw(all.size() * 2);
    std::memcpy(raw.data(), all.data(), raw.size());
    ASSERT_TRUE(fmtest::writeFile("g711_all.s16", raw));
    for (const char* law : {"alaw", "mulaw"}) {
        SCOPED_TRACE(law);
        int st = 0;
        fmtest::run(std::string("ffmpeg -nostdin -v error -y -f s16le -ar 8000 -ac 1 -i g711_all.s16 -f ") + law +
                        " g711_all." + law, &st);
        ASSERT_EQ(st, 0);
        auto coded = fmtest::readFile(std::string("g711_all.") + law);
        ASSERT_EQ(coded.size(), 65536u);
        fmtest::run(std::string("ffmpeg -nostdin -v error -y -f ") + law + " -ar 8000 -ac 1 -i g711_all." + law +
                        " -f s16le g711_back." + law + ".s16", &st);
        ASSERT_EQ(st, 0);
        auto theirs = fmtest::s16Of(fmtest::readFile(std::string("g711_back.") + law + ".s16"));
        ASSERT_EQ(theirs.size(), 65536u);
        // Expansion of every code ffmpeg wrote, through the decoder the converters use.
        CG711Decode decoder;
        std::vector<uint8_t> ours(65536 * 2);
        int n = 0;
        ASSERT_EQ(decoder.Decode(std::string(law) == "alaw" ? 14 : 22, coded.data(), 65536, ours.data(),
                                 static_cast<int>(ours.size()), &n), 1);
        ASSERT_EQ(n, 65536 * 2);
        EXPECT_EQ(fmtest::s16Of(ours), theirs);
        if (std::string(law) != "alaw") continue;
        // ffmpeg's encoder picks the nearest level; G.711 quantizes by decision intervals,
        // whose reconstruction level is the interval's middle. Checked through ffmpeg's
        // expansion: every sample lies in the interval of its code, the codes rise with the
        // samples, and where the two encoders differ they pick neighbouring levels.
        std::vector<uint8_t> encoded(65536);
        ASSERT_EQ(G711_Encode(all.data(), encoded.data(), 65536 * 2, &n), 1);
        int levelOf[256];
        for (int& l : levelOf) l = 1 << 20;
        for (size_t i = 0; i < 65536; ++i) levelOf[coded[i]] = theirs[i];
        int differ = 0;
        int previous = -32768 * 2;
        for (int i = 0; i < 65536; ++i) {
            const int v = i - 32768;
            const int level = levelOf[encoded[static_cast<size_t>(i)]];
            const int seg = ((encoded[static_cast<size_t>(i)] ^ 0x55) & 0x70) >> 4;
            const int step = seg <= 1 ? 16 : 16 << (seg - 1);
            ASSERT_LE(std::abs(v - level), step / 2 + 1) << "sample " << v;
            ASSERT_GE(level, previous) << "sample " << v;
            previous = level;
            if (encoded[static_cast<size_t>(i)] != coded[static_cast<size_t>(i)]) {
                ++differ;
                ASSERT_LE(std::abs(level - levelOf[coded[static_cast<size_t>(i)]]), step) << "sample " << v;
            }
        }
        EXPECT_LT(differ, 65536 / 50);
    }
}

TEST(G711, ChainSkipsFramesThatDoNotFit) {
    CAudioToG711A chain;
    ASSERT_EQ(chain.Init(), 0);
    ASSERT_EQ(chain.SetFormat(16, 16000, 16, 1, 8000), 0);
    const uint8_t* out = nullptr;
    int n = 0;
    std::vector<int16_t> pcm = fmtest::tone(1600, 16000);
    ASSERT_EQ(chain.Convert(reinterpret_cast<const uint8_t*>(pcm.data()), 3200, &out, &n), 0);
    EXPECT_NEAR(n, 800, 2);
    // Larger than an area: skipped and counted, nothing written past the buffers.
    std::vector<uint8_t> huge(CAudioToG711A::kAreaBytes + 2);
    EXPECT_EQ(chain.Convert(huge.data(), static_cast<int>(huge.size()), &out, &n), -1);
    EXPECT_EQ(chain.Skipped(), 1u);
    // A-law at 8 kHz up to 16 kHz: decoded fits, the resampled would not.
    CAudioToG711A up;
    ASSERT_EQ(up.Init(), 0);
    ASSERT_EQ(up.SetFormat(14, 8000, 16, 1, 16000), 0);
    std::vector<uint8_t> alaw(40000, 0xD5);
    EXPECT_EQ(up.Convert(alaw.data(), static_cast<int>(alaw.size()), &out, &n), -1);
    EXPECT_EQ(up.Skipped(), 1u);
    std::vector<uint8_t> small(1000, 0xD5);
    EXPECT_EQ(up.Convert(small.data(), 1000, &out, &n), 0);
    EXPECT_NEAR(n, 2000, 2);
    // Stereo input is refused.
    CAudioToG711A stereo;
    ASSERT_EQ(stereo.Init(), 0);
    stereo.SetFormat(16, 8000, 16, 2, 8000);
    EXPECT_EQ(stereo.Convert(small.data(), 1000, &out, &n), -1);
}
