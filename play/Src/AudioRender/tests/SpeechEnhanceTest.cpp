// Speech enhancement: framing, level changes, refusals, and noise suppression of speech
// from espeak-ng in white noise.
#include "AudioRender/CSpectralBand.h"
#include "AudioRender/CSpeechEnhance.h"
#include "AudioRender/SpeechEnhanceLib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace SpeechEnhanceTest_cpp {
namespace {

// Feeds one 16-bit block to the enhancer and returns the number of samples it gave back, or -1 for
// a return code other than 1. Enhance gets the addresses of both the data pointer and the length,
// so the result is read through them after the call and not from `s`. Output is appended to `out`
// only on success.
int Enhanced(CSpeechEnhance& e, std::vector<int16_t>& s, int rate, int channels, std::vector<int16_t>* out = nullptr)
{
    uint8_t* data = reinterpret_cast<uint8_t*>(s.data());
    // Lengths are in bytes, two per sample, hence the halving below.
    uint32_t length = uint32_t(2 * s.size());
    const int rc = e.Enhance(&data, &length, 16, rate, channels);
    if (rc == 1 && out != nullptr) {
        const int16_t* p = reinterpret_cast<const int16_t*>(data);
        out->insert(out->end(), p, p + length / 2);
    }
    return rc == 1 ? int(length / 2) : -1;
}

// The expected counts depend on the order of the calls, because samples short of a whole 80-sample
// block at 8000 Hz wait in the enhancer for the next call.
TEST(SpeechEnhance, FramingLevelsAndRefusals)
{
    CSpeechEnhance e;
    std::vector<int16_t> s100(100, 300), s60(60, 300), stereo(200, 0);
    EXPECT_EQ(Enhanced(e, s100, 8000, 1), -1); // off
    // A refused block keeps its samples.
    EXPECT_EQ(s100[0], 300);
    e.SetLevel(2);
    EXPECT_EQ(Enhanced(e, s100, 8000, 1), 80); // 20 kept
    // The 20 kept and these 60 make exactly one block, so nothing is left over.
    EXPECT_EQ(Enhanced(e, s60, 8000, 1), 80);
    EXPECT_EQ(Enhanced(e, s60, 8000, 1), 0);   // 60 gathered
    // A level change starts afresh: the 60 gathered are gone.
    e.SetLevel(3);
    std::vector<int16_t> s30(30, 1);
    // Had the 60 survived the level change, 60 + 30 would have filled a block and given 80 here.
    EXPECT_EQ(Enhanced(e, s30, 8000, 1), 0);
    EXPECT_EQ(Enhanced(e, s60, 8000, 1), 80); // 30 + 60 = 90: one block
    EXPECT_EQ(Enhanced(e, stereo, 8000, 2), -1);
    std::vector<int16_t> s480(480, 5);
    // 480 samples last 30, 15 and 10 ms at these rates, and come back in full at each.
    for (int rate : {16000, 32000, 48000}) EXPECT_EQ(Enhanced(e, s480, rate, 1), 480) << rate;
    std::vector<int16_t> odd(480, 5);
    EXPECT_EQ(Enhanced(e, odd, 22050, 1), -1);
    // A block whose output would not fit the buffer plays unenhanced.
    std::vector<int16_t> huge(40000, 1);
    EXPECT_EQ(Enhanced(e, huge, 16000, 1), -1);
    // The refusal above does not stick: the next block of ordinary size is enhanced again.
    EXPECT_EQ(Enhanced(e, s480, 16000, 1), 480);
}

// Each step on the input record repairs the fault before it and plants one new fault, so every
// expected code has a single cause. A missing handle gives -2 in init, enhance and deinit alike.
TEST(SpeechEnhance, LibraryChecksInOrder)
{
    void* h = nullptr;
    ASSERT_EQ(Speech_enhance_init(&h), 0);
    EXPECT_EQ(Speech_enhance_init(nullptr), -2);
    // Rows hold the rate, the low and high band edges, then two more settings, the last being the
    // level. The -10 rows have a reversed band (100 to 50) and an upper edge above half the rate
    // (4001 of 8000). The accepted row comes last, so that its 8000 Hz is in force for the calls
    // below.
    struct {
        SENHANCE_FORMAT f;
        int rc;
    } formats[] = {
        {{11025, 0, 5512, 2, 1}, -7}, {{8000, 0, 4000, 0, 1}, -8}, {{8000, 0, 4000, 2, 5}, -9},
        {{8000, 100, 50, 2, 1}, -10}, {{8000, 0, 4001, 2, 1}, -10}, {{8000, 300, 3400, 2, 4}, 0},
    };
    for (auto& k : formats) EXPECT_EQ(Speech_enhance_setFormat(&h, &k.f), k.rc);
    std::vector<uint8_t> in(160), out(4096);
    SENHANCE_INPUT i{in.data(), 8000, 160, 16, 2, 2};
    SENHANCE_OUTPUT o{out.data(), 0, 0, 0, 0, 0};
    EXPECT_EQ(Speech_enhance(h, &i, &o), -5);
    i.nChannels = 1, i.nLength = 0;
    EXPECT_EQ(Speech_enhance(h, &i, &o), -4);
    i.nLength = 160, i.nBits = 8;
    EXPECT_EQ(Speech_enhance(h, &i, &o), -6);
    // 16000 Hz is refused here because it differs from the 8000 Hz format set above.
    i.nBits = 16, i.nSampleRate = 16000;
    EXPECT_EQ(Speech_enhance(h, &i, &o), -7);
    i.nSampleRate = 8000, i.pData = nullptr;
    EXPECT_EQ(Speech_enhance(h, &i, &o), -3);
    i.pData = in.data();
    EXPECT_EQ(Speech_enhance(h, &i, &o), 0);
    EXPECT_EQ(o.nLength, 160);
    EXPECT_EQ(Speech_enhance(nullptr, &i, &o), -2);
    EXPECT_EQ(Speech_enhance_deinit(&h), 0);
    EXPECT_EQ(h, nullptr);
    // The first deinit has cleared the handle through its address, so a second one meets null and
    // reports -2.
    EXPECT_EQ(Speech_enhance_deinit(&h), -2);
}

// Mean square of the samples in [from, to). The range must not be empty, since its length is the
// divisor, and must lie inside `s`. The sum is a double because a few full-scale squares would
// already overflow an int.
double Power(const std::vector<int16_t>& s, size_t from, size_t to)
{
    double p = 0;
    for (size_t i = from; i < to; ++i) p += double(s[i]) * s[i];
    return p / double(to - from);
}

// espeak-ng's sentence with 1.5 s of pause on each side, in white noise, at 16 kHz in
// 20 ms blocks at level 2: the noise of the closing pause drops by 10 dB or more, the
// speech by much less.
TEST(SpeechEnhance, SuppressesNoiseAroundSpeech)
{
    const std::string dir = AREN_TEST_WORK;
    const std::string wav = dir + "/speech.wav", raw = dir + "/speech16.raw";
    // This needs espeak-ng and sox on the machine. The `&&` makes the status non-zero when either
    // of them fails.
    ASSERT_EQ(std::system(("espeak-ng -w '" + wav + "' 'The quick brown fox jumps over the lazy dog' && "
                           "sox '" + wav + "' -r 16000 -b 16 -c 1 -e signed -t raw '" + raw + "' pad 1.5 1.5")
                              .c_str()),
              0);
    std::ifstream f(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<int16_t> speech(bytes.size() / 2);
    std::memcpy(speech.data(), bytes.data(), 2 * speech.size());
    // The padding alone is 3 s, so this demands over 2 s of speech and keeps the index ranges
    // below valid.
    ASSERT_GT(speech.size(), 16000u * 5);
    // The fixed seed gives the same noise on every run with a given standard library.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 600);
    std::vector<int16_t> mixed(speech.size());
    // Clamped before the cast, as converting an out-of-range double to int16_t is undefined.
    for (size_t i = 0; i < speech.size(); ++i) mixed[i] = int16_t(std::clamp(speech[i] + noise(rng), -32768.0, 32767.0));

    CSpeechEnhance e;
    e.SetLevel(2);
    std::vector<int16_t> out;
    // An incomplete last block is dropped, so `out` can be up to 319 samples shorter than `mixed`.
    for (size_t p = 0; p + 320 <= mixed.size(); p += 320) {
        std::vector<int16_t> block(mixed.begin() + long(p), mixed.begin() + long(p) + 320);
        ASSERT_EQ(Enhanced(e, block, 16000, 1, &out), 320);
    }
    const size_t n = out.size();
    // The closing pause is 24,000 samples long. Starting 16,000 from the end leaves about half a
    // second after the speech before the noise is measured.
    const size_t pauseFrom = n - 16000, pauseTo = n - 1600; // the last second but 0.1 s
    // Input over output, so a positive figure means the output is quieter. These are powers, hence
    // the factor 10.
    const double noiseDrop = 10 * std::log10(Power(mixed, pauseFrom, pauseTo) / Power(out, pauseFrom, pauseTo));
    EXPECT_GE(noiseDrop, 10.0);
    // 24,000 samples of pause plus a 0.1 s margin: 25,600 are left out at each end.
    const size_t speechFrom = 16000 * 3 / 2 + 1600, speechTo = n - 16000 * 3 / 2 - 1600;
    const double speechDrop = 10 * std::log10(Power(mixed, speechFrom, speechTo) / Power(out, speechFrom, speechTo));
    EXPECT_LT(speechDrop, 4.0);
    RecordProperty("noise_drop_db", std::to_string(noiseDrop));
}

// With the whole band kept, the band stage gives back its input delayed by the analysis length.
TEST(SpeechEnhance, BandStageRebuildsItsInput)
{
    for (int n : {128, 256}) {
        std::mt19937 rng{uint32_t(n)};
        std::uniform_int_distribution<int> d(-30000, 30000);
        std::vector<int16_t> in(20 * n), out;
        for (auto& v : in) v = int16_t(d(rng));
        CSpectralBand band(n, 0, n / 2);
        // Both input lengths, 2560 and 5120, are whole multiples of 80, so the last block ends
        // exactly at the input's end. Neither 128 nor 256 is a multiple of 80, so block edges fall
        // out of step with the analysis length.
        for (size_t p = 0; p < in.size(); p += 80) {
            std::vector<int16_t> block(in.begin() + long(p), in.begin() + long(p) + 80);
            band.Process(block.data(), int(block.size()));
            out.insert(out.end(), block.begin(), block.end());
        }
        // The delay shows as n leading zeros. For n = 128, out[128] then answers to in[0], give or
        // take 1 for rounding.
        for (int i = 0; i < n; ++i) ASSERT_EQ(out[size_t(i)], 0) << i;
        for (size_t i = size_t(n); i < in.size(); ++i) ASSERT_NEAR(out[i], in[i - size_t(n)], 1) << i;
    }
}

// Reads a whole headerless file as 16-bit samples in the machine's byte order. A file that cannot
// be opened gives an empty vector, and an odd last byte is dropped.
std::vector<int16_t> ReadRaw(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), 2 * s.size());
    return s;
}

