// Vector forms of the deblocking edge filters: sixteen positions along the edge at once (two
// adjacent 8-sample edges), in 8-bit lanes with saturating arithmetic where that is exact, the
// 8-sample filter's sums in bytes from the small differences of its flat lanes; the vertical
// forms transpose the 16 x 8 samples around the edges.
#include <immintrin.h>

#include <cstring>

#include "svac2dec_dsp.h"
#include "svac2dec_lf_masks.h"

namespace {

#define LF_INLINE __attribute__((always_inline)) inline
// Every loop over registers is unrolled, so that the arrays stay in registers.
#define LF_UNROLL _Pragma("GCC unroll 16")

LF_INLINE __m128i absdiff(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// Signed bytes shifted right by 3 with the sign kept: (v + 128) >> 3 is (v >> 3) + 16.
LF_INLINE __m128i sra3_s8(__m128i v) {
  const __m128i u = _mm_xor_si128(v, _mm_set1_epi8(-128));
  return _mm_sub_epi8(_mm_and_si128(_mm_srli_epi16(u, 3), _mm_set1_epi8(0x1f)),
                      _mm_set1_epi8(16));
}

// Thresholds of the lanes: blimit, limit, hev threshold; `narrow` has all bits set in the lanes
// that may not take the 8-sample filter, `live` in the lanes whose samples are real.
struct Lims {
  __m128i blim, lim, thr, narrow, live;
};

// x[0..7] = p3, p2, p1, p0, q0, q1, q2, q3, sixteen lanes each; filters p2 .. q2 in place.
// kWide: some lane may take the 8-sample filter; kHigh: the upper eight lanes are live.
// kLanes: lanes with flat sides (below) leave the mask one by one; otherwise only when every
// lane has them. False when no live lane passes the filter mask and has samples to change:
// the samples are then left as they are. With `keep` (the vertical forms, which need them again
// for the transposes back) p3 and q3 go there once the 8-sample filter has taken its differences
// from them, and x[0], x[7] are left as they are: two registers more for that filter.
template <bool kWide, bool kHigh, bool kLanes>
LF_INLINE bool filter_lanes(__m128i* x, const Lims& t, volatile __m128i* keep = nullptr) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6],
                q3 = x[7];
  const __m128i ad_inner = _mm_max_epu8(absdiff(p1, p0), absdiff(q1, q0));
  __m128i m = _mm_max_epu8(absdiff(p3, p2), absdiff(p2, p1));
  m = _mm_max_epu8(m, ad_inner);
  m = _mm_max_epu8(m, _mm_max_epu8(absdiff(q2, q1), absdiff(q3, q2)));
  // |p0 - q0| * 2 + |p1 - q1| / 2 <= blimit in bytes: with h = |p1 - q1| / 2, that is h <=
  // blimit and a = |p0 - q0| <= room - a for room = blimit - h (saturated at 0: when a > room - a
  // the saturated difference is 0 or below a all the same).
  const __m128i a = absdiff(p0, q0), c = absdiff(p1, q1);
  const __m128i k7f = _mm_set1_epi8(0x7f);
  const __m128i half = _mm_and_si128(_mm_srli_epi16(c, 1), k7f);
  const __m128i room = _mm_subs_epu8(t.blim, half);
  // A lane whose four samples on each side are equal, with a step of at most one between the
  // sides, is left as it is by either filter (the 4-sample one's f is -3, 0 or 3, so f1 = f2 =
  // 0; each 8-sample output rounds back to its own side), so that edges across flat areas
  // end here. Lane by lane for the vertical edges, whose end saves the transposes back and
  // sixteen stores; the horizontal ones save less than a mispredicted end costs, and end only
  // when every lane is such.
  const __m128i same = _mm_or_si128(m, _mm_subs_epu8(a, _mm_set1_epi8(1)));
  if (!kLanes && _mm_testz_si128(same, same)) return false;
  __m128i fail = _mm_or_si128(
      _mm_or_si128(_mm_subs_epu8(m, t.lim), _mm_subs_epu8(a, _mm_subs_epu8(room, a))),
      _mm_subs_epu8(half, t.blim));
  if (kLanes) fail = _mm_or_si128(fail, _mm_cmpeq_epi8(same, zero));
  __m128i mask = _mm_cmpeq_epi8(fail, zero);
  if (!kHigh) mask = _mm_and_si128(mask, t.live);
  if (_mm_testz_si128(mask, mask)) return false;
  // Signed bytes of the samples: the 4-sample filter works on them, and their saturated
  // differences from p0 and q0 are exact wherever they are small, which is all the flat test
  // and the 8-sample filter need.
  const __m128i k80 = _mm_set1_epi8(-128);
  const __m128i ps1 = _mm_xor_si128(p1, k80), ps0 = _mm_xor_si128(p0, k80);
  const __m128i qs0 = _mm_xor_si128(q0, k80), qs1 = _mm_xor_si128(q1, k80);
  // q0 - p0, exact in every lane that passes the mask (2 |q0 - p0| <= blimit <= 255).
  const __m128i d = _mm_subs_epi8(qs0, ps0);
  // Both filters are worked out on every lane and the 8-sample one's lanes taken by a blend:
  // which lanes are flat follows the picture, and branching on it costs more than the work.
  __m128i np1 = p1, np0 = p0, nq0 = q0, nq1 = q1;
  {
    const __m128i not_hev =
        _mm_cmpeq_epi8(_mm_subs_epu8(ad_inner, t.thr), zero);
    // Four-sample filter in signed bytes; the clamps of the reference are the saturations.
    __m128i f = _mm_andnot_si128(not_hev, _mm_subs_epi8(ps1, qs1));
    f = _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(f, d), d), d);
    f = _mm_and_si128(f, mask);
    const __m128i f1 = sra3_s8(_mm_adds_epi8(f, _mm_set1_epi8(4)));
    const __m128i f2 = sra3_s8(_mm_adds_epi8(f, _mm_set1_epi8(3)));
    nq0 = _mm_xor_si128(_mm_subs_epi8(qs0, f1), k80);
    np0 = _mm_xor_si128(_mm_adds_epi8(ps0, f2), k80);
    // (f1 + 1) >> 1 as an unsigned average around 128.
    const __m128i g =
        _mm_and_si128(_mm_xor_si128(_mm_avg_epu8(_mm_xor_si128(f1, k80), k80), k80), not_hev);
    nq1 = _mm_xor_si128(_mm_subs_epi8(qs1, g), k80);
    np1 = _mm_xor_si128(_mm_adds_epi8(ps1, g), k80);
  }

  if (kWide) {
    // The 4-sample filter's p1 and p0 outputs wait in memory for their blends: held in
    // registers through the 8-sample filter, they had GCC spill more than these two.
    volatile __m128i held[2];
    held[0] = np1;
    held[1] = np0;
    // Lanes of the 8-sample filter: filtered, allowed the wide filter, and flat.
    const __m128i dp1 = _mm_subs_epi8(ps1, ps0);
    const __m128i dp2 = _mm_subs_epi8(_mm_xor_si128(p2, k80), ps0);
    const __m128i dp3 = _mm_subs_epi8(_mm_xor_si128(p3, k80), ps0);
    const __m128i dq1 = _mm_subs_epi8(qs1, qs0);
    const __m128i dq2 = _mm_subs_epi8(_mm_xor_si128(q2, k80), qs0);
    const __m128i dq3 = _mm_subs_epi8(_mm_xor_si128(q3, k80), qs0);
    if (keep) {
      keep[0] = p3;
      keep[1] = q3;
    }
    // |p1 - p0| and |q1 - q0| are the mask's own differences.
    __m128i fl = _mm_max_epu8(ad_inner, _mm_max_epu8(_mm_abs_epi8(dp2), _mm_abs_epi8(dq2)));
    fl = _mm_max_epu8(fl, _mm_max_epu8(_mm_abs_epi8(dp3), _mm_abs_epi8(dq3)));
    // Taken as one compare, whose all-ones lanes the blends can use as they are.
    const __m128i flat = _mm_cmpeq_epi8(
        _mm_or_si128(_mm_subs_epu8(fl, _mm_set1_epi8(1)),
                     _mm_or_si128(_mm_andnot_si128(mask, _mm_set1_epi8(-1)), t.narrow)),
        zero);
    // The 8-sample filter in bytes. In a flat lane every p is p0 + dp and every q is q0 + dq
    // (dp, dq in -1 .. 1), so an output with k of q0 .. q3 among its eight taps is
    // (8 p0 + k d + e + 4) >> 3 = p0 + (k d + e + 4) >> 3, d = q0 - p0 and e the small sum of
    // the taps' dp and dq. With d = 8 dh + dl (dl in 0 .. 7) that is p0 + k dh +
    // (k dl + e + 4) >> 3, whose last term is shifted with a bias of 32 (the sums stay in
    // 0 .. 63) taken off as 4 from the base. The q side takes q0 - k dh and -k dl the same
    // way. Byte arithmetic wraps, and every output lies in 0 .. 255, so the wrapped sums are
    // the outputs.
    const __m128i k7 = _mm_set1_epi8(7);
    const __m128i dl = _mm_and_si128(d, k7);
    const __m128i dh = sra3_s8(d);
    // The bases from the signed samples (p0 = ps0 + 128 in wrapping bytes), so that the
    // unsigned p0 and q0 need not be held through the filter: p0 - 4 = ps0 + 124.
    const __m128i k36 = _mm_set1_epi8(36), k124 = _mm_set1_epi8(124);
    auto shr3 = [&](__m128i v) { return _mm_and_si128(_mm_srli_epi16(v, 3), k7); };
    // p side: T2 = dl + 3dp3 + 2dp2 + dp1 + 36, then T1 = 2dl + 2dp3 + dp2 + 2dp1 + dq1 + 36,
    // T0 = 3dl + dp3 + dp2 + dp1 + dq1 + dq2 + 36.
    const __m128i s32 = _mm_add_epi8(dp3, dp2);
    __m128i tp = _mm_add_epi8(_mm_add_epi8(_mm_add_epi8(s32, s32), _mm_add_epi8(dp3, dp1)),
                              _mm_add_epi8(dl, k36));
    __m128i bp = _mm_add_epi8(_mm_add_epi8(ps0, k124), dh);
    x[1] = _mm_blendv_epi8(p2, _mm_add_epi8(bp, shr3(tp)), flat);
    tp = _mm_add_epi8(tp, _mm_sub_epi8(_mm_add_epi8(_mm_add_epi8(dl, dp1), dq1), s32));
    bp = _mm_add_epi8(bp, dh);
    np1 = _mm_blendv_epi8(held[0], _mm_add_epi8(bp, shr3(tp)), flat);
    tp = _mm_add_epi8(tp, _mm_sub_epi8(_mm_add_epi8(dl, dq2), _mm_add_epi8(dp3, dp1)));
    bp = _mm_add_epi8(bp, dh);
    np0 = _mm_blendv_epi8(held[1], _mm_add_epi8(bp, shr3(tp)), flat);
    // q side: U2 = -dl + dq1 + 2dq2 + 3dq3 + 36, U1 = -2dl + dp1 + 2dq1 + dq2 + 2dq3 + 36,
    // U0 = -3dl + dp2 + dp1 + dq1 + dq2 + dq3 + 36.
    const __m128i s23 = _mm_add_epi8(dq3, dq2);
    __m128i tq = _mm_sub_epi8(
        _mm_add_epi8(_mm_add_epi8(s23, s23), _mm_add_epi8(dq3, dq1)), _mm_sub_epi8(dl, k36));
    __m128i bq = _mm_sub_epi8(_mm_add_epi8(qs0, k124), dh);
    x[6] = _mm_blendv_epi8(q2, _mm_add_epi8(bq, shr3(tq)), flat);
    tq = _mm_add_epi8(tq, _mm_sub_epi8(_mm_add_epi8(dp1, dq1), _mm_add_epi8(dl, s23)));
    bq = _mm_sub_epi8(bq, dh);
    nq1 = _mm_blendv_epi8(nq1, _mm_add_epi8(bq, shr3(tq)), flat);
    tq = _mm_add_epi8(tq, _mm_sub_epi8(dp2, _mm_add_epi8(_mm_add_epi8(dl, dq1), dq3)));
    bq = _mm_sub_epi8(bq, dh);
    nq0 = _mm_blendv_epi8(nq0, _mm_add_epi8(bq, shr3(tq)), flat);
  }
  x[2] = np1;
  x[3] = np0;
  x[4] = nq0;
  x[5] = nq1;
  return true;
}

