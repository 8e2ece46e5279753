// Vector forms of the adaptive loop filter kernels. The clamping filter and the block filter's
// word path take eight outputs per step: each symmetric pair of samples is summed in 16 bits
// and two pair sums at a time are multiplied and added into 32 bits, which is exact for
// coefficients within the 16-bit range. The block filter's byte path takes sixteen outputs per
// step in 16-bit sums where no partial sum can leave 16 bits; it reads rows on 16-byte lines
// (first column and row pitch multiples of 16, as the picture pass lays out its band copy), and
// other blocks are copied onto lines tile by tile first. Blocks whose coefficients leave the
// 16-bit range are filtered by the portable kernel, so the results always equal it.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "svac2dec_dsp.h"

namespace {

inline __m128i load8w(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline __m128i pair_coeffs(int32_t a, int32_t b) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a)) | (b << 16));
}
// Adds a * (sum pair A) + b * (sum pair B) for eight lanes into lo/hi.
inline void madd2(__m128i sa, __m128i sb, __m128i coeffs, __m128i* lo, __m128i* hi) {
  *lo = _mm_add_epi32(*lo, _mm_madd_epi16(_mm_unpacklo_epi16(sa, sb), coeffs));
  *hi = _mm_add_epi32(*hi, _mm_madd_epi16(_mm_unpackhi_epi16(sa, sb), coeffs));
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Adds c * a + c * b for sixteen lanes of bytes a and b into 16-bit sums lo/hi (lanes 0-7,
// 8-15); cc holds the coefficient in both bytes of every 16-bit lane.
inline void pair16(__m128i a, __m128i b, __m128i cc, __m128i* lo, __m128i* hi) {
  *lo = _mm_add_epi16(*lo, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), cc));
  *hi = _mm_add_epi16(*hi, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), cc));
}
inline __m128i coeff_bytes(int32_t a, int32_t b) {
  return _mm_set1_epi16(static_cast<int16_t>((a & 0xFF) | ((b & 0xFF) << 8)));
}

}  // namespace

