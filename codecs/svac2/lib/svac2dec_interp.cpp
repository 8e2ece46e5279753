// Sub-sample interpolation: filter tap tables, the eight convolution kernels, the kernel
// table and the scale factors of references.
#include <cstring>

#include "svac2dec_dsp.h"
#include "svac2dec_log.h"

// Builds predicted blocks from reference pixels at positions given in sixteenths of a pixel, and
// works out the steps for walking a reference of another size. svac2dec_convolve_init has to run
// first, because it fills the function pointer tables, which are null until then. The filter
// routines split a position into whole pixels (upper bits) and a phase (low four bits) that picks
// one of sixteen 8-tap rows. The averaging variants blend into what dst already holds, so a first
// prediction must be there before they run.
#define SVAC2_INTERP_CHECK(expr, line)                                                    \
  do {                                                                                    \
    if (!(expr)) svac2dec_check_failed(#expr, "lib\\svac2dec_interp", line);              \
  } while (0)

namespace {

// Row n holds the taps for a position n/16 of a pixel past tap 3. Each row sums to 128, which the
// later shift by 7 divides out, so flat areas keep their value; row 1 is 1 - 4 + 125 + 9 - 4 + 1 =
// 128. Row 16 - n is row n reversed, so an edited row needs its mirror changed too.
alignas(16) const svac2dec_interp_kernel kRegular[16] = {
    {0, 0, 0, 128, 0, 0, 0, 0},        {0, 1, -4, 125, 9, -4, 1, 0},
    {-1, 3, -9, 121, 19, -7, 2, 0},    {-1, 4, -12, 117, 28, -10, 3, -1},
    {-1, 4, -15, 111, 38, -12, 4, -1}, {-1, 5, -17, 104, 49, -15, 4, -1},
    {-1, 5, -18, 96, 59, -17, 5, -1},  {-1, 6, -18, 87, 69, -19, 5, -1},
    {-1, 6, -19, 78, 78, -19, 6, -1},  {-1, 5, -19, 69, 87, -18, 6, -1},
    {-1, 5, -17, 59, 96, -18, 5, -1},  {-1, 4, -15, 49, 104, -17, 5, -1},
    {-1, 4, -12, 38, 111, -15, 4, -1}, {-1, 3, -10, 28, 117, -12, 4, -1},
    {0, 2, -7, 19, 121, -9, 3, -1},    {0, 1, -4, 9, 125, -4, 1, 0}};

// Rows 1 to 15 spread weight over neighbouring pixels even at small phases: row 1 gives the
// nearest pixel just 63 of 128. Row 0 is still a plain copy, so whole-pixel positions are not
// blurred.
alignas(16) const svac2dec_interp_kernel kSmooth[16] = {
    {0, 0, 0, 128, 0, 0, 0, 0},     {-3, -1, 31, 63, 39, 1, -2, 0},
    {-2, -1, 28, 62, 42, 1, -2, 0}, {-2, -1, 25, 62, 44, 3, -3, 0},
    {-2, -2, 23, 61, 47, 4, -3, 0}, {-2, -2, 20, 59, 50, 6, -3, 0},
    {-1, -3, 17, 58, 52, 8, -3, 0}, {-1, -3, 15, 56, 54, 11, -3, -1},
    {-1, -3, 13, 55, 55, 13, -3, -1}, {-1, -3, 11, 54, 56, 15, -3, -1},
    {0, -3, 8, 52, 58, 17, -3, -1}, {0, -3, 6, 50, 59, 20, -2, -2},
    {0, -3, 4, 47, 61, 23, -2, -2}, {0, -3, 3, 44, 62, 25, -1, -2},
    {0, -2, 1, 42, 62, 28, -1, -2}, {0, -2, 1, 39, 63, 31, -1, -3}};

// Larger negative outer taps than in kRegular keep edges steeper but overshoot more, so results
// can leave 0 to 255 and depend on the clipping in the kernels.
alignas(16) const svac2dec_interp_kernel kSharp[16] = {
    {0, 0, 0, 128, 0, 0, 0, 0},          {-1, 3, -8, 127, 10, -4, 1, 0},
    {-2, 5, -14, 126, 18, -7, 3, -1},    {-3, 7, -18, 122, 28, -11, 5, -2},
    {-4, 9, -21, 116, 38, -14, 6, -2},   {-4, 10, -24, 109, 49, -17, 8, -3},
    {-4, 10, -25, 101, 60, -20, 9, -3},  {-4, 11, -25, 91, 71, -22, 10, -4},
    {-4, 11, -24, 81, 81, -24, 11, -4},  {-4, 10, -22, 71, 91, -25, 11, -4},
    {-3, 9, -20, 60, 101, -25, 10, -4},  {-3, 8, -17, 49, 109, -24, 10, -4},
    {-2, 6, -14, 38, 116, -21, 9, -4},   {-2, 5, -11, 28, 122, -18, 7, -3},
    {-1, 3, -7, 18, 126, -14, 5, -2},    {0, 1, -4, 10, 127, -8, 3, -1}};

// The widest spread of the five: at phase 8 the two centre taps hold 43 each, against 55 in
// kSmooth and 78 in kRegular.
alignas(16) const svac2dec_interp_kernel kSmoother[16] = {
    {0, 0, 0, 128, 0, 0, 0, 0},      {-1, 8, 31, 47, 34, 10, 0, -1},
    {-1, 7, 29, 46, 36, 12, 0, -1},  {-1, 6, 28, 46, 37, 13, 0, -1},
    {-1, 5, 26, 46, 38, 14, 1, -1},  {-1, 4, 25, 45, 39, 16, 1, -1},
    {-1, 4, 23, 44, 41, 17, 1, -1},  {-1, 3, 21, 44, 42, 18, 2, -1},
    {-1, 2, 20, 43, 43, 20, 2, -1},  {-1, 2, 18, 42, 44, 21, 3, -1},
    {-1, 1, 17, 41, 44, 23, 4, -1},  {-1, 1, 16, 39, 45, 25, 4, -1},
    {-1, 1, 14, 38, 46, 26, 5, -1},  {-1, 0, 13, 37, 46, 28, 6, -1},
    {-1, 0, 12, 36, 46, 29, 7, -1},  {-1, 0, 10, 34, 47, 31, 8, -1}};

// Row n is 128 - 8n and 8n on taps 3 and 4, a straight blend of two pixels. The zero taps keep the
// 8-tap layout, so the same loops run and still read all eight pixels.
alignas(16) const svac2dec_interp_kernel kBilinear[16] = {
    {0, 0, 0, 128, 0, 0, 0, 0},  {0, 0, 0, 120, 8, 0, 0, 0},   {0, 0, 0, 112, 16, 0, 0, 0},
    {0, 0, 0, 104, 24, 0, 0, 0}, {0, 0, 0, 96, 32, 0, 0, 0},   {0, 0, 0, 88, 40, 0, 0, 0},
    {0, 0, 0, 80, 48, 0, 0, 0},  {0, 0, 0, 72, 56, 0, 0, 0},   {0, 0, 0, 64, 64, 0, 0, 0},
    {0, 0, 0, 56, 72, 0, 0, 0},  {0, 0, 0, 48, 80, 0, 0, 0},   {0, 0, 0, 40, 88, 0, 0, 0},
    {0, 0, 0, 32, 96, 0, 0, 0},  {0, 0, 0, 24, 104, 0, 0, 0},  {0, 0, 0, 16, 112, 0, 0, 0},
    {0, 0, 0, 8, 120, 0, 0, 0}};


// Needed because negative taps can push a filtered sum below 0 or above 255, where a bare cast
// would wrap around.
inline uint8_t clip_pixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Largest intermediate of the two-dimensional kernel: h = 128 rows at y_step_q4 = 64.
constexpr int kMaxIntermediateRows = (((128 - 1) * 64 + 15) >> 4) + 8;

// The checks report the upper limits one by one, while the return value also turns down zero and
// negative sizes and steps. Callers must act on the result, since it is what keeps the
// intermediate block within bounds.
bool two_d_args_ok(int x_step_q4, int y_step_q4, int w, int h) {
  SVAC2_INTERP_CHECK(w <= 128, 489);
  SVAC2_INTERP_CHECK(h <= 128, 490);
  SVAC2_INTERP_CHECK(y_step_q4 <= 64, 491);
  SVAC2_INTERP_CHECK(x_step_q4 <= 64, 492);
  // Out-of-range sizes would overrun the intermediate block: nothing is predicted then.
  return w > 0 && h > 0 && w <= 128 && h <= 128 && x_step_q4 > 0 && x_step_q4 <= 64 &&
         y_step_q4 > 0 && y_step_q4 <= 64;
}

}  // namespace

// The index is 8 * g + 2 * s + avg. In g, bit 1 means x is scaled and bit 0 that y is; in s, bit 1
// means a fractional x and bit 0 a fractional y. Example: y scaled, fractional x, averaging gives
// 8 + 4 + 1 = 13, an averaging 2D kernel.
svac2dec_convolve_fn svac2dec_convolve[32];

// Indexed by filter kind 0-4 (the five real kinds only).
const svac2dec_interp_kernel* const svac2dec_filter_kernels[5] = {kRegular, kSmooth, kSharp,
                                                                  kSmoother, kBilinear};

// Gives nullptr for a kind outside the table, so the result needs a test before use. The
// switchable kind names no kernel of its own and must be resolved to a real one first.
const svac2dec_interp_kernel* svac2dec_get_filter_kernel(int filter) {
  SVAC2_INTERP_CHECK(filter != SVAC2_FILTER_SWITCHABLE, 142);
  if (filter < 0 || filter > SVAC2_FILTER_BILINEAR) return nullptr;
  return svac2dec_filter_kernels[filter];
}

// Code order differs from the order of the kernel table: code 0 means smooth and code 1 regular. A
// code outside 0 to 3 returns -3 and leaves *filter untouched.
int svac2dec_map_interp_filter_code(int code, int* filter) {
  static const int kMap[4] = {SVAC2_FILTER_SMOOTH, SVAC2_FILTER_REGULAR, SVAC2_FILTER_SHARP,
                              SVAC2_FILTER_SMOOTHER};
  if (code < 0 || code > 3) return -3;
  *filter = kMap[code];
  return 0;
}

// Takes the filter and position arguments just to fit the shared function type, and ignores them.
// Source and destination rows must not overlap, as memcpy requires, and w must not be negative,
// because it becomes an unsigned size.
void svac2dec_convolve_copy(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                            ptrdiff_t dst_stride, const svac2dec_interp_kernel*, int, int, int,
                            int, int w, int h) {
  for (int r = 0; r < h; ++r) memcpy(dst + r * dst_stride, src + r * src_stride, w);
}

// Halves round up: 10 already in dst and 13 in src give (10 + 13 + 1) >> 1 = 12.
void svac2dec_convolve_avg(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                           ptrdiff_t dst_stride, const svac2dec_interp_kernel*, int, int, int, int,
                           int w, int h) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      uint8_t& d = dst[r * dst_stride + c];
      d = static_cast<uint8_t>((d + src[r * src_stride + c] + 1) >> 1);
    }
}

