/*
 * Gathers the operating system calls the library needs behind static functions. Time and sleep go
 * through a replaceable clock, with the monotonic system clock as the default. Window checks and
 * messages share one X connection, opened lazily and used under its own lock, which is held for
 * the whole round trip to the server. The remaining functions are thin layers over dlopen, dladdr,
 * the C string functions and the system time.
 */
#include "SF_Platform/CSFSystem.h"

#include "SF_Platform/CSFThread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace klplay {

namespace {

class SystemClockImpl : public ISFClock {
public:
    uint64_t Microseconds() override
    {
        timespec ts{};
        if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
            return 0;
        }
        return uint64_t(ts.tv_sec) * 1000000ull + uint64_t(ts.tv_nsec) / 1000ull;
    }
    // The 32-bit count wraps to 0 after 4294967296 ms, about 49.7 days, so compare ticks by
    // unsigned subtraction.
    uint32_t TickCount() override { return uint32_t(Microseconds() / 1000ull); }
    void Sleep(unsigned milliseconds) override
    {
        timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
        // When a signal interrupts nanosleep, it writes the time left into ts, so the loop sleeps
        // only the remainder. The start value for 1500 ms is 1 s and 500000000 ns.
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
};

// Null means the system clock. An installed clock is borrowed and never deleted here, so it has to
// outlive its use by every thread.
std::atomic<ISFClock*> g_clock{nullptr};
std::atomic<int> g_cpuOverride{0};

ISFClock& clock()
{
    ISFClock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : CSFSystem::SystemClock();
}

// The X connection used for window checks and messages, opened at first use.
struct XConnection {
    std::mutex lock;
    // Set by the first attempt whether or not it works, so a missing display is not tried again on
    // each call. ResetDisplayConnection clears it.
    bool tried = false;
    xcb_connection_t* connection = nullptr;
    xcb_atom_t messageAtom = XCB_ATOM_NONE;

    ~XConnection()
    {
        if (connection) {
            xcb_disconnect(connection);
        }
    }

    // Under `lock`.
    xcb_connection_t* get()
    {
        if (!tried) {
            tried = true;
            const char* display = std::getenv("DISPLAY");
            if (display && *display) {
                xcb_connection_t* c = xcb_connect(display, nullptr);
                // xcb_connect reports failure through a connection object in an error state, not
                // through null, and that object still has to be disconnected.
                if (c && xcb_connection_has_error(c) == 0) {
                    connection = c;
                    static const char kName[] = "KLPLAY_MSG";
                    // The zero argument asks the server to create the atom if it does not exist
                    // yet. Without a reply the atom stays XCB_ATOM_NONE and SFPostMessage refuses
                    // to send.
                    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                        c, xcb_intern_atom(c, 0, sizeof(kName) - 1, kName), nullptr);
                    if (reply) {
                        messageAtom = reply->atom;
                        free(reply);
                    }
                } else if (c) {
                    xcb_disconnect(c);
                }
            }
        }
        // A connection that broke later is kept but no longer handed out, until a reset replaces
        // it.
        if (connection && xcb_connection_has_error(connection) != 0) {
            return nullptr;
        }
        return connection;
    }
};

XConnection& xconnection()
{
    static XConnection x;
    return x;
}

bool isNoWindow(PLAY_HWND window)
{
    return window == 0 || window == ~PLAY_HWND(0);
}

} // namespace

ISFClock& CSFSystem::SystemClock()
{
    // Never destroyed: the library's threads still read it while a process exits with a
    // port left open.
    alignas(SystemClockImpl) static unsigned char storage[sizeof(SystemClockImpl)];
    // Placement new into static storage registers no destructor to run at exit, and the static
    // pointer makes the construction happen once.
    static SystemClockImpl* const s = new (storage) SystemClockImpl;
    return *s;
}

ISFClock* CSFSystem::SetClock(ISFClock* c)
{
    return g_clock.exchange(c, std::memory_order_acq_rel);
}

int CSFSystem::SetCPUCountOverride(int count)
{
    return g_cpuOverride.exchange(count);
}

uint64_t CSFSystem::SFGetMicroseconds()
{
    return clock().Microseconds();
}

uint32_t CSFSystem::SFGetTickCount()
{
    return clock().TickCount();
}

void CSFSystem::SFTimeBeginPeriod(unsigned /*milliseconds*/)
{
    // The system timer here is fine-grained already.
}

int CSFSystem::SFGetCPUCount(int maximum)
{
    // An override of 0 means none is set. With a maximum of 8, a count of 6 gives 6, a count of 16
    // gives 8, and 0, which hardware_concurrency returns when it cannot tell, gives 8.
    int count = g_cpuOverride.load();
    if (count == 0) {
        count = int(std::thread::hardware_concurrency());
    }
    if (count <= 0 || count >= maximum) {
        return maximum;
    }
    return count;
}

