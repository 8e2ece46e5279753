#pragma once
// Shared helpers of the program's tests.
#include "CsSessionMgr.h"
#include "UnderThreadSanitizer.h"
#include "XThumbnailPanel.h"
#include "XThumbnailPanelItem.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

// How long a test waits for a copy of the test program it runs under Xvfb: a bound that
// catches a hang only, since a sanitizer build on a busy machine runs several times slower.
constexpr int kChildRunLimitMs = 600000;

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
// gcc names an ASan build with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define MANAGER_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MANAGER_TESTS_ASAN 1
#endif
#endif
inline void SetXvfbChildSanitizerOptions(QProcessEnvironment& env)
{
    const QString previous = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), previous + (previous.isEmpty() ? "" : ":") +
                                                   "fast_unwind_on_malloc=1:verify_asan_link_order=0");
#if defined(MANAGER_TESTS_ASAN)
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

// Waits until no animation of the widget runs (a dialog's fade-in runs on real time) and
// the widget has been painted after that: its layouts are settled, and a grab shows what
// the screen shows, however slow the machine.
inline bool WaitUntilDrawn(QWidget* widget)
{
    const bool still = WaitFor([&] {
        for (const QAbstractAnimation* a : widget->findChildren<QAbstractAnimation*>())
            if (a->state() == QAbstractAnimation::Running) return false;
        return true;
    });
    struct PaintSeen : QObject {
        bool painted = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) painted = true;
            return false;
        }
    } seen;
    widget->installEventFilter(&seen);
    widget->update();
    const bool painted = WaitFor([&] { return seen.painted; });
    widget->removeEventFilter(&seen);
    return still && painted;
}

// Waits until every item of the panel has its snapshot or can never have one. A recorder
// video's snapshot gives up when no picture came within 2 s, and the panel tries again at
// its next layout: each round here asks again as a layout does, so a machine too slow for
// one attempt only takes more of them.
inline bool WaitForSnapshots(XThumbnailPanel* panel)
{
    return WaitFor([&] {
        XThumbnailPanel::WaitAllLoaders();
        QCoreApplication::processEvents();
        bool all = true;
        for (int i = 0; i < panel->ItemCount(); ++i) {
            const XThumbLoader& loader = panel->Item(i)->Loader();
            all = all && (loader.m_bSnapshotDone || loader.m_bNoSnapshot);
        }
        if (!all) panel->LoadAllThumbnails();
        return all;
    });
}
