// Installation of every kernel table of the decoder.
#include "svac2dec_dsp.h"

#include <atomic>

#include "svac2dec_cpu.h"
#include "svac2dec_mvsearch.h"

// The kernel selection reads the bits of the word SVAC2_Init detects.
static_assert(SVAC2DEC_CPU_SSE42 == SVAC2_CPU_SSE42 && SVAC2DEC_CPU_LZCNT == SVAC2_CPU_LZCNT, "feature bits");

namespace {
// -1 means no override; the wider signed type keeps it apart from every 32-bit word.
std::atomic<long long> g_override{-1};
std::atomic<unsigned> g_installed{0};
}  // namespace

void svac2dec_set_kernel_cpu_override(long long cpu_flags_or_minus_one) {
  g_override.store(cpu_flags_or_minus_one);
}

unsigned svac2dec_installed_cpu_flags() { return g_installed.load(); }

void svac2dec_install_kernels(unsigned cpu_flags) {
  const long long o = g_override.load();
  // An override of 0 counts too and selects the portable kernels.
  if (o >= 0) cpu_flags = static_cast<unsigned>(o);
#if !defined(__x86_64__)
  // The SSE4.2 forms are declared for x86-64 only; other bits pass through unchanged.
  cpu_flags &= ~SVAC2DEC_CPU_SSE42;
#endif
  svac2dec_convolve_init(cpu_flags);
  svac2dec_intra_pred_init(cpu_flags);
  svac2dec_itxfm_init(cpu_flags);
  svac2dec_lpf_init(cpu_flags);
  svac2dec_sao_init(cpu_flags);
  svac2dec_alf_init(cpu_flags);
  svac2dec_mv_scan_init(cpu_flags);
  svac2dec_coef_reader_init(cpu_flags);
  // Records the word after override and masking, which may differ from the caller's argument.
  g_installed.store(cpu_flags);
}