void* CSFSystem::SFLoadLibrary(const char* path)
{
    if (path == nullptr) {
        return nullptr;
    }
    const size_t n = std::strlen(path);
    // The length test keeps path + n - 3 inside the string. A name without a slash would make
    // dlopen search the system's library folders, so it is refused; a relative path such as ./a.so
    // passes.
    if (n < 3 || std::strcmp(path + n - 3, ".so") != 0 || std::strchr(path, '/') == nullptr) {
        return nullptr;
    }
    // RTLD_NOW resolves the functions a library needs at once, so a missing one fails here and not
    // in the middle of a later call.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* CSFSystem::SFGetProcAddress(void* module, const char* name)
{
    if (module == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(module, name);
}

void CSFSystem::SFFreeLibrary(void* module)
{
    if (module) {
        dlclose(module);
    }
}

void CSFSystem::SFGetModulePath(const void* address, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        return;
    }
    std::memset(buffer, 0, size);
    Dl_info info{};
    const void* probe = address ? address : reinterpret_cast<const void*>(&CSFSystem::SFGetModulePath);
    const char* name = nullptr;
    if (dladdr(probe, &info) != 0 && info.dli_fname && *info.dli_fname) {
        name = info.dli_fname;
    }
    // "./" with its terminator needs 3 bytes; a smaller buffer is left holding only zeros.
    if (name == nullptr || size < 3) {
        if (size >= 3) {
            std::memcpy(buffer, "./", 2);
        }
        return;
    }
    // The buffer was zeroed and at most size - 1 bytes are copied, so the text stays terminated
    // even when cut short.
    std::strncpy(buffer, name, size - 1);
    char* cut = std::strrchr(buffer, '/');
    char* back = std::strrchr(buffer, '\\');
    // Whichever separator comes last ends the folder: "/opt/a/lib.so" becomes "/opt/a/".
    if (back && (!cut || back > cut)) {
        cut = back;
    }
    if (cut) {
        cut[1] = '\0';
    } else {
        std::memset(buffer, 0, size);
        std::memcpy(buffer, "./", 2);
    }
}

uint64_t CSFSystem::SFGetLocalFileTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t seconds = ts.tv_sec;
    localtime_r(&seconds, &local);
    // The zone offset is added to the UTC seconds. For 1970-01-01 00:00 UTC in a zone one hour
    // ahead this is 3600, and the result is 116444772000000000.
    const int64_t localSeconds = int64_t(seconds) + local.tm_gmtoff;
    // 11644473600 s from 1601-01-01 to 1970-01-01.
    return uint64_t(localSeconds + 11644473600ll) * 10000000ull + uint64_t(ts.tv_nsec / 100);
}

char* CSFSystem::SFStrDup(const void* bytes, size_t length)
{
    if (bytes == nullptr || length == 0) {
        return nullptr;
    }
    // The caller owns the copy and must release it with delete[]. Exactly `length` bytes are
    // copied, zeros among them included, and one is added for the terminator.
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

size_t CSFSystem::SFStrLen(const char* text)
{
    return std::strlen(text);
}

void* CSFSystem::SFMemset(void* destination, int value, size_t length)
{
    return std::memset(destination, value, length);
}

void* CSFSystem::SFMemcpy(void* destination, const void* source, size_t length)
{
    return std::memcpy(destination, source, length);
}

// The stop request is looked at once, before sleeping, so a sleep already under way runs its full
// time.
void CSFSystem::SFSleep(unsigned milliseconds)
{
    // A thread asked to end does not sleep: its loop comes round to the request at once.
    if (CSFThread::StopRequested()) {
        return;
    }
    clock().Sleep(milliseconds);
}

uint32_t CSFSystem::SFGetCurrentThreadId()
{
    // The kernel is asked once per thread and the answer is cached. It is the same kind of id that
    // CSFThread::CreateThread reports.
    static thread_local uint32_t id = uint32_t(::syscall(SYS_gettid));
    return id;
}

void CSFSystem::ResetDisplayConnection()
{
    XConnection& x = xconnection();
    std::lock_guard<std::mutex> guard(x.lock);
    if (x.connection) {
        xcb_disconnect(x.connection);
        x.connection = nullptr;
    }
    x.messageAtom = XCB_ATOM_NONE;
    x.tried = false;
}

int CSFSystem::SFIsWindow(PLAY_HWND window)
{
    // This test has to come before the range check, because all ones in a 64-bit handle is above
    // the 32-bit limit and would be turned away there.
    if (isNoWindow(window)) {
        return 1;
    }
    // X window ids have 32 bits. Without this check the cast below would cut 0x100000005 down to 5
    // and ask about a different window.
    if (window > 0xFFFFFFFFull) {
        return 0;
    }
    XConnection& x = xconnection();
    std::lock_guard<std::mutex> guard(x.lock);
    xcb_connection_t* c = x.get();
    if (c == nullptr) {
        return 0;
    }
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, xcb_window_t(window)), &error);
    const int ok = reply != nullptr && error == nullptr;
    free(reply);
    free(error);
    return ok;
}

int CSFSystem::SFPostMessage(PLAY_HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    if (isNoWindow(window) || window > 0xFFFFFFFFull) {
        return 0;
    }
    XConnection& x = xconnection();
    std::lock_guard<std::mutex> guard(x.lock);
    xcb_connection_t* c = x.get();
    if (c == nullptr || x.messageAtom == XCB_ATOM_NONE) {
        return 0;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = x.messageAtom;
    // The five 32-bit words carry the message, then wparam and lparam, each with its low half
    // first. A wparam of 0x100000002 travels as 2, 1, and an lparam of -1 as two words of all
    // ones.
    event.data.data32[0] = message;
    event.data.data32[1] = uint32_t(uint64_t(wparam) & 0xFFFFFFFFu);
    event.data.data32[2] = uint32_t(uint64_t(wparam) >> 32);
    event.data.data32[3] = uint32_t(uint64_t(lparam) & 0xFFFFFFFFu);
    event.data.data32[4] = uint32_t(uint64_t(lparam) >> 32);
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_void_cookie_t cookie = xcb_send_event_checked(c, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                                                      reinterpret_cast<const char*>(&event));
    // Waits for the server's verdict, so a window that no longer exists gives 0. A result of 1
    // means the server took the event, not that the receiver has handled it.
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    if (error) {
        free(error);
        return 0;
    }
    return 1;
}

} // namespace klplay
