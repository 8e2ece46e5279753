// Vector forms of the unscaled convolution kernels. Products and sums are formed in 32-bit
// lanes (pairs of taps by multiply-add), so every result equals the portable kernels'.
#include <immintrin.h>

#include <cstdio>
#include <cstring>

#include "svac2dec_dsp.h"

namespace {

inline __m128i load4(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void store4(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  memcpy(p, &x, 4);
}
inline __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Reference rows lie a picture stride apart, too far for the hardware to follow: each kernel
// asks for the row it will read kAhead rows later (n bytes from p; a hint, never a fault).
constexpr int kAhead = 14;
inline void prefetch_row(const uint8_t* p, int n) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
  if (n > 64) _mm_prefetch(reinterpret_cast<const char*>(p + 64), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(p + n - 1), _MM_HINT_T0);
}

// Tap pairs (k, k + 1) for k = 0, 2, 4, 6 as 32-bit lanes for multiply-add.
struct TapPairs {
  __m128i p[4];
  TapPairs() = default;
  explicit TapPairs(const int16_t* taps) {
    for (int k = 0; k < 4; ++k)
      p[k] = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(taps[2 * k])) |
                            (static_cast<int32_t>(taps[2 * k + 1]) << 16));
  }
};

// 8-tap sums of eight consecutive outputs whose tap k reads `src + k * step` (8 bytes each).
inline void sums8(const uint8_t* src, ptrdiff_t step, const TapPairs& t, __m128i* lo,
                  __m128i* hi) {
  __m128i acc_lo = _mm_setzero_si128(), acc_hi = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i a = _mm_cvtepu8_epi16(load8(src + (2 * k) * step));
    const __m128i b = _mm_cvtepu8_epi16(load8(src + (2 * k + 1) * step));
    acc_lo = _mm_add_epi32(acc_lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), t.p[k]));
    acc_hi = _mm_add_epi32(acc_hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), t.p[k]));
  }
  *lo = acc_lo;
  *hi = acc_hi;
}

// Four outputs (4 bytes per tap).
inline __m128i sums4(const uint8_t* src, ptrdiff_t step, const TapPairs& t) {
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i a = _mm_cvtepu8_epi16(load4(src + (2 * k) * step));
    const __m128i b = _mm_cvtepu8_epi16(load4(src + (2 * k + 1) * step));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), t.p[k]));
  }
  return acc;
}

inline __m128i round7(__m128i v) {
  return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(64)), 7);
}

constexpr int kMaxRows = 128 + 7;

// The 2D form keeps the horizontal sums unrounded. Each sum lies within 255 times the
// kernel's positive and negative tap sums; moved by the middle of that range it fits 16
// bits, and since the vertical taps add up to 128 the bias comes back as bias * 128. The
// vertical pass then multiplies pairs of rows by pairs of taps in 16 bits (exact), and the
// result equals the 32-bit form.
struct Bias16 {
  int32_t bias = 0;
  bool ok = false;
};

// Horizontal taps as four byte pairs for byte multiply-add: taps 3 and 7, 4 and 0, 2 and 5,
// 1 and 6, so that the large middle taps pair with small outer ones. Usable when every tap is
// a signed byte and each pair's magnitudes add up to at most 128: 255 times that stays within
// 16 bits, so no pair's product saturates.
constexpr int kPair[4][2] = {{3, 7}, {4, 0}, {2, 5}, {1, 6}};
// Both taps signed bytes whose magnitudes add up to at most 128.
constexpr bool pair_fits_bytes(int ta, int tb) {
  return ta >= -128 && ta <= 127 && tb >= -128 && tb <= 127 && (ta < 0 ? -ta : ta) + (tb < 0 ? -tb : tb) <= 128;
}
struct BytePairs {
  __m128i shuf[4];       // source bytes 0-15 in place
  __m128i shuf_last[4];  // bytes 0-7, then bytes 7-14 (a row's last eight outputs)
  __m128i shuf4[4];      // bytes 0-7, then bytes 3-10 (four outputs)
  __m128i taps[4];
  bool ok = false;
};
inline __m128i shuffle_mask(int a, int b, int high_shift) {
  // Output j takes bytes j + a and j + b; a byte i >= 8 sits at i + high_shift.
  alignas(16) int8_t m[16];
  for (int j = 0; j < 8; ++j) {
    const int ia = j + a, ib = j + b;
    m[2 * j] = static_cast<int8_t>(ia < 8 ? ia : ia + high_shift);
    m[2 * j + 1] = static_cast<int8_t>(ib < 8 ? ib : ib + high_shift);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}
inline BytePairs byte_pairs(const int16_t* hx) {
  BytePairs p;
  p.ok = true;
  for (int k = 0; k < 4; ++k) {
    const int a = kPair[k][0], b = kPair[k][1];
    const int ta = hx[a], tb = hx[b];
    if (!pair_fits_bytes(ta, tb)) p.ok = false;
    p.shuf[k] = shuffle_mask(a, b, 0);
    p.shuf_last[k] = shuffle_mask(a, b, 1);
    p.shuf4[k] = shuffle_mask(a, b, 5);
    p.taps[k] = _mm_set1_epi16(static_cast<int16_t>((ta & 0xFF) | ((tb & 0xFF) << 8)));
  }
  return p;
}

// Bytes 0-7 of `lo` in the low half, bytes 0-7 of `hi` in the high half.
inline __m128i load_halves(const uint8_t* lo, const uint8_t* hi) {
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(load8(lo)), reinterpret_cast<const double*>(hi)));
}

// The four pair products of the source bytes `v` laid out as `shuf` expects, less `sub`.
__attribute__((always_inline)) inline __m128i pair_products(__m128i v, const __m128i* shuf, const __m128i* taps, __m128i sub) {
  const __m128i p0 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, shuf[0]), taps[0]);
  const __m128i p1 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, shuf[1]), taps[1]);
  const __m128i p2 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, shuf[2]), taps[2]);
  const __m128i p3 = _mm_maddubs_epi16(_mm_shuffle_epi8(v, shuf[3]), taps[3]);
  return _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(p0, p1), sub), _mm_add_epi16(p2, p3));
}

// Eight horizontal sums less the bias; the outputs read s[0..14]. `last` marks the row's last
// eight outputs, after which byte 15 may not be readable: bytes 7-14 then come from a second
// 8-byte load into the high half. The four pair products and the bias are added in wrapping
// 16-bit lanes: the true value h - bias lies within 16 bits, so the wrapped sum is exactly it.
__attribute__((always_inline)) inline __m128i byte_pair_sums(const uint8_t* s, const BytePairs& p, __m128i bias16, bool last) {
  if (last) return pair_products(load_halves(s, s + 7), p.shuf_last, p.taps, bias16);
  return pair_products(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), p.shuf, p.taps, bias16);
}

// Four horizontal sums less the bias in the low half; the outputs read s[0..10].
__attribute__((always_inline)) inline __m128i byte_pair_sums4(const uint8_t* s, const BytePairs& p, __m128i bias16) {
  return pair_products(load_halves(s, s + 3), p.shuf4, p.taps, bias16);
}

// Four outputs of each of two planes at once (one plane's in the low half, the other's in the
// high half): bytes 0-7 of both rows in one register and bytes 3-10 in another, the taps in
// the pairs 3 and 7, 4 and 0, 1 and 2, 5 and 6, each pair's bytes within one of the two. The
// same conditions as BytePairs keep every pair's product within 16 bits.
constexpr int kUvPair[4][2] = {{3, 7}, {4, 0}, {1, 2}, {5, 6}};
struct UvPairs {
  __m128i shuf[4];
  __m128i taps[4];
  bool ok = false;
};
inline UvPairs uv_pairs(const int16_t* hx) {
  UvPairs p;
  p.ok = true;
  for (int k = 0; k < 4; ++k) {
    const int a = kUvPair[k][0], b = kUvPair[k][1];
    const int ta = hx[a], tb = hx[b];
    if (!pair_fits_bytes(ta, tb)) p.ok = false;
    // Pairs 0 and 3 read the register of bytes 3-10, pairs 1 and 2 that of bytes 0-7.
    const int from = (k == 0 || k == 3) ? 3 : 0;
    alignas(16) int8_t m[16];
    for (int j = 0; j < 8; ++j) {
      const int half = j < 4 ? 0 : 8, jj = j & 3;
      m[2 * j] = static_cast<int8_t>(half + jj + a - from);
      m[2 * j + 1] = static_cast<int8_t>(half + jj + b - from);
    }
    p.shuf[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    p.taps[k] = _mm_set1_epi16(static_cast<int16_t>((ta & 0xFF) | ((tb & 0xFF) << 8)));
  }
  return p;
}

// Four horizontal sums less the bias of a row of each plane (u's in lanes 0-3, v's in lanes
// 4-7); the outputs read u[0..10] and v[0..10].
__attribute__((always_inline)) inline __m128i uv_pair_sums4(const uint8_t* u, const uint8_t* v, const UvPairs& p,
                                                            __m128i sub) {
  const __m128i x = load_halves(u, v), y = load_halves(u + 3, v + 3);
  const __m128i p0 = _mm_maddubs_epi16(_mm_shuffle_epi8(y, p.shuf[0]), p.taps[0]);
  const __m128i p1 = _mm_maddubs_epi16(_mm_shuffle_epi8(x, p.shuf[1]), p.taps[1]);
  const __m128i p2 = _mm_maddubs_epi16(_mm_shuffle_epi8(x, p.shuf[2]), p.taps[2]);
  const __m128i p3 = _mm_maddubs_epi16(_mm_shuffle_epi8(y, p.shuf[3]), p.taps[3]);
  return _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(p0, p1), sub), _mm_add_epi16(p2, p3));
}

