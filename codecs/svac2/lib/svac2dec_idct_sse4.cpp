// Vector forms of the inverse transforms: eight rows or columns per instruction in 16-bit lanes
// (4x4 blocks: four, in 16-bit pairs). Every product, sum and reduction follows the portable
// transforms' 32-bit wrapping and 16-bit reductions lane by lane, so the results equal the
// portable forms for every input.
#include <immintrin.h>

#include <cstring>

#include "svac2dec_dsp.h"

namespace {

constexpr int32_t C[32] = {16384, 16364, 16305, 16207, 16069, 15893, 15679, 15426,
                           15137, 14811, 14449, 14053, 13623, 13160, 12665, 12140,
                           11585, 11003, 10394, 9760,  9102,  8423,  7723,  7005,
                           6270,  5520,  4756,  3981,  3196,  2404,  1606,  804};
constexpr int32_t S1 = 5283, S2 = 9929, S3 = 13377, S4 = 15212;

// ---------------------------------------------------------------------------------------------
// The DCTs of 8x8 and up in eight 16-bit lanes. Every value between the steps is the 16-bit
// wrap of the 32-bit form, so the lanes hold them exactly: sums wrap in 16-bit adds, and each
// rounded product pair a * c1 + b * c2 (the 32-bit value, exact for 16-bit inputs and 14-bit
// constants) comes from one multiply-add of interleaved lanes, rounded, shifted and wrapped.
// The butterflies are the 32-bit forms' text (below, shared): these operators build the pairs.
namespace w16 {

struct L {
  __m128i v;
};
struct Sum {  // a + sign * b, before its wrap
  L a, b;
  int sign;
};
struct Term {
  L a;
  int32_t c;
};
struct Lin {  // a * ca + b * cb
  L a, b;
  int32_t ca, cb;
};
inline Sum operator+(L a, L b) { return {a, b, 1}; }
inline Sum operator-(L a, L b) { return {a, b, -1}; }
inline Term mul(L a, int32_t k) { return {a, k}; }
inline Lin mul(Sum s, int32_t k) { return {s.a, s.b, k, s.sign * k}; }
inline Lin operator+(Term x, Term y) { return {x.a, y.a, x.c, y.c}; }
inline Lin operator-(Term x, Term y) { return {x.a, y.a, x.c, -y.c}; }
inline L Wv(Sum s) { return {s.sign > 0 ? _mm_add_epi16(s.a.v, s.b.v) : _mm_sub_epi16(s.a.v, s.b.v)}; }
// Low 16 bits of each 32-bit lane of lo (lanes 0-3) and hi (lanes 4-7).
inline __m128i low_halves(__m128i lo, __m128i hi) {
  const __m128i pick = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  return _mm_unpacklo_epi64(_mm_shuffle_epi8(lo, pick), _mm_shuffle_epi8(hi, pick));
}
// The pairs go to the multiply-adds by even and odd lanes: (a, b) of lanes 0, 2, 4, 6 and of
// lanes 1, 3, 5, 7, each pair in one 32-bit lane. The even lanes' rounded sums keep their bits
// 14-29 in the low half of their 32-bit lanes after a logical shift right by 14, the odd lanes'
// in the high half after a shift left by 2: one blend puts the eight results in order.
inline L WR(Lin e) {
  const __m128i k = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(e.ca)) |
                                   static_cast<int32_t>(static_cast<uint32_t>(e.cb) << 16));
  const __m128i r = _mm_set1_epi32(8192);
  const __m128i even = _mm_blend_epi16(e.a.v, _mm_slli_epi32(e.b.v, 16), 0xAA);
  const __m128i odd = _mm_blend_epi16(_mm_srli_epi32(e.a.v, 16), e.b.v, 0xAA);
  const __m128i se = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(even, k), r), 14);
  const __m128i so = _mm_slli_epi32(_mm_add_epi32(_mm_madd_epi16(odd, k), r), 2);
  return {_mm_blend_epi16(se, so, 0xAA)};
}

// A rounded product a * c whose other operand is zero: a rounding high multiply by 2c, as
// (a * 2c + 2^14) >> 15 = (a * c + 2^13) >> 14 and the result fits 16 bits for |c| < 2^14.
static_assert(C[1] < 16384, "every constant but C[0] doubles within 16 bits");
inline L W1(L a, int32_t c) { return {_mm_mulhrs_epi16(a.v, _mm_set1_epi16(static_cast<int16_t>(2 * c)))}; }

}  // namespace w16

// The butterflies of the DCTs, on w16::L (eight 16-bit lanes whose product pairs come from
// multiply-adds). Each N-point DCT is a front (the even half's outputs e, from the N/2-point DCT
// Inner of the even inputs, and the odd half's first stage t) and a back. The two products of a
// rotation name their operands in the same order, so that both take the same interleaved
// pairs (one interleave for the two multiply-adds).
template <class T>
inline void idct4_t(const T* x, T* out) {
  const T s0 = WR(mul(x[0] + x[2], C[16]));
  const T s1 = WR(mul(x[0] - x[2], C[16]));
  const T s2 = WR(mul(x[1], C[24]) - mul(x[3], C[8]));
  const T s3 = WR(mul(x[1], C[8]) + mul(x[3], C[24]));
  out[0] = Wv(s0 + s3);
  out[1] = Wv(s1 + s2);
  out[2] = Wv(s1 - s2);
  out[3] = Wv(s0 - s3);
}

template <class T>
inline void rot(T a, T b, int p, int q, T* lo, T* hi) {
  *lo = WR(mul(a, C[p]) - mul(b, C[q]));
  *hi = WR(mul(a, C[q]) + mul(b, C[p]));
}

template <class T, void (*Inner)(const T*, T*)>
inline void idct8_front_full(const T* x, T* e, T* t) {
  const T ein[4] = {x[0], x[2], x[4], x[6]};
  Inner(ein, e);
  T s4, s5, s6, s7;
  rot(x[1], x[7], 28, 4, &s4, &s7);
  rot(x[5], x[3], 12, 20, &s5, &s6);
  t[4] = Wv(s4 + s5);
  t[5] = Wv(s4 - s5);
  t[6] = Wv(s7 - s6);
  t[7] = Wv(s6 + s7);
}

template <class T>
inline void idct8_back_t(const T* e, const T* t, T* out) {
  const T u5 = WR(mul(t[6] - t[5], C[16]));
  const T u6 = WR(mul(t[6] + t[5], C[16]));
  const T o[4] = {t[4], u5, u6, t[7]};
  for (int i = 0; i < 4; ++i) {
    out[i] = Wv(e[i] + o[3 - i]);
    out[7 - i] = Wv(e[i] - o[3 - i]);
  }
}

