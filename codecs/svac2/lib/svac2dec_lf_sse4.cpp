// Vector forms of the deblocking edge filters: eight positions along the edge at once, in
// 16-bit lanes; the vertical forms transpose the 8 x 8 samples around the edge.
#include <immintrin.h>

#include <cstring>

#include "svac2dec_dsp.h"

namespace {

inline __m128i absdiff(__m128i a, __m128i b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); }
inline __m128i clamp_s8(__m128i v) {
  return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(127)), _mm_set1_epi16(-128));
}

// x[0..7] = p3, p2, p1, p0, q0, q1, q2, q3 (each eight positions, 16-bit); filters in place.
// False when no position passes the filter mask: the samples are then left as they are.
// Inlined into each kernel, so that the eight rows stay in registers and `eight` is constant.
__attribute__((always_inline)) inline bool filter_lanes(__m128i* x, const uint8_t* blimit,
                                                        const uint8_t* limit, const uint8_t* thresh,
                                                        bool eight) {
  const __m128i lim = _mm_set1_epi16(*limit), blim = _mm_set1_epi16(*blimit);
  const __m128i thr = _mm_set1_epi16(*thresh), one = _mm_set1_epi16(1);
  const __m128i p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6],
                q3 = x[7];
  __m128i m = _mm_max_epi16(absdiff(p3, p2), absdiff(p2, p1));
  m = _mm_max_epi16(m, absdiff(p1, p0));
  m = _mm_max_epi16(m, absdiff(q1, q0));
  m = _mm_max_epi16(m, absdiff(q2, q1));
  m = _mm_max_epi16(m, absdiff(q3, q2));
  const __m128i edge = _mm_add_epi16(_mm_slli_epi16(absdiff(p0, q0), 1),
                                     _mm_srli_epi16(absdiff(p1, q1), 1));
  const __m128i mask = _mm_andnot_si128(
      _mm_or_si128(_mm_cmpgt_epi16(m, lim), _mm_cmpgt_epi16(edge, blim)), _mm_set1_epi16(-1));
  // Masked-out positions keep their samples (the filter value and the flat blend are both
  // masked), so an all-clear mask changes nothing.
  if (_mm_testz_si128(mask, mask)) return false;
  const __m128i hev =
      _mm_or_si128(_mm_cmpgt_epi16(absdiff(p1, p0), thr), _mm_cmpgt_epi16(absdiff(q1, q0), thr));

  // Four-sample filter in the signed domain.
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i ps1 = _mm_sub_epi16(p1, c128), ps0 = _mm_sub_epi16(p0, c128);
  const __m128i qs0 = _mm_sub_epi16(q0, c128), qs1 = _mm_sub_epi16(q1, c128);
  __m128i f = _mm_and_si128(clamp_s8(_mm_sub_epi16(ps1, qs1)), hev);
  const __m128i d0 = _mm_sub_epi16(qs0, ps0);
  f = _mm_and_si128(clamp_s8(_mm_add_epi16(f, _mm_add_epi16(d0, _mm_add_epi16(d0, d0)))), mask);
  const __m128i f1 = _mm_srai_epi16(clamp_s8(_mm_add_epi16(f, _mm_set1_epi16(4))), 3);
  const __m128i f2 = _mm_srai_epi16(clamp_s8(_mm_add_epi16(f, _mm_set1_epi16(3))), 3);
  __m128i nq0 = _mm_add_epi16(clamp_s8(_mm_sub_epi16(qs0, f1)), c128);
  __m128i np0 = _mm_add_epi16(clamp_s8(_mm_add_epi16(ps0, f2)), c128);
  const __m128i g = _mm_andnot_si128(hev, _mm_srai_epi16(_mm_add_epi16(f1, one), 1));
  __m128i nq1 = _mm_add_epi16(clamp_s8(_mm_sub_epi16(qs1, g)), c128);
  __m128i np1 = _mm_add_epi16(clamp_s8(_mm_add_epi16(ps1, g)), c128);
  __m128i np2 = p2, nq2 = q2;

  if (eight) {
    __m128i fl = _mm_max_epi16(absdiff(p1, p0), absdiff(q1, q0));
    fl = _mm_max_epi16(fl, absdiff(p2, p0));
    fl = _mm_max_epi16(fl, absdiff(q2, q0));
    fl = _mm_max_epi16(fl, absdiff(p3, p0));
    fl = _mm_max_epi16(fl, absdiff(q3, q0));
    const __m128i flat = _mm_and_si128(_mm_cmpgt_epi16(_mm_set1_epi16(2), fl), mask);
    if (!_mm_testz_si128(flat, flat)) {
      const __m128i four = _mm_set1_epi16(4);
      auto sh3 = [&](__m128i v) { return _mm_srli_epi16(_mm_add_epi16(v, four), 3); };
      const __m128i op2 = sh3(_mm_add_epi16(
          _mm_add_epi16(_mm_add_epi16(p3, _mm_add_epi16(p3, p3)), _mm_add_epi16(p2, p2)),
          _mm_add_epi16(_mm_add_epi16(p1, p0), q0)));
      const __m128i op1 = sh3(_mm_add_epi16(
          _mm_add_epi16(_mm_add_epi16(p3, p3), _mm_add_epi16(p2, _mm_add_epi16(p1, p1))),
          _mm_add_epi16(_mm_add_epi16(p0, q0), q1)));
      const __m128i op0 = sh3(_mm_add_epi16(
          _mm_add_epi16(_mm_add_epi16(p3, p2), _mm_add_epi16(p1, _mm_add_epi16(p0, p0))),
          _mm_add_epi16(_mm_add_epi16(q0, q1), q2)));
      const __m128i oq0 = sh3(_mm_add_epi16(
          _mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(p0, _mm_add_epi16(q0, q0))),
          _mm_add_epi16(_mm_add_epi16(q1, q2), q3)));
      const __m128i oq1 = sh3(_mm_add_epi16(
          _mm_add_epi16(_mm_add_epi16(p1, p0), _mm_add_epi16(q0, _mm_add_epi16(q1, q1))),
          _mm_add_epi16(q2, _mm_add_epi16(q3, q3))));
      const __m128i oq2 = sh3(_mm_add_epi16(
          _mm_add_epi16(_mm_add_epi16(p0, q0), _mm_add_epi16(q1, _mm_add_epi16(q2, q2))),
          _mm_add_epi16(q3, _mm_add_epi16(q3, q3))));
      np2 = _mm_blendv_epi8(np2, op2, flat);
      np1 = _mm_blendv_epi8(np1, op1, flat);
      np0 = _mm_blendv_epi8(np0, op0, flat);
      nq0 = _mm_blendv_epi8(nq0, oq0, flat);
      nq1 = _mm_blendv_epi8(nq1, oq1, flat);
      nq2 = _mm_blendv_epi8(nq2, oq2, flat);
    }
  }
  x[1] = np2;
  x[2] = np1;
  x[3] = np0;
  x[4] = nq0;
  x[5] = nq1;
  x[6] = nq2;
  return true;
}