// Four bytes of each plane's row side by side.
inline __m128i load_uv4(const uint8_t* u, const uint8_t* v) { return _mm_unpacklo_epi32(load4(u), load4(v)); }
// Bytes 0-3 of px to u, bytes 4-7 to v.
inline void store_uv4(uint8_t* u, uint8_t* v, __m128i px) {
  store4(u, px);
  store4(v, _mm_srli_si128(px, 4));
}

// Taps k and k + 1 (k = 0, 2, 4, 6) as byte pairs, for rows interleaved in order. Byte
// multiply-add cannot saturate when each pair's positive taps and its negative taps add up to
// at most 128 in magnitude: 255 times either stays within 16 bits.
struct AdjacentPairs {
  __m128i taps[4];
  bool ok = false;
};
inline AdjacentPairs adjacent_pairs(const int16_t* taps) {
  AdjacentPairs p;
  p.ok = true;
  for (int k = 0; k < 4; ++k) {
    const int a = taps[2 * k], b = taps[2 * k + 1];
    const int pos = (a > 0 ? a : 0) + (b > 0 ? b : 0), neg = (a < 0 ? -a : 0) + (b < 0 ? -b : 0);
    if (a < -128 || a > 127 || b < -128 || b > 127 || pos > 128 || neg > 128) p.ok = false;
    p.taps[k] = _mm_set1_epi16(static_cast<int16_t>((a & 0xFF) | ((b & 0xFF) << 8)));
  }
  return p;
}

// A one-dimensional pass in 16 bits: the sum h of eight taps less a base B, a multiple of
// 128 near the middle of h's range, plus the rounding 64 stays within 16 bits, and then
// (h + 64) >> 7 = ((h - B + 64) >> 7) + B / 128 exactly. `ok` when that range check and the
// byte-pair conditions hold.
struct Pass16 {
  BytePairs bp;
  UvPairs uv;
  AdjacentPairs adj;
  __m128i sub;   // B - 64 in every 16-bit lane
  __m128i add;   // B / 128
  bool ok = false;
  bool range_ok = false;  // the 16-bit range condition alone
};
inline Pass16 pass16(const int16_t* taps) {
  Pass16 p;
  p.bp = byte_pairs(taps);
  p.uv = uv_pairs(taps);
  int pos = 0, neg = 0;
  for (int k = 0; k < 8; ++k) (taps[k] > 0 ? pos : neg) += taps[k];
  const int32_t lo = 255 * neg, hi = 255 * pos;
  const int32_t base = ((lo + hi) / 2 / 128) * 128;
  p.sub = _mm_set1_epi16(static_cast<int16_t>(base - 64));
  p.add = _mm_set1_epi16(static_cast<int16_t>(base / 128));
  p.adj = adjacent_pairs(taps);
  p.range_ok = hi - base + 64 <= 32767 && lo - base + 64 >= -32768 && base - 64 >= -32768 && base - 64 <= 32767;
  p.ok = p.bp.ok && p.range_ok;
  return p;
}

// Everything the kernels derive from one row of taps.
struct TapSetup {
  TapPairs tp;
  Pass16 p16;  // p16.bp: the byte pairs
  int32_t pos = 0, neg = 0, sum = 0, abs = 0;
  // As the horizontal row of the 2D form: the bias of its sums (the middle of their range)
  // and whether the biased sums fit 16 bits. As the vertical row: whether its taps add up to
  // 128 and stay small enough for the 16-bit pairs' multiply-adds.
  int32_t bias = 0;
  bool h16 = false, v16 = false;
  // The same with the bias moved to the nearest value of 64 modulo 128 (so that the 2D
  // rounding 8192 + 128 * bias is a whole multiple of 16384), and whether the sums fit 16 bits
  // around it.
  int32_t bias_r = 0;
  bool h16_r = false;
};
inline TapSetup make_setup(const int16_t* taps) {
  TapSetup s;
  s.tp = TapPairs(taps);
  s.p16 = pass16(taps);
  for (int k = 0; k < 8; ++k) {
    (taps[k] > 0 ? s.pos : s.neg) += taps[k];
    s.sum += taps[k];
    s.abs += taps[k] < 0 ? -taps[k] : taps[k];
  }
  const int32_t lo = 255 * s.neg, hi = 255 * s.pos;
  s.bias = (lo + hi) / 2;
  s.h16 = hi - s.bias <= 32767 && s.bias - lo <= 32767;
  s.v16 = s.sum == 128 && s.abs <= 4096;
  const int32_t d = (((s.bias - 64) % 128) + 128) % 128;
  s.bias_r = d < 64 ? s.bias - d : s.bias + (128 - d);
  s.h16_r = hi - s.bias_r <= 32767 && s.bias_r - lo <= 32767;
  return s;
}

// The set-ups of the decoder's kernels, made once; other taps are set up per call.
constexpr int kKernels = 5;
struct SetupTable {
  uintptr_t base[kKernels];
  TapSetup s[kKernels][16];
};
const SetupTable& setup_table() {
  static const SetupTable* table = [] {
    auto* t = new SetupTable;
    for (int k = 0; k < kKernels; ++k) {
      const svac2dec_interp_kernel* kern = svac2dec_get_filter_kernel(k);
      t->base[k] = reinterpret_cast<uintptr_t>(kern);
      for (int ph = 0; ph < 16; ++ph) t->s[k][ph] = make_setup(kern[ph]);
    }
    return t;
  }();
  return *table;
}
// The set-ups of the 16 rows of `filter` when it is one of the decoder's kernels, else null.
__attribute__((always_inline)) inline const TapSetup* table_rows(const svac2dec_interp_kernel* filter) {
  const SetupTable& t = setup_table();
  const uintptr_t a = reinterpret_cast<uintptr_t>(filter);
  for (int k = 0; k < kKernels; ++k)
    if (a == t.base[k]) return t.s[k];
  return nullptr;
}
// Eight or sixteen outputs from their h - B + 64 values.
inline __m128i finish16(__m128i acc_lo, __m128i acc_hi, const Pass16& p) {
  return _mm_packus_epi16(_mm_add_epi16(_mm_srai_epi16(acc_lo, 7), p.add),
                          _mm_add_epi16(_mm_srai_epi16(acc_hi, 7), p.add));
}

// Vertical h - B + 64 of eight columns: taps pair rows by the byte-pair order.
inline __m128i vertical_pairs8(const uint8_t* s, ptrdiff_t stride, const Pass16& p) {
  auto rows = [&](int a, int b) { return _mm_unpacklo_epi8(load8(s + a * stride), load8(s + b * stride)); };
  const __m128i* t = p.bp.taps;
  return _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_maddubs_epi16(rows(3, 7), t[0]),
                                                   _mm_maddubs_epi16(rows(4, 0), t[1])),
                                     p.sub),
                       _mm_add_epi16(_mm_maddubs_epi16(rows(2, 5), t[2]), _mm_maddubs_epi16(rows(1, 6), t[3])));
}

inline void vertical_pairs16(const uint8_t* s, ptrdiff_t stride, const Pass16& p, __m128i* lo, __m128i* hi) {
  auto row = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * stride)); };
  const __m128i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  const __m128i r4 = row(4), r5 = row(5), r6 = row(6), r7 = row(7);
  const __m128i* t = p.bp.taps;
  const __m128i l = _mm_add_epi16(
      _mm_sub_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(r3, r7), t[0]),
                                  _mm_maddubs_epi16(_mm_unpacklo_epi8(r4, r0), t[1])),
                    p.sub),
      _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(r2, r5), t[2]),
                    _mm_maddubs_epi16(_mm_unpacklo_epi8(r1, r6), t[3])));
  const __m128i h = _mm_add_epi16(
      _mm_sub_epi16(_mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(r3, r7), t[0]),
                                  _mm_maddubs_epi16(_mm_unpackhi_epi8(r4, r0), t[1])),
                    p.sub),
      _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(r2, r5), t[2]),
                    _mm_maddubs_epi16(_mm_unpackhi_epi8(r1, r6), t[3])));
  *lo = l;
  *hi = h;
}

// One-dimensional pass by byte pairs over the columns it can take in eights; returns the
// first column left to the 32-bit pass. Horizontal when `step` is 1.
template <bool kAvg>
int pass16_columns(const uint8_t* s, ptrdiff_t step, uint8_t* d, const Pass16& p, int w) {
  int c = 0;
  if (step == 1) {
    // Sixteen outputs a step; a row's last eight read no byte past its reach.
    for (; c + 24 <= w; c += 16) {
      __m128i px = finish16(byte_pair_sums(s + c, p.bp, p.sub, false),
                            byte_pair_sums(s + c + 8, p.bp, p.sub, false), p);
      if (kAvg) px = _mm_avg_epu8(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + c)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), px);
    }
    if (c + 16 <= w) {
      __m128i px = finish16(byte_pair_sums(s + c, p.bp, p.sub, false),
                            byte_pair_sums(s + c + 8, p.bp, p.sub, true), p);
      if (kAvg) px = _mm_avg_epu8(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + c)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), px);
      c += 16;
    } else if (c + 8 <= w) {
      const __m128i acc = byte_pair_sums(s + c, p.bp, p.sub, true);
      __m128i px = finish16(acc, acc, p);
      if (kAvg) px = _mm_avg_epu8(px, load8(d + c));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + c), px);
      c += 8;
    }
    return c;
  }
  for (; c + 16 <= w; c += 16) {
    __m128i lo, hi;
    vertical_pairs16(s + c, step, p, &lo, &hi);
    __m128i px = finish16(lo, hi, p);
    if (kAvg) px = _mm_avg_epu8(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + c)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), px);
  }
  for (; c + 8 <= w; c += 8) {
    const __m128i acc = vertical_pairs8(s + c, step, p);
    __m128i px = finish16(acc, acc, p);
    if (kAvg) px = _mm_avg_epu8(px, load8(d + c));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + c), px);
  }
  return c;
}

