// The process-wide port table: per port (0..511) a lock, the play graph and the state,
// plus the library-wide sound selection (one exclusive port, or a list of shared ports).
// Graphs are held by shared ownership, so queries that read a graph without the port
// lock keep it alive across a close.
#pragma once

#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/CSFMutex.h"

#include <atomic>
#include <list>
#include <memory>
#include <thread>
#include <vector>

namespace klplay {

class CPortMgr {
public:
    static constexpr int kPorts = 512;

    CPortMgr();
    virtual ~CPortMgr();
    CPortMgr(const CPortMgr&) = delete;
    CPortMgr& operator=(const CPortMgr&) = delete;

    CSFMutex& GetPortMutex(int port) { return m_mutexes[port]; }
    // Creates the graph on first use; callers hold the port's mutex. Null when creation fails.
    CPlayGraph* GetPlayGraph(int port);
    // The graph without creating one, safe without the port lock.
    std::shared_ptr<CPlayGraph> PeekPlayGraph(int port);
    int GetPortState(int port) { return m_states[port].load(); }
    // State 0 releases and deletes the port's graph. Returns the previous state.
    int SetPortState(int port, int state);

    // A stop or close that waits for the port's threads without the port lock marks the
    // port busy meanwhile: other calls on it are refused (LockPort gives 0).
    void SetPortBusy(int port, int busy) { m_busy[port].store(busy); }
    int IsPortBusy(int port) const { return m_busy[port].load(); }
    // Takes the port's lock unless the port is or becomes busy: 1 locked, 0 refused.
    int LockPort(int port);

    // The 8-byte record that goes before each input on port 100: a fixed head, then the
    // input size modulo 65536, little-endian. Returns the library's one record.
    static const uint8_t* Port100Prefix(uint32_t size);

    int GetSoundPort();
    void SetSoundPort(int port);
    int IsSoundMode();
    int AddShareSoundPort(int port);
    int DelShareSoundPort(int port);
    int IsShareSoundPort(int port);
    int IsShareSoundMode();

    // The file-end notice of a port, on a one-shot thread: it takes the port's lock and
    // calls the file-end callback only when the port still holds that very graph.
    void StartFileEndNotice(int port, std::weak_ptr<CPlayGraph> graph);
    // Waits for every notice thread (library unload, tests).
    void JoinFileEndNotices();
    // Test seam: the timer service of graphs created from now on (null: the play timer).
    void SetTimerService(IPlayTimerService* timer) { m_pTimer.store(timer); }

private:
    void ReapNotices(bool all);

    CSFMutex m_mutexes[kPorts];
    std::atomic<std::shared_ptr<CPlayGraph>> m_graphs[kPorts];
    std::atomic<int> m_states[kPorts];
    std::atomic<int> m_busy[kPorts];
    CSFMutex m_soundMutex;
    int m_nSoundPort = -1;
    std::vector<int> m_shareSound;
    CSFMutex m_shareSoundMutex;
    std::atomic<IPlayTimerService*> m_pTimer{nullptr};

    struct Notice {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    CSFMutex m_noticeMutex;
    std::list<Notice> m_notices;
};

extern CPortMgr g_PortMgr;

} // namespace klplay
