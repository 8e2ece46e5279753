// Vector forms of the sample adaptive offset kernels: 16, 8 or 4 samples per step in byte lanes,
// edge categories from byte comparisons, offsets looked up with byte shuffles and added with
// saturation; any width (a last part narrower than 4 samples one at a time).
#include <immintrin.h>

#include <cstring>

#include "svac2dec_dsp.h"

namespace {

inline __m128i load_n(const uint8_t* p, int n) {
  if (n == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (n == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline void store_n(uint8_t* p, __m128i v, int n) {
  if (n == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else if (n == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
  }
}

// sign(s - a) for unsigned bytes, as -1 / 0 / 1 bytes.
inline __m128i sign_diff(__m128i s, __m128i a) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i sb = _mm_xor_si128(s, bias), ab = _mm_xor_si128(a, bias);
  return _mm_sub_epi8(_mm_cmpgt_epi8(ab, sb), _mm_cmpgt_epi8(sb, ab));
}

// s + offset (signed byte), clamped to 0..255, in sixteen byte lanes: s - 128 as a signed
// byte plus the offset with signed saturation, then back.
inline __m128i add_offset(__m128i s, __m128i off) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  return _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(s, bias), off), bias);
}

inline uint8_t clip_add(int s, int o) {
  const int v = s + o;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Edge offset over rows [r0, r1); neighbours at -(dr, dc) and +(dr, dc).
void edge_rows(const uint8_t* src, uint8_t* dst, int src_stride, int dst_stride, int width,
               int r0, int r1, const int8_t* offsets, int dr, int dc) {
  alignas(16) int8_t table[16] = {};
  memcpy(table, offsets, 5);
  const __m128i lut = _mm_load_si128(reinterpret_cast<const __m128i*>(table));
  const __m128i two = _mm_set1_epi8(2);
  const ptrdiff_t back = -static_cast<ptrdiff_t>(dr) * src_stride - dc;
  const ptrdiff_t fwd = static_cast<ptrdiff_t>(dr) * src_stride + dc;
  for (int r = r0; r < r1; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * src_stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dst_stride;
    int c = 0;
    while (width - c >= 4) {
      const int n = width - c >= 16 ? 16 : width - c >= 8 ? 8 : 4;
      const __m128i v = load_n(s + c, n);
      const __m128i a = load_n(s + c + back, n);
      const __m128i b = load_n(s + c + fwd, n);
      const __m128i e = _mm_add_epi8(_mm_add_epi8(sign_diff(v, a), sign_diff(v, b)), two);
      store_n(d + c, add_offset(v, _mm_shuffle_epi8(lut, e)), n);
      c += n;
    }
    for (; c < width; ++c) {
      const int v = s[c], a = s[c + back], b = s[c + fwd];
      const int e = 2 + ((v > a) - (v < a)) + ((v > b) - (v < b));
      d[c] = clip_add(v, offsets[e]);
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
  const __m128i lut_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets));
  const __m128i lut_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets + 16));
  const __m128i mask5 = _mm_set1_epi8(0x1f), fifteen = _mm_set1_epi8(15);
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * src_stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dst_stride;
    int c = 0;
    while (width - c >= 4) {
      const int n = width - c >= 16 ? 16 : width - c >= 8 ? 8 : 4;
      const __m128i v = load_n(s + c, n);
      const __m128i band = _mm_and_si128(_mm_srli_epi16(v, 3), mask5);
      const __m128i idx = _mm_and_si128(band, fifteen);
      const __m128i upper = _mm_cmpgt_epi8(band, fifteen);
      const __m128i off =
          _mm_blendv_epi8(_mm_shuffle_epi8(lut_lo, idx), _mm_shuffle_epi8(lut_hi, idx), upper);
      store_n(d + c, add_offset(v, off), n);
      c += n;
    }
    for (; c < width; ++c) d[c] = clip_add(s[c], offsets[s[c] >> 3]);
  }
}
