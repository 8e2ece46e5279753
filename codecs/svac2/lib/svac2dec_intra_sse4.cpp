// Vector forms of the intra predictors: whole rows per store, edge sums with horizontal adds,
// directional rows gathered from a clamped copy of the reference line. Every form gives the
// portable predictor's samples for every input.
#include <immintrin.h>

#include <array>
#include <type_traits>
#include <utility>
#include <cstring>

#include "svac2dec_dsp.h"
#include "svac2dec_intra_dir.h"
#include "svac2dec_intra_edges.h"

namespace {

template <int N>
inline void fill_rows(uint8_t* dst, ptrdiff_t stride, __m128i v) {
  for (int r = 0; r < N; ++r) {
    uint8_t* d = dst + r * stride;
    if (N == 4) {
      const int32_t x = _mm_cvtsi128_si32(v);
      memcpy(d, &x, 4);
    } else if (N == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    } else {
      for (int c = 0; c < N; c += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), v);
    }
  }
}

// Sum of n (4..32) bytes.
template <int N>
inline int sum_bytes(const uint8_t* p) {
  if (N == 4) {
    int32_t x;
    memcpy(&x, p, 4);
    return _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(x), _mm_setzero_si128()));
  }
  if (N == 8)
    return _mm_cvtsi128_si32(
        _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()));
  __m128i acc = _mm_setzero_si128();
  for (int i = 0; i < N; i += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                          _mm_setzero_si128()));
  return _mm_cvtsi128_si32(acc) + _mm_extract_epi16(acc, 4);
}

constexpr int log2i(int n) { return n == 4 ? 2 : n == 8 ? 3 : n == 16 ? 4 : 5; }

template <int N>
void dc(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int, int) {
  const int v = (sum_bytes<N>(above) + sum_bytes<N>(left) + N) >> (log2i(N) + 1);
  fill_rows<N>(dst, stride, _mm_set1_epi8(static_cast<char>(v)));
}
template <int N>
void dc_top(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t*, int, int) {
  const int v = (sum_bytes<N>(above) + N / 2) >> log2i(N);
  fill_rows<N>(dst, stride, _mm_set1_epi8(static_cast<char>(v)));
}
template <int N>
void dc_left(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* left, int, int) {
  const int v = (sum_bytes<N>(left) + N / 2) >> log2i(N);
  fill_rows<N>(dst, stride, _mm_set1_epi8(static_cast<char>(v)));
}
template <int N>
void dc128(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t*, int, int) {
  fill_rows<N>(dst, stride, _mm_set1_epi8(static_cast<char>(128)));
}

template <int N>
void ver(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t*, int, int) {
  for (int r = 0; r < N; ++r) memcpy(dst + r * stride, above, N);
}

template <int N>
void hor(uint8_t* dst, ptrdiff_t stride, const uint8_t*, const uint8_t* left, int, int) {
  for (int r = 0; r < N; ++r) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(left[r]));
    if (N == 4) {
      const int32_t x = _mm_cvtsi128_si32(v);
      memcpy(dst + r * stride, &x, 4);
    } else if (N == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * stride), v);
    } else {
      for (int c = 0; c < N; c += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * stride + c), v);
    }
  }
}

// Stores eight 16-bit lanes (already 0..255 or saturating) as n (4 or 8) bytes.
inline void store_w16(uint8_t* d, __m128i v, int n) {
  const __m128i p = _mm_packus_epi16(v, v);
  if (n == 4) {
    const int32_t x = _mm_cvtsi128_si32(p);
    memcpy(d, &x, 4);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), p);
  }
}

inline __m128i load8w(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

template <int N>
void tm(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int, int) {
  constexpr int kStep = N == 4 ? 4 : 8;
  alignas(16) uint8_t a[N < 8 ? 8 : N] = {};
  memcpy(a, above, N);
  const __m128i tl = _mm_set1_epi16(above[-1]);
  __m128i base[N / kStep > 0 ? N / kStep : 1];
  for (int c = 0; c < N; c += kStep) base[c / kStep] = _mm_sub_epi16(load8w(a + c), tl);
  for (int r = 0; r < N; ++r) {
    const __m128i l = _mm_set1_epi16(left[r]);
    if constexpr (N >= 16) {
      // Sixteen samples a store.
      for (int c = 0; c < N; c += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * stride + c),
                         _mm_packus_epi16(_mm_add_epi16(base[c / 8], l), _mm_add_epi16(base[c / 8 + 1], l)));
    } else {
      for (int c = 0; c < N; c += kStep)
        store_w16(dst + r * stride + c, _mm_add_epi16(base[c / kStep], l), kStep);
    }
  }
}

template <int N, int T>
void plane(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int, int) {
  static const int kM[4] = {13, 17, 5, 11}, kK[4] = {7, 10, 11, 15};
  constexpr int h = N / 2;
  // Gradients in 32-bit arithmetic (exact for every input).
  int32_t H = 0, V = 0;
  const int tl = above[-1];
  for (int x = 1; x <= h; ++x) {
    const int lo = h - 1 - x;
    H += x * (above[h - 1 + x] - (lo < 0 ? tl : above[lo]));
    V += x * (left[h - 1 + x] - (lo < 0 ? tl : left[lo]));
  }
  const int64_t m = kM[T], k = kK[T];
  const int32_t gx = static_cast<int32_t>(((int64_t{32} * H) * m + (int64_t{1} << (k - 1))) >> k);
  const int32_t gy = static_cast<int32_t>(((int64_t{32} * V) * m + (int64_t{1} << (k - 1))) >> k);
  const int32_t t0 = 16 * (left[N - 1] + above[N - 1]) - (h - 1) * (gx + gy) + 16;
  // Lanes of columns c .. c + 3 for c = 0, 4, 8, 12 (those past N unused).
  const __m128i lane = _mm_mullo_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(gx));
  const __m128i step4 = _mm_set1_epi32(4 * gx);
  const __m128i lanes[4] = {lane, _mm_add_epi32(lane, step4), _mm_add_epi32(lane, _mm_add_epi32(step4, step4)),
                            _mm_add_epi32(lane, _mm_mullo_epi32(step4, _mm_set1_epi32(3)))};
  const __m128i step16 = _mm_slli_epi32(step4, 2);
  const __m128i gyv = _mm_set1_epi32(gy);
  __m128i row = _mm_set1_epi32(t0);
  // Negative values become 0 and large ones 255 through the saturating packs.
  auto px = [&](__m128i base, int k) { return _mm_srai_epi32(_mm_add_epi32(base, lanes[k]), 5); };
  for (int y = 0; y < N; ++y, row = _mm_add_epi32(row, gyv)) {
    uint8_t* d = dst + y * stride;
    if constexpr (N == 4) {
      const __m128i w = _mm_packs_epi32(px(row, 0), px(row, 0));
      const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
      memcpy(d, &v, 4);
    } else if constexpr (N == 8) {
      const __m128i w = _mm_packs_epi32(px(row, 0), px(row, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(w, w));
    } else {
      __m128i base = row;
      for (int c = 0; c < N; c += 16, base = _mm_add_epi32(base, step16)) {
        const __m128i lo = _mm_packs_epi32(px(base, 0), px(base, 1));
        const __m128i hi = _mm_packs_epi32(px(base, 2), px(base, 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), _mm_packus_epi16(lo, hi));
      }
    }
  }
}