LF_INLINE __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
LF_INLINE __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
LF_INLINE void store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
// Through memcpy rather than a double*: p is only byte aligned (the compiler still
// stores the high half with one instruction).
LF_INLINE void store8_high(uint8_t* p, __m128i v) {
  const double high = _mm_cvtsd_f64(_mm_unpackhi_pd(_mm_castsi128_pd(v), _mm_castsi128_pd(v)));
  std::memcpy(p, &high, 8);
}

// Sixteen rows from row 0 at `row`: four bases four rows apart, each opaque to the compiler,
// so that a row is reached as a base and 0, 1, 2 or 3 pitches instead of by an address of its
// own held in a register (sixteen of them would be pushed, popped and spilled at every call).
struct RowBases {
  uint8_t *b0, *b1, *b2, *b3;
  ptrdiff_t pitch, pitch3;
  LF_INLINE RowBases(uint8_t* row, ptrdiff_t p) : pitch(p) {
    ptrdiff_t p3 = 3 * p;
    uint8_t *r0 = row, *r1 = row + 4 * p, *r2 = row + 8 * p, *r3 = row + 12 * p;
    asm("" : "+r"(p3));
    asm("" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3));
    pitch3 = p3;
    b0 = r0;
    b1 = r1;
    b2 = r2;
    b3 = r3;
  }
  LF_INLINE uint8_t* at(int i) const {
    uint8_t* b = i < 4 ? b0 : i < 8 ? b1 : i < 12 ? b2 : b3;
    switch (i & 3) {
      case 0: return b;
      case 1: return b + pitch;
      case 2: return b + 2 * pitch;
      default: return b + pitch3;
    }
  }
};

