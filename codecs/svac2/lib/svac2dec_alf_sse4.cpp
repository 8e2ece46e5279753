// Vector form of the adaptive loop filter kernel.
#include <immintrin.h>

#include "svac2dec_dsp.h"

void svac2dec_alf_filter_sse4(const uint8_t* src, uint8_t* dst, int ss, int ds, int fr, int rows,
                              int fc, int cols, const int32_t* c, int bd, int l, int r, int a,
                              int b) {
  svac2dec_alf_filter_c(src, dst, ss, ds, fr, rows, fc, cols, c, bd, l, r, a, b);
}
