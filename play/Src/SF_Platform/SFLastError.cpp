/*
 * Keeps the latest error code of each thread id in one process-wide list. SFSetLastError and
 * SFGetLastError fetch the calling thread's id and pass it to the shared store, which searches its
 * list under one mutex. An entry is overwritten in place and lives until the store is destroyed,
 * so the list grows with the number of distinct ids.
 */
#include "SF_Platform/SFLastError.h"

#include "SF_Platform/CSFSystem.h"

#include <new>

namespace klplay {

CSFLastErrorInfo::CSFLastErrorInfo() = default;

CSFLastErrorInfo::~CSFLastErrorInfo()
{
    CSFAutoMutexLock guard(m_mutex);
    for (CSFErrorCode* entry : m_list) {
        delete entry;
    }
    m_list.clear();
}

void CSFLastErrorInfo::Set(uint32_t threadId, int32_t code)
{
    CSFAutoMutexLock guard(m_mutex);
    for (CSFErrorCode* entry : m_list) {
        if (entry->m_nThreadId == threadId) {
            entry->m_nErrorCode = code;
            return;
        }
    }
    CSFErrorCode* entry = new (std::nothrow) CSFErrorCode(threadId, code);
    // Without memory for a new entry the code is dropped quietly; recording an error must not
    // throw.
    if (entry == nullptr) {
        return;
    }
    try {
        m_list.push_back(entry);
    } catch (...) {
        delete entry;
    }
}

int32_t CSFLastErrorInfo::Get(uint32_t threadId)
{
    CSFAutoMutexLock guard(m_mutex);
    for (CSFErrorCode* entry : m_list) {
        if (entry->m_nThreadId == threadId) {
            return entry->m_nErrorCode;
        }
    }
    // A thread that has recorded nothing reads as 0.
    return 0;
}

size_t CSFLastErrorInfo::Size()
{
    CSFAutoMutexLock guard(m_mutex);
    return m_list.size();
}

CSFLastErrorInfo& CSFLastErrorInfo::Instance()
{
    static CSFLastErrorInfo store;
    return store;
}

void SFSetLastError(int32_t code)
{
    CSFLastErrorInfo::Instance().Set(CSFSystem::SFGetCurrentThreadId(), code);
}

int32_t SFGetLastError()
{
    return CSFLastErrorInfo::Instance().Get(CSFSystem::SFGetCurrentThreadId());
}

} // namespace klplay