// The same for eight rows: two bases.
struct RowBases8 {
  uint8_t *b0, *b1;
  ptrdiff_t pitch, pitch3;
  LF_INLINE RowBases8(uint8_t* row, ptrdiff_t p) : pitch(p) {
    ptrdiff_t p3 = 3 * p;
    uint8_t *r0 = row, *r1 = row + 4 * p;
    asm("" : "+r"(p3));
    asm("" : "+r"(r0), "+r"(r1));
    pitch3 = p3;
    b0 = r0;
    b1 = r1;
  }
  LF_INLINE uint8_t* at(int i) const {
    uint8_t* b = i < 4 ? b0 : b1;
    switch (i & 3) {
      case 0: return b;
      case 1: return b + pitch;
      case 2: return b + 2 * pitch;
      default: return b + pitch3;
    }
  }
};

// Lanes that may not take the 8-sample filter, by the two edges' 8-sample bits.
alignas(16) const uint64_t kNarrowLanes[4][2] = {
    {~0ull, ~0ull}, {0, ~0ull}, {~0ull, 0}, {0, 0}};

// The thresholds of a call from its rows (of one level, or of the two edges' levels merged)
// and its edges' 8-sample bits.
LF_INLINE Lims lims_of(const svac2dec_lf_thresh& th, unsigned wide) {
  Lims l;
  l.blim = _mm_load_si128(reinterpret_cast<const __m128i*>(th.mblim));
  l.lim = _mm_load_si128(reinterpret_cast<const __m128i*>(th.lim));
  l.thr = _mm_load_si128(reinterpret_cast<const __m128i*>(th.hev_thr));
  l.narrow = _mm_load_si128(reinterpret_cast<const __m128i*>(kNarrowLanes[wide & 3]));
  l.live = _mm_set_epi64x(0, -1);
  return l;
}

