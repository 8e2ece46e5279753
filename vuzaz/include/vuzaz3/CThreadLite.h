// A thread whose body is a functor, called once with the thread object itself.
#pragma once

#include "infracore_export.h"
#include "vuzaz3/CThread.h"
#include "vuzaz3/TFunction.h"

namespace Tarvo {
namespace Vuzaz {

class INFRACORE_EXPORT CThreadLite : public CThread {
public:
    typedef TFunction1<void, CThreadLite&> ThreadProc;

    CThreadLite(ThreadProc proc, char const* name, int priority = 64, int policy = 0,
                int stackSize = 0);
    ~CThreadLite() override;

private:
    void threadProc() override;
    ThreadProc* m_proc;
};

} // namespace Vuzaz
} // namespace Tarvo