// Directional parameters of the modes served here (sign -1).
struct Dir {
  int16_t a, s, b, r;
};
constexpr Dir kDirAbove[13] = {{0, 0, 0, 0},   {0, 0, 0, 0},  {0, 0, 0, 0},    {11, 2, 93, 8},
                           {2, 0, 1, 1},   {11, 3, 93, 7}, {1, 0, 1, 0},   {13, 4, 79, 6},
                           {5, 3, 13, 3},  {7, 4, 9, 2},   {5, 4, 205, 6}, {3, 4, 171, 5},
                           {3, 5, 171, 4}};
constexpr Dir kDirLeft[9] = {{171, 4, 3, 5}, {171, 5, 3, 4}, {205, 6, 5, 4}, {9, 2, 7, 4},
                         {13, 3, 5, 3},  {315, 8, 13, 4}, {1, 0, 1, 0},  {93, 7, 11, 3},
                         {1, 1, 2, 0}};  // modes 28..36

constexpr int kLine = 256;

// Not constexpr: reaching it stops a tap table's compile-time construction.
inline void tap_table_invalid() {}

// A row's offset on its reference line and its fraction f: the four weights (32 - f, 64 - f)
// and (32 + f, f) as the byte pairs of w (low and high 16 bits), from compile-time tables.
struct RowStep {
  uint32_t w;
  int16_t off, f;
};

constexpr RowStep row_step(int u, int s, int off_cap) {
  const int off = u >> s, f = ((u << 5) >> s) - 32 * off;
  const uint32_t wa = static_cast<uint32_t>((32 - f) | ((64 - f) << 8));
  const uint32_t wb = static_cast<uint32_t>((32 + f) | (f << 8));
  return {wa | (wb << 16), static_cast<int16_t>(off > off_cap ? off_cap : off), static_cast<int16_t>(f)};
}

// Rows of the modes of `dirs` (a, s per row y: (y + 1) * a >> s), the offset capped at off_cap.
template <int N, size_t M>
constexpr std::array<std::array<RowStep, N>, M> make_row_steps(const Dir (&dirs)[M], int off_cap) {
  std::array<std::array<RowStep, N>, M> t{};
  for (size_t m = 0; m < M; ++m)
    for (int y = 0; y < N; ++y) t[m][y] = row_step((y + 1) * dirs[m].a, dirs[m].s, off_cap);
  return t;
}

// Rows of modes 3-12 (the above row only), uncapped.
constexpr auto kAboveRows16 = make_row_steps<16>(kDirAbove, 1 << 14);
constexpr auto kAboveRows32 = make_row_steps<32>(kDirAbove, 1 << 14);

// The weight pairs of a row step, each broadcast to eight 16-bit lanes.
inline void row_weights(const RowStep& r, __m128i* wa, __m128i* wb) {
  const __m128i w = _mm_cvtsi32_si128(static_cast<int32_t>(r.w));
  *wa = _mm_shuffle_epi8(w, _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1));
  *wb = _mm_shuffle_epi8(w, _mm_setr_epi8(2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3));
}

// One line of N (16 or 32) outputs from the clamped reference line `ref` (ref[j] =
// R(min(j, 2N - 1)) for j >= -1): output i reads ref[i + off - 1 .. i + off + 2] with the four
// weights of fraction f, applied by pairs with multiply-adds (every weight is below 128 and a
// pair's sum below 2^15); outputs whose centre i + off is 2N or more use the clamped taps of
// index 2N - 1.
template <int N>
__attribute__((always_inline)) inline void line(const uint8_t* ref, const RowStep& r, uint8_t* out) {
  static_assert(N >= 16, "4x4 and 8x8 take the tap tables");
  __m128i wa, wb;
  row_weights(r, &wa, &wb);
  const int off = r.off, f = r.f;
  const __m128i r64 = _mm_set1_epi16(64);
  const int first_clamped = 2 * N - off;  // outputs from here on use `end`
  for (int i = 0; i < N; i += 16) {
    const uint8_t* p = ref + i + off - 1;
    const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i u2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i u3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
    __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(u0, u1), wa),
                               _mm_maddubs_epi16(_mm_unpacklo_epi8(u2, u3), wb));
    __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(u0, u1), wa),
                               _mm_maddubs_epi16(_mm_unpackhi_epi8(u2, u3), wb));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, r64), 7);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, r64), 7);
    __m128i px = _mm_packus_epi16(lo, hi);
    if (i + 16 > first_clamped) {
      const int end = (ref[2 * N - 2] * (32 - f) + ref[2 * N - 1] * (96 + f) + 64) >> 7;
      const int from = first_clamped - i < 0 ? 0 : first_clamped - i;  // first clamped lane, 0..15
      const __m128i clamped = _mm_cmpgt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm_set1_epi8(static_cast<char>(from - 1)));
      px = _mm_blendv_epi8(px, _mm_set1_epi8(static_cast<char>(end)), clamped);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), px);
  }
}