template <class T, void (*Inner)(const T*, T*)>
inline void idct16_front_full(const T* x, T* e, T* t) {
  T ein[8], s[16];
  for (int i = 0; i < 8; ++i) ein[i] = x[2 * i];
  Inner(ein, e);
  rot(x[1], x[15], 30, 2, &s[8], &s[15]);
  rot(x[9], x[7], 14, 18, &s[9], &s[14]);
  rot(x[5], x[11], 22, 10, &s[10], &s[13]);
  rot(x[13], x[3], 6, 26, &s[11], &s[12]);
  t[8] = Wv(s[8] + s[9]);
  t[9] = Wv(s[8] - s[9]);
  t[10] = Wv(s[11] - s[10]);
  t[11] = Wv(s[10] + s[11]);
  t[12] = Wv(s[12] + s[13]);
  t[13] = Wv(s[12] - s[13]);
  t[14] = Wv(s[15] - s[14]);
  t[15] = Wv(s[14] + s[15]);
}

template <class T>
inline void idct16_back_t(const T* e, const T* t, T* out) {
  T u[16], m[16], o[16];
  u[9] = WR(mul(t[14], C[24]) - mul(t[9], C[8]));
  u[14] = WR(mul(t[14], C[8]) + mul(t[9], C[24]));
  u[10] = WR(mul(t[13], -C[8]) - mul(t[10], C[24]));
  u[13] = WR(mul(t[13], C[24]) - mul(t[10], C[8]));
  u[8] = t[8];
  u[11] = t[11];
  u[12] = t[12];
  u[15] = t[15];
  m[8] = Wv(u[8] + u[11]);
  m[9] = Wv(u[9] + u[10]);
  m[10] = Wv(u[9] - u[10]);
  m[11] = Wv(u[8] - u[11]);
  m[12] = Wv(u[15] - u[12]);
  m[13] = Wv(u[14] - u[13]);
  m[14] = Wv(u[13] + u[14]);
  m[15] = Wv(u[12] + u[15]);
  o[8] = m[8];
  o[9] = m[9];
  o[10] = WR(mul(m[13] - m[10], C[16]));
  o[13] = WR(mul(m[13] + m[10], C[16]));
  o[11] = WR(mul(m[12] - m[11], C[16]));
  o[12] = WR(mul(m[12] + m[11], C[16]));
  o[14] = m[14];
  o[15] = m[15];
  for (int i = 0; i < 8; ++i) {
    out[i] = Wv(e[i] + o[15 - i]);
    out[15 - i] = Wv(e[i] - o[15 - i]);
  }
}

