// A play group: several file or stream ports kept in step by the recording time of
// their frames. A sync thread compares the members' current times about once a second
// (every 1000 / speed ms above speed 1), pauses ports that run ahead, slows leading and
// speeds up lagging ones, and on its first pass moves ports that are too far ahead to
// the group's time. The controls steer every member at once.
//
// Locks: the group lock, then one member's port lock at a time. A member whose port is
// being stopped or closed is left alone; one whose port was closed leaves the group.
#pragma once

#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/CSFEvent.h"
#include "SF_Platform/CSFMutex.h"
#include "SF_Platform/CSFThread.h"
#include "klplay/PlayAPI.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace klplay {

class CPlayGroup {
public:
    CPlayGroup();
    virtual ~CPlayGroup();
    CPlayGroup(const CPlayGroup&) = delete;
    CPlayGroup& operator=(const CPlayGroup&) = delete;

    // 0, or -1 (last error 20: no sync event, 19: no sync thread).
    int Open();
    // Stops and joins the sync thread, empties the group. 0.
    int Close();

    // 0; -1 with error 7 when the port is already a member (41 when the list cannot grow).
    int AddPlayGraph(int port);
    // 0; -1 with error 5 when the port is not open (the port leaves the group anyway).
    int DelPlayGraph(int port);
    int SetPlayDirection(int direction);
    // 0; -1 with error 12 for a speed the ports refuse.
    int SetPlaySpeed(float speed);
    int Pause(int pause);
    int Step();
    int Seek(const PLAY_DATETIME* when);
    // 1; 0 with error 6 when the port is not a member.
    int SetBaseChannel(int port);
    // 1; -1 with error 1 without an output or before any pass found a base time.
    int QueryPlayingTime(PLAY_DATETIME* when);

    // One sync pass, as the sync thread runs it.
    void SyncPass();
    // Passes the sync thread has run (tests wait on it).
    uint64_t GetPassCount() const { return m_nPasses.load(); }
    std::vector<int> GetMembers();

private:
    static unsigned SyncThread(void* self);
    void SyncLoop();
    int PeriodMs() const;

    static int CheckPortState(int port);
    // The member's play state, false when unreadable (no current time yet either).
    static bool ReadState(CPlayGraph* graph, SF_PLAY_TIME_INFO* info);
    bool IsMember(int port) const;
    void RemoveMember(int port);
    int IsPortReadyToPlay(CPlayGraph* graph);
    static int IsGroupBaseTimeInVideo(int64_t base, const SF_PLAY_TIME_INFO& info);

    bool BaseFromChannel(int64_t* base);
    bool CommonBase(int64_t* base);
    bool GapJump(int64_t* base);
    void Adjust(int64_t base);
    void AdjustMember(int port, CPlayGraph* graph, const SF_PLAY_TIME_INFO& info, int64_t base);

    CSFEvent m_syncEvent;
    CSFThread m_syncThread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bOpen{false};
    uint32_t m_nLastTick = 0;
    bool m_bFirstPass = false;
    std::vector<int> m_ports;
    CSFMutex m_lock;
    int m_nDirection = 0;
    int m_bPause = 0;
    std::atomic<float> m_fSpeed{1.0f};
    int m_nSourceKind = 2;
    int64_t m_nLastBaseTime = 0;
    int m_nBaseChannel = -1;
    std::atomic<uint64_t> m_nPasses{0};
};

} // namespace klplay