// Reference line from one edge: line[1 + j] = R(min(j, 2N - 1)) for j = -1 .. kLine - 3.
template <int N>
void build_line(const uint8_t* edge, int tl, uint8_t* buf) {
  buf[0] = static_cast<uint8_t>(tl);
  memcpy(buf + 1, edge, 2 * N);
  memset(buf + 1 + 2 * N, edge[2 * N - 1], kLine - 1 - 2 * N);
}

template <int N>
void angular_above(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t*, int,
                   int mode) {
  const RowStep* rows;
  if constexpr (N == 16)
    rows = kAboveRows16[mode].data();
  else
    rows = kAboveRows32[mode].data();
  alignas(16) uint8_t buf[kLine];
  build_line<N>(above, above[-1], buf);
  for (int y = 0; y < N; ++y) line<N>(buf + 1, rows[y], dst + y * stride);
}

// Modes 28-36 at 16x16 and 32x32: sample (x, y) reads the left column's line at
// y + off_x[x] - 1 .. y + off_x[x] + 2 (line[1 + j] = R(min(j, 2N - 1)), line[0] the top-left)
// with the weights of column x's fraction f_x[x]. Groups of eight columns go over the rows as
// in the mixed modes below: the taps of a group lie at fixed distances from its first column's,
// gathered by byte shuffles from one or two 16-byte windows that move down the line by one a
// row, with the shuffles and weights in registers. Where y + off_x[x] passes 2N - 1 the taps
// stop at 2N - 2 .. 2N - 1: that sample is (R(2N - 2) (32 - f) + R(2N - 1) (96 + f) + 64) >> 7,
// made once per group and blended into the rows that reach it.
struct alignas(16) LeftGroup {
  int8_t idx[2][2][16];  // [window][tap pair]: byte pairs of 16-bit lanes, -1 for none
  int8_t wt[2][16];      // [tap pair]: the pair's two weights per lane
  int8_t wt_end[16];     // per lane: 32 - f, 96 + f (the taps past 2N - 1)
  int8_t off[16];        // per lane: off_x of the lane's column
  uint8_t windows;       // 1 or 2
};

template <int N>
struct LeftTable {
  LeftGroup g[N / 8];
};

template <int N>
constexpr std::array<LeftTable<N>, 9> make_left_tables() {
  std::array<LeftTable<N>, 9> tables{};
  for (int m = 0; m < 9; ++m) {
    const Dir d = kDirLeft[m];
    for (int gi = 0; gi < N / 8; ++gi) {
      LeftGroup& g = tables[m].g[gi];
      const int i0 = 8 * gi;
      auto off_of = [&](int x) { return ((x + 1) * d.b) >> d.r; };
      const int span = off_of(i0 + 7) - off_of(i0) + 3;
      g.windows = static_cast<uint8_t>(span < 16 ? 1 : 2);
      if (span >= 32) tap_table_invalid();
      for (int j = 0; j < 8; ++j) {
        const int x = i0 + j, u = (x + 1) * d.b, off = u >> d.r, f = ((u << 5) >> d.r) - 32 * off;
        const int w[4] = {32 - f, 64 - f, 32 + f, f};
        for (int k = 0; k < 4; ++k) {
          const int rel = off - off_of(i0) + k;
          const int pair = k / 2, byte = 2 * j + (k & 1);
          g.idx[0][pair][byte] = static_cast<int8_t>(rel < 16 ? rel : -1);
          g.idx[1][pair][byte] = static_cast<int8_t>(rel >= 16 ? rel - 16 : -1);
          g.wt[pair][byte] = static_cast<int8_t>(w[k]);
        }
        g.wt_end[2 * j] = static_cast<int8_t>(32 - f);
        g.wt_end[2 * j + 1] = static_cast<int8_t>(96 + f);
        g.off[j] = static_cast<int8_t>(off);
        g.off[8 + j] = 127;
      }
    }
  }
  return tables;
}

alignas(16) constexpr std::array<LeftTable<16>, 9> kLeft16 = make_left_tables<16>();
alignas(16) constexpr std::array<LeftTable<32>, 9> kLeft32 = make_left_tables<32>();

// Eight outputs of a group of columns from the 16-byte window at base (and the next one when
// the group's taps span two, kTwo): each output's two tap pairs gathered by the byte shuffles
// i00/i01 (i10/i11 from the second window), weighted by wt0/wt1, rounded by r64 and >> 7.
template <bool kTwo>
[[gnu::always_inline]] inline __m128i window_taps8(const uint8_t* base, __m128i i00, __m128i i01, __m128i i10,
                                                   __m128i i11, __m128i wt0, __m128i wt1, __m128i r64) {
  const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base));
  __m128i a = _mm_shuffle_epi8(w0, i00);
  __m128i b = _mm_shuffle_epi8(w0, i01);
  if constexpr (kTwo) {
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 16));
    a = _mm_or_si128(a, _mm_shuffle_epi8(w1, i10));
    b = _mm_or_si128(b, _mm_shuffle_epi8(w1, i11));
  }
  __m128i acc = _mm_add_epi16(_mm_maddubs_epi16(a, wt0), _mm_maddubs_epi16(b, wt1));
  acc = _mm_srli_epi16(_mm_add_epi16(acc, r64), 7);
  return _mm_packus_epi16(acc, acc);
}

