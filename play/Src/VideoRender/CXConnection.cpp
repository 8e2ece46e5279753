/*
 * Opens an X connection, registers it in a process-wide table and collects its protocol errors
 * there. Xlib calls RecordError while a connection is being read, and TakeError or SyncError later
 * fetches and clears the stored code. The table is shared by all connections and guarded by
 * g_lock, which must not be held across an Xlib call that can run the handler.
 */
#include "VideoRender/CXConnection.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace klplay {

namespace {

std::mutex g_lock;
std::unordered_map<Display*, int>* g_errors = nullptr; // first error per open connection
XErrorHandler g_previous = nullptr;

int RecordError(Display* display, XErrorEvent* event)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_errors) {
            auto it = g_errors->find(display);
            if (it != g_errors->end()) {
                // The first error is kept, as later ones are often only its consequences.
                if (it->second == 0) {
                    it->second = event->error_code;
                }
                return 0;
            }
        }
    }
    // Errors of connections not opened here go to the handler that was installed before, called
    // after the lock is released.
    return g_previous ? g_previous(display, event) : 0;
}

// Xlib is used from the play timers' threads and the API threads at once.
struct InitXThreads {
    // Runs during static initialisation because XInitThreads has to precede other Xlib calls.
    InitXThreads() { XInitThreads(); }
} g_initThreads;

} // namespace

CXConnection::~CXConnection()
{
    Close();
}

bool CXConnection::Open()
{
    if (m_display) {
        return true;
    }
    // A busy server may have its listen queue full: the connect then fails with EAGAIN.
    Display* display = nullptr;
    // At most 100 tries, 10 ms apart, so a full queue delays the caller by about one second. Other
    // failures end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Cleared first, so an EAGAIN left by an earlier call is not mistaken for this one's.
        errno = 0;
        display = XOpenDisplay(nullptr);
        if (display || errno != EAGAIN) {
            break;
        }
        usleep(10000);
    }
    if (!display) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_errors) {
        g_errors = new std::unordered_map<Display*, int>;
        XErrorHandler previous = XSetErrorHandler(RecordError);
        // Forwarding to RecordError itself would recurse without end, hence null in that case.
        g_previous = previous == RecordError ? nullptr : previous;
    }
    (*g_errors)[display] = 0;
    m_display = display;
    return true;
}

void CXConnection::Close()
{
    if (!m_display) {
        return;
    }
    // Closing can still deliver errors, so the table entry must exist until it returns. The lock
    // is taken only afterwards because RecordError takes the same non-recursive mutex.
    XCloseDisplay(m_display);
    std::lock_guard<std::mutex> lock(g_lock);
    g_errors->erase(m_display);
    m_display = nullptr;
}

int CXConnection::TakeError()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!m_display || !g_errors) {
        return 0;
    }
    int& error = (*g_errors)[m_display];
    const int code = error;
    error = 0;
    return code;
}

int CXConnection::SyncError()
{
    if (!m_display) {
        return 0;
    }
    XSync(m_display, False);
    return TakeError();
}

bool CXConnection::ClientSize(PLAY_HWND window, int* width, int* height, int* depth, void** visual)
{
    if (!m_display || !window) {
        return false;
    }
    // Clears older errors, so the check below sees only those of the attribute request. A caller
    // that still needs an earlier code must take it before calling this.
    SyncError();
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(m_display, Window(window), &attributes);
    if (!ok || SyncError() != 0) {
        return false;
    }
    *width = attributes.width;
    *height = attributes.height;
    if (depth) {
        *depth = attributes.depth;
    }
    if (visual) {
        *visual = attributes.visual;
    }
    return true;
}

} // namespace klplay
