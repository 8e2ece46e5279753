/*
 * Loads the Opus library and resolves its entry points into public function pointers. Callers need
 * a successful Load before using them, and must not use them once the destructor has unloaded the
 * library.
 */
#include "AudioDecode/COpusDecoderSymbol.h"

#include "Common/CLoadDependLibrary.h"

#include <dlfcn.h>

namespace klplay {

COpusDecoderSymbol::~COpusDecoderSymbol()
{
    if (m_hModule != nullptr) {
        dlclose(m_hModule);
    }
}

bool COpusDecoderSymbol::Load()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bBound) {
        return true;
    }
    // A handle kept from an incomplete binding is reused, so the destructor's single dlclose
    // matches a single load.
    if (m_hModule == nullptr) {
        m_hModule = CLoadDependLibrary::LoadLibrary(kLibraryName);
    }
    if (m_hModule == nullptr) {
        return false;
    }
    init = reinterpret_cast<int (*)(void**)>(dlsym(m_hModule, "OpusDecInit"));
    setFormat = reinterpret_cast<int (*)(void**, const int32_t*)>(dlsym(m_hModule, "OpusDecSetFormat"));
    decode = reinterpret_cast<int (*)(void**, const uint8_t*, int, AUDIO_DEC_OUTPUT*)>(dlsym(m_hModule, "OpusDecDecode"));
    release = reinterpret_cast<int (*)(void**)>(dlsym(m_hModule, "OpusDecRelease"));
    m_bBound = init != nullptr && setFormat != nullptr && decode != nullptr && release != nullptr;
    return m_bBound;
}

} // namespace klplay
