// Intra one-call entries (edges of a block inside its plane and its prediction), portable against
// vector, for every mode, size and availability on arbitrary samples around the block.
#include <cstring>

#include "fuzz_kernel_input.h"
#include "svac2dec_dsp.h"

namespace {
svac2dec_intra_edge_pred_fn g_portable[SVAC2_INTRA_MODES * 4], g_vector[SVAC2_INTRA_MODES * 4];
bool tables() {
  svac2dec_install_kernels(0);
  memcpy(g_portable, svac2dec_intra_edge_pred, sizeof(g_portable));
  svac2dec_install_kernels(SVAC2DEC_CPU_SSE42);
  memcpy(g_vector, svac2dec_intra_edge_pred, sizeof(g_vector));
  svac2dec_install_kernels(0);
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(SVAC2DEC_HAVE_SSE4)
  if (size < 4 || !kernel_fuzz_have_vector()) return 0;
  static const bool ready = tables();
  (void)ready;
  KernelFuzzInput in(data, size);
  const int e = in.byte() % (SVAC2_INTRA_MODES * 4);
  const int mode = e / 4, n = 4 << (e % 4);
  const int avail = in.byte();
  // The block at (1, 1) of a region of 2N + 1 rows and columns: the row above, the column
  // before and every edge sample of the block lie inside it.
  const int side = 2 * n + 1;
  static uint8_t a[65 * 65], b[65 * 65];
  in.fill(a, static_cast<size_t>(side) * side);
  memcpy(b, a, static_cast<size_t>(side) * side);
  uint8_t* const pa = a + side + 1;
  uint8_t* const pb = b + side + 1;
  g_portable[e](pa, side, pa - side, avail & 1, (avail >> 1) & 1, (avail >> 2) & 1, (avail >> 3) & 1, mode);
  g_vector[e](pb, side, pb - side, avail & 1, (avail >> 1) & 1, (avail >> 2) & 1, (avail >> 3) & 1, mode);
  KERNEL_FUZZ_CHECK(memcmp(a, b, static_cast<size_t>(side) * side) == 0);
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