// One pass of 8-tap filtering: `step` is the distance between taps (1 horizontally, the
// stride vertically); src addresses tap 0 of output (0, 0).
template <bool kAvg>
void filter_pass(const uint8_t* src, ptrdiff_t src_stride, ptrdiff_t step, uint8_t* dst,
                 ptrdiff_t dst_stride, const TapSetup& S, const int16_t* taps, int w, int h) {
  const TapPairs& t = S.tp;
  const Pass16& p16 = S.p16;
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + r * src_stride;
    uint8_t* d = dst + r * dst_stride;
    if (step == 1) prefetch_row(s + kAhead * src_stride, w + 7);
    else prefetch_row(s + (kAhead + 7) * src_stride, w);
    int c = p16.ok ? pass16_columns<kAvg>(s, step, d, p16, w) : 0;
    for (; c + 8 <= w; c += 8) {
      __m128i lo, hi;
      sums8(s + c, step, t, &lo, &hi);
      const __m128i w16 = _mm_packs_epi32(round7(lo), round7(hi));
      __m128i px = _mm_packus_epi16(w16, w16);
      if (kAvg) px = _mm_avg_epu8(px, load8(d + c));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + c), px);
    }
    for (; c + 4 <= w; c += 4) {
      const __m128i v = round7(sums4(s + c, step, t));
      const __m128i w16 = _mm_packs_epi32(v, v);
      __m128i px = _mm_packus_epi16(w16, w16);
      if (kAvg) px = _mm_avg_epu8(px, load4(d + c));
      store4(d + c, px);
    }
    for (; c < w; ++c) {
      int sum = 0;
      for (int k = 0; k < 8; ++k) sum += taps[k] * s[c + k * step];
      int v = (sum + 64) >> 7;
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      d[c] = static_cast<uint8_t>(kAvg ? (d[c] + v + 1) >> 1 : v);
    }
  }
}

// The vertical one-dimensional pass for the decoder's block widths (W = 4 to 64) and heights
// that are multiples of four: row pairs interleaved by bytes and multiplied by adjacent tap
// pairs, the even and the odd output rows each a chain that keeps its last three pairs and
// forms one new pair per row (the 2D kernel's vertical walk on bytes). `src` addresses tap 0
// of output (0, 0); the sums are those of pass16_columns, so the result is the portable one.
// kUV (W = 8): two 4-wide blocks, src / dst and src2 / dst2, in the halves of each strip.
template <bool kAvg, int W, bool kUV = false>
void vertical_fixed(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                    const Pass16& p, int h, const uint8_t* src2 = nullptr, uint8_t* dst2 = nullptr) {
  static_assert(!kUV || W == 8, "two planes of four");
  const __m128i* tp = p.adj.taps;
  constexpr int kStrip = W >= 16 ? 16 : W;
  for (int c = 0; c < W; c += kStrip) {
    for (int r0 = 0; r0 < 2; ++r0) {
      const uint8_t* s = src + r0 * src_stride + c;
      uint8_t* d = dst + r0 * dst_stride + c;
      const uint8_t* s2 = kUV ? src2 + r0 * src_stride : nullptr;
      uint8_t* d2 = kUV ? dst2 + r0 * dst_stride : nullptr;
      // The first chain of the first strip reads every row: it asks for the rows ahead.
      const bool ahead = c == 0 && r0 == 0;
      auto pair = [&](int row, __m128i& lo, __m128i& hi) {
        const uint8_t* a = s + row * src_stride;
        if constexpr (kUV) {
          const uint8_t* a2 = s2 + row * src_stride;
          lo = _mm_unpacklo_epi8(load_uv4(a, a2), load_uv4(a + src_stride, a2 + src_stride));
          hi = lo;
        } else if constexpr (kStrip == 16) {
          const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
          const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + src_stride));
          lo = _mm_unpacklo_epi8(x, y);
          hi = _mm_unpackhi_epi8(x, y);
        } else if constexpr (kStrip == 8) {
          lo = _mm_unpacklo_epi8(load8(a), load8(a + src_stride));
          hi = lo;
        } else {
          lo = _mm_unpacklo_epi8(load4(a), load4(a + src_stride));
          hi = lo;
        }
      };
      // Output row `row` (0 or 2 past s) from the pairs p0..p2 and the new pair p3.
      auto out = [&](int row, const __m128i& l0, const __m128i& h0, const __m128i& l1, const __m128i& h1,
                     const __m128i& l2, const __m128i& h2, __m128i& l3, __m128i& h3) {
        if (ahead) {
          if constexpr (kUV) {
            prefetch_row(s + (row + 6 + kAhead) * src_stride, 4);
            prefetch_row(s2 + (row + 6 + kAhead) * src_stride, 4);
          } else {
            prefetch_row(s + (row + 6 + kAhead) * src_stride, W);
          }
        }
        pair(row + 6, l3, h3);
        asm("" : "+r"(tp));
        const __m128i t0 = tp[0], t1 = tp[1], t2 = tp[2], t3 = tp[3];
        uint8_t* dr = d + row * dst_stride;
        const __m128i lo = _mm_add_epi16(
            _mm_sub_epi16(_mm_add_epi16(_mm_maddubs_epi16(l0, t0), _mm_maddubs_epi16(l1, t1)), p.sub),
            _mm_add_epi16(_mm_maddubs_epi16(l2, t2), _mm_maddubs_epi16(l3, t3)));
        if constexpr (kStrip == 16) {
          const __m128i hi = _mm_add_epi16(
              _mm_sub_epi16(_mm_add_epi16(_mm_maddubs_epi16(h0, t0), _mm_maddubs_epi16(h1, t1)), p.sub),
              _mm_add_epi16(_mm_maddubs_epi16(h2, t2), _mm_maddubs_epi16(h3, t3)));
          __m128i px = finish16(lo, hi, p);
          if (kAvg) px = _mm_avg_epu8(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dr)));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dr), px);
        } else {
          (void)h0;
          (void)h1;
          (void)h2;
          __m128i px = finish16(lo, lo, p);
          if constexpr (kUV) {
            uint8_t* dr2 = d2 + row * dst_stride;
            if (kAvg) px = _mm_avg_epu8(px, load_uv4(dr, dr2));
            store_uv4(dr, dr2, px);
          } else if constexpr (kStrip == 8) {
            if (kAvg) px = _mm_avg_epu8(px, load8(dr));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dr), px);
          } else {
            if (kAvg) px = _mm_avg_epu8(px, load4(dr));
            store4(dr, px);
          }
        }
      };
      __m128i la, ha, lb, hb, lc, hc, ld, hd;
      pair(0, la, ha);
      pair(2, lb, hb);
      pair(4, lc, hc);
      for (int n = h >> 3; n > 0; --n) {
        out(0, la, ha, lb, hb, lc, hc, ld, hd);
        out(2, lb, hb, lc, hc, ld, hd, la, ha);
        s += 4 * src_stride;
        d += 4 * dst_stride;
        if constexpr (kUV) s2 += 4 * src_stride, d2 += 4 * dst_stride;
        out(0, lc, hc, ld, hd, la, ha, lb, hb);
        out(2, ld, hd, la, ha, lb, hb, lc, hc);
        s += 4 * src_stride;
        d += 4 * dst_stride;
        if constexpr (kUV) s2 += 4 * src_stride, d2 += 4 * dst_stride;
      }
      if (h & 4) {
        out(0, la, ha, lb, hb, lc, hc, ld, hd);
        out(2, lb, hb, lc, hc, ld, hd, la, ha);
      }
    }
  }
}

// The vertical pass: the fixed-width chains where they apply, else the general pass.
template <bool kAvg>
void vertical_pass(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                   const TapSetup& S, const int16_t* taps, int w, int h) {
  const Pass16& p = S.p16;
  if (p.range_ok && p.adj.ok && (h & 3) == 0 && h > 0) {
    switch (w) {
      case 4: return vertical_fixed<kAvg, 4>(src, src_stride, dst, dst_stride, p, h);
      case 8: return vertical_fixed<kAvg, 8>(src, src_stride, dst, dst_stride, p, h);
      case 16: return vertical_fixed<kAvg, 16>(src, src_stride, dst, dst_stride, p, h);
      case 32: return vertical_fixed<kAvg, 32>(src, src_stride, dst, dst_stride, p, h);
      case 64: return vertical_fixed<kAvg, 64>(src, src_stride, dst, dst_stride, p, h);
      case 128:
        vertical_fixed<kAvg, 64>(src, src_stride, dst, dst_stride, p, h);
        return vertical_fixed<kAvg, 64>(src + 64, src_stride, dst + 64, dst_stride, p, h);
      default: break;
    }
  }
  filter_pass<kAvg>(src, src_stride, src_stride, dst, dst_stride, S, taps, w, h);
}