namespace w16 {

// Each N-point DCT is a front (the even half's outputs e and the odd half's first stage t)
// and a back. The front of inputs of which only the first K may be non-zero drops the terms
// of the zero inputs (and does not read them); the values equal the full front's.
template <int K>
inline void idct8_front(const L* x, L* e, L* t) {
  if constexpr (K == 8) {
    idct8_front_full<L, idct4_t<L>>(x, e, t);
  } else if constexpr (K == 4) {
    const L s0 = W1(x[0], C[16]);
    const L s2 = W1(x[2], C[24]), s3 = W1(x[2], C[8]);
    e[0] = Wv(s0 + s3);
    e[1] = Wv(s0 + s2);
    e[2] = Wv(s0 - s2);
    e[3] = Wv(s0 - s3);
    const L s4 = W1(x[1], C[28]), s7 = W1(x[1], C[4]);
    const L s5 = W1(x[3], -C[20]), s6 = W1(x[3], C[12]);
    t[4] = Wv(s4 + s5);
    t[5] = Wv(s4 - s5);
    t[6] = Wv(s7 - s6);
    t[7] = Wv(s6 + s7);
  } else if constexpr (K == 2) {
    e[0] = e[1] = e[2] = e[3] = W1(x[0], C[16]);
    t[4] = t[5] = W1(x[1], C[28]);
    t[6] = t[7] = W1(x[1], C[4]);
  } else {
    static_assert(K == 1);
    e[0] = e[1] = e[2] = e[3] = W1(x[0], C[16]);
    t[4] = t[5] = t[6] = t[7] = L{_mm_setzero_si128()};
  }
}

inline void idct8_back(const L* e, const L* t, L* out) { idct8_back_t(e, t, out); }

template <int K>
inline void idct8k(const L* x, L* out) {
  if constexpr (K == 1) {
    // The odd half is zero: every output is the DC term.
    const L s0 = W1(x[0], C[16]);
    for (int i = 0; i < 8; ++i) out[i] = s0;
  } else {
    L e[4], t[8];
    idct8_front<K>(x, e, t);
    idct8_back(e, t, out);
  }
}

void idct88(const L* x, L* out) { idct8k<8>(x, out); }

template <int K>
inline void idct16_front(const L* x, L* e, L* t) {
  L s[16];
  if constexpr (K == 16) {
    idct16_front_full<L, idct88>(x, e, t);
  } else if constexpr (K == 8) {
    const L ein[4] = {x[0], x[2], x[4], x[6]};
    idct8k<4>(ein, e);
    s[8] = W1(x[1], C[30]);
    s[15] = W1(x[1], C[2]);
    s[9] = W1(x[7], -C[18]);
    s[14] = W1(x[7], C[14]);
    s[10] = W1(x[5], C[22]);
    s[13] = W1(x[5], C[10]);
    s[11] = W1(x[3], -C[26]);
    s[12] = W1(x[3], C[6]);
    t[8] = Wv(s[8] + s[9]);
    t[9] = Wv(s[8] - s[9]);
    t[10] = Wv(s[11] - s[10]);
    t[11] = Wv(s[10] + s[11]);
    t[12] = Wv(s[12] + s[13]);
    t[13] = Wv(s[12] - s[13]);
    t[14] = Wv(s[15] - s[14]);
    t[15] = Wv(s[14] + s[15]);
  } else if constexpr (K == 4) {
    const L ein[2] = {x[0], x[2]};
    idct8k<2>(ein, e);
    t[8] = t[9] = W1(x[1], C[30]);
    t[14] = t[15] = W1(x[1], C[2]);
    t[10] = t[11] = W1(x[3], -C[26]);
    t[12] = t[13] = W1(x[3], C[6]);
  } else {
    static_assert(K == 2);
    idct8k<1>(x, e);
    t[8] = t[9] = W1(x[1], C[30]);
    t[14] = t[15] = W1(x[1], C[2]);
    t[10] = t[11] = t[12] = t[13] = L{_mm_setzero_si128()};
  }
}

inline void idct16_back(const L* e, const L* t, L* out) { idct16_back_t(e, t, out); }

// The back with t[10..13] zero (K = 2): the rotation of t[10] and t[13] gives zero and the
// sums and differences with a zero term are the other term.
inline void idct16_back2(const L* e, const L* t, L* out) {
  L o[16];
  const L u9 = WR(mul(t[14], C[24]) - mul(t[9], C[8]));
  const L u14 = WR(mul(t[14], C[8]) + mul(t[9], C[24]));
  o[8] = t[8];
  o[9] = u9;
  o[10] = WR(mul(u14 - u9, C[16]));
  o[13] = WR(mul(u14 + u9, C[16]));
  o[11] = WR(mul(t[15] - t[8], C[16]));
  o[12] = WR(mul(t[15] + t[8], C[16]));
  o[14] = u14;
  o[15] = t[15];
  for (int i = 0; i < 8; ++i) {
    out[i] = Wv(e[i] + o[15 - i]);
    out[15 - i] = Wv(e[i] - o[15 - i]);
  }
}

template <int K>
inline void idct16k(const L* x, L* out) {
  L e[8], t[16];
  idct16_front<K>(x, e, t);
  if constexpr (K == 2)
    idct16_back2(e, t, out);
  else
    idct16_back(e, t, out);
}

__attribute__((noinline)) void idct168(const L* x, L* out) { idct16k<16>(x, out); }

template <int K>
inline void idct32_front(const L* x, L* e, L* t) {
  if constexpr (K == 32) {
    L ein[16], s[32];
    for (int i = 0; i < 16; ++i) ein[i] = x[2 * i];
    idct168(ein, e);
    rot(x[1], x[31], 31, 1, &s[16], &s[31]);
    rot(x[17], x[15], 15, 17, &s[17], &s[30]);
    rot(x[9], x[23], 23, 9, &s[18], &s[29]);
    rot(x[25], x[7], 7, 25, &s[19], &s[28]);
    rot(x[5], x[27], 27, 5, &s[20], &s[27]);
    rot(x[21], x[11], 11, 21, &s[21], &s[26]);
    rot(x[13], x[19], 19, 13, &s[22], &s[25]);
    rot(x[29], x[3], 3, 29, &s[23], &s[24]);
    for (int g = 16; g < 32; g += 4) {
      t[g] = Wv(s[g] + s[g + 1]);
      t[g + 1] = Wv(s[g] - s[g + 1]);
      t[g + 2] = Wv(s[g + 3] - s[g + 2]);
      t[g + 3] = Wv(s[g + 2] + s[g + 3]);
    }
  } else if constexpr (K == 16) {
    L ein[8], s[32];
    for (int i = 0; i < 8; ++i) ein[i] = x[2 * i];
    idct16k<8>(ein, e);
    s[16] = W1(x[1], C[31]);
    s[31] = W1(x[1], C[1]);
    s[17] = W1(x[15], -C[17]);
    s[30] = W1(x[15], C[15]);
    s[18] = W1(x[9], C[23]);
    s[29] = W1(x[9], C[9]);
    s[19] = W1(x[7], -C[25]);
    s[28] = W1(x[7], C[7]);
    s[20] = W1(x[5], C[27]);
    s[27] = W1(x[5], C[5]);
    s[21] = W1(x[11], -C[21]);
    s[26] = W1(x[11], C[11]);
    s[22] = W1(x[13], C[19]);
    s[25] = W1(x[13], C[13]);
    s[23] = W1(x[3], -C[29]);
    s[24] = W1(x[3], C[3]);
    for (int g = 16; g < 32; g += 4) {
      t[g] = Wv(s[g] + s[g + 1]);
      t[g + 1] = Wv(s[g] - s[g + 1]);
      t[g + 2] = Wv(s[g + 3] - s[g + 2]);
      t[g + 3] = Wv(s[g + 2] + s[g + 3]);
    }
  } else if constexpr (K == 4) {
    const L ein[2] = {x[0], x[2]};
    idct16k<2>(ein, e);
    t[16] = t[17] = W1(x[1], C[31]);
    t[30] = t[31] = W1(x[1], C[1]);
    t[22] = t[23] = W1(x[3], -C[29]);
    t[24] = t[25] = W1(x[3], C[3]);
    t[18] = t[19] = t[20] = t[21] = t[26] = t[27] = t[28] = t[29] = L{_mm_setzero_si128()};
  } else {
    static_assert(K == 8);
    const L ein[4] = {x[0], x[2], x[4], x[6]};
    idct16k<4>(ein, e);
    t[16] = t[17] = W1(x[1], C[31]);
    t[30] = t[31] = W1(x[1], C[1]);
    t[18] = t[19] = W1(x[7], -C[25]);
    t[28] = t[29] = W1(x[7], C[7]);
    t[20] = t[21] = W1(x[5], C[27]);
    t[26] = t[27] = W1(x[5], C[5]);
    t[22] = t[23] = W1(x[3], -C[29]);
    t[24] = t[25] = W1(x[3], C[3]);
  }
}

// The back of the 32-point DCT. With K = 4 inputs the front leaves t[18..21] and t[26..29]
// zero: the rotations of those (u[18], u[21], u[26], u[29]) give zero, and the first stage's
// sums and differences with a zero term are the other term, so that stage is dropped.
template <int K>
inline void idct32_back(const L* e, const L* t, L* out) {
  L u[32], m[32], y[32], z[32], q[32];
  for (int k = 16; k < 32; ++k) u[k] = t[k];
  u[17] = WR(mul(t[30], C[28]) - mul(t[17], C[4]));
  u[30] = WR(mul(t[30], C[4]) + mul(t[17], C[28]));
  u[22] = WR(mul(t[25], -C[20]) - mul(t[22], C[12]));
  u[25] = WR(mul(t[25], C[12]) - mul(t[22], C[20]));
  if constexpr (K == 4) {
    m[16] = m[19] = u[16];
    m[17] = m[18] = u[17];
    m[20] = m[23] = u[23];
    m[21] = m[22] = u[22];
    m[24] = m[27] = u[24];
    m[25] = m[26] = u[25];
    m[28] = m[31] = u[31];
    m[29] = m[30] = u[30];
  } else {
    u[18] = WR(mul(t[29], -C[4]) - mul(t[18], C[28]));
    u[29] = WR(mul(t[29], C[28]) - mul(t[18], C[4]));
    u[21] = WR(mul(t[26], C[12]) - mul(t[21], C[20]));
    u[26] = WR(mul(t[26], C[20]) + mul(t[21], C[12]));
    m[16] = Wv(u[16] + u[19]);
    m[17] = Wv(u[17] + u[18]);
    m[18] = Wv(u[17] - u[18]);
    m[19] = Wv(u[16] - u[19]);
    m[20] = Wv(u[23] - u[20]);
    m[21] = Wv(u[22] - u[21]);
    m[22] = Wv(u[21] + u[22]);
    m[23] = Wv(u[20] + u[23]);
    m[24] = Wv(u[24] + u[27]);
    m[25] = Wv(u[25] + u[26]);
    m[26] = Wv(u[25] - u[26]);
    m[27] = Wv(u[24] - u[27]);
    m[28] = Wv(u[31] - u[28]);
    m[29] = Wv(u[30] - u[29]);
    m[30] = Wv(u[29] + u[30]);
    m[31] = Wv(u[28] + u[31]);
  }
  for (int k = 16; k < 32; ++k) y[k] = m[k];
  y[18] = WR(mul(m[29], C[24]) - mul(m[18], C[8]));
  y[29] = WR(mul(m[29], C[8]) + mul(m[18], C[24]));
  y[19] = WR(mul(m[28], C[24]) - mul(m[19], C[8]));
  y[28] = WR(mul(m[28], C[8]) + mul(m[19], C[24]));
  y[20] = WR(mul(m[27], -C[8]) - mul(m[20], C[24]));
  y[27] = WR(mul(m[27], C[24]) - mul(m[20], C[8]));
  y[21] = WR(mul(m[26], -C[8]) - mul(m[21], C[24]));
  y[26] = WR(mul(m[26], C[24]) - mul(m[21], C[8]));
  for (int i = 0; i < 4; ++i) {
    z[16 + i] = Wv(y[16 + i] + y[23 - i]);
    z[23 - i] = Wv(y[16 + i] - y[23 - i]);
    z[24 + i] = Wv(y[31 - i] - y[24 + i]);
    z[31 - i] = Wv(y[24 + i] + y[31 - i]);
  }
  for (int k = 16; k < 32; ++k) q[k] = z[k];
  for (int i = 0; i < 4; ++i) {
    q[20 + i] = WR(mul(z[27 - i] - z[20 + i], C[16]));
    q[27 - i] = WR(mul(z[27 - i] + z[20 + i], C[16]));
  }
  for (int i = 0; i < 16; ++i) {
    out[i] = Wv(e[i] + q[31 - i]);
    out[31 - i] = Wv(e[i] - q[31 - i]);
  }
}

template <int K>
inline void idct32k(const L* x, L* out) {
  L e[16], t[32];
  idct32_front<K>(x, e, t);
  idct32_back<K == 4 ? 4 : 32>(e, t, out);
}

__attribute__((noinline)) void idct328(const L* x, L* out) { idct32k<32>(x, out); }

// The N-point DCT of inputs of which only the first K may be non-zero (not read past K). Out of
// line from 16 points on: one copy per form instead of one per caller keeps the transforms'
// code small; the 8-point forms are small enough to stay in their callers (no hand-over of the
// sixteen values through memory).
template <int N, int K>
__attribute__((noinline)) void idct_first_call(const L* x, L* out) {
  if constexpr (N == 16) idct16k<K>(x, out);
  else idct32k<K>(x, out);
}
template <int N, int K>
__attribute__((always_inline)) inline void idct_first(const L* x, L* out) {
  if constexpr (N == 8) idct8k<K>(x, out);
  else idct_first_call<N, K>(x, out);
}

}  // namespace w16


