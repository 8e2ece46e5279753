// The process-wide binding of the AAC encoder library linked into the playback library:
// five entry points, bound once. Tests install a double through SetFunctions.
#pragma once

#include "Common/PlaySingleton.h"
#include "aacenc.h"

#include <cstdint>

namespace klplay {

// The library's own records.
using AAC_ENC_CONFIG = AACENC_CONFIG;
using AAC_ENC_INPUT = AACENC_INPUT;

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
