// Deblocking, SAO and ALF kernels, portable against vector, on arbitrary samples, thresholds,
// offsets and coefficients.
#include <cstring>
#include <vector>

#include "fuzz_kernel_input.h"
#include "svac2dec_dsp.h"

// Picks one of three kernel families from the first byte, draws its parameters and then its
// samples, and runs the portable and vector kernels on equal copies. Whole output buffers are
// compared, so a stray write inside them by only one kernel also aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(SVAC2DEC_HAVE_SSE4)
  if (size < 4 || !kernel_fuzz_have_vector()) return 0;
  KernelFuzzInput in(data, size);
  const int which = in.byte() % 3;
  if (which == 0) {
    static const svac2dec_lpf_fn portable[4] = {
        svac2dec_lpf_horizontal_4_c, svac2dec_lpf_horizontal_8_c, svac2dec_lpf_vertical_4_c,
        svac2dec_lpf_vertical_8_c};
    static const svac2dec_lpf_fn vector[4] = {
        svac2dec_lpf_horizontal_4_sse4, svac2dec_lpf_horizontal_8_sse4,
        svac2dec_lpf_vertical_4_sse4, svac2dec_lpf_vertical_8_sse4};
    const int k = in.byte() % 4, count = 1 + in.byte() % 2;
    const uint8_t mblim = in.byte(), lim = in.byte(), thr = in.byte();
    // The buffer spans eight samples across the edge and 8 * count along it; k = 3 with count = 2
    // gives 16 rows of 8.
    const int rows = k < 2 ? 8 : 8 * count, cols = k < 2 ? 8 * count : 8;
    std::vector<uint8_t> a(rows * cols), b;
    in.fill(a.data(), a.size());
    b = a;
    // Puts the edge in the middle, leaving four samples on each side of it.
    const int off = k < 2 ? 4 * cols : 4;
    portable[k](a.data() + off, cols, &mblim, &lim, &thr, count);
    vector[k](b.data() + off, cols, &mblim, &lim, &thr, count);
    KERNEL_FUZZ_CHECK(a == b);
  } else if (which == 1) {
    static const svac2dec_sao_fn portable[5] = {svac2dec_sao_edge_h_c, svac2dec_sao_edge_v_c,
                                                svac2dec_sao_edge_135_c, svac2dec_sao_edge_45_c,
                                                svac2dec_sao_band_c};
    static const svac2dec_sao_fn vector[5] = {svac2dec_sao_edge_h, svac2dec_sao_edge_v,
                                              svac2dec_sao_edge_135, svac2dec_sao_edge_45,
                                              svac2dec_sao_band};
    const int k = in.byte() % 5;
    const int w = in.range(1, 70), h = in.range(1, 20);
    int8_t off[32];
    in.fill(reinterpret_cast<uint8_t*>(off), 32);
    std::vector<uint8_t> src((w + 2) * (h + 2)), a(w * h), b;
    in.fill(src.data(), src.size());
    in.fill(a.data(), a.size());
    b = a;
    const int top = in.byte() & 1, bottom = in.byte() & 1;
    // For k = 1 the bits become 0 or 1 and h or h - 1; other kernels get them unchanged. With h =
    // 1 and both bits clear the pair is 1 and 0, so f1 can exceed f2.
    const int f1 = k == 1 ? (top ? 0 : 1) : top, f2 = k == 1 ? (bottom ? h : h - 1) : bottom;
    // Skips one row and one column, so that each sample of the w x h block has all eight
    // neighbours inside src.
    const uint8_t* s = src.data() + (w + 2) + 1;
    portable[k](s, a.data(), w + 2, w, w, h, off, f1, f2);
    vector[k](s, b.data(), w + 2, w, w, h, off, f1, f2);
    KERNEL_FUZZ_CHECK(a == b);
  } else {
    const int W = 64, H = 40;
    int32_t c[10];
    // About one coefficient in four is scaled to reach large magnitudes; even -32768 * 65536 still
    // fits in int32_t.
    for (int& v : c) v = static_cast<int32_t>(in.word()) * (in.byte() % 4 == 0 ? 65536 : 1);
    // The size is drawn after the start so the area stays inside the plane: fr = 39 leaves only
    // rows = 1.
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
    // The left flag is passed only when at least four columns of the plane precede fc.
    svac2dec_alf_filter_c(s, a.data(), W + 2 * pad, W, fr, rows, fc, cols, c, 8, left && fc >= 4,
                          right, 1, 1);
    svac2dec_alf_filter_sse4(s, b.data(), W + 2 * pad, W, fr, rows, fc, cols, c, 8,
                             left && fc >= 4, right, 1, 1);
    KERNEL_FUZZ_CHECK(a == b);
  }
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
