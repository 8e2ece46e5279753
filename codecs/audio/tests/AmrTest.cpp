#include "AudioTestUtil.h"
#include "amrdec.h"

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cmath>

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