void svac2dec_alf_filter_sse4(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                              int first_row, int rows, int first_col, int cols, const int32_t* c,
                              int bit_depth, int left, int right, int above, int below) {
  bool in_range = true;
  for (int i = 0; i < 10; ++i) in_range &= c[i] >= -32768 && c[i] <= 32767;
  if (!in_range || rows <= 0 || cols <= 0 || (bit_depth > 0 && bit_depth < 8)) {
    svac2dec_alf_filter_c(src, dst, src_stride, dst_stride, first_row, rows, first_col, cols, c,
                          bit_depth, left, right, above, below);
    return;
  }
  const int row_lo = first_row, row_hi = first_row + rows - 1;
  const int col_lo = left ? first_col - 4 : first_col;
  const int col_hi = right ? first_col + cols + 3 : first_col + cols - 1;
  const int x_end = first_col + cols;
  // Columns whose taps all lie inside the clamp range run vectorised.
  const int vx0 = col_lo + 4 > first_col ? col_lo + 4 : first_col;
  const __m128i k01 = pair_coeffs(c[0], c[1]), k23 = pair_coeffs(c[2], c[3]);
  const __m128i k45 = pair_coeffs(c[4], c[5]), k67 = pair_coeffs(c[6], c[7]);
  const __m128i k89 = pair_coeffs(c[8], c[9]), rnd = _mm_set1_epi32(32);
  // When every coefficient is a signed byte and 255 times the sum of the positive ones (each
  // symmetric pair counted twice), and of the negative ones, stays within 16 bits with the
  // rounding, no partial sum can leave 16 bits: sixteen outputs at a time then multiply bytes
  // directly.
  int pos = c[9] > 0 ? c[9] : 0, neg = c[9] < 0 ? -c[9] : 0;
  bool bytes = c[9] >= -128 && c[9] <= 127;
  for (int i = 0; i < 9; ++i) {
    if (c[i] > 0) pos += 2 * c[i];
    else neg -= 2 * c[i];
    bytes &= c[i] >= -128 && c[i] <= 127;
  }
  const bool narrow = bytes && 255 * pos + 32 <= 32767 && 255 * neg <= 32768 + 32;
  __m128i b[10];
  for (int i = 0; i < 9; ++i) b[i] = coeff_bytes(c[i], c[i]);
  b[9] = coeff_bytes(c[9], 0);
  const __m128i rnd16 = _mm_set1_epi16(32), zero = _mm_setzero_si128();
  auto rclamp = [&](int r) { return r < row_lo ? row_lo : r > row_hi ? row_hi : r; };
  auto cclamp = [&](int x) { return x < col_lo ? col_lo : x > col_hi ? col_hi : x; };
  for (int y = first_row; y <= row_hi; ++y) {
    const uint8_t* rm3 = src + rclamp(y - 3) * src_stride;
    const uint8_t* rm2 = src + rclamp(y - 2) * src_stride;
    const uint8_t* rm1 = src + rclamp(y - 1) * src_stride;
    const uint8_t* r0 = src + y * src_stride;
    const uint8_t* rp1 = src + rclamp(y + 1) * src_stride;
    const uint8_t* rp2 = src + rclamp(y + 2) * src_stride;
    const uint8_t* rp3 = src + rclamp(y + 3) * src_stride;
    uint8_t* d = dst + y * dst_stride;
    auto scalar = [&](int x) {
      const int xm1 = cclamp(x - 1), xp1 = cclamp(x + 1);
      int64_t sum = int64_t{c[0]} * (rm3[x] + rp3[x]) + int64_t{c[1]} * (rm2[x] + rp2[x]) +
                    int64_t{c[2]} * (rm1[xm1] + rp1[xp1]) + int64_t{c[3]} * (rm1[x] + rp1[x]) +
                    int64_t{c[4]} * (rm1[xp1] + rp1[xm1]) +
                    int64_t{c[5]} * (r0[cclamp(x - 3)] + r0[cclamp(x + 3)]) +
                    int64_t{c[6]} * (r0[cclamp(x - 2)] + r0[cclamp(x + 2)]) +
                    int64_t{c[7]} * (r0[xm1] + r0[xp1]) +
                    int64_t{c[8]} * (r0[cclamp(x - 4)] + r0[cclamp(x + 4)]) +
                    int64_t{c[9]} * r0[x] + 32;
      sum >>= 6;
      d[x] = static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
    };
    int x = first_col;
    for (; x < vx0 && x < x_end; ++x) scalar(x);
    if (narrow) {
      for (; x + 16 <= x_end && x + 15 + 4 <= col_hi; x += 16) {
        __m128i lo = rnd16, hi = rnd16;
        pair16(load16(rm3 + x), load16(rp3 + x), b[0], &lo, &hi);
        pair16(load16(rm2 + x), load16(rp2 + x), b[1], &lo, &hi);
        pair16(load16(rm1 + x - 1), load16(rp1 + x + 1), b[2], &lo, &hi);
        pair16(load16(rm1 + x), load16(rp1 + x), b[3], &lo, &hi);
        pair16(load16(rm1 + x + 1), load16(rp1 + x - 1), b[4], &lo, &hi);
        pair16(load16(r0 + x - 3), load16(r0 + x + 3), b[5], &lo, &hi);
        pair16(load16(r0 + x - 2), load16(r0 + x + 2), b[6], &lo, &hi);
        pair16(load16(r0 + x - 1), load16(r0 + x + 1), b[7], &lo, &hi);
        pair16(load16(r0 + x - 4), load16(r0 + x + 4), b[8], &lo, &hi);
        pair16(load16(r0 + x), zero, b[9], &lo, &hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                         _mm_packus_epi16(_mm_srai_epi16(lo, 6), _mm_srai_epi16(hi, 6)));
      }
    }
    for (; x + 8 <= x_end && x + 7 + 4 <= col_hi; x += 8) {
      __m128i lo = rnd, hi = rnd;
      const __m128i s0 = load8w(r0 + x);
      madd2(_mm_add_epi16(load8w(rm3 + x), load8w(rp3 + x)),
            _mm_add_epi16(load8w(rm2 + x), load8w(rp2 + x)), k01, &lo, &hi);
      madd2(_mm_add_epi16(load8w(rm1 + x - 1), load8w(rp1 + x + 1)),
            _mm_add_epi16(load8w(rm1 + x), load8w(rp1 + x)), k23, &lo, &hi);
      madd2(_mm_add_epi16(load8w(rm1 + x + 1), load8w(rp1 + x - 1)),
            _mm_add_epi16(load8w(r0 + x - 3), load8w(r0 + x + 3)), k45, &lo, &hi);
      madd2(_mm_add_epi16(load8w(r0 + x - 2), load8w(r0 + x + 2)),
            _mm_add_epi16(load8w(r0 + x - 1), load8w(r0 + x + 1)), k67, &lo, &hi);
      madd2(_mm_add_epi16(load8w(r0 + x - 4), load8w(r0 + x + 4)), s0, k89, &lo, &hi);
      const __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(v, v));
    }
    for (; x < x_end; ++x) scalar(x);
  }
}