template <int N>
void angular_left(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int,
                  int mode) {
  const LeftTable<N>* table;
  if constexpr (N == 16)
    table = &kLeft16[mode - 28];
  else
    table = &kLeft32[mode - 28];
  const LeftTable<N>& T = *table;
  alignas(16) uint8_t buf[kLine];
  build_line<N>(left, above[-1], buf);
  const __m128i r64 = _mm_set1_epi16(64);
  // R(2N - 2) and R(2N - 1) as byte pairs, for the samples past the line's end.
  const __m128i last_pair = _mm_set1_epi16(static_cast<int16_t>(left[2 * N - 2] | (left[2 * N - 1] << 8)));
  for (int i = 0; i < N; i += 8) {
    const LeftGroup& g = T.g[i / 8];
    const int off0 = g.off[0];
    // Rows from y_end on have at least one lane past the line's end (off grows with x).
    const int y_end = 2 * N - g.off[7] < N ? 2 * N - g.off[7] : N;
    const __m128i i00 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.idx[0][0]));
    const __m128i i01 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.idx[0][1]));
    const __m128i wt0 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.wt[0]));
    const __m128i wt1 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.wt[1]));
    auto group = [&](auto two) {
      constexpr bool kTwo = decltype(two)::value;
      __m128i i10 = _mm_setzero_si128(), i11 = _mm_setzero_si128();
      if constexpr (kTwo) {
        i10 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.idx[1][0]));
        i11 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.idx[1][1]));
      }
      // Row y's window: line[y + off0 - 1] = buf[y + off0].
      const uint8_t* base = buf + off0;
      uint8_t* out = dst + i;
      auto eight = [&]() { return window_taps8<kTwo>(base, i00, i01, i10, i11, wt0, wt1, r64); };
      int y = 0;
      for (; y < y_end; ++y, ++base, out += stride) _mm_storel_epi64(reinterpret_cast<__m128i*>(out), eight());
      if (y < N) {
        __m128i end = _mm_maddubs_epi16(last_pair, _mm_load_si128(reinterpret_cast<const __m128i*>(g.wt_end)));
        end = _mm_srli_epi16(_mm_add_epi16(end, r64), 7);
        end = _mm_packus_epi16(end, end);
        const __m128i offs = _mm_load_si128(reinterpret_cast<const __m128i*>(g.off));
        for (; y < N; ++y, ++base, out += stride) {
          const __m128i past = _mm_cmpgt_epi8(_mm_add_epi8(offs, _mm_set1_epi8(static_cast<char>(y))),
                                              _mm_set1_epi8(static_cast<char>(2 * N - 1)));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_blendv_epi8(eight(), end, past));
        }
      }
    };
    if (g.windows == 2)
      group(std::true_type{});
    else
      group(std::false_type{});
  }
}

// Modes 14-26 (sign +1): each sample projects onto the left column when that lands inside it,
// else onto the above row. A row's above-row part is a vector line of 16 samples at a time; its
// left-column part, the columns x with off_x[x] <= y, comes by groups of eight columns from one or
// two 16-byte windows of the reference (the group's taps lie at fixed distances from its first
// column's), gathered by byte shuffles, with the per-column weights of a compile-time table.
constexpr Dir kDirMixed[13] = {{3, 5, 171, 4},   {3, 4, 171, 5},   {5, 4, 205, 6}, {7, 4, 9, 2},
                           {5, 3, 13, 3},    {13, 4, 315, 8},  {1, 0, 1, 0},  {315, 8, 13, 4},
                           {13, 3, 5, 3},    {9, 2, 7, 4},     {205, 6, 5, 4}, {171, 5, 3, 4},
                           {171, 4, 3, 5}};  // modes 14..26

// Rows of modes 14-26: offsets capped at N + 1 (see angular_mixed).
constexpr auto kMixedRows16 = make_row_steps<16>(kDirMixed, 17);
constexpr auto kMixedRows32 = make_row_steps<32>(kDirMixed, 33);

struct alignas(16) MixedGroup {
  int8_t idx[2][2][16];  // [window][tap pair]: byte pairs of 16-bit lanes, -1 for none
  int8_t wt[2][16];      // [tap pair]: the pair's two weights per lane
  uint8_t windows;       // 1 or 2 (0 would be too spread out: none is, see below)
};

template <int N>
struct MixedTable {
  int16_t off_x[N];
  int16_t f_x[N];
  uint8_t prefix[N];  // per row: the columns whose projection lands on the left column
  bool low_unused;    // no row has a column past prefix[y] that projects left of the top-left
  MixedGroup g[N / 8];
};

template <int N>
constexpr std::array<MixedTable<N>, 13> make_mixed_tables() {
  std::array<MixedTable<N>, 13> tables{};
  for (int m = 0; m < 13; ++m) {
    MixedTable<N>& t = tables[m];
    const Dir d = kDirMixed[m];
    for (int x = 0; x < N; ++x) {
      const int u = (x + 1) * d.b;
      t.off_x[x] = static_cast<int16_t>(u >> d.r);
      t.f_x[x] = static_cast<int16_t>(((u << 5) >> d.r) - 32 * t.off_x[x]);
    }
    // Row y's above-row samples start at column prefix[y]; those left of v - 1 (v the row's
    // offset) would take the top-left clamp, and no mode has any: the left column covers them.
    t.low_unused = true;
    for (int y = 0, p = 0; y < N; ++y) {
      while (p < N && t.off_x[p] <= y) ++p;
      t.prefix[y] = static_cast<uint8_t>(p);
      const int v = ((y + 1) * d.a) >> d.s;
      if (p < (v - 1 < N ? v - 1 : N)) t.low_unused = false;
    }
    for (int gi = 0; gi < N / 8; ++gi) {
      MixedGroup& g = t.g[gi];
      const int i0 = 8 * gi;
      // Sample x of row y reads ra[kB - y - 3 + off_x[x] + k] for taps k = 0..3. Columns with
      // off_x[x] >= N are never left-projected: their lanes take nothing (never stored).
      int last = i0;
      for (int x = i0; x < i0 + 8; ++x)
        if (t.off_x[x] < N) last = x;
      const int span = t.off_x[last] - t.off_x[i0] + 3;
      g.windows = static_cast<uint8_t>(span < 16 ? 1 : span < 32 ? 2 : 0);
      for (int j = 0; j < 8; ++j) {
        const int x = i0 + j, fx = t.f_x[x];
        const int w[4] = {32 - fx, 64 - fx, 32 + fx, fx};
        for (int k = 0; k < 4; ++k) {
          const int rel = g.windows && x <= last ? t.off_x[x] - t.off_x[i0] + k : -1;
          const int pair = k / 2, byte = 2 * j + (k & 1);
          g.idx[0][pair][byte] = static_cast<int8_t>(rel < 16 ? rel : -1);
          g.idx[1][pair][byte] = static_cast<int8_t>(rel >= 16 ? rel - 16 : -1);
          g.wt[pair][byte] = static_cast<int8_t>(w[k]);
        }
      }
    }
  }
  return tables;
}

alignas(16) constexpr std::array<MixedTable<16>, 13> kMixed16 = make_mixed_tables<16>();
alignas(16) constexpr std::array<MixedTable<32>, 13> kMixed32 = make_mixed_tables<32>();

