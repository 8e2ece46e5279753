/*
 * Selects the linked AAC encoder or a table installed through SetFunctions, and remembers whether
 * the choice was usable. IsOK is what fills m_fn, so it has to return 1 before anyone calls
 * through that table.
 */
#include "MediaTool/CAACEncoderSymbol.h"

#include "Common/SFLog.h"

#include <mutex>

namespace klplay {

// The encoder library's entry points (aacenc.h); weak, so that a build without it links
// and the binding reports the missing library instead.
extern "C" {
__attribute__((weak)) const char* AACEncGetVersion();
__attribute__((weak)) int AACEncOpen(void** handle);
__attribute__((weak)) int AACEncSetConfig(const AACENC_CONFIG* config, void** handle);
__attribute__((weak)) int AACEncEncode(void* handle, const AACENC_INPUT* input, uint8_t* out, int* outLength);
__attribute__((weak)) int AACEncClose(void* handle);
}


namespace {

std::mutex g_override;
bool g_hasOverride = false;
AAC_ENC_FUNCTIONS g_functions{};

} // namespace

CAACEncoderSymbol::CAACEncoderSymbol() : m_fn{}, m_nBound(0), m_nTried(0) {}

void CAACEncoderSymbol::SetFunctions(const AAC_ENC_FUNCTIONS* functions)
{
    {
        std::lock_guard<std::mutex> guard(g_override);
        g_hasOverride = functions != nullptr;
        g_functions = functions ? *functions : AAC_ENC_FUNCTIONS{};
    }
    CAACEncoderSymbol* self = Instance();
    // Clearing both flags makes the next IsOK bind again; m_fn keeps the earlier table until then.
    self->m_nBound = 0;
    self->m_nTried = 0;
}

int CAACEncoderSymbol::IsOK()
{
    if (m_nTried) {
        // A failure is remembered too, and stays the answer until SetFunctions clears the flags.
        return m_nBound;
    }
    m_nTried = 1;
    {
        std::lock_guard<std::mutex> guard(g_override);
        if (g_hasOverride) {
            m_fn = g_functions;
        } else {
            // A weak function that nothing defines has a null address, which the check below turns
            // into a failure.
            m_fn = AAC_ENC_FUNCTIONS{&AACEncGetVersion, &AACEncOpen, &AACEncSetConfig, &AACEncEncode, &AACEncClose};
        }
    }
    if (!m_fn.getVersion || !m_fn.open || !m_fn.setConfig || !m_fn.encode || !m_fn.close) {
        SF_LOG(2, "load aacEnc symbol failed.\n");
        m_nBound = 0;
        return 0;
    }
    const char* version = m_fn.getVersion();
    SF_LOG(5, "AACEncGetVersion:%s\n", version ? version : "");
    m_nBound = 1;
    return 1;
}

} // namespace klplay
