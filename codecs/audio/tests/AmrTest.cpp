#include "AudioTestUtil.h"
#include "AmrHoming.h"
#include "amrdec.h"

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cmath>

// This file's own names, apart from the other test sources built with it.
namespace AmrTest_cpp {
using namespace audiotest;
namespace {

// opencore's encoder over a sweep, the mode changing every frame; the frames back to back.
std::vector<std::vector<uint8_t>> EncodeFrames(int count)
{
    void* enc = Encoder_Interface_init(0);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < count; ++f) {
        short speech[160];
        for (int i = 0; i < 160; ++i) {
            const double t = (f * 160 + i) / 8000.0;
            speech[i] = short(9000 * std::sin(2 * M_PI * (200 + 600 * t) * t));
        }
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(enc, Mode(f % 8), speech, out, 0);
        frames.emplace_back(out, out + n);
    }
    Encoder_Interface_exit(enc);
    return frames;
}

// Our library fed in pieces cycling through `pieces` (each call gets the rest of a piece
// until it is used up); the first piece holds at least the 6 bytes the first call needs.
std::vector<int16_t> Ours(const std::vector<uint8_t>& stream, std::vector<int> pieces)
{
    void* h = amrDecOpen();
    EXPECT_NE(h, nullptr);
    std::vector<int16_t> all;
    size_t pos = 0;
    for (size_t k = 0; pos < stream.size(); ++k) {
        const int want = k == 0 ? std::max(6, pieces[0]) : pieces[k % pieces.size()];
        const int piece = int(std::min<size_t>(size_t(want), stream.size() - pos));
        int used = 0;
        while (used < piece) {
            int16_t out[160];
            int produced = -1;
            const int n = amrDecDecode(h, stream.data() + pos + used, piece - used, out, &produced);
            EXPECT_GT(n, 0);
            if (n <= 0) return all;
            used += n;
            all.insert(all.end(), out, out + produced / 2);
        }
        pos += size_t(piece);
    }
    amrDecClose(h);
    return all;
}

}  // namespace

// opencore's stream, with and without the magic, cut anywhere: the same PCM as opencore's
// decoder given whole frames.
TEST(AmrDecoder, CutAnywhereEqualsWholeFrames)
{
    const auto frames = EncodeFrames(64);
    std::vector<uint8_t> bare;
    std::vector<int16_t> expect;
    void* dec = Decoder_Interface_init();
    for (const auto& f : frames) {
        bare.insert(bare.end(), f.begin(), f.end());
        short out[160];
        Decoder_Interface_Decode(dec, f.data(), out, 0);
        expect.insert(expect.end(), out, out + 160);
    }
    Decoder_Interface_exit(dec);
    std::vector<uint8_t> magic = {'#', '!', 'A', 'M', 'R', '\n'};
    magic.insert(magic.end(), bare.begin(), bare.end());
    for (const auto& pieces : std::vector<std::vector<int>>{{100000}, {1}, {7, 20, 33, 2}, {32}, {6, 31, 13}}) {
        EXPECT_EQ(Ours(magic, pieces), expect) << pieces[0];
        EXPECT_EQ(Ours(bare, pieces), expect) << pieces[0];
    }
}

TEST(AmrDecoder, MagicSplitFramesNoDataAndErrors)
{
    void* h = amrDecOpen();
    int16_t out[160];
    int produced = -1;
    const uint8_t magic[] = "#!AMR\n";
    EXPECT_EQ(amrDecDecode(h, magic, 6, out, &produced), 6);
    EXPECT_EQ(produced, 0);
    // A 12.2 kbit/s frame (header 0x3C, 31 bytes) split 20 + 12.
    std::vector<uint8_t> frame(32, 0x55);
    frame[0] = 0x3C;
    EXPECT_EQ(amrDecDecode(h, frame.data(), 20, out, &produced), 20);
    EXPECT_EQ(produced, 0);
    EXPECT_EQ(amrDecDecode(h, frame.data() + 20, 12, out, &produced), 12);
    EXPECT_EQ(produced, 320);
    // Frame type 15: no data, one byte.
    const uint8_t none = 0x7C;
    EXPECT_EQ(amrDecDecode(h, &none, 1, out, &produced), 1);
    EXPECT_EQ(produced, 320);
    EXPECT_EQ(amrDecDecode(h, frame.data(), 0, out, &produced), -4);
    EXPECT_EQ(amrDecDecode(nullptr, frame.data(), 3, out, &produced), -1);
    amrDecClose(h);
    // The first call of a stream needs 6 bytes; without the magic the first frame decodes.
    h = amrDecOpen();
    EXPECT_EQ(amrDecDecode(h, frame.data(), 5, out, &produced), -5);
    EXPECT_EQ(amrDecDecode(h, frame.data(), 32, out, &produced), 32);
    EXPECT_EQ(produced, 320);
    amrDecClose(h);
}

