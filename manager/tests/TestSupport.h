#pragma once
// Shared helpers of the program's tests.
#include "CsSessionMgr.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <ostream>

// How long a test waits for a copy of the test program it runs under Xvfb: a bound that
// catches a hang only, since a sanitizer build on a busy machine runs several times slower.
constexpr int kChildRunLimitMs = 600000;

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

// Runs the event loop until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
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