// The horizontal one-dimensional pass for the decoder's block widths (W = 4 to 64): the
// byte-pair sums of pass16_columns with the row's steps unrolled. `src` addresses tap 0 of
// output (0, 0). kUV (W = 8): two 4-wide blocks, src / dst and src2 / dst2, by UvPairs.
template <bool kAvg, int W, bool kUV = false>
void horizontal_fixed(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                      const Pass16& p, int h, const uint8_t* src2 = nullptr, uint8_t* dst2 = nullptr) {
  static_assert(!kUV || W == 8, "two planes of four");
  for (int r = 0; r < h; ++r, src += src_stride, dst += dst_stride) {
    if constexpr (kUV) {
      prefetch_row(src + kAhead * src_stride, 11);
      prefetch_row(src2 + kAhead * src_stride, 11);
      const __m128i acc = uv_pair_sums4(src, src2, p.uv, p.sub);
      __m128i px = finish16(acc, acc, p);
      if (kAvg) px = _mm_avg_epu8(px, load_uv4(dst, dst2));
      store_uv4(dst, dst2, px);
      src2 += src_stride;
      dst2 += dst_stride;
      continue;
    }
    prefetch_row(src + kAhead * src_stride, W + 7);
    if constexpr (W == 4) {
      const __m128i acc = byte_pair_sums4(src, p.bp, p.sub);
      __m128i px = finish16(acc, acc, p);
      if (kAvg) px = _mm_avg_epu8(px, load4(dst));
      store4(dst, px);
    } else if constexpr (W == 8) {
      const __m128i acc = byte_pair_sums(src, p.bp, p.sub, true);
      __m128i px = finish16(acc, acc, p);
      if (kAvg) px = _mm_avg_epu8(px, load8(dst));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), px);
    } else {
#pragma GCC unroll 4
      for (int c = 0; c < W; c += 16) {
        __m128i px = finish16(byte_pair_sums(src + c, p.bp, p.sub, false),
                              byte_pair_sums(src + c + 8, p.bp, p.sub, c + 16 == W), p);
        if (kAvg) px = _mm_avg_epu8(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + c)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), px);
      }
    }
  }
}

// The even/odd sums: sixteen h - B + 64 values of a row from source bytes s[0..22] by
// adjacent tap pairs, with no byte shuffle: the bytes from offset k pair up as (k + 2i,
// k + 2i + 1), which taps k and k + 1 of output 2i read (k even), or of output 2i + 1 (k odd,
// less one). Loads at offsets 0, 2, 4, 6 give the even outputs, at 1, 3, 5, 7 the odd ones.
// The pair products and `sub` add in wrapping 16-bit lanes: the true sums lie within 16 bits,
// so the wrapped ones are exactly them.
//
// The horizontal pass of widths 16 to 64 by the even/odd sums, the even and the
// odd outputs finished apart and put back in order by one byte shuffle of the packed bytes
// (in place of interleaving the 16-bit sums); two rows a turn, then the odd last row.
template <bool kAvg, int W>
void horizontal_even_odd(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, const Pass16& p,
                         int h) {
  static_assert(W >= 16 && W % 16 == 0, "sixteen outputs a step");
  const __m128i* tp = p.adj.taps;
  // Bytes of outputs 0, 2, .., 14, then 1, 3, .., 15, back in order.
  const __m128i order = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  auto row = [&](const uint8_t* s, uint8_t* d) {
    prefetch_row(s + kAhead * src_stride, W + 7);
#pragma GCC unroll 4
    for (int c = 0; c < W; c += 16) {
      auto m = [&](int k, int pair) {
        return _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c + k)), tp[pair]);
      };
      const __m128i even =
          _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(m(0, 0), m(2, 1)), p.sub), _mm_add_epi16(m(4, 2), m(6, 3)));
      const __m128i odd =
          _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(m(1, 0), m(3, 1)), p.sub), _mm_add_epi16(m(5, 2), m(7, 3)));
      __m128i px = _mm_shuffle_epi8(finish16(even, odd, p), order);
      if (kAvg) px = _mm_avg_epu8(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + c)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), px);
    }
  };
  for (int n = h >> 1; n > 0; --n, src += 2 * src_stride, dst += 2 * dst_stride) {
    row(src, dst);
    row(src + src_stride, dst + dst_stride);
  }
  if (h & 1) row(src, dst);
}

// The horizontal pass: the fixed-width form where it applies, else the general pass.
template <bool kAvg>
void horizontal_pass(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                     const TapSetup& S, const int16_t* taps, int w, int h) {
  const Pass16& p = S.p16;
  if (p.range_ok && p.adj.ok) {
    switch (w) {
      case 16: return horizontal_even_odd<kAvg, 16>(src, src_stride, dst, dst_stride, p, h);
      case 32: return horizontal_even_odd<kAvg, 32>(src, src_stride, dst, dst_stride, p, h);
      case 64: return horizontal_even_odd<kAvg, 64>(src, src_stride, dst, dst_stride, p, h);
      case 128:
        horizontal_even_odd<kAvg, 64>(src, src_stride, dst, dst_stride, p, h);
        return horizontal_even_odd<kAvg, 64>(src + 64, src_stride, dst + 64, dst_stride, p, h);
      default: break;
    }
  }
  if (p.ok) {
    switch (w) {
      case 4: return horizontal_fixed<kAvg, 4>(src, src_stride, dst, dst_stride, p, h);
      case 8: return horizontal_fixed<kAvg, 8>(src, src_stride, dst, dst_stride, p, h);
      case 16: return horizontal_fixed<kAvg, 16>(src, src_stride, dst, dst_stride, p, h);
      case 32: return horizontal_fixed<kAvg, 32>(src, src_stride, dst, dst_stride, p, h);
      case 64: return horizontal_fixed<kAvg, 64>(src, src_stride, dst, dst_stride, p, h);
      default: break;
    }
  }
  filter_pass<kAvg>(src, src_stride, 1, dst, dst_stride, S, taps, w, h);
}

template <bool kAvg>
void filter_2d_16(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                  const TapSetup& SH, const TapSetup& SV, const int16_t* hx, const int16_t* vy, int32_t bias,
                  int w, int h) {
  alignas(16) int16_t temp[kMaxRows * 128];
  const TapPairs& th = SH.tp;
  const BytePairs& bp = SH.p16.bp;
  const int rows = h + 7;
  const uint8_t* s0 = src - 3 * src_stride - 3;
  const __m128i vb = _mm_set1_epi32(bias);
  const __m128i vb16 = _mm_set1_epi16(static_cast<int16_t>(bias));
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = s0 + r * src_stride;
    int16_t* t = temp + r * 128;
    int c = 0;
    prefetch_row(s + kAhead * src_stride, w + 7);
    if (bp.ok) {
      for (; c + 16 <= w; c += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(t + c), byte_pair_sums(s + c, bp, vb16, false));
      if (c + 8 <= w) {
        _mm_store_si128(reinterpret_cast<__m128i*>(t + c), byte_pair_sums(s + c, bp, vb16, true));
        c += 8;
      }
      if (c + 4 <= w) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(t + c), byte_pair_sums4(s + c, bp, vb16));
        c += 4;
      }
    }
    for (; c + 8 <= w; c += 8) {
      __m128i lo, hi;
      sums8(s + c, 1, th, &lo, &hi);
      _mm_store_si128(reinterpret_cast<__m128i*>(t + c),
                      _mm_packs_epi32(_mm_sub_epi32(lo, vb), _mm_sub_epi32(hi, vb)));
    }
    for (; c + 4 <= w; c += 4) {
      const __m128i v = _mm_sub_epi32(sums4(s + c, 1, th), vb);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(t + c), _mm_packs_epi32(v, v));
    }
    for (; c < w; ++c) {
      int32_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += hx[k] * s[c + k];
      t[c] = static_cast<int16_t>(sum - bias);
    }
  }
  const TapPairs& tv = SV.tp;
  const __m128i rnd = _mm_set1_epi32(8192 + bias * 128);
  // Vertical pass by columns of eight. Output row r pairs temp rows (r, r+1), (r+2, r+3),
  // (r+4, r+5), (r+6, r+7); row r + 2 shares three of those pairs, so the even and the odd
  // rows each walk down keeping their interleaved pairs and form one new pair per row.
  int c = 0;
  for (; c + 8 <= w; c += 8) {
    const int16_t* tc = temp + c;
    uint8_t* dc = dst + c;
    // Pair (lo, hi) of temp rows (row, row + 1), interleaved for the multiply-add.
    auto pair = [&](int row, __m128i& lo, __m128i& hi) {
      const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(tc + row * 128));
      const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(tc + (row + 1) * 128));
      lo = _mm_unpacklo_epi16(a, b);
      hi = _mm_unpackhi_epi16(a, b);
    };
    // Output row r from its four pairs; the fourth (rows r + 6, r + 7) is formed here.
    auto out_row = [&](int r, const __m128i& l0, const __m128i& h0, const __m128i& l1, const __m128i& h1,
                       const __m128i& l2, const __m128i& h2, __m128i& l3, __m128i& h3) {
      pair(r + 6, l3, h3);
      __m128i lo = _mm_add_epi32(rnd, _mm_madd_epi16(l0, tv.p[0]));
      __m128i hi = _mm_add_epi32(rnd, _mm_madd_epi16(h0, tv.p[0]));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(l1, tv.p[1]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(h1, tv.p[1]));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(l2, tv.p[2]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(h2, tv.p[2]));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(l3, tv.p[3]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(h3, tv.p[3]));
      const __m128i w16 = _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
      __m128i px = _mm_packus_epi16(w16, w16);
      uint8_t* d = dc + r * dst_stride;
      if (kAvg) px = _mm_avg_epu8(px, load8(d));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), px);
    };
    for (int r0 = 0; r0 < 2 && r0 < h; ++r0) {
      __m128i la, ha, lb, hb, lc, hc, ld, hd;
      pair(r0, la, ha);
      pair(r0 + 2, lb, hb);
      pair(r0 + 4, lc, hc);
      // Four rows of the chain per turn, the pairs' roles rotating without moves.
      for (int r = r0; r < h; r += 8) {
        out_row(r, la, ha, lb, hb, lc, hc, ld, hd);
        if (r + 2 >= h) break;
        out_row(r + 2, lb, hb, lc, hc, ld, hd, la, ha);
        if (r + 4 >= h) break;
        out_row(r + 4, lc, hc, ld, hd, la, ha, lb, hb);
        if (r + 6 >= h) break;
        out_row(r + 6, ld, hd, la, ha, lb, hb, lc, hc);
      }
    }
  }
  if (c + 4 <= w) {
    const int16_t* tc = temp + c;
    uint8_t* dc = dst + c;
    auto pair = [&](int row, __m128i& lo) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tc + row * 128));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tc + (row + 1) * 128));
      lo = _mm_unpacklo_epi16(a, b);
    };
    auto out_row = [&](int r, const __m128i& l0, const __m128i& l1, const __m128i& l2, __m128i& l3) {
      pair(r + 6, l3);
      __m128i lo = _mm_add_epi32(rnd, _mm_madd_epi16(l0, tv.p[0]));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(l1, tv.p[1]));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(l2, tv.p[2]));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(l3, tv.p[3]));
      const __m128i v = _mm_srai_epi32(lo, 14);
      const __m128i w16 = _mm_packs_epi32(v, v);
      __m128i px = _mm_packus_epi16(w16, w16);
      uint8_t* d = dc + r * dst_stride;
      if (kAvg) px = _mm_avg_epu8(px, load4(d));
      store4(d, px);
    };
    for (int r0 = 0; r0 < 2 && r0 < h; ++r0) {
      __m128i la, lb, lc, ld;
      pair(r0, la);
      pair(r0 + 2, lb);
      pair(r0 + 4, lc);
      for (int r = r0; r < h; r += 8) {
        out_row(r, la, lb, lc, ld);
        if (r + 2 >= h) break;
        out_row(r + 2, lb, lc, ld, la);
        if (r + 4 >= h) break;
        out_row(r + 4, lc, ld, la, lb);
        if (r + 6 >= h) break;
        out_row(r + 6, ld, la, lb, lc);
      }
    }
    c += 4;
  }
  const int c_tail = c;
  for (int r = 0; r < h; ++r) {
    uint8_t* d = dst + r * dst_stride;
    const int16_t* t = temp + r * 128;
    for (c = c_tail; c < w; ++c) {
      int64_t sum = 8192;
      for (int k = 0; k < 8; ++k) sum += (int64_t{t[k * 128 + c]} + bias) * vy[k];
      int64_t v = sum >> 14;
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      d[c] = static_cast<uint8_t>(kAvg ? (d[c] + v + 1) >> 1 : v);
    }
  }
}