// Reserved frame types (9-14) between speech frames: each decodes as no data (one header
// byte, 320 bytes out), and the speech after them still decodes.
TEST(AmrDecoder, ReservedFrameTypesAreNoData)
{
    const auto frames = EncodeFrames(4);
    std::vector<uint8_t> stream;
    for (int t = 9; t <= 14; ++t) {
        stream.insert(stream.end(), frames[size_t(t % 4)].begin(), frames[size_t(t % 4)].end());
        stream.push_back(uint8_t((t << 3) | 4));
    }
    void* h = amrDecOpen();
    size_t pos = 0;
    int decoded = 0;
    while (pos < stream.size()) {
        int16_t out[160];
        int produced = 0;
        const int n = amrDecDecode(h, stream.data() + pos, int(stream.size() - pos), out, &produced);
        ASSERT_GT(n, 0);
        EXPECT_EQ(produced, 320);
        pos += size_t(n);
        ++decoded;
    }
    EXPECT_EQ(decoded, 12);
    amrDecClose(h);
}

namespace {

// What opencore's encoder makes of the encoder homing frame (160 samples of 0x0008) from
// its home state, in `mode`.
std::vector<uint8_t> HomingFrame(int mode)
{
    void* enc = Encoder_Interface_init(0);
    short ehf[160];
    std::fill(ehf, ehf + 160, short(8));
    unsigned char out[64];
    const int n = Encoder_Interface_Encode(enc, Mode(mode), ehf, out, 0);
    Encoder_Interface_exit(enc);
    return std::vector<uint8_t>(out, out + n);
}

// Speech frames of one mode (a sweep from the encoder's home state).
std::vector<std::vector<uint8_t>> SpeechFrames(int mode, int count, double f0)
{
    void* enc = Encoder_Interface_init(0);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < count; ++f) {
        short speech[160];
        for (int i = 0; i < 160; ++i) {
            const double t = (f * 160 + i) / 8000.0;
            speech[i] = short(7000 * std::sin(2 * M_PI * (f0 + 300 * t) * t) + 2000 * std::sin(2 * M_PI * 3 * f0 * t));
        }
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(enc, Mode(mode), speech, out, 0);
        frames.emplace_back(out, out + n);
    }
    Encoder_Interface_exit(enc);
    return frames;
}

// Our library given whole frames, one call each: 160 samples per frame.
std::vector<std::vector<int16_t>> DecodeEach(const std::vector<std::vector<uint8_t>>& frames)
{
    void* h = amrDecOpen();
    std::vector<std::vector<int16_t>> pcm;
    for (const auto& f : frames) {
        int16_t out[160];
        int produced = 0;
        EXPECT_EQ(amrDecDecode(h, f.data(), int(f.size()), out, &produced), int(f.size()));
        EXPECT_EQ(produced, 320);
        pcm.emplace_back(out, out + 160);
    }
    amrDecClose(h);
    return pcm;
}

// opencore's decoder alone, from its home state.
std::vector<std::vector<int16_t>> Fresh(const std::vector<std::vector<uint8_t>>& frames)
{
    void* dec = Decoder_Interface_init();
    std::vector<std::vector<int16_t>> pcm;
    for (const auto& f : frames) {
        short out[160];
        Decoder_Interface_Decode(dec, f.data(), out, 0);
        pcm.emplace_back(out, out + 160);
    }
    Decoder_Interface_exit(dec);
    return pcm;
}

