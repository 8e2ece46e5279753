#include "AudioTestUtil.h"
#include "adpcmdec.h"

#include <gtest/gtest.h>

#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace AdpcmTest_cpp {
using namespace audiotest;
namespace {

struct Wav {
    int blockAlign = 0;
    std::vector<uint8_t> data;
};

Wav ReadWav(const std::string& path)
{
    const std::vector<uint8_t> f = ReadFile(path);
    Wav w;
    auto u32 = [&](size_t p) { return uint32_t(f[p] | f[p + 1] << 8 | f[p + 2] << 16 | uint32_t(f[p + 3]) << 24); };
    for (size_t p = 12; p + 8 <= f.size();) {
        const uint32_t len = u32(p + 4);
        if (!std::memcmp(&f[p], "fmt ", 4)) w.blockAlign = f[p + 20] | f[p + 21] << 8;
        if (!std::memcmp(&f[p], "data", 4))
            w.data.assign(f.begin() + p + 8, f.begin() + std::min<size_t>(f.size(), p + 8 + len));
        p += 8 + len + (len & 1);
    }
    return w;
}

// Decodes `data` in pieces of `piece` bytes (0: one call); blocks of `block` bytes.
std::vector<int16_t> Decode(const std::vector<uint8_t>& data, int block, int format, int piece = 0)
{
    void* h = nullptr;
    EXPECT_EQ(adpcmDecOpen(&h), 0);
    std::vector<int16_t> all;
    std::vector<int16_t> buf(2 * data.size() + 16);
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t n = piece ? std::min<size_t>(piece, data.size() - pos) : data.size();
        ADPCM_DEC_INPUT in{data.data() + pos, int32_t(n), block, format};
        ADPCM_DEC_OUTPUT out{reinterpret_cast<uint8_t*>(buf.data()), 0, 0, int32_t(buf.size() * 2), 0};
        EXPECT_EQ(adpcmDecDecode(h, &in, &out), 0);
        EXPECT_EQ(out.nUsed, int(n));
        all.insert(all.end(), buf.begin(), buf.begin() + out.nPcmBytes / 2);
        pos += n;
    }
    EXPECT_EQ(adpcmDecClose(h), 0);
    return all;
}

std::vector<int16_t> FfmpegDecode(const std::string& in, const std::string& args = "")
{
    const std::string out = in + ".s16";
    EXPECT_TRUE(Shell("ffmpeg -y -v error " + args + " -i " + in + " -f s16le " + out));
    return AsSamples(ReadFile(out));
}

class AdpcmReference : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)+0.3*sin(2*PI*(100+1500*t)*t)"
                          "+0.08*random(0)-0.04':s=8000:d=2\" -ac 1 " + Src()));
    }
    static std::string Src() { return Work("adpcm_src.wav"); }
};

}  // namespace

// WAV files from sox and ffmpeg: IMA (format 2, the multiply rule ffmpeg's WAV decoder
// uses) and Microsoft ADPCM (format 5) decode block by block as ffmpeg gives them, in any
// cutting.
TEST_F(AdpcmReference, WavBlocksMatchFfmpeg)
{
    struct Case {
        const char* name;
        std::string make;
        int format;
    } cases[] = {
        {"sox ima", "sox " + Src() + " -e ima-adpcm ", 2},
        {"ffmpeg ima", "ffmpeg -y -v error -i " + Src() + " -c:a adpcm_ima_wav ", 2},
        {"sox ms", "sox " + Src() + " -e ms-adpcm ", 5},
        {"ffmpeg ms", "ffmpeg -y -v error -i " + Src() + " -c:a adpcm_ms ", 5},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Work("adpcm_" + std::to_string(k++) + ".wav");
        ASSERT_TRUE(Shell(c.make + file));
        const Wav w = ReadWav(file);
        ASSERT_GT(w.blockAlign, 8);
        const std::vector<int16_t> ref = FfmpegDecode(file);
        const size_t whole = w.data.size() / w.blockAlign * w.blockAlign;
        const std::vector<uint8_t> blocks(w.data.begin(), w.data.begin() + whole);
        for (int piece : {0, 1, 77}) {
            const std::vector<int16_t> ours = Decode(blocks, w.blockAlign, c.format, piece);
            ASSERT_GT(ours.size(), 15000u);
            ASSERT_LE(ours.size(), ref.size());
            EXPECT_TRUE(std::equal(ours.begin(), ours.end(), ref.begin())) << piece;
        }
    }
}

