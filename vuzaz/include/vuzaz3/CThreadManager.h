// Process-wide registry of the running CThreads, for diagnostics and watchdog time-outs.
#pragma once

#include "infracore_export.h"
#include "vuzaz3/flex_string.h"

namespace Tarvo {
namespace Vuzaz {

struct ThreadManagerInternal;

class INFRACORE_EXPORT CThreadManager {
public:
    static CThreadManager* instance();

    void registerMainThread();
    bool hasThread(int id);
    bool getThreadNameByID(int id, flex_string& name);
    bool getTimeOutThreads(flex_string& names);
    void dumpThreads();

    CThreadManager(const CThreadManager&) = delete;
    CThreadManager& operator=(const CThreadManager&) = delete;

private:
    CThreadManager();
    ~CThreadManager();
    friend struct ThreadManagerInternal;
    ThreadManagerInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
