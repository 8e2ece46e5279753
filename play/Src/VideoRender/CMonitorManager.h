// Monitors of the X screen from XRandR 1.5 (XRRGetMonitors). A monitor's name atom stands
// for its device identifier; a window's monitor is the first whose rectangle holds the
// window's centre, else the nearest one.
#pragma once

#include "PlayGraph/PlayFronts.h"

#include <cstdint>
#include <vector>

typedef struct _XDisplay Display;

namespace klplay {

struct MONITOR_ENTRY {
    unsigned long guid; // the monitor's name atom
    int32_t left, top, width, height;
};

class CMonitorManager {
public:
    explicit CMonitorManager(Display* display = nullptr);
    void SetDisplay(Display* display);

    // Reads the monitor list again.
    void UpdateMonitorList();
    // 1 with the monitor's identifier, 0 (identifier 0) when the window has no monitor.
    int GetMonitorGuid(PLAY_HWND window, unsigned long* guid);
    // 1 with the origin of the window's monitor, 0 when none.
    int GetMonitorOrigin(PLAY_HWND window, int* left, int* top);
    // 0 on the first call; then 1 when the window is on another monitor than last time.
    int MonitorChanged(PLAY_HWND window);
    // The client rectangle in root (screen) coordinates; false when the window is gone.
    bool GetWindowScreenRect(PLAY_HWND window, SF_RECT* rect);

    const std::vector<MONITOR_ENTRY>& Monitors() const { return m_list; }

private:
    const MONITOR_ENTRY* MonitorOf(PLAY_HWND window);

    Display* m_display;
    std::vector<MONITOR_ENTRY> m_list;
    unsigned long m_lastMonitor;
    bool m_bSeen;
};

} // namespace klplay