void WriteRaw(const std::string& path, const std::vector<int16_t>& s)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(s.data()), std::streamsize(2 * s.size()));
}

// sox's RMS amplitude of a raw mono stream after its `filter` effect.
double SoxRms(const std::string& raw, int rate, const std::string& filter)
{
    // The output is `-n`, sox's null file, because only the statistics are wanted. `stat` prints
    // them on stderr, hence the redirection into the pipe.
    const std::string cmd = "sox -t raw -r " + std::to_string(rate) + " -b 16 -c 1 -e signed '" + raw + "' -n " + filter +
                            " stat 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) text += buf;
    pclose(p);
    const size_t at = text.find("RMS     amplitude:");
    // 18 is the length of the label searched for, its five inner spaces included, so parsing
    // starts right behind the colon. -1 marks a missing figure.
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 18);
}

// espeak-ng speech in sox's white noise at `rate`: the same noisy speech for every level.
std::vector<int16_t> NoisySpeech(int rate)
{
    const std::string dir = AREN_TEST_WORK;
    const std::string r = std::to_string(rate);
    const std::string wav = dir + "/band-speech.wav", speech = dir + "/speech-" + r + ".raw",
                      noise = dir + "/noise-" + r + ".raw", mixed = dir + "/noisy-" + r + ".raw";
    // These options describe headerless data, so they must stand before each raw file name, input
    // or output alike.
    const std::string raw = " -r " + r + " -b 16 -c 1 -e signed -t raw ";
    EXPECT_EQ(std::system(("espeak-ng -w '" + wav + "' 'Seven brown boxes were moved across the yard' && "
                           "sox '" + wav + "'" + raw + "'" + speech + "' pad 1 1")
                              .c_str()),
              0);
    // The `s` suffix makes sox count samples instead of seconds, which makes the noise exactly as
    // long as the speech.
    const std::string samples = std::to_string(ReadRaw(speech).size()) + "s";
    EXPECT_EQ(std::system(("sox -n" + raw + "'" + noise + "' synth " + samples + " whitenoise vol 0.03 && "
                           "sox -m" + raw + "'" + speech + "'" + raw + "'" + noise + "'" + raw + "'" + mixed + "'")
                              .c_str()),
              0);
    return ReadRaw(mixed);
}

