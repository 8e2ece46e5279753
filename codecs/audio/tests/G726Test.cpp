#include "AudioTestUtil.h"
#include "G726Reference.h"
#include "g726dec.h"
#include "G726Predict.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>

// This file's own names, apart from the other test sources built with it.
namespace G726Test_cpp {
using namespace audiotest;
namespace {

struct Stream {
    int bits;
    bool lsbFirst;
    std::vector<uint8_t> data;
    std::vector<int16_t> reference;  // spandsp's decoding
};

// Decodes with our library in pieces whose sizes cycle through `pieces` (0: one call).
std::vector<int16_t> Decode(const std::vector<uint8_t>& data, int bits, int options, int pieces)
{
    void* h = nullptr;
    EXPECT_EQ(g726DecOpen(&h), 0);
    const int32_t fmt[2] = {bits, options};
    EXPECT_EQ(g726DecSetFormat(h, fmt), 0);
    std::vector<int16_t> all;
    std::vector<int16_t> buf(data.size() * 4 + 8);
    size_t pos = 0;
    int k = 0;
    while (pos < data.size()) {
        const size_t n = pieces ? std::min<size_t>(data.size() - pos, 1 + (k++ % pieces)) : data.size();
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = reinterpret_cast<uint8_t*>(buf.data());
        out.nBufSize = static_cast<int>(buf.size() * 2);
        EXPECT_EQ(g726DecDecode(h, data.data() + pos, static_cast<int>(n), &out), 0);
        EXPECT_EQ(out.nUsed, static_cast<int>(n));
        all.insert(all.end(), buf.begin(), buf.begin() + out.nPcmBytes / 2);
        pos += n;
    }
    EXPECT_EQ(g726DecClose(&h), 0);
    EXPECT_EQ(h, nullptr);
    return all;
}

class G726Reference : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string src = Work("g726_src.wav");
        ASSERT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.45*sin(2*PI*440*t)+0.3*sin(2*PI*(100+900*t)*t)"
                          "+0.1*random(0)-0.05':s=8000:d=2\" -ac 1 " + src));
        for (int bits = 2; bits <= 5; ++bits) {
            for (bool lsb : {false, true}) {
                Stream s{bits, lsb, {}, {}};
                const std::string out = Work("g726_" + std::to_string(bits) + (lsb ? "le" : "be"));
                ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + src + " -c:a g726" + (lsb ? "le" : "") +
                                  " -b:a " + std::to_string(bits * 8) + "k -f g726" + (lsb ? "le " : " ") + out));
                s.data = ReadFile(out);
                ASSERT_GT(s.data.size(), 1000u);
                s.reference = SpandspDecode(s.data, bits, lsb);
                streams().push_back(std::move(s));
            }
        }
    }
    static std::vector<Stream>& streams()
    {
        static std::vector<Stream> v;
        return v;
    }
};

}  // namespace

// ffmpeg's encoder at every rate and in both bit orders; decoded in one call, one byte
// per call (a cut at every byte) and in pieces of changing size: all equal spandsp's decoder.
TEST_F(G726Reference, DecodesAsSpandspCutAnywhere)
{
    ASSERT_EQ(streams().size(), 8u);
    for (const Stream& s : streams()) {
        SCOPED_TRACE(std::to_string(s.bits) + (s.lsbFirst ? " bits, lsb first" : " bits, msb first"));
        ASSERT_EQ(s.reference.size(), s.data.size() * 8 / s.bits);
        const std::vector<int16_t> whole = Decode(s.data, s.bits, s.lsbFirst ? 1 : 0, 0);
        EXPECT_GE(CompareSaturated(whole, s.reference), 0);
        for (int pieces : {1, 13}) {
            SCOPED_TRACE(pieces);
            EXPECT_EQ(Decode(s.data, s.bits, s.lsbFirst ? 1 : 0, pieces), whole);
        }
        // Option 0x10 changes the predictor leak of 40 kbit/s only.
        const bool same = Decode(s.data, s.bits, (s.lsbFirst ? 1 : 0) | 0x10, 0) == whole;
        EXPECT_EQ(same, s.bits != 5);
    }
}

