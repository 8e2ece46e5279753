/*
 * Binds the three demix entry points once for the whole process, from the library or from a table
 * handed to SetSource. IsOK does the binding under the lock, and a caller must get true from it
 * before reading Api(), whose pointers are null until then. SetSource drops the earlier binding,
 * so IsOK has to be called again afterwards.
 */
#include "VideoDecode/DemixSymbol.h"

#include "Common/CLoadDependLibrary.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"

namespace klplay {

CDemixSymbol& CDemixSymbol::Instance()
{
    static CDemixSymbol instance;
    return instance;
}

void CDemixSymbol::SetSource(const DEMIX_API_TABLE* source)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pSource = source;
    m_bLoaded = false;
    // The library is looked for anew (tests move the library folder).
    if (m_hModule != nullptr) {
        CSFSystem::SFFreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
}

bool CDemixSymbol::IsOK()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bLoaded) {
        return true;
    }
    DEMIX_API_TABLE api{};
    if (m_pSource != nullptr) {
        // The source is copied here, not in SetSource, so it must still exist at this call.
        api = *m_pSource;
    } else {
        if (m_hModule == nullptr) {
            m_hModule = CLoadDependLibrary::LoadLibrary("libprivacydemix.so");
        }
        if (m_hModule == nullptr) {
            SF_LOG(2, "load libprivacydemix.so failed\n");
            return false;
        }
        api.open = reinterpret_cast<void* (*)()>(CSFSystem::SFGetProcAddress(m_hModule, "demix_parse_open"));
        api.close = reinterpret_cast<void (*)(void*)>(CSFSystem::SFGetProcAddress(m_hModule, "demix_parse_close"));
        api.process =
            reinterpret_cast<int (*)(void*, const DEMIX_INPUT*, DEMIX_OUTPUT*)>(
            CSFSystem::SFGetProcAddress(m_hModule, "demix_parse_process"));
    }
    if (api.open == nullptr || api.close == nullptr || api.process == nullptr) {
        SF_LOG(2, "demix library lacks an entry point\n");
        return false;
    }
    // Copied only after the three pointers are checked, so m_api never takes on a half-filled
    // table.
    m_api = api;
    m_bLoaded = true;
    return true;
}

} // namespace klplay
