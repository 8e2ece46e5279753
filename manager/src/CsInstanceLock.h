#pragma once
// The one-instance rule: a lock on a file in the program's data folder, held while the
// program runs. A second start with the same data folder finds it held; a program with a
// data folder of its own (a test's) never sees another's.
#include <QString>

class CsInstanceLock {
public:
    // Tries to take the lock in strFolder (made when missing).
    explicit CsInstanceLock(const QString& strFolder);
    ~CsInstanceLock();
    CsInstanceLock(const CsInstanceLock&) = delete;
    CsInstanceLock& operator=(const CsInstanceLock&) = delete;

    // Another process holds the lock: this start is a second instance.
    bool IsHeldElsewhere() const { return m_bHeldElsewhere; }
    // This object holds the lock (false also when the file could not be opened).
    bool IsHeld() const { return m_fd >= 0; }

    static QString LockFilePath(const QString& strFolder);

private:
    int m_fd = -1;
    bool m_bHeldElsewhere = false;
};
