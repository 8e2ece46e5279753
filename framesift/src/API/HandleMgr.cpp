#include "API/HandleMgr.h"

namespace Tarvo {
namespace FrameSift {

CHandleMgr::CHandleMgr()
{
    for (auto& s : m_slots) {
        CFSAutoMutexLock lock(s.lock);
        s.object = nullptr;
        s.kind = FS_KIND_FREE;
        s.useCount = -1;
        s.closing = false;
    }
}

CHandleMgr::~CHandleMgr()
{
    for (auto& s : m_slots) {
        void* object = nullptr;
        int kind = FS_KIND_FREE;
        {
            CFSAutoMutexLock lock(s.lock);
            object = s.object.exchange(nullptr);
            kind = s.kind;
            s.kind = FS_KIND_FREE;
            s.useCount = -1;
        }
        if (object) DestroyObject(object, kind);
    }
}

CHandleMgr& CHandleMgr::Instance()
{
    static CHandleMgr table;
    return table;
}

void CHandleMgr::DestroyObject(void* object, int kind)
{
    if (kind == FS_KIND_STREAM) delete static_cast<CStreamAnalyzer*>(object);
    else if (kind == FS_KIND_FILE) {
        auto* engine = static_cast<CFileAnalyzer*>(object);
        // Destroyed from inside one of its own callbacks: the indexing thread cannot wait
        // for itself, so it ends the parse and deletes the engine when it is done.
        if (engine->OnWorkerThread())
            engine->DestroyFromWorker();
        else
            delete engine;
    }
}

int CHandleMgr::Register(void* object, int kind)
{
    if (!object) return -1;
    for (int h = 1; h < kSlots; ++h) {
        Slot& s = m_slots[h];
        if (s.object.load() != nullptr) continue;
        CFSAutoMutexLock lock(s.lock);
        if (s.object.load() != nullptr) continue;
        s.object = object;
        s.kind = kind;
        s.useCount = 1;
        s.closing = false;
        return h;
    }
    return -1;
}

void* CHandleMgr::Acquire(int handle, int kind)
{
    if (handle < 1 || handle >= kSlots) return nullptr;
    Slot& s = m_slots[handle];
    if (s.object.load() == nullptr) return nullptr;
    CFSAutoMutexLock lock(s.lock);
    void* object = s.object.load();
    if (!object || s.kind != kind || s.closing) return nullptr;
    ++s.useCount;
    return object;
}

bool CHandleMgr::Drop(int handle, bool destroying)
{
    if (handle < 1 || handle >= kSlots) return false;
    Slot& s = m_slots[handle];
    if (s.object.load() == nullptr) return false;
    void* doomed = nullptr;
    int kind = FS_KIND_FREE;
    {
        CFSAutoMutexLock lock(s.lock);
        if (s.object.load() == nullptr) return false;
        if (destroying) {
            if (s.closing) return false;
            s.closing = true;
        }
        if (destroying && s.useCount > 1 && s.kind == FS_KIND_FILE) {
            // Another thread still holds the engine, so it is deleted later, by that thread:
            // no callback may follow the destroy meanwhile.
            static_cast<CFileAnalyzer*>(s.object.load())->Silence();
        }
        if (--s.useCount < 1) {
            // Detached under the lock, destroyed after it: a callback of the object that
            // calls back into its own handle cannot deadlock on the slot.
            doomed = s.object.exchange(nullptr);
            kind = s.kind;
            s.kind = FS_KIND_FREE;
            s.useCount = -1;
        }
    }
    if (doomed) DestroyObject(doomed, kind);
    return true;
}

bool CHandleMgr::Release(int handle) { return Drop(handle, false); }

bool CHandleMgr::Destroy(int handle) { return Drop(handle, true); }

int CHandleMgr::LastError(int handle)
{
    if (handle < 1 || handle >= kSlots) return FS_ERR_INVALID_HANDLE;
    Slot& s = m_slots[handle];
    if (s.object.load() == nullptr) return FS_ERR_INVALID_HANDLE;
    CFSAutoMutexLock lock(s.lock);
    void* object = s.object.load();
    if (!object) return FS_ERR_INVALID_HANDLE;
    if (s.kind == FS_KIND_STREAM) return static_cast<CStreamAnalyzer*>(object)->GetLastError();
    if (s.kind == FS_KIND_FILE) return static_cast<CFileAnalyzer*>(object)->GetLastError();
    return FS_ERR_INVALID_HANDLE;
}

} // namespace FrameSift
} // namespace Tarvo
