/*
 * Holds a port's lock for the lifetime of an object, and lets a stop or close give it up while it
 * waits.
 */
#include "portmanager/CPortCall.h"

#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "SF_Platform/SFLastError.h"

namespace klplay {

bool BadPort(int port)
{
    if (port < 0 || port >= CPortMgr::kPorts) {
        SFSetLastError(kErrorPortRange);
        return true;
    }
    return false;
}

CPortCall::CPortCall(int port) : m_nPort(port)
{
    if (BadPort(port)) {
        return;
    }
    if (!g_PortMgr.LockPort(port)) {
        SFSetLastError(kErrorOrder);
        SF_LOG(2, "port is being stopped.port:%d\n", port);
        return;
    }
    m_bLocked = true;
}

CPortCall::~CPortCall()
{
    // A call that ends between release and reacquire takes the lock back first, or the Unlock
    // below would act on a mutex it does not hold.
    if (m_bBusy) {
        ReacquireAfterWait();
    }
    if (m_bLocked) {
        g_PortMgr.GetPortMutex(m_nPort).Unlock();
    }
}

CPlayGraph* CPortCall::Graph()
{
    CPlayGraph* graph = m_bLocked ? g_PortMgr.GetPlayGraph(m_nPort) : nullptr;
    if (graph == nullptr) {
        SF_LOG(2, "PlayGraph is null.port:%d\n", m_nPort);
    }
    return graph;
}

void CPortCall::ReleaseForWait()
{
    if (!m_bLocked || m_bBusy) {
        return;
    }
    // The mark goes up before the unlock, so whoever gets the mutex next already sees the port as
    // busy.
    g_PortMgr.SetPortBusy(m_nPort, 1);
    m_bBusy = true;
    g_PortMgr.GetPortMutex(m_nPort).Unlock();
}

void CPortCall::ReacquireAfterWait()
{
    if (!m_bBusy) {
        return;
    }
    g_PortMgr.GetPortMutex(m_nPort).Lock();
    g_PortMgr.SetPortBusy(m_nPort, 0);
    m_bBusy = false;
}

} // namespace klplay
