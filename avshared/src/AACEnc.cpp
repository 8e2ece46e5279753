/*
 * Packs interleaved 16-bit samples into whole frames, encodes them with libavcodec and writes each
 * packet behind its own ADTS header. A handle is opened, configured, fed, flushed and closed in
 * that order; without a configured codec context, encoding and flushing return -8. AACEncEncode
 * fills the staging buffer, encodeStaged converts a full one to planar float and sends it, and
 * receive collects whatever packets are ready. Samples short of a frame stay staged between calls,
 * so a call may succeed with zero bytes of output.
 */
#include "AACEnc.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace Tarvo {
namespace FrameMorph {

// Owns the codec objects and the staging buffer, which releaseCodec frees together. The staged
// count is in sample frames, so the next free slot is staging + staged * channels.
struct AACEncHandle {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int16_t* staging = nullptr;  // channels x 1024 interleaved samples
    int staged = 0;              // sample frames staged
    int inputSamples = 0;        // samples per channel of one encoder frame
    int maxOutputBytes = 0;
    int channels = 0;
    int rateIndex = 0;
    int objectType = 2;          // 1 Main, 2 LC, 4 LTP
    // Set once the encoder reports its end, so that a repeated flush does not send the end signal
    // again.
    bool drained = false;
};

namespace {
constexpr int kFrameSamples = 1024;
constexpr int kAdtsHeader = 7;
constexpr int kMaxRawBytesPerChannel = 768;

// The position in the table is the rate index that ADTS stores, for example 4 for 44100, so the
// order must not change. A rate outside it gives -1, which AACEncSetConfig refuses.
int rateIndexOf(int rate) {
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < 13; ++i)
        if (kRates[i] == rate) return i;
    return -1;
}

// The length counts the header itself and is split 2, 8 and 3 bits across h[3] to h[5]. For LC at
// 44100 Hz, stereo, 200 bytes in total, h[2] is 0x50, h[3] 0x80, h[4] 0x19 and h[5] 0x1F.
void writeAdts(uint8_t* h, int objectType, int rateIndex, int channels, int frameLength) {
    h[0] = 0xFF;
    h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    h[2] = static_cast<uint8_t>(((objectType - 1) << 6) | (rateIndex << 2) | ((channels >> 2) & 1));
    h[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((frameLength >> 11) & 3));
    h[4] = static_cast<uint8_t>((frameLength >> 3) & 0xFF);
    h[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | 0x1F);
    h[6] = 0xFC;
}

void releaseCodec(AACEncHandle* h) {
    if (h->context) avcodec_free_context(&h->context);
    if (h->frame) av_frame_free(&h->frame);
    if (h->packet) av_packet_free(&h->packet);
    delete[] h->staging;
    h->staging = nullptr;
}

// Takes every packet the encoder has ready and appends it as an ADTS frame.
int receive(AACEncHandle* h, uint8_t* out, int capacity, int& produced) {
    for (;;) {
        int r = avcodec_receive_packet(h->context, h->packet);
        // The encoder wants more input before it gives another packet, which is the normal way out
        // of this loop and no error.
        if (r == AVERROR(EAGAIN)) return 0;
        if (r == AVERROR_EOF) {
            h->drained = true;
            return 0;
        }
        if (r < 0) return -9;
        const int frameLength = h->packet->size + kAdtsHeader;
        // The ADTS length field has 13 bits, hence 8191. The check comes before any write, so
        // earlier frames in the buffer stay whole.
        if (frameLength > 8191 || produced + frameLength > capacity) {
            av_packet_unref(h->packet);
            return -10;
        }
        writeAdts(out + produced, h->objectType, h->rateIndex, h->channels, frameLength);
        std::memcpy(out + produced + kAdtsHeader, h->packet->data, static_cast<size_t>(h->packet->size));
        produced += frameLength;
        av_packet_unref(h->packet);
    }
}

int encodeStaged(AACEncHandle* h, uint8_t* out, int capacity, int& produced) {
    // The encoder may still hold a reference to the buffers of the previous frame, so they must
    // not be overwritten before this call.
    if (av_frame_make_writable(h->frame) < 0) return -9;
    h->frame->nb_samples = h->inputSamples;
    for (int c = 0; c < h->channels; ++c) {
        float* dst = reinterpret_cast<float*>(h->frame->data[c]);
        // De-interleaves into one plane per channel and scales to -1.0 up to just below 1.0:
        // -32768 becomes -1.0 and 16384 becomes 0.5.
        for (int i = 0; i < h->inputSamples; ++i) dst[i] = h->staging[i * h->channels + c] * (1.0f / 32768.0f);
    }
    h->staged = 0;
    if (avcodec_send_frame(h->context, h->frame) < 0) return -9;
    return receive(h, out, capacity, produced);
}
}  // namespace

