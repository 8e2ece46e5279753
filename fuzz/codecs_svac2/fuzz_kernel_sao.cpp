// Sample adaptive offset kernels, portable against vector, on arbitrary samples and offsets.
#include <cstring>
#include <vector>

#include "fuzz_kernel_input.h"
#include "svac2dec_dsp.h"

// Runs one of five sample offset kernels in both forms on a bordered source and compares the
// outputs, which start with the same arbitrary bytes so that samples left unwritten match too. The
// band kernel gets a second, in-place check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(SVAC2DEC_HAVE_SSE4)
  if (size < 4 || !kernel_fuzz_have_vector()) return 0;
  KernelFuzzInput in(data, size);
  static const svac2dec_sao_fn portable[5] = {svac2dec_sao_edge_h_c, svac2dec_sao_edge_v_c,
                                              svac2dec_sao_edge_135_c, svac2dec_sao_edge_45_c,
                                              svac2dec_sao_band_c};
  static const svac2dec_sao_fn vector[5] = {svac2dec_sao_edge_h, svac2dec_sao_edge_v,
                                            svac2dec_sao_edge_135, svac2dec_sao_edge_45,
                                            svac2dec_sao_band};
  const int k = in.byte() % 5;
  const int w = in.range(1, 150), h = in.range(1, 20);
  int8_t off[32];
  in.fill(reinterpret_cast<uint8_t*>(off), 32);
  std::vector<uint8_t> src((w + 2) * (h + 2)), a(w * h), b;
  in.fill(src.data(), src.size());
  in.fill(a.data(), a.size());
  b = a;
  const int top = in.byte() & 1, bottom = in.byte() & 1;
  // With h = 20 and both bits clear, k = 1 gets 1 and 19; with both set, 0 and 20.
  const int f1 = k == 1 ? (top ? 0 : 1) : top, f2 = k == 1 ? (bottom ? h : h - 1) : bottom;
  const uint8_t* s = src.data() + (w + 2) + 1;
  portable[k](s, a.data(), w + 2, w, w, h, off, f1, f2);
  vector[k](s, b.data(), w + 2, w, w, h, off, f1, f2);
  KERNEL_FUZZ_CHECK(a == b);
  if (k == 4) {
    // The band offset in place: the rows of src filtered over themselves.
    std::vector<uint8_t> c(src.size()), d = src;
    // Only the vector call has its source as destination, so overwriting samples before they are
    // read would show against c. Width equals stride here, so the border is filtered too and no
    // gaps are left in the comparison.
    portable[4](src.data(), c.data(), w + 2, w + 2, w + 2, h + 2, off, 0, 0);
    vector[4](d.data(), d.data(), w + 2, w + 2, w + 2, h + 2, off, 0, 0);
    KERNEL_FUZZ_CHECK(c == d);
  }
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
