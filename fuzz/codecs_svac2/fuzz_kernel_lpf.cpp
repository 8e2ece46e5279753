// Deblocking edge filters, portable against vector, on arbitrary samples and thresholds.
#include <cstring>
#include <vector>

#include "fuzz_kernel_input.h"
#include "svac2dec_dsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(SVAC2DEC_HAVE_SSE4)
  if (size < 4 || !kernel_fuzz_have_vector()) return 0;
  KernelFuzzInput in(data, size);
  static const svac2dec_lpf_fn portable[4] = {
      svac2dec_lpf_horizontal_4_c, svac2dec_lpf_horizontal_8_c, svac2dec_lpf_vertical_4_c,
      svac2dec_lpf_vertical_8_c};
  static const svac2dec_lpf_fn vector[4] = {
      svac2dec_lpf_horizontal_4_sse4, svac2dec_lpf_horizontal_8_sse4,
      svac2dec_lpf_vertical_4_sse4, svac2dec_lpf_vertical_8_sse4};
  const int k = in.byte() % 4, count = 1 + in.byte() % 2;
  const uint8_t mblim = in.byte(), lim = in.byte(), thr = in.byte();
  const int rows = k < 2 ? 8 : 8 * count, cols = k < 2 ? 8 * count : 8;
  std::vector<uint8_t> a(rows * cols), b;
  in.fill(a.data(), a.size());
  b = a;
  const int off = k < 2 ? 4 * cols : 4;
  portable[k](a.data() + off, cols, &mblim, &lim, &thr, count);
  vector[k](b.data() + off, cols, &mblim, &lim, &thr, count);
  KERNEL_FUZZ_CHECK(a == b);

#else
  (void)data;
  (void)size;
#endif
  return 0;
}
