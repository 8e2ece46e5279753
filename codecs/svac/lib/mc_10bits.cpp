// Motion compensation of 10-bit pictures (samples held in 16 bits, clipped to 1023):
// luma kernels, block wrappers and chroma functions. On x86-64 the slot functions (block
// wrappers and chroma widths 8 and 4) are the SSE2 forms of mc_sse2.h; elsewhere, and for
// chroma widths 2 and 1, the scalar template forms.
#include "mc.h"

#include "mc_sse2.h"
#include "mc_template.h"
#include "print.h"

SVAC_MC_KERNELS(10, uint16_t, 1023, put, false)
SVAC_MC_KERNELS(10, uint16_t, 1023, avg, true)

#if !defined(__SSE2__)

SVAC_MC_WRAPPERS(10, uint16_t, put, false, 16)
SVAC_MC_WRAPPERS(10, uint16_t, put, false, 8)
SVAC_MC_WRAPPERS(10, uint16_t, avg, true, 16)
SVAC_MC_WRAPPERS(10, uint16_t, avg, true, 8)
SVAC_MC_CHROMAS(10, uint16_t, put, false)
SVAC_MC_CHROMAS(10, uint16_t, avg, true)

#else

SVAC_MC_SSE2_SET(10, uint16_t, 1023, put, false, 16)
SVAC_MC_SSE2_SET(10, uint16_t, 1023, put, false, 8)
SVAC_MC_SSE2_SET(10, uint16_t, 1023, avg, true, 16)
SVAC_MC_SSE2_SET(10, uint16_t, 1023, avg, true, 8)
SVAC_MC_SSE2_CHROMA(10, uint16_t, put, false, 8)
SVAC_MC_SSE2_CHROMA(10, uint16_t, put, false, 4)
SVAC_MC_SSE2_CHROMA(10, uint16_t, avg, true, 8)
SVAC_MC_SSE2_CHROMA(10, uint16_t, avg, true, 4)
SVAC_MC_CHROMA(10, uint16_t, put, false, 2)
SVAC_MC_CHROMA(10, uint16_t, put, false, 1)
SVAC_MC_CHROMA(10, uint16_t, avg, true, 2)
SVAC_MC_CHROMA(10, uint16_t, avg, true, 1)
SVAC_MC_SSE2_CHROMA2(10, uint16_t, put, false)
SVAC_MC_SSE2_CHROMA2(10, uint16_t, avg, true)

#endif
