// Stand-in for the overlay drawing library: records every call with its arguments.
#include "IvsDrawDoubleLog.h"

#include <cstdint>
#include <cstring>


namespace {
// Starts with no calls and a result of 1 for DRAW_Open; static storage leaves the call entries
// zeroed.
IvsDrawDoubleLog g_log = {0, {}, 1};

// Arguments a call doesn't have are logged as 0. Once 64 calls are held, later ones are dropped
// and count stays at 64.
void Record(const char* name, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0, intptr_t d = 0, intptr_t e = 0)
{
    if (g_log.count < 64) {
        IvsDrawCall& call = g_log.calls[g_log.count++];
        // Copies at most 23 characters, so the zeroed last byte ends the name.
        std::strncpy(call.name, name, sizeof(call.name) - 1);
        call.args[0] = a, call.args[1] = b, call.args[2] = c, call.args[3] = d, call.args[4] = e;
    }
}
} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

// Hands out the live log, not a copy, so a test can also change openResult before DRAW_Open runs.
EXPORT IvsDrawDoubleLog* IvsDrawDoubleGetLog() { return &g_log; }
EXPORT int DRAW_Startup() { Record("Startup"); return 0; }
EXPORT int DRAW_Open(int port) { Record("Open", port); return g_log.openResult; }
EXPORT int DRAW_Close(int port) { Record("Close", port); return 0; }
EXPORT int DRAW_InputJsonData(int port, const uint8_t* data, int length, int frame)
{
    // Only the address of the data is kept, so its bytes must still exist if a test reads them
    // through the log. It sits in args[1] here, but in args[2] for the two track calls.
    Record("InputJsonData", port, intptr_t(data), length, frame);
    return 0;
}
EXPORT int DRAW_InputTrackData(int port, int zero, const uint8_t* data, int length, int extra)
{
    Record("InputTrackData", port, zero, intptr_t(data), length, extra);
    return 0;
}
EXPORT int DRAW_InputTrackDataEx2(int port, int type, const uint8_t* data, int length, int extra)
{
    Record("InputTrackDataEx2", port, type, intptr_t(data), length, extra);
    return 0;
}
EXPORT int DRAW_Draw(int port, void* dc, uintptr_t window, int frame)
{
    Record("Draw", port, intptr_t(dc), intptr_t(window), frame);
    return 0;
}
EXPORT int DRAW_SetPen(int port, int kind, int a, int b, int c) { Record("SetPen", port, kind, a, b, c); return 0; }
EXPORT int DRAW_Clean(int port, int zero) { Record("Clean", port, zero); return 0; }
EXPORT int DRAW_SetLifeCount(int port, int kind, int count) { Record("SetLifeCount", port, kind, count); return 0; }
