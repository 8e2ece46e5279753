// Usage:
//   bench_aac [work folder] [rounds]   makes a 3-minute 44.1 kHz stereo ADTS stream with
//       ffmpeg (128 kbit/s, TNS, M/S and intensity on), checks our samples against
//       ffmpeg's float decode (RMS and peak in LSB), then per round decodes it with ours,
//       libavcodec's `aac` and `aac_fixed` and `faad`, and prints the median x real time.
//   bench_aac ours <file.aac>             one decode of the file with ours (for timing a
//   bench_aac libav <file.aac> <decoder>  whole process); libav with `aac` or `aac_fixed`.
#include "aacdec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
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

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

std::vector<uint8_t> Read(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Decodes the whole stream with ours; returns sample frames per channel and keeps the
// samples when asked.
long Ours(const std::vector<uint8_t>& s, std::vector<int16_t>* keep = nullptr)
{
    void* h = nullptr;
    if (AACDecOpen(&h) != 0) return -1;
    // 65536 bytes hold 16384 stereo sample frames, or 16 AAC frames of 1024. The buffer is reused
    // for each call.
    std::vector<uint8_t> pcm(1 << 16);
    long frames = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm.data();
        out.nBufSize = int(pcm.size());
        const int n = int(std::min<size_t>(4096, s.size() - pos));
        // Progress is judged by the bytes used and the PCM produced, not by the return value.
        AACDecDecode(h, s.data() + pos, n, &out);
        // The channel count can be zero when a call yields no sound, and dividing by it must then
        // be avoided. 4096 bytes of stereo count as 1024.
        if (out.nChannels) frames += out.nPcmBytes / (2 * out.nChannels);
        if (keep) {
            const auto* p = reinterpret_cast<const int16_t*>(pcm.data());
            keep->insert(keep->end(), p, p + out.nPcmBytes / 2);
        }
        // When nothing was consumed, the same bytes would be offered for ever, so decoding ends
        // here.
        if (out.nUsed == 0) break;
        pos += size_t(out.nUsed);
    }
    AACDecClose(&h);
    return frames;
}