// The IMA layouts against ffmpeg's two IMA rules. QuickTime blocks (shift rule, low nibble
// first, 2-byte headers the decoders agree with) are format 3 as they stand; their nibbles
// under a zero 4-byte header are format 0 and, swapped, format 1. A WAV IMA block (multiply
// rule) re-headed and swapped is format 4.
TEST_F(AdpcmReference, ImaVariantsMatchFfmpeg)
{
    const std::string aiff = Work("adpcm_qt.aiff");
    ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + Src() + " -c:a adpcm_ima_qt " + aiff));
    const std::vector<uint8_t> f = ReadFile(aiff);
    std::vector<uint8_t> qt;
    for (size_t p = 12; p + 8 <= f.size();) {
        const uint32_t len = uint32_t(f[p + 4]) << 24 | f[p + 5] << 16 | f[p + 6] << 8 | f[p + 7];
        if (!std::memcmp(&f[p], "SSND", 4)) qt.assign(f.begin() + p + 16, f.begin() + std::min<size_t>(f.size(), p + 8 + len));
        p += 8 + len + (len & 1);
    }
    qt.resize(qt.size() / 34 * 34);
    ASSERT_GE(qt.size(), 34u * 200);
    const std::vector<int16_t> qtRef = FfmpegDecode(aiff);
    const size_t qtSamples = qt.size() / 34 * 64;
    ASSERT_GE(qtRef.size(), qtSamples);
    const std::vector<int16_t> ref(qtRef.begin(), qtRef.begin() + qtSamples);

    auto swap = [](uint8_t b) { return uint8_t((b >> 4) | (b << 4)); };
    EXPECT_EQ(Decode(qt, 34, 3, 5), ref);
    std::vector<uint8_t> f0(4, 0), f1(4, 0);
    for (size_t b = 0; b < qt.size(); b += 34) {
        for (int i = 2; i < 34; ++i) {
            f0.push_back(qt[b + i]);
            f1.push_back(swap(qt[b + i]));
        }
    }
    std::vector<int16_t> got = Decode(f0, int(f0.size()), 0);
    ASSERT_EQ(got.size(), qtSamples + 1);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(std::vector<int16_t>(got.begin() + 1, got.end()), ref);
    EXPECT_EQ(Decode(f1, int(f1.size()), 1), ref);

    // Format 4 from the first WAV IMA block: predictor and index into the 24-bit header,
    // nibbles swapped, one spare nibble at the end.
    const std::string wav = Work("adpcm_imawav.wav");
    ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + Src() + " -c:a adpcm_ima_wav " + wav));
    const Wav w = ReadWav(wav);
    const std::vector<int16_t> wavRef = FfmpegDecode(wav);
    const int n = w.blockAlign;
    ASSERT_GT(n, 64);
    const uint32_t pred = w.data[0] | w.data[1] << 8, index = w.data[2];
    const uint32_t h = pred << 6 | index;
    std::vector<uint8_t> f4 = {uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
    for (int i = 4; i < n; ++i) f4.push_back(swap(w.data[i]));
    f4.push_back(0);
    got = Decode(f4, int(f4.size()), 4);
    ASSERT_EQ(got.size(), size_t(2 * n - 6));
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.end() - 1), std::vector<int16_t>(wavRef.begin(), wavRef.begin() + 2 * n - 7));
}

// Which IMA rule follows the algorithm: the IMA/DVI reference decoder builds the difference
// from shifted steps (step/8 + step + step/2 + step/4 by the nibble's bits), which truncates
// each term; ffmpeg's WAV decoder multiplies, (2m + 1) * step / 8, and its encoder does the
// same, so the two rules part by a few units a sample, which add up within a block (tens of
// units on loud blocks). sox's decoder follows the reference: on WAV IMA blocks from both
// encoders it equals our shift rule (format 0, what the IMA codec class uses), while ffmpeg's
// equals our multiply rule (format 2).
TEST_F(AdpcmReference, ImaShiftRuleIsTheReferenceDecoders)
{
    // From predictor 0 at index 0 (step 7), by the public tables: the reference's
    // differences for the magnitudes 1, 4 and 7 are 0 + 1, 0 + 7 and 0 + 7 + 3 + 1.
    struct Nibble {
        uint8_t code;
        int16_t shift, multiply;
    } nibbles[] = {{0x1, 1, 2}, {0x4, 7, 7}, {0x7, 11, 13}, {0xF, -11, -13}};
    for (const Nibble& n : nibbles) {
        const std::vector<uint8_t> block = {0, 0, 0, 0, n.code};
        EXPECT_EQ(Decode(block, 5, 0).at(1), n.shift) << int(n.code);
        EXPECT_EQ(Decode(block, 5, 2).at(1), n.multiply) << int(n.code);
    }

    int k = 0;
    for (const std::string& make : {"sox " + Src() + " -e ima-adpcm ",
                                    "ffmpeg -y -v error -i " + Src() + " -c:a adpcm_ima_wav -block_size 256 "}) {
        SCOPED_TRACE(make);
        const std::string file = Work("adpcm_rule" + std::to_string(k++) + ".wav");
        ASSERT_TRUE(Shell(make + file));
        ASSERT_TRUE(Shell("sox " + file + " -t s16 " + file + ".sox.s16"));
        const std::vector<int16_t> sox = AsSamples(ReadFile(file + ".sox.s16"));
        const std::vector<int16_t> ffmpeg = FfmpegDecode(file);
        const Wav w = ReadWav(file);
        const std::vector<uint8_t> blocks(w.data.begin(), w.data.begin() + w.data.size() / w.blockAlign * w.blockAlign);
        const std::vector<int16_t> shift = Decode(blocks, w.blockAlign, 0);
        const std::vector<int16_t> multiply = Decode(blocks, w.blockAlign, 2);
        ASSERT_GT(shift.size(), 15000u);
        ASSERT_LE(shift.size(), std::min(sox.size(), ffmpeg.size()));
        EXPECT_TRUE(std::equal(shift.begin(), shift.end(), sox.begin()));
        EXPECT_TRUE(std::equal(multiply.begin(), multiply.end(), ffmpeg.begin()));
        int apart = 0;
        for (size_t i = 0; i < shift.size(); ++i) apart = std::max(apart, std::abs(shift[i] - ffmpeg[i]));
        EXPECT_GT(apart, 8);
    }
}