// Set format throws the state away: decoding the same bytes twice gives the same samples.
TEST_F(G726Reference, SetFormatRestartsFromResetValues)
{
    const Stream& s = streams().at(4);  // 32 kbit/s, msb first
    void* h = nullptr;
    ASSERT_EQ(g726DecOpen(&h), 0);
    const int32_t fmt[2] = {s.bits, 0};
    std::vector<int16_t> a(200), b(200);
    for (std::vector<int16_t>* v : {&a, &b}) {
        ASSERT_EQ(g726DecSetFormat(h, fmt), 0);
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = reinterpret_cast<uint8_t*>(v->data());
        out.nBufSize = 400;
        ASSERT_EQ(g726DecDecode(h, s.data.data() + 1000, 100, &out), 0);
        EXPECT_EQ(out.nPcmBytes, 400);
    }
    EXPECT_EQ(a, b);
    g726DecClose(&h);
}

// The capacity bounds the output: decoding stops before the byte whose codes would not fit
// and the rest, given again, continues the stream exactly.
TEST_F(G726Reference, StopsAtTheCapacityAndContinues)
{
    const Stream& s = streams().at(2);  // 24 kbit/s, 3 bits: codes straddle bytes
    void* h = nullptr;
    ASSERT_EQ(g726DecOpen(&h), 0);
    const int32_t fmt[2] = {3, 0};
    ASSERT_EQ(g726DecSetFormat(h, fmt), 0);
    std::vector<int16_t> all, buf(64, 0x5A5A);
    size_t pos = 0;
    while (pos < s.data.size()) {
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = reinterpret_cast<uint8_t*>(buf.data());
        out.nBufSize = 2 * 37;  // room for 37 samples
        ASSERT_EQ(g726DecDecode(h, s.data.data() + pos, static_cast<int>(s.data.size() - pos), &out), 0);
        ASSERT_GT(out.nUsed, 0);
        ASSERT_LE(out.nPcmBytes, 74);
        EXPECT_EQ(buf[37], 0x5A5A);
        all.insert(all.end(), buf.begin(), buf.begin() + out.nPcmBytes / 2);
        pos += out.nUsed;
    }
    EXPECT_EQ(all, Decode(s.data, 3, 0, 0));
    g726DecClose(&h);
}

