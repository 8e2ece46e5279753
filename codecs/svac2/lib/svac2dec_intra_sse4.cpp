// Vector forms of the intra predictors.
#include <immintrin.h>

#include "svac2dec_dsp.h"

void svac2dec_intra_pred_init_simd(unsigned cpu_flags) {
  if (!(cpu_flags & SVAC2DEC_CPU_SSE42)) return;
}