// Yamaha from ffmpeg's encoder at a level that keeps the step below the cap (where ffmpeg's
// limit 24576 and ours 24567 would part), carried across blocks and calls.
TEST_F(AdpcmReference, YamahaMatchesFfmpeg)
{
    const std::string file = Work("adpcm_yamaha.wav");
    ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + Src() + " -af volume=0.5 -c:a adpcm_yamaha " + file));
    const Wav w = ReadWav(file);
    const std::vector<int16_t> ref = FfmpegDecode(file);
    for (int block : {1, 64, 1000}) {
        const size_t whole = w.data.size() / block * block;
        const std::vector<uint8_t> data(w.data.begin(), w.data.begin() + whole);
        const std::vector<int16_t> ours = Decode(data, block, 6, 333);
        ASSERT_EQ(ours.size(), whole * 2);
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), ref.begin())) << block;
    }
}

TEST(Adpcm, BlockCollectingAndCounts)
{
    void* h = nullptr;
    ASSERT_EQ(adpcmDecOpen(&h), 0);
    std::vector<uint8_t> data(512, 0x00);
    data[0] = 0x34, data[1] = 0x12, data[256] = 0xCE, data[257] = 0xFF;
    std::vector<int16_t> pcm(2048, 0x7777);
    ADPCM_DEC_INPUT in{data.data(), 512, 256, 0};
    ADPCM_DEC_OUTPUT out{reinterpret_cast<uint8_t*>(pcm.data()), 0, 0, 4096, 0};
    ASSERT_EQ(adpcmDecDecode(h, &in, &out), 0);
    EXPECT_EQ(out.nPcmBytes, 2020);
    EXPECT_EQ(out.nBlockBytes, 1010);
    EXPECT_EQ(pcm[0], 0x1234);
    EXPECT_EQ(pcm[505], -50);
    // 100 bytes at a time: the third call completes a block.
    for (int call = 0; call < 3; ++call) {
        in.nDataLen = 100;
        ASSERT_EQ(adpcmDecDecode(h, &in, &out), 0);
        EXPECT_EQ(out.nPcmBytes, call == 2 ? 1010 : 0);
    }
    in.nDataLen = 0;
    EXPECT_EQ(adpcmDecDecode(h, &in, &out), ADPCM_ERR_EMPTY);
    // Another block size or format than the first call's is refused.
    in.nDataLen = 10;
    in.nBlockSize = 128;
    EXPECT_EQ(adpcmDecDecode(h, &in, &out), ADPCM_ERR_BLOCK);
    in.nBlockSize = 256;
    in.nFormat = 1;
    EXPECT_EQ(adpcmDecDecode(h, &in, &out), ADPCM_ERR_BLOCK);
    EXPECT_EQ(adpcmDecClose(h), 0);
}

// The output capacity stops decoding before a block that would not fit; the rest follows.
TEST(Adpcm, CapacityStopsBeforeABlockThatDoesNotFit)
{
    void* h = nullptr;
    ASSERT_EQ(adpcmDecOpen(&h), 0);
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37);
    std::vector<int16_t> pcm(600, 0x5555);
    ADPCM_DEC_INPUT in{data.data(), 300, 100, 6};
    ADPCM_DEC_OUTPUT out{reinterpret_cast<uint8_t*>(pcm.data()), 0, 0, 2 * 599, 0};
    ASSERT_EQ(adpcmDecDecode(h, &in, &out), 0);
    EXPECT_EQ(out.nPcmBytes, 800);  // two 200-sample blocks fit, the third does not
    EXPECT_EQ(out.nUsed, 299);      // its last byte waits with the caller
    EXPECT_EQ(pcm[400], 0x5555);
    in.pData += out.nUsed;
    in.nDataLen = 1;
    out.nBufSize = 800;
    ASSERT_EQ(adpcmDecDecode(h, &in, &out), 0);
    EXPECT_EQ(out.nPcmBytes, 400);
    adpcmDecClose(h);
    EXPECT_EQ(Decode(data, 100, 6).size(), 600u);
}

