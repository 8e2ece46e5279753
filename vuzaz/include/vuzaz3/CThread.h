// Base of every worker thread: a subclass implements threadProc, which runs on the new
// thread and normally loops while looping() is true.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Vuzaz {

struct ThreadInfoInternal;

class INFRACORE_EXPORT CThread {
public:
    // priority: 1 highest to 127 lowest, 64 normal; policy 0 normal, 1 real-time;
    // stackSize in bytes, 0 for the platform default. A null name gives "Nonamed"; names
    // are cut to 31 characters.
    CThread(char const* name, int priority = 64, int policy = 0, int stackSize = 0);
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    bool createThread();
    bool destroyThread();   // asks the body to stop and waits for it (not when called from it)
    bool cancelThread();    // asks the body to stop, does not wait
    bool terminateThread(); // no safe forced end exists here: logs and returns false
    bool isThreadOver();
    bool looping() const;

    int getThreadID();
    char const* getThreadName();
    void setThreadName(char const* name);
    void enableStackSize(bool enable);

    void setTimeout(int milliseconds);
    void setTimeout(int milliseconds, unsigned long long now);
    bool isTimeout();
    static bool setCurrentTimeout(int milliseconds);

    static void load(int percent);
    int shareSocket(int socket);

    // Thread identity: the operating-system id of the calling thread, and a plain sleep.
    static int getCurrentThreadID();
    static void sleep(int milliseconds);

    // The platform level (-15 idle .. 15 time critical) for a priority and policy.
    static int mapPriority(int priority, int policy);
    // The nice value tried for a platform level (-20 time critical .. 19 idle). Applying
    // it is best effort: a refusal (EPERM without the privilege) is logged and ignored.
    static int niceForLevel(int level);

protected:
    virtual void threadProc() = 0;

private:
    friend struct ThreadInfoInternal;
    ThreadInfoInternal* m_internal;
};

// The operating-system id of the current process.
INFRACORE_EXPORT unsigned long long getCurrectProcessID();

} // namespace Vuzaz
} // namespace Tarvo
