// Deblocking edge filters, runs and boards of edges, portable against vector, on arbitrary
// samples, thresholds and edge masks, with chosen positions' samples all equal.
#include <cstring>
#include <vector>

#include "fuzz_kernel_input.h"
#include "svac2dec_dsp.h"
#include "svac2dec_lf_masks.h"

namespace {

// Positions along the edge (bit pos % 16 of `equal`) whose eight samples across it are made
// equal to their p0: the vector filters leave such positions out of their mask.
void equalize(std::vector<uint8_t>& v, int rows, int cols, bool vertical, uint16_t equal) {
  const int n = vertical ? rows : cols;
  for (int pos = 0; pos < n; ++pos) {
    if (!((equal >> (pos % 16)) & 1)) continue;
    uint8_t* s = vertical ? &v[static_cast<size_t>(pos) * cols] : &v[pos];
    const size_t step = vertical ? 1 : static_cast<size_t>(cols);
    const uint8_t p0 = s[3 * step];
    for (int j = 0; j < 8; ++j) s[j * step] = p0;
  }
}

// Four threshold sets, each row of one byte.
void fill_thresholds(KernelFuzzInput& in, svac2dec_lf_thresh (&t)[4]) {
  for (auto& e : t) {
    memset(e.mblim, in.byte(), 16);
    memset(e.lim, in.byte(), 16);
    memset(e.hev_thr, in.byte(), 16);
  }
}

}  // namespace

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
  const int sel = in.byte();
  if (sel >= 224) {
    // A board of 8 x 8 edges (a 64x64 superblock's) in one call, on one plane or two.
    const bool vertical = sel & 1, two = sel & 2;
    uint64_t m8 = 0, m4 = 0;
    for (int i = 0; i < 8; ++i) m8 |= static_cast<uint64_t>(in.byte()) << (8 * i);
    for (int i = 0; i < 8; ++i) m4 |= static_cast<uint64_t>(in.byte()) << (8 * i);
    m4 &= ~m8;
    svac2dec_lf_thresh t[4];
    fill_thresholds(in, t);
    uint8_t lvl[8 * kSvac2LfLvlStride];
    for (auto& v : lvl) v = in.byte() % 4;
    constexpr int kSide = 64;
    const uint16_t equal = static_cast<uint16_t>(in.byte() | in.byte() << 8);
    std::vector<uint8_t> a(kSide * kSide), a2(kSide * kSide);
    in.fill(a.data(), a.size());
    in.fill(a2.data(), a2.size());
    equalize(a, kSide, kSide, vertical, equal);
    equalize(a2, kSide, kSide, vertical, equal);
    std::vector<uint8_t> b = a, b2 = a2;
    const int off = vertical ? 4 : 4 * kSide;
    (vertical ? svac2dec_lpf_board_vertical_c : svac2dec_lpf_board_horizontal_c)(
        a.data() + off, two ? a2.data() + off : nullptr, kSide, m4, m8, lvl, t);
    (vertical ? svac2dec_lpf_board_vertical_sse4 : svac2dec_lpf_board_horizontal_sse4)(
        b.data() + off, two ? b2.data() + off : nullptr, kSide, m4, m8, lvl, t);
    KERNEL_FUZZ_CHECK(a == b);
    KERNEL_FUZZ_CHECK(a2 == b2);
    return 0;
  }
  const int mode = sel % 8;
  if (mode >= 4) {
    // A run of edges: each cell none, 4- or 8-sample, under one of four threshold sets; modes
    // 6 and 7 over two planes.
    const bool vertical = mode & 1;
    const int n = 1 + in.byte() % 17;
    const uint32_t all = (1u << n) - 1;
    uint32_t m8 = (in.byte() | in.byte() << 8 | static_cast<uint32_t>(in.byte()) << 16) & all;
    uint32_t m4 = (in.byte() | in.byte() << 8 | static_cast<uint32_t>(in.byte()) << 16) & all;
    m4 &= ~m8;
    svac2dec_lf_thresh t[4];
    fill_thresholds(in, t);
    // Levels at the driver's steps (1 along a row of levels, a row's length down a column) or
    // at another; the vector runs keep loops of their own for the driver's.
    static const int kSteps[4] = {1, kSvac2LfLvlStride, 2, 5};
    const int step = kSteps[in.byte() % 4];
    uint8_t lvl[17 * kSvac2LfLvlStride];
    for (auto& v : lvl) v = 3;
    for (int i = 0; i < 17; ++i) lvl[i * step] = in.byte() % 4;
    const int rows = vertical ? 8 * n : 8, cols = vertical ? 8 : 8 * n;
    const uint16_t equal = static_cast<uint16_t>(in.byte() | in.byte() << 8);
    std::vector<uint8_t> a(rows * cols), b;
    in.fill(a.data(), a.size());
    equalize(a, rows, cols, vertical, equal);
    b = a;
    const int off = vertical ? 4 : 4 * cols;
    if (mode >= 6) {
      // The same run over two planes at once (the chroma pair).
      std::vector<uint8_t> a2(rows * cols), b2;
      in.fill(a2.data(), a2.size());
      equalize(a2, rows, cols, vertical, equal);
      b2 = a2;
      (vertical ? svac2dec_lpf_run2_vertical_c : svac2dec_lpf_run2_horizontal_c)(
          a.data() + off, a2.data() + off, cols, m4, m8, lvl, step, t);
      (vertical ? svac2dec_lpf_run2_vertical_sse4 : svac2dec_lpf_run2_horizontal_sse4)(
          b.data() + off, b2.data() + off, cols, m4, m8, lvl, step, t);
      KERNEL_FUZZ_CHECK(a2 == b2);
    } else if (vertical) {
      svac2dec_lpf_run_vertical_c(a.data() + off, cols, m4, m8, lvl, step, t);
      svac2dec_lpf_run_vertical_sse4(b.data() + off, cols, m4, m8, lvl, step, t);
    } else {
      svac2dec_lpf_run_horizontal_c(a.data() + off, cols, m4, m8, lvl, step, t);
      svac2dec_lpf_run_horizontal_sse4(b.data() + off, cols, m4, m8, lvl, step, t);
    }
    KERNEL_FUZZ_CHECK(a == b);
    return 0;
  }
  const int k = mode, count = 1 + in.byte() % 2;
  const uint8_t mblim = in.byte(), lim = in.byte(), thr = in.byte();
  const int rows = k < 2 ? 8 : 8 * count, cols = k < 2 ? 8 * count : 8;
  const uint16_t equal = static_cast<uint16_t>(in.byte() | in.byte() << 8);
  std::vector<uint8_t> a(rows * cols), b;
  in.fill(a.data(), a.size());
  equalize(a, rows, cols, k >= 2, equal);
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
