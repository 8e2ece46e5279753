/*
 * Keeps the group's ports together by recording time, in whole seconds. Open starts a thread whose
 * loop runs SyncPass once per period; a pass picks one base time, from the base channel, the
 * members' common time or a jump over a gap, and Adjust then pauses, resumes or re-speeds each
 * readable member against it. The controls reach the same members directly and share the
 * direction, pause flag, speed and last base time with the passes. The member list changes only
 * under the group lock, and a member's graph is used only while a MemberPort holds its port lock.
 */
#include "PlayGroup/CPlayGroup.h"

#include "Common/CDateTime.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/SFLastError.h"
#include "portmanager/CPortMgr.h"

#include <algorithm>
#include <new>

namespace klplay {

namespace {

// The longest real wait of the sync thread between looks at the clock and the stop flag.
constexpr unsigned kWaitSliceMs = 20;

// A member's port under its lock: held for the object's life when the port is open and
// has a graph. A port being stopped or closed is busy: neither locked nor gone.
class MemberPort {
public:
    enum Look { Gone, Busy, Ready };

    explicit MemberPort(int port) : m_nPort(port)
    {
        if (port < 0 || port >= CPortMgr::kPorts) {
            m_look = Gone;
            return;
        }
        // A failed lock means Busy, not Gone, so callers skip the port for now and do not drop it
        // from the group.
        if (!g_PortMgr.LockPort(port)) {
            m_look = Busy;
            return;
        }
        m_bLocked = true;
        // Read again under the lock, because the port may have closed before the lock was taken.
        // The lock is still held on this Gone path, so m_bLocked, not the state, decides the
        // unlock.
        if (g_PortMgr.GetPortState(port) < PORT_STATE_OPENED) {
            m_look = Gone;
            return;
        }
        m_graph = g_PortMgr.PeekPlayGraph(port);
        m_look = m_graph ? Ready : Gone;
    }
    ~MemberPort()
    {
        // The body runs before the members are destroyed, so the port is unlocked first and the
        // graph reference is dropped after it.
        if (m_bLocked) {
            g_PortMgr.GetPortMutex(m_nPort).Unlock();
        }
    }
    MemberPort(const MemberPort&) = delete;
    MemberPort& operator=(const MemberPort&) = delete;

    Look State() const { return m_look; }
    CPlayGraph* Graph() const { return m_graph.get(); }

private:
    int m_nPort;
    bool m_bLocked = false;
    Look m_look = Gone;
    std::shared_ptr<CPlayGraph> m_graph;
};

// TimeToDateTime works on seven values; the graph's seek calls take the first six, year to second.
void ToFields(int64_t seconds, int32_t* fields)
{
    int32_t all[7];
    TimeToDateTime(all, seconds);
    std::copy(all, all + 6, fields);
}

} // namespace

CPlayGroup::CPlayGroup() = default;

// The sync thread works on this object, so it has to be joined before the members go.
CPlayGroup::~CPlayGroup()
{
    Close();
}

int CPlayGroup::Open()
{
    if (m_bOpen.load()) {
        return 0;
    }
    if (!m_syncEvent.SFCreateEvent(0, 0)) {
        SFSetLastError(kErrorCreateEvent);
        SF_LOG(2, "m_syncEvent.SFCreateEvent failed.\n");
        return -1;
    }
    {
        CSFAutoMutexLock guard(m_lock);
        m_bFirstPass = true;
    }
    // Must be cleared before the thread starts: still set from an earlier Close, it would end the
    // loop at once.
    m_bStop.store(false);
    // The first period counts from here, not from when the thread gets to run.
    m_nLastTick = CSFSystem::SFGetTickCount();
    if (!m_syncThread.CreateThread(0, &CPlayGroup::SyncThread, this)) {
        SFSetLastError(kErrorCreateThread);
        SF_LOG(2, "m_syncThread.CreateThread failed.\n");
        // Undoes the event, so a failed Open leaves nothing behind and can be tried again.
        m_syncEvent.SFCloseEvent();
        return -1;
    }
    m_bOpen.store(true);
    return 0;
}

int CPlayGroup::Close()
{
    // The exchange lets one caller alone do the stop and join, also when Close is called twice or
    // after a failed Open.
    if (m_bOpen.exchange(false)) {
        m_bStop.store(true);
        // Cuts the current wait short; the thread then sees the stop flag.
        m_syncEvent.SFSetEvent();
        // The group lock must not be held here: the thread may be waiting for it in SyncPass, and
        // the join would never return.
        m_syncThread.WaitForExit(CSFThread::kInfinite);
        m_syncEvent.SFCloseEvent();
    }
    CSFAutoMutexLock guard(m_lock);
    m_bFirstPass = false;
    m_ports.clear();
    m_nBaseChannel = -1;
    return 0;
}

unsigned CPlayGroup::SyncThread(void* self)
{
    static_cast<CPlayGroup*>(self)->SyncLoop();
    return 0;
}

// Recording time runs faster at higher speeds, so the period shrinks with it: speed 4 gives 250
// ms, speed 64 gives 15 ms. At speed 1 and below it stays 1000 ms.
int CPlayGroup::PeriodMs() const
{
    const float speed = m_fSpeed.load();
    return speed > 1.0f ? std::max(1, int(1000.0f / speed)) : 1000;
}

// The period is measured on the library's clock (tests move it by hand); the real waits
// in between are short so that a moved clock or a stop is seen at once.
void CPlayGroup::SyncLoop()
{
    uint32_t last = m_nLastTick;
    while (!m_bStop.load()) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        const uint32_t spent = CSFSystem::SFGetTickCount() - last;
        const uint32_t period = uint32_t(PeriodMs());
        if (spent < period) {
            m_syncEvent.SFWaitEvent(std::min<unsigned>(period - spent, kWaitSliceMs));
            continue;
        }
        // Moves to the time just read, so a late wake-up leads to one pass and not to a burst of
        // catch-up passes. With a period of 1000 and 3500 ms spent, one pass runs and the next is
        // due 1000 ms later.
        last += spent;
        if (m_bStop.load()) {
            break;
        }
        SyncPass();
        m_nPasses.fetch_add(1);
    }
}