template <int N>
constexpr bool mixed_windows_fit(const std::array<MixedTable<N>, 13>& t) {
  for (const MixedTable<N>& m : t)
    for (const MixedGroup& g : m.g)
      if (!g.windows) return false;
  return true;
}
// Every group's left-projected columns take their taps from at most two windows.
static_assert(mixed_windows_fit(kMixed16) && mixed_windows_fit(kMixed32));

template <int N>
constexpr bool mixed_low_unused(const std::array<MixedTable<N>, 13>& t) {
  for (const MixedTable<N>& m : t)
    if (!m.low_unused) return false;
  return true;
}
// The kernel below writes no top-left-clamped samples: every column that would take one lies
// in the row's left-projected prefix.
static_assert(mixed_low_unused(kMixed16) && mixed_low_unused(kMixed32));

template <int N>
const MixedTable<N>& mixed_table(int m) {
  if constexpr (N == 16)
    return kMixed16[m];
  else
    return kMixed32[m];
}

template <int N>
void angular_mixed(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int,
                   int mode) {
  static_assert(N == 16 || N == 32, "4x4 and 8x8 take the tap tables");
  const MixedTable<N>& T = mixed_table<N>(mode - 14);
  const RowStep* rows;
  if constexpr (N == 16)
    rows = kMixedRows16[mode - 14].data();
  else
    rows = kMixedRows32[mode - 14].data();
  // ra[kB + j] = RA(j): left column reversed below index -1, the top-left, the above row.
  constexpr int kB = 2 * N + 8 + (N * 171) / 32 + 8;
  alignas(16) uint8_t ra[kB + 2 * N + 16];
  for (int j = 2; j <= 2 * N + 1; ++j) ra[kB - j] = left[j - 2];
  ra[kB - 1] = above[-1];
  memcpy(ra + kB, above, 2 * N);
  memset(ra, left[2 * N - 1], kB - 2 * N - 1);
  memset(ra + kB + 2 * N, above[2 * N - 1], 16);
  const __m128i r64 = _mm_set1_epi16(64);
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // Rows go straight to the block: the above-row part of every row first (whole vectors), then
  // the left column's part over each row's first columns.
  for (int y = 0; y < N; ++y) {
    const int prefix = T.prefix[y];
    uint8_t* const row = dst + y * stride;
    // The row's offset v is capped at N + 1: past it every sample not on the left column would
    // be the top-left clamp's, which no column reaches (see mixed_low_unused): lanes left of
    // v - 1 read below the top-left and lie in the prefix, replaced below, so the reads stay
    // inside the buffer for any step.
    const RowStep& rs = rows[y];
    const int v = rs.off;
    __m128i wa, wb;
    row_weights(rs, &wa, &wb);
    for (int i = 0; i < N; i += 16) {
      if (i + 16 <= prefix) continue;  // all left-projected
      // Taps k + 1, k, k - 1, k - 2 with k = x - v.
      const uint8_t* p = ra + kB + i - v;
      const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i u2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i u3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
      __m128i lo = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(u0, u1), wa),
                                 _mm_maddubs_epi16(_mm_unpacklo_epi8(u2, u3), wb));
      __m128i hi = _mm_add_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(u0, u1), wa),
                                 _mm_maddubs_epi16(_mm_unpackhi_epi8(u2, u3), wb));
      lo = _mm_srli_epi16(_mm_add_epi16(lo, r64), 7);
      hi = _mm_srli_epi16(_mm_add_epi16(hi, r64), 7);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(lo, hi));
    }
  }
  // Columns whose projection lands on the left column, by groups of eight columns over the
  // rows: RL(j) = RA(-j - 2), so sample x of row y reads ra[kB - y + off_x[x] - 3 + t] for taps
  // t = 0..3. A group's shuffles and weights are the same in every row and its window moves
  // down the line by one a row: they stay in registers through the group's rows. Column x is
  // left-projected from row off_x[x] on, so the group's first column from row off_x[i] and all
  // eight from row off_x[i + 7]; in the rows between, the lanes from prefix[y] on keep the
  // above row's values written above.
  for (int i = 0; i < N; i += 8) {
    const MixedGroup& g = T.g[i / 8];
    const int y0 = T.off_x[i];
    if (y0 >= N) break;  // and every later group (off_x grows with x)
    const int y_full = T.off_x[i + 7] < N ? T.off_x[i + 7] : N;
    const __m128i i00 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.idx[0][0]));
    const __m128i i01 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.idx[0][1]));
    const __m128i wt0 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.wt[0]));
    const __m128i wt1 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.wt[1]));
    auto group = [&](auto two) {
      constexpr bool kTwo = decltype(two)::value;
      __m128i i10 = _mm_setzero_si128(), i11 = _mm_setzero_si128();
      if constexpr (kTwo) {
        i10 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.idx[1][0]));
        i11 = _mm_load_si128(reinterpret_cast<const __m128i*>(g.idx[1][1]));
      }
      // Row y0's window starts at ra[kB - 3]: y0 = off_x[i].
      const uint8_t* base = ra + kB - 3;
      uint8_t* out = dst + y0 * stride + i;
      auto eight = [&]() { return window_taps8<kTwo>(base, i00, i01, i10, i11, wt0, wt1, r64); };
      int y = y0;
      for (; y < y_full; ++y, --base, out += stride) {
        const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(T.prefix[y] - i)), lanes);
        const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_blendv_epi8(old, eight(), keep));
      }
      for (; y < N; ++y, --base, out += stride) _mm_storel_epi64(reinterpret_cast<__m128i*>(out), eight());
    };
    if (g.windows == 2)
      group(std::true_type{});
    else
      group(std::false_type{});
  }
}

// 4x4 and 8x8 directional modes from precomputed taps. Every directional sample is
// (R[t0] * (32 - f) + R[t1] * (64 - f) + R[t2] * (32 + f) + R[t3] * f + 64) >> 7 on the reference
// line R of the portable predictor (R[j] the above row's sample j for j >= -1 with -1 the
// top-left, R[-j - 2] the left column's sample j, both clamped at index 2N - 1); which taps and
// which f depend on the mode, the size and the position only. The samples a block reads are
// held in one or two registers made from whole loads of the edges, and each group of eight
// samples gathers its taps from them by byte shuffles (positions from compile-time tables),
// with the weights applied by pairs.
constexpr bool is_table_mode(int mode) { return mode >= 3 && mode <= 36 && mode != 13 && mode != 27; }

