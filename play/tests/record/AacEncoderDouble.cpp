/*
 * Provides the AAC library's function table on top of FFmpeg's own "aac" encoder, so code under
 * test gets real ADTS frames. Callers go through Open, SetConfig, Encode and Close in that order,
 * with an Encoder as the opaque handle. Encode collects interleaved 16-bit samples until a codec
 * frame is full, converts them to planar float and sends them on; Drain puts an ADTS header before
 * each packet that comes back. The list of block alignments is shared by all encoders.
 */
#include "AacEncoderDouble.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>

namespace klplay::test {

namespace {

// The FFmpeg pointers are null until SetConfig. The channel count stays 0 until the codec has
// opened, so an earlier Encode with one or more channels is answered -8 before ctx is touched.
struct Encoder {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<int16_t> staged;
    int channels = 0;
    int rateIndex = 0;
};

// The position in this table is the rate index written into the ADTS header, so the order must not
// change: 44100 is index 4.
const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

const char* Version()
{
    return "187627";
}

int Open(void** handle)
{
    if (handle == nullptr) {
        return -2;
    }
    *handle = new Encoder;
    return 0;
}

int SetConfig(const AAC_ENC_CONFIG* config, void** handle)
{
    if (config == nullptr || handle == nullptr || *handle == nullptr) {
        return -2;
    }
    if (config->nChannels < 1 || config->nChannels > 6) {
        return -8;
    }
    Encoder* e = static_cast<Encoder*>(*handle);
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    e->ctx = avcodec_alloc_context3(codec);
    e->ctx->sample_rate = config->nSampleRate;
    av_channel_layout_default(&e->ctx->ch_layout, config->nChannels);
    // FFmpeg's AAC encoder takes planar float only, which is why Encode converts and separates the
    // channels.
    e->ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e->ctx->bit_rate = config->nBitRate;
    if (avcodec_open2(e->ctx, codec, nullptr) < 0) {
        return -6;
    }
    e->channels = config->nChannels;
    for (int i = 0; i < 13; ++i) {
        if (kRates[i] == config->nSampleRate) {
            e->rateIndex = i;
        }
    }
    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    return 0;
}

// The length includes these seven bytes and has 13 bits, spread over h[3] to h[5]. For 44100 Hz
// stereo and a 200-byte packet it is 207, and bytes 2 to 5 become 0x50, 0x80, 0x19 and 0xFF.
void Adts(uint8_t* h, int rateIndex, int channels, int length)
{
    h[0] = 0xFF;
    h[1] = 0xF1;
    h[2] = uint8_t((1 << 6) | (rateIndex << 2) | ((channels >> 2) & 1));
    h[3] = uint8_t(((channels & 3) << 6) | ((length >> 11) & 3));
    h[4] = uint8_t((length >> 3) & 0xFF);
    h[5] = uint8_t(((length & 7) << 5) | 0x1F);
    h[6] = 0xFC;
}

// Appends at *outLength, so several frames from one Encode call follow each other in the output.
// Running out of packets is the normal end; a packet that does not fit is released and answered
// with -10.
int Drain(Encoder* e, uint8_t* out, int room, int* outLength)
{
    while (avcodec_receive_packet(e->ctx, e->packet) == 0) {
        const int length = e->packet->size + 7;
        if (*outLength + length > room) {
            av_packet_unref(e->packet);
            return -10;
        }
        Adts(out + *outLength, e->rateIndex, e->channels, length);
        std::memcpy(out + *outLength + 7, e->packet->data, size_t(e->packet->size));
        *outLength += length;
        av_packet_unref(e->packet);
    }
    return 0;
}

int Encode(void* handle, const AAC_ENC_INPUT* input, uint8_t* output, int* outputLength)
{
    if (handle == nullptr || input == nullptr || output == nullptr || outputLength == nullptr || !input->pData) {
        return -2;
    }
    Encoder* e = static_cast<Encoder*>(handle);
    // Logged before the checks below, so a refused alignment is also seen by the test.
    AacBlockAligns().push_back(input->nBlockAlign);
    if (input->nChannels != e->channels) {
        return -8;
    }
    // Two bytes for each 16-bit sample: stereo must come as 4.
    if (input->nBlockAlign != e->channels * 2) {
        return -7;
    }
    if (input->nLength < 1 || input->nLength % input->nBlockAlign != 0) {
        return -3;
    }
    // The library's contract: *outputLength comes in as the room at output.
    const int room = *outputLength;
    *outputLength = 0;
    const int16_t* samples = reinterpret_cast<const int16_t*>(input->pData);
    // Leftovers wait here for the next call. With 1024 samples a frame, stereo needs 4096 bytes,
    // so a first call with 2048 returns 0 and an output length of 0.
    e->staged.insert(e->staged.end(), samples, samples + input->nLength / 2);
    const size_t perFrame = size_t(e->ctx->frame_size) * size_t(e->channels);
    while (e->staged.size() >= perFrame) {
        // The encoder may still hold a reference to the last frame's buffer, so the frame lets go
        // of it and gets a new one below.
        av_frame_unref(e->frame);
        e->frame->nb_samples = e->ctx->frame_size;
        e->frame->format = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_copy(&e->frame->ch_layout, &e->ctx->ch_layout);
        av_frame_get_buffer(e->frame, 0);
        for (int c = 0; c < e->channels; ++c) {
            float* plane = reinterpret_cast<float*>(e->frame->data[c]);
            for (int i = 0; i < e->ctx->frame_size; ++i) {
                // Picks channel c out of the interleaved samples and scales to -1.0 up to just
                // below 1.0: 16384 becomes 0.5.
                plane[i] = float(e->staged[size_t(i * e->channels + c)]) / 32768.0f;
            }
        }
        e->staged.erase(e->staged.begin(), e->staged.begin() + long(perFrame));
        if (avcodec_send_frame(e->ctx, e->frame) < 0) {
            return -9;
        }
        if (Drain(e, output, room, outputLength) != 0) {
            return -10;
        }
    }
    return 0;
}

// Does not flush: staged samples short of a frame and packets still inside the codec are dropped.
// The FFmpeg free calls accept null, so a handle that never reached SetConfig can be closed too.
int Close(void* handle)
{
    if (handle == nullptr) {
        return -2;
    }
    Encoder* e = static_cast<Encoder*>(handle);
    avcodec_free_context(&e->ctx);
    av_frame_free(&e->frame);
    av_packet_free(&e->packet);
    delete e;
    return 0;
}

} // namespace

// Returns the list itself, so a test can clear it; otherwise it keeps growing across encoders.
std::vector<int>& AacBlockAligns()
{
    static std::vector<int> aligns;
    return aligns;
}

// The initializer is positional, so the order must match the fields of AAC_ENC_FUNCTIONS.
const AAC_ENC_FUNCTIONS& AacEncoderDouble()
{
    static const AAC_ENC_FUNCTIONS functions{&Version, &Open, &SetConfig, &Encode, &Close};
    return functions;
}

} // namespace klplay::test
