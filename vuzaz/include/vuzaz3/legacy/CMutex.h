// The previous generation's lock and guard, in the global namespace. Every such mutex is
// re-entrant; the type argument is accepted and ignored. Not part of the umbrella header
// (its name collides with Tarvo::Vuzaz::CMutex under a using-directive).
#pragma once

#include "infracore_export.h"

class INFRACORE_EXPORT CMutex {
public:
    explicit CMutex(int type = 0);
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    bool Enter();
    bool TryEnter();
    bool Leave();

private:
    struct LegacyMutexInternal;
    LegacyMutexInternal* m_internal;
};

class CGuard {
public:
    explicit CGuard(CMutex& mutex) : m_mutex(mutex) { m_mutex.Enter(); }
    ~CGuard() { m_mutex.Leave(); }
    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;

private:
    CMutex& m_mutex;
};
