// Exported entry points whose work is not built yet: each logs "NotSupport" and
// returns 0.
#include "CInstanceFactory.h"
#include "Common/CFileKL.h"
#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "SF_Platform/SFLastError.h"
#include "klplay/PlayAPI.h"

#include <algorithm>
#include <cstring>

extern "C" {







int PLAY_SetSecurityKey(int nPort, const char* pKey, uint32_t nKeyLen)
{
    (void)nPort;
    (void)pKey;
    (void)nKeyLen;
    SF_LOG(4, "NotSupport PLAY_SetSecurityKey.\n");
    return 0;
}

int PLAY_GetTimePicture(const char* sFileName, PLAY_DATETIME* pTime, PLAY_TIMEPICTURE_CALLBACK pfnPicture, void* pUser)
{
    const klplay::CPlayFrontFactory::TimePictureFunction take = klplay::CPlayFrontFactory::GetTimePictureFunction();
    if (take == nullptr) {
        SF_LOG(4, "NotSupport PLAY_GetTimePicture.\n");
        return 0;
    }
    const int r = take(sFileName, pTime, pfnPicture, pUser);
    if (r == 0) {
        klplay::SFSetLastError(35);
    }
    return r;
}





int PLAY_QueryEventRecord(const char* sFileName, void* pEventRecords)
{
    SF_LOG(5, "Enter PLAY_QueryEventRecord\n");
    // The event records of an indexed container (its item of type 4), copied into the
    // caller's 524288-byte block; anything that is not such a container leaves the block.
    constexpr uint32_t kEventBlockBytes = 524288;
    auto* file = static_cast<klplay::CFileKL*>(klplay::CInstanceFactory::Create(klplay::CInstanceFactory::kFileKLClassId));
    if (file == nullptr) {
        return 1;
    }
    if (sFileName != nullptr && pEventRecords != nullptr && file->OpenEx(sFileName, 1, nullptr) && file->Seek(0, 0, 0)) {
        uint8_t raw[klplay::KLII_HEADER::kBytes] = {};
        const uint32_t got = file->Read(raw, sizeof raw);
        const klplay::KLII_HEADER header = klplay::KLII_HEADER::Parse(raw, got);
        const klplay::KLII_INDEX_ITEM* item = header.bValid ? header.Find(4) : nullptr;
        if (item != nullptr) {
            uint32_t length = 0;
            uint8_t* bytes = file->ReadItem(*item, &length);
            if (bytes != nullptr && length > 0) {
                std::memcpy(pEventRecords, bytes, std::min(length, kEventBlockBytes));
            }
            delete[] bytes;
        }
    }
    file->Close();
    klplay::CInstanceFactory::Destroy(file);
    return 1;
}

int PLAY_InitThirdPartyLibrary(int nPort, const char* sKmcSvrIP, int nKmcSvrPort, const char* sMacAddr)
{
    (void)nPort;
    (void)sKmcSvrIP;
    (void)nKmcSvrPort;
    (void)sMacAddr;
    SF_LOG(4, "NotSupport PLAY_InitThirdPartyLibrary.\n");
    return 0;
}

int PLAY_Register3rdDecryptHook(void* pHookTable)
{
    (void)pHookTable;
    SF_LOG(4, "NotSupport PLAY_Register3rdDecryptHook.\n");
    return 0;
}


int PLAY_SetSecurityKeyEx(int nPort, int nKeyType, void* pParam, uint32_t nLen)
{
    (void)nPort;
    (void)nKeyType;
    (void)pParam;
    (void)nLen;
    SF_LOG(4, "NotSupport PLAY_SetSecurityKeyEx.\n");
    return 0;
}


} // extern "C"
