// Global-namespace log entry points of the older generation (same behaviour as the ones
// in Tarvo::Vuzaz). Kept apart from the umbrella header: a program that brings
// Tarvo::Vuzaz into scope and includes this header too must qualify its calls.
#pragma once

#include "infracore_export.h"

INFRACORE_EXPORT int logFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
INFRACORE_EXPORT int logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
INFRACORE_EXPORT int logWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
INFRACORE_EXPORT int logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
INFRACORE_EXPORT int logTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
INFRACORE_EXPORT int logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

