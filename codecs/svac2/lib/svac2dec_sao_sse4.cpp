// Vector forms of the sample adaptive offset kernels: 16, 8 or 4 samples per step in byte lanes,
// edge categories from byte comparisons, offsets looked up with byte shuffles and added with
// saturation; any width (a last part narrower than 4 samples one at a time).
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

// Edge offset over rows [r0, r1); neighbours at -(dr, dc) and +(dr, dc). Samples are compared
// as signed bytes after flipping their top bit; the category 0-4 (2 + the two signs) picks the
// offset from a byte shuffle, which is added to the flipped sample with signed saturation:
// the sum clamped to 0..255 once the top bit is flipped back.
void edge_rows(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride, int width,
               int r0, int r1, const int8_t* offsets, int dr, int dc) {
  alignas(16) int8_t table[16] = {};
  memcpy(table, offsets, 5);
  const __m128i lut = _mm_load_si128(reinterpret_cast<const __m128i*>(table));
  const __m128i two = _mm_set1_epi8(2);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const ptrdiff_t back = -static_cast<ptrdiff_t>(dr) * src_stride - dc;
  const ptrdiff_t fwd = static_cast<ptrdiff_t>(dr) * src_stride + dc;
  for (int r = r0; r < r1; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * src_stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dst_stride;
    const int c = row_steps(width, [&](int x, auto n) {
      constexpr int N = decltype(n)::value;
      const __m128i v = _mm_xor_si128(load_n<N>(s + x), bias);
      const __m128i a = _mm_xor_si128(load_n<N>(s + x + back), bias);
      const __m128i b = _mm_xor_si128(load_n<N>(s + x + fwd), bias);
      const __m128i sa = _mm_sub_epi8(_mm_cmpgt_epi8(a, v), _mm_cmpgt_epi8(v, a));
      const __m128i sb = _mm_sub_epi8(_mm_cmpgt_epi8(b, v), _mm_cmpgt_epi8(v, b));
      const __m128i off = _mm_shuffle_epi8(lut, _mm_add_epi8(_mm_add_epi8(sa, sb), two));
      store_n<N>(d + x, _mm_xor_si128(_mm_adds_epi8(v, off), bias));
    });
    for (int x = c; x < width; ++x) {
      const int v = s[x], a = s[x + back], b = s[x + fwd];
      const int e = 2 + ((v > a) - (v < a)) + ((v > b) - (v < b));
      d[x] = clip_add(v, offsets[e]);
    }
  }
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
  // Band b (the sample's top five bits) indexes the first table below 16 and the second from
  // 16: shuffle indexes with the top bit set give 0, so each lookup leaves the other's lanes 0.
  const __m128i lut_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets));
  const __m128i lut_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + 16));
  const __m128i mask5 = _mm_set1_epi8(0x1f), lo_index = _mm_set1_epi8(0x70),
                sixteen = _mm_set1_epi8(16), bias = _mm_set1_epi8(static_cast<char>(0x80));
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * src_stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dst_stride;
    const int c = row_steps(width, [&](int x, auto n) {
      constexpr int N = decltype(n)::value;
      const __m128i v = load_n<N>(s + x);
      const __m128i band = _mm_and_si128(_mm_srli_epi16(v, 3), mask5);
      const __m128i off = _mm_or_si128(_mm_shuffle_epi8(lut_lo, _mm_adds_epu8(band, lo_index)),
                                       _mm_shuffle_epi8(lut_hi, _mm_sub_epi8(band, sixteen)));
      store_n<N>(d + x, _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(v, bias), off), bias));
    });
    for (int x = c; x < width; ++x) d[x] = clip_add(s[x], offsets[s[x] >> 3]);
  }
}
