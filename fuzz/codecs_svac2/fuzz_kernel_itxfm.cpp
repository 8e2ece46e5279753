// Inverse transforms: every table entry, portable against vector, on arbitrary coefficients
// (anywhere in the block or confined to its top-left corner).
#include <cstring>

#include "fuzz_kernel_input.h"
#include "svac2dec_dsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(SVAC2DEC_HAVE_SSE4)
  if (size < 4 || !kernel_fuzz_have_vector()) return 0;
  KernelFuzzInput in(data, size);
  static const svac2dec_itxfm_fn portable[13] = {
      svac2dec_idct4x4_add,     svac2dec_iht4x4_add_t1,   svac2dec_iht4x4_add_t2,
      svac2dec_iht4x4_add_t3,   svac2dec_idct8x8_add,     svac2dec_iht8x8_add_t1,
      svac2dec_iht8x8_add_t2,   svac2dec_iht8x8_add_t3,   svac2dec_idct16x16_add,
      svac2dec_iht16x16_add_t1, svac2dec_iht16x16_add_t2, svac2dec_iht16x16_add_t3,
      svac2dec_idct32x32_add};
  static const svac2dec_itxfm_fn vector[13] = {
      svac2dec_idct4x4_add_sse2,     svac2dec_iht4x4_add_sse2_t1,   svac2dec_iht4x4_add_sse2_t2,
      svac2dec_iht4x4_add_sse2_t3,   svac2dec_idct8x8_add_sse2,     svac2dec_iht8x8_add_sse2_t1,
      svac2dec_iht8x8_add_sse2_t2,   svac2dec_iht8x8_add_sse2_t3,   svac2dec_idct16x16_add_sse2,
      svac2dec_iht16x16_add_sse2_t1, svac2dec_iht16x16_add_sse2_t2, svac2dec_iht16x16_add_sse2_t3,
      svac2dec_idct32x32_add_sse2};
  const int e = in.byte() % 13;
  const int n = 4 << (e / 4);
  const int eob = in.range(1, n * n);
  alignas(16) int16_t c[1024];
  memset(c, 0, sizeof(c));
  // The coefficients anywhere, or confined to the top-left 4x4 or 8x8 (the short forms' corner
  // tests), the 16-bit range's ends as likely as any value.
  const int region = in.byte() % 3;
  const int side = region == 0 ? n : region == 1 ? (n < 4 ? n : 4) : (n < 8 ? n : 8);
  const int count = in.range(1, side * side);
  for (int i = 0; i < count; ++i) {
    const int pos = in.range(0, side * side - 1);
    const int kind = in.byte() % 4;
    c[(pos / side) * n + pos % side] = kind == 0 ? 32767 : kind == 1 ? -32768 : static_cast<int16_t>(in.word());
  }
  uint8_t a[32 * 32], b[32 * 32];
  in.fill(a, n * n);
  memcpy(b, a, n * n);
  portable[e](c, a, n, eob);
  vector[e](c, b, n, eob);
  KERNEL_FUZZ_CHECK(memcmp(a, b, n * n) == 0);
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
