// Adaptive loop filters (clamping and padded-block forms), portable against vector, on arbitrary
// samples and coefficients.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_kernel_input.h"
#include "svac2dec_dsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(SVAC2DEC_HAVE_SSE4)
  if (size < 4 || !kernel_fuzz_have_vector()) return 0;
  KernelFuzzInput in(data, size);
  const int W = 64, H = 40;
  int32_t c[10];
  for (int& v : c) v = static_cast<int32_t>(in.word()) * (in.byte() % 4 == 0 ? 65536 : 1);
  const int fr = in.range(0, H - 1), rows = in.range(1, H - fr);
  const int fc = in.range(0, W - 1), cols = in.range(1, W - fc);
  const int left = in.byte() & 1, right = in.byte() & 1;
  // Columns read up to 4 past the filtered columns where a neighbour is present.
  const int pad = 4;
  std::vector<uint8_t> src(H * (W + 2 * pad)), a(H * W), b;
  in.fill(src.data(), src.size());
  in.fill(a.data(), a.size());
  b = a;
  const uint8_t* s = src.data() + pad;
  svac2dec_alf_filter_c(s, a.data(), W + 2 * pad, W, fr, rows, fc, cols, c, 8, left && fc >= 4,
                        right, 1, 1);
  svac2dec_alf_filter_sse4(s, b.data(), W + 2 * pad, W, fr, rows, fc, cols, c, 8,
                           left && fc >= 4, right, 1, 1);
  KERNEL_FUZZ_CHECK(a == b);
  // The block filter over a padded block of the same size: rows -3 .. rows + 2 and columns
  // -4 .. cols + 3 readable.
  const int ps = cols + 8;
  std::vector<uint8_t> padded(static_cast<size_t>(rows + 6) * ps), pa(static_cast<size_t>(rows) * cols), pb;
  in.fill(padded.data(), padded.size());
  pb = pa;
  svac2dec_alf_block_c(padded.data() + 3 * ps + 4, ps, pa.data(), cols, cols, rows, c);
  svac2dec_alf_block_sse4(padded.data() + 3 * ps + 4, ps, pb.data(), cols, cols, rows, c);
  KERNEL_FUZZ_CHECK(pa == pb);
  // Byte-path filters as the stream codes them (the coefficients sum to 64), with any pattern of
  // zeros among c0..c4, c5 and c8: each pattern has its own form of the sixteen-output step.
  const unsigned zeros = in.byte();
  const int amp = 1 + in.byte() % 14;
  int32_t sum = 0;
  for (int i = 0; i < 9; ++i) {
    const bool zero = i < 5 ? (zeros >> i & 1) != 0 : (i == 8 && (zeros & 32) != 0) || (i == 5 && (zeros & 64) != 0);
    c[i] = zero ? 0 : in.byte() % (2 * amp + 1) - amp;
    sum += c[i];
  }
  c[9] = 64 - 2 * sum;
  std::fill(pa.begin(), pa.end(), 0);
  pb = pa;
  svac2dec_alf_block_c(padded.data() + 3 * ps + 4, ps, pa.data(), cols, cols, rows, c);
  svac2dec_alf_block_sse4(padded.data() + 3 * ps + 4, ps, pb.data(), cols, cols, rows, c);
  KERNEL_FUZZ_CHECK(pa == pb);
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
