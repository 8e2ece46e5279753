// Decoding streams that lame and ffmpeg make, against two independent decoders.
#include "Mp3TestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace Mp3ReferenceTest_cpp {
using namespace mp3test;
namespace {

// Encodes one synthetic three-second source with several encoder settings, decodes each result
// with two reference decoders and holds our decoder to both. The suite setup runs the external
// tools once and fills a static list that the tests only read; a failing command ends the setup at
// that point. One test measures the distance to the references, the other compares our decoder
// with itself under different input cuttings and output sizes, where the samples have to be
// identical.
struct Stream {
    std::string name;
    std::vector<uint8_t> data;
    std::vector<double> floatRef;   // ffmpeg's floating-point decoder, scaled to 16 bits
    std::vector<int16_t> mpg123Ref;
    int sampleRate, channels;
};

class Mp3Reference : public ::testing::Test {
protected:
    // A function-local static, so the list outlives the fixture object that gtest makes anew for
    // each test.
    static std::vector<Stream>& streams()
    {
        static std::vector<Stream> s;
        return s;
    }
    static void SetUpTestSuite()
    {
        // Tones, a sweep, noise and clicks: short blocks, joint stereo and large values.
        const std::string src = Work("src.wav");
        ASSERT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)+0.2*sin(2*PI*(100+4000*t)*t)"
                          "+0.3*lt(mod(t,0.5),0.004)*random(0)|0.4*sin(2*PI*660*t)+0.1*random(1)+0.4*lt(mod(t+0.2,0.7),0.003)':"
                          "s=44100:d=3\" " + src));
        // Each command ends in a space because the output path is appended to it. The switches -t
        // and -write_xing 0 keep out the encoder's info frame, which a peer could skip or use to
        // trim samples, upsetting the length comparison.
        struct Make {
            std::string name, cmd;
            int rate, ch;
        } makes[] = {
            {"lame 128k joint stereo", "lame --quiet -t -b 128 -m j " + src + " ", 44100, 2},
            {"lame V2", "lame --quiet -t -V 2 " + src + " ", 44100, 2},
            {"lame mono 64k", "lame --quiet -t -m m -b 64 " + src + " ", 44100, 1},
            {"lame MPEG-2 22.05k", "lame --quiet -t --resample 22.05 -b 64 " + src + " ", 22050, 2},
            {"lame MPEG-2 16k mono", "lame --quiet -t --resample 16 -m m -b 32 " + src + " ", 16000, 1},
            {"lame MPEG-2.5 11.025k", "lame --quiet -t --resample 11.025 -b 32 " + src + " ", 11025, 2},
            {"lame MPEG-2.5 8k", "lame --quiet -t --resample 8 -b 16 " + src + " ", 8000, 2},
            {"ffmpeg 128k tags", "ffmpeg -y -v error -i " + src + " -c:a libmp3lame -b:a 128k -write_xing 0 "
                                 "-id3v2_version 3 -write_id3v1 1 -metadata title=probe -f mp3 ", 44100, 2},
            {"ffmpeg 48k stereo 320k", "ffmpeg -y -v error -i " + src + " -ar 48000 -c:a libmp3lame -b:a 320k "
                                       "-joint_stereo 0 -write_xing 0 -id3v2_version 0 -f mp3 ", 48000, 2},
        };
        int k = 0;
        for (const Make& m : makes) {
            const std::string file = Work("s" + std::to_string(k++) + ".mp3");
            ASSERT_TRUE(Shell(m.cmd + file)) << m.name;
            Stream s{m.name, ReadFile(file), {}, {}, m.rate, m.ch};
            ASSERT_TRUE(Shell("ffmpeg -y -v error -c:a mp3float -i " + file + " -f f32le " + file + ".f32"));
            s.floatRef = F32(ReadFile(file + ".f32"));
            // mpg123 -s writes raw samples to standard output, which Shell would discard.
            ASSERT_TRUE(ShellTo("mpg123 -q -s " + file, file + ".s16"));
            s.mpg123Ref = S16(ReadFile(file + ".s16"));
            // Guards against a reference that decoded to next to nothing, against which a
            // comparison would prove little.
            ASSERT_GT(s.floatRef.size(), 10000u) << m.name;
            streams().push_back(std::move(s));
        }
    }
};

void ExpectClose(const Stream& s, const std::vector<int16_t>& ours, const std::vector<double>& ref, const char* peer)
{
    // Both peers decode every frame from the first; so do we (no frame refers to earlier
    // main data at a stream's start).
    EXPECT_EQ(ours.size(), ref.size()) << s.name << " vs " << peer;
    // Compare stops at the shorter input, so a difference in length shows only in the check above.
    const Diff d = Compare(ours, ref);
    EXPECT_LE(d.rms, 1.0) << s.name << " vs " << peer << ": SNR " << d.snr << " dB, first mismatch " << d.firstMismatch;
    EXPECT_LE(d.peak, 8.0) << s.name << " vs " << peer << ": first mismatch at " << d.firstMismatch;
    std::printf("%-24s vs %-13s SNR %6.1f dB, RMS %.3f LSB, peak %.0f LSB\n", s.name.c_str(), peer, d.snr, d.rms, d.peak);
}

TEST_F(Mp3Reference, MatchesFloatDecoderAndMpg123)
{
    for (const Stream& s : streams()) {
        // One call takes the whole file: even 3 s of 48 kHz stereo is 576000 bytes of PCM, well
        // within the default room of 2 MiB.
        const Decoded d = Decode(s.data, 0);
        EXPECT_EQ(d.sampleRate, s.sampleRate) << s.name;
        EXPECT_EQ(d.channels, s.channels) << s.name;
        EXPECT_EQ(d.bits, 16);
        EXPECT_EQ(d.bytesPerSample, 2 * s.channels);
        ExpectClose(s, d.pcm, s.floatRef, "float decoder");
        ExpectClose(s, d.pcm, ToDouble(s.mpg123Ref), "mpg123");
    }
}

TEST_F(Mp3Reference, AnyCuttingAndRoomGiveTheSameSamples)
{
    for (const Stream& s : streams()) {
        const std::vector<int16_t> whole = Decode(s.data, 0).pcm;
        EXPECT_EQ(Decode(s.data, 1).pcm, whole) << s.name << " byte by byte";
        // Piece sizes run 1, 2, 3 up to 997 and start over, so cuts fall at shifting places within
        // frames.
        EXPECT_EQ(Decode(s.data, 997).pcm, whole) << s.name << " pieces up to 997";
        // Room for exactly one frame's PCM per call: the rest stays with the caller.
        const int frameBytes = (s.sampleRate >= 32000 ? 1152 : 576) * s.channels * 2;
        const Decoded small = Decode(s.data, 0, frameBytes);
        EXPECT_EQ(small.pcm, whole) << s.name << " one frame of room";
        // Shows that the small room really split the work; with a single call the equality above
        // would say nothing about resuming.
        EXPECT_GT(small.calls, 10) << s.name;
    }
}

}  // namespace
}  // namespace Mp3ReferenceTest_cpp
