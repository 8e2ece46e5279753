// The Opus decoding companion's entry points, bound once per process from the playback
// library's folder.
#pragma once

#include "AudioDecOutput.h"

#include <cstdint>
#include <mutex>

namespace klplay {

class COpusDecoderSymbol {
public:
    static constexpr const char* kLibraryName = "libopusdecode.so";

    COpusDecoderSymbol() = default;
    ~COpusDecoderSymbol();
    // True once all four entry points are bound; a library lacking one stays loaded and
    // the next call tries again.
    bool Load();

    int (*init)(void** handle) = nullptr;
    int (*setFormat)(void** handle, const int32_t* format) = nullptr;
    int (*decode)(void** handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out) = nullptr;
    int (*release)(void** handle) = nullptr;

private:
    std::mutex m_lock;
    bool m_bBound = false;
    void* m_hModule = nullptr;
};

} // namespace klplay
