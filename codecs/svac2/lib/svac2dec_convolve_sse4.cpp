// Vector forms of the unscaled convolution kernels.
#include <immintrin.h>

#include "svac2dec_dsp.h"

void svac2dec_convolve_init_simd(unsigned cpu_flags) {
  if (!(cpu_flags & SVAC2DEC_CPU_SSE42)) return;
}
