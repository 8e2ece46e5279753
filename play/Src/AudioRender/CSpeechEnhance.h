// Passes PCM blocks through the speech enhancement library at a level (-1 off).
#pragma once

#include "SF_Platform/CSFMutex.h"

#include <cstdint>

namespace klplay {

class CSpeechEnhance {
public:
    static constexpr int kOutSize = 65536;

    CSpeechEnhance();
    ~CSpeechEnhance();
    CSpeechEnhance(const CSpeechEnhance&) = delete;
    CSpeechEnhance& operator=(const CSpeechEnhance&) = delete;

    int SetLevel(int level);
    int GetLevel();
    // 1: *data and *length now describe the enhanced output; -1: the block is unchanged.
    int Enhance(uint8_t** data, uint32_t* length, int bits, int sampleRate, int channels);

private:
    int Init(int bits, int sampleRate, int channels);
    void Release();

    void* m_hEnhance = nullptr;
    uint8_t* m_pOut = nullptr;
    int m_nBits = 0;
    int m_nChannels = 0;
    int m_nSampleRate = 0;
    int m_nLevel = -1;
    CSFMutex m_lock;
};

} // namespace klplay
