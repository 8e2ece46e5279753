// Log lines of the memory, component and utility code, with the library's usual prefixes.
#pragma once

#include "vuzaz3/CThread.h"
#include "vuzaz3/LogFilter.h"

// "[file:line] tid:N, " before the message.
#define VQR_LOG_TID(logFn, format, ...)                                                        \
    ::Tarvo::Vuzaz::logFn("[%s:%d] tid:%d, " format, __FILE_NAME__, __LINE__,                 \
                          ::Tarvo::Vuzaz::CThread::getCurrentThreadID(), ##__VA_ARGS__)
// "[file:line] this:P tid:N, " before the message.
#define VQR_LOG_THIS(logFn, format, ...)                                                       \
    ::Tarvo::Vuzaz::logFn("[%s:%d] this:%p tid:%d, " format, __FILE_NAME__, __LINE__,         \
                          static_cast<const void*>(this),                                     \
                          ::Tarvo::Vuzaz::CThread::getCurrentThreadID(), ##__VA_ARGS__)
