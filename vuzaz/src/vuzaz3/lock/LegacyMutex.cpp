// The previous generation's global-namespace lock.
#include "vuzaz3/legacy/CMutex.h"

#include <pthread.h>

struct CMutex::LegacyMutexInternal {
    pthread_mutex_t handle;
};

// The type argument is ignored: each mutex made here is recursive, so its owner may Enter again
// and must Leave as often.
CMutex::CMutex(int /*type*/) : m_internal(new LegacyMutexInternal)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_internal->handle, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMutex::~CMutex()
{
    pthread_mutex_destroy(&m_internal->handle);
    delete m_internal;
}

bool CMutex::Enter()
{
    return pthread_mutex_lock(&m_internal->handle) == 0;
}

bool CMutex::TryEnter()
{
    // False when another thread holds the mutex; the owner itself succeeds and goes one level
    // deeper.
    return pthread_mutex_trylock(&m_internal->handle) == 0;
}

bool CMutex::Leave()
{
    return pthread_mutex_unlock(&m_internal->handle) == 0;
}
