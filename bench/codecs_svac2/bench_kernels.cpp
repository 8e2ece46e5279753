// Kernels of the decoder, portable against vector: the same inputs through both forms, outputs
// compared, time per call and speed-up printed. Run: bench_svac2_kernels [min_seconds_per_case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "svac2dec_dsp.h"

namespace {

// Each case of main hands compare two closures that run the portable and the vector form of one
// kernel on the shared 256x256 picture `work`. compare restores the picture before each form's
// checking run, compares the resulting bytes, then times both forms through time_ns. A mismatch is
// counted and printed but does not stop the run, so one pass reports every differing kernel. The
// count decides the exit status at the end; the timings never do.
double g_min_seconds = 0.2;
int g_failures = 0;

// Runs fn repeatedly for at least g_min_seconds; returns nanoseconds per call.
double time_ns(const std::function<void()>& fn) {
  using clock = std::chrono::steady_clock;
  // Only the last batch is reported; the shorter ones just find a large enough count, so clock
  // overhead is spread over many calls.
  long long iters = 1;
  for (;;) {
    const auto t0 = clock::now();
    for (long long i = 0; i < iters; ++i) fn();
    const double s = std::chrono::duration<double>(clock::now() - t0).count();
    if (s >= g_min_seconds) return s * 1e9 / static_cast<double>(iters);
    // Below a millisecond the reading is too coarse to scale from, so the count grows tenfold.
    // Above it, the count aims 20% past the target: 1000 calls in 0.05 s with a 0.2 s target give
    // 1000 * 0.24 / 0.05 + 1 = 4801. The added 1 guarantees growth.
    iters = s < 1e-3 ? iters * 10 : static_cast<long long>(iters * (g_min_seconds * 1.2 / s)) + 1;
  }
}

// `setup` restores the inputs; `run` calls the kernel; `result` returns the bytes to compare.
void compare(const std::string& name, const std::function<void()>& setup,
             const std::function<void()>& run_portable, const std::function<void()>& run_vector,
             const std::function<std::vector<uint8_t>()>& result) {
  setup();
  run_portable();
  const std::vector<uint8_t> a = result();
  // Without this second restore, a kernel that reads its destination, as the transforms that add
  // to the picture do, would start from the portable form's output and differ.
  setup();
  run_vector();
  const std::vector<uint8_t> b = result();
  const bool same = a == b;
  if (!same) ++g_failures;
  // The timed calls run without setup in between, so restoring is not measured; a kernel working
  // in place goes on from its own earlier output.
  const double tp = time_ns([&] { run_portable(); });
  const double tv = time_ns([&] { run_vector(); });
  printf("%-34s portable %10.1f ns  vector %10.1f ns  x%5.2f  %s\n", name.c_str(), tp, tv, tp / tv,
         same ? "equal" : "DIFFERENT");
}

}  // namespace