const char* AACEncGetVersion() { return "67404.1.0.8"; }

int AACEncOpen(AACEncHandle** handle) {
    if (!handle) return -2;
    *handle = new (std::nothrow) AACEncHandle();
    return *handle ? 0 : -1;
}

int AACEncSetObjectType(AACEncHandle* h, int objectType) {
    if (!h) return -2;
    if (objectType != 1 && objectType != 2 && objectType != 4) return -6;
    h->objectType = objectType;
    return 0;
}

int AACEncSetConfig(const AACEncConfig* config, AACEncHandle* h) {
    if (!config || !h) return -2;
    if (config->channels < 1 || config->channels > 6) return -8;
    const int rateIndex = rateIndexOf(config->sampleRate);
    if (rateIndex < 0 || config->bitRate <= 0) return -6;
    // Arguments are checked before this point, so a refused rate or channel count leaves a working
    // encoder as it was. From here on the old encoder and its staged samples are gone, even if a
    // later step fails.
    releaseCodec(h);
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return -1;
    h->staging = new (std::nothrow) int16_t[static_cast<size_t>(config->channels) * kFrameSamples]();
    h->context = avcodec_alloc_context3(codec);
    h->frame = av_frame_alloc();
    h->packet = av_packet_alloc();
    if (!h->staging || !h->context || !h->frame || !h->packet) {
        releaseCodec(h);
        return -1;
    }
    AVCodecContext* c = h->context;
    c->sample_rate = config->sampleRate;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c->ch_layout, config->channels);
    c->bit_rate = config->bitRate;
    c->profile = h->objectType == 1 ? FF_PROFILE_AAC_MAIN : h->objectType == 4 ? FF_PROFILE_AAC_LTP : FF_PROFILE_AAC_LOW;
    // The encoder keeps its LTP tools behind the experimental compliance level.
    if (h->objectType == 4) c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    av_opt_set_int(c->priv_data, "aac_ms", 0, 0);
    // The fast coder: the default search costs several times as much for speech-band sound.
    av_opt_set(c->priv_data, "aac_coder", "fast", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        releaseCodec(h);
        return -6;
    }
    h->frame->format = AV_SAMPLE_FMT_FLTP;
    // The frame size is known only after avcodec_open2. Staging was allocated for 1024 samples per
    // channel, so another size is refused below.
    h->frame->nb_samples = c->frame_size > 0 ? c->frame_size : kFrameSamples;
    av_channel_layout_copy(&h->frame->ch_layout, &c->ch_layout);
    h->frame->sample_rate = config->sampleRate;
    if (h->frame->nb_samples != kFrameSamples || av_frame_get_buffer(h->frame, 0) < 0) {
        releaseCodec(h);
        return -1;
    }
    h->inputSamples = kFrameSamples;
    h->maxOutputBytes = kMaxRawBytesPerChannel * config->channels + kAdtsHeader;
    h->channels = config->channels;
    h->rateIndex = rateIndex;
    h->staged = 0;
    h->drained = false;
    return 0;
}

