// Random inputs of the deblocking run tests: threshold tables, edge masks and sample planes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

#include "KernelGuard.h"
#include "svac2dec_dsp.h"

// Every threshold of the 64 levels drawn at random (any byte).
inline void randomLfThresholds(svac2dec_lf_thresh* t, std::mt19937& rng) {
  for (int l = 0; l < 64; ++l) {
    memset(t[l].mblim, static_cast<int>(rng() & 255), 16);
    memset(t[l].lim, static_cast<int>(rng() & 255), 16);
    memset(t[l].hev_thr, static_cast<int>(rng() & 255), 16);
  }
}

// Edge masks of a run of n cells: each cell none, 4-sample or (twice as often) 8-sample.
inline void randomRunMasks(int n, std::mt19937& rng, uint32_t& m4, uint32_t& m8) {
  m4 = m8 = 0;
  for (int i = 0; i < n; ++i) {
    const int kind = rng() % 4;  // none, 4, 8, 8
    if (kind == 1) m4 |= 1u << i;
    if (kind >= 2) m8 |= 1u << i;
  }
}

// Samples around a random base: a small spread (flat, filtered areas) unless wide is set.
inline void fillAroundBase(GuardedPlane& pl, std::mt19937& rng, bool wide) {
  const int base = rng() % 256, spread = 1 + rng() % (wide ? 256 : 6);
  for (size_t i = 0; i < pl.size(); ++i)
    pl.data()[i] =
        static_cast<uint8_t>(std::min(255, std::max(0, base + static_cast<int>(rng() % spread) - spread / 2)));
}
