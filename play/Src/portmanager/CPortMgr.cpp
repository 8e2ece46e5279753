/*
 * Keeps the per-port locks, states and graphs, the sound port records and the threads that report
 * the end of a file. A graph is built on first lookup and leaves its slot when the port's state is
 * set to 0. Lookup takes no port lock itself and relies on the caller's, normally got through
 * LockPort. End-of-file callbacks run on their own threads, which take the same lock and recheck
 * the port before calling out.
 */
#include "portmanager/CPortMgr.h"

#include "Common/SFLog.h"
#include "PlayMethod/CPlayTimer.h"
#include "vuzaz3/LogFilter.h"

#include <algorithm>
#include <new>

namespace klplay {

namespace {

void noPrinter(char const*) {}

} // namespace

CPortMgr::CPortMgr()
{
    for (auto& s : m_states) {
        s.store(0);
    }
    for (auto& b : m_busy) {
        b.store(0);
    }
    Tarvo::Vuzaz::setLogPrinter(Tarvo::Vuzaz::TFunction1<void, char const*>(&noPrinter));
    Tarvo::Vuzaz::PrintOptions options{};
    options.hideThread = true;
    options.hideVersion = true;
    options.showDate = true;
    options.showMilliseconds = true;
    options.noColor = true;
    Tarvo::Vuzaz::setPrintOptions(options);
    Tarvo::Vuzaz::setPrintLogLevel(1);
    SF_LOG(4, "ModuleVersion is %s\n", "3.42.2.43688");
}

CPortMgr::~CPortMgr()
{
    // Joined first because the notice threads use this object's mutexes, states and graphs.
    JoinFileEndNotices();
    for (int port = 0; port < kPorts; ++port) {
        if (m_states[port].load() != 0) {
            m_graphs[port].store(nullptr);
        }
    }
}

// Needs the port lock: two unlocked callers could each build a graph, and the second store would
// drop the one already handed out as a raw pointer.
CPlayGraph* CPortMgr::GetPlayGraph(int port)
{
    std::shared_ptr<CPlayGraph> graph = m_graphs[port].load();
    if (graph) {
        return graph.get();
    }
    SF_LOG(6, "new one port %d\n", port);
    try {
        graph = std::make_shared<CPlayGraph>(port, m_pTimer.load());
    } catch (...) {
        return nullptr;
    }
    // An incomplete graph is not stored, so the next call tries again.
    if (!graph->IsComplete()) {
        return nullptr;
    }
    m_graphs[port].store(graph);
    return graph.get();
}

std::shared_ptr<CPlayGraph> CPortMgr::PeekPlayGraph(int port)
{
    if (port < 0 || port >= kPorts) {
        return nullptr;
    }
    return m_graphs[port].load();
}

int CPortMgr::SetPortState(int port, int state)
{
    if (state == 0) {
        // The slot is emptied before Release, so new lookups do not find a graph that is being
        // shut down.
        std::shared_ptr<CPlayGraph> graph = m_graphs[port].exchange(nullptr);
        if (graph) {
            graph->Release();
            // Closed from inside one of the graph's own ticks: it is deleted once the
            // tick has returned.
            CPlayTimer::DeferRelease(std::move(graph));
        }
    }
    return m_states[port].exchange(state);
}

int CPortMgr::LockPort(int port)
{
    // A thread that waits for this port's threads may be what those threads wait for
    // here: while the port is busy the lock is not waited for.
    for (unsigned spins = 0;; ++spins) {
        if (m_busy[port].load()) {
            return 0;
        }
        if (m_mutexes[port].TryLock()) {
            // ReleaseForWait may have set the mark between the first check and TryLock, so it is
            // read again with the mutex held.
            if (m_busy[port].load()) {
                m_mutexes[port].Unlock();
                return 0;
            }
            return 1;
        }
        if (spins < 64) {
            std::this_thread::yield();
        } else {
            CSFSystem::SFSleep(1);
        }
    }
}

const uint8_t* CPortMgr::Port100Prefix(uint32_t size)
{
    // Written only under port 100's lock.
    static uint8_t prefix[8] = {0x00, 0x00, 0x01, 0xF0, 0x1E, 0x02, 0x00, 0x00};
    // Low byte first: size 5000 (0x1388) gives 0x88, then 0x13. Only the low 16 bits are kept, and
    // the next call overwrites the returned buffer.
    prefix[6] = uint8_t(size & 0xFF);
    prefix[7] = uint8_t((size >> 8) & 0xFF);
    return prefix;
}

int CPortMgr::GetSoundPort()
{
    CSFAutoMutexLock guard(m_soundMutex);
    return m_nSoundPort;
}

void CPortMgr::SetSoundPort(int port)
{
    CSFAutoMutexLock guard(m_soundMutex);
    m_nSoundPort = port;
}

int CPortMgr::IsSoundMode()
{
    CSFAutoMutexLock guard(m_soundMutex);
    // -1 stands for no sound port.
    return m_nSoundPort != -1 ? 1 : 0;
}

int CPortMgr::AddShareSoundPort(int port)
{
    CSFAutoMutexLock guard(m_shareSoundMutex);
    if (std::find(m_shareSound.begin(), m_shareSound.end(), port) != m_shareSound.end()) {
        // A port already listed counts as success and stays listed once, so the single erase in
        // DelShareSoundPort is enough.
        return 1;
    }
    try {
        m_shareSound.push_back(port);
    } catch (...) {
        SF_LOG(2, "not enough memory.\n");
        return 0;
    }
    return 1;
}

int CPortMgr::DelShareSoundPort(int port)
{
    CSFAutoMutexLock guard(m_shareSoundMutex);
    auto it = std::find(m_shareSound.begin(), m_shareSound.end(), port);
    if (it != m_shareSound.end()) {
        m_shareSound.erase(it);
    }
    return 1;
}

int CPortMgr::IsShareSoundPort(int port)
{
    CSFAutoMutexLock guard(m_shareSoundMutex);
    return std::find(m_shareSound.begin(), m_shareSound.end(), port) != m_shareSound.end() ? 1 : 0;
}

int CPortMgr::IsShareSoundMode()
{
    CSFAutoMutexLock guard(m_shareSoundMutex);
    return m_shareSound.empty() ? 0 : 1;
}

void CPortMgr::ReapNotices(bool all)
{
    // Entries move here under the mutex and are joined after it is let go, since a running
    // callback may itself need m_noticeMutex to start another notice.
    std::list<Notice> finished;
    {
        CSFAutoMutexLock guard(m_noticeMutex);
        for (auto it = m_notices.begin(); it != m_notices.end();) {
            if (all || it->done->load()) {
                auto next = std::next(it);
                finished.splice(finished.end(), m_notices, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Notice& n : finished) {
        if (n.thread.joinable()) {
            // A thread cannot join itself, which it would try if its callback led to
            // JoinFileEndNotices.
            if (n.thread.get_id() == std::this_thread::get_id()) {
                n.thread.detach();
            } else {
                n.thread.join();
            }
        }
    }
}

void CPortMgr::StartFileEndNotice(int port, std::weak_ptr<CPlayGraph> graph)
{
    if (port < 0 || port >= kPorts) {
        return;
    }
    ReapNotices(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([this, port, graph, done] {
            {
                CSFAutoMutexLock guard(m_mutexes[port]);
                std::shared_ptr<CPlayGraph> current = graph.lock();
                // The port may have been closed and reopened since the notice was started; it then
                // holds another graph and the late notice is dropped.
                if (current && m_states[port].load() != 0 && !m_busy[port].load() &&
                    m_graphs[port].load() == current) {
                    if (CCallBackManager* manager = current->GetCallBackManager()) {
                        manager->FireFileEnd();
                    }
                }
                // A callback that closed the port leaves the graph to this reference.
                current.reset();
            }
            // Set after the port lock is released, so joining a finished notice does not wait for
            // that lock.
            done->store(true);
        });
        CSFAutoMutexLock guard(m_noticeMutex);
        m_notices.push_back(Notice{std::move(thread), done});
    } catch (...) {
        SF_LOG(2, "start file end thread failed.port:%d\n", port);
    }
}

void CPortMgr::JoinFileEndNotices()
{
    // Checks again after each pass because a callback may have started a new notice meanwhile. The
    // caller must not hold a port lock that a pending notice still needs, or the join would not
    // return.
    for (;;) {
        {
            CSFAutoMutexLock guard(m_noticeMutex);
            if (m_notices.empty()) {
                return;
            }
        }
        ReapNotices(true);
    }
}

void NotifyFileEnd(int port, std::weak_ptr<CPlayGraph> graph)
{
    g_PortMgr.StartFileEndNotice(port, std::move(graph));
}

} // namespace klplay