const std::vector<int16_t> kEhf(160, 8);

}  // namespace

// The decoder homing frame of every mode, as opencore's encoder makes it, unpacks through the
// frame bit order into the homing parameters the standard lists.
TEST(AmrHoming, EncoderHomingFramesUnpackToTheStandardsParameters)
{
    for (int mode = 0; mode < amrnb::kModes; ++mode) {
        const auto frame = HomingFrame(mode);
        ASSERT_EQ(frame[0] >> 3, mode);
        int16_t params[amrnb::kMaxParams];
        const int n = amrnb::UnpackParams(mode, frame.data() + 1, params);
        ASSERT_EQ(n, amrnb::kModeBits[mode].params);
        EXPECT_EQ(std::vector<int16_t>(params, params + n),
                  std::vector<int16_t>(amrnb::HomingParams(mode), amrnb::HomingParams(mode) + n))
            << "mode " << mode;
        EXPECT_TRUE(amrnb::IsHomingFrame(mode, params, false));
        // A speech frame is no homing frame.
        const auto speech = SpeechFrames(mode, 3, 220);
        amrnb::UnpackParams(mode, speech[2].data() + 1, params);
        EXPECT_FALSE(amrnb::IsHomingFrame(mode, params, true)) << "mode " << mode;
    }
}

// In every mode: a homing frame as the first frame and the second of two homing frames in a
// row give the encoder homing frame; speech after a homing frame decodes exactly as from a
// fresh decoder, though other speech came before it.
TEST(AmrHoming, HomingFramesGiveEightsAndResetTheDecoder)
{
    for (int mode = 0; mode < amrnb::kModes; ++mode) {
        SCOPED_TRACE(mode);
        const auto dhf = HomingFrame(mode);
        const auto before = SpeechFrames(mode, 6, 150);
        const auto after = SpeechFrames(mode, 8, 260);
        std::vector<std::vector<uint8_t>> stream = {dhf};
        stream.insert(stream.end(), before.begin(), before.end());
        stream.push_back(dhf);
        stream.push_back(dhf);
        stream.insert(stream.end(), after.begin(), after.end());
        const auto pcm = DecodeEach(stream);
        EXPECT_EQ(pcm[0], kEhf);
        EXPECT_NE(pcm[before.size() + 1], kEhf); // decoded: the decoder was not homed
        EXPECT_EQ(pcm[before.size() + 2], kEhf);
        const auto fresh = Fresh(after);
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(pcm[before.size() + 3 + i], fresh[i]) << i;
        // Once only: speech then a single homing frame, then speech.
        stream.erase(stream.begin() + long(before.size()) + 2);
        const auto once = DecodeEach(stream);
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(once[before.size() + 2 + i], fresh[i]) << i;
    }
}

// The homing frames of two modes in a row; a frame whose first subframe alone is the homing
// frame's counts as one only after a homing frame.
TEST(AmrHoming, ModeChangeAndFirstSubframeTest)
{
    const auto speech = SpeechFrames(7, 4, 180);
    auto pcm = DecodeEach({speech[0], HomingFrame(7), HomingFrame(0), speech[1]});
    EXPECT_EQ(pcm[2], kEhf);
    // The MR122 homing frame with its last bit (part of the fourth subframe) flipped.
    auto partial = HomingFrame(7);
    partial.back() ^= 0x10;
    int16_t params[amrnb::kMaxParams];
    amrnb::UnpackParams(7, partial.data() + 1, params);
    ASSERT_TRUE(amrnb::IsHomingFrame(7, params, true));
    ASSERT_FALSE(amrnb::IsHomingFrame(7, params, false));
    pcm = DecodeEach({speech[0], speech[1], partial, speech[2]});
    EXPECT_EQ(pcm, Fresh({speech[0], speech[1], partial, speech[2]}));
    pcm = DecodeEach({speech[0], HomingFrame(7), partial, speech[2]});
    EXPECT_EQ(pcm[2], kEhf);
    EXPECT_EQ(pcm[3], Fresh({speech[2]})[0]);
}
}  // namespace AmrTest_cpp
