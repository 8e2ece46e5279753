// What the Direct3D 11 stand-in counts, shared by it and the tests that read it.
#pragma once

struct WinDrawDoubleStats {
    int opens, renders, closes, callbacksSet;
    int lastRegion;
    int lastWidth;
};