// Transposes an 8x8 block of 16-bit lanes.
inline void transpose8(__m128i* r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

template <int N>
inline void idct_full(const w16::L* x, w16::L* out) {
  if constexpr (N == 8) w16::idct88(x, out);
  else if constexpr (N == 16) w16::idct168(x, out);
  else w16::idct328(x, out);
}

// The 2D DCT of an N x N block (N = 8, 16, 32) in 16-bit lanes, eight rows or columns at a
// time. Only the first K rows of coefficients may be non-zero (the rest are not read); with
// K < N the columns run the short transform of K inputs. With skip_zero_groups, groups of
// eight all-zero rows give zero rows without running the transform. The final
// (v + 2^(s-1)) >> s is a rounding high multiply by 2^(15-s), exact for 16-bit v.
template <int N, int K>
void dct2d_add16(const int16_t* coeffs, uint8_t* dst, int stride, int shift, bool skip_zero_groups) {
  // The forms of 8x8 blocks' first four rows and 32x32 blocks' first eight test whether the
  // coefficients lie in the corner's 4x4 (the default scan's first 12 or 9 positions): the
  // transforms then take only their first four inputs, in the rows and in the columns.
  constexpr bool kCornerForm = (N == 8 && K == 4) || (N == 32 && K == 8);
  const __m128i kPast4 = _mm_setr_epi16(0, 0, 0, 0, -1, -1, -1, -1);
  bool corner = false;
  alignas(16) int16_t inter[N * N];
  int used = 0;              // rows of inter up to the last group of eight not all zero
  unsigned zero_groups = 0;  // the all-zero groups (not written)
  for (int r = 0; r < (K < N ? K : N); r += 8) {
    const int rows = K - r < 8 ? K - r : 8;
    bool zero = false;
    int in_cols = N;  // columns of this group that may be non-zero
    if constexpr (N >= 16) {
      // By blocks of eight columns: rows whose columns past 8 or 16 are zero take the short
      // transform, and all-zero groups are skipped.
      __m128i acc[N / 8];
      __m128i low_rows = _mm_setzero_si128();  // the corner form's test: rows 4-7 of columns 0-7
      for (int b = 0; b < N / 8; ++b) acc[b] = _mm_setzero_si128();
      for (int k = 0; k < rows; ++k) {
        for (int b = 0; b < N / 8; ++b) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + (r + k) * N + 8 * b));
          if (kCornerForm && b == 0 && k >= 4)
            low_rows = _mm_or_si128(low_rows, v);
          else
            acc[b] = _mm_or_si128(acc[b], v);
        }
      }
      if constexpr (kCornerForm) {
        // acc[0] holds rows 0-3 of columns 0-7 here: their columns 4-7 must be zero too.
        corner = _mm_testz_si128(low_rows, low_rows) && _mm_testz_si128(acc[0], kPast4);
        acc[0] = _mm_or_si128(acc[0], low_rows);
      }
      if constexpr (N == 32) {
        const __m128i hi = _mm_or_si128(acc[2], acc[3]);
        in_cols = !_mm_testz_si128(hi, hi) ? 32 : !_mm_testz_si128(acc[1], acc[1]) ? 16 : 8;
      } else {
        in_cols = !_mm_testz_si128(acc[1], acc[1]) ? 16 : 8;
      }
      if constexpr (kCornerForm) corner = corner && in_cols == 8;
      zero = skip_zero_groups && in_cols == 8 && _mm_testz_si128(acc[0], acc[0]);
    } else if (skip_zero_groups) {
      __m128i acc = _mm_setzero_si128();
      for (int i = 0; i < rows * N; i += 8)
        acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + r * N + i)));
      zero = _mm_testz_si128(acc, acc);
    }
    if (zero) {
      zero_groups |= 1u << (r / 8);
      continue;
    }
    w16::L in[N], out[N];
    for (int c = 0; c < in_cols; c += 8) {
      __m128i t[8];
      for (int k = 0; k < 8; ++k)
        t[k] = k < rows ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + (r + k) * N + c))
                        : _mm_setzero_si128();
      if constexpr (N == 8 && kCornerForm) {
        const __m128i any = _mm_or_si128(_mm_or_si128(t[0], t[1]), _mm_or_si128(t[2], t[3]));
        corner = _mm_testz_si128(any, kPast4);
      }
      transpose8(t);
      for (int k = 0; k < 8; ++k) in[c + k].v = t[k];
    }
    if (kCornerForm && corner) {
      w16::idct_first<N, 4>(in, out);
    } else if constexpr (N == 32) {
      if (in_cols == 8)
        w16::idct_first<32, 8>(in, out);
      else if (in_cols == 16)
        w16::idct_first<32, 16>(in, out);
      else
        idct_full<N>(in, out);
    } else if constexpr (N == 16) {
      if (in_cols == 8)
        w16::idct_first<16, 8>(in, out);
      else
        idct_full<N>(in, out);
    } else {
      idct_full<N>(in, out);
    }
    used = r + 8;
    for (int c = 0; c < N; c += 8) {
      __m128i t[8];
      for (int k = 0; k < 8; ++k) t[k] = out[c + k].v;
      transpose8(t);
      for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(inter + (r + k) * N + c), t[k]);
    }
  }
  // Rows of inter the columns read: with K < N the first K (all computed); in the full 16x16
  // and 32x32 forms 8, 16 or 32 by the last non-zero group. The zero groups among them are
  // never written: the columns take zero registers for them (clearing their 256 or 512 bytes
  // of inter would cost a string store's start-up).
  int col_rows = K < N ? K : N;
  unsigned read_groups = ~0u;  // the groups of eight rows read from inter
  if constexpr (N >= 16 && K == N) {
    col_rows = used <= 8 ? 8 : used <= 16 ? 16 : 32;
    read_groups = ~zero_groups & ((1u << (used / 8)) - 1);
  }
  const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(1 << (15 - shift)));
  const __m128i zero = _mm_setzero_si128();
  // The column transform of the eight columns from c.
  auto columns = [&](int c, w16::L* out) {
    w16::L in[N];
    if constexpr (N >= 16 && K == N) {
      for (int r = 0; r < col_rows; r += 8) {
        if ((read_groups >> (r / 8)) & 1u) {
          for (int k = 0; k < 8; ++k)
            in[r + k].v = _mm_load_si128(reinterpret_cast<const __m128i*>(inter + (r + k) * N + c));
        } else {
          for (int k = 0; k < 8; ++k) in[r + k].v = zero;
        }
      }
    } else {
      for (int r = 0; r < col_rows; ++r)
        in[r].v = _mm_load_si128(reinterpret_cast<const __m128i*>(inter + r * N + c));
    }
    if (kCornerForm && corner)
      w16::idct_first<N, 4>(in, out);
    else if constexpr (K < N)
      w16::idct_first<N, K>(in, out);
    else if constexpr (N == 32) {
      // Columns whose inputs past 8 or 16 are zero take the short transform.
      if (col_rows == 8)
        w16::idct_first<32, 8>(in, out);
      else if (col_rows == 16)
        w16::idct_first<32, 16>(in, out);
      else
        idct_full<N>(in, out);
    } else if constexpr (N == 16) {
      if (col_rows == 8)
        w16::idct_first<16, 8>(in, out);
      else
        idct_full<N>(in, out);
    } else
      idct_full<N>(in, out);
  };
  if constexpr (N == 8) {
    w16::L out[N];
    columns(0, out);
    for (int r = 0; r < N; ++r) {
      const __m128i res = _mm_mulhrs_epi16(out[r].v, scale);
      uint8_t* d = dst + r * stride;
      const __m128i pred = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(_mm_add_epi16(pred, res), res));
    }
  } else {
    // Sixteen columns at a time: one load and one store of the prediction per row.
    for (int c = 0; c < N; c += 16) {
      w16::L left[N], right[N];
      columns(c, left);
      columns(c + 8, right);
      for (int r = 0; r < N; ++r) {
        uint8_t* d = dst + r * stride + c;
        const __m128i pred = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(pred, zero), _mm_mulhrs_epi16(left[r].v, scale));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(pred, zero), _mm_mulhrs_epi16(right[r].v, scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(lo, hi));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The ADSTs of 8 and 16 points in eight 16-bit lanes, for the hybrid transforms of 8x8 and
// 16x16 blocks. The portable forms sum 32-bit products of 16-bit values and reduce the sums
// with a rounded shift to 16 bits; some of their 32-bit values are products of a constant
// and a sum of two 16-bit values (17 bits), which the lanes cannot hold: those are expanded
// into products of the 16-bit values themselves. Every product of a 16-bit value and a
// 14-bit constant is exact in 32 bits and the sums wrap modulo 2^32 as the portable int64
// sums do once wrapped, so the values equal the portable ones for every input.
namespace w16 {

// Eight 32-bit sums, of the even lanes (0, 2, 4, 6) and of the odd ones, as WR takes them.
struct D {
  __m128i even, odd;
};
inline D operator+(D a, D b) { return {_mm_add_epi32(a.even, b.even), _mm_add_epi32(a.odd, b.odd)}; }
inline D operator-(D a, D b) { return {_mm_sub_epi32(a.even, b.even), _mm_sub_epi32(a.odd, b.odd)}; }
// a * ca + b * cb in 32 bits.
inline D madd(L a, L b, int32_t ca, int32_t cb) {
  const __m128i k = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(ca)) |
                                   static_cast<int32_t>(static_cast<uint32_t>(cb) << 16));
  const __m128i even = _mm_blend_epi16(a.v, _mm_slli_epi32(b.v, 16), 0xAA);
  const __m128i odd = _mm_blend_epi16(_mm_srli_epi32(a.v, 16), b.v, 0xAA);
  return {_mm_madd_epi16(even, k), _mm_madd_epi16(odd, k)};
}
// The rounded shift by 14 of a 32-bit sum, wrapped to 16 bits (bits 14-29 of the rounded sum).
inline L R16(D d) {
  const __m128i r = _mm_set1_epi32(8192);
  return {_mm_blend_epi16(_mm_srli_epi32(_mm_add_epi32(d.even, r), 14),
                          _mm_slli_epi32(_mm_add_epi32(d.odd, r), 2), 0xAA)};
}
inline L add16(L a, L b) { return {_mm_add_epi16(a.v, b.v)}; }
inline L sub16(L a, L b) { return {_mm_sub_epi16(a.v, b.v)}; }
inline L neg16(L a) { return {_mm_sub_epi16(_mm_setzero_si128(), a.v)}; }

__attribute__((always_inline)) inline void iadst8(const L* in, L* out) {
  const L x0 = in[7], x1 = in[0], x2 = in[5], x3 = in[2], x4 = in[3], x5 = in[4], x6 = in[1], x7 = in[6];
  const D p0 = madd(x0, x1, C[2], C[30]), p1 = madd(x0, x1, C[30], -C[2]);
  const D p2 = madd(x2, x3, C[10], C[22]), p3 = madd(x2, x3, C[22], -C[10]);
  const D p4 = madd(x4, x5, C[18], C[14]), p5 = madd(x4, x5, C[14], -C[18]);
  const D p6 = madd(x6, x7, C[26], C[6]), p7 = madd(x6, x7, C[6], -C[26]);
  const L a0 = R16(p0 + p4), a1 = R16(p1 + p5), a2 = R16(p2 + p6), a3 = R16(p3 + p7);
  const L a4 = R16(p0 - p4), a5 = R16(p1 - p5), a6 = R16(p2 - p6), a7 = R16(p3 - p7);
  // C16 * (a0 - a2) and C16 * (a1 - a3): the 17-bit differences expanded.
  const D u = madd(a0, a2, C[16], -C[16]), v = madd(a1, a3, C[16], -C[16]);
  const D q4 = madd(a4, a5, C[8], C[24]), q5 = madd(a4, a5, C[24], -C[8]);
  const D q6 = madd(a6, a7, -C[24], C[8]), q7 = madd(a6, a7, C[8], C[24]);
  const L b4 = R16(q4 + q6), b5 = R16(q5 + q7), b6 = R16(q4 - q6), b7 = R16(q5 - q7);
  out[0] = add16(a0, a2);
  out[1] = neg16(b4);
  out[2] = R16(madd(b6, b7, C[16], C[16]));
  out[3] = neg16(R16(u + v));
  out[4] = R16(u - v);
  out[5] = neg16(R16(madd(b6, b7, C[16], -C[16])));
  out[6] = b5;
  out[7] = neg16(add16(a1, a3));
}

void iadst16(const L* in, L* out) {
  static constexpr int kOrder[16] = {15, 0, 13, 2, 11, 4, 9, 6, 7, 8, 5, 10, 3, 12, 1, 14};
  static constexpr int kPairs[8][2] = {{1, 31}, {5, 27}, {9, 23}, {13, 19}, {17, 15}, {21, 11}, {25, 7}, {29, 3}};
  D P[16];
  for (int j = 0; j < 8; ++j) {
    const int p = kPairs[j][0], q = kPairs[j][1];
    const L xa = in[kOrder[2 * j]], xb = in[kOrder[2 * j + 1]];
    P[2 * j] = madd(xa, xb, C[p], C[q]);
    P[2 * j + 1] = madd(xa, xb, C[q], -C[p]);
  }
  L a[16];
  for (int k = 0; k < 8; ++k) {
    a[k] = R16(P[k] + P[k + 8]);
    a[k + 8] = R16(P[k] - P[k + 8]);
  }
  L b[16], d[16];
  const D Q8 = madd(a[8], a[9], C[4], C[28]), Q9 = madd(a[8], a[9], C[28], -C[4]);
  const D Q10 = madd(a[10], a[11], C[20], C[12]), Q11 = madd(a[10], a[11], C[12], -C[20]);
  const D Q12 = madd(a[12], a[13], -C[28], C[4]), Q13 = madd(a[12], a[13], C[4], C[28]);
  const D Q14 = madd(a[14], a[15], -C[12], C[20]), Q15 = madd(a[14], a[15], C[20], C[12]);
  b[8] = R16(Q8 + Q12);
  b[9] = R16(Q9 + Q13);
  b[10] = R16(Q10 + Q14);
  b[11] = R16(Q11 + Q15);
  b[12] = R16(Q8 - Q12);
  b[13] = R16(Q9 - Q13);
  b[14] = R16(Q10 - Q14);
  b[15] = R16(Q11 - Q15);
  // b0..b3 = a0..a3 + a4..a7 enter only 16-bit sums: wrapped there.
  for (int k = 0; k < 4; ++k) b[k] = add16(a[k], a[k + 4]);
  d[0] = add16(b[0], b[2]);
  d[1] = add16(b[1], b[3]);
  d[2] = sub16(b[0], b[2]);
  d[3] = sub16(b[1], b[3]);
  d[8] = add16(b[8], b[10]);
  d[9] = add16(b[9], b[11]);
  d[10] = sub16(b[8], b[10]);
  d[11] = sub16(b[9], b[11]);
  {
    // b4..b7 = a0..a3 - a4..a7 are 17-bit: their products expanded.
    const D T4 = madd(a[0], a[4], C[8], -C[8]) + madd(a[1], a[5], C[24], -C[24]);
    const D T5 = madd(a[0], a[4], C[24], -C[24]) + madd(a[1], a[5], -C[8], C[8]);
    const D T6 = madd(a[3], a[7], C[8], -C[8]) + madd(a[2], a[6], -C[24], C[24]);
    const D T7 = madd(a[2], a[6], C[8], -C[8]) + madd(a[3], a[7], C[24], -C[24]);
    d[4] = R16(T4 + T6);
    d[5] = R16(T5 + T7);
    d[6] = R16(T4 - T6);
    d[7] = R16(T5 - T7);
  }
  {
    const D T4 = madd(b[12], b[13], C[8], C[24]), T5 = madd(b[12], b[13], C[24], -C[8]);
    const D T6 = madd(b[14], b[15], -C[24], C[8]), T7 = madd(b[14], b[15], C[8], C[24]);
    d[12] = R16(T4 + T6);
    d[13] = R16(T5 + T7);
    d[14] = R16(T4 - T6);
    d[15] = R16(T5 - T7);
  }
  out[0] = d[0];
  out[1] = neg16(d[8]);
  out[2] = d[12];
  out[3] = neg16(d[4]);
  out[4] = R16(madd(d[6], d[7], C[16], C[16]));
  out[5] = R16(madd(d[14], d[15], -C[16], -C[16]));
  out[6] = R16(madd(d[10], d[11], C[16], C[16]));
  out[7] = R16(madd(d[2], d[3], -C[16], -C[16]));
  out[8] = R16(madd(d[2], d[3], C[16], -C[16]));
  out[9] = R16(madd(d[10], d[11], -C[16], C[16]));
  out[10] = R16(madd(d[14], d[15], C[16], -C[16]));
  out[11] = R16(madd(d[6], d[7], -C[16], C[16]));
  out[12] = d[5];
  out[13] = neg16(d[13]);
  out[14] = d[9];
  out[15] = neg16(d[1]);
}

void idct16full(const L* x, L* out) { idct16k<16>(x, out); }

}  // namespace w16