// For stereo and 4096 input bytes the result is 2 x (4096 / 2048 + 1) x 768 = 4608. The channel
// count comes from the configuration, so that must come first.
int AACEncGetOutputSize(AACEncHandle* h, int inputBytes, int* size) {
    if (!h || !size) return -2;
    if (inputBytes <= 0) return -3;
    if (h->channels < 1 || h->channels > 6) return -8;
    *size = h->channels * (inputBytes / 2048 + 1) * 768;
    return 0;
}

int AACEncMaxFrameBytes(AACEncHandle* h) { return h ? h->maxOutputBytes : 0; }

int AACEncDelaySamples(AACEncHandle* h) { return h && h->context ? h->context->initial_padding : 0; }

int AACEncEncode(AACEncHandle* h, const AACEncInput* in, uint8_t* out, int* outLength) {
    if (!h || !in || !out || !outLength || !in->data) return -2;
    if (in->channels != h->channels || in->channels < 1 || in->channels > 6 || !h->context) return -8;
    if (in->blockAlign < 2 * in->channels) return -7;
    if (in->length < 1 || in->length % in->blockAlign) return -3;
    // Read before the same variable is overwritten with the byte count.
    const int capacity = *outLength;
    int produced = 0;
    const int frames = in->length / in->blockAlign;
    const bool packed = in->blockAlign == 2 * in->channels;
    int done = 0;
    while (done < frames) {
        // Takes no more than the current frame has room for. With 1000 frames staged and 100
        // arriving, 24 complete and encode a frame, and the next pass stages the other 76.
        const int take = std::min(frames - done, h->inputSamples - h->staged);
        int16_t* dst = h->staging + h->staged * h->channels;
        const uint8_t* src = in->data + static_cast<size_t>(done) * in->blockAlign;
        if (packed) {
            std::memcpy(dst, src, static_cast<size_t>(take) * in->blockAlign);
        } else {
            // Blocks wider than the samples need are copied one at a time, keeping the first 2 x
            // channels bytes and skipping the rest.
            for (int i = 0; i < take; ++i)
                std::memcpy(dst + i * h->channels, src + static_cast<size_t>(i) * in->blockAlign,
                            static_cast<size_t>(h->channels) * 2);
        }
        h->staged += take;
        done += take;
        if (h->staged == h->inputSamples) {
            int r = encodeStaged(h, out, capacity, produced);
            if (r != 0) {
                *outLength = produced;
                return r;
            }
        }
    }
    *outLength = produced;
    return 0;
}

int AACEncFlush(AACEncHandle* h, uint8_t* out, int* outLength) {
    if (!h || !out || !outLength) return -2;
    if (!h->context) return -8;
    const int capacity = *outLength;
    int produced = 0;
    int r = 0;
    if (h->staged > 0) {
        // With 100 stereo frames staged, this clears from sample 200 on: 924 x 2 x 2 = 3696 bytes.
        std::memset(h->staging + h->staged * h->channels, 0,
                    static_cast<size_t>(h->inputSamples - h->staged) * h->channels * 2);
        h->staged = h->inputSamples;
        r = encodeStaged(h, out, capacity, produced);
    }
    if (r == 0 && !h->drained) {
        // A null frame tells the encoder that the input has ended. It then takes no more frames
        // until AACEncSetConfig opens a new one.
        if (avcodec_send_frame(h->context, nullptr) < 0) r = -9;
        else r = receive(h, out, capacity, produced);
    }
    *outLength = produced;
    return r;
}

int AACEncClose(AACEncHandle* h) {
    if (!h) return -2;
    // Must be worked out before releaseCodec, which sets the context to null.
    const bool bad = h->context && (h->channels < 1 || h->channels > 6);
    releaseCodec(h);
    delete h;
    return bad ? -8 : 0;
}

}  // namespace FrameMorph
}  // namespace Tarvo
