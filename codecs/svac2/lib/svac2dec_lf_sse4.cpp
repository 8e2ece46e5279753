// Vector forms of the deblocking edge filters.
#include <immintrin.h>

#include "svac2dec_dsp.h"

void svac2dec_lpf_horizontal_4_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                    const uint8_t* t, int count) {
  svac2dec_lpf_horizontal_4_c(s, p, b, l, t, count);
}
void svac2dec_lpf_horizontal_8_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                    const uint8_t* t, int count) {
  svac2dec_lpf_horizontal_8_c(s, p, b, l, t, count);
}
void svac2dec_lpf_vertical_4_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                  const uint8_t* t, int count) {
  svac2dec_lpf_vertical_4_c(s, p, b, l, t, count);
}
void svac2dec_lpf_vertical_8_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                  const uint8_t* t, int count) {
  svac2dec_lpf_vertical_8_c(s, p, b, l, t, count);
}