// One or two horizontal edges side by side: rows s - 4 * pitch .. s + 3 * pitch, eight or
// sixteen columns from s. The edge kernels are functions of their own: inlined into the run
// loops, the loops' state and the kernels' registers spill around each other. Only the
// one-plane board, whose loop holds less, takes the horizontal kernel in (see board).
template <bool kWide, bool kHigh>
LF_INLINE void horizontal_edges_body(uint8_t* s, ptrdiff_t pitch, const svac2dec_lf_thresh& th,
                                     unsigned wide) {
  const Lims t = lims_of(th, wide);
  // Rows from two bases four rows apart (see RowBases): the loops that take this kernel in
  // hold fewer multiples of the pitch, which they would otherwise keep on the stack.
  const RowBases8 rows(s - 4 * pitch, pitch);
  __m128i x[8];
  LF_UNROLL
  for (int i = 0; i < 8; ++i) x[i] = kHigh ? load16(rows.at(i)) : load8(rows.at(i));
  if (!filter_lanes<kWide, kHigh, false>(x, t)) return;
  const int first = kWide ? 1 : 2, last = kWide ? 6 : 5;
  LF_UNROLL
  for (int i = first; i <= last; ++i) {
    if (kHigh)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.at(i)), x[i]);
    else
      store8(rows.at(i), x[i]);
  }
}

template <bool kWide, bool kHigh>
__attribute__((noinline)) void horizontal_edges(uint8_t* s, ptrdiff_t pitch,
                                                const svac2dec_lf_thresh& th, unsigned wide) {
  horizontal_edges_body<kWide, kHigh>(s, pitch, th, wide);
}

