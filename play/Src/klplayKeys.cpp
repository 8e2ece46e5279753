// The exported key functions: a port's stream key (plain or in the extended record), the
// outside key-management client and the registration of outside frame decryptors.
#include "C3rdDecryptBase.h"
#include "CKtKMCAdapater.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/SFLastError.h"
#include "klplay/PlayAPI.h"
#include "portmanager/CPortCall.h"

#include <cstring>

using namespace klplay;

namespace {

// Type 2's block: byte 0 = 1, the vector in bytes 1..16, the key in bytes 17..48.
constexpr int kVectorKeyBlock = 49;

} // namespace

extern "C" {

int PLAY_SetSecurityKey(int nPort, const char* pKey, uint32_t nKeyLen)
{
    SF_LOG(5, "Enter PLAY_SetSecurityKey.port:%d,len:%u\n", nPort, nKeyLen);
    if (BadPort(nPort)) {
        return 0;
    }
    if (pKey == nullptr || nKeyLen == 0 || nKeyLen > 0x7FFFFFFFu) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    return WithGraph(nPort, [&](CPlayGraph* g) {
        return g->SetSecurityKey(reinterpret_cast<const uint8_t*>(pKey), int(nKeyLen));
    });
}

int PLAY_SetSecurityKeyEx(int nPort, int nKeyType, void* pParam, uint32_t nLen)
{
    SF_LOG(5, "Enter PLAY_SetSecurityKeyEx.port:%d,type:%d,len:%u\n", nPort, nKeyType, nLen);
    if (pParam == nullptr) {
        SF_LOG(2, "DECRYPT_PARAM is NULL.port:%d\n", nPort); // the log adds " tid:%d, "
        return 0;
    }
    if (BadPort(nPort)) {
        return 0;
    }
    const DECRYPT_PARAM* p = static_cast<const DECRYPT_PARAM*>(pParam);
    switch (nKeyType) {
    case 1:
        return PLAY_SetSecurityKey(nPort, reinterpret_cast<const char*>(p->pKey), p->nKeyLen);
    case 2: {
        // Only the sources read this block; longer parts than its fields are refused.
        if (p->pKey == nullptr || p->nKeyLen == 0 || p->nKeyLen > 32 || p->nKey2Len > 16 ||
            (p->pKey2 == nullptr && p->nKey2Len != 0)) {
            SFSetLastError(kErrorParameter);
            return 0;
        }
        char block[kVectorKeyBlock] = {};
        block[0] = 1;
        if (p->nKey2Len != 0) {
            std::memcpy(block + 1, p->pKey2, p->nKey2Len);
        }
        std::memcpy(block + 17, p->pKey, p->nKeyLen);
        return PLAY_SetSecurityKey(nPort, block, kVectorKeyBlock);
    }
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        if (nLen != sizeof(DECRYPT_PARAM)) {
            SFSetLastError(kErrorParameter);
            return 0;
        }
        return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetSecurityKeyEx(nKeyType, p, nLen); });
    default:
        SFSetLastError(kErrorNotSupported);
        return 0;
    }
}

int PLAY_InitThirdPartyLibrary(int nPort, const char* sKmcSvrIP, int nKmcSvrPort, const char* sMacAddr)
{
    SF_LOG(5, "Enter PLAY_InitThirdPartyLibrary.port:%d\n", nPort);
    if (BadPort(nPort)) {
        return 0;
    }
    CPortCall call(nPort);
    if (!call.Ok()) {
        return 0;
    }
    return CKtKMCAdapater::Initial(sKmcSvrIP, uint32_t(nKmcSvrPort), sMacAddr);
}

int PLAY_Register3rdDecryptHook(void* pHookTable)
{
    return C3rdDecryptBase::RegisterHook(static_cast<const DECRYPT_HOOK*>(pHookTable));
}

} // extern "C"