// Counts samples per channel like Ours, but does not keep them. A result of -1 means that this
// build of libavcodec has no decoder of that name.
long Libav(const std::vector<uint8_t>& s, const char* name)
{
    const AVCodec* codec = avcodec_find_decoder_by_name(name);
    if (!codec) return -1;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_AAC);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long frames = 0;
    // The parser and decoder may read beyond the data, so the stream is copied into a buffer with
    // zeroed padding. The copy is part of the time measured by main.
    std::vector<uint8_t> buf(s.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(s.begin(), s.end(), buf.begin());
    const uint8_t* p = buf.data();
    int left = int(s.size());
    for (bool flush = false; !flush;) {
        // Once the input is used up, the loop runs one more time with length 0, which makes the
        // parser hand over the last frame it was holding.
        flush = left == 0;
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        p += used;
        left -= used;
        if (outSize > 0) {
            pkt->data = out;
            pkt->size = outSize;
            if (avcodec_send_packet(ctx, pkt) == 0)
                while (avcodec_receive_frame(ctx, frame) == 0) frames += frame->nb_samples;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return frames;
}

// Our samples against ffmpeg's float decode scaled to 16 bits; clipped passages skipped.
bool Check(const std::vector<uint8_t>& s, const std::string& f32)
{
    std::vector<int16_t> ours;
    Ours(s, &ours);
    const auto b = Read(f32);
    // The shorter length bounds the loop; a difference in length still fails the check at the end.
    const size_t n = std::min(ours.size(), b.size() / 4);
    double sum = 0, peak = 0;
    size_t counted = 0;
    for (size_t i = 0; i < n; ++i) {
        float f;
        std::memcpy(&f, b.data() + 4 * i, 4);
        // The scale puts both on the 16-bit range: 0.25 becomes 8192, and a decoded 8193 is then 1
        // LSB off.
        const double r = double(f) * 32768.0;
        // Near full scale our 16-bit samples may be clipped while the float ones go on beyond it,
        // so such samples would show errors that are not the decoder's.
        if (std::fabs(r) >= 32000) continue;
        const double d = std::fabs(ours[i] - r);
        sum += d * d;
        peak = std::max(peak, d);
        ++counted;
    }
    // With no sample to compare, the huge value makes the check fail instead of passing on no
    // evidence.
    const double rms = counted ? std::sqrt(sum / double(counted)) : 1e9;
    std::printf("check against ffmpeg: %zu of %zu samples, RMS %.3f LSB, peak %.2f LSB\n", counted, ours.size(), rms,
                peak);
    return ours.size() == b.size() / 4 && rms <= 0.5 && peak <= 1.5;
}

}  // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_QUIET);
    // These two modes decode once and leave, without making a stream. The exit code is 0 only if
    // at least one sample frame came out.
    if (argc >= 3 && std::strcmp(argv[1], "ours") == 0) return Ours(Read(argv[2])) > 0 ? 0 : 1;
    if (argc >= 4 && std::strcmp(argv[1], "libav") == 0) return Libav(Read(argv[2]), argv[3]) > 0 ? 0 : 1;
    const std::string dir = argc > 1 ? argv[1] : "/tmp/bench_aac";
    // At least one round, since the median needs a value. The folder name goes between single
    // quotes in the shell commands below, so it must not contain one.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string aac = dir + "/music.aac", f32 = dir + "/music.f32";
    // Steady tones, a repeating sweep, noise and 4 ms bursts every half second give the encoder
    // varied material, with different sound in each channel. Noise substitution is off because
    // decoders fill it with their own random values, which Check would count as errors.
    const std::string make =
        "ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.3*sin(2*PI*440*t)+0.15*sin(2*PI*(100+300*mod(t,10))*t)"
        "+0.3*lt(mod(t,0.5),0.004)*sin(2*PI*3000*t)+0.05*random(0)|0.25*sin(2*PI*660*t)+0.1*sin(2*PI*2500*t)"
        "+0.05*random(1)':s=44100:d=180\" -c:a aac -b:a 128k -aac_tns 1 -aac_ms 1 -aac_is 1 -aac_pns 0 -f adts '" +
        aac + "' && ffmpeg -y -v error -c:a aac -i '" + aac + "' -f f32le '" + f32 + "'";
    if (std::system(make.c_str()) != 0) return 1;
    const auto s = Read(aac);
    if (!Check(s, f32)) {
        std::printf("our output does not match: no timing\n");
        return 1;
    }
    const double rate = 44100;
    std::vector<double> ours, fl, fx, faad, vsFixed, vsFloat;
    for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        const long a = Ours(s);
        // Audio seconds over elapsed seconds: 180 s is 7938000 sample frames, and decoding them in
        // 0.5 s gives 360.
        ours.push_back(double(a) / rate / Seconds(t));
        t = Clock::now();
        const long b = Libav(s, "aac");
        fl.push_back(double(b) / rate / Seconds(t));
        t = Clock::now();
        const long c = Libav(s, "aac_fixed");
        // The fixed-point decoder may be absent from libavcodec; its speed and ratio are then
        // recorded as 0, avoiding a division by zero.
        fx.push_back(c > 0 ? double(c) / rate / Seconds(t) : 0);
        vsFixed.push_back(fx.back() > 0 ? ours.back() / fx.back() : 0);
        vsFloat.push_back(ours.back() / fl.back());
        t = Clock::now();
        // This time includes starting the process and reading the file, which the in-process
        // decoders do not pay for. The output is discarded, so our own frame count serves as the
        // length of audio.
        if (std::system(("faad -q -w '" + aac + "' > /dev/null 2>&1").c_str()) != 0) return 1;
        faad.push_back(double(a) / rate / Seconds(t));
    }
    // Takes the vector by value, so sorting leaves the caller's rounds in order.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%-24s %10s %10s %10s %10s   (x real time, median of %d)\n", "stream", "ours", "aac", "aac_fixed",
                "faad", rounds);
    std::printf("%-24s %10.0f %10.0f %10.0f %10.0f\n", "44.1k stereo 128k 180 s", median(ours), median(fl), median(fx),
                median(faad));
    // The like-for-like figure: our fixed-point decoder against libavcodec's fixed-point one.
    std::printf("ours / aac_fixed %.2f, ours / aac %.2f (medians of the rounds' ratios)\n", median(vsFixed), median(vsFloat));
    return 0;
}
