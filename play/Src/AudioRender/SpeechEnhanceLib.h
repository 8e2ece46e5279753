// Noise suppression of 16-bit mono speech at 8, 16, 32 or 48 kHz, in blocks of 10 ms
// (80 samples at 8 kHz, 160 at the other rates; 32 and 48 kHz are processed as 16 kHz).
#pragma once

#include <cstdint>

namespace klplay {

struct SENHANCE_FORMAT {
    int32_t nSampleRate;
    int32_t nLowHz;   // suppression band, stored
    int32_t nHighHz;
    int32_t nStride;  // bytes from one output sample to the next
    int32_t nLevel;   // 0..4
};

struct SENHANCE_INPUT {
    const uint8_t* pData;
    int32_t nSampleRate;
    int32_t nLength;
    int32_t nBits;
    int32_t nBlockAlign;
    int32_t nChannels;
};

struct SENHANCE_OUTPUT {
    uint8_t* pData;
    int32_t nSampleRate;
    int32_t nLength; // bytes written
    int32_t nBits;
    int32_t nStride;
    int32_t nChannels;
};

// Binds the WebRTC library once per process: 1 when it is there, 0 when it cannot be loaded.
// *firstFailure (when given) is true only for the first caller that learns it is missing.
int SpeechEnhanceBindLibrary(bool* firstFailure);
// Tests: the next bind opens `library` instead.
void SpeechEnhanceRebindForTest(const char* library);

const char* SpeechEnhanceGetVersion();
int Speech_enhance_init(void** handle);
// On -1 (the suppressor cannot start) the instance has been released and the handle
// cleared: the caller must not release it again.
int Speech_enhance_setFormat(void** handle, const SENHANCE_FORMAT* format);
int Speech_enhance(void* handle, const SENHANCE_INPUT* in, SENHANCE_OUTPUT* out);
int Speech_enhance_deinit(void** handle);

} // namespace klplay
