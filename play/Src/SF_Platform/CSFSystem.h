// Static helpers over the operating system: clock, processors, run-time loading, module
// path, local time, strings, sleep and window messages.
#pragma once

#include "SF_Platform/ISFClock.h"

#include <cstddef>
#include <cstdint>

namespace klplay {

// A window handle: an X11 window id; 0 is none and all ones stands for "no window" (-1).
typedef uintptr_t PLAY_HWND;

class CSFSystem {
public:
    static uint64_t SFGetMicroseconds();
    static uint32_t SFGetTickCount();
    static void SFTimeBeginPeriod(unsigned milliseconds);
    // The processor count, or `maximum` when the count is not positive or not below it.
    static int SFGetCPUCount(int maximum);
    // Loads a library by full path; only names ending in ".so" are taken. Null otherwise.
    static void* SFLoadLibrary(const char* path);
    static void* SFGetProcAddress(void* module, const char* name);
    static void SFFreeLibrary(void* module);
    // The folder of the module holding `address` (any address inside it; null: this
    // library), with its trailing '/'; "./" when it cannot be found. Clears the buffer first.
    static void SFGetModulePath(const void* address, char* buffer, size_t size);
    // The current local time as a file time (100-ns units since 1601).
    static uint64_t SFGetLocalFileTime();
    static char* SFStrDup(const void* bytes, size_t length);
    static size_t SFStrLen(const char* text);
    static void* SFMemset(void* destination, int value, size_t length);
    static void* SFMemcpy(void* destination, const void* source, size_t length);
    static void SFSleep(unsigned milliseconds);
    static uint32_t SFGetCurrentThreadId();
    // Posts a client message (atom "KLPLAY_MSG": message, wparam, lparam) to an X11 window.
    static int SFPostMessage(PLAY_HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam);
    // Whether the handle names an existing window. Without a display only 0 and all ones pass.
    static int SFIsWindow(PLAY_HWND window);

    // Test seams: the clock (null restores the system clock) and the processor count
    // (0 restores the system's). Both return the previous setting.
    static ISFClock* SetClock(ISFClock* clock);
    static int SetCPUCountOverride(int count);
    // Forgets the display connection; the next window call opens one from $DISPLAY.
    static void ResetDisplayConnection();
    // The system clock, for tests that want to delegate to it.
    static ISFClock& SystemClock();
};

} // namespace klplay