// ---- members ----

int CPlayGroup::AddPlayGraph(int port)
{
    CSFAutoMutexLock guard(m_lock);
    if (IsMember(port)) {
        SFSetLastError(kErrorGroupMember);
        SF_LOG(2, "port %d is already in the group.\n", port);
        return -1;
    }
    try {
        m_ports.push_back(port);
    } catch (const std::bad_alloc&) {
        SFSetLastError(kErrorNoMemory);
        SF_LOG(2, "not enough memory\n");
        return -1;
    }
    m_nLastBaseTime = 0;
    return 0;
}

// The port leaves the list before any check, so the error returns also leave it removed. In a
// paused group the port is not touched and stays as it is.
int CPlayGroup::DelPlayGraph(int port)
{
    CSFAutoMutexLock guard(m_lock);
    RemoveMember(port);
    m_nLastBaseTime = 0;
    if (m_bPause) {
        return 0;
    }
    MemberPort member(port);
    if (member.State() == MemberPort::Busy || !CheckPortState(port)) {
        SFSetLastError(kErrorPortClosed);
        SF_LOG(2, "CheckPortState failed.\n");
        return -1;
    }
    if (member.Graph() == nullptr) {
        SF_LOG(2, "DelPlayGraph.pPlayGraph is NULL.\n");
        return -1;
    }
    // A port the group held back plays on alone.
    SF_PLAY_TIME_INFO info{};
    member.Graph()->GetPlayTimeInfo(&info);
    if (info.bPause) {
        member.Graph()->Pause(0);
    }
    return 0;
}

std::vector<int> CPlayGroup::GetMembers()
{
    CSFAutoMutexLock guard(m_lock);
    return m_ports;
}

// Reads the list without locking; the callers hold the group lock.
bool CPlayGroup::IsMember(int port) const
{
    return std::find(m_ports.begin(), m_ports.end(), port) != m_ports.end();
}

void CPlayGroup::RemoveMember(int port)
{
    m_ports.erase(std::remove(m_ports.begin(), m_ports.end(), port), m_ports.end());
    // A base channel must be a member, so it goes with its port and the passes fall back to the
    // common time.
    if (m_nBaseChannel == port) {
        m_nBaseChannel = -1;
    }
}

int CPlayGroup::CheckPortState(int port)
{
    if (port >= 0 && port < CPortMgr::kPorts && g_PortMgr.GetPortState(port) >= PORT_STATE_OPENED) {
        return 1;
    }
    SF_LOG(2, "CheckPortState.port state is cloed.\n");
    return 0;
}

