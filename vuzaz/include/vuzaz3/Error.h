// Per-thread last error, the process-wide table of error texts, and the assertion
// routines through which the library's internal checks stop the program.
#pragma once

#include "infracore_export.h"
#include "vuzaz3/flex_string.h"

namespace Tarvo {
namespace Vuzaz {

INFRACORE_EXPORT void setLastError(int code);
INFRACORE_EXPORT int getLastError();

INFRACORE_EXPORT void setErrMsg(int code, char const* text);
INFRACORE_EXPORT char const* getErrMsg(int code);
INFRACORE_EXPORT void setErrorMessage(int code, flex_string const& text);
INFRACORE_EXPORT flex_string getErrorMessage(int code);

namespace Detail {
[[noreturn]] INFRACORE_EXPORT void assertionFailed(char const* expression, char const* function,
                                                    char const* file, long line);
[[noreturn]] INFRACORE_EXPORT void assertionFailedMsg(char const* expression, char const* message,
                                                       char const* function, char const* file,
                                                       long line);
} // namespace Detail

} // namespace Vuzaz
} // namespace Tarvo

// Checks that hold in every build.
#define VUZAZ_ASSERT(expr)                                                                        \
    ((expr) ? (void)0                                                                             \
            : ::Tarvo::Vuzaz::Detail::assertionFailed(#expr, __PRETTY_FUNCTION__, __FILE__, __LINE__))
#define VUZAZ_ASSERT_MSG(expr, msg)                                                               \
    ((expr) ? (void)0                                                                             \
            : ::Tarvo::Vuzaz::Detail::assertionFailedMsg(#expr, (msg), __PRETTY_FUNCTION__,      \
                                                         __FILE__, __LINE__))
// Checks of debug builds only.
#ifdef NDEBUG
#define VUZAZ_DEBUG_ASSERT(expr) ((void)0)
#else
#define VUZAZ_DEBUG_ASSERT(expr) VUZAZ_ASSERT(expr)
#endif