// The 2D form for the decoder's block widths (W = 4, 8, 16, 32, 64) and heights that are
// multiples of four, when the horizontal taps take byte pairs: the same sums as filter_2d_16,
// with the row's horizontal steps unrolled, the intermediate rows W samples apart, and the
// vertical chains walking by pointers with no per-row bounds tests.
// kUV (W = 8): two 4-wide blocks, src / dst and src2 / dst2, their horizontal sums by `uv`
// side by side in each intermediate row.
template <bool kAvg, int W, bool kUV = false>
void filter_2d_fixed(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                     const BytePairs& bp, const TapPairs& tv, int32_t bias, int h, const uint8_t* src2 = nullptr,
                     uint8_t* dst2 = nullptr, const UvPairs* uv = nullptr) {
  static_assert(!kUV || W == 8, "two planes of four");
  alignas(16) int16_t temp[kMaxRows * W];
  const __m128i vb16 = _mm_set1_epi16(static_cast<int16_t>(bias));
  const uint8_t* s = src - 3 * src_stride - 3;
  const uint8_t* s2 = kUV ? src2 - 3 * src_stride - 3 : nullptr;
  int16_t* t = temp;
  for (int r = h + 7; r > 0; --r, s += src_stride, t += W) {
    if constexpr (kUV) {
      prefetch_row(s + kAhead * src_stride, 11);
      prefetch_row(s2 + kAhead * src_stride, 11);
      _mm_store_si128(reinterpret_cast<__m128i*>(t), uv_pair_sums4(s, s2, *uv, vb16));
      s2 += src_stride;
      continue;
    }
    prefetch_row(s + kAhead * src_stride, W + 7);
    if constexpr (W == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(t), byte_pair_sums4(s, bp, vb16));
    } else {
#pragma GCC unroll 8
      for (int c = 0; c < W; c += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(t + c), byte_pair_sums(s + c, bp, vb16, c + 8 == W));
    }
  }
  // `bias` lies at 64 modulo 128: the rounding 8192 + 128 * bias is a whole multiple of 16384,
  // added after the shift as (bias + 64) / 128 in 16 bits.
  const __m128i rnd = _mm_set1_epi16(static_cast<int16_t>((bias + 64) / 128));
  // The vertical taps are read from memory by the multiply-adds (the pointer is laundered per
  // row so the compiler does not hoist them into registers): the chains' eight pair registers
  // and the sums then nearly fit the sixteen vector registers (a few sums still go to the
  // stack in the 32-wide form).
  // The 16- to 64-wide blocks whose taps take adjacent pairs go by filter_2d_pairs (stored
  // row pairs, no chains) instead.
  const __m128i* tvp = tv.p;
  constexpr int kStrip = W == 4 ? 4 : 8;
  for (int c = 0; c < W; c += kStrip) {
    for (int r0 = 0; r0 < 2; ++r0) {
      // Chain r0: output rows r0, r0 + 2, ...; output row r takes the temp row pairs
      // (r, r+1), (r+2, r+3), (r+4, r+5), (r+6, r+7), the last of which it forms itself.
      const int16_t* tc = temp + r0 * W + c;
      uint8_t* d = dst + r0 * dst_stride + c;
      uint8_t* d2 = kUV ? dst2 + r0 * dst_stride : nullptr;
      auto pair = [&](int row, __m128i& lo, __m128i& hi) {
        if constexpr (W == 4) {
          lo = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tc + row * W)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tc + (row + 1) * W)));
          hi = lo;
        } else {
          const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(tc + row * W));
          const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(tc + (row + 1) * W));
          lo = _mm_unpacklo_epi16(a, b);
          hi = _mm_unpackhi_epi16(a, b);
        }
      };
      // Output row `row` (0 or 2 past tc) from the pairs p0..p2 and the new pair p3.
      auto out = [&](int row, const __m128i& l0, const __m128i& h0, const __m128i& l1, const __m128i& h1,
                     const __m128i& l2, const __m128i& h2, __m128i& l3, __m128i& h3) {
        pair(row + 6, l3, h3);
        uint8_t* dr = d + row * dst_stride;
        asm("" : "+r"(tvp));
        const __m128i t0 = tvp[0], t1 = tvp[1], t2 = tvp[2], t3 = tvp[3];
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(l0, t0), _mm_madd_epi16(l1, t1));
        lo = _mm_add_epi32(lo, _mm_add_epi32(_mm_madd_epi16(l2, t2), _mm_madd_epi16(l3, t3)));
        if constexpr (W == 4) {
          const __m128i v = _mm_srai_epi32(lo, 14);
          const __m128i w16 = _mm_add_epi16(_mm_packs_epi32(v, v), rnd);
          __m128i px = _mm_packus_epi16(w16, w16);
          if (kAvg) px = _mm_avg_epu8(px, load4(dr));
          store4(dr, px);
        } else {
          __m128i hi = _mm_add_epi32(_mm_madd_epi16(h0, t0), _mm_madd_epi16(h1, t1));
          hi = _mm_add_epi32(hi, _mm_add_epi32(_mm_madd_epi16(h2, t2), _mm_madd_epi16(h3, t3)));
          const __m128i w16 = _mm_add_epi16(_mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14)), rnd);
          __m128i px = _mm_packus_epi16(w16, w16);
          if constexpr (kUV) {
            uint8_t* dr2 = d2 + row * dst_stride;
            if (kAvg) px = _mm_avg_epu8(px, load_uv4(dr, dr2));
            store_uv4(dr, dr2, px);
          } else {
            if (kAvg) px = _mm_avg_epu8(px, load8(dr));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dr), px);
          }
        }
      };
      __m128i la, ha, lb, hb, lc, hc, ld, hd;
      pair(0, la, ha);
      pair(2, lb, hb);
      pair(4, lc, hc);
      // Eight rows (four of this chain) per turn, the pairs' roles rotating without moves.
      for (int n = h >> 3; n > 0; --n) {
        out(0, la, ha, lb, hb, lc, hc, ld, hd);
        out(2, lb, hb, lc, hc, ld, hd, la, ha);
        tc += 4 * W;
        d += 4 * dst_stride;
        if constexpr (kUV) d2 += 4 * dst_stride;
        out(0, lc, hc, ld, hd, la, ha, lb, hb);
        out(2, ld, hd, la, ha, lb, hb, lc, hc);
        tc += 4 * W;
        d += 4 * dst_stride;
        if constexpr (kUV) d2 += 4 * dst_stride;
      }
      if (h & 4) {
        out(0, la, ha, lb, hb, lc, hc, ld, hd);
        out(2, lb, hb, lc, hc, ld, hd, la, ha);
      }
    }
  }
}

