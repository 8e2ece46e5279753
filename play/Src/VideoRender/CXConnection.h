// One X connection of a render. Every render opens its own; X errors of a connection are
// recorded for it by one process-wide handler, so a vanished window fails the call that
// used it, never the process.
#pragma once

#include "SF_Platform/CSFSystem.h"

typedef struct _XDisplay Display;

namespace klplay {

class CXConnection {
public:
    CXConnection() = default;
    ~CXConnection();
    CXConnection(const CXConnection&) = delete;
    CXConnection& operator=(const CXConnection&) = delete;

    // Opens the default display (DISPLAY); true when open.
    bool Open();
    void Close();
    Display* Get() const { return m_display; }

    // Waits for the server to handle every request so far and returns the first X error
    // code recorded since the last call (0 for none), clearing it.
    int SyncError();
    // The first error recorded since the last call, without a round trip.
    int TakeError();

    // Client size of a window; false when the window cannot be read.
    bool ClientSize(PLAY_HWND window, int* width, int* height, int* depth = nullptr, void** visual = nullptr);

private:
    Display* m_display = nullptr;
};

} // namespace klplay
