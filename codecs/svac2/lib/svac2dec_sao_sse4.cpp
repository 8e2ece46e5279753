// Vector forms of the sample adaptive offset kernels: 16, 8 or 4 samples per step in byte lanes,
// edge categories from the signs of saturated byte differences, offsets looked up with byte
// shuffles and added with saturation; any width (rows of 16 samples or more end with one step
// over their last 16, narrower rows take a last part under 4 samples one at a time). The band
// offset may filter in place (src == dst); the edge classes read neighbours, so their source and
// destination never overlap.
#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "svac2dec_dsp.h"

namespace {

template <int N>
inline __m128i load_n(const uint8_t* p) {
  if constexpr (N == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (N == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  }
}

template <int N>
inline void store_n(uint8_t* p, __m128i v) {
  if constexpr (N == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (N == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
  }
}

inline uint8_t clip_add(int s, int o) {
  const int v = s + o;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Runs step<16>, step<8> and step<4> along a row of `width` samples and returns the column
// where fewer than 4 are left.
template <typename Step>
inline int row_steps(int width, Step&& step) {
  int c = 0;
  for (; c + 16 <= width; c += 16) step(c, std::integral_constant<int, 16>());
  if (c + 8 <= width) {
    step(c, std::integral_constant<int, 8>());
    c += 8;
  }
  if (c + 4 <= width) {
    step(c, std::integral_constant<int, 4>());
    c += 4;
  }
  return c;
}

// Rows [r0, r1) of `width` samples: step(s, d, N) filters N samples from s into d, one(s, d, x)
// sample x of the row at s into the row at d. The superblock widths (64 and 32 samples, as the
// picture pass hands most rectangles over) run whole 16-sample steps with no test per step.
// Other rows of 16 samples or more end with one step over their last 16 samples, overlapping
// the step before it: each result depends on the source alone, and that step's results are
// worked out before the row's first store, so a row filtered in place (the band offset) gets
// the same samples. Narrower rows run steps of 8 and 4 samples and one sample at a time.
template <typename Value, typename Step, typename One>
inline void sample_rows(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride, int width, int r0,
                        int r1, Value&& value, Step&& step, One&& one) {
  auto whole = [&](auto w) {
    constexpr int W = decltype(w)::value;
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * src_stride;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dst_stride;
      for (int x = 0; x < W; x += 16) step(s + x, d + x, std::integral_constant<int, 16>());
    }
  };
  if (width == 64) return whole(std::integral_constant<int, 64>());
  if (width == 32) return whole(std::integral_constant<int, 32>());
  // Rows of 17 to 128 samples (runs of superblocks with the same offsets, and rectangles cut
  // at the plane's edges) in a fixed number of steps each, chosen once for all rows: a loop over
  // the steps of a row would end at a different step from one rectangle to the next.
  auto fixed = [&](auto k) {
    constexpr int K = decltype(k)::value;
    const int last = width - 16;
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * src_stride;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dst_stride;
      const __m128i end = value(s + last);
      for (int x = 0; x < 16 * (K - 1); x += 16) step(s + x, d + x, std::integral_constant<int, 16>());
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + last), end);
    }
  };
  if (width > 16 && width <= 128) {
    switch ((width + 15) >> 4) {
      case 2: return fixed(std::integral_constant<int, 2>());
      case 3: return fixed(std::integral_constant<int, 3>());
      case 4: return fixed(std::integral_constant<int, 4>());
      case 5: return fixed(std::integral_constant<int, 5>());
      case 6: return fixed(std::integral_constant<int, 6>());
      case 7: return fixed(std::integral_constant<int, 7>());
      default: return fixed(std::integral_constant<int, 8>());
    }
  }
  if (width >= 16) {
    const int last = width - 16;
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * src_stride;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dst_stride;
      const __m128i end = value(s + last);
      for (int x = 0; x < last; x += 16) step(s + x, d + x, std::integral_constant<int, 16>());
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + last), end);
    }
    return;
  }
  for (int r = r0; r < r1; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * src_stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dst_stride;
    const int c = row_steps(width, [&](int x, auto n) { step(s + x, d + x, n); });
    for (int x = c; x < width; ++x) one(s, d, x);
  }
}