// The 2D form for the block widths 16, 32 and 64 with the horizontal taps in adjacent byte
// pairs (the even/odd sums above), its intermediate rows stored as the row
// pairs the vertical multiply-adds take. The horizontal pass walks each strip of sixteen
// columns down its h + 7 rows and keeps its sums as they come, even and odd outputs apart
// (the interleaving back into place is left to the end); each row's sums, interleaved with
// the row above, give pair (r - 1, r) of the strip: four registers of four columns each, the
// even columns 0-6 and 8-14, the odd ones 1-7 and 9-15. Output row r of the strip is then
// four multiply-adds per register of the pairs r, r + 2, r + 4 and r + 6 read straight from
// memory: nothing is kept in registers from row to row, so the 32-bit multiply-adds need
// neither the copies nor the spills of the chains. The even and odd outputs are packed
// together and put back in order by one byte shuffle. `bias` lies at 64 modulo 128 (see
// TapSetup::bias_r); heights even, up to 128. Used for the widths 16, 32 and 64, where it takes
// fewer instructions than the chains, whose taps and sums spill around the vertical
// multiply-adds. The pair store of the tallest 64-wide block is 34 KB.
template <bool kAvg, int W>
void filter_2d_pairs(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                     const AdjacentPairs& adj, const TapPairs& tv, int32_t bias, int h) {
  static_assert(W >= 16 && W % 16 == 0, "sixteen outputs a step");
  constexpr int kStrips = W / 16;
  // Pair r of strip g: registers pairs[(r * kStrips + g) * 4 + 0..3].
  alignas(16) __m128i pairs[(kMaxRows - 1) * kStrips * 4];
  const __m128i vb16 = _mm_set1_epi16(static_cast<int16_t>(bias));
  const __m128i* tp = adj.taps;
  for (int g = 0; g < kStrips; ++g) {
    const uint8_t* s = src - 3 * src_stride - 3 + 16 * g;
    __m128i* out = pairs + g * 4;
    // Sixteen h - bias values of a row as its even and its odd outputs.
    auto sums = [&](const uint8_t* q, __m128i& even, __m128i& odd) {
      auto m = [&](int k, int pair) {
        return _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k)), tp[pair]);
      };
      even = _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(m(0, 0), m(2, 1)), vb16), _mm_add_epi16(m(4, 2), m(6, 3)));
      odd = _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(m(1, 0), m(3, 1)), vb16), _mm_add_epi16(m(5, 2), m(7, 3)));
    };
    // Row r's sums with those of row r - 1 (pe, po) give pair r - 1; two rows a turn, the
    // registers' roles swapping. The first strip reads every row first: it asks for the rows
    // ahead, the whole width.
    auto next = [&](const __m128i& pe, const __m128i& po, __m128i& e, __m128i& o) {
      if (g == 0) prefetch_row(s + kAhead * src_stride, W + 7);
      sums(s, e, o);
      _mm_store_si128(out + 0, _mm_unpacklo_epi16(pe, e));
      _mm_store_si128(out + 1, _mm_unpackhi_epi16(pe, e));
      _mm_store_si128(out + 2, _mm_unpacklo_epi16(po, o));
      _mm_store_si128(out + 3, _mm_unpackhi_epi16(po, o));
      s += src_stride;
      out += kStrips * 4;
    };
    __m128i ea, oa, eb, ob;
    if (g == 0) prefetch_row(s + kAhead * src_stride, W + 7);
    sums(s, ea, oa);
    s += src_stride;
    // h + 6 pairs: h is even.
    for (int n = (h + 6) >> 1; n > 0; --n) {
      next(ea, oa, eb, ob);
      next(eb, ob, ea, oa);
    }
  }
  // The bias lies at 64 modulo 128: the rounding 8192 + 128 * bias is a whole multiple of
  // 16384, added after the shift as (bias + 64) / 128 in 16 bits (the shifted sums lie
  // within 16 bits, as do they with it).
  const __m128i rnd = _mm_set1_epi16(static_cast<int16_t>((bias + 64) / 128));
  const __m128i t0 = tv.p[0], t1 = tv.p[1], t2 = tv.p[2], t3 = tv.p[3];
  // Bytes of outputs 0, 2, .., 14, then 1, 3, .., 15, back in order.
  const __m128i order = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  constexpr int kRow = kStrips * 4;  // registers per pair row
  const __m128i* q = pairs;
  for (int r = 0; r < h; ++r, q += kRow, dst += dst_stride) {
    // Laundered per row: else the compiler sees each pair read again two rows later and
    // tries to carry it over in registers, which spills.
    asm("" : "+r"(q));
#pragma GCC unroll 4
    for (int g = 0; g < kStrips; ++g) {
      const __m128i* p = q + 4 * g;
      auto col = [&](int v) {
        const __m128i a = _mm_madd_epi16(_mm_load_si128(p + v), t0);
        const __m128i b = _mm_madd_epi16(_mm_load_si128(p + 2 * kRow + v), t1);
        const __m128i c = _mm_madd_epi16(_mm_load_si128(p + 4 * kRow + v), t2);
        const __m128i d = _mm_madd_epi16(_mm_load_si128(p + 6 * kRow + v), t3);
        return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), _mm_add_epi32(c, d)), 14);
      };
      const __m128i even = _mm_add_epi16(_mm_packs_epi32(col(0), col(1)), rnd);
      const __m128i odd = _mm_add_epi16(_mm_packs_epi32(col(2), col(3)), rnd);
      __m128i px = _mm_shuffle_epi8(_mm_packus_epi16(even, odd), order);
      if (kAvg) px = _mm_avg_epu8(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 16 * g)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * g), px);
    }
  }
}

template <bool kAvg>
void filter_2d(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, const TapSetup& SH,
               const TapSetup& SV, const int16_t* hx, const int16_t* vy, int w, int h) {
  if (SH.h16_r && SV.v16 && SH.p16.adj.ok && (h & 1) == 0 && h > 0 && h <= 128) {
    switch (w) {
      case 16: return filter_2d_pairs<kAvg, 16>(src, src_stride, dst, dst_stride, SH.p16.adj, SV.tp, SH.bias_r, h);
      case 32: return filter_2d_pairs<kAvg, 32>(src, src_stride, dst, dst_stride, SH.p16.adj, SV.tp, SH.bias_r, h);
      case 64: return filter_2d_pairs<kAvg, 64>(src, src_stride, dst, dst_stride, SH.p16.adj, SV.tp, SH.bias_r, h);
      case 128:
        // As two 64-wide halves: every output reads only its own window, and the halves' pair
        // stores stay within the 64-wide one.
        filter_2d_pairs<kAvg, 64>(src, src_stride, dst, dst_stride, SH.p16.adj, SV.tp, SH.bias_r, h);
        return filter_2d_pairs<kAvg, 64>(src + 64, src_stride, dst + 64, dst_stride, SH.p16.adj, SV.tp, SH.bias_r, h);
      default: break;
    }
  }
  // The 16-bit conditions from the two rows' tap sums.
  Bias16 b;
  b.bias = SH.bias;
  b.ok = SH.h16 && SV.v16;
  if (SH.h16_r && SV.v16 && SH.p16.bp.ok && (h & 3) == 0) {
    switch (w) {
      case 4: return filter_2d_fixed<kAvg, 4>(src, src_stride, dst, dst_stride, SH.p16.bp, SV.tp, SH.bias_r, h);
      case 8: return filter_2d_fixed<kAvg, 8>(src, src_stride, dst, dst_stride, SH.p16.bp, SV.tp, SH.bias_r, h);
      case 16: return filter_2d_fixed<kAvg, 16>(src, src_stride, dst, dst_stride, SH.p16.bp, SV.tp, SH.bias_r, h);
      case 32: return filter_2d_fixed<kAvg, 32>(src, src_stride, dst, dst_stride, SH.p16.bp, SV.tp, SH.bias_r, h);
      case 64: return filter_2d_fixed<kAvg, 64>(src, src_stride, dst, dst_stride, SH.p16.bp, SV.tp, SH.bias_r, h);
      default: break;
    }
  }
  if (b.ok) {
    filter_2d_16<kAvg>(src, src_stride, dst, dst_stride, SH, SV, hx, vy, b.bias, w, h);
    return;
  }
  alignas(16) int32_t temp[kMaxRows * 128];
  const TapPairs th(hx);
  const int rows = h + 7;
  const uint8_t* s0 = src - 3 * src_stride - 3;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = s0 + r * src_stride;
    int32_t* t = temp + r * 128;
    int c = 0;
    prefetch_row(s + kAhead * src_stride, w + 7);
    for (; c + 8 <= w; c += 8) {
      __m128i lo, hi;
      sums8(s + c, 1, th, &lo, &hi);
      _mm_store_si128(reinterpret_cast<__m128i*>(t + c), lo);
      _mm_store_si128(reinterpret_cast<__m128i*>(t + c + 4), hi);
    }
    for (; c + 4 <= w; c += 4)
      _mm_store_si128(reinterpret_cast<__m128i*>(t + c), sums4(s + c, 1, th));
    for (; c < w; ++c) {
      int32_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += hx[k] * s[c + k];
      t[c] = sum;
    }
  }
  __m128i vt[8];
  for (int k = 0; k < 8; ++k) vt[k] = _mm_set1_epi32(vy[k]);
  const __m128i rnd = _mm_set1_epi32(8192);
  for (int r = 0; r < h; ++r) {
    uint8_t* d = dst + r * dst_stride;
    int c = 0;
    for (; c + 4 <= w; c += 4) {
      __m128i acc = rnd;
      for (int k = 0; k < 8; ++k)
        acc = _mm_add_epi32(acc, _mm_mullo_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(
                                                     temp + (r + k) * 128 + c)),
                                                 vt[k]));
      const __m128i v = _mm_srai_epi32(acc, 14);
      const __m128i w16 = _mm_packs_epi32(v, v);
      __m128i px = _mm_packus_epi16(w16, w16);
      if (kAvg) px = _mm_avg_epu8(px, load4(d + c));
      store4(d + c, px);
    }
    for (; c < w; ++c) {
      int64_t sum = 8192;
      for (int k = 0; k < 8; ++k) sum += int64_t{temp[(r + k) * 128 + c]} * vy[k];
      int64_t v = sum >> 14;
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      d[c] = static_cast<uint8_t>(kAvg ? (d[c] + v + 1) >> 1 : v);
    }
  }
}