struct Taps {
  int r[4];
  int f;
};

// Taps of sample (x, y) of an N x N block in the portable predictor's terms.
template <int N>
constexpr Taps taps_of(int mode, int x, int y) {
  const svac2dec_intra_dir p = kSvac2IntraDir[mode];
  constexpr int kMax = 2 * N - 1;
  if (p.sign < 0 && p.xy == 0) {
    const int u = (y + 1) * p.a, off = u >> p.s, f = ((u << 5) >> p.s) - 32 * off;
    const int k = x + off > kMax ? kMax : x + off;
    return {{k - 1, k, k + 1, k + 2}, f};
  }
  if (p.sign < 0) {
    const int u = (x + 1) * p.b, off = u >> p.r, f = ((u << 5) >> p.r) - 32 * off;
    const int k = y + off > kMax ? kMax : y + off;
    return {{-k - 1, -k - 2, -k - 3, -k - 4}, f};
  }
  const int ux = (x + 1) * p.b, off_x = ux >> p.r;
  if (off_x <= y) {
    const int k = y - off_x, f = ((ux << 5) >> p.r) - 32 * off_x;
    return {{-k - 3, -k - 2, -k - 1, -k}, f};
  }
  const int w = (y + 1) * p.a, v = w >> p.s, f = ((w << 5) >> p.s) - 32 * v;
  if (x < v - 1) return {{0, -1, -2, -3}, f};
  return {{x + 1 - v, x - v, x - 1 - v, x - 2 - v}, f};
}

inline __m128i load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// 4x4 directional modes from registers. The taps of a 4x4 block take 17 values: the left
// column's eight samples, the top-left and the above row's eight (every clamped index repeats
// left[7] or above[7]). The first sixteen make one register (left[0..7], top-left,
// above[0..6]) gathered by byte shuffles; above[7] goes in by a mask. No line buffer is
// written and read back, so the taps never wait on stores of the edges just built.
struct alignas(16) RegGroup {
  int8_t idx[2][16];     // [tap pair]: positions in the register, -128 for none
  int8_t second[2][16];  // [tap pair]: -1 where the tap is the masked value; or, with two
                         // registers, positions in the second (-128 for none)
  int8_t wt[2][16];      // [tap pair]: the pair's two weights per lane
};

struct RegTable {
  RegGroup g[37][2];
};

// Register position of R[j] for the 4x4 block, or -128 for above[7].
constexpr int reg_pos4(int j) {
  if (j >= 7) return -128;
  if (j >= -1) return 9 + j;
  const int m = -j - 2;
  return m > 7 ? 7 : m;
}

constexpr RegTable make_reg_table() {
  RegTable t{};
  for (int mode = 0; mode < 37; ++mode) {
    if (!is_table_mode(mode)) continue;
    for (int gi = 0; gi < 2; ++gi) {
      RegGroup& g = t.g[mode][gi];
      for (int j = 0; j < 8; ++j) {
        const int s = gi * 8 + j;
        const Taps taps = taps_of<4>(mode, s % 4, s / 4);
        const int w[4] = {32 - taps.f, 64 - taps.f, 32 + taps.f, taps.f};
        for (int k = 0; k < 4; ++k) {
          const int q = reg_pos4(taps.r[k]);
          const int pair = k / 2, byte = 2 * j + (k & 1);
          g.idx[pair][byte] = static_cast<int8_t>(q);
          g.second[pair][byte] = static_cast<int8_t>(q < 0 ? -1 : 0);
          g.wt[pair][byte] = static_cast<int8_t>(w[k]);
        }
      }
    }
  }
  return t;
}

alignas(16) constexpr RegTable kRegTaps4 = make_reg_table();

void angular_taps4(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int, int mode) {
  const RegGroup* g = kRegTaps4.g[mode];
  const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(above - 1)));
  const __m128i a7 = _mm_set1_epi8(static_cast<char>(above[7]));
  const __m128i r64 = _mm_set1_epi16(64);
  for (int k = 0; k < 2; ++k, ++g) {
    auto lane = [&](int pair) {
      const __m128i idx = _mm_load_si128(reinterpret_cast<const __m128i*>(g->idx[pair]));
      const __m128i last = _mm_load_si128(reinterpret_cast<const __m128i*>(g->second[pair]));
      return _mm_or_si128(_mm_shuffle_epi8(x, idx), _mm_and_si128(a7, last));
    };
    __m128i acc = _mm_add_epi16(_mm_maddubs_epi16(lane(0), _mm_load_si128(reinterpret_cast<const __m128i*>(g->wt[0]))),
                                _mm_maddubs_epi16(lane(1), _mm_load_si128(reinterpret_cast<const __m128i*>(g->wt[1]))));
    acc = _mm_srli_epi16(_mm_add_epi16(acc, r64), 7);
    const __m128i px = _mm_packus_epi16(acc, acc);
    const int32_t r0 = _mm_cvtsi128_si32(px), r1 = _mm_extract_epi32(px, 1);
    memcpy(dst + (2 * k) * stride, &r0, 4);
    memcpy(dst + (2 * k + 1) * stride, &r1, 4);
  }
}

// 8x8 modes 14-26 read both edges. Those of modes 14-16 and 24-26 lie within sixteen
// consecutive values of the line left[15] .. left[0], top-left, above[0] .. above[14]: the
// layout is that window, from index lo (R[lo], the line's index with R[-1] the top-left and
// R[-j - 2] left[j]). Modes 17-23 span 17 or 18 values: two registers, the window from R[lo]
// and the next one.
constexpr int kWindow8 = 32;     // layout kWindow8 + lo (lo -10 .. -2): above the others
constexpr int kTwoWindow8 = 64;  // layout kTwoWindow8 + lo
constexpr int window_lo8(int mode) {
  return mode == 14 ? -2 : mode == 15 ? -5 : mode == 16 ? -7 : mode == 17 ? -8 : mode <= 20 ? -9 : -10;
}
constexpr bool window8(int mode) { return mode >= 14 && mode <= 26; }
constexpr bool two_windows8(int mode) { return mode >= 17 && mode <= 23; }

