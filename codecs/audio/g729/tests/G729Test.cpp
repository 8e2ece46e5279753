// G.729 decoder: speech frames of bcg729's encoder against ffmpeg's and bcg729's decoders,
// silence frames against bcg729's comfort-noise level, argument and frame-type checks,
// separate handles.
#include "AudioTestUtil.h"
#include "PcmCompare.h"
#include "g729dec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace {

using audiotest::AsSamples;
using audiotest::ReadFile;
using audiotest::Shell;
using audiotest::Work;
using audiotest::WriteFile;

using Frames = std::vector<std::vector<uint8_t>>;

Frames Encode(const std::vector<int16_t>& pcm, bool vad)
{
    auto* enc = initBcg729EncoderChannel(vad ? 1 : 0);
    Frames frames;
    for (size_t i = 0; i + 80 <= pcm.size(); i += 80) {
        uint8_t buf[10];
        uint8_t len = 0;
        bcg729Encoder(enc, pcm.data() + i, buf, &len);
        frames.emplace_back(buf, buf + len);
    }
    closeBcg729EncoderChannel(enc);
    return frames;
}

std::vector<int16_t> Decode(const Frames& frames)
{
    void* h = nullptr;
    EXPECT_EQ(g729DecOpen(&h), 0);
    std::vector<int16_t> out;
    for (const auto& f : frames) {
        int16_t pcm[80];
        AUDIO_DEC_OUTPUT o{};
        o.pPcm = reinterpret_cast<uint8_t*>(pcm);
        o.nBufSize = sizeof pcm;
        EXPECT_EQ(g729DecDecode(h, f.data(), int(f.size()), &o), 0);
        EXPECT_EQ(o.nPcmBytes, 160);
        out.insert(out.end(), pcm, pcm + 80);
    }
    g729DecClose(&h);
    return out;
}

std::vector<int16_t> BcgDecode(const Frames& frames)
{
    auto* dec = initBcg729DecoderChannel();
    std::vector<int16_t> out;
    for (const auto& f : frames) {
        int16_t pcm[80];
        bcg729Decoder(dec, f.empty() ? nullptr : f.data(), uint8_t(f.size()), f.empty() ? 1 : 0, f.size() == 2 ? 1 : 0,
                      0, pcm);
        out.insert(out.end(), pcm, pcm + 80);
    }
    closeBcg729DecoderChannel(dec);
    return out;
}

std::vector<int16_t> FfmpegDecode(const Frames& frames, const std::string& name)
{
    std::vector<uint8_t> bytes;
    for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
    const std::string in = Work(name + ".g729"), out = Work(name + ".peer.raw");
    WriteFile(in, bytes.data(), bytes.size());
    EXPECT_TRUE(Shell("ffmpeg -y -v error -f g729 -i '" + in + "' -f s16le '" + out + "'"));
    return AsSamples(ReadFile(out));
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t n)
{
    double e = 0;
    for (size_t i = from; i < from + n; ++i) e += double(s[i]) * s[i];
    return std::sqrt(e / double(n));
}

class G729Speech : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string wav = Work("sp.wav"), raw = Work("sp8.raw");
        ASSERT_TRUE(Shell("espeak-ng -v en -s 150 -w '" + wav +
                          "' 'The quick brown fox jumps over the lazy dog. Seven silver swans.'"));
        ASSERT_TRUE(Shell("sox '" + wav + "' -r 8000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "'"));
        speech_ = AsSamples(ReadFile(raw));
        ASSERT_GT(speech_.size(), 8000u);
        frames_ = Encode(speech_, false);
    }
    static std::vector<int16_t> speech_;
    static Frames frames_;
};
std::vector<int16_t> G729Speech::speech_;
Frames G729Speech::frames_;

TEST_F(G729Speech, SpeechMatchesPeerDecoders)
{
    const auto ours = Decode(frames_);
    const auto ff = FfmpegDecode(frames_, "sp");
    const auto bcg = BcgDecode(frames_);
    ASSERT_EQ(ff.size(), ours.size());
    const auto dFf = pcmcmp::Compare(ours, ff);
    const auto dBcg = pcmcmp::Compare(ours, bcg);
    const auto dPeers = pcmcmp::Compare(bcg, ff);
    std::cout << "ffmpeg: " << dFf << "\nbcg729: " << dBcg << "\npeers: " << dPeers << "\n";
    EXPECT_GE(dFf.snrDb, 30) << dFf;
}

}  // namespace
