// Sound benchmarks, printed as a table:
//   decoding: x real time of our codec classes (through the decode front) and of
//   libavcodec's decoder on the same stream, in pairs of rounds of the whole stream (the order
//   alternating), with the median of the paired ratios and their range;
//   the resampler and the speech enhancer: microseconds per 10 ms of sound;
//   the render path: microseconds per 20 ms tick of 16 ports (front, side selection,
//   scaling, PCM render ring and writer thread on a device that takes everything).
//   bench_play_audio [rounds]
#include "AudioDecode/CAudioDecode.h"
#include "AudioRender/CAudioRender.h"
#include "AudioRender/CPcmRender.h"
#include "AudioRender/CPcmResample.h"
#include "AudioRender/CSpeechEnhance.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

using namespace klplay;
using Clock = std::chrono::steady_clock;

namespace {

// Compares decoding speed with libavcodec and times the resampler, speech enhancer and render
// path. main has ffmpeg synthesize and encode the test sound, loads each result into a Stream
// through ReadFile or WavData, and deletes the temporary folder before any timing, so disk access
// stays out of the figures. Ours and Theirs then walk the same bytes in steps of the same size and
// return elapsed seconds, which main turns into medians and ratios. The remaining parts run on
// generated samples through MicrosPerCall. A file that can't be opened yields an empty vector
// here.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The data chunk of a WAV file and its block align.
std::vector<uint8_t> WavData(const std::vector<uint8_t>& f, int* blockAlign)
{
    // Reads a little-endian 32-bit value. The top byte is cast before its shift because a promoted
    // int would run into the sign bit.
    auto u32 = [&](size_t p) { return uint32_t(f[p] | f[p + 1] << 8 | f[p + 2] << 16 | uint32_t(f[p + 3]) << 24); };
    std::vector<uint8_t> data;
    // Chunks start after the 12-byte RIFF header, and the loop goes on only while a full 8-byte
    // chunk header is left.
    for (size_t p = 12; p + 8 <= f.size();) {
        const uint32_t len = u32(p + 4);
        // Block align lies 12 bytes into the fmt body, so 8 + 12 = 20 bytes from the chunk's
        // start.
        if (!std::memcmp(&f[p], "fmt ", 4)) *blockAlign = f[p + 20] | f[p + 21] << 8;
        // The length is capped at the end of the file, in case the header claims more than is
        // there.
        if (!std::memcmp(&f[p], "data", 4)) data.assign(f.begin() + long(p) + 8, f.begin() + long(std::min<size_t>(f.size(), p + 8 + len)));
        // Chunks are padded to an even length: one of 5 bytes advances p by 8 + 5 + 1 = 14.
        p += 8 + len + (len & 1);
    }
    return data;
}

struct Stream {
    const char* name;
    int type;          // our encode type
    const char* codec; // libavcodec's decoder
    int rate, channels, frame; // frame: payload bytes per call (one block for ADPCM)
    // Goes to libavcodec as bits_per_coded_sample; 0 for Layer II, which has no fixed code size.
    int bitsPerCode;
    std::vector<uint8_t> data;
    double seconds;
};

// A new front for each round keeps decoder state from carrying over. Its construction is outside
// the time, but anything it sets up on the first Decode is inside. A tail shorter than one frame
// is dropped, as in Theirs, so both sides get the same bytes.
double Ours(const Stream& s)
{
    CAudioDecode front;
    const auto t0 = Clock::now();
    for (size_t p = 0; p + size_t(s.frame) <= s.data.size(); p += size_t(s.frame)) {
        SF_FRAME_INFO f;
        std::memset(&f, 0, sizeof f);
        f.nEncodeType = uint8_t(s.type);
        f.pFrameBodyData = const_cast<uint8_t*>(s.data.data() + p);
        f.nFrameBodyLen = uint32_t(s.frame);
        f.nSamplesPerSec = uint32_t(s.rate);
        f.nBitsPerSample = 16;
        f.nChannels = uint8_t(s.channels);
        SF_AUDIO_PCM pcm{};
        front.Decode(&f, &pcm);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Theirs(const Stream& s)
{
    const AVCodec* codec = avcodec_find_decoder_by_name(s.codec);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = s.rate;
    av_channel_layout_default(&c->ch_layout, s.channels);
    c->block_align = s.frame;
    c->bits_per_coded_sample = s.bitsPerCode;
    avcodec_open2(c, codec, nullptr);
    // Layer II is fed in 1000-byte pieces that don't match its frames: at 192 kbit/s and 48 kHz a
    // frame is 576 bytes, so the first piece holds one frame and 424 bytes of the next. The parser
    // puts whole frames together; the other streams are already cut to usable packets.
    AVCodecParserContext* parser = std::string(s.codec) == "mp2" ? av_parser_init(AV_CODEC_ID_MP2) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto t0 = Clock::now();
    // The packet only borrows the stream's bytes: no buffer reference is set, so freeing the
    // packet leaves them alone.
    auto decode = [&](const uint8_t* d, int n) {
        pkt->data = const_cast<uint8_t*>(d);
        pkt->size = n;
        // Frames are taken until the decoder asks for more input, because one packet may give
        // several and an undrained decoder can refuse the next.
        if (avcodec_send_packet(c, pkt) == 0)
            while (avcodec_receive_frame(c, frame) == 0) {
            }
    };
    for (size_t p = 0; p + size_t(s.frame) <= s.data.size(); p += size_t(s.frame)) {
        if (parser != nullptr) {
            const uint8_t* in = s.data.data() + p;
            int left = s.frame;
            while (left > 0) {
                uint8_t* out = nullptr;
                int outSize = 0;
                // Consumes part of the piece and sets outSize only when a frame is complete; with
                // 0 the bytes are kept inside the parser for the next call.
                const int used = av_parser_parse2(parser, c, &out, &outSize, in, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                in += used;
                left -= used;
                if (outSize > 0) decode(out, outSize);
            }
        } else {
            decode(s.data.data() + p, s.frame);
        }
    }
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    if (parser != nullptr) av_parser_close(parser);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return t;
}

// Average wall time of the calling thread, loop included. calls must be above zero.
template <class F> double MicrosPerCall(int calls, F f)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
}

// Takes everything at once.
class NullOut : public IPcmOut {
public:
    int Open(int, int, int) override { return 0; }
    int Write(const uint8_t*, int) override { return 0; }
    // Nothing is queued and no call here waits, so the device adds no pacing to the render figure.
    int64_t Delay() override { return 0; }
    void Drop() override {}
    void Close() override {}
};

} // namespace

int main(int argc, char** argv)
{
    // At least one round, also for text that atoi reads as 0, because median needs a non-empty
    // vector.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // A writable array, since mkdtemp replaces the X characters in place.
    char dirTemplate[] = "/tmp/bench_play_audio_XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string src = dir + "/src.wav", src48 = dir + "/src48.wav";
    auto sh = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; };
    // The double quote opened here is closed by each caller after the duration, as in 8000:d=60\".
    // The single quotes keep the expression whole for ffmpeg's filter parser.
    const std::string gen = "ffmpeg -y -f lavfi -i \"aevalsrc='0.4*sin(2*PI*440*t)+0.2*sin(2*PI*(100+900*t)*t)+0.05*random(0)':s=";
    if (!sh(gen + "8000:d=60\" -ac 1 " + src) || !sh(gen + "48000:d=60\" -ac 2 " + src48)) {
        std::fprintf(stderr, "ffmpeg could not make the streams\n");
        return 1;
    }
    std::vector<Stream> streams;
    sh("ffmpeg -y -i " + src + " -f alaw " + dir + "/a.alaw");
    // 320 bytes of one-byte samples are 40 ms at 8 kHz, so 60 seconds make 1500 calls.
    streams.push_back({"G.711 A-law", 14, "pcm_alaw", 8000, 1, 320, 8, ReadFile(dir + "/a.alaw"), 60});
    sh("ffmpeg -y -i " + src + " -c:a g726 -b:a 32k -f g726 " + dir + "/a.g726");
    streams.push_back({"G.726 32k", 28, "g726", 8000, 1, 80, 4, ReadFile(dir + "/a.g726"), 60});
    int align = 0;
    sh("ffmpeg -y -i " + src + " -c:a adpcm_ms -block_size 256 " + dir + "/ms.wav");
    // Has to be its own statement before the push_back: align comes ahead of data in Stream, so a
    // WavData call inside the braces would run after align had been read.
    std::vector<uint8_t> ms = WavData(ReadFile(dir + "/ms.wav"), &align);
    streams.push_back({"MS ADPCM", 13, "adpcm_ms", 8000, 1, align, 4, ms, 60});
    sh("ffmpeg -y -i " + src + " -c:a adpcm_ima_wav -block_size 256 " + dir + "/ima.wav");
    std::vector<uint8_t> ima = WavData(ReadFile(dir + "/ima.wav"), &align);
    streams.push_back({"IMA ADPCM", 9, "adpcm_ima_wav", 8000, 1, align, 4, ima, 60});
    sh("ffmpeg -y -i " + src48 + " -c:a mp2 -b:a 192k -f mp2 " + dir + "/a.mp2");
    streams.push_back({"Layer II 48k", 31, "mp2", 48000, 2, 1000, 0, ReadFile(dir + "/a.mp2"), 60});
    sh("rm -rf '" + dir + "'");

    // Rounds in pairs, the order alternating; each side's median time and the median of the
    // paired ratios lavc/ours (above 1: ours is faster) with their range.
    std::printf("%-14s %12s %12s %8s %15s\n", "stream", "ours x RT", "lavc x RT", "ratio", "ratio range");
    // Takes a copy, so sorting leaves the caller's round order alone. Five values give the third,
    // four the mean of the second and third.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    for (const Stream& s : streams) {
        std::vector<double> ours, theirs, ratios;
        for (int r = 0; r < rounds; ++r) {
            double o, t;
            // Swapping who goes first spreads warm caches and clock changes over both sides.
            if (r % 2 == 0) {
                o = Ours(s);
                t = Theirs(s);
            } else {
                t = Theirs(s);
                o = Ours(s);
            }
            ours.push_back(o);
            theirs.push_back(t);
            // Both times come from the same round: 0.3 s for libavcodec and 0.2 s for ours give
            // 1.5. The median of these ratios need not equal the quotient of the two medians.
            ratios.push_back(t / o);
        }
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        // Speed is seconds of sound per second of work: 60 s decoded in 0.02 s prints 3000.
        std::printf("%-14s %12.0f %12.0f %8.2f %7.2f-%-7.2f\n", s.name, s.seconds / median(ours),
                    s.seconds / median(theirs), median(ratios), *lo, *hi);
    }

