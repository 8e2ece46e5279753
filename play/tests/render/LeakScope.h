// GL tests under LeakSanitizer: the Mesa driver keeps blocks for its JIT code that it
// never frees, allocated where no module can be named. The GL tests run the driver on
// their own thread (LP_NUM_THREADS=0) and ignore what is allocated while they run.
#pragma once

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define KLPLAY_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KLPLAY_TEST_LSAN 1
#endif
#endif

#if defined(KLPLAY_TEST_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace klplay {
namespace test {

inline void GlLeakScopeBegin()
{
    setenv("LP_NUM_THREADS", "0", 1);
#if defined(KLPLAY_TEST_LSAN)
    __lsan_disable();
#endif
}

inline void GlLeakScopeEnd()
{
#if defined(KLPLAY_TEST_LSAN)
    __lsan_enable();
#endif
}

} // namespace test
} // namespace klplay
