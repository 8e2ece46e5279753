/*
 * Keeps a list of monitor rectangles and tells which one a window is on. UpdateMonitorList fills
 * the list, and MonitorOf picks an entry for the window's current position; the identifier, origin
 * and change queries all go through it. The list is a snapshot: after the screen layout changes,
 * the answers stay old until UpdateMonitorList runs again.
 */
#include "VideoRender/CMonitorManager.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <climits>

namespace klplay {

CMonitorManager::CMonitorManager(Display* display) : m_display(display), m_lastMonitor(0), m_bSeen(false)
{
    UpdateMonitorList();
}

void CMonitorManager::SetDisplay(Display* display)
{
    m_display = display;
    // Forgets the last monitor too, so the next MonitorChanged only records a starting point.
    m_bSeen = false;
    m_lastMonitor = 0;
    UpdateMonitorList();
}

void CMonitorManager::UpdateMonitorList()
{
    m_list.clear();
    if (!m_display) {
        return;
    }
    int count = 0;
    XRRMonitorInfo* monitors = nullptr;
    int event = 0, error = 0;
    if (XRRQueryExtension(m_display, &event, &error)) {
        monitors = XRRGetMonitors(m_display, DefaultRootWindow(m_display), True, &count);
    }
    for (int i = 0; i < count; ++i) {
        m_list.push_back({monitors[i].name, monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
    }
    if (monitors) {
        XRRFreeMonitors(monitors);
    }
    if (m_list.empty()) {
        // No RandR monitors: the whole screen is one, named by the screen's root.
        Screen* screen = DefaultScreenOfDisplay(m_display);
        m_list.push_back({DefaultRootWindow(m_display), 0, 0, WidthOfScreen(screen), HeightOfScreen(screen)});
    }
}

bool CMonitorManager::GetWindowScreenRect(PLAY_HWND window, SF_RECT* rect)
{
    if (!m_display || !window) {
        return false;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, Window(window), &attributes)) {
        return false;
    }
    int x = 0, y = 0;
    Window child = 0;
    // XGetWindowAttributes gives a position relative to the parent, so the window's own corner (0,
    // 0) is translated to the root instead.
    if (!XTranslateCoordinates(m_display, Window(window), DefaultRootWindow(m_display), 0, 0, &x, &y, &child)) {
        return false;
    }
    *rect = SF_RECT{x, y, x + attributes.width, y + attributes.height};
    return true;
}

// The result points into m_list and is valid only until the list is rebuilt.
const MONITOR_ENTRY* CMonitorManager::MonitorOf(PLAY_HWND window)
{
    SF_RECT r{};
    if (m_list.empty() || !GetWindowScreenRect(window, &r)) {
        return nullptr;
    }
    // Widened to long before adding, so the sum is not formed in a narrower type.
    const long cx = (long(r.left) + r.right) / 2, cy = (long(r.top) + r.bottom) / 2;
    const MONITOR_ENTRY* nearest = nullptr;
    long best = LONG_MAX;
    for (const MONITOR_ENTRY& m : m_list) {
        const long right = long(m.left) + m.width, bottom = long(m.top) + m.height;
        if (cx >= m.left && cx < right && cy >= m.top && cy < bottom) {
            return &m;
        }
        // Distance to the nearest pixel inside, 0 when within the span. With a monitor spanning 0
        // to 1920, cx = 2000 gives 81, since the last column is 1919.
        const long dx = cx < m.left ? m.left - cx : (cx >= right ? cx - right + 1 : 0);
        const long dy = cy < m.top ? m.top - cy : (cy >= bottom ? cy - bottom + 1 : 0);
        // The strict comparison keeps the earlier entry on a tie.
        if (dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            nearest = &m;
        }
    }
    return nearest;
}

int CMonitorManager::GetMonitorGuid(PLAY_HWND window, unsigned long* guid)
{
    const MONITOR_ENTRY* m = MonitorOf(window);
    *guid = m ? m->guid : 0;
    return m ? 1 : 0;
}

int CMonitorManager::GetMonitorOrigin(PLAY_HWND window, int* left, int* top)
{
    const MONITOR_ENTRY* m = MonitorOf(window);
    // On failure the outputs stay untouched, whereas GetMonitorGuid writes 0.
    if (!m) {
        return 0;
    }
    *left = m->left;
    *top = m->top;
    return 1;
}

// Having no monitor counts as identifier 0, so gaining or losing one is also a change. One
// remembered value serves all calls, so ask about the same window each time.
int CMonitorManager::MonitorChanged(PLAY_HWND window)
{
    const MONITOR_ENTRY* m = MonitorOf(window);
    const unsigned long now = m ? m->guid : 0;
    if (!m_bSeen) {
        m_bSeen = true;
        m_lastMonitor = now;
        return 0;
    }
    if (now == m_lastMonitor) {
        return 0;
    }
    m_lastMonitor = now;
    return 1;
}

} // namespace klplay