// One or two vertical edges one above the other: eight or sixteen rows from s, columns
// s - 4 .. s + 3.
template <bool kWide, bool kHigh>
LF_INLINE void vertical_edges_body(uint8_t* s, ptrdiff_t pitch, const svac2dec_lf_thresh& th,
                                   unsigned wide) {
  uint8_t* row = s - 4;
  __m128i r[16];
  {
    // Bases of the loads only: the stores get bases of their own after the filter.
    const RowBases in(row, pitch);
    LF_UNROLL
    for (int i = 0; i < 16; ++i) r[i] = kHigh || i < 8 ? load8(in.at(i)) : _mm_setzero_si128();
  }
  // 16 rows of 8 bytes to 8 columns of 16 bytes.
  __m128i a[8], b[8], c[8], x[8];
  LF_UNROLL
  for (int i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
  LF_UNROLL
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  LF_UNROLL
  for (int h = 0; h < 2; ++h) {
    c[4 * h + 0] = _mm_unpacklo_epi32(b[4 * h + 0], b[4 * h + 2]);
    c[4 * h + 1] = _mm_unpackhi_epi32(b[4 * h + 0], b[4 * h + 2]);
    c[4 * h + 2] = _mm_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);
    c[4 * h + 3] = _mm_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);
  }
  LF_UNROLL
  for (int i = 0; i < 4; ++i) {
    x[2 * i] = _mm_unpacklo_epi64(c[i], c[i + 4]);
    x[2 * i + 1] = _mm_unpackhi_epi64(c[i], c[i + 4]);
  }
  // The thresholds are read only now: read with the rows, they would hold registers (spilled)
  // through the transpose.
  asm volatile("" ::: "memory");
  const Lims t = lims_of(th, wide);
  volatile __m128i keep[2];
  if (!filter_lanes<kWide, kHigh, true>(x, t, keep)) return;
  if (kWide) {
    x[0] = keep[0];
    x[7] = keep[1];
    // The stores' bases built again from the edge (kept in one register through the filter)
    // rather than the loads' four spilled.
    uint8_t* row2 = row;
    asm("" : "+r"(row2));
    const RowBases out(row2, pitch);
    // 8 columns of 16 bytes back to 16 rows of 8 bytes.
    LF_UNROLL
    for (int i = 0; i < 4; ++i) {
      a[2 * i] = _mm_unpacklo_epi8(x[2 * i], x[2 * i + 1]);
      a[2 * i + 1] = _mm_unpackhi_epi8(x[2 * i], x[2 * i + 1]);
    }
    LF_UNROLL
    for (int h = 0; h < 2; ++h) {
      b[4 * h + 0] = _mm_unpacklo_epi16(a[h], a[h + 2]);
      b[4 * h + 1] = _mm_unpackhi_epi16(a[h], a[h + 2]);
      b[4 * h + 2] = _mm_unpacklo_epi16(a[h + 4], a[h + 6]);
      b[4 * h + 3] = _mm_unpackhi_epi16(a[h + 4], a[h + 6]);
    }
    LF_UNROLL
    for (int h = 0; h < (kHigh ? 2 : 1); ++h)
      LF_UNROLL
      for (int i = 0; i < 2; ++i) {
        const __m128i lo = _mm_unpacklo_epi32(b[4 * h + i], b[4 * h + 2 + i]);
        const __m128i hi = _mm_unpackhi_epi32(b[4 * h + i], b[4 * h + 2 + i]);
        const int k = 8 * h + 4 * i;
        store8(out.at(k), lo);
        store8_high(out.at(k + 1), lo);
        store8(out.at(k + 2), hi);
        store8_high(out.at(k + 3), hi);
      }
  } else {
    const RowBases out(row, pitch);
    // Only p1 .. q1 change: four bytes a row.
    const __m128i lo01 = _mm_unpacklo_epi8(x[2], x[3]), lo23 = _mm_unpacklo_epi8(x[4], x[5]);
    __m128i q[4] = {_mm_unpacklo_epi16(lo01, lo23), _mm_unpackhi_epi16(lo01, lo23)};
    if (kHigh) {
      const __m128i hi01 = _mm_unpackhi_epi8(x[2], x[3]), hi23 = _mm_unpackhi_epi8(x[4], x[5]);
      q[2] = _mm_unpacklo_epi16(hi01, hi23);
      q[3] = _mm_unpackhi_epi16(hi01, hi23);
    }
    LF_UNROLL
    for (int k = 0; k < (kHigh ? 4 : 2); ++k) {
      const uint32_t w0 = static_cast<uint32_t>(_mm_cvtsi128_si32(q[k]));
      const uint32_t w1 = static_cast<uint32_t>(_mm_extract_epi32(q[k], 1));
      const uint32_t w2 = static_cast<uint32_t>(_mm_extract_epi32(q[k], 2));
      const uint32_t w3 = static_cast<uint32_t>(_mm_extract_epi32(q[k], 3));
      memcpy(out.at(4 * k) + 2, &w0, 4);
      memcpy(out.at(4 * k + 1) + 2, &w1, 4);
      memcpy(out.at(4 * k + 2) + 2, &w2, 4);
      memcpy(out.at(4 * k + 3) + 2, &w3, 4);
    }
  }
}

template <bool kWide, bool kHigh>
__attribute__((noinline)) void vertical_edges(uint8_t* s, ptrdiff_t pitch,
                                              const svac2dec_lf_thresh& th, unsigned wide) {
  vertical_edges_body<kWide, kHigh>(s, pitch, th, wide);
}