// The 2D hybrid transform (one direction ADST, the other DCT or ADST) of an N x N block
// (N = 8, 16) in 16-bit lanes, eight rows or columns at a time; the rows' outputs are kept in
// 16 bits as the portable form does, and the final (v + 2^(s-1)) >> s is a rounding high
// multiply by 2^(15-s).
template <int N, void (*RowTx)(const w16::L*, w16::L*), void (*ColTx)(const w16::L*, w16::L*)>
void hybrid2d_add16(const int16_t* coeffs, uint8_t* dst, int stride, int shift) {
  alignas(16) int16_t inter[N * N];
  for (int r = 0; r < N; r += 8) {
    w16::L in[N], out[N];
    for (int c = 0; c < N; c += 8) {
      __m128i t[8];
      for (int k = 0; k < 8; ++k) t[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + (r + k) * N + c));
      transpose8(t);
      for (int k = 0; k < 8; ++k) in[c + k].v = t[k];
    }
    RowTx(in, out);
    for (int c = 0; c < N; c += 8) {
      __m128i t[8];
      for (int k = 0; k < 8; ++k) t[k] = out[c + k].v;
      transpose8(t);
      for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(inter + (r + k) * N + c), t[k]);
    }
  }
  const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(1 << (15 - shift)));
  const __m128i zero = _mm_setzero_si128();
  for (int c = 0; c < N; c += 8) {
    w16::L in[N], out[N];
    for (int r = 0; r < N; ++r) in[r].v = _mm_load_si128(reinterpret_cast<const __m128i*>(inter + r * N + c));
    ColTx(in, out);
    for (int r = 0; r < N; ++r) {
      const __m128i res = _mm_mulhrs_epi16(out[r].v, scale);
      uint8_t* d = dst + r * stride + c;
      const __m128i pred = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), zero);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(_mm_add_epi16(pred, res), res));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// 4x4 blocks (the DCT of more than one coefficient and the hybrids) in 16-bit pairs: each
