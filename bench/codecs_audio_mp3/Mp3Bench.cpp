// Usage: bench_mp3 [work folder]. Makes 60 s streams with lame (128 kbit/s joint stereo,
// -V 2, MPEG-2 mono 22.05 kHz, and 128 kbit/s of clicks, a fifth of it short blocks), then per round decodes each with ours, libavcodec's `mp3`
// and `mpg123 -t`, and prints the median x real time of each and the median of the rounds'
// ratios ours / libavcodec.
#include "mp3dec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Measures elapsed wall time on a monotonic clock, so clock adjustments cannot skew it and the run
// of an external process counts in full.
double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Returns decoded sample frames per channel.
long Ours(const std::vector<uint8_t>& s)
{
    void* h = nullptr;
    MP3DecOpen(&h);
    std::vector<uint8_t> pcm(1 << 16);
    long frames = 0;
    size_t pos = 0;
    while (pos < s.size()) {
        // Zeroed on each pass, so nChannels and nUsed read as 0 unless this call sets them.
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm.data();
        out.nBufSize = int(pcm.size());
        // Offers at most 4096 bytes. Since pos moves on by nUsed only, bytes the decoder leaves
        // are offered again at the start of the next piece.
        const int n = int(std::min<size_t>(4096, s.size() - pos));
        MP3DecDecode(h, s.data() + pos, n, &out);
        // Two bytes per sample and channel: 4608 bytes of stereo count as 1152 frames. The test
        // avoids a division by zero when a call reports no format.
        if (out.nChannels) frames += out.nPcmBytes / (2 * out.nChannels);
        // With nothing consumed pos would stay put and the loop would never end.
        if (out.nUsed == 0) break;
        pos += size_t(out.nUsed);
    }
    MP3DecClose(h);
    return frames;
}

long Libav(const std::vector<uint8_t>& s)
{
    const AVCodec* codec = avcodec_find_decoder_by_name("mp3");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MP3);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long frames = 0;
    // libavcodec may read past the end of its input, so the copy carries the zeroed padding it
    // requires.
    std::vector<uint8_t> buf(s.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(s.begin(), s.end(), buf.begin());
    const uint8_t* p = buf.data();
    int left = int(s.size());
    while (left > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        // The parser cuts the byte stream into whole frames. It can consume bytes without
        // completing one, and outSize is then 0.
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        p += used;
        left -= used;
        if (outSize > 0) {
            pkt->data = out;
            pkt->size = outSize;
            // A packet can yield no frame or several, so the decoder is drained before the next
            // packet. nb_samples is per channel, the same unit Ours returns.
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

}  // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_QUIET);
    const std::string dir = argc > 1 ? argv[1] : "/tmp/bench_mp3";
    std::system(("mkdir -p " + dir).c_str());
    const std::string wav = dir + "/src.wav";
    if (std::system(("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.4*sin(2*PI*440*t)+0.2*sin(2*PI*(100+300*mod(t,10))*t)"
                     "+0.1*random(0)|0.3*sin(2*PI*660*t)+0.1*random(1)':s=44100:d=60\" " + wav).c_str()) != 0)
        return 1;
    // Clicks over a quiet tone: lame codes about a fifth of the granules as short blocks.
    const std::string clicks = dir + "/clicks.wav";
    // Each channel gets a 3 ms burst every 200 ms, the second channel's shifted by 100 ms so that
    // the clicks alternate.
    if (std::system(("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.05*sin(2*PI*300*t)+0.8*lt(mod(t,0.2),0.003)*sin(2*PI*2000*t)"
                     "|0.05*sin(2*PI*500*t)+0.8*lt(mod(t+0.1,0.2),0.003)*sin(2*PI*3000*t)':s=44100:d=60\" " + clicks).c_str()) != 0)
        return 1;
    struct Stream {
        const char* name;
        // Holds lame's options until the stream is encoded, then the path of the resulting file,
        // which the mpg123 command reads.
        std::string opts;
        std::vector<uint8_t> data;
        int rate;
        std::vector<double> ours, libav, mpg123, ratio;
    } streams[] = {{"128k joint stereo", "-b 128 -m j", {}, 44100, {}, {}, {}, {}},
                   {"V2 stereo", "-V 2", {}, 44100, {}, {}, {}, {}},
                   {"MPEG-2 mono 22.05k", "--resample 22.05 -m m -b 48", {}, 22050, {}, {}, {}, {}},
                   {"128k transients", "-b 128", {}, 44100, {}, {}, {}, {}}};
    int k = 0;
    for (Stream& s : streams) {
        const std::string file = dir + "/s" + std::to_string(k++) + ".mp3";
        // The click source is chosen by position, so the transient stream must stay fourth in the
        // array.
        const std::string& src = &s == &streams[3] ? clicks : wav;
        if (std::system(("lame --quiet -t " + s.opts + " " + src + " " + file).c_str()) != 0) return 1;
        std::ifstream f(file, std::ios::binary);
        s.data.assign(std::istreambuf_iterator<char>(f), {});
        s.opts = file;
    }
    const int rounds = 7;
    for (int r = 0; r < rounds; ++r) {
        for (Stream& s : streams) {
            auto t = Clock::now();
            const long a = Ours(s.data);
            // The timed span covers opening and closing the decoder as well as decoding; Libav's
            // also covers its padded copy.
            s.ours.push_back(double(a) / s.rate / Seconds(t));
            t = Clock::now();
            const long b = Libav(s.data);
            s.libav.push_back(double(b) / s.rate / Seconds(t));
            // Pairs two runs made back to back, so a slow spell of the machine tends to affect
            // both. Above 1 means ours is faster.
            s.ratio.push_back(s.ours.back() / s.libav.back());
            t = Clock::now();
            if (std::system(("mpg123 -q -t " + s.opts).c_str()) != 0) return 1;
            // Uses our frame count for the audio length, as the command returns none. The time
            // includes starting the process and reading the file.
            s.mpg123.push_back(double(a) / s.rate / Seconds(t));
        }
    }
    // Takes a copy, so sorting leaves the caller's rounds in order. Seven rounds give index 3, the
    // true middle.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%-20s %12s %12s %12s %14s   (x real time; ratio: median of the rounds' ours / libavcodec; %d rounds)\n",
                "stream", "ours", "libavcodec", "mpg123 -t", "ours/libav", rounds);
    for (const Stream& s : streams)
        std::printf("%-20s %12.0f %12.0f %12.0f %14.2f\n", s.name, median(s.ours), median(s.libav), median(s.mpg123), median(s.ratio));
    return 0;
}