// A pair of 8-sample edges (16 rows or columns from e) left by a board loop for one call.
struct WidePair {
  uint8_t* e;
  const svac2dec_lf_thresh* th;
  unsigned wide;
};

// The pairs of 8-sample vertical edges of a whole board (n of them, n > 0) in one call, by one
// copy of the kernel in a loop: the deblocking runs once a superblock, after the block decoding
// has taken the instruction cache, and every copy of the kernel is read in again then; a call
// for each pair or two cost more instructions besides.
__attribute__((noinline, noclone)) void vertical_wide_pairs(const WidePair* w, int n,
                                                            ptrdiff_t pitch) {
  do {
    vertical_edges_body<true, true>(w->e, pitch, *w->th, w->wide);
    ++w;
  } while (--n);
}

// The same for the horizontal pairs of the two chroma planes (those of luma go in the board loop
// itself, which holds less then).
__attribute__((noinline, noclone)) void horizontal_wide_pairs(const WidePair* w, int n,
                                                              ptrdiff_t pitch) {
  do {
    horizontal_edges_body<true, true>(w->e, pitch, *w->th, w->wide);
    ++w;
  } while (--n);
}

// The count-of-groups entry points: two groups a call, the odd one alone.
template <bool kWide, bool kVertical>
void groups(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
            const uint8_t* thresh, int count) {
  svac2dec_lf_thresh t;
  memset(t.mblim, *blimit, sizeof t.mblim);
  memset(t.lim, *limit, sizeof t.lim);
  memset(t.hev_thr, *thresh, sizeof t.hev_thr);
  const ptrdiff_t along = kVertical ? 8 * static_cast<ptrdiff_t>(pitch) : 8;
  for (; count >= 2; count -= 2, s += 2 * along) {
    if (kVertical)
      vertical_edges<kWide, true>(s, pitch, t, 3);
    else
      horizontal_edges<kWide, true>(s, pitch, t, 3);
  }
  if (count == 1) {
    if (kVertical)
      vertical_edges<kWide, false>(s, pitch, t, 3);
    else
      horizontal_edges<kWide, false>(s, pitch, t, 3);
  }
}

// One or two edges from e (and from e2 when kTwo) under one set of thresholds.
template <bool kVertical, bool kWide, bool kHigh, bool kTwo>
LF_INLINE void edges(uint8_t* e, uint8_t* e2, int pitch, const svac2dec_lf_thresh& t,
                     unsigned wide) {
  if (kVertical) {
    vertical_edges<kWide, kHigh>(e, pitch, t, wide);
    if (kTwo) vertical_edges<kWide, kHigh>(e2, pitch, t, wide);
  } else {
    horizontal_edges<kWide, kHigh>(e, pitch, t, wide);
    if (kTwo) horizontal_edges<kWide, kHigh>(e2, pitch, t, wide);
  }
}

LF_INLINE void merge_rows(uint8_t* d, const uint8_t* lo, const uint8_t* hi) {
  _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi64(load8(lo), load8(hi)));
}

// The thresholds of an edge pair: the first's when both edges have the same level, else both
// merged into mix (the first's rows in the low lanes, the second's in the high ones).
LF_INLINE const svac2dec_lf_thresh* pair_thresholds(const svac2dec_lf_thresh* t0,
                                                    const svac2dec_lf_thresh* t1,
                                                    svac2dec_lf_thresh* mix) {
  if (t0 == t1) return t0;
  merge_rows(mix->mblim, t0->mblim, t1->mblim);
  merge_rows(mix->lim, t0->lim, t1->lim);
  merge_rows(mix->hev_thr, t0->hev_thr, t1->hev_thr);
  return mix;
}

