#include "AudioTestUtil.h"
#include "g711.h"

#include <gtest/gtest.h>
#include <spandsp.h>

using namespace audiotest;

// Every code decodes as ffmpeg's A-law and mu-law demuxers give it.
TEST(G711, DecodeMatchesFfmpegForAllCodes)
{
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
    WriteFile(Work("g711_codes.raw"), codes.data(), codes.size());
    struct Law {
        const char* fmt;
        int (*decode)(const uint8_t*, int16_t*, int, int*);
    } laws[] = {{"alaw", g711aDecode}, {"mulaw", g711uDecode}};
    for (const Law& law : laws) {
        SCOPED_TRACE(law.fmt);
        const std::string out = Work(std::string("g711_") + law.fmt + ".s16");
        ASSERT_TRUE(Shell(std::string("ffmpeg -y -v error -f ") + law.fmt + " -ar 8000 -ac 1 -i " +
                        Work("g711_codes.raw") + " -f s16le " + out));
        const std::vector<int16_t> ref = AsSamples(ReadFile(out));
        ASSERT_EQ(ref.size(), 256u);
        std::vector<int16_t> pcm(256);
        int bytes = 0;
        ASSERT_EQ(law.decode(codes.data(), pcm.data(), 256, &bytes), 1);
        EXPECT_EQ(bytes, 512);
        EXPECT_EQ(pcm, ref);
    }
}

// Every 16-bit sample encodes as spandsp's encoders do. spandsp's mu-law encoder negates
// negative samples where the ITU module takes the one's complement, so there a sample x
// compares with spandsp's code of x + 1.
TEST(G711, EncodeMatchesSpandspForAllSamples)
{
    std::vector<int16_t> pcm(65536);
    for (int i = 0; i < 65536; ++i) pcm[i] = static_cast<int16_t>(i - 32768);
    std::vector<uint8_t> a(65536), u(65536);
    int n = 0;
    ASSERT_EQ(g711aEncode(pcm.data(), a.data(), 131072, &n), 1);
    EXPECT_EQ(n, 65536);
    ASSERT_EQ(g711uEncode(pcm.data(), u.data(), 131072, &n), 1);
    int badA = 0, badU = 0;
    for (int i = 0; i < 65536; ++i) {
        badA += a[i] != linear_to_alaw(pcm[i]);
        const int x = pcm[i];
        badU += u[i] != linear_to_ulaw(x < -1 ? x + 1 : x);
    }
    EXPECT_EQ(badA, 0);
    EXPECT_EQ(badU, 0);
    EXPECT_EQ(a[32768], 0xD5);  // 0
    EXPECT_EQ(a[32767], 0x55);  // -1
    EXPECT_EQ(u[32768], 0xFF);
    EXPECT_EQ(u[32767], 0x7F);
}

// Decoding and encoding again gives the code back (mu-law 0x7F is the second zero).
TEST(G711, CodesSurviveARoundTrip)
{
    for (int c = 0; c < 256; ++c) {
        const uint8_t code = static_cast<uint8_t>(c);
        EXPECT_EQ(klplay::G711LinearToAlaw(klplay::G711AlawToLinear(code)), code) << c;
        EXPECT_EQ(klplay::G711LinearToUlaw(klplay::G711UlawToLinear(code)), c == 0x7F ? 0xFF : code)
            << c;
    }
}

TEST(G711, ArgumentsAreCheckedBeforeAnythingIsWritten)
{
    const int16_t pcm[2] = {0, -1};
    uint8_t codes[2] = {0xAA, 0xAA};
    int n = 77;
    EXPECT_EQ(g711aEncode(pcm, codes, 3, &n), -2);  // odd length refused by A-law
    EXPECT_EQ(n, 77);
    EXPECT_EQ(codes[0], 0xAA);
    EXPECT_EQ(g711uEncode(pcm, codes, 3, &n), 1);  // mu-law drops the odd byte
    EXPECT_EQ(n, 1);
    EXPECT_EQ(codes[0], 0xFF);
    EXPECT_EQ(codes[1], 0xAA);

    int16_t out[2] = {5, 5};
    using Dec = int (*)(const uint8_t*, int16_t*, int, int*);
    using Enc = int (*)(const int16_t*, uint8_t*, int, int*);
    for (Dec d : {Dec(g711aDecode), Dec(g711uDecode)}) {
        n = 77;
        EXPECT_EQ(d(codes, out, 0, &n), -2);
        EXPECT_EQ(d(codes, out, -4, &n), -2);
        EXPECT_EQ(d(nullptr, out, 1, &n), -1);
        EXPECT_EQ(d(codes, nullptr, 1, &n), -1);
        EXPECT_EQ(d(codes, out, 1, nullptr), -1);
        EXPECT_EQ(n, 77);
        EXPECT_EQ(out[0], 5);
    }
    for (Enc e : {Enc(g711aEncode), Enc(g711uEncode)}) {
        EXPECT_EQ(e(pcm, codes, 0, &n), -2);
        EXPECT_EQ(e(nullptr, codes, 2, &n), -1);
        EXPECT_EQ(e(pcm, nullptr, 2, &n), -1);
        EXPECT_EQ(e(pcm, codes, 2, nullptr), -1);
    }
}