// Edge offset over rows [r0, r1); neighbours at -(dr, dc) and +(dr, dc). With their top bits
// flipped the samples are signed bytes (s - 128), whose saturated signed difference has the
// sign of the samples' difference and is 0 only where they are equal: the sign of 1 taken
// from it (psignb) is that sign, -1, 0 or 1, and the category 0-4 is 2 + the two signs. It
// picks the offset from a byte shuffle, which is added with signed saturation to the sample
// with its top bit flipped: the sum clamped to 0..255 once the top bit is flipped back.
void edge_rows(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride, int width,
               int r0, int r1, const int8_t* offsets, int dr, int dc) {
  // The five offsets put straight into a register (a table written to memory byte by byte and
  // read back whole would wait for the writes to retire).
  int32_t first4;
  memcpy(&first4, offsets, 4);
  const __m128i lut = _mm_insert_epi8(_mm_cvtsi32_si128(first4), offsets[4], 4);
  const __m128i two = _mm_set1_epi8(2), one = _mm_set1_epi8(1);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const ptrdiff_t back = -static_cast<ptrdiff_t>(dr) * src_stride - dc;
  const ptrdiff_t fwd = static_cast<ptrdiff_t>(dr) * src_stride + dc;
  if (dc == 0 && width >= 16) {
    // The vertical class down columns of 16 samples, four or two at a time (the last one overlapping the
    // one before where the width is not a whole number of them): a sample's sign against the one
    // below it is, negated, that of the one below against it, so each row's samples are loaded
    // and compared once (a third of the work of the rows one at a time). With ge = sign(below -
    // sample), the category 2 + sign(sample - above) + sign(sample - below) is (2 + ge of the row
    // above) - ge.
    auto columns = [&](auto n, const int* xs) {
      constexpr int N = decltype(n)::value;
      const uint8_t* s = src + static_cast<ptrdiff_t>(r0) * src_stride;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r0) * dst_stride;
      __m128i v[N], above2[N];
      for (int j = 0; j < N; ++j) {
        v[j] = _mm_xor_si128(load_n<16>(s + xs[j]), bias);
        const __m128i up = _mm_xor_si128(load_n<16>(s + xs[j] + back), bias);
        above2[j] = _mm_add_epi8(_mm_sign_epi8(one, _mm_subs_epi8(v[j], up)), two);
      }
      for (int r = r0; r < r1; ++r, s += src_stride, d += dst_stride)
        for (int j = 0; j < N; ++j) {
          const __m128i below = _mm_xor_si128(load_n<16>(s + xs[j] + fwd), bias);
          const __m128i ge = _mm_sign_epi8(one, _mm_subs_epi8(below, v[j]));
          const __m128i off = _mm_shuffle_epi8(lut, _mm_sub_epi8(above2[j], ge));
          store_n<16>(d + xs[j], _mm_xor_si128(_mm_adds_epi8(v[j], off), bias));
          above2[j] = _mm_add_epi8(ge, two);
          v[j] = below;
        }
    };
    int x = 0;
    for (; x + 64 <= width; x += 64) {
      const int xs[4] = {x, x + 16, x + 32, x + 48};
      columns(std::integral_constant<int, 4>(), xs);
    }
    for (; x + 32 <= width; x += 32) {
      const int xs[2] = {x, x + 16};
      columns(std::integral_constant<int, 2>(), xs);
    }
    if (x + 16 <= width) {
      columns(std::integral_constant<int, 1>(), &x);
      x += 16;
    }
    if (x < width) {
      const int last = width - 16;
      columns(std::integral_constant<int, 1>(), &last);
    }
    return;
  }
  auto value = [&](const uint8_t* s, auto n) {
    constexpr int N = decltype(n)::value;
    const __m128i v = _mm_xor_si128(load_n<N>(s), bias);
    const __m128i a = _mm_xor_si128(load_n<N>(s + back), bias);
    const __m128i b = _mm_xor_si128(load_n<N>(s + fwd), bias);
    const __m128i sa = _mm_sign_epi8(one, _mm_subs_epi8(v, a));
    const __m128i sb = _mm_sign_epi8(one, _mm_subs_epi8(v, b));
    const __m128i off = _mm_shuffle_epi8(lut, _mm_add_epi8(_mm_add_epi8(sa, sb), two));
    return _mm_xor_si128(_mm_adds_epi8(v, off), bias);
  };
  sample_rows(
      src, dst, src_stride, dst_stride, width, r0, r1,
      [&](const uint8_t* s) { return value(s, std::integral_constant<int, 16>()); },
      [&](const uint8_t* s, uint8_t* d, auto n) { store_n<decltype(n)::value>(d, value(s, n)); },
      [&](const uint8_t* s, uint8_t* d, int x) {
        const int v = s[x], a = s[x + back], b = s[x + fwd];
        const int e = 2 + ((v > a) - (v < a)) + ((v > b) - (v < b));
        d[x] = clip_add(v, offsets[e]);
      });
}

// The first of 16 bands (counted round from band 31 to band 0) outside which every offset is
// 0, or -1 when the offsets spread wider.
int band_window(const int8_t* offsets) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + 16));
  const uint32_t mask = ~(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, zero))) |
                          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, zero))) << 16);
  if (mask == 0) return 0;
  // A window can start only where a run of set bands starts.
  uint32_t starts = mask & ~((mask << 1) | (mask >> 31));
  if (starts == 0) return -1;  // all 32 bands set
  for (; starts; starts &= starts - 1) {
    const int b = __builtin_ctz(starts);
    const uint32_t rotated = b ? (mask >> b) | (mask << (32 - b)) : mask;
    if (rotated < (1u << 16)) return b;
  }
  return -1;
}

}  // namespace