// Calls fn with the set-ups of rows a and b of `filter`: from the table for the decoder's
// kernels, else made here.
template <typename Fn>
__attribute__((always_inline)) inline void with_setups(const svac2dec_interp_kernel* filter, int a, int b, Fn&& fn) {
  if (const TapSetup* rows = table_rows(filter)) return fn(rows[a & 15], rows[b & 15]);
  const TapSetup sa = make_setup(filter[a & 15]), sb = make_setup(filter[b & 15]);
  fn(sa, sb);
}

}  // namespace

namespace {
// Rows of W = 16 to 128 samples copied whole, two rows a turn (then the odd last row).
template <int W>
void copy_rows(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, int h) {
  auto row = [&](const uint8_t* s, uint8_t* d) {
#pragma GCC unroll 4
    for (int c = 0; c < W; c += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c)));
  };
  for (int n = h >> 1; n > 0; --n, src += 2 * src_stride, dst += 2 * dst_stride) {
    prefetch_row(src + kAhead * src_stride, W);
    prefetch_row(src + (kAhead + 1) * src_stride, W);
    row(src, dst);
    row(src + src_stride, dst + dst_stride);
  }
  if (h & 1) {
    prefetch_row(src + kAhead * src_stride, W);
    row(src, dst);
  }
}
}  // namespace

void svac2dec_convolve_copy_sse4(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                 ptrdiff_t dst_stride, const svac2dec_interp_kernel*, int, int,
                                 int, int, int w, int h) {
  // The block widths of the decoder, each with its own row loop of whole moves.
  switch (w) {
    case 4:
      for (int r = 0; r < h; ++r, src += src_stride, dst += dst_stride) {
        prefetch_row(src + kAhead * src_stride, 4);
        store4(dst, load4(src));
      }
      return;
    case 8:
      for (int r = 0; r < h; ++r, src += src_stride, dst += dst_stride) {
        prefetch_row(src + kAhead * src_stride, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), load8(src));
      }
      return;
    case 16: return copy_rows<16>(src, src_stride, dst, dst_stride, h);
    case 32: return copy_rows<32>(src, src_stride, dst, dst_stride, h);
    case 64: return copy_rows<64>(src, src_stride, dst, dst_stride, h);
    case 128: return copy_rows<128>(src, src_stride, dst, dst_stride, h);
    default:
      break;
  }
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + r * src_stride;
    uint8_t* d = dst + r * dst_stride;
    int c = 0;
    for (; c + 16 <= w; c += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c)));
    for (; c + 8 <= w; c += 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(d + c), load8(s + c));
    for (; c + 4 <= w; c += 4) store4(d + c, load4(s + c));
    for (; c < w; ++c) d[c] = s[c];
  }
}

namespace {
inline void avg16(const uint8_t* s, uint8_t* d) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_avg_epu8(a, b));
}
}  // namespace

void svac2dec_convolve_avg_sse4(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                ptrdiff_t dst_stride, const svac2dec_interp_kernel*, int, int,
                                int, int, int w, int h) {
  switch (w) {
    case 4:
      for (int r = 0; r < h; ++r, src += src_stride, dst += dst_stride) {
        prefetch_row(src + kAhead * src_stride, 4);
        store4(dst, _mm_avg_epu8(load4(src), load4(dst)));
      }
      return;
    case 8:
      for (int r = 0; r < h; ++r, src += src_stride, dst += dst_stride) {
        prefetch_row(src + kAhead * src_stride, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_avg_epu8(load8(src), load8(dst)));
      }
      return;
    case 16:
      for (int r = 0; r < h; ++r, src += src_stride, dst += dst_stride) {
        prefetch_row(src + kAhead * src_stride, 16);
        avg16(src, dst);
      }
      return;
    case 32:
      for (int r = 0; r < h; ++r, src += src_stride, dst += dst_stride) {
        prefetch_row(src + kAhead * src_stride, 32);
        avg16(src, dst);
        avg16(src + 16, dst + 16);
      }
      return;
    case 64:
      for (int r = 0; r < h; ++r, src += src_stride, dst += dst_stride) {
        prefetch_row(src + kAhead * src_stride, 64);
        avg16(src, dst);
        avg16(src + 16, dst + 16);
        avg16(src + 32, dst + 32);
        avg16(src + 48, dst + 48);
      }
      return;
    case 128:
      for (int r = 0; r < h; ++r, src += src_stride, dst += dst_stride) {
        prefetch_row(src + kAhead * src_stride, 128);
        for (int c = 0; c < 128; c += 16) avg16(src + c, dst + c);
      }
      return;
    default:
      break;
  }
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + r * src_stride;
    uint8_t* d = dst + r * dst_stride;
    int c = 0;
    for (; c + 16 <= w; c += 16) avg16(s + c, d + c);
    for (; c + 8 <= w; c += 8)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + c), _mm_avg_epu8(load8(s + c), load8(d + c)));
    for (; c + 4 <= w; c += 4) store4(d + c, _mm_avg_epu8(load4(s + c), load4(d + c)));
    for (; c < w; ++c) d[c] = static_cast<uint8_t>((d[c] + s[c] + 1) >> 1);
  }
}

namespace {
// Rows of w = W outputs (a multiple of 16) of the two-prediction average.
// Two rows a turn (then the odd last row).
template <int W>
void copy2_rows(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride, uint8_t* dst,
                ptrdiff_t dst_stride, int h) {
  auto row = [&](const uint8_t* x, const uint8_t* y, uint8_t* d) {
#pragma GCC unroll 4
    for (int c = 0; c < W; c += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c),
                       _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + c)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + c))));
  };
  for (int n = h >> 1; n > 0; --n, a += 2 * a_stride, b += 2 * b_stride, dst += 2 * dst_stride) {
    prefetch_row(a + kAhead * a_stride, W);
    prefetch_row(b + kAhead * b_stride, W);
    prefetch_row(a + (kAhead + 1) * a_stride, W);
    prefetch_row(b + (kAhead + 1) * b_stride, W);
    row(a, b, dst);
    row(a + a_stride, b + b_stride, dst + dst_stride);
  }
  if (h & 1) {
    prefetch_row(a + kAhead * a_stride, W);
    prefetch_row(b + kAhead * b_stride, W);
    row(a, b, dst);
  }
}
}  // namespace

void svac2dec_convolve_copy2_sse4(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                                  uint8_t* dst, ptrdiff_t dst_stride, int w, int h) {
  switch (w) {
    case 4:
      for (int r = 0; r < h; ++r, a += a_stride, b += b_stride, dst += dst_stride) {
        prefetch_row(a + kAhead * a_stride, 4);
        prefetch_row(b + kAhead * b_stride, 4);
        store4(dst, _mm_avg_epu8(load4(a), load4(b)));
      }
      return;
    case 8:
      for (int r = 0; r < h; ++r, a += a_stride, b += b_stride, dst += dst_stride) {
        prefetch_row(a + kAhead * a_stride, 8);
        prefetch_row(b + kAhead * b_stride, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_avg_epu8(load8(a), load8(b)));
      }
      return;
    case 16: return copy2_rows<16>(a, a_stride, b, b_stride, dst, dst_stride, h);
    case 32: return copy2_rows<32>(a, a_stride, b, b_stride, dst, dst_stride, h);
    case 64: return copy2_rows<64>(a, a_stride, b, b_stride, dst, dst_stride, h);
    case 128: return copy2_rows<128>(a, a_stride, b, b_stride, dst, dst_stride, h);
    default: break;
  }
  for (int r = 0; r < h; ++r, a += a_stride, b += b_stride, dst += dst_stride) {
    int c = 0;
    for (; c + 16 <= w; c += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c),
                       _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + c)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c))));
    for (; c + 8 <= w; c += 8)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + c), _mm_avg_epu8(load8(a + c), load8(b + c)));
    for (; c + 4 <= w; c += 4) store4(dst + c, _mm_avg_epu8(load4(a + c), load4(b + c)));
    for (; c < w; ++c) dst[c] = static_cast<uint8_t>((a[c] + b[c] + 1) >> 1);
  }
}

