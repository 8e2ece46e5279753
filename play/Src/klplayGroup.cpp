// The exported play-group functions: a group handle is the group object's address,
// checked against the live groups before use, so a stale or foreign handle fails
// instead of being followed.
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "PlayGroup/CPlayGroup.h"
#include "SF_Platform/CSFMutex.h"
#include "SF_Platform/SFLastError.h"
#include "klplay/PlayAPI.h"
#include "portmanager/CPortMgr.h"

#include <map>
#include <memory>
#include <new>

using namespace klplay;

namespace {

CSFMutex& GroupsLock()
{
    // A local static is built on first use, and the language makes that initialisation
    // thread-safe.
    static CSFMutex lock;
    return lock;
}

std::map<void*, std::shared_ptr<CPlayGroup>>& Groups()
{
    static std::map<void*, std::shared_ptr<CPlayGroup>> groups;
    return groups;
}

// The live group behind a handle (kept alive for the call), or null.
std::shared_ptr<CPlayGroup> Find(void* handle)
{
    // A null handle fails without setting the last error, unlike an unknown one.
    if (handle == nullptr) {
        return nullptr;
    }
    // The lock covers only the lookup. The returned shared pointer keeps the group alive, so its
    // methods run without blocking calls on other groups, even if another thread closes it
    // meanwhile.
    CSFAutoMutexLock guard(GroupsLock());
    auto it = Groups().find(handle);
    if (it == Groups().end()) {
        SFSetLastError(kErrorParameter);
        SF_LOG(2, "unknown play group handle:%p\n", handle);
        return nullptr;
    }
    return it->second;
}

// Accepts 0 to kPorts - 1 and sets the last error otherwise.
bool GroupPort(int port)
{
    if (port < 0 || port >= CPortMgr::kPorts) {
        SFSetLastError(kErrorPortRange);
        SF_LOG(2, "illegal port:%d\n", port);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

void* PLAY_OpenPlayGroup(void)
{
    SF_LOG(5, "Enter PLAY_OpenPlayGroup.\n");
    std::shared_ptr<CPlayGroup> group(new (std::nothrow) CPlayGroup);
    if (!group) {
        SFSetLastError(kErrorNoMemory);
        SF_LOG(2, "not enough memory\n");
        return nullptr;
    }
    // The group is opened before it enters the map, so no handle to an unopened group can be
    // found. On failure the shared pointer destroys it on return.
    if (group->Open() != 0) {
        return nullptr;
    }
    CSFAutoMutexLock guard(GroupsLock());
    // The object's address is both key and handle; the map's reference keeps the group alive
    // between calls.
    Groups()[group.get()] = group;
    return group.get();
}

int PLAY_AddToPlayGroup(void* hPlayGroup, int nPort)
{
    SF_LOG(5, "Enter PLAY_AddToPlayGroup.hPlayGroup:%p, nPort:%d\n", hPlayGroup, nPort);
    std::shared_ptr<CPlayGroup> group = Find(hPlayGroup);
    // The handle is checked first, so with both arguments wrong the last error is the handle's.
    if (!group || !GroupPort(nPort)) {
        return 0;
    }
    return group->AddPlayGraph(nPort) == 0 ? 1 : 0;
}

int PLAY_DelFromPlayGroup(void* hPlayGroup, int nPort)
{
    SF_LOG(5, "Enter PLAY_DelFromPlayGroup.hPlayGroup:%p, nPort:%d\n", hPlayGroup, nPort);
    std::shared_ptr<CPlayGroup> group = Find(hPlayGroup);
    if (!group || !GroupPort(nPort)) {
        return 0;
    }
    return group->DelPlayGraph(nPort) == 0 ? 1 : 0;
}

int PLAY_SetPlayGroupDirection(void* hPlayGroup, int nDirection)
{
    SF_LOG(5, "Enter PLAY_SetPlayGroupDirection.hPlayGroup:%p, nDirection:%d\n", hPlayGroup, nDirection);
    std::shared_ptr<CPlayGroup> group = Find(hPlayGroup);
    // Group methods return 0 for success, turned into 1 here; a missing group gives 0.
    return group && group->SetPlayDirection(nDirection) == 0 ? 1 : 0;
}

int PLAY_SetPlayGroupSpeed(void* hPlayGroup, float fSpeed)
{
    SF_LOG(5, "Enter PLAY_SetPlayGroupSpeed.hPlayGroup:%p, fSpeed:%f\n", hPlayGroup, double(fSpeed));
    std::shared_ptr<CPlayGroup> group = Find(hPlayGroup);
    return group && group->SetPlaySpeed(fSpeed) == 0 ? 1 : 0;
}

int PLAY_PausePlayGroup(void* hPlayGroup, int bPause)
{
    SF_LOG(5, "Enter PLAY_PausePlayGroup.hPlayGroup:%p, bPause:%d\n", hPlayGroup, bPause);
    std::shared_ptr<CPlayGroup> group = Find(hPlayGroup);
    return group && group->Pause(bPause) == 0 ? 1 : 0;
}

int PLAY_StepPlayGroup(void* hPlayGroup)
{
    SF_LOG(5, "Enter PLAY_StepPlayGroup.hPlayGroup:%p\n", hPlayGroup);
    std::shared_ptr<CPlayGroup> group = Find(hPlayGroup);
    return group && group->Step() == 0 ? 1 : 0;
}

int PLAY_SeekPlayGroup(void* hPlayGroup, PLAY_DATETIME* pTime)
{
    SF_LOG(5, "Enter PLAY_SeekPlayGroup.hPlayGroup:%p\n", hPlayGroup);
    std::shared_ptr<CPlayGroup> group = Find(hPlayGroup);
    return group && group->Seek(pTime) == 0 ? 1 : 0;
}

int PLAY_ClosePlayGroup(void* hPlayGroup)
{
    SF_LOG(5, "Enter PLAY_ClosePlayGroup.hPlayGroup:%p\n", hPlayGroup);
    std::shared_ptr<CPlayGroup> group = Find(hPlayGroup);
    // If closing fails, the group stays in the map and its handle remains valid for another try.
    if (!group || group->Close() != 0) {
        return 0;
    }
    // Find has already released the lock, so it is taken again for the removal. Because group is
    // declared before guard, it is released after the unlock, and a destructor run by that last
    // reference does not hold up other handles.
    CSFAutoMutexLock guard(GroupsLock());
    Groups().erase(hPlayGroup);
    return 1;
}

int PLAY_SetPlayGroupBaseChannel(void* hPlayGroup, int nPort)
{
    SF_LOG(5, "Enter PLAY_SetPlayGroupBaseChannel.hPlayGroup:%p, nPort:%d\n", hPlayGroup, nPort);
    std::shared_ptr<CPlayGroup> group = Find(hPlayGroup);
    // The group's result is passed through as it is, not converted from 0 to 1 as in the
    // neighbouring functions, and the port is not range-checked at this level.
    return group ? group->SetBaseChannel(nPort) : 0;
}

int PLAY_QueryGroupPlayingTime(void* hPlayGroup, PLAY_DATETIME* pTime)
{
    std::shared_ptr<CPlayGroup> group = Find(hPlayGroup);
    // Here any result that is not negative counts as success, so a positive value also gives 1.
    return group && group->QueryPlayingTime(pTime) >= 0 ? 1 : 0;
}

} // extern "C"
