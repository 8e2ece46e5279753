/*
 * Lends X connections to renders, so that they need not open one for each window. A render first
 * asks GetDDrawObj; on null it makes an object with CreateObject and records it with
 * InsertDDrawObj, then hands it back through ReleaseDDrawObj. Entries are only marked free and
 * stay in the list. One mutex guards the list, while CreateObject works outside it.
 */
#include "VideoRender/CDDrawObjSingleton.h"

#include "Common/SFLog.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

namespace klplay {

namespace {

// True when a small shared segment attaches on the connection.
bool SharedMemoryWorks(CXConnection& connection)
{
    Display* display = connection.Get();
    // The extension can be present although client and server share no memory, as on a remote
    // display, so a real attach decides.
    if (!XShmQueryExtension(display)) {
        return false;
    }
    XShmSegmentInfo info{};
    info.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    if (info.shmid < 0) {
        return false;
    }
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    bool ok = info.shmaddr != reinterpret_cast<char*>(-1);
    if (ok) {
        connection.SyncError();
        // XShmAttach only sends the request; a refusal by the server arrives as an X error, hence
        // the sync. The SyncError before it keeps older errors out of the result.
        ok = XShmAttach(display, &info) && connection.SyncError() == 0;
        if (ok) {
            XShmDetach(display, &info);
            connection.SyncError();
        }
        shmdt(info.shmaddr);
    }
    // A System V segment would outlive the process unless it is marked for removal.
    shmctl(info.shmid, IPC_RMID, nullptr);
    return ok;
}

// The server closed the connection (it ended): its socket reads end-of-file.
bool ServerGone(CDDrawObject* object)
{
    Display* display = object->connection.Get();
    if (!display) {
        return true;
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    // A zero timeout never waits; nothing to read means the connection still stands.
    if (poll(&p, 1, 0) <= 0) {
        return false;
    }
    if (p.revents & (POLLHUP | POLLERR)) {
        return true;
    }
    char byte;
    // Peeking leaves the byte for Xlib. Waiting data means a live server, 0 means end-of-file.
    return recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

CDDrawObjSingleton& CDDrawObjSingleton::Instance()
{
    static CDDrawObjSingleton* instance = new CDDrawObjSingleton; // never released
    return *instance;
}

CDDrawObject* CDDrawObjSingleton::CreateObject(unsigned long monitor)
{
    CDDrawObject* object = new CDDrawObject;
    if (!object->connection.Open()) {
        delete object;
        return nullptr;
    }
    object->displayName = DisplayString(object->connection.Get());
    object->monitor = monitor;
    object->sharedMemory = SharedMemoryWorks(object->connection);
    return object;
}

CDDrawObject* CDDrawObjSingleton::GetDDrawObj(const std::string& displayName, unsigned long monitor)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (Entry& e : m_entries) {
        // Both the display and the monitor must match, and only free objects get as far as the
        // socket check.
        if (e.inUse || e.object->monitor != monitor || e.object->displayName != displayName) {
            continue;
        }
        if (ServerGone(e.object)) {
            // Kept in use for good: its connection must not be touched again.
            e.inUse = true;
            continue;
        }
        e.inUse = true;
        return e.object;
    }
    return nullptr;
}

bool CDDrawObjSingleton::InsertDDrawObj(CDDrawObject* object)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_entries.size() >= kMaxObjects) {
        SF_LOG(2, "ddraw obj num %d is too large.\n", int(m_entries.size()));
        return false;
    }
    m_entries.push_back({object, true});
    return true;
}

void CDDrawObjSingleton::ReleaseDDrawObj(CDDrawObject** object)
{
    if (!object || !*object) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (Entry& e : m_entries) {
        if (e.object == *object) {
            e.inUse = false;
        }
    }
    *object = nullptr;
}

size_t CDDrawObjSingleton::Count()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries.size();
}

size_t CDDrawObjSingleton::InUse()
{
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (const Entry& e : m_entries) {
        n += e.inUse;
    }
    return n;
}

} // namespace klplay