// 32-bit lane holds (x0, x2) or (x1, x3) of one row (then of one column), so every product sum
// of the 4-point transforms is one multiply-add. The sums stay in 32 bits until a value is
// taken as 16 bits (the rows' outputs, the columns' before the final rounding): the portable
// forms' 16-bit wraps between come to the same low 16 bits.
namespace t4 {

inline __m128i pair_k(int32_t a, int32_t b) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a)) |
                        static_cast<int32_t>(static_cast<uint32_t>(b) << 16));
}
inline __m128i rnd14(__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(8192)), 14); }

inline void idct4(__m128i p02, __m128i p13, __m128i* o) {
  const __m128i s0 = rnd14(_mm_madd_epi16(p02, pair_k(C[16], C[16])));
  const __m128i s1 = rnd14(_mm_madd_epi16(p02, pair_k(C[16], -C[16])));
  const __m128i s2 = rnd14(_mm_madd_epi16(p13, pair_k(C[24], -C[8])));
  const __m128i s3 = rnd14(_mm_madd_epi16(p13, pair_k(C[8], C[24])));
  o[0] = _mm_add_epi32(s0, s3);
  o[1] = _mm_add_epi32(s1, s2);
  o[2] = _mm_sub_epi32(s1, s2);
  o[3] = _mm_sub_epi32(s0, s3);
}

