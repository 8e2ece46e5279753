/*
 * Makes a plain mutex recursive by remembering the owner's thread id and how many times it has
 * entered.
 */
#include "vuzaz3/CRecursiveMutex.h"

#include "vuzaz3/CThread.h"

#include <atomic>
#include <mutex>

namespace Tarvo {
namespace Vuzaz {

struct CRecursiveMutex::RecursiveMutexInternal {
    std::mutex section;
    uint32_t depth = 0;
    std::atomic<int> owner{0}; // operating-system id of the owner, 0 when free
};

CRecursiveMutex::CRecursiveMutex() : m_internal(new RecursiveMutexInternal) {}

CRecursiveMutex::~CRecursiveMutex()
{
    delete m_internal;
}

bool CRecursiveMutex::enter()
{
    const int self = CThread::getCurrentThreadID();
    // A thread stores just its own id, so a match proves that it already holds section and may
    // change depth.
    if (m_internal->owner.load(std::memory_order_acquire) == self) {
        ++m_internal->depth;
        return true;
    }
    m_internal->section.lock();
    m_internal->owner.exchange(self, std::memory_order_acq_rel);
    m_internal->depth = 1;
    return true;
}

bool CRecursiveMutex::leave()
{
    if (--m_internal->depth == 0) {
        // Cleared before the unlock; afterwards it could wipe the id of the next owner.
        m_internal->owner.exchange(0, std::memory_order_acq_rel);
        m_internal->section.unlock();
    }
    return true;
}

} // namespace Vuzaz
} // namespace Tarvo