svac2dec_copy2_fn svac2dec_convolve_copy2;

// Averages two sources with the same rounding as svac2dec_convolve_avg, but does not need the
// first prediction to be in dst beforehand.
void svac2dec_convolve_copy2_c(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                               ptrdiff_t b_stride, uint8_t* dst, ptrdiff_t dst_stride, int w,
                               int h) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      dst[r * dst_stride + c] =
          static_cast<uint8_t>((a[r * a_stride + c] + b[r * b_stride + c] + 1) >> 1);
}

namespace {
template <bool kAvg>
void convolve_horiz(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                    const svac2dec_interp_kernel* filter, int x0_q4, int x_step_q4, int w, int h) {
  // Moves tap 0 three pixels left so that tap 3, the centre of row 0, falls on the pixel being
  // predicted. Each output pixel therefore reads 3 pixels before its position and 4 after it,
  // which must be readable in the reference.
  src -= 3;
  for (int r = 0; r < h; ++r) {
    // Restarting from x0_q4 gives every row the same phases. With x0_q4 = 8 and a step of 32, q
    // runs 8, 40, 72: pixels 0, 2, 4, each at phase 8. A step of 16 keeps the phase constant along
    // the row.
    int q = x0_q4;
    for (int c = 0; c < w; ++c) {
      const uint8_t* s = src + (q >> 4);
      const int16_t* k = filter[q & 15];
      int sum = 0;
      for (int t = 0; t < 8; ++t) sum += s[t] * k[t];
      // Adding 64, half of 128, rounds to nearest before the tap gain is removed. At phase 0 this
      // is (128 * p + 64) >> 7 = p, an exact copy.
      const uint8_t v = clip_pixel((sum + 64) >> 7);
      // The prediction is rounded and clipped before it is averaged; blending the raw sum instead
      // would change some pixels.
      dst[c] = kAvg ? static_cast<uint8_t>((dst[c] + v + 1) >> 1) : v;
      q += x_step_q4;
    }
    src += src_stride;
    dst += dst_stride;
  }
}

// Same arithmetic as convolve_horiz turned by 90 degrees: q advances down a column and the taps
// are src_stride apart. It reads 3 rows above and 4 rows below each position.
template <bool kAvg>
void convolve_vert(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                   const svac2dec_interp_kernel* filter, int y0_q4, int y_step_q4, int w, int h) {
  src -= 3 * src_stride;
  for (int c = 0; c < w; ++c) {
    int q = y0_q4;
    for (int r = 0; r < h; ++r) {
      const uint8_t* s = src + (q >> 4) * src_stride + c;
      const int16_t* k = filter[q & 15];
      int sum = 0;
      for (int t = 0; t < 8; ++t) sum += s[t * src_stride] * k[t];
      const uint8_t v = clip_pixel((sum + 64) >> 7);
      uint8_t& d = dst[r * dst_stride + c];
      d = kAvg ? static_cast<uint8_t>((d + v + 1) >> 1) : v;
      q += y_step_q4;
    }
  }
}

// Two-dimensional filtering with one rounding at the end; the caller checked the sizes.
void convolve_2d_core(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                      ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter, int x0_q4,
                      int x_step_q4, int y0_q4, int y_step_q4, int w, int h) {
  // One block per thread, so threads can predict at the same time without mixing rows. It holds
  // 516 rows of 128 sums, where 516 is ((127 * 64 + 15) >> 4) + 8; the 15 is the largest starting
  // phase that size allows for.
  static thread_local int32_t temp[kMaxIntermediateRows * 128];
  // The source row of the last output row, plus the 8 rows its taps span. For h = 8, step 16 and
  // y0_q4 = 8 that is ((112 + 8) >> 4) + 8 = 15 rows.
  const int rows = (((h - 1) * y_step_q4 + y0_q4) >> 4) + 8;
  const uint8_t* s0 = src - 3 * src_stride - 3;
  for (int r = 0; r < rows; ++r) {
    int q = x0_q4;
    for (int c = 0; c < w; ++c) {
      const uint8_t* s = s0 + r * src_stride + (q >> 4);
      const int16_t* k = filter[q & 15];
      int32_t sum = 0;
      for (int t = 0; t < 8; ++t) sum += s[t] * k[t];
      // Stored unrounded and unclipped, still 128 times too large and possibly negative, which is
      // why temp holds 32-bit signed values.
      temp[r * 128 + c] = sum;
      q += x_step_q4;
    }
  }
  for (int c = 0; c < w; ++c) {
    int q = y0_q4;
    for (int r = 0; r < h; ++r) {
      // No offset of 3 rows here: temp already starts 3 rows above the block, so tap 3 lands on
      // the wanted row.
      const int32_t* t = temp + (q >> 4) * 128 + c;
      const int16_t* k = filter[q & 15];
      int64_t sum = 0;
      for (int i = 0; i < 8; ++i) sum += static_cast<int64_t>(t[i * 128]) * k[i];
      // Two passes multiply by 128 each, hence the shift by 14 with 8192 as half. A flat area of
      // 100 becomes 12800, then 1638400, and comes back as 100. With a whole-pixel position on one
      // axis the result equals that of the one-dimensional kernel for the other axis.
      const int64_t v = (sum + 8192) >> 14;
      dst[r * dst_stride + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      q += y_step_q4;
    }
  }
}
}  // namespace

void svac2dec_convolve_horiz(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                             ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                             int x0_q4, int x_step_q4, int, int, int w, int h) {
  convolve_horiz<false>(src, src_stride, dst, dst_stride, filter, x0_q4, x_step_q4, w, h);
}

void svac2dec_convolve_avg_horiz(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                 ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                                 int x0_q4, int x_step_q4, int, int, int w, int h) {
  convolve_horiz<true>(src, src_stride, dst, dst_stride, filter, x0_q4, x_step_q4, w, h);
}

void svac2dec_convolve_vert(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                            ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter, int, int,
                            int y0_q4, int y_step_q4, int w, int h) {
  convolve_vert<false>(src, src_stride, dst, dst_stride, filter, y0_q4, y_step_q4, w, h);
}

void svac2dec_convolve_avg_vert(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter, int,
                                int, int y0_q4, int y_step_q4, int w, int h) {
  convolve_vert<true>(src, src_stride, dst, dst_stride, filter, y0_q4, y_step_q4, w, h);
}

void svac2dec_convolve_2d(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                          ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter, int x0_q4,
                          int x_step_q4, int y0_q4, int y_step_q4, int w, int h) {
  // Invalid sizes or steps leave dst as it was, without any error code for the caller.
  if (!two_d_args_ok(x_step_q4, y_step_q4, w, h)) return;
  convolve_2d_core(src, src_stride, dst, dst_stride, filter, x0_q4, x_step_q4, y0_q4, y_step_q4,
                   w, h);
}

void svac2dec_convolve_avg_2d(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                              ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                              int x0_q4, int x_step_q4, int y0_q4, int y_step_q4, int w, int h) {
  SVAC2_INTERP_CHECK(w <= 128, 571);
  SVAC2_INTERP_CHECK(h <= 128, 572);
  if (!two_d_args_ok(x_step_q4, y_step_q4, w, h)) return;
  // Averaging needs the finished 2D prediction, so it goes to a scratch block first and is then
  // blended into dst. The 128 by 128 size relies on the check above.
  alignas(16) uint8_t temp[128 * 128];
  convolve_2d_core(src, src_stride, temp, 128, filter, x0_q4, x_step_q4, y0_q4, y_step_q4, w, h);
  svac2dec_convolve_avg(temp, 128, dst, dst_stride, nullptr, 0, 0, 0, 0, w, h);
}

namespace {
// Runs one kernel over both chroma planes, which share strides, phases and size. The fixed steps
// of 16 mean one source pixel per output pixel, so this suits unscaled references only.
template <svac2dec_convolve_fn F>
void convolve_uv(const uint8_t* src_u, const uint8_t* src_v, ptrdiff_t src_stride, uint8_t* dst_u,
                 uint8_t* dst_v, ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                 int x0_q4, int y0_q4, int w, int h) {
  F(src_u, src_stride, dst_u, dst_stride, filter, x0_q4, 16, y0_q4, 16, w, h);
  F(src_v, src_stride, dst_v, dst_stride, filter, x0_q4, 16, y0_q4, 16, w, h);
}
}  // namespace

// Indexed by 2 * s + avg, the same order as the first eight entries of svac2dec_convolve.
const svac2dec_convolve_uv_fn svac2dec_convolve_uv_c[8] = {
    convolve_uv<svac2dec_convolve_copy>,  convolve_uv<svac2dec_convolve_avg>,
    convolve_uv<svac2dec_convolve_vert>,  convolve_uv<svac2dec_convolve_avg_vert>,
    convolve_uv<svac2dec_convolve_horiz>, convolve_uv<svac2dec_convolve_avg_horiz>,
    convolve_uv<svac2dec_convolve_2d>,    convolve_uv<svac2dec_convolve_avg_2d>};

svac2dec_convolve_uv_fn svac2dec_convolve_uv[8];

// Picks the cheapest kernel that still covers both axes. A scaled axis needs filtering even if it
// starts on a whole pixel, since later positions can be fractional and a copy would ignore the
// step; so with y scaled, s = 0 gives the vertical kernel and not the copy.
void svac2dec_convolve_init(unsigned cpu_flags) {
  // g = 0: unscaled.
  static const svac2dec_convolve_fn kPlain[4][4] = {
      // sx,sy: 00, 01, 10, 11
      {svac2dec_convolve_copy, svac2dec_convolve_vert, svac2dec_convolve_horiz,
       svac2dec_convolve_2d},
      {svac2dec_convolve_vert, svac2dec_convolve_vert, svac2dec_convolve_2d,
       svac2dec_convolve_2d},
      {svac2dec_convolve_horiz, svac2dec_convolve_2d, svac2dec_convolve_horiz,
       svac2dec_convolve_2d},
      {svac2dec_convolve_2d, svac2dec_convolve_2d, svac2dec_convolve_2d, svac2dec_convolve_2d}};
  // Must mirror kPlain cell by cell, as the lowest index bit is all that separates the two.
  static const svac2dec_convolve_fn kAvg[4][4] = {
      {svac2dec_convolve_avg, svac2dec_convolve_avg_vert, svac2dec_convolve_avg_horiz,
       svac2dec_convolve_avg_2d},
      {svac2dec_convolve_avg_vert, svac2dec_convolve_avg_vert, svac2dec_convolve_avg_2d,
       svac2dec_convolve_avg_2d},
      {svac2dec_convolve_avg_horiz, svac2dec_convolve_avg_2d, svac2dec_convolve_avg_horiz,
       svac2dec_convolve_avg_2d},
      {svac2dec_convolve_avg_2d, svac2dec_convolve_avg_2d, svac2dec_convolve_avg_2d,
       svac2dec_convolve_avg_2d}};
  for (int g = 0; g < 4; ++g)
    for (int s = 0; s < 4; ++s) {
      svac2dec_convolve[8 * g + 2 * s] = kPlain[g][s];
      svac2dec_convolve[8 * g + 2 * s + 1] = kAvg[g][s];
    }
  svac2dec_convolve_copy2 = svac2dec_convolve_copy2_c;
  for (int i = 0; i < 8; ++i) svac2dec_convolve_uv[i] = svac2dec_convolve_uv_c[i];
#if defined(__x86_64__)
  // Comes after the C entries are in place; running it earlier would let the loops above overwrite
  // whatever it stored.
  svac2dec_convolve_init_simd(cpu_flags);
#else
  (void)cpu_flags;
#endif
}

namespace {
int scale_identity(int v, const svac2dec_scale_factors*) { return v; }
// Maps a coordinate of the current frame to the reference. The product is formed in 64 bits
// because a coordinate times the fixed-point ratio can exceed 32 bits.
int scale_x(int v, const svac2dec_scale_factors* sf) {
  return static_cast<int>((static_cast<int64_t>(v) * sf->x_scale_fp) >> SVAC2DEC_REF_SCALE_SHIFT);
}
int scale_y(int v, const svac2dec_scale_factors* sf) {
  return static_cast<int>((static_cast<int64_t>(v) * sf->y_scale_fp) >> SVAC2DEC_REF_SCALE_SHIFT);
}
}  // namespace

void svac2dec_setup_scale_factors(svac2dec_scale_factors* sf, int ref_w, int ref_h, int cur_w,
                                  int cur_h) {
  const int64_t rw = ref_w, rh = ref_h, cw = cur_w, ch = cur_h;
  // The reference may be at most twice as large and at most 16 times smaller per axis. For a
  // current width of 100, reference widths 7 to 200 pass, while 6 (96 < 100) and 201 fail. Zero
  // sizes are caught here too, ahead of the divisions below.
  if (cw <= 0 || ch <= 0 || rw <= 0 || rh <= 0 || 2 * cw < rw || 2 * ch < rh || 16 * rw < cw ||
      16 * rh < ch) {
    // One bad axis marks both as invalid. The steps and functions still get harmless unscaled
    // values, so the fields are all set, but users have to test the scale for the invalid mark.
    sf->x_scale_fp = SVAC2DEC_REF_INVALID_SCALE;
    sf->y_scale_fp = SVAC2DEC_REF_INVALID_SCALE;
    sf->x_step_q4 = 16;
    sf->y_step_q4 = 16;
    sf->scale_value_x = scale_identity;
    sf->scale_value_y = scale_identity;
    return;
  }
  sf->x_scale_fp = static_cast<int32_t>((rw << SVAC2DEC_REF_SCALE_SHIFT) / cw);
  sf->y_scale_fp = static_cast<int32_t>((rh << SVAC2DEC_REF_SCALE_SHIFT) / ch);
  // Reduces the ratio to sixteenths of a pixel. With a scale shift of 14, a reference twice as
  // wide gives 32768 >> 10 = 32, and the 1/16 limit gives 1024 >> 10 = 1, so accepted ratios stay
  // within the steps the 2D kernels take.
  sf->x_step_q4 = sf->x_scale_fp >> 10;
  sf->y_step_q4 = sf->y_scale_fp >> 10;
  const bool unscaled =
      sf->x_scale_fp == SVAC2DEC_REF_NO_SCALE && sf->y_scale_fp == SVAC2DEC_REF_NO_SCALE;
  // Both axes must be unscaled to use the identity functions; if just one is scaled, both go
  // through the multiplication.
  sf->scale_value_x = unscaled ? scale_identity : scale_x;
  sf->scale_value_y = unscaled ? scale_identity : scale_y;
}