bool CPlayGroup::ReadState(CPlayGraph* graph, SF_PLAY_TIME_INFO* info)
{
    return graph->GetPlayTimeInfo(info) > 0;
}

// ---- controls ----

int CPlayGroup::SetPlayDirection(int direction)
{
    CSFAutoMutexLock guard(m_lock);
    m_nDirection = direction;
    for (int port : std::vector<int>(m_ports)) {
        MemberPort member(port);
        if (member.State() == MemberPort::Ready) {
            member.Graph()->SetPlayDirection(direction);
        }
    }
    return 0;
}

int CPlayGroup::SetPlaySpeed(float speed)
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // limits are 1/64 and 64.
    if (!(speed >= 0.015625f && speed <= 64.0f)) {
        SFSetLastError(kErrorSpeedRange);
        return -1;
    }
    CSFAutoMutexLock guard(m_lock);
    for (int port : std::vector<int>(m_ports)) {
        MemberPort member(port);
        if (member.State() == MemberPort::Ready) {
            member.Graph()->SetPlaySpeed(speed);
        }
    }
    m_fSpeed.store(speed);
    SF_LOG(5, "m_fSpeed is %f\n", double(speed));
    return 0;
}

// The flag also stops the passes from acting, so they do not resume members behind a paused group.
// On resume, a member that is not ready stays paused until a later pass finds it close enough to
// the base.
int CPlayGroup::Pause(int pause)
{
    CSFAutoMutexLock guard(m_lock);
    m_bPause = pause;
    for (int port : std::vector<int>(m_ports)) {
        MemberPort member(port);
        if (member.State() != MemberPort::Ready) {
            continue;
        }
        if (pause) {
            member.Graph()->Pause(1);
        } else if (IsPortReadyToPlay(member.Graph())) {
            member.Graph()->Pause(0);
        }
    }
    return 0;
}

int CPlayGroup::Step()
{
    CSFAutoMutexLock guard(m_lock);
    for (int port : std::vector<int>(m_ports)) {
        MemberPort member(port);
        if (member.State() == MemberPort::Ready) {
            member.Graph()->OneByOne();
        }
    }
    return 0;
}

int CPlayGroup::Seek(const PLAY_DATETIME* when)
{
    if (when == nullptr) {
        SFSetLastError(kErrorParameter);
        return -1;
    }
    const int32_t fields[6] = {when->nYear, when->nMonth, when->nDay, when->nHour, when->nMinute, when->nSecond};
    const int64_t t = MakeTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    CSFAutoMutexLock guard(m_lock);
    for (int port : std::vector<int>(m_ports)) {
        MemberPort member(port);
        if (member.State() != MemberPort::Ready) {
            continue;
        }
        CPlayGraph* graph = member.Graph();
        // Source kind 2 has a recording range to seek in. Other kinds have their buffers cleared
        // and go on playing, with no seek asked of them.
        if (m_nSourceKind == 2) {
            // A port whose recording does not hold the time waits paused on the picture it
            // shows (its queue is kept: a clear would leave it with no picture and no time).
            // The source seeks later on its own thread, so the range is checked here, and
            // the queue is cleared before the seek is asked for: cleared after it, it could
            // take the seek's own picture.
            SF_PLAY_TIME_INFO info{};
            graph->GetPlayTimeInfo(&info);
            // An end time of 0 or 1 counts as an unknown range, and the seek is tried. Otherwise
            // both ends are included: for a recording from 100 to 200, time 200 is held and 201 is
            // not.
            const bool held = info.nEndTime <= 1 || (t >= info.nStartTime && t <= info.nEndTime);
            if (!held) {
                graph->Pause(1);
                continue;
            }
            graph->ResetBuffer(3);
            // Plays on only when the seek was accepted; a refused one leaves the member paused.
            graph->Pause(graph->SeekToAbsTime(fields) > 0 ? 0 : 1);
        } else {
            graph->ResetBuffer(1);
            graph->ResetBuffer(3);
            graph->Pause(0);
        }
    }
    // The target becomes the base, so the next pass judges recordings against it and not against
    // the old position.
    m_nLastBaseTime = t;
    return 0;
}

// Takes effect on the next pass; the members are not moved here.
int CPlayGroup::SetBaseChannel(int port)
{
    CSFAutoMutexLock guard(m_lock);
    if (!IsMember(port)) {
        SFSetLastError(kErrorPortRange);
        SF_LOG(2, "port %d is not in the group.\n", port);
        return 0;
    }
    m_nBaseChannel = port;
    return 1;
}

