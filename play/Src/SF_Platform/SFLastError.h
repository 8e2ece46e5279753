// The per-thread last error of the PLAY_ functions (codes 1..41), kept by the library
// itself: one entry per thread id that ever recorded an error.
#pragma once

#include "SF_Platform/CSFMutex.h"

#include <cstdint>
#include <list>

namespace klplay {

class CSFErrorCode {
public:
    CSFErrorCode(uint32_t threadId, int32_t code) : m_nThreadId(threadId), m_nErrorCode(code) {}
    virtual ~CSFErrorCode() = default;
    uint32_t m_nThreadId;
    int32_t m_nErrorCode;
};

class CSFLastErrorInfo {
public:
    CSFLastErrorInfo();
    virtual ~CSFLastErrorInfo();
    CSFLastErrorInfo(const CSFLastErrorInfo&) = delete;
    CSFLastErrorInfo& operator=(const CSFLastErrorInfo&) = delete;

    void Set(uint32_t threadId, int32_t code);
    int32_t Get(uint32_t threadId);
    size_t Size();

    static CSFLastErrorInfo& Instance();

private:
    CSFMutex m_mutex;
    std::list<CSFErrorCode*> m_list;
};

void SFSetLastError(int32_t code);
int32_t SFGetLastError();

} // namespace klplay