// S3 * (x0 - x2 + x3), whose sum takes 18 bits, as S3 * x0 - S3 * x2 + S3 * x3.
inline void iadst4(__m128i p02, __m128i p13, __m128i* o) {
  const __m128i a = _mm_add_epi32(_mm_madd_epi16(p02, pair_k(S1, S4)), _mm_madd_epi16(p13, pair_k(0, S2)));
  const __m128i b = _mm_add_epi32(_mm_madd_epi16(p02, pair_k(S2, -S1)), _mm_madd_epi16(p13, pair_k(0, -S4)));
  const __m128i c = _mm_madd_epi16(p13, pair_k(S3, 0));
  const __m128i d = _mm_add_epi32(_mm_madd_epi16(p02, pair_k(S3, -S3)), _mm_madd_epi16(p13, pair_k(0, S3)));
  o[0] = rnd14(_mm_add_epi32(a, c));
  o[1] = rnd14(_mm_add_epi32(b, c));
  o[2] = rnd14(d);
  o[3] = rnd14(_mm_sub_epi32(_mm_add_epi32(a, b), c));
}

template <bool kRowAdst, bool kColAdst>
void add4x4(const int16_t* coeffs, uint8_t* dst, int stride) {
  // Rows 0-1 and 2-3, each row's (c0, c2, c1, c3); then (c0, c2) and (c1, c3) of the four rows.
  const __m128i by_pairs = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs)), by_pairs);
  const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8)), by_pairs);
  __m128i o[4];
  if constexpr (kRowAdst)
    iadst4(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b), o);
  else
    idct4(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b), o);
  // o[k] holds output k of rows 0-3: the low 16 bits of rows (0, 2) and (1, 3) as pairs, then
  // the pairs of the four outputs side by side (one column per lane).
  const __m128i rows_02_13 = _mm_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  __m128i q[4];
  for (int k = 0; k < 4; ++k) q[k] = _mm_shuffle_epi8(o[k], rows_02_13);
  const __m128i u01 = _mm_unpacklo_epi32(q[0], q[1]), u23 = _mm_unpacklo_epi32(q[2], q[3]);
  __m128i z[4];
  if constexpr (kColAdst)
    iadst4(_mm_unpacklo_epi64(u01, u23), _mm_unpackhi_epi64(u01, u23), z);
  else
    idct4(_mm_unpacklo_epi64(u01, u23), _mm_unpackhi_epi64(u01, u23), z);
  // (v + 8) >> 4 of the 16-bit outputs: a rounding high multiply by 2^11.
  const __m128i scale = _mm_set1_epi16(1 << 11);
  const __m128i res01 = _mm_mulhrs_epi16(w16::low_halves(z[0], z[1]), scale);
  const __m128i res23 = _mm_mulhrs_epi16(w16::low_halves(z[2], z[3]), scale);
  int32_t p0, p1, p2, p3;
  memcpy(&p0, dst, 4);
  memcpy(&p1, dst + stride, 4);
  memcpy(&p2, dst + 2 * stride, 4);
  memcpy(&p3, dst + 3 * stride, 4);
  const __m128i pred01 = _mm_cvtepu8_epi16(_mm_unpacklo_epi32(_mm_cvtsi32_si128(p0), _mm_cvtsi32_si128(p1)));
  const __m128i pred23 = _mm_cvtepu8_epi16(_mm_unpacklo_epi32(_mm_cvtsi32_si128(p2), _mm_cvtsi32_si128(p3)));
  const __m128i out = _mm_packus_epi16(_mm_add_epi16(pred01, res01), _mm_add_epi16(pred23, res23));
  p0 = _mm_cvtsi128_si32(out);
  p1 = _mm_extract_epi32(out, 1);
  p2 = _mm_extract_epi32(out, 2);
  p3 = _mm_extract_epi32(out, 3);
  memcpy(dst, &p0, 4);
  memcpy(dst + stride, &p1, 4);
  memcpy(dst + 2 * stride, &p2, 4);
  memcpy(dst + 3 * stride, &p3, 4);
}

}  // namespace t4

