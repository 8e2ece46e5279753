// Sample adaptive offset kernels: four edge-offset classes and the band offset.
#include "svac2dec_dsp.h"

namespace {

// Scalar sample adaptive offset filters, and the table through which a filter is picked by class.
// The four edge classes share edge_rows and differ only in the neighbour step and the rows they
// cover, while the band class picks its offset from the sample's own value. svac2dec_sao_init has
// to run before the table is used: it installs the scalar set, then on x86-64 replaces all five
// entries when the CPU flag is set.
inline int sign3(int v) { return (v > 0) - (v < 0); }
inline uint8_t clip_pixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Edge offset over rows [r0, r1) with neighbours at (da_r, da_c) and (-da_r, -da_c).
void edge_rows(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride, int width,
               int r0, int r1, const int8_t* offsets, int dr, int dc) {
  for (int r = r0; r < r1; ++r) {
    const uint8_t* s = src + r * src_stride;
    uint8_t* d = dst + r * dst_stride;
    for (int c = 0; c < width; ++c) {
      const int v = s[c];
      const int a = s[c - dr * src_stride - dc];
      const int b = s[c + dr * src_stride + dc];
      // The category runs from 0, where the sample is below both neighbours, to 4, where it is
      // above both; 2 means flat or steadily rising or falling. With v = 10, a = 12 and b = 10 it
      // is 2 - 1 + 0 = 1.
      const int e = 2 + sign3(v - a) + sign3(v - b);
      d[c] = clip_pixel(v + offsets[e]);
    }
  }
}

}  // namespace

svac2dec_sao_fn svac2dec_sao[5];

void svac2dec_sao_edge_h_c(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                           int width, int height, const int8_t* offsets, int, int) {
  edge_rows(src, dst, src_stride, dst_stride, width, 0, height, offsets, 0, 1);
}

// The source must be readable from row first_row - 1 through row end_row, since each sample is
// compared with those above and below it.
void svac2dec_sao_edge_v_c(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                           int width, int, const int8_t* offsets, int first_row, int end_row) {
  edge_rows(src, dst, src_stride, dst_stride, width, first_row, end_row, offsets, 1, 0);
}

void svac2dec_sao_edge_135_c(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                             int width, int height, const int8_t* offsets, int top, int bottom) {
  // Row 0 reads the row above the block and the last row the one below, so a zero top or bottom
  // leaves that destination row unwritten.
  edge_rows(src, dst, src_stride, dst_stride, width, top ? 0 : 1, bottom ? height : height - 1,
            offsets, 1, 1);
}

void svac2dec_sao_edge_45_c(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                            int width, int height, const int8_t* offsets, int top, int bottom) {
  edge_rows(src, dst, src_stride, dst_stride, width, top ? 0 : 1, bottom ? height : height - 1,
            offsets, 1, -1);
}

void svac2dec_sao_band_c(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                         int width, int height, const int8_t* offsets, int, int) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + r * src_stride;
    uint8_t* d = dst + r * dst_stride;
    // Each offset covers eight sample values: 100 falls in band 100 >> 3 = 12.
    for (int c = 0; c < width; ++c) d[c] = clip_pixel(s[c] + offsets[s[c] >> 3]);
  }
}

void svac2dec_sao_init(unsigned cpu_flags) {
  svac2dec_sao[SVAC2_SAO_EO_H] = svac2dec_sao_edge_h_c;
  svac2dec_sao[SVAC2_SAO_EO_V] = svac2dec_sao_edge_v_c;
  svac2dec_sao[SVAC2_SAO_EO_135] = svac2dec_sao_edge_135_c;
  svac2dec_sao[SVAC2_SAO_EO_45] = svac2dec_sao_edge_45_c;
  svac2dec_sao[SVAC2_SAO_BO] = svac2dec_sao_band_c;
#if defined(__x86_64__)
  // The vector forms need SSSE3 and SSE4.1; they are installed with the other vector kernels.
  if (cpu_flags & SVAC2DEC_CPU_SSE42) {
    svac2dec_sao[SVAC2_SAO_EO_H] = svac2dec_sao_edge_h;
    svac2dec_sao[SVAC2_SAO_EO_V] = svac2dec_sao_edge_v;
    svac2dec_sao[SVAC2_SAO_EO_135] = svac2dec_sao_edge_135;
    svac2dec_sao[SVAC2_SAO_EO_45] = svac2dec_sao_edge_45;
    svac2dec_sao[SVAC2_SAO_BO] = svac2dec_sao_band;
  }
#else
  (void)cpu_flags;
#endif
}
