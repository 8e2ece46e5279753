/*
 * Runs a callable as the thread's body, handing it the thread object; an empty callable ends the
 * thread at once.
 */
#include "vuzaz3/CThreadLite.h"

namespace Tarvo {
namespace Vuzaz {

CThreadLite::CThreadLite(ThreadProc proc, char const* name, int priority, int policy, int stackSize)
    : CThread(name, priority, policy, stackSize), m_proc(new ThreadProc(proc))
{
}

CThreadLite::~CThreadLite()
{
    if (!isThreadOver()) {
        // Stopped here because the base destructor runs only after m_proc is deleted.
        destroyThread();
    }
    delete m_proc;
}

void CThreadLite::threadProc()
{
    if (!m_proc->empty()) {
        (*m_proc)(*this);
    }
}

} // namespace Vuzaz
} // namespace Tarvo
