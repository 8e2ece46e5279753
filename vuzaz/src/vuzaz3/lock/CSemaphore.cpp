/*
 * Wraps an unnamed POSIX semaphore with plain, timed and non-blocking waits that return 0 on
 * success and -1 on failure.
 */
#include "vuzaz3/CSemaphore.h"

#include "vuzaz3/Error.h"

#include <cerrno>
#include <ctime>
#include <semaphore.h>

namespace Tarvo {
namespace Vuzaz {

struct CSemaphore::SemaphoreInternal {
    sem_t handle;
    bool ok = false;
};

CSemaphore::CSemaphore(int initialCount) : m_internal(new SemaphoreInternal)
{
    // Shared between the threads of this process only (second argument 0); a negative initial
    // count is taken as 0.
    m_internal->ok = sem_init(&m_internal->handle, 0, initialCount < 0 ? 0u : unsigned(initialCount)) == 0;
    VUZAZ_ASSERT(m_internal->ok && "m_internal->m_handle");
}

CSemaphore::~CSemaphore()
{
    if (m_internal->ok) {
        sem_destroy(&m_internal->handle);
    }
    delete m_internal;
}

int CSemaphore::pend()
{
    VUZAZ_ASSERT(m_internal->ok && "m_internal->m_handle");
    // A signal handler can interrupt the wait with EINTR; that is no failure, so the wait starts
    // again.
    while (sem_wait(&m_internal->handle) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}

int CSemaphore::pend(unsigned int timeout)
{
    VUZAZ_ASSERT(m_internal->ok && "m_internal->m_handle");
    struct timespec deadline;
    // The deadline is absolute and monotonic, so retries after EINTR don't lengthen the wait and
    // clock changes don't disturb it. A timeout of 1500 ms adds 1 s and 500000000 ns.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout / 1000;
    deadline.tv_nsec += long(timeout % 1000) * 1000000L;
    // tv_nsec must stay below one second, or the wait is refused as invalid.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(&m_internal->handle, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}

int CSemaphore::tryPend()
{
    VUZAZ_ASSERT(m_internal->ok && "m_internal->m_handle");
    while (sem_trywait(&m_internal->handle) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}

int CSemaphore::post()
{
    return sem_post(&m_internal->handle) == 0 ? 0 : -1;
}

} // namespace Vuzaz
} // namespace Tarvo
