// Adaptive loop filter kernel: a symmetric ten-coefficient filter (9-tap horizontal line,
// 7-tap vertical line, four diagonal neighbours).
#include "svac2dec_dsp.h"

// Filters 8-bit samples with ten weights in fixed point, through two function pointers that
// svac2dec_alf_init must set before they are called. The C rectangle filter clamps its taps to the
// rows and columns it may read, while the C block filter reads straight past the block and relies
// on its caller's padding. Both read unfiltered neighbours, so source and destination must not
// overlap.
svac2dec_alf_fn svac2dec_alf_filter;

void svac2dec_alf_filter_c(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                           int first_row, int rows, int first_col, int cols, const int32_t* c,
                           int bit_depth, int left, int right, int, int) {
  if (rows <= 0 || cols <= 0) return;
  const int row_lo = first_row, row_hi = first_row + rows - 1;
  // A non-zero left or right lets the taps read four real columns on that side; otherwise the edge
  // column repeats. With first_col 16, cols 8 and only left set, columns 12 to 23 are read.
  const int col_lo = left ? first_col - 4 : first_col;
  const int col_hi = right ? first_col + cols + 3 : first_col + cols - 1;
  // Samples are 8-bit whatever the bit depth says.
  const int64_t max_v = bit_depth > 0 && bit_depth < 8 ? (int64_t{1} << bit_depth) - 1 : 255;
  auto rclamp = [&](int r) { return r < row_lo ? row_lo : r > row_hi ? row_hi : r; };
  auto cclamp = [&](int x) { return x < col_lo ? col_lo : x > col_hi ? col_hi : x; };
  for (int y = first_row; y <= row_hi; ++y) {
    const uint8_t* rm3 = src + rclamp(y - 3) * src_stride;
    const uint8_t* rm2 = src + rclamp(y - 2) * src_stride;
    const uint8_t* rm1 = src + rclamp(y - 1) * src_stride;
    const uint8_t* r0 = src + y * src_stride;
    const uint8_t* rp1 = src + rclamp(y + 1) * src_stride;
    const uint8_t* rp2 = src + rclamp(y + 2) * src_stride;
    const uint8_t* rp3 = src + rclamp(y + 3) * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = first_col; x < first_col + cols; ++x) {
      const int xm1 = cclamp(x - 1), xp1 = cclamp(x + 1);
      // Coefficients are 32-bit: the sum is formed in 64 bits.
      int64_t sum = int64_t{c[0]} * (rm3[x] + rp3[x]) + int64_t{c[1]} * (rm2[x] + rp2[x]) +
                    int64_t{c[2]} * (rm1[xm1] + rp1[xp1]) + int64_t{c[3]} * (rm1[x] + rp1[x]) +
                    int64_t{c[4]} * (rm1[xp1] + rp1[xm1]) +
                    int64_t{c[5]} * (r0[cclamp(x - 3)] + r0[cclamp(x + 3)]) +
                    int64_t{c[6]} * (r0[cclamp(x - 2)] + r0[cclamp(x + 2)]) +
                    int64_t{c[7]} * (r0[xm1] + r0[xp1]) +
                    int64_t{c[8]} * (r0[cclamp(x - 4)] + r0[cclamp(x + 4)]) +
                    int64_t{c[9]} * r0[x] + 32;
      // The 32 added above rounds this division by 64. With c[9] = 60, c[7] = 2 and the rest 0, a
      // centre of 100 between two 110s gives 6000 + 440 + 32 = 6472, so 101.
      sum >>= 6;
      d[x] = static_cast<uint8_t>(sum < 0 ? 0 : sum > max_v ? max_v : sum);
    }
  }
}

svac2dec_alf_block_fn svac2dec_alf_block;

// Here src and dst point at the block's first sample, not the plane's origin. Three rows above and
// below and four columns on each side must be readable; alf_plane_band fills them in its band
// copy.
void svac2dec_alf_block_c(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                          ptrdiff_t dst_stride, int width, int height, const int32_t* c) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* r0 = src + y * src_stride;
    const uint8_t* rm3 = r0 - 3 * src_stride;
    const uint8_t* rm2 = r0 - 2 * src_stride;
    const uint8_t* rm1 = r0 - src_stride;
    const uint8_t* rp1 = r0 + src_stride;
    const uint8_t* rp2 = r0 + 2 * src_stride;
    const uint8_t* rp3 = r0 + 3 * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (int x = 0; x < width; ++x) {
      // Each of c[0] to c[8] weighs two samples mirrored through the centre, so a flat area keeps
      // its value when twice their sum plus c[9] is 64.
      const int64_t sum = int64_t{c[0]} * (rm3[x] + rp3[x]) + int64_t{c[1]} * (rm2[x] + rp2[x]) +
                          int64_t{c[2]} * (rm1[x - 1] + rp1[x + 1]) +
                          int64_t{c[3]} * (rm1[x] + rp1[x]) +
                          int64_t{c[4]} * (rm1[x + 1] + rp1[x - 1]) +
                          int64_t{c[5]} * (r0[x - 3] + r0[x + 3]) +
                          int64_t{c[6]} * (r0[x - 2] + r0[x + 2]) +
                          int64_t{c[7]} * (r0[x - 1] + r0[x + 1]) +
                          int64_t{c[8]} * (r0[x - 4] + r0[x + 4]) + int64_t{c[9]} * r0[x] + 32;
      const int64_t v = sum >> 6;
      d[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

void svac2dec_alf_init(unsigned cpu_flags) {
  // The C versions go in first, so both pointers are set whatever the processor offers.
  svac2dec_alf_filter = svac2dec_alf_filter_c;
  svac2dec_alf_block = svac2dec_alf_block_c;
#if defined(__x86_64__)
  if (cpu_flags & SVAC2DEC_CPU_SSE42) {
    svac2dec_alf_filter = svac2dec_alf_filter_sse4;
    svac2dec_alf_block = svac2dec_alf_block_sse4;
  }
#else
  (void)cpu_flags;
#endif
}