void svac2dec_sao_edge_h(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                         int width, int height, const int8_t* offsets, int, int) {
  edge_rows(src, dst, src_stride, dst_stride, width, 0, height, offsets, 0, 1);
}

void svac2dec_sao_edge_v(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                         int width, int, const int8_t* offsets, int first_row, int end_row) {
  edge_rows(src, dst, src_stride, dst_stride, width, first_row, end_row, offsets, 1, 0);
}

void svac2dec_sao_edge_135(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                           int width, int height, const int8_t* offsets, int top, int bottom) {
  edge_rows(src, dst, src_stride, dst_stride, width, top ? 0 : 1, bottom ? height : height - 1,
            offsets, 1, 1);
}

void svac2dec_sao_edge_45(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                          int width, int height, const int8_t* offsets, int top, int bottom) {
  edge_rows(src, dst, src_stride, dst_stride, width, top ? 0 : 1, bottom ? height : height - 1,
            offsets, 1, -1);
}

void svac2dec_sao_band(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride,
                       int width, int height, const int8_t* offsets, int, int) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80)), mask5 = _mm_set1_epi8(0x1f);
  auto one = [&](const uint8_t* s, uint8_t* d, int x) { d[x] = clip_add(s[x], offsets[s[x] >> 3]); };
  const int first = band_window(offsets);
  if (first >= 0) {
    // Every offset lies in the 16 bands from `first`: with the sample's top bit flipped (as the
    // signed add needs it) and 8 * first taken off, its top five bits are the band counted from
    // `first`, plus 16 below 32; 16 less, the bands from `first` index a 16-entry table and the
    // others have the top bit set, which the shuffle turns into 0.
    // The table (offsets from band `first` round to band first + 15) is gathered from the two
    // halves of the offsets by byte shuffles, as the bands themselves are looked up below, in a
    // register: a table written to memory byte by byte and read back whole would wait for the
    // writes to retire.
    const __m128i sixteen = _mm_set1_epi8(16);
    const __m128i at = _mm_and_si128(
        _mm_add_epi8(_mm_set1_epi8(static_cast<char>(first)), _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)),
        _mm_set1_epi8(31));
    const __m128i lut =
        _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets)),
                                      _mm_adds_epu8(at, _mm_set1_epi8(0x70))),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + 16)),
                                      _mm_sub_epi8(at, sixteen)));
    const __m128i start = _mm_set1_epi8(static_cast<char>(8 * first));
    auto value = [&](const uint8_t* s, auto n) {
      constexpr int N = decltype(n)::value;
      const __m128i v = _mm_xor_si128(load_n<N>(s), bias);
      const __m128i band = _mm_and_si128(_mm_srli_epi16(_mm_sub_epi8(v, start), 3), mask5);
      const __m128i off = _mm_shuffle_epi8(lut, _mm_sub_epi8(band, sixteen));
      return _mm_xor_si128(_mm_adds_epi8(v, off), bias);
    };
    sample_rows(
        src, dst, src_stride, dst_stride, width, 0, height,
        [&](const uint8_t* s) { return value(s, std::integral_constant<int, 16>()); },
        [&](const uint8_t* s, uint8_t* d, auto n) { store_n<decltype(n)::value>(d, value(s, n)); }, one);
    return;
  }
  // Band b (the sample's top five bits) indexes the first table below 16 and the second from
  // 16: shuffle indexes with the top bit set give 0, so each lookup leaves the other's lanes 0.
  const __m128i lut_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets));
  const __m128i lut_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + 16));
  const __m128i lo_index = _mm_set1_epi8(0x70), sixteen = _mm_set1_epi8(16);
  auto value = [&](const uint8_t* s, auto n) {
    constexpr int N = decltype(n)::value;
    const __m128i v = load_n<N>(s);
    const __m128i band = _mm_and_si128(_mm_srli_epi16(v, 3), mask5);
    const __m128i off = _mm_or_si128(_mm_shuffle_epi8(lut_lo, _mm_adds_epu8(band, lo_index)),
                                     _mm_shuffle_epi8(lut_hi, _mm_sub_epi8(band, sixteen)));
    return _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(v, bias), off), bias);
  };
  sample_rows(
      src, dst, src_stride, dst_stride, width, 0, height,
      [&](const uint8_t* s) { return value(s, std::integral_constant<int, 16>()); },
      [&](const uint8_t* s, uint8_t* d, auto n) { store_n<decltype(n)::value>(d, value(s, n)); }, one);
}