// Runs the input through the library directly, on a new handle, so no state passes from one call
// to the next.
std::vector<int16_t> Suppressed(const std::vector<int16_t>& in, SENHANCE_FORMAT format)
{
    void* h = nullptr;
    EXPECT_EQ(Speech_enhance_init(&h), 0);
    EXPECT_EQ(Speech_enhance_setFormat(&h, &format), 0);
    std::vector<int16_t> out;
    std::vector<uint8_t> buffer(65536);
    // 320 samples, or 640 bytes, per call whatever the rate: 20 ms at 16000 Hz and 40 ms at 8000
    // Hz. An incomplete last block is dropped.
    for (size_t p = 0; p + 320 <= in.size(); p += 320) {
        SENHANCE_INPUT i{reinterpret_cast<const uint8_t*>(in.data() + p), format.nSampleRate, 640, 16, 2, 1};
        SENHANCE_OUTPUT o{buffer.data(), 0, 0, 0, 0, 0};
        EXPECT_EQ(Speech_enhance(h, &i, &o), 0);
        const int16_t* s = reinterpret_cast<const int16_t*>(buffer.data());
        out.insert(out.end(), s, s + o.nLength / 2);
    }
    Speech_enhance_deinit(&h);
    return out;
}

// A suppression band of 300-3400 Hz (and 500-2000 Hz at 8 kHz) at level 0: sox measures the
// output outside the band, 150 Hz (2.4 bins) and more from its edges, at least 40 dB below
// the output inside it and 30 dB below the noisy input there; the speech inside is kept.
TEST(SpeechEnhance, BandLimitedOutputHasNoEnergyOutsideTheBand)
{
    const std::string dir = AREN_TEST_WORK;
    struct {
        int rate, low, high;
        std::string below, above, inside;
    } cases[] = {
        {16000, 300, 3400, "sinc -t 50 -100", "sinc -t 50 3525-7900", "sinc -t 50 600-3000"},
        {8000, 500, 2000, "sinc -t 50 -350", "sinc -t 50 2150-3950", "sinc -t 50 700-1800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto noisy = NoisySpeech(c.rate);
        const std::string tag = std::to_string(c.rate);
        const std::string in = dir + "/band-in-" + tag + ".raw", out = dir + "/band-out-" + tag + ".raw";
        WriteRaw(in, noisy);
        WriteRaw(out, Suppressed(noisy, {c.rate, c.low, c.high, 2, 0}));
        const double inside = SoxRms(out, c.rate, c.inside);
        // RMS values are amplitudes, hence the factor 20. Less than 3 dB may be lost inside the
        // band.
        EXPECT_LT(20 * std::log10(SoxRms(in, c.rate, c.inside) / inside), 3.0);
        for (const auto* region : {&c.below, &c.above}) {
            // A silent region measures 0, and the floor of 1e-9 keeps the divisions below finite.
            const double before = SoxRms(in, c.rate, *region), after = std::max(SoxRms(out, c.rate, *region), 1e-9);
            ASSERT_GT(before, 0) << *region;
            // 40 dB is an amplitude ratio of 100, and the 30 dB below is about 32.
            EXPECT_GE(20 * std::log10(inside / after), 40.0) << *region;
            EXPECT_GE(20 * std::log10(before / after), 30.0) << *region;
        }
    }
}

} // namespace
}  // namespace SpeechEnhanceTest_cpp
} // namespace klplay
