#include "JpegDct.h"

namespace klplay {

JpegDctPairFunction JpegDctPairKernel()
{
#if defined(__x86_64__)
    static const JpegDctPairFunction best = __builtin_cpu_supports("avx2") ? JpegForwardDctPairAvx2 : nullptr;
    return best;
#else
    return nullptr;
#endif
}

} // namespace klplay
