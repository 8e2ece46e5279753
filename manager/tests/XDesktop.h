#pragma once
// A private X desktop for the program's tests: Xvfb with openbox managing it, and a reader
// of what the window manager and the X server say about a window (its owner, the stacking
// order, its state and geometry), through Xlib as xprop and xwininfo read them.
#include "TestSupport.h"
#include "XvfbDisplay.h"

#include <QCoreApplication>
#include <QRect>
#include <QString>
#include <QStringList>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The reader, on a connection of its own to $DISPLAY (or the display given).
class XProbe {
public:
    explicit XProbe(const QString& display = QString())
    {
        m_display = XOpenDisplay(display.isEmpty() ? nullptr : display.toLocal8Bit().constData());
        if (m_display) {
            m_root = DefaultRootWindow(m_display);
            XSelectInput(m_display, m_root, PropertyChangeMask);
        }
    }
    ~XProbe()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    bool ok() const { return m_display != nullptr; }
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

    // The windows of a root property holding a window list (_NET_CLIENT_LIST_STACKING is
    // bottom to top).
    std::vector<Window> list(const char* property) const { return Windows(m_root, property, XA_WINDOW); }
    // The window's WM_TRANSIENT_FOR, 0 when it has none.
    Window transientFor(unsigned long window) const
    {
        Window owner = 0;
        return XGetTransientForHint(m_display, window, &owner) ? owner : 0;
    }
    // The atoms' names of the window's _NET_WM_STATE.
    QStringList states(unsigned long window) const
    {
        QStringList names;
        for (Window a : Windows(window, "_NET_WM_STATE", XA_ATOM)) {
            char* name = XGetAtomName(m_display, a);
            if (name) names << QString::fromLatin1(name);
            XFree(name);
        }
        return names;
    }
    // The window's size and its place on the root window, as xwininfo gives them.
    QRect geometry(unsigned long window) const
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(m_display, window, &a)) return {};
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, m_root, 0, 0, &x, &y, &child);
        return QRect(x, y, a.width, a.height);
    }
    // Whether the window and all its ancestors are mapped: the screen shows it.
    bool viewable(unsigned long window) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(m_display, window, &a) && a.map_state == IsViewable;
    }
    // The work area of the first desktop (_NET_WORKAREA).
    QRect workArea() const
    {
        const std::vector<long> v = Cardinals(m_root, "_NET_WORKAREA");
        return v.size() >= 4 ? QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3])) : QRect();
    }
    // Index of the window in the stacking order (bottom = 0), -1 when the manager lists it not.
    int stackIndex(unsigned long window) const
    {
        const std::vector<Window> stack = list("_NET_CLIENT_LIST_STACKING");
        for (size_t i = 0; i < stack.size(); ++i)
            if (stack[i] == window) return int(i);
        return -1;
    }
    // A request to the window manager about a window, as a pager or a user's key would send.
    void send(unsigned long window, const char* type, long d0, long d1 = 0, long d2 = 0, long d3 = 0, long d4 = 0)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = d0;
        e.xclient.data.l[1] = d1;
        e.xclient.data.l[2] = d2;
        e.xclient.data.l[3] = d3;
        e.xclient.data.l[4] = d4;
        XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(m_display);
    }
    // Changes a property of the window that no one else reads, so that its owner's connection
    // sees a change after every event the server has sent it so far.
    void touch(unsigned long window, const char* property, long value)
    {
        XChangeProperty(m_display, window, atom(property), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        XFlush(m_display);
    }
    // Asks the window manager to activate a window, as a click on its task bar entry does.
    void activate(unsigned long window) { send(window, "_NET_ACTIVE_WINDOW", 2, 0, 0); }
    // Waits until the window manager has handled every request sent so far: it handles
    // them in order, and the last one, a new number of desktops, always changes a property.
    bool sync(int guardMs)
    {
        const std::vector<long> n = Cardinals(m_root, "_NET_NUMBER_OF_DESKTOPS");
        if (n.empty()) return false;
        resetChanges();
        send(m_root, "_NET_NUMBER_OF_DESKTOPS", n[0] + 1);
        return WaitFor([&] { return changed("_NET_NUMBER_OF_DESKTOPS"); }, guardMs);
    }
    // Forgets the root property changes seen so far.
    void resetChanges()
    {
        Drain();
        m_changed.clear();
    }
    // Whether the root property has changed since the last reset (reading what has come).
    bool changed(const char* property)
    {
        Drain();
        return m_changed.contains(QString::fromLatin1(property));
    }

private:
    void Drain()
    {
        while (XPending(m_display)) {
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type != PropertyNotify) continue;
            char* name = XGetAtomName(m_display, e.xproperty.atom);
            if (name) m_changed << QString::fromLatin1(name);
            XFree(name);
        }
    }
    std::vector<Window> Windows(Window window, const char* property, Atom type) const
    {
        std::vector<Window> out;
        for (long v : Property(window, property, type)) out.push_back(Window(v));
        return out;
    }
    std::vector<long> Cardinals(Window window, const char* property) const
    {
        return Property(window, property, XA_CARDINAL);
    }
    std::vector<long> Property(Window window, const char* property, Atom type) const
    {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(m_display, window, atom(property), 0, 4096, False, type, &actual, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            const long* values = reinterpret_cast<const long*>(data);   // Xlib hands 32-bit items as longs
            out.assign(values, values + count);
        }
        if (data) XFree(data);
        return out;
    }

    Display* m_display = nullptr;
    Window m_root = 0;
    QStringList m_changed;
};

// Xvfb (XvfbDisplay) with openbox managing it. Both end with the test program, even one a
// sanitizer ends without destructors.
class XDesktop {
public:
    ~XDesktop()
    {
        if (m_wm > 0) {
            kill(m_wm, SIGTERM);
            waitpid(m_wm, nullptr, 0);
        }
    }
    // The display's name, empty when either could not start; `home` is openbox's private
    // home (its configuration: the system's default).
    QString Start(const QString& home)
    {
        const QString display = m_server.Start();
        if (display.isEmpty()) return {};
        const pid_t parent = getpid();
        const QByteArray displayBytes = display.toLocal8Bit(), homeBytes = home.toLocal8Bit();
        m_wm = fork();
        if (m_wm < 0) return {};
        if (m_wm == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(0);
            setenv("DISPLAY", displayBytes.constData(), 1);
            setenv("HOME", homeBytes.constData(), 1);
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("XDG_CONFIG_DIRS");
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Managed once openbox has announced itself on the root window.
        XProbe probe(display);
        if (!probe.ok()) return {};
        const bool managed = WaitFor([&] { return !probe.list("_NET_SUPPORTING_WM_CHECK").empty() ||
                                                  waitpid(m_wm, nullptr, WNOHANG) != 0; },
                                     kChildRunLimitMs);
        if (!managed || probe.list("_NET_SUPPORTING_WM_CHECK").empty()) return {};
        return display;
    }

private:
    XvfbDisplay m_server;
    pid_t m_wm = -1;
};

// Xlib's short macro names clash with Qt's and GoogleTest's own.
#undef None
#undef Bool
#undef Status
#undef Success
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef FontChange
#undef Expose
#undef Unsorted
#undef Always
#undef CursorShape