namespace {

// How the vector block filter may run a set of coefficients.
enum class AlfPath { kBytes, kWords, kPortable };

// Bytes: every coefficient is a signed byte and 255 times the sum of the positive ones (each
// symmetric pair counted twice), and of the negative ones, fits 16 bits: no partial sum leaves
// 16 bits, so sixteen outputs at a time multiply the samples as bytes. Words: every
// coefficient fits 16 bits; symmetric pairs are summed in 16 bits and multiplied into 32.
AlfPath alf_path(const int32_t* c) {
  // In 64 bits: the sums are formed before the checks below refuse coefficients anywhere in the
  // 32-bit range.
  int64_t pos = c[9] > 0 ? c[9] : 0, neg = c[9] < 0 ? -int64_t{c[9]} : 0;
  bool bytes = c[9] >= -128 && c[9] <= 127, words = c[9] >= -32768 && c[9] <= 32767;
  for (int i = 0; i < 9; ++i) {
    if (c[i] > 0) pos += 2 * int64_t{c[i]};
    else neg -= 2 * int64_t{c[i]};
    bytes &= c[i] >= -128 && c[i] <= 127;
    words &= c[i] >= -32768 && c[i] <= 32767;
  }
  if (bytes && 255 * pos <= 32767 && 255 * neg <= 32768) return AlfPath::kBytes;
  return words ? AlfPath::kWords : AlfPath::kPortable;
}

// c * (a + b) for sixteen byte lanes of a and b (cc: the coefficient in both bytes of every
// 16-bit lane), lanes 0-7 and 8-15.
inline __m128i pair_lo(__m128i a, __m128i b, __m128i cc) {
  return _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), cc);
}
inline __m128i pair_hi(__m128i a, __m128i b, __m128i cc) {
  return _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), cc);
}

// Byte-path coefficients: the current row's taps in even/odd lanes, the other rows' taps as
// symmetric pairs, and the taps of the rows above and below in even/odd lanes (see bytes16).
struct ByteCoeffs {
  __m128i even[5], odd[5], pairs[5];
  // Row above: {c2, c3}, or {c3, c4} without c2; row below: {c4, c3}, or {c3, c2} without c4.
  __m128i above, below;
  // {c8, c8}: the outer taps as a mirrored pair (see bytes16 without c5).
  __m128i outer;
};

ByteCoeffs byte_coeffs(const int32_t* c) {
  return {{coeff_bytes(c[8], c[5]), coeff_bytes(c[6], c[7]), coeff_bytes(c[9], c[7]), coeff_bytes(c[6], c[5]),
           coeff_bytes(c[8], 0)},
          {coeff_bytes(0, c[8]), coeff_bytes(c[5], c[6]), coeff_bytes(c[7], c[9]), coeff_bytes(c[7], c[6]),
           coeff_bytes(c[5], c[8])},
          {coeff_bytes(c[0], c[0]), coeff_bytes(c[1], c[1]), coeff_bytes(c[2], c[2]), coeff_bytes(c[3], c[3]),
           coeff_bytes(c[4], c[4])},
          c[2] ? coeff_bytes(c[2], c[3]) : coeff_bytes(c[3], c[4]),
          c[4] ? coeff_bytes(c[4], c[3]) : coeff_bytes(c[3], c[2]),
          coeff_bytes(c[8], c[8])};
}

// The value v in a register from here on: the compiler then multiplies by it there instead of
// loading it again from memory for every multiply (with sixteen registers it folds the load
// into each one), which lets one load of a coefficient serve several steps.
inline __m128i pinned(__m128i v) {
  __asm__("" : "+x"(v));
  return v;
}

