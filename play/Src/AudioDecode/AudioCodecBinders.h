// Process-wide entry tables of the audio codec libraries, bound once by one binder per
// codec. The libraries are linked in; a table is what the classes call through.
#pragma once

#include "AudioDecOutput.h"
#include "adpcmdec.h"
#include "amrdec.h"
#include "vorbisdec.h"

#include <cstdint>

namespace klplay {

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

// Each returns 1 once its table is bound (at once on later calls), 0 otherwise.
int LoadIMALibrary();
int LoadMP2Library();
int LoadAMRLibrary();
int LoadOGGLibrary();
const AMR_API_TABLE& AmrApi();
const OGG_API_TABLE& OggApi();
const IMA_API_TABLE& ImaApi();
const MP2_API_TABLE& Mp2Api();

} // namespace klplay
