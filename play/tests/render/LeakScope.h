// GL tests under LeakSanitizer: Mesa's software driver keeps a few blocks of its shader
// compiler in its own globals until the process ends. Each GL context loads the driver and
// its release unloads it, and LeakSanitizer then sees the unloaded copy's blocks as lost,
// from frames no module can be named for:
//   Indirect leak of 56 byte(s) ... #0 calloc  #1 (<unknown module>)   (swrast_dri.so+0xb8ecb3)
// The GL tests keep the driver loaded for the process, so its globals stay scanned; every
// allocation the tests and the renders make is still checked.
#pragma once

#include <cstdlib>
#include <dlfcn.h>

namespace klplay {
namespace test {

inline void GlLeakScopeBegin()
{
    // The driver on the test's own thread: its worker threads add nothing to what is tested.
    setenv("LP_NUM_THREADS", "0", 1);
    // Never closed: RTLD_NODELETE keeps it mapped after the GL library's own dlclose.
    static void* const driver =
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    (void)driver;
}

inline void GlLeakScopeEnd() {}

} // namespace test
} // namespace klplay