// A run of edges from a mask: adjacent set bits go two a call. With kTwo the same run is
// filtered from s2 too, under the thresholds of the first.
// kStep: the distance between the levels of adjacent edges when known here (0: lvl_step).
template <bool kVertical, bool kTwo, int kStep>
LF_INLINE void run(uint8_t* s, uint8_t* s2, int pitch, uint32_t m4, uint32_t m8,
                   const uint8_t* lvl, int lvl_step_arg, const svac2dec_lf_thresh* lfthr) {
  const ptrdiff_t along = kVertical ? 8 * static_cast<ptrdiff_t>(pitch) : 8;
  const ptrdiff_t lvl_step = kStep ? kStep : lvl_step_arg;
  for (uint32_t m = m4 | m8; m;) {
    const int i = __builtin_ctz(m);
    uint8_t* e = s + i * along;
    uint8_t* e2 = kTwo ? s2 + i * along : nullptr;
    const uint8_t* lv = lvl + i * lvl_step;
    const svac2dec_lf_thresh* t0 = &lfthr[lv[0]];
    if ((m >> (i + 1)) & 1) {
      const svac2dec_lf_thresh* t1 = &lfthr[lv[lvl_step]];
      const unsigned wide = (m8 >> i) & 3;
      svac2dec_lf_thresh mix;
      t0 = pair_thresholds(t0, t1, &mix);
      if (wide)
        edges<kVertical, true, true, kTwo>(e, e2, pitch, *t0, wide);
      else
        edges<kVertical, false, true, kTwo>(e, e2, pitch, *t0, wide);
      m &= ~(3u << i);
    } else {
      const unsigned wide = (m8 >> i) & 1;
      if (wide)
        edges<kVertical, true, false, kTwo>(e, e2, pitch, *t0, wide);
      else
        edges<kVertical, false, false, kTwo>(e, e2, pitch, *t0, wide);
      m &= m - 1;
    }
  }
}

// The driver's level steps (1 along a row of levels, a row's length down a column) get loops of
// their own, any other step the general one.
template <bool kVertical, bool kTwo>
void run_any(uint8_t* a, uint8_t* b, int pitch, uint32_t m4, uint32_t m8, const uint8_t* lvl,
             int lvl_step, const svac2dec_lf_thresh* lfthr) {
  constexpr int kDriverStep = kVertical ? kSvac2LfLvlStride : 1;
  if (lvl_step == kDriverStep)
    run<kVertical, kTwo, kDriverStep>(a, b, pitch, m4, m8, lvl, lvl_step, lfthr);
  else
    run<kVertical, kTwo, 0>(a, b, pitch, m4, m8, lvl, lvl_step, lfthr);
}

// A board of edges (see svac2dec_lpf_board_fn) as one loop over its bits: adjacent positions of a
// line go two a call, as in a run, and the board's lines follow one another without a loop of
// their own (whose ends, one for each line, the processor would mispredict).
template <bool kVertical, bool kTwo>
void board(uint8_t* s, uint8_t* s2, int pitch, uint64_t m4, uint64_t m8, const uint8_t* lvl,
           const svac2dec_lf_thresh* lfthr) {
  constexpr ptrdiff_t kLvlPos = kVertical ? kSvac2LfLvlStride : 1;
  const ptrdiff_t p = pitch;
  uint64_t m = m4 | m8;
  // Edges whose next position along the line is an edge too (never across lines).
  const uint64_t pairs = m & (m >> 1) & 0x7F7F7F7F7F7F7F7Full;
  // Vertical pairs with another pair right after them in the same line, whose first edge
  // takes the 8-sample filter: both go in one step of the loop.
  const uint64_t quads =
      kVertical ? pairs & (pairs >> 2) & (m8 >> 2) & 0x1F1F1F1F1F1F1F1Full : 0;
  // The vertical pairs of the 8-sample filter, and the horizontal ones of two planes, wait for
  // one call at the end (with their thresholds, merged for a pair of two levels in a place of
  // their own).
  constexpr int kMaxPairs = kVertical || kTwo ? 32 : 1;
  WidePair wp[kTwo ? 2 * kMaxPairs : kMaxPairs];
  svac2dec_lf_thresh wmix[kMaxPairs];
  int nw = 0, nmix = 0;
  while (m) {
    const int bit = __builtin_ctzll(m);
    const int k = bit >> 3, j = bit & 7;
    const ptrdiff_t off = kVertical ? 8 * (k + j * p) : 8 * (k * p + j);
    uint8_t* e = s + off;
    uint8_t* e2 = kTwo ? s2 + off : nullptr;
    const uint8_t* lv = lvl + (kVertical ? k + j * kSvac2LfLvlStride : k * kSvac2LfLvlStride + j);
    const svac2dec_lf_thresh* t0 = &lfthr[lv[0]];
    if ((pairs >> bit) & 1) {
      const svac2dec_lf_thresh* t1 = &lfthr[lv[kLvlPos]];
      const unsigned wide = static_cast<unsigned>(m8 >> bit) & 3;
      svac2dec_lf_thresh mix;
      if ((kVertical || kTwo) && wide) {
        if (t0 != t1) t0 = pair_thresholds(t0, t1, &wmix[nmix++]);
        wp[nw++] = {e, t0, wide};
        if (kTwo) wp[nw++] = {e2, t0, wide};
        if ((quads >> bit) & 1) {
          const uint8_t* lv2 = lv + 2 * kLvlPos;
          const svac2dec_lf_thresh* u0 = &lfthr[lv2[0]];
          const svac2dec_lf_thresh* u1 = &lfthr[lv2[kLvlPos]];
          if (u0 != u1) u0 = pair_thresholds(u0, u1, &wmix[nmix++]);
          const unsigned wide2 = static_cast<unsigned>(m8 >> (bit + 2)) & 3;
          wp[nw++] = {e + 16 * p, u0, wide2};
          if (kTwo) wp[nw++] = {e2 + 16 * p, u0, wide2};
          m &= ~(15ull << bit);
          continue;
        }
        m &= ~(3ull << bit);
        continue;
      }
      t0 = pair_thresholds(t0, t1, &mix);
      if (wide && !kTwo && !kVertical) {
        // The common horizontal pair of one plane in the loop itself. With two planes the
        // loop spills more than the calls cost.
        horizontal_edges_body<true, true>(e, pitch, *t0, wide);
      } else if (wide) {
        edges<kVertical, true, true, kTwo>(e, e2, pitch, *t0, wide);
      } else {
        edges<kVertical, false, true, kTwo>(e, e2, pitch, *t0, wide);
      }
      m &= ~(3ull << bit);
    } else {
      const unsigned wide = static_cast<unsigned>(m8 >> bit) & 1;
      if (wide)
        edges<kVertical, true, false, kTwo>(e, e2, pitch, *t0, wide);
      else
        edges<kVertical, false, false, kTwo>(e, e2, pitch, *t0, wide);
      m &= m - 1;
    }
  }
  if (kVertical && nw) vertical_wide_pairs(wp, nw, pitch);
  if (!kVertical && kTwo && nw) horizontal_wide_pairs(wp, nw, pitch);
}

}  // namespace