// A DC-only block adds one value r to every sample, |r| <= 1024. Blocks of 4 and 8 columns add
// it in 16-bit lanes and pack with unsigned saturation. From 16 columns on, sixteen samples
// per instruction: clip(p + r) for 8-bit p is p plus min(r, 255) with unsigned saturation
// when r >= 0 and p minus min(-r, 255) with unsigned saturation when r < 0; both are applied
// (one of the two amounts is zero).
template <int N>
void dc_only_add(const int16_t* coeffs, uint8_t* dst, int stride, int shift) {
  auto wr = [](int64_t v) {
    const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(v));
    const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(int64_t{w} + 8192)) >> 14;
    return static_cast<int16_t>(static_cast<uint16_t>(r));
  };
  int16_t a = wr(int64_t{coeffs[0]} * C[16]);
  a = wr(int64_t{a} * C[16]);
  const int32_t residual = (int32_t{a} + (1 << (shift - 1))) >> shift;
  if constexpr (N <= 8) {
    const __m128i r16 = _mm_set1_epi16(static_cast<int16_t>(residual));
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < N; ++y) {
      uint8_t* d = dst + y * stride;
      if constexpr (N == 4) {
        int32_t px;
        memcpy(&px, d, 4);
        const __m128i v = _mm_add_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(px)), r16);
        px = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
        memcpy(d, &px, 4);
      } else {
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
        const __m128i v = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), r16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
      }
    }
  } else {
    const int32_t up = residual > 255 ? 255 : residual > 0 ? residual : 0;
    const int32_t down = residual < -255 ? 255 : residual < 0 ? -residual : 0;
    const __m128i add = _mm_set1_epi8(static_cast<char>(up));
    const __m128i sub = _mm_set1_epi8(static_cast<char>(down));
    for (int y = 0; y < N; ++y) {
      uint8_t* d = dst + y * stride;
      for (int x = 0; x < N; x += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_subs_epu8(_mm_adds_epu8(p, add), sub));
      }
    }
  }
}

}  // namespace

void svac2dec_idct4x4_add_sse2(const int16_t* c, uint8_t* d, int s, int eob) {
  if (eob <= 1)
    dc_only_add<4>(c, d, s, 4);
  else
    t4::add4x4<false, false>(c, d, s);
}
void svac2dec_iht4x4_add_sse2_t1(const int16_t* c, uint8_t* d, int s, int) {
  t4::add4x4<false, true>(c, d, s);
}
void svac2dec_iht4x4_add_sse2_t2(const int16_t* c, uint8_t* d, int s, int) {
  t4::add4x4<true, false>(c, d, s);
}
void svac2dec_iht4x4_add_sse2_t3(const int16_t* c, uint8_t* d, int s, int) {
  t4::add4x4<true, true>(c, d, s);
}
void svac2dec_idct8x8_add_sse2(const int16_t* c, uint8_t* d, int s, int eob) {
  if (eob == 1)
    dc_only_add<8>(c, d, s, 5);
  else if (eob <= 12)
    dct2d_add16<8, 4>(c, d, s, 5, false);
  else
    dct2d_add16<8, 8>(c, d, s, 5, false);
}
void svac2dec_iht8x8_add_sse2_t1(const int16_t* c, uint8_t* d, int s, int) {
  hybrid2d_add16<8, w16::idct88, w16::iadst8>(c, d, s, 5);
}
void svac2dec_iht8x8_add_sse2_t2(const int16_t* c, uint8_t* d, int s, int) {
  hybrid2d_add16<8, w16::iadst8, w16::idct88>(c, d, s, 5);
}
void svac2dec_iht8x8_add_sse2_t3(const int16_t* c, uint8_t* d, int s, int) {
  hybrid2d_add16<8, w16::iadst8, w16::iadst8>(c, d, s, 5);
}
void svac2dec_idct16x16_add_sse2(const int16_t* c, uint8_t* d, int s, int eob) {
  if (eob == 1)
    dc_only_add<16>(c, d, s, 6);
  else if (eob <= 10)
    dct2d_add16<16, 4>(c, d, s, 6, false);
  else
    dct2d_add16<16, 16>(c, d, s, 6, true);
}
void svac2dec_iht16x16_add_sse2_t1(const int16_t* c, uint8_t* d, int s, int) {
  hybrid2d_add16<16, w16::idct16full, w16::iadst16>(c, d, s, 6);
}
void svac2dec_iht16x16_add_sse2_t2(const int16_t* c, uint8_t* d, int s, int) {
  hybrid2d_add16<16, w16::iadst16, w16::idct16full>(c, d, s, 6);
}
void svac2dec_iht16x16_add_sse2_t3(const int16_t* c, uint8_t* d, int s, int) {
  hybrid2d_add16<16, w16::iadst16, w16::iadst16>(c, d, s, 6);
}
void svac2dec_idct32x32_add_sse2(const int16_t* c, uint8_t* d, int s, int eob) {
  if (eob == 1)
    dc_only_add<32>(c, d, s, 6);
  else if (eob <= 34)
    dct2d_add16<32, 8>(c, d, s, 6, false);
  else
    dct2d_add16<32, 32>(c, d, s, 6, true);
}

void svac2dec_itxfm_init_simd(unsigned cpu_flags) {
  if (!(cpu_flags & SVAC2DEC_CPU_SSE42)) return;
  static const svac2dec_itxfm_fn kVector[16] = {
      svac2dec_idct4x4_add_sse2,     svac2dec_iht4x4_add_sse2_t1,   svac2dec_iht4x4_add_sse2_t2,
      svac2dec_iht4x4_add_sse2_t3,   svac2dec_idct8x8_add_sse2,     svac2dec_iht8x8_add_sse2_t1,
      svac2dec_iht8x8_add_sse2_t2,   svac2dec_iht8x8_add_sse2_t3,   svac2dec_idct16x16_add_sse2,
      svac2dec_iht16x16_add_sse2_t1, svac2dec_iht16x16_add_sse2_t2, svac2dec_iht16x16_add_sse2_t3,
      svac2dec_idct32x32_add_sse2,   svac2dec_idct32x32_add_sse2,   svac2dec_idct32x32_add_sse2,
      svac2dec_idct32x32_add_sse2};
  for (int i = 0; i < 16; ++i) svac2dec_itxfm_table[i] = kVector[i];
}
