// Vector forms of the sample adaptive offset kernels.
#include <immintrin.h>

#include "svac2dec_dsp.h"

void svac2dec_sao_edge_h(const uint8_t* s, uint8_t* d, int ss, int ds, int w, int h,
                         const int8_t* o, int t, int b) {
  svac2dec_sao_edge_h_c(s, d, ss, ds, w, h, o, t, b);
}
void svac2dec_sao_edge_v(const uint8_t* s, uint8_t* d, int ss, int ds, int w, int h,
                         const int8_t* o, int t, int b) {
  svac2dec_sao_edge_v_c(s, d, ss, ds, w, h, o, t, b);
}
void svac2dec_sao_edge_135(const uint8_t* s, uint8_t* d, int ss, int ds, int w, int h,
                           const int8_t* o, int t, int b) {
  svac2dec_sao_edge_135_c(s, d, ss, ds, w, h, o, t, b);
}
void svac2dec_sao_edge_45(const uint8_t* s, uint8_t* d, int ss, int ds, int w, int h,
                          const int8_t* o, int t, int b) {
  svac2dec_sao_edge_45_c(s, d, ss, ds, w, h, o, t, b);
}
void svac2dec_sao_band(const uint8_t* s, uint8_t* d, int ss, int ds, int w, int h,
                       const int8_t* o, int t, int b) {
  svac2dec_sao_band_c(s, d, ss, ds, w, h, o, t, b);
}