void svac2dec_convolve_horiz_sse4(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                  ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                                  int x0_q4, int x_step_q4, int y0_q4, int y_step_q4, int w, int h) {
  // The vector forms take whole-sample steps; a scaled step goes to the portable kernel.
  if (x_step_q4 != 16)
    return svac2dec_convolve_horiz(src, src_stride, dst, dst_stride, filter, x0_q4, x_step_q4, y0_q4, y_step_q4, w, h);
  with_setups(filter, x0_q4, x0_q4, [&](const TapSetup& S, const TapSetup&) {
    horizontal_pass<false>(src - 3, src_stride, dst, dst_stride, S, filter[x0_q4 & 15], w, h);
  });
}

void svac2dec_convolve_avg_horiz_sse4(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                      ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                                      int x0_q4, int x_step_q4, int y0_q4, int y_step_q4, int w, int h) {
  if (x_step_q4 != 16)
    return svac2dec_convolve_avg_horiz(src, src_stride, dst, dst_stride, filter, x0_q4, x_step_q4, y0_q4, y_step_q4, w,
                                       h);
  with_setups(filter, x0_q4, x0_q4, [&](const TapSetup& S, const TapSetup&) {
    horizontal_pass<true>(src - 3, src_stride, dst, dst_stride, S, filter[x0_q4 & 15], w, h);
  });
}

void svac2dec_convolve_vert_sse4(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                 ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter, int x0_q4,
                                 int x_step_q4, int y0_q4, int y_step_q4, int w, int h) {
  if (y_step_q4 != 16)
    return svac2dec_convolve_vert(src, src_stride, dst, dst_stride, filter, x0_q4, x_step_q4, y0_q4, y_step_q4, w, h);
  with_setups(filter, y0_q4, y0_q4, [&](const TapSetup& S, const TapSetup&) {
    vertical_pass<false>(src - 3 * src_stride, src_stride, dst, dst_stride, S, filter[y0_q4 & 15], w, h);
  });
}

void svac2dec_convolve_avg_vert_sse4(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                     ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                                     int x0_q4, int x_step_q4, int y0_q4, int y_step_q4, int w, int h) {
  if (y_step_q4 != 16)
    return svac2dec_convolve_avg_vert(src, src_stride, dst, dst_stride, filter, x0_q4, x_step_q4, y0_q4, y_step_q4, w,
                                      h);
  with_setups(filter, y0_q4, y0_q4, [&](const TapSetup& S, const TapSetup&) {
    vertical_pass<true>(src - 3 * src_stride, src_stride, dst, dst_stride, S, filter[y0_q4 & 15], w, h);
  });
}

void svac2dec_convolve_2d_sse4(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                               ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                               int x0_q4, int x_step_q4, int y0_q4, int y_step_q4, int w, int h) {
  if (x_step_q4 != 16 || y_step_q4 != 16)
    return svac2dec_convolve_2d(src, src_stride, dst, dst_stride, filter, x0_q4, x_step_q4, y0_q4, y_step_q4, w, h);
  if (w <= 0 || h <= 0 || w > 128 || h > 128) return;
  with_setups(filter, x0_q4, y0_q4, [&](const TapSetup& SH, const TapSetup& SV) {
    filter_2d<false>(src, src_stride, dst, dst_stride, SH, SV, filter[x0_q4 & 15], filter[y0_q4 & 15], w, h);
  });
}

void svac2dec_convolve_avg_2d_sse4(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst,
                                   ptrdiff_t dst_stride, const svac2dec_interp_kernel* filter,
                                   int x0_q4, int x_step_q4, int y0_q4, int y_step_q4, int w,
                                   int h) {
  if (x_step_q4 != 16 || y_step_q4 != 16)
    return svac2dec_convolve_avg_2d(src, src_stride, dst, dst_stride, filter, x0_q4, x_step_q4, y0_q4, y_step_q4, w,
                                    h);
  if (w <= 0 || h <= 0 || w > 128 || h > 128) return;
  with_setups(filter, x0_q4, y0_q4, [&](const TapSetup& SH, const TapSetup& SV) {
    filter_2d<true>(src, src_stride, dst, dst_stride, SH, SV, filter[x0_q4 & 15], filter[y0_q4 & 15], w, h);
  });
}

namespace {

// The two chroma planes of a block: the taps set up once for both; 4-wide blocks of the
// decoder's heights as one 8-wide pass over the two planes side by side.
template <bool kAvg>
void uv_copy(const uint8_t* su, const uint8_t* sv, ptrdiff_t ss, uint8_t* du, uint8_t* dv, ptrdiff_t ds,
             const svac2dec_interp_kernel*, int, int, int w, int h) {
  if constexpr (kAvg) {
    svac2dec_convolve_avg_sse4(su, ss, du, ds, nullptr, 0, 16, 0, 16, w, h);
    svac2dec_convolve_avg_sse4(sv, ss, dv, ds, nullptr, 0, 16, 0, 16, w, h);
  } else {
    svac2dec_convolve_copy_sse4(su, ss, du, ds, nullptr, 0, 16, 0, 16, w, h);
    svac2dec_convolve_copy_sse4(sv, ss, dv, ds, nullptr, 0, 16, 0, 16, w, h);
  }
}

template <bool kAvg>
void uv_vert(const uint8_t* su, const uint8_t* sv, ptrdiff_t ss, uint8_t* du, uint8_t* dv, ptrdiff_t ds,
             const svac2dec_interp_kernel* filter, int, int y0_q4, int w, int h) {
  with_setups(filter, y0_q4, y0_q4, [&](const TapSetup& S, const TapSetup&) {
    const Pass16& p = S.p16;
    if (w == 4 && p.range_ok && p.adj.ok && (h & 3) == 0 && h > 0)
      return vertical_fixed<kAvg, 8, true>(su - 3 * ss, ss, du, ds, p, h, sv - 3 * ss, dv);
    const int16_t* taps = filter[y0_q4 & 15];
    vertical_pass<kAvg>(su - 3 * ss, ss, du, ds, S, taps, w, h);
    vertical_pass<kAvg>(sv - 3 * ss, ss, dv, ds, S, taps, w, h);
  });
}

template <bool kAvg>
void uv_horiz(const uint8_t* su, const uint8_t* sv, ptrdiff_t ss, uint8_t* du, uint8_t* dv, ptrdiff_t ds,
              const svac2dec_interp_kernel* filter, int x0_q4, int, int w, int h) {
  with_setups(filter, x0_q4, x0_q4, [&](const TapSetup& S, const TapSetup&) {
    const Pass16& p = S.p16;
    if (w == 4 && p.range_ok && p.uv.ok) return horizontal_fixed<kAvg, 8, true>(su - 3, ss, du, ds, p, h, sv - 3, dv);
    const int16_t* taps = filter[x0_q4 & 15];
    horizontal_pass<kAvg>(su - 3, ss, du, ds, S, taps, w, h);
    horizontal_pass<kAvg>(sv - 3, ss, dv, ds, S, taps, w, h);
  });
}

template <bool kAvg>
void uv_2d(const uint8_t* su, const uint8_t* sv, ptrdiff_t ss, uint8_t* du, uint8_t* dv, ptrdiff_t ds,
           const svac2dec_interp_kernel* filter, int x0_q4, int y0_q4, int w, int h) {
  if (w <= 0 || h <= 0 || w > 128 || h > 128) return;
  with_setups(filter, x0_q4, y0_q4, [&](const TapSetup& SH, const TapSetup& SV) {
    if (w == 4 && SH.h16_r && SV.v16 && SH.p16.uv.ok && (h & 3) == 0)
      return filter_2d_fixed<kAvg, 8, true>(su, ss, du, ds, SH.p16.bp, SV.tp, SH.bias_r, h, sv, dv, &SH.p16.uv);
    const int16_t* hx = filter[x0_q4 & 15];
    const int16_t* vy = filter[y0_q4 & 15];
    filter_2d<kAvg>(su, ss, du, ds, SH, SV, hx, vy, w, h);
    filter_2d<kAvg>(sv, ss, dv, ds, SH, SV, hx, vy, w, h);
  });
}

}  // namespace

const svac2dec_convolve_uv_fn svac2dec_convolve_uv_sse4[8] = {uv_copy<false>,  uv_copy<true>,  uv_vert<false>,
                                                              uv_vert<true>,   uv_horiz<false>, uv_horiz<true>,
                                                              uv_2d<false>,    uv_2d<true>};

void svac2dec_convolve_init_simd(unsigned cpu_flags) {
  if (!(cpu_flags & SVAC2DEC_CPU_SSE42)) return;
  svac2dec_convolve[0] = svac2dec_convolve_copy_sse4;
  svac2dec_convolve[1] = svac2dec_convolve_avg_sse4;
  svac2dec_convolve[2] = svac2dec_convolve_vert_sse4;
  svac2dec_convolve[3] = svac2dec_convolve_avg_vert_sse4;
  svac2dec_convolve[4] = svac2dec_convolve_horiz_sse4;
  svac2dec_convolve[5] = svac2dec_convolve_avg_horiz_sse4;
  svac2dec_convolve[6] = svac2dec_convolve_2d_sse4;
  svac2dec_convolve[7] = svac2dec_convolve_avg_2d_sse4;
  svac2dec_convolve_copy2 = svac2dec_convolve_copy2_sse4;
  for (int i = 0; i < 8; ++i) svac2dec_convolve_uv[i] = svac2dec_convolve_uv_sse4[i];
}
