// Naive references of the decoder's sample kernels, written straight from their definitions
// (per sample, no tables of kernels, no shortcuts) for the kernel tests.
#pragma once

#include <cstdint>

namespace kref {

inline int clip255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int sgn(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// SAO edge offset of one sample with its neighbours a and b.
inline uint8_t sao_edge(int s, int a, int b, const int8_t* offsets) {
  return static_cast<uint8_t>(clip255(s + offsets[2 + sgn(s - a) + sgn(s - b)]));
}
inline uint8_t sao_band(int s, const int8_t* offsets) {
  return static_cast<uint8_t>(clip255(s + offsets[s / 8]));
}

// Two-dimensional 8-tap interpolation of one output sample at (row i, column j): horizontal
// sums unrounded, vertical pass rounded once by 2^14.
inline uint8_t interp_2d(const uint8_t* src, long stride, const int16_t (*taps)[8], int x0_q4,
                         int x_step, int y0_q4, int y_step, int i, int j) {
  const int qy = y0_q4 + i * y_step;
  const int qx = x0_q4 + j * x_step;
  int64_t sum = 0;
  for (int k = 0; k < 8; ++k) {
    const int row = (qy >> 4) + k - 3;
    int64_t h = 0;
    for (int t = 0; t < 8; ++t) h += int64_t{taps[qx & 15][t]} * src[row * stride + (qx >> 4) + t - 3];
    sum += h * taps[qy & 15][k];
  }
  const int64_t v = (sum + 8192) >> 14;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Adaptive loop filter of one sample (x, y) with clamped row and column ranges.
inline uint8_t alf(const uint8_t* s, long stride, int x, int y, int row_lo, int row_hi,
                   int col_lo, int col_hi, const int32_t* c) {
  auto at = [&](int dy, int dx) {
    int yy = y + dy, xx = x + dx;
    yy = yy < row_lo ? row_lo : yy > row_hi ? row_hi : yy;
    xx = xx < col_lo ? col_lo : xx > col_hi ? col_hi : xx;
    return int64_t{s[yy * stride + xx]};
  };
  const int64_t sum = c[0] * (at(-3, 0) + at(3, 0)) + c[1] * (at(-2, 0) + at(2, 0)) +
                      c[2] * (at(-1, -1) + at(1, 1)) + c[3] * (at(-1, 0) + at(1, 0)) +
                      c[4] * (at(-1, 1) + at(1, -1)) + c[5] * (at(0, -3) + at(0, 3)) +
                      c[6] * (at(0, -2) + at(0, 2)) + c[7] * (at(0, -1) + at(0, 1)) +
                      c[8] * (at(0, -4) + at(0, 4)) + c[9] * at(0, 0) + 32;
  const int64_t v = sum >> 6;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace kref
