#pragma once
// Shared helpers of the program's tests.
#include "CsSessionMgr.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

// How long a test waits for a copy of the test program it runs under Xvfb: a bound that
// catches a hang only, since a sanitizer build on a busy machine runs several times slower.
constexpr int kChildRunLimitMs = 600000;

// Whether this build runs under ThreadSanitizer. A process on the X11 platform cannot run
// clean there: Qt's xcb plugin always starts its accessibility bridge, whose D-Bus thread (a
// GLib loop) exchanges posted events, strings and its wake-up descriptor with the GUI thread
// under Qt's and GLib's own locks, which the tool does not see. Those reports lie wholly
// inside Qt and GLib, and their frames there carry no name a suppression could match (the
// libraries come stripped), so the tests that start such a process skip under the tool;
// every other build runs them.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
constexpr const char* kNoX11UnderThreadSanitizer =
    "a process on the X11 platform starts Qt's D-Bus thread, whose reports the thread checker cannot name";

// ASan settings of a copy of the test program run on the X11 platform: the fast unwinder on
// malloc. The slow one deadlocks against the software GL's compiler: it allocates while
// registering its code's unwind tables under the unwinder's own lock. Leaks are checked as
// in the test itself, with the suite's suppressions (LSAN_OPTIONS, inherited).
// Mesa's software driver keeps a few blocks of its shader compiler in its own globals until
// the process ends, and the program unloads the driver with its last GL context; LeakSanitizer
// would then see those blocks as lost, from frames no module can be named for:
//   Indirect leak of 56 byte(s) ... #0 calloc  #1 (<unknown module>)   (swrast_dri.so+0xb8ecb3)
// The copy preloads the driver, which is then never unloaded, so its globals stay scanned
// (the sanitizer's runtime no longer comes first, which it checks unless told not to).
inline void SetXvfbChildSanitizerOptions(QProcessEnvironment& env)
{
    const QString previous = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), previous + (previous.isEmpty() ? "" : ":") +
                                                   "fast_unwind_on_malloc=1:verify_asan_link_order=0");
#if defined(__SANITIZE_ADDRESS__)
    const QString driver = QStringLiteral("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
    if (QFileInfo::exists(driver)) {
        const QString preload = env.value(QStringLiteral("LD_PRELOAD"));
        env.insert(QStringLiteral("LD_PRELOAD"), preload + (preload.isEmpty() ? "" : ":") + driver);
    }
#endif
}

// The threads' stacks of a process that hangs, for the failure message (gdb where it is
// installed; the process is left running).
inline std::string StacksOf(qint64 pid)
{
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"),
                                      QStringLiteral("-ex"), QStringLiteral("thread apply all bt 40")});
    if (!gdb.waitForStarted(5000)) return "(no gdb to show the hanging process's stacks)";
    if (!gdb.waitForFinished(120000)) gdb.kill();
    return "stacks of the hanging process:\n" + gdb.readAll().toStdString();
}

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// A fresh session store over a temporary data folder and an emptied settings store.
class SessionScope {
public:
    SessionScope()
    {
        CsSessionMgr::destroy();
        QSettings(QStringLiteral("VQRManager"), QStringLiteral("VQRManager")).clear();
        CsSessionMgr::SetDataFolder(m_dir.path());
    }
    ~SessionScope()
    {
        CsSessionMgr::destroy();
        CsSessionMgr::SetDataFolder(QString());
    }
    QString path() const { return m_dir.path(); }
    CsSessionMgr* session() { return CsSessionMgr::instance(); }

private:
    QTemporaryDir m_dir;
};

// Runs the event loop until the condition holds or the time is up. Waiting for something
// that must happen, leave the default: it only catches a hang, however slow the machine.
// A short time given explicitly just runs the event loop that long.
// How long a wait for something that must happen may take before it counts as a hang:
// minutes, far past anything a loaded machine needs.
constexpr int kHangGuardMs = 300000;

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kHangGuardMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
