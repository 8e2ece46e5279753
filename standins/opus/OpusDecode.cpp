/*
 * Wraps libopus in C functions that share one heap-allocated state behind the handle. Init makes
 * it empty, SetFormat must give it a decoder before Decode can work, and Release frees both.
 */
#include "OpusDecode.h"

#include <opus.h>

#include <algorithm>
#include <new>

namespace {

struct OpusState {
    OpusDecoder* decoder = nullptr;
    int rate = 0;
    int channels = 0;
};

}  // namespace

extern "C" {

int OpusDecInit(void** handle)
{
    if (handle == nullptr) return -1;
    *handle = new (std::nothrow) OpusState;
    return *handle != nullptr ? 0 : -2;
}

int OpusDecSetFormat(void** handle, const int32_t* format)
{
    if (handle == nullptr || *handle == nullptr || format == nullptr) return -1;
    auto* s = static_cast<OpusState*>(*handle);
    int error = 0;
    OpusDecoder* d = opus_decoder_create(format[0], format[1], &error);
    if (d == nullptr || error != OPUS_OK) return -3;
    // The old decoder goes only once the new one exists, so a refused format leaves the previous
    // one working.
    if (s->decoder != nullptr) opus_decoder_destroy(s->decoder);
    s->decoder = d;
    s->rate = format[0];
    s->channels = format[1];
    return 0;
}

int OpusDecDecode(void** handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out)
{
    if (handle == nullptr || *handle == nullptr || out == nullptr || out->pPcm == nullptr) return -1;
    auto* s = static_cast<OpusState*>(*handle);
    out->nPcmBytes = 0;
    if (s->decoder == nullptr) return -4;
    // At most 120 ms, and no more than the output holds.
    const int frames = std::min(s->rate * 120 / 1000, out->nBufSize / (2 * s->channels));
    if (frames <= 0) return -5;
    // A length of zero or less counts as a lost packet, even when data is set.
    const int n = opus_decode(s->decoder, length > 0 ? data : nullptr, length > 0 ? length : 0,
                              reinterpret_cast<opus_int16*>(out->pPcm), frames, 0);
    if (n < 0) return -6;
    // n counts samples per channel: 960 in stereo make 3840 bytes.
    out->nPcmBytes = n * s->channels * 2;
    out->nSampleRate = s->rate;
    out->nBitsPerSample = 16;
    out->nBytesPerSample = 2 * s->channels;
    out->nChannels = s->channels;
    return 0;
}

int OpusDecRelease(void** handle)
{
    if (handle == nullptr || *handle == nullptr) return -1;
    auto* s = static_cast<OpusState*>(*handle);
    if (s->decoder != nullptr) opus_decoder_destroy(s->decoder);
    delete s;
    *handle = nullptr;
    return 0;
}

}  // extern "C"
