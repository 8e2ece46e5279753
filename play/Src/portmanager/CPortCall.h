// The common frame of a PLAY_ function on a port: the port check (code 6), the port lock
// (refused with code 3 while a stop or close of the port waits for its threads), the
// state check and the graph lookup. The lock is held until the object goes.
#pragma once

#include "portmanager/CPortMgr.h"

namespace klplay {

class CPortCall {
public:
    explicit CPortCall(int port);
    ~CPortCall();
    CPortCall(const CPortCall&) = delete;
    CPortCall& operator=(const CPortCall&) = delete;

    // The port is valid and locked.
    bool Ok() const { return m_bLocked; }
    int State() const { return g_PortMgr.GetPortState(m_nPort); }
    // The port's graph, created on first use; null (logged) when it cannot be built.
    CPlayGraph* Graph();

    // For a stop or close: marks the port busy and lets the lock go while the port's
    // threads are waited for, then takes it back and clears the mark.
    void ReleaseForWait();
    void ReacquireAfterWait();

private:
    int m_nPort;
    bool m_bLocked = false;
    bool m_bBusy = false;
};

// The port number is outside 0..511: code 6.
bool BadPort(int port);

// Runs `op` on the port's graph under the port lock; `fail` when the port or graph is
// not there.
template <class Op>
auto WithGraph(int port, Op op, decltype(op(static_cast<CPlayGraph*>(nullptr))) fail = 0)
{
    CPortCall call(port);
    CPlayGraph* graph = call.Ok() ? call.Graph() : nullptr;
    return graph ? op(graph) : fail;
}

} // namespace klplay