// N steps of sixteen outputs, at s + 16 j (the source sample of output 0; rows `ss` apart) into
// d + 16 j, each coefficient read once for all N.
// The current row's nine taps need no byte interleaving: a 16-byte load at column offset o
// holds, in 16-bit lane j, the samples o + 2j and o + 2j + 1, which are the taps o and o + 1 of
// output 2j and the taps o - 1 and o of output 2j + 1; five loads (o = -4, -2, 0, 2, 4), each
// multiplied once by an even-output and once by an odd-output coefficient pair, give the
// row's sums of the even and of the odd outputs, which one word interleave puts in order.
// Each of the other rows' five coefficients multiplies two mirrored taps, interleaved as
// bytes; Pairs has bit k set when coefficient k (0-4) is not zero: zero ones are left out.
// When c3 and one of c2 and c4 are not zero, the rows above and below go into the even and odd
// sums as the current row does, with no byte interleaving: output 2j takes taps 2j-1, 2j of the
// row above (c2, c3), which are lane j of the load at -1, or taps 2j, 2j+1 (c3, c4), lane j of
// the load at 0; output 2j+1 the same one byte on; the row below mirrors it. Four multiplies
// and no interleaving in place of four of each. (With all three, the six multiplies of the
// mirrored pairs cost less than the eight of this form.)
// The even outputs' product with the load at +4 takes c8 alone ({c8, 0}), and so does the odd
// outputs' with the load at -4 ({0, c8}): with c8 zero (Outer false) both are left out.
// With c5 zero (Mid false) the loads at -4 and +4 serve only c8 (the taps at -3 and +3, their
// other halves, are zero): the current row takes the three loads at -2, 0 and 2 (six multiplies)
// and c8, if not zero, multiplies its two taps interleaved as bytes as the other rows' pairs do
// (two multiplies and two interleaves in place of four multiplies).
// The sums are exact in any order: no partial sum leaves 16 bits (see alf_path).
// The loop is bound by loads: with one step at a time the coefficients do not fit the registers
// beside the sums and are loaded for each multiply, two loads per output. N steps share each
// coefficient load: about 1.1 loads per output with two, 0.95 with four. Each sum is pinned to its
// register after each add, which keeps the compiler from regrouping the additions into trees
// whose partial sums spill.
template <int N, unsigned Pairs, bool Outer, bool Mid, bool Aligned>
__attribute__((always_inline)) inline void bytes16(const uint8_t* s, ptrdiff_t ss, uint8_t* d, const ByteCoeffs& k) {
  constexpr bool kC2 = (Pairs & 4) != 0, kC3 = (Pairs & 8) != 0, kC4 = (Pairs & 16) != 0;
  constexpr bool kNearRows = kC3 && kC2 != kC4;
  __m128i e[N], o[N];
  bool started = false;
  // Adds the product of the loads at s + off (step j) and coefficient cc into acc, or starts it.
  auto mul = [&](__m128i* acc, ptrdiff_t off, __m128i cc, bool first) {
    for (int j = 0; j < N; ++j) {
      const __m128i v = _mm_maddubs_epi16(load16(s + 16 * j + off), cc);
      acc[j] = pinned(first ? v : _mm_add_epi16(acc[j], v));
    }
  };
  // The current row's loads at -4 + 2i times the even and odd coefficients.
  auto row = [&](int i, bool even, bool odd) {
    const __m128i ke = pinned(k.even[i]), ko = pinned(k.odd[i]);
    for (int j = 0; j < N; ++j) {
      const __m128i a = load16(s + 16 * j - 4 + 2 * i);
      if (even) e[j] = pinned(started ? _mm_add_epi16(e[j], _mm_maddubs_epi16(a, ke)) : _mm_maddubs_epi16(a, ke));
      if (odd) o[j] = pinned(started ? _mm_add_epi16(o[j], _mm_maddubs_epi16(a, ko)) : _mm_maddubs_epi16(a, ko));
    }
  };
  if constexpr (!Mid) {
    row(1, true, true);
    started = true;
    row(2, true, true);
    row(3, true, true);
  } else if constexpr (Outer) {
    row(0, true, true);
    started = true;
    row(1, true, true);
    row(2, true, true);
    row(3, true, true);
    row(4, true, true);
  } else {
    // c8 zero: the even outputs' load at -4 and the odd outputs' at +4 only.
    mul(e, -4, pinned(k.even[0]), true);
    mul(o, -2, pinned(k.odd[1]), true);
    mul(e, -2, pinned(k.even[1]), false);
    started = true;
    row(2, true, true);
    row(3, true, true);
    row(4, false, true);
  }
  if constexpr (kNearRows) {
    const __m128i above = pinned(k.above), below = pinned(k.below);
    if constexpr (kC2) {
      mul(e, -ss - 1, above, false);
      mul(o, -ss, above, false);
    } else {
      mul(e, -ss, above, false);
      mul(o, -ss + 1, above, false);
    }
    if constexpr (kC4) {
      mul(e, ss - 1, below, false);
      mul(o, ss, below, false);
    } else {
      mul(e, ss, below, false);
      mul(o, ss + 1, below, false);
    }
  }
  __m128i lo[N], hi[N];
  for (int j = 0; j < N; ++j) {
    lo[j] = _mm_unpacklo_epi16(e[j], o[j]);
    hi[j] = _mm_unpackhi_epi16(e[j], o[j]);
  }
  // Vertical pairs (column offset 0) of a step on a 16-byte line: the interleaves read the second
  // row's samples themselves (aligned operands), a few instructions fewer. The last,
  // overlapping step of a row lies off the lines.
  auto pair = [&](ptrdiff_t oa, ptrdiff_t ob, __m128i cc, bool vertical) {
    cc = pinned(cc);
    for (int j = 0; j < N; ++j) {
      const __m128i x = load16(s + 16 * j + oa);
      const __m128i y = Aligned && vertical ? _mm_load_si128(reinterpret_cast<const __m128i*>(s + 16 * j + ob))
                                            : load16(s + 16 * j + ob);
      lo[j] = pinned(_mm_add_epi16(lo[j], pair_lo(x, y, cc)));
      hi[j] = pinned(_mm_add_epi16(hi[j], pair_hi(x, y, cc)));
    }
  };
  if constexpr (!Mid && Outer) pair(-4, 4, k.outer, false);
  if constexpr ((Pairs & 1) != 0) pair(-3 * ss, 3 * ss, k.pairs[0], true);
  if constexpr ((Pairs & 2) != 0) pair(-2 * ss, 2 * ss, k.pairs[1], true);
  if constexpr (!kNearRows) {
    if constexpr (kC2) pair(-ss - 1, ss + 1, k.pairs[2], false);
    if constexpr (kC3) pair(-ss, ss, k.pairs[3], true);
    if constexpr (kC4) pair(-ss + 1, ss - 1, k.pairs[4], false);
  }
  // (sum + 32) >> 6: the rounding multiply by 2^9 keeps the top 16 bits of 2^9 sum + 2^14.
  const __m128i scale = _mm_set1_epi16(1 << 9);
  for (int j = 0; j < N; ++j)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * j),
                     _mm_packus_epi16(_mm_mulhrs_epi16(lo[j], scale), _mm_mulhrs_epi16(hi[j], scale)));
}