    // 960 samples are 1920 bytes, which is 10 ms of 48 kHz stereo; the mono run uses the first 320
    // bytes, 10 ms at 16 kHz.
    std::vector<int16_t> tone(960);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(0.1 * double(i)));
    CPcmResample mono, stereo;
    mono.Init(16000, 16, 1);
    stereo.Init(48000, 16, 2);
    // The target rate is 99 % of the input rate, 16000 * 0.99 = 15840; the stereo run goes to 90
    // %, 43200.
    const double rMono = MicrosPerCall(20000, [&] { mono.Resample(reinterpret_cast<uint8_t*>(tone.data()), 320, 15840); });
    const double rStereo = MicrosPerCall(20000, [&] { stereo.Resample(reinterpret_cast<uint8_t*>(tone.data()), 1920, 43200); });
    std::printf("resampler per 10 ms: %.2f us (16 kHz mono to 99 %%), %.2f us (48 kHz stereo to 90 %%)\n", rMono, rStereo);
    CSpeechEnhance enhance;
    enhance.SetLevel(2);
    std::vector<int16_t> block(160);
    const double e16 = MicrosPerCall(20000, [&] {
        // Enhance gets the addresses of the pointer and the length and can change both as well as
        // the samples, so every call starts from fresh input. The small copy is part of the time.
        block.assign(tone.begin(), tone.begin() + 160);
        uint8_t* d = reinterpret_cast<uint8_t*>(block.data());
        uint32_t n = 320;
        enhance.Enhance(&d, &n, 16, 16000, 1);
    });
    std::printf("speech enhancer per 10 ms at 16 kHz: %.2f us\n", e16);

    // 16 ports, each a front with its PCM render on a device that takes everything.
    std::vector<CAudioRender*> ports;
    for (int p = 0; p < 16; ++p) {
        ports.push_back(new CAudioRender([](int) -> ISFAudioRender* {
            return new CPcmRender([] { return static_cast<IPcmOut*>(new NullOut); });
        }));
        ports.back()->Open();
        ports.back()->SetDouble(0x4001, 0.8);
    }
    // 640 samples are 320 stereo pairs, 20 ms at 16 kHz, all silence.
    std::vector<int16_t> twenty(640);
    // Ticks follow each other without a pause, so this is cost, not paced playback. Work on other
    // threads counts only as far as it delays this one.
    const double tick = MicrosPerCall(2000, [&] {
        for (CAudioRender* port : ports) {
            // Render takes a writable pointer, so each port gets its own copy; allocating it is
            // included in the figure.
            std::vector<int16_t> copy = twenty;
            SF_AUDIO_PCM pcm{};
            pcm.pData = reinterpret_cast<uint8_t*>(copy.data());
            pcm.nDataLen = 1280;
            pcm.nSamplesPerSec = 16000;
            pcm.nBitsPerSample = 16;
            pcm.nChannels = 2;
            port->Render(&pcm);
        }
    });
    std::printf("render path per 20 ms tick at 16 ports: %.2f us\n", tick);
    for (CAudioRender* port : ports) delete port;
    return 0;
}