TEST(G726, CodeCountsAndPendingBits)
{
    // Width 5: one byte gives one sample and keeps 3 bits; 5 bytes give 8 samples.
    struct Case {
        int width;
        int bytes;
        int samplesFirst;
        int samplesTotal;  // after a second call of the same size
    } cases[] = {{5, 1, 1, 3}, {5, 5, 8, 16}, {3, 2, 5, 10}, {2, 3, 12, 24}, {4, 3, 6, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        void* h = nullptr;
        ASSERT_EQ(g726DecOpen(&h), 0);
        const int32_t fmt[2] = {c.width, 0};
        ASSERT_EQ(g726DecSetFormat(h, fmt), 0);
        const uint8_t data[8] = {0xB3, 0x40, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
        int16_t pcm[64];
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = reinterpret_cast<uint8_t*>(pcm);
        out.nBufSize = sizeof pcm;
        ASSERT_EQ(g726DecDecode(h, data, c.bytes, &out), 0);
        EXPECT_EQ(out.nPcmBytes, 2 * c.samplesFirst);
        ASSERT_EQ(g726DecDecode(h, data, c.bytes, &out), 0);
        EXPECT_EQ(out.nPcmBytes / 2 + c.samplesFirst, c.samplesTotal);
        g726DecClose(&h);
    }
}

TEST(G726, ArgumentErrors)
{
    EXPECT_STREQ(g726DecGetVersion(), "187325");
    void* h = nullptr;
    ASSERT_EQ(g726DecOpen(&h), 0);
    uint8_t data[4] = {1, 2, 3, 4};
    int16_t pcm[16];
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = reinterpret_cast<uint8_t*>(pcm);
    out.nBufSize = sizeof pcm;
    // Decoding before a format was set is refused.
    EXPECT_EQ(g726DecDecode(h, data, 4, &out), -10);
    struct Fmt {
        int32_t w, opt;
        int result;
    } fmts[] = {{6, 0, -10}, {1, 0, -10}, {4, 2, -11}, {4, 0x20, -11}, {5, 0x10, 0}, {2, 1, 0}, {4, 0x100, 0}};
    for (const Fmt& f : fmts) {
        const int32_t fmt[2] = {f.w, f.opt};
        EXPECT_EQ(g726DecSetFormat(h, fmt), f.result) << f.w << " " << f.opt;
    }
    EXPECT_EQ(g726DecSetFormat(nullptr, nullptr), -2);
    EXPECT_EQ(g726DecSetFormat(h, nullptr), -2);
    EXPECT_EQ(g726DecDecode(nullptr, data, 4, &out), -2);
    EXPECT_EQ(g726DecDecode(h, nullptr, 4, &out), -2);
    EXPECT_EQ(g726DecDecode(h, data, 4, nullptr), -2);
    EXPECT_EQ(g726DecDecode(h, data, 0, &out), -3);
    AUDIO_DEC_OUTPUT noBuf{};
    EXPECT_EQ(g726DecDecode(h, data, 4, &noBuf), -2);
    EXPECT_EQ(g726DecClose(nullptr), -2);
    EXPECT_EQ(g726DecClose(&h), 0);
    EXPECT_EQ(g726DecClose(&h), -2);
}

// Bit order: 3-bit codes 5, 4, 6, 4, 0 sent most significant bit first (B3 40) decode
// as the same codes sent least significant bit first (A5 09), and the reverse for the
// codes 3, 6, 2, 0, 4 (least first: B3 40; most first: 79 08).
TEST(G726, BitOrdersCarryTheSameCodes)
{
    auto decode = [](std::vector<uint8_t> bytes, int options) {
        void* h = nullptr;
        EXPECT_EQ(g726DecOpen(&h), 0);
        const int32_t fmt[2] = {3, options};
        EXPECT_EQ(g726DecSetFormat(h, fmt), 0);
        std::vector<int16_t> pcm(8);
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = reinterpret_cast<uint8_t*>(pcm.data());
        out.nBufSize = 16;
        EXPECT_EQ(g726DecDecode(h, bytes.data(), int(bytes.size()), &out), 0);
        EXPECT_EQ(out.nPcmBytes, 10);
        g726DecClose(&h);
        pcm.resize(5);
        return pcm;
    };
    EXPECT_EQ(decode({0xB3, 0x40}, 0), decode({0xA5, 0x09}, 1));
    EXPECT_EQ(decode({0xB3, 0x40}, 1), decode({0x79, 0x08}, 0));
    EXPECT_NE(decode({0xB3, 0x40}, 0), decode({0xB3, 0x40}, 1));
}

// Which decoder follows the algorithm: ffmpeg's G.726 encoder and decoder share departures
// from it, so spandsp's decoder (which passes the ITU test sequences) and sox's (the CCITT
// reference code) read ffmpeg's streams differently from ffmpeg. Ours agrees with those two
// on the same bits, except that on loud input its samples saturate where they (and ffmpeg)
// wrap the overshooting 14-bit signal to the other sign. Coded by spandsp's encoder, whose
// local decoder follows the algorithm, ours tracks the loud source closely.
TEST(G726, FollowsTheReferenceDecodersAndSaturates)
{
    const std::string src = Work("g726_loud.s16"), le = Work("g726_loud.g726le"), au = Work("g726_loud.au");
    ASSERT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.7*sin(2*PI*440*t)+0.28*sin(2*PI*(100+900*t)*t)'"
                      ":s=8000:d=4\" -ac 1 -f s16le " + src));
    ASSERT_TRUE(Shell("ffmpeg -y -v error -f s16le -ar 8000 -ac 1 -i " + src + " -c:a g726le -b:a 32k -f g726le " + le));
    const std::vector<int16_t> source = AsSamples(ReadFile(src));
    const std::vector<uint8_t> bits = ReadFile(le);
    ASSERT_EQ(bits.size() * 2, source.size());

    // sox reads the codes, least significant bit first, from a Sun audio file (encoding 23).
    std::vector<uint8_t> file = {'.', 's', 'n', 'd', 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 23,
                                 0, 0, 0x1F, 0x40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) file[8 + i] = uint8_t(bits.size() >> (24 - 8 * i));
    file.insert(file.end(), bits.begin(), bits.end());
    WriteFile(au, file.data(), file.size());
    ASSERT_TRUE(Shell("sox " + au + " -t s16 " + au + ".s16"));
    const std::vector<int16_t> sox = AsSamples(ReadFile(au + ".s16"));

    const std::vector<int16_t> ours = Decode(bits, 4, 1, 0);
    const std::vector<int16_t> spandsp = SpandspDecode(bits, 4, true);
    auto farthest = [&](const std::vector<int16_t>& pcm) {
        int worst = 0;
        for (size_t i = 100; i < std::min(pcm.size(), source.size()); ++i)
            worst = std::max(worst, std::abs(pcm[i] - source[i]));
        return worst;
    };
    // The step starts at its smallest: the first samples lag the source whatever decodes them.
    EXPECT_LT(farthest(ours), 16000);
    EXPECT_GT(farthest(spandsp), 60000);
    EXPECT_GT(farthest(sox), 60000);
    EXPECT_GT(CompareSaturated(ours, spandsp), 0);
    // The CCITT code differs from the ITU sequences by a few units on rare samples.
    int close = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        close += std::abs(ours[i] - sox[i]) <= 32;
        if (std::abs(ours[i] - sox[i]) > 256 && ours[i] != 32764 && ours[i] != -32768)
            ADD_FAILURE() << "sample " << i << ": " << ours[i] << " against sox's " << sox[i];
    }
    EXPECT_GT(close, int(ours.size()) * 99 / 100);

    g726_state_t* enc = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    std::vector<uint8_t> standard(source.size() / 2);
    ASSERT_EQ(g726_encode(enc, standard.data(), source.data(), int(source.size())), int(standard.size()));
    g726_free(enc);
    const std::vector<int16_t> tracked = Decode(standard, 4, 0, 0);
    EXPECT_LT(farthest(tracked), 10000);
    EXPECT_GT(CompareSaturated(tracked, SpandspDecode(standard, 4, false)), 0);
}

// The predictor's AVX2 form against the plain one on random and extreme registers (the
// decoder tests above run whichever form this processor selects).
TEST(G726, PredictorFormsAgree)
{
    const G726PredictFn simd = G726PredictAvx2();
    if (!simd) GTEST_SKIP() << "no AVX2";
    EXPECT_EQ(G726SelectPredict(), simd);
    std::mt19937 rng(29);
    const int16_t extremes[] = {0, 1, -1, 3, -4, 32, 0x20, int16_t(0xFC20), 8191, -8192, 32767, -32768};
    for (int round = 0; round < 200000; ++round) {
        int16_t an[8], srn[8];
        for (int i = 0; i < 8; ++i) {
            an[i] = round % 4 == 0 ? extremes[rng() % 12] : int16_t(rng());
            srn[i] = round % 3 == 0 ? extremes[rng() % 12] : int16_t(rng());
        }
        int z1 = 0, e1 = 0, z2 = 0, e2 = 0;
        G726PredictC(an, srn, &z1, &e1);
        simd(an, srn, &z2, &e2);
        ASSERT_EQ(z1, z2) << "round " << round;
        ASSERT_EQ(e1, e2) << "round " << round;
    }
}
}  // namespace G726Test_cpp