void svac2dec_lpf_board_horizontal_sse4(uint8_t* s, uint8_t* b, int pitch, uint64_t m4,
                                        uint64_t m8, const uint8_t* lvl,
                                        const svac2dec_lf_thresh* lfthr) {
  if (b)
    board<false, true>(s, b, pitch, m4, m8, lvl, lfthr);
  else
    board<false, false>(s, b, pitch, m4, m8, lvl, lfthr);
}
void svac2dec_lpf_board_vertical_sse4(uint8_t* s, uint8_t* b, int pitch, uint64_t m4, uint64_t m8,
                                      const uint8_t* lvl, const svac2dec_lf_thresh* lfthr) {
  if (b)
    board<true, true>(s, b, pitch, m4, m8, lvl, lfthr);
  else
    board<true, false>(s, b, pitch, m4, m8, lvl, lfthr);
}

void svac2dec_lpf_horizontal_4_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                    const uint8_t* t, int count) {
  groups<false, false>(s, p, b, l, t, count);
}
void svac2dec_lpf_horizontal_8_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                    const uint8_t* t, int count) {
  groups<true, false>(s, p, b, l, t, count);
}
void svac2dec_lpf_vertical_4_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                  const uint8_t* t, int count) {
  groups<false, true>(s, p, b, l, t, count);
}
void svac2dec_lpf_vertical_8_sse4(uint8_t* s, int p, const uint8_t* b, const uint8_t* l,
                                  const uint8_t* t, int count) {
  groups<true, true>(s, p, b, l, t, count);
}
void svac2dec_lpf_run_horizontal_sse4(uint8_t* s, int pitch, uint32_t m4, uint32_t m8,
                                      const uint8_t* lvl, int lvl_step,
                                      const svac2dec_lf_thresh* lfthr) {
  run_any<false, false>(s, nullptr, pitch, m4, m8, lvl, lvl_step, lfthr);
}
void svac2dec_lpf_run_vertical_sse4(uint8_t* s, int pitch, uint32_t m4, uint32_t m8,
                                    const uint8_t* lvl, int lvl_step,
                                    const svac2dec_lf_thresh* lfthr) {
  run_any<true, false>(s, nullptr, pitch, m4, m8, lvl, lvl_step, lfthr);
}
void svac2dec_lpf_run2_horizontal_sse4(uint8_t* a, uint8_t* b, int pitch, uint32_t m4,
                                       uint32_t m8, const uint8_t* lvl, int lvl_step,
                                       const svac2dec_lf_thresh* lfthr) {
  run_any<false, true>(a, b, pitch, m4, m8, lvl, lvl_step, lfthr);
}
void svac2dec_lpf_run2_vertical_sse4(uint8_t* a, uint8_t* b, int pitch, uint32_t m4, uint32_t m8,
                                     const uint8_t* lvl, int lvl_step,
                                     const svac2dec_lf_thresh* lfthr) {
  run_any<true, true>(a, b, pitch, m4, m8, lvl, lvl_step, lfthr);
}
