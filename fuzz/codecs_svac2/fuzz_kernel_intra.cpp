// Intra prediction table, portable against vector, for every mode and size on arbitrary edges.
#include <cstring>

#include "fuzz_kernel_input.h"
#include "svac2dec_dsp.h"

namespace {
// Checks two sets of intra predictors against each other: tables() installs each set once and
// copies the shared table, then each input picks one entry, runs both copies on the same edges and
// aborts if the blocks differ.
svac2dec_intra_pred_fn g_portable[SVAC2_INTRA_MODES * 4], g_vector[SVAC2_INTRA_MODES * 4];
bool tables() {
  svac2dec_install_kernels(0);
  memcpy(g_portable, svac2dec_intra_pred, sizeof(g_portable));
  svac2dec_install_kernels(SVAC2DEC_CPU_SSE42);
  memcpy(g_vector, svac2dec_intra_pred, sizeof(g_vector));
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
  // For e = 6, mode is 1 and n is 4 << 2 = 16.
  const int mode = e / 4, n = 4 << (e % 4);
  uint8_t above[65], left[64], a[32 * 32], b[32 * 32];
  in.fill(above, 2 * n + 1);
  in.fill(left, 2 * n);
  // Passing above + 1 keeps the extra first sample readable at index -1.
  g_portable[e](a, n, above + 1, left, 8, mode);
  g_vector[e](b, n, above + 1, left, 8, mode);
  KERNEL_FUZZ_CHECK(memcmp(a, b, n * n) == 0);
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