// Gives the base of the last pass that found one, or the target of a later Seek. Zero means none,
// as after a member was added or removed. The base is in whole seconds, so the milliseconds are 0.
int CPlayGroup::QueryPlayingTime(PLAY_DATETIME* when)
{
    CSFAutoMutexLock guard(m_lock);
    if (when == nullptr || m_nLastBaseTime == 0) {
        SFSetLastError(kErrorFailed);
        SF_LOG(2, "pDateTime or m_nLastBaseTime is NULL.\n");
        return -1;
    }
    int32_t f[7];
    TimeToDateTime(f, m_nLastBaseTime);
    when->nYear = f[0];
    when->nMonth = f[1];
    when->nDay = f[2];
    when->nHour = f[3];
    when->nMinute = f[4];
    when->nSecond = f[5];
    when->nMillisecond = 0;
    return 1;
}

// ---- readiness ----

// Whether a paused member may resume with the group (called under its port lock).
int CPlayGroup::IsPortReadyToPlay(CPlayGraph* graph)
{
    SF_PLAY_TIME_INFO info{};
    const bool read = ReadState(graph, &info);
    if (m_nSourceKind == 2 && (m_nLastBaseTime < info.nStartTime || m_nLastBaseTime > info.nEndTime)) {
        SF_LOG(2, "m_nLastBaseTime out of the range of nStartTime and nEndTime.\n");
        return 0;
    }
    // A member already past the base in play direction has to wait. With a base of 100, forward
    // play holds back a member at 101 and resumes one at 100; reverse play holds back one at 99.
    if (read && (m_nDirection == 0 ? info.nCurTime >= m_nLastBaseTime + 1 : info.nCurTime <= m_nLastBaseTime - 1)) {
        SF_LOG(2, "nCurPlayTime is error.\n");
        return 0;
    }
    if (info.bPause) {
        return 1;
    }
    SF_LOG(2, "IsPortReadyToPlay failed.\n");
    return 0;
}

// Both ends count as inside. AdjustMember has already checked the range for source kind 2, so
// there this test matters for the other kinds.
int CPlayGroup::IsGroupBaseTimeInVideo(int64_t base, const SF_PLAY_TIME_INFO& info)
{
    if (base < info.nStartTime || base > info.nEndTime) {
        SF_LOG(2,
               "IsGroupBaseTimeInVideo.nGroupBaseTime is  low to stuPlayState.nStartTime and  is high "
               "stuPlayState.nEndTime FALSE.\n");
        return 0;
    }
    return 1;
}

// ---- the sync pass ----

void CPlayGroup::SyncPass()
{
    CSFAutoMutexLock guard(m_lock);
    if (m_bPause) {
        return;
    }
    int64_t base = 0;
    // The order is the priority, and the first source that succeeds ends the search. GapJump comes
    // last because it moves members. Without a base nothing is adjusted and the first-pass flag
    // stays set for the next try.
    if (BaseFromChannel(&base) || CommonBase(&base) || (m_nSourceKind == 2 && GapJump(&base))) {
        Adjust(base);
        m_bFirstPass = false;
    }
}

// A closed base channel leaves the group; a busy or unreadable one keeps its role but gives no
// base this time, so the common time is used for this pass.
bool CPlayGroup::BaseFromChannel(int64_t* base)
{
    const int port = m_nBaseChannel;
    if (port < 0 || !IsMember(port)) {
        return false;
    }
    MemberPort member(port);
    if (member.State() == MemberPort::Gone) {
        RemoveMember(port);
        return false;
    }
    SF_PLAY_TIME_INFO info{};
    if (member.State() != MemberPort::Ready || !ReadState(member.Graph(), &info)) {
        return false;
    }
    *base = info.nCurTime;
    m_nSourceKind = info.nSourceMode;
    return true;
}