// 8x8 modes that read one edge only (the above row: modes 3-12; the left column: 28-36): their
// taps take at most 17 values, and all but modes 7 and 33 at most 16 of them, which one load
// of the edge gives (the register layouts below, chosen per mode); modes 7 and 33 take the
// 17th (above[15], or the top-left) by a mask, as for 4x4. Group k is row k.
enum RegLayout8 {
  kAboveRow,       // above[0 .. 15]
  kAboveCorner,    // above[-1 .. 14]
  kLeftCol,        // left[0 .. 15]
  kLeftCorner,     // top-left, left[0 .. 14]
  kAboveCornerA15, // above[-1 .. 14], above[15] by the mask
  kLeftColCorner,  // left[0 .. 15], the top-left by the mask
};

constexpr int reg_layout8(int mode) {
  return two_windows8(mode) ? kTwoWindow8 + window_lo8(mode)
       : window8(mode)   ? kWindow8 + window_lo8(mode)
       : mode <= 6      ? kAboveRow
       : mode == 7      ? kAboveCornerA15
       : mode <= 12     ? kAboveCorner
       : mode <= 32     ? kLeftCorner
       : mode == 33     ? kLeftColCorner
                        : kLeftCol;
}

// Register position of R[j], -128 for the masked value, -1000 where the layout lacks it.
constexpr int reg_pos8(int layout, int j) {
  const int m = j <= -2 ? (-j - 2 > 15 ? 15 : -j - 2) : -1;  // left index
  switch (layout) {
    case kAboveRow: return j >= 0 ? (j > 15 ? 15 : j) : -1000;
    case kAboveCorner: return j >= -1 && j <= 14 ? j + 1 : -1000;
    case kAboveCornerA15: return j >= 15 ? -128 : j >= -1 ? j + 1 : -1000;
    case kLeftCol: return m >= 0 ? m : -1000;
    case kLeftCorner: return j == -1 ? 0 : m >= 0 && m <= 14 ? m + 1 : -1000;
    case kLeftColCorner: return j == -1 ? -128 : m >= 0 ? m : -1000;
    default: {
      // Windows of the line from R[lo]: clamped left indices stop at left[15] (R[-17]).
      const bool two = layout >= kTwoWindow8 - 16;
      const int lo = layout - (two ? kTwoWindow8 : kWindow8), q = (j < -17 ? -17 : j) - lo;
      return q >= 0 && q <= (two ? 31 : 15) && j <= 14 ? q : -1000;
    }
  }
}


struct RegTable8 {
  RegGroup g[37][8];
};

constexpr RegTable8 make_reg_table8() {
  RegTable8 t{};
  for (int mode = 0; mode < 37; ++mode) {
    if (!is_table_mode(mode)) continue;
    for (int gi = 0; gi < 8; ++gi) {
      RegGroup& g = t.g[mode][gi];
      for (int j = 0; j < 8; ++j) {
        const Taps taps = taps_of<8>(mode, j, gi);
        const int w[4] = {32 - taps.f, 64 - taps.f, 32 + taps.f, taps.f};
        for (int k = 0; k < 4; ++k) {
          const int q = reg_pos8(reg_layout8(mode), taps.r[k]);
          if (q == -1000) tap_table_invalid();  // a tap the mode's layout does not hold
          const int pair = k / 2, byte = 2 * j + (k & 1);
          if (two_windows8(mode)) {
            g.idx[pair][byte] = static_cast<int8_t>(q < 16 ? q : -128);
            g.second[pair][byte] = static_cast<int8_t>(q >= 16 ? q - 16 : -128);
          } else {
            g.idx[pair][byte] = static_cast<int8_t>(q);
            g.second[pair][byte] = static_cast<int8_t>(q < 0 ? -1 : 0);
          }
          g.wt[pair][byte] = static_cast<int8_t>(w[k]);
        }
      }
    }
  }
  return t;
}

alignas(16) constexpr RegTable8 kRegTaps8 = make_reg_table8();

template <int kLayout>
void angular_reg8(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left, int, int mode) {
  const RegGroup* g = kRegTaps8.g[mode];
  __m128i x;
  if constexpr (kLayout == kAboveRow)
    x = load16(above);
  else if constexpr (kLayout == kAboveCorner || kLayout == kAboveCornerA15)
    x = load16(above - 1);
  else if constexpr (kLayout == kLeftCorner)
    x = _mm_insert_epi8(_mm_slli_si128(load16(left), 1), above[-1], 0);
  else if constexpr (kLayout < kWindow8 - 16)
    x = load16(left);  // kLeftCol, kLeftColCorner
  else
    x = _mm_setzero_si128();  // the windows, below
  constexpr bool kTwo = kLayout >= kTwoWindow8 - 16;
  __m128i x2 = _mm_setzero_si128();
  if constexpr (kLayout >= kWindow8 - 16) {
    // left[15] .. left[0] (R[-17 .. -2]) then R[-1 .. 14]: the window from R[lo] (and the
    // next sixteen, from the second load alone).
    constexpr int kLo = kLayout - (kTwo ? kTwoWindow8 : kWindow8);
    const __m128i rev = _mm_shuffle_epi8(load16(left), _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    const __m128i a = load16(above - 1);
    x = _mm_alignr_epi8(a, rev, kLo + 17);
    if constexpr (kTwo) x2 = _mm_srli_si128(a, kLo + 17);
  }
  constexpr bool kMasked = kLayout == kAboveCornerA15 || kLayout == kLeftColCorner;
  const __m128i e = kMasked ? _mm_set1_epi8(static_cast<char>(kLayout == kAboveCornerA15 ? above[15] : above[-1]))
                            : _mm_setzero_si128();
  const __m128i r64 = _mm_set1_epi16(64);
  for (int k = 0; k < 8; ++k, ++g) {
    auto lane = [&](int pair) {
      const __m128i v = _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(g->idx[pair])));
      const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(g->second[pair]));
      if constexpr (kTwo) return _mm_or_si128(v, _mm_shuffle_epi8(x2, w));
      if constexpr (!kMasked) return v;
      return _mm_or_si128(v, _mm_and_si128(e, w));
    };
    __m128i acc = _mm_add_epi16(_mm_maddubs_epi16(lane(0), _mm_load_si128(reinterpret_cast<const __m128i*>(g->wt[0]))),
                                _mm_maddubs_epi16(lane(1), _mm_load_si128(reinterpret_cast<const __m128i*>(g->wt[1]))));
    acc = _mm_srli_epi16(_mm_add_epi16(acc, r64), 7);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k * stride), _mm_packus_epi16(acc, acc));
  }
}

