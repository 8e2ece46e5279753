// A padded ALF block copied onto 16-byte lines: its first column and its row pitch are
// multiples of 16, as the picture pass lays out its band copy. The vector block filter's byte
// path reads such blocks in place and copies any other onto lines tile by tile first, so the
// tests run each block in both layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KernelGuard.h"

class LinedAlfBlock {
 public:
  // The block at src (rows -3 .. h + 2 and columns -4 .. w + 3 around it readable, rows `stride`
  // apart), w x h outputs.
  LinedAlfBlock(const uint8_t* src, ptrdiff_t stride, int w, int h)
      : pitch_((w + 20 + 15) & ~15), plane_(h + 6, pitch_) {
    for (int r = -3; r < h + 3; ++r) std::memcpy(plane_.at(r + 3, 12), src + r * stride - 4, static_cast<size_t>(w) + 8);
  }
  const uint8_t* origin() { return plane_.at(3, 16); }
  ptrdiff_t stride() const { return pitch_; }
  bool onLines() { return (reinterpret_cast<uintptr_t>(origin()) & 15) == 0; }

 private:
  int pitch_;
  GuardedPlane plane_;
};
