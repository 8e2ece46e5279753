// Unscaled convolution entries, portable against vector, on arbitrary samples and phases; the
// average of two whole-sample predictions; the two-plane entries; the one- and
// two-dimensional entries with a tap row from the input (made to add up to 128 or not), which
// chooses between the tap pairings and the 16- and 32-bit forms; and now and then the
// filtering entries given scaled steps, which the vector entries hand to the portable kernels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_kernel_input.h"
#include "svac2dec_dsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(SVAC2DEC_HAVE_SSE4)
  if (size < 4 || !kernel_fuzz_have_vector()) return 0;
  KernelFuzzInput in(data, size);
  static const svac2dec_convolve_fn portable[8] = {
      svac2dec_convolve_copy,  svac2dec_convolve_avg,       svac2dec_convolve_vert,
      svac2dec_convolve_avg_vert, svac2dec_convolve_horiz,  svac2dec_convolve_avg_horiz,
      svac2dec_convolve_2d,    svac2dec_convolve_avg_2d};
  static const svac2dec_convolve_fn vector[8] = {
      svac2dec_convolve_copy_sse4,  svac2dec_convolve_avg_sse4,
      svac2dec_convolve_vert_sse4,  svac2dec_convolve_avg_vert_sse4,
      svac2dec_convolve_horiz_sse4, svac2dec_convolve_avg_horiz_sse4,
      svac2dec_convolve_2d_sse4,    svac2dec_convolve_avg_2d_sse4};
  const int e = in.byte() % 11;
  // Up to 64 x 32: every strip width and block width of the vector forms, at a rate that
  // fuzzes well.
  const int w = 4 * in.range(1, 16), h = 4 * in.range(1, 8);
  const int kind = in.byte() % 5;
  // The two-plane case (e = 9) picks its entry from the next byte.
  const int sel = e == 9 ? in.byte() : e;
  const int x0 = (sel & 4) ? in.range(1, 15) : 0, y0 = (sel & 2) ? in.range(1, 15) : 0;
  const int sw = w + 7, sh = h + 7;
  std::vector<uint8_t> src(sw * sh), a(w * h), b;
  in.fill(src.data(), src.size());
  in.fill(a.data(), a.size());
  b = a;
  if (e == 8) {
    // The average of two whole-sample predictions: the first source is a w x h block of the
    // top rows, the second one of the bottom rows (row 7 on), each 0-7 columns in; the
    // portable form is the copy of the first followed by the average of the second into it.
    const uint8_t* first = src.data() + in.byte() % 8;
    const uint8_t* second = src.data() + 7 * sw + in.byte() % 8;
    svac2dec_convolve_copy(first, sw, a.data(), w, nullptr, 0, 16, 0, 16, w, h);
    svac2dec_convolve_avg(second, sw, a.data(), w, nullptr, 0, 16, 0, 16, w, h);
    svac2dec_convolve_copy2_sse4(first, sw, second, sw, b.data(), w, w, h);
    KERNEL_FUZZ_CHECK(a == b);
    return 0;
  }
  const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(kind);
  const uint8_t* s = src.data() + 3 * sw + 3;
  if (e == 10) {
    // A tap row from the input at phase 1 (the identity at the others): signed bytes, the
    // middle tap set so that the row adds up to 128 unless the next byte's low bit asks for
    // a row as it comes (up to twice the byte range).
    svac2dec_interp_kernel table[16] = {};
    for (auto& row : table) row[3] = 128;
    int16_t* t = table[1];
    const bool free_row = in.byte() & 1;
    int sum = 0;
    for (int k = 0; k < 8; ++k) {
      t[k] = free_row ? static_cast<int16_t>(in.word() % 256) : static_cast<int8_t>(in.byte());
      if (k != 3) sum += t[k];
    }
    if (!free_row) t[3] = static_cast<int16_t>(128 - sum);
    const int entry = 2 + in.byte() % 6;  // vert, avg_vert, horiz, avg_horiz, 2d, avg_2d
    portable[entry](s, sw, a.data(), w, table, 1, 16, 1, 16, w, h);
    vector[entry](s, sw, b.data(), w, table, 1, 16, 1, 16, w, h);
    KERNEL_FUZZ_CHECK(a == b);
    return 0;
  }
  if (e == 9) {
    // Both chroma planes in one call against the portable entry on each plane: the second
    // source and destination are their own samples.
    const int entry = 4 * (x0 != 0) + 2 * (y0 != 0) + (sel & 1);
    std::vector<uint8_t> src2(sw * sh), a2(w * h), b2;
    in.fill(src2.data(), src2.size());
    in.fill(a2.data(), a2.size());
    b2 = a2;
    const uint8_t* s2 = src2.data() + 3 * sw + 3;
    portable[entry](s, sw, a.data(), w, taps, x0, 16, y0, 16, w, h);
    portable[entry](s2, sw, a2.data(), w, taps, x0, 16, y0, 16, w, h);
    svac2dec_convolve_uv_sse4[entry](s, s2, sw, b.data(), b2.data(), w, taps, x0, y0, w, h);
    KERNEL_FUZZ_CHECK(a == b && a2 == b2);
    return 0;
  }
  if (e >= 2 && (in.byte() & 7) == 0) {
    // Scaled steps (1 to 32 sixteenths) over a source holding every sample they reach (a
    // one-dimensional entry reads the block's own width or height across its direction).
    const int xs = in.range(1, 32), ys = in.range(1, 32);
    const int cw = std::max(((x0 + (w - 1) * xs) >> 4) + 8, sw), ch = std::max(((y0 + (h - 1) * ys) >> 4) + 8, sh);
    std::vector<uint8_t> wide(static_cast<size_t>(cw) * ch);
    in.fill(wide.data(), wide.size());
    const uint8_t* ws = wide.data() + 3 * cw + 3;
    portable[e](ws, cw, a.data(), w, taps, x0, xs, y0, ys, w, h);
    vector[e](ws, cw, b.data(), w, taps, x0, xs, y0, ys, w, h);
    KERNEL_FUZZ_CHECK(a == b);
    return 0;
  }
  portable[e](s, sw, a.data(), w, taps, x0, 16, y0, 16, w, h);
  vector[e](s, sw, b.data(), w, taps, x0, 16, y0, 16, w, h);
  KERNEL_FUZZ_CHECK(a == b);
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
