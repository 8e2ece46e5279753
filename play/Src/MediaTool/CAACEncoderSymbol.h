// The process-wide binding of the AAC encoder library linked into the playback library:
// five entry points, bound once. Tests install a double through SetFunctions.
#pragma once

#include "Common/PlaySingleton.h"

#include <cstdint>

namespace klplay {

struct AAC_ENC_CONFIG {
    int32_t nSampleRate;
    int32_t nChannels;
    int32_t nBitRate;
    int32_t nFlags;
};

struct AAC_ENC_INPUT {
    const uint8_t* pData;
    int32_t nReserved1;
    int32_t nLength;      // bytes
    int32_t nReserved2;
    int32_t nBlockAlign;  // bytes per sample frame (channels x 2)
    int32_t nChannels;
};

struct AAC_ENC_FUNCTIONS {
    const char* (*getVersion)();
    int (*open)(void** handle);
    int (*setConfig)(const AAC_ENC_CONFIG* config, void** handle);
    int (*encode)(void* handle, const AAC_ENC_INPUT* input, uint8_t* output, int* outputLength);
    int (*close)(void* handle);
};

class CAACEncoderSymbol : public PlaySingleton<CAACEncoderSymbol> {
public:
    CAACEncoderSymbol();

    // 1 once all five entry points are bound (the first call binds and logs).
    int IsOK();

    // Replaces the entry points (null restores the linked library's) and binds anew.
    static void SetFunctions(const AAC_ENC_FUNCTIONS* functions);

    AAC_ENC_FUNCTIONS m_fn;

private:
    int m_nBound;
    int m_nTried;
};

} // namespace klplay
