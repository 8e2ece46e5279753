// Motion compensation of 10-bit pictures (samples held in 16 bits, clipped to 1023):
// portable luma kernels, block wrappers and chroma functions.
#include "mc.h"

#include "mc_template.h"
#include "print.h"

SVAC_MC_KERNELS(10, uint16_t, 1023, put, false)
SVAC_MC_KERNELS(10, uint16_t, 1023, avg, true)
SVAC_MC_WRAPPERS(10, uint16_t, put, false, 16)
SVAC_MC_WRAPPERS(10, uint16_t, put, false, 8)
SVAC_MC_WRAPPERS(10, uint16_t, avg, true, 16)
SVAC_MC_WRAPPERS(10, uint16_t, avg, true, 8)
SVAC_MC_CHROMAS(10, uint16_t, put, false)
SVAC_MC_CHROMAS(10, uint16_t, avg, true)
