/*
 * Keeps a recursive pthread mutex on the heap and forwards the lock calls to it.
 */
#include "vuzaz3/CMutex.h"

#include <pthread.h>

namespace Tarvo {
namespace Vuzaz {

struct CMutex::MutexInternal {
    pthread_mutex_t mutex;
};

CMutex::CMutex() : m_internal(new MutexInternal)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so the owning thread may enter again; it must then leave once for each successful
    // enter or tryEnter.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_internal->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMutex::~CMutex()
{
    pthread_mutex_destroy(&m_internal->mutex);
    delete m_internal;
    m_internal = nullptr;
}

bool CMutex::enter()
{
    pthread_mutex_lock(&m_internal->mutex);
    return true;
}

bool CMutex::tryEnter()
{
    // Busy in another thread gives false without waiting.
    return pthread_mutex_trylock(&m_internal->mutex) == 0;
}

bool CMutex::leave()
{
    pthread_mutex_unlock(&m_internal->mutex);
    return true;
}

} // namespace Vuzaz
} // namespace Tarvo
