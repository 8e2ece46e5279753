// The picture filters after deblocking, per sample: the padded-block ALF kernel and the SAO
// kernels over one band of a 1080p picture (1920 x 64 luma samples), portable against vector,
// the outputs compared. The band fits the second-level cache, as in the picture pass.
// Run: bench_svac2_postfilter [min_seconds_per_case]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "svac2dec_dsp.h"

namespace {

double g_min_seconds = 0.3;
int g_failures = 0;

// Runs fn for at least g_min_seconds, in five timings; returns the best nanoseconds per call.
double time_ns(const std::function<void()>& fn) {
  using clock = std::chrono::steady_clock;
  long long iters = 1;
  for (;;) {
    const auto t0 = clock::now();
    for (long long i = 0; i < iters; ++i) fn();
    const double s = std::chrono::duration<double>(clock::now() - t0).count();
    if (s >= g_min_seconds / 5) break;
    iters = s < 1e-4 ? iters * 10 : static_cast<long long>(iters * (g_min_seconds / 5 * 1.2 / s)) + 1;
  }
  double best = 1e300;
  for (int t = 0; t < 5; ++t) {
    const auto t0 = clock::now();
    for (long long i = 0; i < iters; ++i) fn();
    const double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count() / static_cast<double>(iters);
    if (ns < best) best = ns;
  }
  return best;
}

void compare(const std::string& name, double samples, const std::function<void()>& run_portable,
             const std::function<void()>& run_vector, std::vector<uint8_t>& out) {
  std::fill(out.begin(), out.end(), 0);
  run_portable();
  const std::vector<uint8_t> a = out;
  std::fill(out.begin(), out.end(), 0);
  run_vector();
  const bool same = a == out;
  if (!same) ++g_failures;
  const double tp = time_ns(run_portable) / samples, tv = time_ns(run_vector) / samples;
  printf("%-30s portable %7.3f ns/sample  vector %7.3f ns/sample  x%5.2f  %s\n", name.c_str(), tp, tv, tp / tv,
         same ? "equal" : "DIFFERENT");
}

}  // namespace

int main(int argc, char** argv) {
#if defined(SVAC2DEC_HAVE_SSE4)
  if (argc > 1) g_min_seconds = atof(argv[1]);
  if (!__builtin_cpu_supports("sse4.2")) {
    printf("no SSE4.2: nothing to compare\n");
    return 0;
  }
  const int W = 1920, H = 64, S = W + 16;
  std::mt19937 rng(2027);
  // A padded band of camera-like samples: a smooth gradient with noise.
  std::vector<uint8_t> src(static_cast<size_t>(S) * (H + 8));
  for (int y = 0; y < H + 8; ++y)
    for (int x = 0; x < S; ++x) src[static_cast<size_t>(y) * S + x] = static_cast<uint8_t>((x / 8 + y) % 200 + 20 + rng() % 12);
  std::vector<uint8_t> out(static_cast<size_t>(W) * H);
  // The band's first column starts a 16-byte line, as in the ALF pass's band copy.
  const uint8_t* s0 = src.data() + 4 * S + 16;
  const double n = static_cast<double>(W) * H;
  struct Set {
    const char* name;
    int32_t c[10];
  };
  // Byte coefficients within the byte path's limit (the stream bench's luma and chroma
  // sets, and the flat pictures' set with c4 and c8 zero), and 16-bit ones.
  const Set sets[] = {{"alf block bytes", {1, -1, 2, 0, 1, 1, -2, 3, 5, 44}},
                      {"alf block bytes chroma", {0, 1, 0, 1, 2, 0, -1, 2, 3, 48}},
                      {"alf block bytes c8=0", {1, -1, 2, 0, 0, 1, -2, 3, 0, 56}},
                      {"alf block words", {9, -20, 30, -6, 12, 40, -30, 25, 20, -56}}};
  for (const Set& set : sets)
    compare(
        set.name, n, [&] { svac2dec_alf_block_c(s0, S, out.data(), W, W, H, set.c); },
        [&] { svac2dec_alf_block_sse4(s0, S, out.data(), W, W, H, set.c); }, out);
  int8_t off[32] = {};
  for (int i = 0; i < 5; ++i) off[i] = static_cast<int8_t>(static_cast<int>(rng() % 15) - 7);
  for (int i = 8; i < 12; ++i) off[i] = static_cast<int8_t>(static_cast<int>(rng() % 15) - 7);
  const char* names[5] = {"sao edge h", "sao edge v", "sao edge 135", "sao edge 45", "sao band"};
  const svac2dec_sao_fn p[5] = {svac2dec_sao_edge_h_c, svac2dec_sao_edge_v_c, svac2dec_sao_edge_135_c,
                                svac2dec_sao_edge_45_c, svac2dec_sao_band_c};
  const svac2dec_sao_fn v[5] = {svac2dec_sao_edge_h, svac2dec_sao_edge_v, svac2dec_sao_edge_135,
                                svac2dec_sao_edge_45, svac2dec_sao_band};
  for (int k = 0; k < 5; ++k) {
    const int a1 = k == 1 ? 0 : 1, a2 = k == 1 ? H : 1;
    compare(
        names[k], n, [&] { p[k](s0, out.data(), S, W, W, H, off, a1, a2); },
        [&] { v[k](s0, out.data(), S, W, W, H, off, a1, a2); }, out);
  }
  // The same band as the picture pass hands it over: one call per superblock rectangle (64
  // samples wide; 60 at the plane's left edge, where the first rectangle starts on the edge).
  for (int k = 0; k < 5; ++k) {
    const int a1 = k == 1 ? 0 : 1, a2 = k == 1 ? H : 1;
    auto rects = [&](const svac2dec_sao_fn* fns) {
      for (int x0 = 0; x0 < W;) {
        const int w = x0 == 0 ? 60 : std::min(64, W - x0);
        fns[k](s0 + x0, out.data() + x0, S, W, w, H, off, a1, a2);
        x0 += w;
      }
    };
    compare(
        std::string(names[k]) + " rects", n, [&] { rects(p); }, [&] { rects(v); }, out);
  }
  if (g_failures) {
    printf("%d kernel(s) gave different results\n", g_failures);
    return 1;
  }
#else
  (void)argc;
  (void)argv;
  printf("vector kernels exist only on x86-64\n");
#endif
  return 0;
}
