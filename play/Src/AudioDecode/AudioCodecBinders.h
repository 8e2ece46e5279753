// Process-wide entry tables of the audio codec libraries, bound once by one binder per
// codec. The libraries are linked in; a table is what the classes call through.
#pragma once

#include "AudioDecOutput.h"
#include "Common/SFFrameInfo.h"
#include "aacdec.h"
#include "adpcmdec.h"
#include "amrdec.h"
#include "g7221dec.h"
#include "vorbisdec.h"

#include <cstdint>

namespace klplay {

// The stream's own channel count and rate, as the decoder read them from its headers,
// replace what the container said: a mono track declared as stereo would otherwise play
// at twice its speed.
inline void TakeDecodedFormat(const AUDIO_DEC_OUTPUT& out, SF_AUDIO_PCM* pcm)
{
    if (out.nPcmBytes > 0 && out.nChannels > 0) {
        pcm->nChannels = out.nChannels;
        if (out.nSampleRate > 0) {
            pcm->nSamplesPerSec = out.nSampleRate;
        }
    }
}

// One payload through a library that stops before a frame its output cannot hold: the
// bytes it leaves wait in `staged` ahead of the next payload (an empty payload drains
// them). decode(data, length, out) gives the bytes taken, or -1. Returns the PCM bytes
// written, or -1.
template <class Staged, class Decode>
int DecodeStaged(Staged& staged, const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm, Decode decode)
{
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm->pData;
    out.nBufSize = pcm->nBufSize;
    pcm->nDataLen = 0;
    if (frame->nFrameBodyLen == 0 && staged.Size() == 0) {
        return 0;
    }
    const int used = staged.Feed(frame->pFrameBodyData, frame->nFrameBodyLen,
                                 [&](const uint8_t* data, int length) { return decode(data, length, &out); });
    if (used < 0) {
        return -1;
    }
    pcm->nDataLen = uint32_t(out.nPcmBytes);
    TakeDecodedFormat(out, pcm);
    if (out.nPcmBytes > 0) {
        pcm->nBitsPerSample = 16;
    }
    return out.nPcmBytes;
}

struct IMA_API_TABLE {
    const char* (*getVersion)();
    int (*open)(void** handle);
    int (*decode)(void* handle, const ADPCM_DEC_INPUT* in, ADPCM_DEC_OUTPUT* out);
    int (*close)(void* handle);
};

struct MP2_API_TABLE {
    const char* (*getVersion)();
    int (*open)(void** handle);
    int (*decode)(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
    int (*close)(void* handle);
};

struct AMR_API_TABLE {
    void* (*open)();
    int (*decode)(void* instance, const uint8_t* data, int length, int16_t* out, int* produced);
    void (*close)(void* instance);
};

struct OGG_API_TABLE {
    const char* (*getVersion)();
    int (*open)(void** handle);
    int (*decode)(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
    int (*close)(void* handle);
};

struct AAC_API_TABLE {
    int32_t (*open)(void** handle);
    int32_t (*decode)(void* handle, const uint8_t* data, int32_t length, AUDIO_DEC_OUTPUT* out);
    int32_t (*close)(void** handle);
};

struct MP3_API_TABLE {
    int (*open)(void** handle);
    int (*decode)(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
    int (*close)(void* handle);
};

struct G729_API_TABLE {
    int (*open)(void** handle);
    int (*decode)(void* handle, const uint8_t* data, int frameType, AUDIO_DEC_OUTPUT* out);
    int (*close)(void** handle);
};

struct G7221_API_TABLE {
    int (*open)(void** handle);
    int (*setFormat)(const G7221_FORMAT* format, void** handle);
    int (*decode)(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);
    int (*close)(void* handle);
};

// Each returns 1 once its table is bound (at once on later calls), 0 otherwise. The own
// decoders (AAC, MP3, G.729, G.722.1, and G.723.1 called directly) are referenced weakly:
// a binary built without one of them links, and its binder reports it unbound.
int LoadIMALibrary();
int LoadMP2Library();
int LoadAMRLibrary();
int LoadOGGLibrary();
int LoadAACLibrary();
int LoadMP3Library();
int LoadG729Library();
int LoadG7221Library();
const AMR_API_TABLE& AmrApi();
const OGG_API_TABLE& OggApi();
const IMA_API_TABLE& ImaApi();
const MP2_API_TABLE& Mp2Api();
const AAC_API_TABLE& AacApi();
const MP3_API_TABLE& Mp3Api();
const G729_API_TABLE& G729Api();
const G7221_API_TABLE& G7221Api();

} // namespace klplay
