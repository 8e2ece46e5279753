// The process's pool of shared-memory drawing objects: each an X connection on which a
// MIT-SHM segment attaches, made for one monitor, kept for the whole process and lent to
// one render at a time.
#pragma once

#include "VideoRender/CXConnection.h"

#include <mutex>
#include <string>
#include <vector>

namespace klplay {

struct CDDrawObject {
    CXConnection connection;
    std::string displayName;
    unsigned long monitor = 0;
    bool sharedMemory = false; // a shared segment attaches on this connection
};

class CDDrawObjSingleton {
public:
    static constexpr size_t kMaxObjects = 2048;

    static CDDrawObjSingleton& Instance();

    // Opens a new object on the default display for the monitor; null when no display.
    static CDDrawObject* CreateObject(unsigned long monitor);

    // The first free object of the display's monitor, now in use; null for none. Objects
    // whose server has gone are never lent again.
    CDDrawObject* GetDDrawObj(const std::string& displayName, unsigned long monitor);
    // Records a new object in use; false when the pool is full (the caller keeps and frees it).
    bool InsertDDrawObj(CDDrawObject* object);
    // Marks the object free again and clears the caller's pointer.
    void ReleaseDDrawObj(CDDrawObject** object);

    size_t Count();
    size_t InUse();

private:
    struct Entry {
        CDDrawObject* object;
        bool inUse;
    };
    std::mutex m_lock;
    std::vector<Entry> m_entries;
};

} // namespace klplay