// The base is the time of the member furthest behind in play direction, so nobody is asked to skip
// pictures. Members at 105, 103 and 110 give 103 forward and 110 in reverse.
bool CPlayGroup::CommonBase(int64_t* base)
{
    bool found = false;
    for (size_t i = 0; i < m_ports.size(); ++i) {
        const int port = m_ports[i];
        MemberPort member(port);
        if (member.State() == MemberPort::Gone) {
            // A closed member leaves; the walk starts again from the first.
            RemoveMember(port);
            found = false;
            // The loop's increment wraps this to 0. An index is used because RemoveMember shifts
            // the list during the walk.
            i = size_t(-1);
            continue;
        }
        SF_PLAY_TIME_INFO info{};
        if (member.State() != MemberPort::Ready || !ReadState(member.Graph(), &info)) {
            continue;
        }
        m_nSourceKind = info.nSourceMode;
        int64_t t = info.nCurTime;
        if (info.nSourceMode == 2) {
            if (info.bEnd) {
                continue;
            }
            // A recording that lies wholly behind the last base would drag the group back, so it
            // has no say.
            if (m_nDirection == 0 ? info.nEndTime < m_nLastBaseTime : info.nStartTime > m_nLastBaseTime) {
                continue;
            }
            // A current time before the recording's start is raised to the start.
            t = std::max(t, info.nStartTime);
        }
        if (!found || (m_nDirection == 0 ? t < *base : t > *base)) {
            *base = t;
            found = true;
        }
    }
    return found;
}

// Bridges a stretch that no member's recording covers. Forward from 500, with recordings starting
// at 800 and 900, both go to their start and the base becomes 800; Adjust then pauses the second
// until the base reaches 900. Reverse play mirrors this with the ends and the latest end time.
bool CPlayGroup::GapJump(int64_t* base)
{
    bool found = false;
    for (int port : std::vector<int>(m_ports)) {
        MemberPort member(port);
        if (member.State() != MemberPort::Ready) {
            continue;
        }
        SF_PLAY_TIME_INFO info{};
        member.Graph()->GetPlayTimeInfo(&info);
        if (info.nSourceMode != 2 || info.nEndTime <= info.nStartTime) {
            continue;
        }
        if (m_nDirection == 0 && info.nStartTime >= m_nLastBaseTime) {
            member.Graph()->SetPlayPos(0.0f);
            if (!found || info.nStartTime < *base) {
                *base = info.nStartTime;
            }
            found = true;
        } else if (m_nDirection != 0 && info.nEndTime <= m_nLastBaseTime) {
            member.Graph()->SetPlayPos(1.0f);
            if (!found || info.nEndTime > *base) {
                *base = info.nEndTime;
            }
            found = true;
        }
    }
    return found;
}

void CPlayGroup::Adjust(int64_t base)
{
    for (int port : std::vector<int>(m_ports)) {
        MemberPort member(port);
        // Read afresh, since GapJump may have moved the member after the base was chosen.
        SF_PLAY_TIME_INFO info{};
        if (member.State() == MemberPort::Ready && ReadState(member.Graph(), &info)) {
            AdjustMember(port, member.Graph(), info, base);
        }
    }
    m_nLastBaseTime = base;
}

void CPlayGroup::AdjustMember(int port, CPlayGraph* graph, const SF_PLAY_TIME_INFO& info, int64_t base)
{
    const float speed = m_fSpeed.load();
    // Touches the graph only when the pause state or the speed differs, so a member in step is
    // left undisturbed by each pass.
    auto play = [&](float x) {
        if (info.bPause) {
            graph->Pause(0);
        }
        if (graph->GetPlaySpeed() != x) {
            graph->SetPlaySpeed(x);
        }
    };
    // The base channel sets the time, so it runs at the plain group speed and is never held back.
    if (port == m_nBaseChannel) {
        play(speed);
        return;
    }
    if (m_nSourceKind == 2 && (base < info.nStartTime || base > info.nEndTime)) {
        if (!info.bPause) {
            graph->Pause(1);
        }
        return;
    }
    // The member's lead in seconds, positive when ahead in either direction. With a base of 100, a
    // member at 103 forward or at 97 in reverse leads by 3.
    const int64_t d = m_nDirection == 0 ? info.nCurTime - base : base - info.nCurTime;
    if (d >= 2) {
        if (!info.bPause) {
            graph->Pause(1);
        }
        // Later passes let the paused member wait for the base to catch up; the first pass moves
        // it back to the base and plays it at once.
        if (m_bFirstPass && IsGroupBaseTimeInVideo(base, info)) {
            int32_t fields[6];
            ToFields(base, fields);
            graph->SetPlayedAbsTime(fields);
            graph->Pause(0);
        }
        return;
    }
    // One second ahead slows down, any lag speeds up, and level runs at group speed: at speed 2
    // these are 1.6, 2.4 and 2.
    play(d == 1 ? speed * 0.8f : d < 0 ? speed * 1.2f : speed);
}

} // namespace klplay