inline __m128i load8w(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline void store8w(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

__attribute__((always_inline)) inline void transpose8x8_16(__m128i* x) {
  const __m128i a0 = _mm_unpacklo_epi16(x[0], x[1]), a1 = _mm_unpackhi_epi16(x[0], x[1]);
  const __m128i a2 = _mm_unpacklo_epi16(x[2], x[3]), a3 = _mm_unpackhi_epi16(x[2], x[3]);
  const __m128i a4 = _mm_unpacklo_epi16(x[4], x[5]), a5 = _mm_unpackhi_epi16(x[4], x[5]);
  const __m128i a6 = _mm_unpacklo_epi16(x[6], x[7]), a7 = _mm_unpackhi_epi16(x[6], x[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  x[0] = _mm_unpacklo_epi64(b0, b4);
  x[1] = _mm_unpackhi_epi64(b0, b4);
  x[2] = _mm_unpacklo_epi64(b1, b5);
  x[3] = _mm_unpackhi_epi64(b1, b5);
  x[4] = _mm_unpacklo_epi64(b2, b6);
  x[5] = _mm_unpackhi_epi64(b2, b6);
  x[6] = _mm_unpacklo_epi64(b3, b7);
  x[7] = _mm_unpackhi_epi64(b3, b7);
}

void horizontal(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                const uint8_t* thresh, int count, bool eight) {
  for (int g = 0; g < count; ++g, s += 8) {
    __m128i x[8];
    for (int i = 0; i < 8; ++i) x[i] = load8w(s + (i - 4) * pitch);
    if (!filter_lanes(x, blimit, limit, thresh, eight)) continue;
    for (int i = 1; i < 7; ++i) store8w(s + (i - 4) * pitch, x[i]);
  }
}

void vertical(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
              const uint8_t* thresh, int count, bool eight) {
  for (int g = 0; g < count; ++g, s += 8 * pitch) {
    __m128i x[8];
    for (int r = 0; r < 8; ++r) x[r] = load8w(s + r * pitch - 4);
    transpose8x8_16(x);
    if (!filter_lanes(x, blimit, limit, thresh, eight)) continue;
    transpose8x8_16(x);
    for (int r = 0; r < 8; ++r) store8w(s + r * pitch - 4, x[r]);
  }
}

}  // namespace

void svac2dec_lpf_horizontal_4_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                    const uint8_t* t, int count) {
  horizontal(s, p, b, l, t, count, false);
}
void svac2dec_lpf_horizontal_8_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                    const uint8_t* t, int count) {
  horizontal(s, p, b, l, t, count, true);
}
void svac2dec_lpf_vertical_4_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                  const uint8_t* t, int count) {
  vertical(s, p, b, l, t, count, false);
}
void svac2dec_lpf_vertical_8_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                  const uint8_t* t, int count) {
  vertical(s, p, b, l, t, count, true);
}