// Hostile headers: IMA step indices out of range are clamped, an unknown Microsoft
// coefficient set refuses its block (the others still decode), predictors saturate.
TEST(Adpcm, HostileHeadersAndSaturation)
{
    // Index 100 acts as 88 and -5 as 0.
    for (auto [index, as] : {std::pair{100, 88}, std::pair{-5, 0}}) {
        const std::vector<uint8_t> a = {0, 0, uint8_t(int8_t(index)), 0, 0x11, 0x22};
        const std::vector<uint8_t> b = {0, 0, uint8_t(as), 0, 0x11, 0x22};
        EXPECT_EQ(Decode(a, 6, 0), Decode(b, 6, 0));
    }
    // Nibble 7 at index 88 from 32000 stays at 32767 until a negative nibble.
    const std::vector<int16_t> sat = Decode({0x00, 0x7D, 88, 0, 0x77, 0x77, 0x0F}, 7, 0);
    ASSERT_EQ(sat.size(), 7u);
    EXPECT_EQ(sat[1], 32767);
    EXPECT_EQ(sat[4], 32767);
    EXPECT_LT(sat[6], 32767);

    void* h = nullptr;
    ASSERT_EQ(adpcmDecOpen(&h), 0);
    std::vector<uint8_t> ms = {7, 16, 0, 0, 0, 0, 0, 0x12, 1, 16, 0, 100, 0, 50, 0, 0x12};
    std::vector<int16_t> pcm(16);
    ADPCM_DEC_INPUT in{ms.data(), 16, 8, 5};
    ADPCM_DEC_OUTPUT out{reinterpret_cast<uint8_t*>(pcm.data()), 0, 0, 32, 0};
    EXPECT_EQ(adpcmDecDecode(h, &in, &out), ADPCM_ERR_BAD_BLOCK);
    EXPECT_EQ(out.nPcmBytes, 8);
    // Set 1 predicts 2 * sample1 - sample2: 2 * 100 - 50 + 1 * 16.
    EXPECT_EQ(pcm[0], 50);
    EXPECT_EQ(pcm[1], 100);
    EXPECT_EQ(pcm[2], 166);
    adpcmDecClose(h);

    // A Yamaha step that would grow past the cap stays there: full-scale nibbles saturate.
    const std::vector<int16_t> y = Decode(std::vector<uint8_t>(64, 0x77), 64, 6);
    EXPECT_EQ(y.back(), 32767);
}

TEST(Adpcm, ArgumentErrors)
{
    EXPECT_EQ(std::string(adpcmGetVersion()).rfind("68019.\n", 0), 0u);
    EXPECT_EQ(adpcmDecOpen(nullptr), ADPCM_ERR_HANDLE);
    EXPECT_EQ(adpcmDecClose(nullptr), ADPCM_ERR_HANDLE);
    void* h = nullptr;
    ASSERT_EQ(adpcmDecOpen(&h), 0);
    uint8_t data[16] = {};
    int16_t pcm[64];
    ADPCM_DEC_INPUT in{data, 16, 16, 7};
    ADPCM_DEC_OUTPUT out{reinterpret_cast<uint8_t*>(pcm), 0, 0, 128, 0};
    EXPECT_EQ(adpcmDecDecode(nullptr, &in, &out), ADPCM_ERR_ARG);
    EXPECT_EQ(adpcmDecDecode(h, nullptr, &out), ADPCM_ERR_ARG);
    EXPECT_EQ(adpcmDecDecode(h, &in, nullptr), ADPCM_ERR_ARG);
    EXPECT_EQ(adpcmDecDecode(h, &in, &out), ADPCM_ERR_FORMAT);
    in.nFormat = 5;
    in.nBlockSize = 6;  // shorter than the header
    EXPECT_EQ(adpcmDecDecode(h, &in, &out), ADPCM_ERR_BLOCK);
    in.nBlockSize = 16;
    in.pData = nullptr;
    EXPECT_EQ(adpcmDecDecode(h, &in, &out), ADPCM_ERR_ARG);
    EXPECT_EQ(adpcmDecClose(h), 0);
}
}  // namespace AdpcmTest_cpp