int main(int argc, char** argv) {
#if defined(SVAC2DEC_HAVE_SSE4)
  // Text that is not a number gives 0, and time_ns then returns after a single timed call.
  if (argc > 1) g_min_seconds = atof(argv[1]);
  // The vector kernels would fault on a processor without these instructions, so this check must
  // precede every case. Skipping counts as success.
  if (!__builtin_cpu_supports("sse4.2")) {
    printf("no SSE4.2: nothing to compare\n");
    return 0;
  }
  // The fixed seed repeats the same inputs on every run. All cases draw from this one generator in
  // turn, so an added draw changes the inputs of the cases after it.
  std::mt19937 rng(2026);
  std::vector<uint8_t> plane(256 * 256), work(256 * 256);
  for (auto& v : plane) v = rng() & 255;
  // Both vectors have the same size, so the assignment reuses the buffer and pointers into `work`
  // taken before a restore stay valid.
  auto restore = [&] { work = plane; };
  // The whole picture is compared, so a write outside the block shows up as well.
  auto out = [&] { return work; };

  // Inverse transforms, dense blocks.
  {
    const char* names[13] = {"idct4x4",   "iht4x4 t1",  "iht4x4 t2",  "iht4x4 t3",   "idct8x8",
                             "iht8x8 t1", "iht8x8 t2",  "iht8x8 t3",  "idct16x16",   "iht16x16 t1",
                             "iht16x16 t2", "iht16x16 t3", "idct32x32"};
    const svac2dec_itxfm_fn p[13] = {
        svac2dec_idct4x4_add,     svac2dec_iht4x4_add_t1,   svac2dec_iht4x4_add_t2,
        svac2dec_iht4x4_add_t3,   svac2dec_idct8x8_add,     svac2dec_iht8x8_add_t1,
        svac2dec_iht8x8_add_t2,   svac2dec_iht8x8_add_t3,   svac2dec_idct16x16_add,
        svac2dec_iht16x16_add_t1, svac2dec_iht16x16_add_t2, svac2dec_iht16x16_add_t3,
        svac2dec_idct32x32_add};
    // Entries must keep the order of `names` and `p`, since one index picks all three and also
    // gives the block size.
    const svac2dec_itxfm_fn v[13] = {
        svac2dec_idct4x4_add_sse2,     svac2dec_iht4x4_add_sse2_t1,   svac2dec_iht4x4_add_sse2_t2,
        svac2dec_iht4x4_add_sse2_t3,   svac2dec_idct8x8_add_sse2,     svac2dec_iht8x8_add_sse2_t1,
        svac2dec_iht8x8_add_sse2_t2,   svac2dec_iht8x8_add_sse2_t3,   svac2dec_idct16x16_add_sse2,
        svac2dec_iht16x16_add_sse2_t1, svac2dec_iht16x16_add_sse2_t2, svac2dec_iht16x16_add_sse2_t3,
        svac2dec_idct32x32_add_sse2};
    // Room for the largest block, 32 x 32. The smaller transforms read the start of the same
    // array, and restore does not refill it.
    alignas(16) static int16_t coeffs[1024];
    for (auto& c : coeffs) c = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
    for (int e = 0; e < 13; ++e) {
      // Four entries per size: 0 to 3 give 4, 4 to 7 give 8, 8 to 11 give 16, and 12 gives 32.
      const int n = 4 << (e / 4);
      compare(std::string("itxfm ") + names[e] + " full", restore,
              [&] { p[e](coeffs, work.data(), 256, n * n); },
              [&] { v[e](coeffs, work.data(), 256, n * n); }, out);
    }
    // The same dense array, with the count passed down from 1024 to 34.
    compare("itxfm idct32x32 eob 34", restore, [&] { p[12](coeffs, work.data(), 256, 34); },
            [&] { v[12](coeffs, work.data(), 256, 34); }, out);
  }
  // Convolution, unscaled.
  {
    const char* names[8] = {"copy", "avg", "vert", "avg vert", "horiz", "avg horiz", "2d",
                            "avg 2d"};
    const svac2dec_convolve_fn p[8] = {
        svac2dec_convolve_copy,  svac2dec_convolve_avg,       svac2dec_convolve_vert,
        svac2dec_convolve_avg_vert, svac2dec_convolve_horiz,  svac2dec_convolve_avg_horiz,
        svac2dec_convolve_2d,    svac2dec_convolve_avg_2d};
    const svac2dec_convolve_fn v[8] = {
        svac2dec_convolve_copy_sse4,  svac2dec_convolve_avg_sse4,
        svac2dec_convolve_vert_sse4,  svac2dec_convolve_avg_vert_sse4,
        svac2dec_convolve_horiz_sse4, svac2dec_convolve_avg_horiz_sse4,
        svac2dec_convolve_2d_sse4,    svac2dec_convolve_avg_2d_sse4};
    const svac2dec_interp_kernel* taps = svac2dec_get_filter_kernel(SVAC2_FILTER_REGULAR);
    // Starting at row 8, column 8 leaves samples above and to the left for filters that reach back
    // before the block.
    const uint8_t* src = plane.data() + 8 * 256 + 8;
    for (int size : {8, 16, 64}) {
      for (int e = 0; e < 8; ++e) {
        uint8_t* dst = work.data() + 100 * 256 + 100;
        compare("convolve " + std::string(names[e]) + " " + std::to_string(size), restore,
                [&] { p[e](src, 256, dst, 256, taps, 5, 16, 9, 16, size, size); },
                [&] { v[e](src, 256, dst, 256, taps, 5, 16, 9, 16, size, size); }, out);
      }
    }
  }
  // Intra prediction, per mode kind and size.
  {
    // Installing rewrites the shared table, so each set is copied out before the next install. The
    // last call leaves the portable set in place.
    svac2dec_install_kernels(0);
    std::vector<svac2dec_intra_pred_fn> p(svac2dec_intra_pred, svac2dec_intra_pred + 160);
    svac2dec_install_kernels(SVAC2DEC_CPU_SSE42);
    std::vector<svac2dec_intra_pred_fn> v(svac2dec_intra_pred, svac2dec_intra_pred + 160);
    svac2dec_install_kernels(0);
    // The predictors get above + 1, which keeps one valid sample before the row for the corner.
    uint8_t above[80], left[80];
    for (auto& x : above) x = rng() & 255;
    for (auto& x : left) x = rng() & 255;
    for (int mode : {0, 1, 2, 5, 13, 27, 30}) {
      for (int t = 0; t < 4; ++t) {
        const int e = mode * 4 + t;
        // Equal pointers mean that no separate vector form was installed for this mode and size.
        if (p[e] == v[e]) continue;
        compare("intra mode " + std::to_string(mode) + " " + std::to_string(4 << t), restore,
                [&] { p[e](work.data(), 256, above + 1, left, 8, mode); },
                [&] { v[e](work.data(), 256, above + 1, left, 8, mode); }, out);
      }
    }
  }
  // Deblocking: one 64-sample edge (8 groups) per call.
  {
    svac2dec_lf_thresh t[64];
    svac2dec_build_lf_thresholds(t, 0);
    std::vector<uint8_t> smooth(256 * 256);
    // Columns below 128 hold 100 to 102 and the rest 106 to 108, a small step that deblocking
    // would smooth; random samples would mostly exceed its thresholds.
    for (int i = 0; i < 256 * 256; ++i) smooth[i] = static_cast<uint8_t>(100 + (i % 256 >= 128) * 6 + rng() % 3);
    auto restore_s = [&] { work = smooth; };
    const char* names[4] = {"h4", "h8", "v4", "v8"};
    const svac2dec_lpf_fn p[4] = {svac2dec_lpf_horizontal_4_c, svac2dec_lpf_horizontal_8_c,
                                  svac2dec_lpf_vertical_4_c, svac2dec_lpf_vertical_8_c};
    const svac2dec_lpf_fn v[4] = {svac2dec_lpf_horizontal_4_sse4, svac2dec_lpf_horizontal_8_sse4,
                                  svac2dec_lpf_vertical_4_sse4, svac2dec_lpf_vertical_8_sse4};
    for (int k = 0; k < 4; ++k) {
      // The middle of the picture, so there are samples on both sides of the edge.
      uint8_t* e = work.data() + 128 * 256 + 128;
      compare(std::string("deblock ") + names[k] + " x8 groups", restore_s,
              [&] { p[k](e, 256, t[32].mblim, t[32].lim, t[32].hev_thr, 8); },
              [&] { v[k](e, 256, t[32].mblim, t[32].lim, t[32].hev_thr, 8); }, out);
    }
  }
  // SAO and ALF over a 64x64 area.
  {
    int8_t off[32];
    // The cast to int comes before the subtraction, which would otherwise wrap as unsigned;
    // offsets run from -7 to 7.
    for (auto& o : off) o = static_cast<int8_t>(static_cast<int>(rng() % 15) - 7);
    const char* names[5] = {"edge h", "edge v", "edge 135", "edge 45", "band"};
    const svac2dec_sao_fn p[5] = {svac2dec_sao_edge_h_c, svac2dec_sao_edge_v_c,
                                  svac2dec_sao_edge_135_c, svac2dec_sao_edge_45_c,
                                  svac2dec_sao_band_c};
    const svac2dec_sao_fn v[5] = {svac2dec_sao_edge_h, svac2dec_sao_edge_v, svac2dec_sao_edge_135,
                                  svac2dec_sao_edge_45, svac2dec_sao_band};
    const uint8_t* src = plane.data() + 8 * 256 + 8;
    uint8_t* dst = work.data() + 8 * 256 + 8;
    for (int k = 0; k < 5; ++k) {
      // Only the "edge v" kernel takes 0 and the area's height here; the others take 1 and 1.
      const int a1 = k == 1 ? 0 : 1, a2 = k == 1 ? 64 : 1;
      compare(std::string("sao ") + names[k] + " 64x64", restore,
              [&] { p[k](src, dst, 256, 256, 64, 64, off, a1, a2); },
              [&] { v[k](src, dst, 256, 256, 64, 64, off, a1, a2); }, out);
    }
    const int32_t c[10] = {-1, 2, -3, 4, -2, 3, -5, 9, -1, 52};
    // Input comes from `plane` and output goes to `work`, so repeated timed calls filter the same
    // samples.
    compare("alf 64x64", restore,
            [&] {
              svac2dec_alf_filter_c(plane.data(), work.data(), 256, 256, 60, 64, 60, 64, c, 8, 1,
                                    1, 1, 1);
            },
            [&] {
              svac2dec_alf_filter_sse4(plane.data(), work.data(), 256, 256, 60, 64, 60, 64, c, 8,
                                       1, 1, 1, 1);
            },
            out);
  }
  if (g_failures) {
    printf("%d kernel(s) gave different results\n", g_failures);
    return 1;
  }
#else
  (void)argc;
  (void)argv;
  // Such a build still succeeds and exits with 0.
  printf("vector kernels exist only on x86-64\n");
#endif
  return 0;
}
