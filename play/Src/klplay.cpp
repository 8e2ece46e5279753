// The exported PLAY_ functions of the port table, the last error, the library-wide
// settings, the statistics and the instance factory.
#include "CInstanceFactory.h"
#include "Common/MessageDispatcher.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "SF_Platform/SFLastError.h"
#include "klplay/PlayAPI.h"
#include "portmanager/CPortMgr.h"

using namespace klplay;

namespace {

constexpr uint32_t kSdkVersion = 34243688;

} // namespace

extern "C" {

uint32_t PLAY_GetLastErrorEx(void)
{
    return uint32_t(SFGetLastError());
}

// The port is ignored: this returns the same value as PLAY_GetLastErrorEx.
uint32_t PLAY_GetLastError(int /*nPort*/)
{
    return uint32_t(SFGetLastError());
}

int PLAY_GetFreePort(int* pPort)
{
    SF_LOG(5, "Enter PLAY_GetFreePort.\n");
    if (pPort == nullptr) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    // The search starts at 101, so lower port numbers are not handed out here.
    for (int port = 101; port < CPortMgr::kPorts; ++port) {
        // Test and reservation happen under the port's own mutex, so two threads cannot get the
        // same port. The guard ends with each pass, so one port is locked at a time.
        CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
        if (g_PortMgr.GetPortState(port) == PORT_STATE_FREE) {
            g_PortMgr.SetPortState(port, PORT_STATE_RESERVED);
            *pPort = port;
            return 1;
        }
    }
    SFSetLastError(kErrorPortBusy);
    return 0;
}

int PLAY_ReleasePort(int nPort)
{
    SF_LOG(5, "Enter PLAY_ReleasePort.port:%d\n", nPort);
    return 1;
}

int PLAY_SetStatisticCallBack(int nPort, PLAY_STATISTIC_CALLBACK pfnStatistic, void* pUser)
{
    SF_LOG(5, "Enter PLAY_SetStatisticCallBack.port:%d\n", nPort);
    MessageDispatcher* dispatcher = MessageDispatcher::Instance();
    if (dispatcher == nullptr) {
        return 0;
    }
    // The dispatcher reports success as 0, the exported function as 1.
    return dispatcher->RegisterStatisticCallBack(nPort, pfnStatistic, pUser) == 0 ? 1 : 0;
}

uint32_t PLAY_GetSdkVersion(void)
{
    return kSdkVersion;
}

void PLAY_SetPrintLogLevel(int level)
{
    // Set first, so the version message below is already filtered by the new level.
    Tarvo::Vuzaz::setPrintLogLevel(level);
    SF_LOG(4, "ModuleVersion is %s\n", "3.42.2.43688");
}

int PLAY_CreateInstance(const uint8_t* pClassId, void** ppObject)
{
    // Null arguments skip creation and share the failure path, which leaves *ppObject untouched.
    // An object obtained here is given back through PLAY_Release.
    void* object = pClassId && ppObject ? CInstanceFactory::Create(pClassId) : nullptr;
    if (object == nullptr) {
        SF_LOG(4, "No memory to Create Instance.\n");
        return 0;
    }
    *ppObject = object;
    return 1;
}

void PLAY_Release(void* pObject)
{
    CInstanceFactory::Destroy(pObject);
}

} // extern "C"
