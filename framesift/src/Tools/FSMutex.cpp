/*
 * Wraps a heap-allocated recursive mutex and a scoped guard, so one thread may nest guards on the
 * same mutex.
 */
#include "Tools/FSMutex.h"

#include <new>

namespace Tarvo {
namespace FrameSift {

CFSMutex::CFSMutex() : m_section(new (std::nothrow) std::recursive_mutex) {}
CFSMutex::~CFSMutex() { delete m_section; }

void CFSMutex::Lock()
{
    if (m_section) m_section->lock();
}

void CFSMutex::Unlock()
{
    if (m_section) m_section->unlock();
}

CFSAutoMutexLock::CFSAutoMutexLock(CFSMutex& mutex) : m_mutex(mutex), m_held(true) { m_mutex.Lock(); }

CFSAutoMutexLock::~CFSAutoMutexLock()
{
    if (m_held) m_mutex.Unlock();
}

void CFSAutoMutexLock::Unlock()
{
    // Makes a repeated early unlock, and the destructor after it, release the mutex just once per
    // guard.
    if (!m_held) return;
    m_mutex.Unlock();
    m_held = false;
}

} // namespace FrameSift
} // namespace Tarvo
