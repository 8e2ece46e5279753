// The process's binding of the overlay drawing library "libivsdraw.so": ten entry points,
// bound on first use and kept; a failed binding is not retried.
#pragma once

#include "SF_Platform/CSFSystem.h"

#include <cstdint>

namespace klplay {

class CIvsDrawerSymbol {
public:
    static constexpr const char* kLibraryName = "libivsdraw.so";

    typedef int (*Startup)();
    typedef int (*Open)(int port);
    typedef int (*Close)(int port);
    typedef int (*InputJsonData)(int port, const uint8_t* data, int length, int frame);
    typedef int (*InputTrackData)(int port, int zero, const uint8_t* data, int length, int extra);
    typedef int (*InputTrackDataEx2)(int port, int type, const uint8_t* data, int length, int extra);
    typedef int (*Draw)(int port, void* deviceContext, PLAY_HWND window, int frame);
    typedef int (*SetPen)(int port, int kind, int a, int b, int c);
    typedef int (*Clean)(int port, int zero);
    typedef int (*SetLifeCount)(int port, int kind, int count);

    bool loaded = false;
    void* module = nullptr;
    Startup pStartup = nullptr;
    Open pOpen = nullptr;
    Close pClose = nullptr;
    InputJsonData pInputJsonData = nullptr;
    InputTrackData pInputTrackData = nullptr;
    InputTrackDataEx2 pInputTrackDataEx2 = nullptr;
    Draw pDraw = nullptr;
    SetPen pSetPen = nullptr;
    Clean pClean = nullptr;
    SetLifeCount pSetLifeCount = nullptr;
};

// The process's binding, made on the first call.
CIvsDrawerSymbol& GetIvsDrawerSymbol();

} // namespace klplay
