/*
 * Chooses the AVX2 pair kernel on the first call and keeps that answer in a static.
 */
#include "JpegDct.h"

namespace klplay {

JpegDctQuantisePairFunction JpegDctQuantisePairKernel()
{
#if defined(__x86_64__)
    static const JpegDctQuantisePairFunction best =
        __builtin_cpu_supports("avx2") ? JpegForwardDctQuantisePairAvx2 : nullptr;
    return best;
#else
    return nullptr;
#endif
}

} // namespace klplay
