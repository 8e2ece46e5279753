// Inverse transforms (DCT 4-32, ADST 4-16, Walsh-Hadamard 4x4) with their add-to-prediction
// forms, the transform table, transform-type selection and dispatch.
#include <cstring>

#include "svac2dec_dsp.h"

namespace {

// 14-bit cosine constants c_k = round(16384 cos(k pi / 64)), k = 0..31 (index 0 unused).
constexpr int32_t C[32] = {16384, 16364, 16305, 16207, 16069, 15893, 15679, 15426,
                           15137, 14811, 14449, 14053, 13623, 13160, 12665, 12140,
                           11585, 11003, 10394, 9760,  9102,  8423,  7723,  7005,
                           6270,  5520,  4756,  3981,  3196,  2404,  1606,  804};
// Constants of the 4-point ADST on the same 14-bit scale. S1 + S2 equals S4 (5283 + 9929 = 15212),
// which iadst4 relies on for its last output.
constexpr int32_t S1 = 5283, S2 = 9929, S3 = 13377, S4 = 15212;

// Values are formed in 32-bit two's-complement arithmetic (wrapping), as the decoder does.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// Keeps the low 16 bits without saturating: 40000 becomes -25536. Replacing this with a clamp
// would change the output for streams that overflow.
inline int16_t W(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// Removes the 14-bit scale, rounding to nearest by adding half of 16384 first. 100 * 11585 =
// 1158500 becomes 1166692, and the shift gives 71.
inline int32_t R(int64_t v) { return wrap32(int64_t{wrap32(v)} + 8192) >> 14; }
inline int16_t WR(int64_t v) { return W(R(v)); }

// Even inputs form s0 and s1, odd inputs s2 and s3, and the outputs are their mirrored sums and
// differences. With x[0] = 64 and the rest zero, s0 and s1 are both 45 and so are all four
// outputs.
void idct4(const int16_t* x, int16_t* out) {
  const int16_t s0 = WR((int64_t{x[0]} + x[2]) * C[16]);
  const int16_t s1 = WR((int64_t{x[0]} - x[2]) * C[16]);
  const int16_t s2 = WR(int64_t{x[1]} * C[24] - int64_t{x[3]} * C[8]);
  const int16_t s3 = WR(int64_t{x[1]} * C[8] + int64_t{x[3]} * C[24]);
  out[0] = W(s0 + s3);
  out[1] = W(s1 + s2);
  out[2] = W(s1 - s2);
  out[3] = W(s0 - s3);
}

// Rotation B(a, b; p, q).
inline void rot(int16_t a, int16_t b, int p, int q, int16_t* lo, int16_t* hi) {
  *lo = WR(int64_t{a} * C[p] - int64_t{b} * C[q]);
  *hi = WR(int64_t{a} * C[q] + int64_t{b} * C[p]);
}

// Runs idct4 on the even inputs and handles the odd ones here, then merges both halves. idct16 and
// idct32 repeat this split, so a change in idct4 reaches every DCT size.
void idct8(const int16_t* x, int16_t* out) {
  int16_t ein[4] = {x[0], x[2], x[4], x[6]}, e[4];
  idct4(ein, e);
  int16_t s4, s5, s6, s7;
  // The two cosine indices add up to 32, which makes C[q] the sine belonging to the cosine C[p],
  // so this is a plane rotation. The paired inputs are x[k] and x[8 - k].
  rot(x[1], x[7], 28, 4, &s4, &s7);
  rot(x[5], x[3], 12, 20, &s5, &s6);
  const int16_t t4 = W(s4 + s5), t5 = W(s4 - s5), t6 = W(s7 - s6), t7 = W(s6 + s7);
  // A 45-degree rotation: C[16] / 16384 is about 0.7071. The sum is taken in 64 bits before
  // scaling, so only the final result is narrowed.
  const int16_t u5 = WR((int64_t{t6} - t5) * C[16]);
  const int16_t u6 = WR((int64_t{t5} + t6) * C[16]);
  const int16_t o[4] = {t4, u5, u6, t7};  // o4..o7
  for (int i = 0; i < 4; ++i) {
    // Each even result serves two mirrored outputs: out[0] is e[0] + t7 and out[7] is e[0] - t7.
    out[i] = W(e[i] + o[3 - i]);
    out[7 - i] = W(e[i] - o[3 - i]);
  }
}

// Even inputs go through idct8; the odd eight pass through the butterfly stages below, using
// indices 8 to 15 of the work arrays.
void idct16(const int16_t* x, int16_t* out) {
  int16_t ein[8], e[8];
  for (int i = 0; i < 8; ++i) ein[i] = x[2 * i];
  idct8(ein, e);
  int16_t s[16];
  // Odd inputs are paired so that their indices add up to 16, in bit-reversed order. The later
  // butterflies depend on this placement.
  rot(x[1], x[15], 30, 2, &s[8], &s[15]);
  rot(x[9], x[7], 14, 18, &s[9], &s[14]);
  rot(x[5], x[11], 22, 10, &s[10], &s[13]);
  rot(x[13], x[3], 6, 26, &s[11], &s[12]);
  int16_t t[16];
  t[8] = W(s[8] + s[9]);
  t[9] = W(s[8] - s[9]);
  // The second pair of each group of four subtracts in the opposite order to the first. The signs
  // in the next rotations are written to match, so the two must change together.
  t[10] = W(s[11] - s[10]);
  t[11] = W(s[10] + s[11]);
  t[12] = W(s[12] + s[13]);
  t[13] = W(s[12] - s[13]);
  t[14] = W(s[15] - s[14]);
  t[15] = W(s[14] + s[15]);
  int16_t u[16];
  // Only the inner values 9, 10, 13 and 14 are rotated; the outer ones are copied. The 10 and 13
  // pair uses a negated form of the 9 and 14 rotation.
  u[9] = WR(int64_t{t[14]} * C[24] - int64_t{t[9]} * C[8]);
  u[14] = WR(int64_t{t[9]} * C[24] + int64_t{t[14]} * C[8]);
  u[10] = WR(-int64_t{t[10]} * C[24] - int64_t{t[13]} * C[8]);
  u[13] = WR(int64_t{t[13]} * C[24] - int64_t{t[10]} * C[8]);
  u[8] = t[8];
  u[11] = t[11];
  u[12] = t[12];
  u[15] = t[15];
  int16_t m[16];
  m[8] = W(u[8] + u[11]);
  m[9] = W(u[9] + u[10]);
  m[10] = W(u[9] - u[10]);
  m[11] = W(u[8] - u[11]);
  m[12] = W(u[15] - u[12]);
  m[13] = W(u[14] - u[13]);
  m[14] = W(u[13] + u[14]);
  m[15] = W(u[12] + u[15]);
  int16_t o[16];
  o[8] = m[8];
  o[9] = m[9];
  // Just the middle four values need the final 45-degree rotation; 8, 9, 14 and 15 are finished.
  o[10] = WR((int64_t{m[13]} - m[10]) * C[16]);
  o[13] = WR((int64_t{m[10]} + m[13]) * C[16]);
  o[11] = WR((int64_t{m[12]} - m[11]) * C[16]);
  o[12] = WR((int64_t{m[11]} + m[12]) * C[16]);
  o[14] = m[14];
  o[15] = m[15];
  for (int i = 0; i < 8; ++i) {
    out[i] = W(e[i] + o[15 - i]);
    out[15 - i] = W(e[i] - o[15 - i]);
  }
}

// Even inputs go through idct16; the odd sixteen use indices 16 to 31 of the work arrays, with one
// rotation stage more than idct16.
void idct32(const int16_t* x, int16_t* out) {
  int16_t ein[16], e[16];
  for (int i = 0; i < 16; ++i) ein[i] = x[2 * i];
  idct16(ein, e);
  int16_t s[32];
  // Paired inputs add up to 32, and so do the two cosine indices.
  rot(x[1], x[31], 31, 1, &s[16], &s[31]);
  rot(x[17], x[15], 15, 17, &s[17], &s[30]);
  rot(x[9], x[23], 23, 9, &s[18], &s[29]);
  rot(x[25], x[7], 7, 25, &s[19], &s[28]);
  rot(x[5], x[27], 27, 5, &s[20], &s[27]);
  rot(x[21], x[11], 11, 21, &s[21], &s[26]);
  rot(x[13], x[19], 19, 13, &s[22], &s[25]);
  rot(x[29], x[3], 3, 29, &s[23], &s[24]);
  int16_t t[32];
  // Four groups of four with the same sign pattern. For g = 16 this gives s16 + s17, s16 - s17,
  // s19 - s18 and s18 + s19.
  for (int g = 16; g < 32; g += 4) {
    t[g] = W(s[g] + s[g + 1]);
    t[g + 1] = W(s[g] - s[g + 1]);
    t[g + 2] = W(s[g + 3] - s[g + 2]);
    t[g + 3] = W(s[g + 2] + s[g + 3]);
  }
  int16_t u[32];
  // Starts as a copy because the rotations below replace only the two inner values of each group
  // of four.
  for (int k = 16; k < 32; ++k) u[k] = t[k];
  u[17] = WR(int64_t{t[30]} * C[28] - int64_t{t[17]} * C[4]);
  u[30] = WR(int64_t{t[17]} * C[28] + int64_t{t[30]} * C[4]);
  u[18] = WR(-int64_t{t[18]} * C[28] - int64_t{t[29]} * C[4]);
  u[29] = WR(int64_t{t[29]} * C[28] - int64_t{t[18]} * C[4]);
  u[21] = WR(int64_t{t[26]} * C[12] - int64_t{t[21]} * C[20]);
  u[26] = WR(int64_t{t[21]} * C[12] + int64_t{t[26]} * C[20]);
  u[22] = WR(-int64_t{t[22]} * C[12] - int64_t{t[25]} * C[20]);
  u[25] = WR(int64_t{t[25]} * C[12] - int64_t{t[22]} * C[20]);
  int16_t m[32];
  m[16] = W(u[16] + u[19]);
  m[17] = W(u[17] + u[18]);
  m[18] = W(u[17] - u[18]);
  m[19] = W(u[16] - u[19]);
  m[20] = W(u[23] - u[20]);
  m[21] = W(u[22] - u[21]);
  m[22] = W(u[21] + u[22]);
  m[23] = W(u[20] + u[23]);
  m[24] = W(u[24] + u[27]);
  m[25] = W(u[25] + u[26]);
  m[26] = W(u[25] - u[26]);
  m[27] = W(u[24] - u[27]);
  m[28] = W(u[31] - u[28]);
  m[29] = W(u[30] - u[29]);
  m[30] = W(u[29] + u[30]);
  m[31] = W(u[28] + u[31]);
  int16_t y[32];
  // Values 18 to 21 and 26 to 29 are rotated next; the other eight pass through unchanged.
  for (int k = 16; k < 32; ++k) y[k] = m[k];
  y[18] = WR(int64_t{m[29]} * C[24] - int64_t{m[18]} * C[8]);
  y[29] = WR(int64_t{m[18]} * C[24] + int64_t{m[29]} * C[8]);
  y[19] = WR(int64_t{m[28]} * C[24] - int64_t{m[19]} * C[8]);
  y[28] = WR(int64_t{m[19]} * C[24] + int64_t{m[28]} * C[8]);
  y[20] = WR(-int64_t{m[20]} * C[24] - int64_t{m[27]} * C[8]);
  y[27] = WR(int64_t{m[27]} * C[24] - int64_t{m[20]} * C[8]);
  y[21] = WR(-int64_t{m[21]} * C[24] - int64_t{m[26]} * C[8]);
  y[26] = WR(int64_t{m[26]} * C[24] - int64_t{m[21]} * C[8]);
  int16_t z[32];
  // Joins the two groups of four in each half: i = 0 pairs 16 with 23 and 24 with 31. The upper
  // half subtracts the other way round.
  for (int i = 0; i < 4; ++i) {
    z[16 + i] = W(y[16 + i] + y[23 - i]);
    z[23 - i] = W(y[16 + i] - y[23 - i]);
    z[24 + i] = W(y[31 - i] - y[24 + i]);
    z[31 - i] = W(y[24 + i] + y[31 - i]);
  }
  int16_t q[32];
  for (int k = 16; k < 32; ++k) q[k] = z[k];
  // The last rotation touches 20 to 27, mirrored around the middle. Both lines read z and write q,
  // so neither sees the other's result.
  for (int i = 0; i < 4; ++i) {
    q[20 + i] = WR((int64_t{z[27 - i]} - z[20 + i]) * C[16]);
    q[27 - i] = WR((int64_t{z[20 + i]} + z[27 - i]) * C[16]);
  }
  for (int i = 0; i < 16; ++i) {
    out[i] = W(e[i] + q[31 - i]);
    out[31 - i] = W(e[i] - q[31 - i]);
  }
}

void iadst4(const int16_t* x, int16_t* out) {
  // A shortcut that gives what the arithmetic would, since R(0) is 0.
  if (!(x[0] | x[1] | x[2] | x[3])) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  // The wrap to 32 bits is part of the result for overflowing input and must stay even though the
  // products are formed in 64 bits.
  const int32_t a = wrap32(int64_t{S1} * x[0] + int64_t{S4} * x[2] + int64_t{S2} * x[3]);
  const int32_t b = wrap32(int64_t{S2} * x[0] - int64_t{S1} * x[2] - int64_t{S4} * x[3]);
  const int32_t c = wrap32(int64_t{S3} * x[1]);
  const int32_t d = wrap32(int64_t{S3} * (int64_t{x[0]} - x[2] + x[3]));
  // For x = {100, 0, 0, 0}, a is 528300, b is 992900 and d is 1337700, which gives the rising
  // outputs 32, 61, 82 and 93.
  out[0] = WR(int64_t{a} + c);
  out[1] = WR(int64_t{b} + c);
  out[2] = WR(d);
  // a + b yields S4 * x[0] + S2 * x[2] - S1 * x[3], because S4 - S1 is S2 and S4 - S2 is S1. That
  // saves a separate set of products.
  out[3] = WR(int64_t{a} + b - c);
}

// The all-zero test skips the work without changing the result, since zero input rounds to zero at
// each stage.
void iadst8(const int16_t* in, int16_t* out) {
  bool any = false;
  for (int i = 0; i < 8; ++i) any |= in[i] != 0;
  if (!any) {
    memset(out, 0, 8 * sizeof(int16_t));
    return;
  }
  // Inputs are taken from both ends in pairs whose indices add up to 7, and each pair feeds one
  // rotation below.
  const int64_t x0 = in[7], x1 = in[0], x2 = in[5], x3 = in[2], x4 = in[3], x5 = in[4],
                x6 = in[1], x7 = in[6];
  const int32_t p0 = wrap32(C[2] * x0 + C[30] * x1), p1 = wrap32(C[30] * x0 - C[2] * x1);
  const int32_t p2 = wrap32(C[10] * x2 + C[22] * x3), p3 = wrap32(C[22] * x2 - C[10] * x3);
  const int32_t p4 = wrap32(C[18] * x4 + C[14] * x5), p5 = wrap32(C[14] * x4 - C[18] * x5);
  const int32_t p6 = wrap32(C[26] * x6 + C[6] * x7), p7 = wrap32(C[6] * x6 - C[26] * x7);
  const int16_t a0 = WR(int64_t{p0} + p4), a1 = WR(int64_t{p1} + p5);
  const int16_t a2 = WR(int64_t{p2} + p6), a3 = WR(int64_t{p3} + p7);
  const int16_t a4 = WR(int64_t{p0} - p4), a5 = WR(int64_t{p1} - p5);
  const int16_t a6 = WR(int64_t{p2} - p6), a7 = WR(int64_t{p3} - p7);
  // These sums stay in 32 bits, and d2 and d3 are computed from the full values. iadst16 narrows
  // the matching values to 16 bits first, so the two functions differ on overflow.
  const int32_t b0 = a0 + a2, b1 = a1 + a3, b2 = a0 - a2, b3 = a1 - a3;
  // Plain int32_t is enough here: two 16-bit factors give at most 32768 * (15137 + 6270) =
  // 701464576.
  const int32_t q4 = C[8] * a4 + C[24] * a5, q5 = C[24] * a4 - C[8] * a5;
  const int32_t q6 = C[8] * a7 - C[24] * a6, q7 = C[8] * a6 + C[24] * a7;
  const int16_t b4 = WR(int64_t{q4} + q6), b5 = WR(int64_t{q5} + q7);
  const int16_t b6 = WR(int64_t{q4} - q6), b7 = WR(int64_t{q5} - q7);
  const int16_t d2 = WR(int64_t{C[16]} * (int64_t{b2} + b3));
  const int16_t d3 = WR(int64_t{C[16]} * (int64_t{b2} - b3));
  const int16_t d6 = WR(int64_t{C[16]} * (int64_t{b6} + b7));
  const int16_t d7 = WR(int64_t{C[16]} * (int64_t{b6} - b7));
  out[0] = W(b0);
  // Negation is done in 32 bits, so -32768 becomes 32768 and then wraps back to -32768.
  out[1] = W(-int32_t{b4});
  out[2] = d6;
  out[3] = W(-int32_t{d2});
  out[4] = d3;
  out[5] = W(-int32_t{d7});
  out[6] = b5;
  out[7] = W(-b1);
}

void iadst16(const int16_t* in, int16_t* out) {
  bool any = false;
  for (int i = 0; i < 16; ++i) any |= in[i] != 0;
  if (!any) {
    memset(out, 0, 16 * sizeof(int16_t));
    return;
  }
  // Reads from both ends in turn; each pair of entries adds up to 15.
  static const int kOrder[16] = {15, 0, 13, 2, 11, 4, 9, 6, 7, 8, 5, 10, 3, 12, 1, 14};
  // Cosine indices for the eight input pairs. Each row adds up to 32, so it holds a matching
  // cosine and sine.
  static const int kPairs[8][2] = {{1, 31}, {5, 27},  {9, 23},  {13, 19},
                                   {17, 15}, {21, 11}, {25, 7}, {29, 3}};
  int64_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = in[kOrder[i]];
  int32_t P[16];
  for (int j = 0; j < 8; ++j) {
    const int p = kPairs[j][0], q = kPairs[j][1];
    P[2 * j] = wrap32(x[2 * j] * C[p] + x[2 * j + 1] * C[q]);
    P[2 * j + 1] = wrap32(x[2 * j] * C[q] - x[2 * j + 1] * C[p]);
  }
  int16_t a[16];
  for (int k = 0; k < 8; ++k) {
    // Adds the 32-bit products before rounding, so each sum is rounded once. Rounding the terms
    // first would change the low bits.
    a[k] = WR(int64_t{P[k]} + P[k + 8]);
    a[k + 8] = WR(int64_t{P[k]} - P[k + 8]);
  }
  // 32 bits wide because b[0] to b[7] hold unrounded sums of two 16-bit values, which may not fit
  // in 16 bits.
  int32_t b[16];
  for (int k = 0; k < 4; ++k) {
    b[k] = a[k] + a[k + 4];
    b[k + 4] = a[k] - a[k + 4];
  }
  const int64_t Q8 = int64_t{a[8]} * C[4] + int64_t{a[9]} * C[28];
  const int64_t Q9 = int64_t{a[8]} * C[28] - int64_t{a[9]} * C[4];
  const int64_t Q10 = int64_t{a[10]} * C[20] + int64_t{a[11]} * C[12];
  const int64_t Q11 = int64_t{a[10]} * C[12] - int64_t{a[11]} * C[20];
  const int64_t Q12 = int64_t{a[13]} * C[4] - int64_t{a[12]} * C[28];
  const int64_t Q13 = int64_t{a[12]} * C[4] + int64_t{a[13]} * C[28];
  const int64_t Q14 = int64_t{a[15]} * C[20] - int64_t{a[14]} * C[12];
  const int64_t Q15 = int64_t{a[14]} * C[20] + int64_t{a[15]} * C[12];
  b[8] = WR(Q8 + Q12);
  b[9] = WR(Q9 + Q13);
  b[10] = WR(Q10 + Q14);
  b[11] = WR(Q11 + Q15);
  b[12] = WR(Q8 - Q12);
  b[13] = WR(Q9 - Q13);
  b[14] = WR(Q10 - Q14);
  b[15] = WR(Q11 - Q15);
  int16_t d[16];
  d[0] = W(int64_t{b[0]} + b[2]);
  d[1] = W(int64_t{b[1]} + b[3]);
  d[2] = W(int64_t{b[0]} - b[2]);
  d[3] = W(int64_t{b[1]} - b[3]);
  d[8] = W(int64_t{b[8]} + b[10]);
  d[9] = W(int64_t{b[9]} + b[11]);
  d[10] = W(int64_t{b[8]} - b[10]);
  d[11] = W(int64_t{b[9]} - b[11]);
  // Runs twice, for 4 to 7 and 12 to 15, which need a rotation where the other two groups of four
  // took plain sums and differences.
  for (int base = 4; base <= 12; base += 8) {
    // Products formed in 32 bits.
    const int32_t T4 = wrap32(int64_t{b[base]} * C[8] + int64_t{b[base + 1]} * C[24]);
    const int32_t T5 = wrap32(int64_t{b[base]} * C[24] - int64_t{b[base + 1]} * C[8]);
    const int32_t T6 = wrap32(int64_t{b[base + 3]} * C[8] - int64_t{b[base + 2]} * C[24]);
    const int32_t T7 = wrap32(int64_t{b[base + 2]} * C[8] + int64_t{b[base + 3]} * C[24]);
    d[base] = WR(int64_t{T4} + T6);
    d[base + 1] = WR(int64_t{T5} + T7);
    d[base + 2] = WR(int64_t{T4} - T6);
    d[base + 3] = WR(int64_t{T5} - T7);
  }
  const int64_t c16 = C[16];
  // The sign is inside the rounded product, which matters on ties. If d[2] + d[3] is 8192 the
  // exact value is -5792.5 and this gives -5792; negating a rounded positive product would give
  // -5793.
  const int16_t f2 = WR(-c16 * (int64_t{d[2]} + d[3]));
  const int16_t f3 = WR(c16 * (int64_t{d[2]} - d[3]));
  const int16_t f6 = WR(c16 * (int64_t{d[6]} + d[7]));
  const int16_t f7 = WR(c16 * (int64_t{d[7]} - d[6]));
  const int16_t f10 = WR(c16 * (int64_t{d[10]} + d[11]));
  const int16_t f11 = WR(c16 * (int64_t{d[11]} - d[10]));
  const int16_t f14 = WR(-c16 * (int64_t{d[14]} + d[15]));
  const int16_t f15 = WR(c16 * (int64_t{d[14]} - d[15]));
  // Puts the results in output order. The sign changes left here apply to values that were not
  // already negated in the products above.
  out[0] = d[0];
  out[1] = W(-int32_t{d[8]});
  out[2] = d[12];
  out[3] = W(-int32_t{d[4]});
  out[4] = f6;
  out[5] = f14;
  out[6] = f10;
  out[7] = f2;
  out[8] = f3;
  out[9] = f11;
  out[10] = f15;
  out[11] = f7;
  out[12] = d[5];
  out[13] = W(-int32_t{d[13]});
  out[14] = d[9];
  out[15] = W(-int32_t{d[1]});
}

// A one-dimensional pass. The length is not passed, so the function must match the n given to
// inv_txfm2d_add.
typedef void (*tx1d_fn)(const int16_t*, int16_t*);

// Clamps to 0..255: 250 plus 10 gives 255, and 3 minus 9 gives 0.
inline uint8_t clip_pixel_add(uint8_t dst, int32_t residual) {
  const int32_t v = dst + residual;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Rows row_count.. are taken as zero (their coefficients are not read).
void inv_txfm2d_add(const int16_t* coeffs, uint8_t* dst, int stride, int n, tx1d_fn row_tx,
                    tx1d_fn col_tx, int shift, int row_count, bool skip_zero_rows) {
  // Holds the row results, packed n to a row, until the column pass. The size covers the largest
  // transform, n = 32.
  int16_t inter[32 * 32];
  for (int r = 0; r < n; ++r) {
    int16_t* out = inter + r * n;
    const int16_t* in = coeffs + r * n;
    bool zero = r >= row_count;
    if (!zero && skip_zero_rows) {
      zero = true;
      // A row of zeros transforms to zeros, so this scan saves work without affecting the result.
      for (int c = 0; c < n; ++c) zero &= in[c] == 0;
    }
    if (zero)
      memset(out, 0, n * sizeof(int16_t));
    else
      row_tx(in, out);
  }
  int16_t col_in[32], col_out[32];
  // Half of the final divisor, so shift must be at least 1. With shift 6 a value of 100 becomes
  // (100 + 32) >> 6 = 2.
  const int32_t round = 1 << (shift - 1);
  for (int c = 0; c < n; ++c) {
    for (int r = 0; r < n; ++r) col_in[r] = inter[r * n + c];
    col_tx(col_in, col_out);
    for (int r = 0; r < n; ++r) {
      // dst already holds the prediction, and the residual is added in place.
      uint8_t& d = dst[r * stride + c];
      d = clip_pixel_add(d, (int32_t{col_out[r]} + round) >> shift);
    }
  }
}

// Same result as the full DCT when only coeffs[0] is set: one scaling for the row pass and one for
// the column pass, each rounded. For n = 4, shift 4 and coeffs[0] = 64 the steps are 45, then 32,
// then (32 + 8) >> 4, so 2 is added to each pixel.
void dc_only_add(const int16_t* coeffs, uint8_t* dst, int stride, int n, int shift) {
  int16_t a = WR(int64_t{coeffs[0]} * C[16]);
  a = WR(int64_t{a} * C[16]);
  const int32_t residual = (int32_t{a} + (1 << (shift - 1))) >> shift;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) dst[r * stride + c] = clip_pixel_add(dst[r * stride + c], residual);
}

}  // namespace

// Indexed by tx_size * 4 + tx_type. svac2dec_itxfm_init has to run before
// svac2dec_inverse_transform_run calls through it.
svac2dec_itxfm_fn svac2dec_itxfm_table[16];

void svac2dec_idct4x4_add(const int16_t* coeffs, uint8_t* dst, int stride, int eob) {
  if (eob <= 1)
    dc_only_add(coeffs, dst, stride, 4, 4);
  else
    inv_txfm2d_add(coeffs, dst, stride, 4, idct4, idct4, 4, 4, false);
}
// In each size, t1 uses the DCT on rows and the ADST on columns, t2 the reverse, and t3 the ADST
// on both. These forms ignore the eob and transform the whole block.
void svac2dec_iht4x4_add_t1(const int16_t* coeffs, uint8_t* dst, int stride, int) {
  inv_txfm2d_add(coeffs, dst, stride, 4, idct4, iadst4, 4, 4, false);
}
void svac2dec_iht4x4_add_t2(const int16_t* coeffs, uint8_t* dst, int stride, int) {
  inv_txfm2d_add(coeffs, dst, stride, 4, iadst4, idct4, 4, 4, false);
}
void svac2dec_iht4x4_add_t3(const int16_t* coeffs, uint8_t* dst, int stride, int) {
  inv_txfm2d_add(coeffs, dst, stride, 4, iadst4, iadst4, 4, 4, false);
}

// With eob up to 12 only the first four rows are read, so the scan that produced the eob must not
// have placed a coefficient lower down. The 16x16 and 32x32 forms make the same demand with their
// own limits.
void svac2dec_idct8x8_add(const int16_t* coeffs, uint8_t* dst, int stride, int eob) {
  if (eob == 1)
    dc_only_add(coeffs, dst, stride, 8, 5);
  else
    inv_txfm2d_add(coeffs, dst, stride, 8, idct8, idct8, 5, eob <= 12 ? 4 : 8, false);
}
void svac2dec_iht8x8_add_t1(const int16_t* coeffs, uint8_t* dst, int stride, int) {
  inv_txfm2d_add(coeffs, dst, stride, 8, idct8, iadst8, 5, 8, false);
}
void svac2dec_iht8x8_add_t2(const int16_t* coeffs, uint8_t* dst, int stride, int) {
  inv_txfm2d_add(coeffs, dst, stride, 8, iadst8, idct8, 5, 8, false);
}
void svac2dec_iht8x8_add_t3(const int16_t* coeffs, uint8_t* dst, int stride, int) {
  inv_txfm2d_add(coeffs, dst, stride, 8, iadst8, iadst8, 5, 8, false);
}

void svac2dec_idct16x16_add(const int16_t* coeffs, uint8_t* dst, int stride, int eob) {
  if (eob == 1)
    dc_only_add(coeffs, dst, stride, 16, 6);
  else
    inv_txfm2d_add(coeffs, dst, stride, 16, idct16, idct16, 6, eob <= 10 ? 4 : 16, false);
}
void svac2dec_iht16x16_add_t1(const int16_t* coeffs, uint8_t* dst, int stride, int) {
  inv_txfm2d_add(coeffs, dst, stride, 16, idct16, iadst16, 6, 16, false);
}
void svac2dec_iht16x16_add_t2(const int16_t* coeffs, uint8_t* dst, int stride, int) {
  inv_txfm2d_add(coeffs, dst, stride, 16, iadst16, idct16, 6, 16, false);
}
void svac2dec_iht16x16_add_t3(const int16_t* coeffs, uint8_t* dst, int stride, int) {
  inv_txfm2d_add(coeffs, dst, stride, 16, iadst16, iadst16, 6, 16, false);
}

// Up to eob 34 the first eight rows are read. Above that the whole block may be in use, and rows
// of zeros are detected and skipped instead.
void svac2dec_idct32x32_add(const int16_t* coeffs, uint8_t* dst, int stride, int eob) {
  if (eob == 1)
    dc_only_add(coeffs, dst, stride, 32, 6);
  else if (eob <= 34)
    inv_txfm2d_add(coeffs, dst, stride, 32, idct32, idct32, 6, 8, false);
  else
    inv_txfm2d_add(coeffs, dst, stride, 32, idct32, idct32, 6, 32, true);
}

// Integer-only transform for lossless blocks: the inputs are scaled down by 4 at the start, and
// there is no rounding shift at the end.
void svac2dec_iwht4x4_add(const int16_t* coeffs, uint8_t* dst, int stride, int eob) {
  int16_t inter[16];
  if (eob <= 1) {
    // Short form of the general path for a lone first coefficient. With coeffs[0] = 20, a is 5 and
    // e is 2, so the first row becomes 3, 2, 2, 2. Column 0 then adds 2, 1, 1, 1 and the other
    // columns add 1 to each pixel.
    int32_t a = coeffs[0] >> 2;
    const int32_t e = a >> 1;
    a -= e;
    memset(inter, 0, sizeof(inter));
    inter[0] = W(a);
    inter[1] = inter[2] = inter[3] = W(e);
    for (int c = 0; c < 4; ++c) {
      const int32_t t = inter[c];
      const int32_t e2 = t >> 1;
      dst[c] = clip_pixel_add(dst[c], t - e2);
      for (int r = 1; r < 4; ++r) dst[r * stride + c] = clip_pixel_add(dst[r * stride + c], e2);
    }
    return;
  }
  for (int r = 0; r < 4; ++r) {
    const int16_t* in = coeffs + 4 * r;
    // The four inputs load as a, c, d, b, not in alphabetical order; the outputs are stored as a,
    // b, c, d.
    int32_t a = in[0] >> 2, c = in[1] >> 2, d = in[2] >> 2, b = in[3] >> 2;
    a += c;
    d -= b;
    // The steps build on each other: b and c come from e, and only then are a and d corrected with
    // the new b and c. Reordering them breaks the exact inverse.
    const int32_t e = (a - d) >> 1;
    b = e - b;
    c = e - c;
    a -= b;
    d += c;
    inter[4 * r + 0] = W(a);
    inter[4 * r + 1] = W(b);
    inter[4 * r + 2] = W(c);
    inter[4 * r + 3] = W(d);
  }
  for (int col = 0; col < 4; ++col) {
    // Same steps as the row pass, but without the shift by 2, which must be applied once.
    int32_t a = inter[col], c = inter[4 + col], d = inter[8 + col], b = inter[12 + col];
    a += c;
    d -= b;
    const int32_t e = (a - d) >> 1;
    b = e - b;
    c = e - c;
    a -= b;
    d += c;
    dst[col] = clip_pixel_add(dst[col], a);
    dst[stride + col] = clip_pixel_add(dst[stride + col], b);
    dst[2 * stride + col] = clip_pixel_add(dst[2 * stride + col], c);
    dst[3 * stride + col] = clip_pixel_add(dst[3 * stride + col], d);
  }
}

// Fills the table with the portable functions first, so on x86-64 whatever entries the SIMD setup
// then writes take precedence.
void svac2dec_itxfm_init(unsigned cpu_flags) {
  // Four entries per size in the order DCT, t1, t2, t3. The 32x32 size has no ADST form, so its
  // four slots hold the same function.
  static const svac2dec_itxfm_fn kPortable[16] = {
      svac2dec_idct4x4_add,   svac2dec_iht4x4_add_t1,   svac2dec_iht4x4_add_t2,
      svac2dec_iht4x4_add_t3, svac2dec_idct8x8_add,     svac2dec_iht8x8_add_t1,
      svac2dec_iht8x8_add_t2, svac2dec_iht8x8_add_t3,   svac2dec_idct16x16_add,
      svac2dec_iht16x16_add_t1, svac2dec_iht16x16_add_t2, svac2dec_iht16x16_add_t3,
      svac2dec_idct32x32_add, svac2dec_idct32x32_add,   svac2dec_idct32x32_add,
      svac2dec_idct32x32_add};
  for (int i = 0; i < 16; ++i) svac2dec_itxfm_table[i] = kPortable[i];
#if defined(__x86_64__)
  svac2dec_itxfm_init_simd(cpu_flags);
#else
  (void)cpu_flags;
#endif
}

// Transform type per intra mode: 0 is DCT both ways, 1 has the ADST on columns, 2 on rows and 3 on
// both.
const uint8_t svac2dec_intra_mode_to_tx_type[SVAC2_INTRA_MODES] = {
    0, 3, 0, 0, 0, 0, 0, 0, 0,           // 0..8
    1, 1, 1, 1, 1, 1, 1, 1, 1,           // 9..17
    3, 3, 3, 3, 3,                       // 18..22
    2, 2, 2, 2, 2, 2, 2, 2, 2,           // 23..31
    0, 0, 0, 0, 0, 0, 0, 0};             // 32..39

// The mode matters only for lossy intra luma blocks below 32x32; everything else gets the DCT.
int svac2dec_select_tx_type(int is_chroma, int tx_size, int lossless, int is_inter,
                            int block_ge_8x8, int luma_mode) {
  (void)block_ge_8x8;  // the caller passes the block's or the sub-block's mode accordingly
  if (is_chroma || tx_size == SVAC2_TX_32X32 || lossless || is_inter) return SVAC2_DCT_DCT;
  // Keeps the table index in range; an unknown mode falls back to the DCT.
  if (luma_mode < 0 || luma_mode >= SVAC2_INTRA_MODES) return SVAC2_DCT_DCT;
  return svac2dec_intra_mode_to_tx_type[luma_mode];
}

// Adds the residual to dst, then zeroes the coefficients it used, so the buffer is ready for the
// next block. An eob below 1 or a bad tx_size leaves both untouched.
void svac2dec_inverse_transform_run(int16_t* coeffs, int tx_size, int tx_type, int lossless,
                                    uint8_t* dst, int stride, int eob) {
  if (eob < 1) return;
  if (tx_size < 0 || tx_size > 3) return;
  if (lossless) {
    svac2dec_iwht4x4_add(coeffs, dst, stride, eob);
    // The lossless path has no type; 0 matters only for the choice of clearing size below.
    tx_type = 0;
  } else {
    // Keeps the index inside the table. Size 2 with type 3 gives entry 11, the 16x16 t3 form.
    tx_type &= 3;
    svac2dec_itxfm_table[tx_size * 4 + tx_type](coeffs, dst, stride, eob);
  }
  // Clears what the eob can have reached, each size with a fixed count (a count chosen at run
  // time becomes a string store, slow to start for the small blocks).
  if (eob == 1) {
    coeffs[0] = coeffs[1] = 0;
    return;
  }
  // Four rows are 32 coefficients at 8x8 and 64 at 16x16. Other types, or a larger eob, clear the
  // full block.
  const bool first_rows = tx_type == 0 && eob <= 10;  // the DCT's first four rows at most
  switch (tx_size) {
    case 0:
      memset(coeffs, 0, 16 * sizeof(int16_t));
      break;
    case 1:
      if (first_rows)
        memset(coeffs, 0, 32 * sizeof(int16_t));
      else
        memset(coeffs, 0, 64 * sizeof(int16_t));
      break;
    case 2:
      if (first_rows)
        memset(coeffs, 0, 64 * sizeof(int16_t));
      else
        memset(coeffs, 0, 256 * sizeof(int16_t));
      break;
    default:
      // Eight rows of 32, the same limit svac2dec_idct32x32_add uses for the rows it reads. The
      // two limits must agree, or stale coefficients would remain for the next block.
      if (eob <= 34)
        memset(coeffs, 0, 256 * sizeof(int16_t));
      else
        memset(coeffs, 0, 1024 * sizeof(int16_t));
      break;
  }
}
