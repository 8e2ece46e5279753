// Motion-vector candidate scan, portable against vector, on arbitrary records, biases and bounds;
// the first-only scans likewise.
#include <cstring>

#include "fuzz_kernel_input.h"
#include "svac2dec_mvsearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(__x86_64__)
  if (size < 4 || !kernel_fuzz_have_vector()) return 0;
  KernelFuzzInput in(data, size);
  mode_info recs[9];
  int32_t bias[6];
  svac2dec_mv_scan s;
  const int R = 1 + in.byte() % 5;
  const uint8_t present = in.byte();
  for (auto& b : bias) b = in.byte() & 1;
  for (int i = 0; i < 9; ++i) {
    recs[i] = mode_info{};
    // References -1 (none), 0 (intra) or 1-5, as the block reader leaves them.
    recs[i].ref_frame[0] = in.byte() % 7 - 1;
    recs[i].ref_frame[1] = in.byte() % 7 - 1;
    for (auto& v : recs[i].mv) v = svac2dec_mv{in.word(), in.word()};
  }
  for (int i = 0; i < 8; ++i) s.m[i] = (present >> i) & 1 ? &recs[i] : &svac2dec_mv_scan_empty;
  s.prev = in.byte() & 1 ? &recs[8] : &svac2dec_mv_scan_empty;
  s.sign_bias = bias;
  // The clamp: below and above 0.
  s.lo_row = static_cast<int16_t>(-1 - in.range(0, 32767));
  s.lo_col = static_cast<int16_t>(-1 - in.range(0, 32767));
  s.hi_row = static_cast<int16_t>(1 + in.range(0, 32766));
  s.hi_col = static_cast<int16_t>(1 + in.range(0, 32766));
  svac2dec_mv a[2] = {{0, 0}, {0, 0}}, b[2] = {{0, 0}, {0, 0}};
  const int na = svac2dec_mv_scan_c(&s, R, a);
  const int nb = svac2dec_mv_scan_sse4(&s, R, b);
  KERNEL_FUZZ_CHECK(na == nb);
  KERNEL_FUZZ_CHECK(memcmp(a, b, sizeof(svac2dec_mv) * static_cast<size_t>(na)) == 0);
  // The first-only forms: the full scan's first entry, the second entry left as it was.
  svac2dec_mv fa[2] = {{0, 0}, {-7, 9}}, fb[2] = {{0, 0}, {-7, 9}};
  const int nfa = svac2dec_mv_scan_first_c(&s, R, fa);
  const int nfb = svac2dec_mv_scan_first_sse4(&s, R, fb);
  KERNEL_FUZZ_CHECK(nfa == (na > 0 ? 1 : 0) && nfb == nfa);
  KERNEL_FUZZ_CHECK(na == 0 || (fa[0] == a[0] && fb[0] == a[0]));
  KERNEL_FUZZ_CHECK(fa[1] == (svac2dec_mv{-7, 9}) && fb[1] == (svac2dec_mv{-7, 9}));
  // The two-position look-up agrees with the scan wherever it answers.
  svac2dec_mv fn[2] = {{0, 0}, {-7, 9}};
  if (svac2dec_mv_scan_first_near(&s, R, fn)) KERNEL_FUZZ_CHECK(na > 0 && fn[0] == a[0]);
  KERNEL_FUZZ_CHECK(fn[1] == (svac2dec_mv{-7, 9}));
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
