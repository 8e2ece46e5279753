/*
 * Forwards to a std::recursive_mutex, so a thread that locked twice must unlock twice before
 * another thread can get in.
 */
#include "SF_Platform/CSFMutex.h"

#include <new>

namespace klplay {

CSFMutex::CSFMutex() : m_pState(new (std::nothrow) std::recursive_mutex) {}

CSFMutex::~CSFMutex() = default;

void CSFMutex::Lock()
{
    if (m_pState) {
        m_pState->lock();
    }
}

void CSFMutex::Unlock()
{
    if (m_pState) {
        m_pState->unlock();
    }
}

int CSFMutex::TryLock()
{
    if (!m_pState) {
        return 0;
    }
    return m_pState->try_lock() ? 1 : 0;
}

} // namespace klplay
