// Shared by the convolution kernel tests: the portable and vector entry pairs, and a source
// window inside a wider guarded plane whose bytes outside the filter's reach can be refilled,
// so that a kernel reading (and using) a byte past its reach on any row changes its result.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

#if defined(SVAC2DEC_HAVE_SSE4)

namespace convolve_window {

struct Entry {
  const char* name;
  svac2dec_convolve_fn portable, vector;
};

inline const Entry kEntries[] = {
    {"vert", svac2dec_convolve_vert, svac2dec_convolve_vert_sse4},
    {"avg_vert", svac2dec_convolve_avg_vert, svac2dec_convolve_avg_vert_sse4},
    {"horiz", svac2dec_convolve_horiz, svac2dec_convolve_horiz_sse4},
    {"avg_horiz", svac2dec_convolve_avg_horiz, svac2dec_convolve_avg_horiz_sse4},
    {"2d", svac2dec_convolve_2d, svac2dec_convolve_2d_sse4},
    {"avg_2d", svac2dec_convolve_avg_2d, svac2dec_convolve_avg_2d_sse4},
};

constexpr int kMargin = 16;  // bytes around the readable window on every side

// kTapSigns: 255 where the horizontal and vertical taps of the sample have the same sign, else 0
// (the largest sums); kTapSignsOpposite the other way round (the smallest).
enum class Source { kRandom, kBlackWhite, kTapSigns, kTapSignsOpposite };

// A plane holding a w x h block's readable window, (h + 7) rows of (w + 7) bytes whose sample
// (3, 3) is the block's origin, with kMargin bytes around it.
class Window {
 public:
  Window(int w, int h) : w_(w), h_(h), plane_(h + 7 + 2 * kMargin, w + 7 + 2 * kMargin) {}

  void fill(Source kind, const int16_t* hx, const int16_t* vy, std::mt19937& rng) {
    for (int r = 0; r < h_ + 7; ++r)
      for (int c = 0; c < w_ + 7; ++c) {
        const bool same = (hx[c % 8] > 0) == (vy[r % 8] > 0);
        uint8_t v = 0;
        switch (kind) {
          case Source::kRandom: v = static_cast<uint8_t>(rng()); break;
          case Source::kBlackWhite: v = (rng() & 1) ? 255 : 0; break;
          case Source::kTapSigns: v = same ? 255 : 0; break;
          case Source::kTapSignsOpposite: v = same ? 0 : 255; break;
        }
        *plane_.at(kMargin + r, kMargin + c) = v;
      }
  }

  // Every byte outside the readable window, from base.
  void fillOutside(uint8_t base) {
    for (int r = 0; r < h_ + 7 + 2 * kMargin; ++r)
      for (int c = 0; c < w_ + 7 + 2 * kMargin; ++c) {
        const bool inside = r >= kMargin && r < kMargin + h_ + 7 && c >= kMargin && c < kMargin + w_ + 7;
        if (!inside) *plane_.at(r, c) = static_cast<uint8_t>(base + 97 * r + 31 * c);
      }
  }

  // Every entry's vector form gives the portable samples at phases (x0, y0) over a random
  // destination, with the bytes outside the window filled from each of `outside` in turn.
  void expectEntriesEqual(const svac2dec_interp_kernel* taps, int x0, int y0, std::mt19937& rng,
                          std::initializer_list<uint8_t> outside, const std::string& label) {
    const uint8_t* src = plane_.at(kMargin + 3, kMargin + 3);
    std::vector<uint8_t> dst0(static_cast<size_t>(w_) * h_);
    for (auto& v : dst0) v = static_cast<uint8_t>(rng());
    for (const Entry& e : kEntries) {
      std::vector<uint8_t> want = dst0;
      fillOutside(0);
      e.portable(src, plane_.stride(), want.data(), w_, taps, x0, 16, y0, 16, w_, h_);
      for (uint8_t base : outside) {
        fillOutside(base);
        GuardedPlane got(h_, w_);
        got.assign(dst0);
        e.vector(src, plane_.stride(), got.data(), w_, taps, x0, 16, y0, 16, w_, h_);
        ASSERT_EQ(want, got.copy()) << e.name << " " << label << " " << w_ << "x" << h_ << " outside "
                                    << int{base};
      }
    }
  }

 private:
  int w_, h_;
  GuardedPlane plane_;
};

}  // namespace convolve_window

#endif