svac2dec_intra_pred_fn reg8_for(int mode) {
  switch (reg_layout8(mode)) {
    case kAboveRow: return angular_reg8<kAboveRow>;
    case kAboveCorner: return angular_reg8<kAboveCorner>;
    case kAboveCornerA15: return angular_reg8<kAboveCornerA15>;
    case kLeftCol: return angular_reg8<kLeftCol>;
    case kLeftCorner: return angular_reg8<kLeftCorner>;
    case kLeftColCorner: return angular_reg8<kLeftColCorner>;
    case kTwoWindow8 - 8: return angular_reg8<kTwoWindow8 - 8>;
    case kTwoWindow8 - 9: return angular_reg8<kTwoWindow8 - 9>;
    case kTwoWindow8 - 10: return angular_reg8<kTwoWindow8 - 10>;
    case kWindow8 - 2: return angular_reg8<kWindow8 - 2>;
    case kWindow8 - 5: return angular_reg8<kWindow8 - 5>;
    case kWindow8 - 7: return angular_reg8<kWindow8 - 7>;
    default: return angular_reg8<kWindow8 - 10>;
  }
}

// The predictor of a mode, known when compiling.
template <int N, int Mode>
constexpr svac2dec_intra_pred_fn kernel_of() {
  if constexpr (Mode == SVAC2_DC_PRED) return dc<N>;
  else if constexpr (Mode == SVAC2_TM_PRED) return tm<N>;
  else if constexpr (Mode == SVAC2_PLANE_PRED) return plane<N, log2i(N) - 2>;
  else if constexpr (Mode == SVAC2_VER_PRED) return ver<N>;
  else if constexpr (Mode == SVAC2_HOR_PRED) return hor<N>;
  else if constexpr (Mode == SVAC2_DC_128) return dc128<N>;
  else if constexpr (Mode == SVAC2_DC_TOP) return dc_top<N>;
  else if constexpr (Mode == SVAC2_DC_LEFT) return dc_left<N>;
  else if constexpr (N == 4) return angular_taps4;
  else if constexpr (N >= 16 && Mode <= 12) return angular_above<N>;
  else if constexpr (N >= 16 && Mode <= 26) return angular_mixed<N>;
  else if constexpr (N >= 16) return angular_left<N>;
  else {
    static_assert(is_table_mode(Mode), "a directional mode");
    constexpr int kLayout = reg_layout8(Mode);
    return angular_reg8<kLayout>;
  }
}

// A block inside its plane: the edges the mode reads, then its predictor (a direct call).
template <int N, int Mode>
void edge_pred(uint8_t* dst, ptrdiff_t stride, const uint8_t* ref, int have_above, int have_left, int have_right,
               int have_below_left, int) {
  constexpr unsigned kNeed = svac2dec_intra_edge_needs(Mode);
  svac2dec_intra_edges e;
  if constexpr (N == 4 && is_table_mode(Mode)) {
    // The 4x4 directional form loads left[0..7] and above[-1..7] whole, whatever its mode reads
    // of them: an edge not built is zeros (the top-left, where read, is built after).
    if constexpr (!(kNeed & SVAC2_EDGE_LEFT)) memset(e.left_col, 0, 8);
    if constexpr (!(kNeed & SVAC2_EDGE_ABOVE)) memset(e.above_buf, 0, 16);
  }
  svac2dec_build_intra_edges_inside<N, kNeed>(dst, stride, ref, have_above, have_left,
                                                                        have_right, have_below_left, &e);
  kernel_of<N, Mode>()(dst, stride, e.above(), e.left_col, 8, Mode);
}

template <int N, int T, int... Modes>
void install_edge_pred(std::integer_sequence<int, Modes...>) {
  ((svac2dec_intra_edge_pred[Modes * 4 + T] = edge_pred<N, Modes>), ...);
}

template <int N, int T>
void install_size() {
  auto set = [](int mode, svac2dec_intra_pred_fn fn) { svac2dec_intra_pred[mode * 4 + T] = fn; };
  set(SVAC2_DC_PRED, dc<N>);
  set(SVAC2_TM_PRED, tm<N>);
  set(SVAC2_PLANE_PRED, plane<N, T>);
  if constexpr (N >= 16)
    for (int mode = 3; mode <= 12; ++mode) set(mode, angular_above<N>);
  set(SVAC2_VER_PRED, ver<N>);
  if constexpr (N >= 16)
    for (int mode = 14; mode <= 26; ++mode) set(mode, angular_mixed<N>);
  set(SVAC2_HOR_PRED, hor<N>);
  if constexpr (N >= 16)
    for (int mode = 28; mode <= 36; ++mode) set(mode, angular_left<N>);
  set(SVAC2_DC_128, dc128<N>);
  set(SVAC2_DC_TOP, dc_top<N>);
  set(SVAC2_DC_LEFT, dc_left<N>);
  if constexpr (N <= 8)
    for (int mode = 3; mode <= 36; ++mode)
      if (is_table_mode(mode))
        set(mode, N == 4 ? angular_taps4 : reg8_for(mode));
}

}  // namespace

void svac2dec_intra_pred_init_simd(unsigned cpu_flags) {
  if (!(cpu_flags & SVAC2DEC_CPU_SSE42)) return;
  install_size<4, 0>();
  install_size<8, 1>();
  install_edge_pred<4, 0>(std::make_integer_sequence<int, SVAC2_INTRA_MODES>{});
  install_edge_pred<8, 1>(std::make_integer_sequence<int, SVAC2_INTRA_MODES>{});
  install_edge_pred<16, 2>(std::make_integer_sequence<int, SVAC2_INTRA_MODES>{});
  install_edge_pred<32, 3>(std::make_integer_sequence<int, SVAC2_INTRA_MODES>{});
  install_size<16, 2>();
  install_size<32, 3>();
}