// A block on the byte path, four steps at a time (superblock runs are 64 luma or 32 chroma
// samples wide and longer), then two and one. A width that is not a whole number of steps
// ends with a step that overlaps the one before: it recomputes some outputs from the unchanged
// source.
template <unsigned Pairs, bool Outer, bool Mid>
void bytes_block(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, int width, int height,
                 const ByteCoeffs& k) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + y * ss;
    uint8_t* d = dst + y * ds;
    int x = 0;
    for (; x + 64 <= width; x += 64) bytes16<4, Pairs, Outer, Mid, true>(s + x, ss, d + x, k);
    for (; x + 32 <= width; x += 32) bytes16<2, Pairs, Outer, Mid, true>(s + x, ss, d + x, k);
    if (x + 16 <= width) {
      bytes16<1, Pairs, Outer, Mid, true>(s + x, ss, d + x, k);
      x += 16;
    }
    if (x < width) bytes16<1, Pairs, Outer, Mid, false>(s + width - 16, ss, d + width - 16, k);
  }
}

using BytesBlockFn = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int, int, const ByteCoeffs&);

// Form Pairs + 32 when c8 is not zero, + 64 when c5 is zero.
template <unsigned... F>
constexpr std::array<BytesBlockFn, sizeof...(F)> bytes_blocks(std::integer_sequence<unsigned, F...>) {
  return {&bytes_block<F % 32, (F & 32) != 0, (F & 64) == 0>...};
}

// One form for every set of zero coefficients among c0..c4, with c8 and c5 zero or not.
constexpr auto kBytesBlocks = bytes_blocks(std::make_integer_sequence<unsigned, 128>());

