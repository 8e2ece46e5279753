/*
 * Gives each thread its own pointer under one pthread key; if the key can't be created, setValue()
 * and getValue() return false.
 */
#include "vuzaz3/CThreadSpecific.h"

#include <pthread.h>

namespace Tarvo {
namespace Vuzaz {

struct CThreadSpecific::ThreadSpecificInternal {
    pthread_key_t key;
    bool valid = false;
};

CThreadSpecific::CThreadSpecific() : m_internal(new ThreadSpecificInternal)
{
    // Without a destructor function, stored values are not freed when a thread ends; that stays
    // with the caller.
    m_internal->valid = pthread_key_create(&m_internal->key, nullptr) == 0;
}

CThreadSpecific::~CThreadSpecific()
{
    if (m_internal->valid) {
        pthread_key_delete(m_internal->key);
    }
    delete m_internal;
}

bool CThreadSpecific::valid()
{
    return m_internal->valid;
}

bool CThreadSpecific::setValue(void const* value)
{
    return m_internal->valid && pthread_setspecific(m_internal->key, value) == 0;
}

// Also returns true when the calling thread has stored nothing; the value is null then.
bool CThreadSpecific::getValue(void** value)
{
    if (!m_internal->valid || value == nullptr) {
        return false;
    }
    *value = pthread_getspecific(m_internal->key);
    return true;
}

} // namespace Vuzaz
} // namespace Tarvo
