/*
 * Wraps the decoder class in a C interface: open allocates an instance behind an opaque handle,
 * each decode call advances it by one frame, and close frees it, so every stream needs its own
 * handle.
 */
#include "g729dec.h"

#include "G729Decoder.h"

#include <cstring>
#include <new>

extern "C" int g729DecOpen(void** handle)
{
    if (!handle) return -2;
    *handle = new (std::nothrow) g729::G729Decoder;
    return *handle ? 0 : -1;
}

extern "C" int g729DecDecode(void* handle, const uint8_t* data, int frameType, AUDIO_DEC_OUTPUT* out)
{
    // data must be non-null even for a 0-byte frame, where callers pass a dummy pointer.
    if (!handle || !data || !out) return -2;
    if (frameType != 0 && frameType != 2 && frameType != 10) return -3;
    if (!out->pPcm || out->nBufSize < 2 * g729::kFrameLen) return -4;
    int16_t pcm[g729::kFrameLen];
    static_cast<g729::G729Decoder*>(handle)->DecodeFrame(data, frameType, pcm);
    std::memcpy(out->pPcm, pcm, sizeof pcm);
    out->nSampleRate = 8000;
    out->nPcmBytes = 2 * g729::kFrameLen;
    out->nBitsPerSample = 16;
    out->nBytesPerSample = 2;
    out->nChannels = 1;
    out->nUsed = frameType;
    return 0;
}

extern "C" int g729DecClose(void** handle)
{
    if (!handle || !*handle) return -2;
    delete static_cast<g729::G729Decoder*>(*handle);
    *handle = nullptr;
    return 0;
}