// A block off 16-byte lines on the byte path: tiles of it (with the rows and columns their taps
// read) are copied onto lines first. A last tile narrower than one step is widened to one step
// leftwards, which recomputes some outputs from the unchanged source.
void bytes_block_off_lines(BytesBlockFn fn, const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, int width,
                           int height, const ByteCoeffs& k) {
  constexpr int kTileW = 128, kTileH = 32, kPitch = kTileW + 32;  // the tile's column 0 at 16
  alignas(16) uint8_t tile[(kTileH + 6) * kPitch];
  for (int y = 0; y < height; y += kTileH) {
    const int h = height - y < kTileH ? height - y : kTileH;
    for (int x = 0; x < width; x += kTileW) {
      int x0 = x, w = width - x < kTileW ? width - x : kTileW;
      if (w < 16) {
        x0 = width - 16;
        w = 16;
      }
      for (int r = -3; r < h + 3; ++r)
        std::memcpy(tile + (r + 3) * kPitch + 12, src + (y + r) * ss + x0 - 4, static_cast<size_t>(w) + 8);
      fn(tile + 3 * kPitch + 16, kPitch, dst + y * ds + x0, ds, w, h, k);
    }
  }
}

// Eight outputs at s into d with 16-bit coefficients, pair sums multiplied into 32 bits.
__attribute__((always_inline)) inline void words8(const uint8_t* s, ptrdiff_t ss, uint8_t* d, const __m128i* k) {
  const uint8_t* m1 = s - ss;
  const uint8_t* p1 = s + ss;
  const __m128i rnd = _mm_set1_epi32(32);
  __m128i lo = rnd, hi = rnd;
  madd2(_mm_add_epi16(load8w(s - 3 * ss), load8w(s + 3 * ss)),
        _mm_add_epi16(load8w(s - 2 * ss), load8w(s + 2 * ss)), k[0], &lo, &hi);
  madd2(_mm_add_epi16(load8w(m1 - 1), load8w(p1 + 1)), _mm_add_epi16(load8w(m1), load8w(p1)),
        k[1], &lo, &hi);
  madd2(_mm_add_epi16(load8w(m1 + 1), load8w(p1 - 1)), _mm_add_epi16(load8w(s - 3), load8w(s + 3)),
        k[2], &lo, &hi);
  madd2(_mm_add_epi16(load8w(s - 2), load8w(s + 2)), _mm_add_epi16(load8w(s - 1), load8w(s + 1)),
        k[3], &lo, &hi);
  madd2(_mm_add_epi16(load8w(s - 4), load8w(s + 4)), load8w(s), k[4], &lo, &hi);
  const __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
}

}  // namespace

void svac2dec_alf_block_sse4(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                             ptrdiff_t dst_stride, int width, int height, const int32_t* c) {
  if (width <= 0 || height <= 0) return;
  const AlfPath path = alf_path(c);
  // Blocks narrower than one step, and coefficients beyond 16 bits, take the portable filter.
  // The word path, like the byte path, ends a width that is not a whole number of steps with a
  // step that overlaps the one before.
  if (path == AlfPath::kBytes && width >= 16) {
    unsigned pairs = 0;
    for (int i = 0; i < 5; ++i) pairs |= (c[i] != 0 ? 1u : 0u) << i;
    if (c[8] != 0) pairs |= 32;
    if (c[5] == 0) pairs |= 64;
    // The byte path reads rows on 16-byte lines (the picture pass's band copy is laid out so).
    const bool lines = ((reinterpret_cast<uintptr_t>(src) | static_cast<uintptr_t>(src_stride)) & 15) == 0;
    if (lines)
      kBytesBlocks[pairs](src, src_stride, dst, dst_stride, width, height, byte_coeffs(c));
    else
      bytes_block_off_lines(kBytesBlocks[pairs], src, src_stride, dst, dst_stride, width, height, byte_coeffs(c));
    return;
  }
  if (path != AlfPath::kPortable && width >= 8) {
    const __m128i k[5] = {pair_coeffs(c[0], c[1]), pair_coeffs(c[2], c[3]), pair_coeffs(c[4], c[5]),
                          pair_coeffs(c[6], c[7]), pair_coeffs(c[8], c[9])};
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * src_stride;
      uint8_t* d = dst + y * dst_stride;
      int x = 0;
      for (; x + 8 <= width; x += 8) words8(s + x, src_stride, d + x, k);
      if (x < width) words8(s + width - 8, src_stride, d + width - 8, k);
    }
    return;
  }
  svac2dec_alf_block_c(src, src_stride, dst, dst_stride, width, height, c);
}
