// Times our G.723.1 and G.729 decoders beside libavcodec's decoders of the same streams,
// in turns within one run, and prints each decoder's speed in multiples of real time.
//   bench_speech stream.tco stream.g729 [rounds]   (6.3 kbit/s G.723.1, 10-byte G.729)
//   bench_speech --encode-g729 in.raw out.g729     (8 kHz s16le speech through bcg729)
// Every round's output must equal the first round's of the same decoder.
#include "g7231dec.h"
#include "g729dec.h"

extern "C" {
#include <bcg729/encoder.h>
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened reads as an empty vector. In a timing run that yields no samples,
// and main then returns 1.
std::vector<uint8_t> Read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int EncodeG729(const char* in, const char* out)
{
    const auto bytes = Read(in);
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    // The argument 0 turns voice activity detection off, so every frame comes out as a full
    // 10-byte speech frame, the fixed size that both G.729 decoders here step by.
    auto* enc = initBcg729EncoderChannel(0);
    std::ofstream o(out, std::ios::binary);
    // One frame is 80 samples, 10 ms at 8 kHz. A shorter rest at the end is dropped.
    for (size_t i = 0; i + 80 <= pcm.size(); i += 80) {
        uint8_t buf[10];
        uint8_t len = 0;
        bcg729Encoder(enc, pcm.data() + i, buf, &len);
        o.write(reinterpret_cast<const char*>(buf), len);
    }
    closeBcg729EncoderChannel(enc);
    return 0;
}

using Decoder = std::function<std::vector<int16_t>(const std::vector<uint8_t>&)>;

std::vector<int16_t> OursG7231(const std::vector<uint8_t>& s)
{
    void* h = nullptr;
    g7231DecOpen(&h);
    // Frames of 6.3 kbit/s are 24 bytes and those of 5.3 kbit/s are 20, each 240 samples, so
    // dividing by 20 gives an upper bound. 2400 bytes hold 100 long frames, or 24000 samples, and
    // get room for 29040. The surplus is cut off after decoding.
    std::vector<int16_t> pcm(s.size() / 20 * 240 + 240);
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = reinterpret_cast<uint8_t*>(pcm.data());
    out.nBufSize = int(pcm.size() * 2);
    // The whole stream goes in with one call, unlike the frame-by-frame loops of the other
    // decoders.
    g7231DecDecode(h, s.data(), int(s.size()), &out);
    pcm.resize(size_t(out.nPcmBytes) / 2);
    g7231DecClose(&h);
    return pcm;
}

std::vector<int16_t> OursG729(const std::vector<uint8_t>& s)
{
    void* h = nullptr;
    g729DecOpen(&h);
    std::vector<int16_t> pcm(s.size() / 10 * 80);
    for (size_t i = 0; i + 10 <= s.size(); i += 10) {
        AUDIO_DEC_OUTPUT out{};
        // Each 10-byte frame has a fixed place in the output: the frame at byte 30 starts at
        // sample 240. The total length thus follows from the input size alone.
        out.pPcm = reinterpret_cast<uint8_t*>(pcm.data() + i / 10 * 80);
        out.nBufSize = 160;
        g729DecDecode(h, s.data() + i, 10, &out);
    }
    g729DecClose(&h);
    return pcm;
}

std::vector<int16_t> Libav(AVCodecID id, size_t frameBytes, const std::vector<uint8_t>& s)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Raw speech frames carry neither rate nor channel count, so both are set before the decoder
    // is opened.
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    std::vector<int16_t> pcm;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return pcm;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // libavcodec may read past the end of a packet, so the frame is copied into a buffer with the
    // required padding, which stays zero.
    std::vector<uint8_t> padded(frameBytes + AV_INPUT_BUFFER_PADDING_SIZE);
    for (size_t i = 0; i + frameBytes <= s.size(); i += frameBytes) {
        std::memcpy(padded.data(), s.data() + i, frameBytes);
        // The packet has no reference-counted buffer, so libavcodec copies the data when it must
        // keep it, and the same buffer can serve the next frame.
        pkt->data = padded.data();
        pkt->size = int(frameBytes);
        if (avcodec_send_packet(ctx, pkt) < 0) continue;
        while (avcodec_receive_frame(ctx, frame) == 0) {
            // With one channel, plane 0 holds all samples whether the format is planar or
            // interleaved.
            const auto* p = reinterpret_cast<const int16_t*>(frame->extended_data[0]);
            pcm.insert(pcm.end(), p, p + frame->nb_samples);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return pcm;
}

// One decoder with its input and results. The first round's samples are the reference that later
// rounds are compared with, and they also give the length of audio for the speed.
struct Entry {
    const char* name;
    const std::vector<uint8_t>* stream;
    Decoder decode;
    std::vector<double> seconds;
    std::vector<int16_t> first;
    bool stable = true;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--encode-g729") return EncodeG729(argv[2], argv[3]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_speech stream.tco stream.g729 [rounds]\n");
        return 2;
    }
    const auto tco = Read(argv[1]), g729 = Read(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
    // The order matters: each of our decoders stands directly before its libavcodec counterpart,
    // because the ratio below pairs every odd index with the one before it.
    std::vector<Entry> entries = {
        {"G.723.1 ours", &tco, OursG7231, {}, {}},
        {"G.723.1 libavcodec", &tco, [](const std::vector<uint8_t>& s) { return Libav(AV_CODEC_ID_G723_1, 24, s); }, {}, {}},
        {"G.729 ours", &g729, OursG729, {}, {}},
        {"G.729 libavcodec", &g729, [](const std::vector<uint8_t>& s) { return Libav(AV_CODEC_ID_G729, 10, s); }, {}, {}},
    };
    for (int r = 0; r < rounds; ++r) {
        // All decoders run once per round, so a slow spell of the machine is spread over them and
        // does not fall on one alone.
        for (auto& e : entries) {
            const auto t0 = std::chrono::steady_clock::now();
            auto pcm = e.decode(*e.stream);
            // The clock is read before the samples are compared, so the comparison is not part of
            // the measured time.
            e.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (r == 0)
                e.first = std::move(pcm);
            else if (pcm != e.first)
                e.stable = false;
        }
    }
    int rc = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        std::sort(e.seconds.begin(), e.seconds.end());
        // With 15 rounds this is the eighth smallest time; with an even number it is the upper of
        // the two middle ones.
        const double median = e.seconds[e.seconds.size() / 2];
        const double audio = double(e.first.size()) / 8000.0;
        std::printf("%-20s %8.2f s of audio, median %.4f s, %7.0f x real time%s\n", e.name, audio, median,
                    audio / median, e.stable ? "" : "  (output changed between rounds)");
        // A decoder that gives nothing, or differs between rounds, fails the whole run, though the
        // table is still printed to the end.
        if (!e.stable || e.first.empty()) rc = 1;
        if (i % 2 == 1) {
            const auto& ours = entries[i - 1];
            // The times of the entry before were sorted in the previous pass, so its middle
            // element is already the median. Each speed uses its own decoder's sample count; a
            // ratio above 1 means ours is faster.
            const double oursSpeed = double(ours.first.size()) / 8000.0 / ours.seconds[ours.seconds.size() / 2];
            std::printf("%-20s ours / libavcodec: %.2f\n", "", oursSpeed / (audio / median));
        }
    }
    return rc;
}
