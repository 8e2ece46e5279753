// The process-wide table of parser handles: slot 0 unused, handles 1 to 4095.
#pragma once

#include <atomic>
#include <cstdint>

#include "Tools/FSMutex.h"
#include "FileAnalzyer/FileAnalyzer.h"
#include "StreamAnalzyer/StreamAnalyzer.h"

namespace Tarvo {
namespace FrameSift {

enum FS_HANDLE_KIND : int { FS_KIND_FREE = -1, FS_KIND_STREAM = 1, FS_KIND_FILE = 2 };

class CHandleMgr {
public:
    static constexpr int kSlots = 4096;

    CHandleMgr();
    ~CHandleMgr();
    CHandleMgr(const CHandleMgr&) = delete;
    CHandleMgr& operator=(const CHandleMgr&) = delete;

    // The lowest free slot, or -1 when the table is full.
    int Register(void* object, int kind);
    // The object of a live slot of that kind with one more call in progress, or null.
    void* Acquire(int handle, int kind);
    // Ends a call in progress; the object is destroyed (outside the slot lock) when that
    // was its last use. False for a bad handle.
    bool Release(int handle);
    // Gives back the creation reference once: a second destroy of the same handle fails,
    // also while calls on it are still in progress.
    bool Destroy(int handle);
    // The object's last error under the slot lock; 1 for a bad handle.
    int LastError(int handle);

    static CHandleMgr& Instance();

private:
    struct Slot {
        CFSMutex lock;
        std::atomic<void*> object{nullptr};
        int kind = FS_KIND_FREE;
        int useCount = -1;
        bool closing = false;
    };
    static void DestroyObject(void* object, int kind);
    bool Drop(int handle, bool destroying);

    Slot m_slots[kSlots];
};

} // namespace FrameSift
} // namespace Tarvo
