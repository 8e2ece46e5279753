// The fixed-point inverse DCT, portable and SSE2.
#include "jpegdec_context.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jpegdec {

// Inverse DCT: rows with 32-bit multiply-adds and a rounding term per row, then
// columns on saturating 16-bit values with tangent constants.
inline int16_t subs(int16_t x, int16_t y) { return sat16(int32_t(x) - y); }
// Keeps the high half of the product, rounding down, exactly as _mm_mulhi_epi16 does for each
// lane.
inline int16_t mulhi(int16_t x, int16_t y) { return int16_t((int32_t(x) * y) >> 16); }

const int32_t kRowC[4][7] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},
    {19266, 25172, 10426, 26722, 22654, 15137, 5315}};
const int kRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};
// Added before the row pass shifts by 11. Row 0 reaches every output of a column, so its 65536
// becomes 32 there, half of the 64 that the final shift by 6 divides by.
const int32_t kRowR[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// The sum is taken as signed again before the shift, then saturated, which matches the shift and
// pack of the SSE2 path.
inline int16_t rowOut(uint32_t s) { return sat16(int32_t(s) >> 11); }

// Works in place on 64 dequantised coefficients in natural order. It takes the same steps, in the
// same order, as idct_sse2, so a change in one has to be made in the other to keep their results
// equal.
void idct_c(int16_t* blk)
{
    for (int r = 0; r < 8; ++r) {
        int16_t* x = blk + 8 * r;
        const int32_t* k = kRowC[kRowGroup[r]];
        const int32_t c4 = k[0], c2 = k[1], c6 = k[2], c1 = k[3], c3 = k[4], c5 = k[5], c7 = k[6];
        // All eight inputs are read first because the outputs overwrite the same row.
        const int32_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
        const uint32_t R = uint32_t(kRowR[r]);
        // A 16-bit value times a constant below 2^15 fits in 32 bits, but their sums may not;
        // unsigned sums wrap like the SSE2 lanes instead of being undefined.
        auto m = [](int32_t p, int32_t q) { return uint32_t(p * q); };
        // The a terms come from the even coefficients and carry the rounding; the b terms come
        // from the odd ones. Output i is a + b and its mirror 7 - i is a - b.
        uint32_t a0 = m(c4, x0) + m(c4, x4) + m(c2, x2) + m(c6, x6) + R;
        uint32_t a1 = m(c4, x0) - m(c4, x4) + m(c6, x2) - m(c2, x6) + R;
        uint32_t a2 = m(c4, x0) - m(c4, x4) - m(c6, x2) + m(c2, x6) + R;
        uint32_t a3 = m(c4, x0) + m(c4, x4) - m(c2, x2) - m(c6, x6) + R;
        uint32_t b0 = m(c1, x1) + m(c3, x3) + m(c5, x5) + m(c7, x7);
        uint32_t b1 = m(c3, x1) - m(c7, x3) - m(c1, x5) - m(c5, x7);
        uint32_t b2 = m(c5, x1) - m(c1, x3) + m(c7, x5) + m(c3, x7);
        uint32_t b3 = m(c7, x1) - m(c5, x3) + m(c3, x5) - m(c1, x7);
        x[0] = rowOut(a0 + b0); x[1] = rowOut(a1 + b1); x[2] = rowOut(a2 + b2); x[3] = rowOut(a3 + b3);
        x[4] = rowOut(a3 - b3); x[5] = rowOut(a2 - b2); x[6] = rowOut(a1 - b1); x[7] = rowOut(a0 - b0);
    }
    // T1, T2 and T3 are the tangents of pi/16, pi/8 and 3pi/16 times 65536, and C4 is cos(pi/4)
    // times 32768. The third tangent would be 43790, too large for 16 bits, so it is held as 43790
    // - 65536.
    const int16_t T1 = 13036, T2 = 27146, T3 = -21746, C4 = 23170;
    for (int col = 0; col < 8; ++col) {
        int16_t* p = blk + col;
        const int16_t x0 = p[0], x1 = p[8], x2 = p[16], x3 = p[24], x4 = p[32], x5 = p[40], x6 = p[48], x7 = p[56];
        int16_t tp17 = adds(mulhi(x7, T1), x1), tm17 = subs(mulhi(x1, T1), x7);
        // The input is added once more to make up for the 65536 taken off T3: for 1000 the product
        // gives -332, and adding 1000 gives 668. Saturating additions cannot be reordered freely,
        // so the order has to stay as in the SSE2 columns.
        int16_t tp35 = adds(adds(mulhi(x5, T3), x3), x5), tm35 = subs(adds(mulhi(x3, T3), x3), x5);
        int16_t b0 = adds(tp17, tp35), b3 = subs(tm17, tm35);
        int16_t t1 = subs(tp17, tp35), t2 = adds(tm17, tm35);
        // C4 has only 15 fraction bits while mulhi drops 16, so the result is doubled: 100 gives
        // 35, then 70.
        int16_t b1 = mulhi(adds(t1, t2), C4); b1 = adds(b1, b1);
        int16_t b2 = mulhi(subs(t1, t2), C4); b2 = adds(b2, b2);
        int16_t tp26 = adds(mulhi(x6, T2), x2), tm26 = subs(mulhi(x2, T2), x6);
        int16_t tp04 = adds(x0, x4), tm04 = subs(x0, x4);
        int16_t a0 = adds(tp04, tp26), a3 = subs(tp04, tp26), a1 = adds(tm04, tm26), a2 = subs(tm04, tm26);
        // The results stay signed 16-bit values; they are not clamped to the range of a pixel
        // here.
        p[0] = int16_t(adds(a0, b0) >> 6); p[8] = int16_t(adds(a1, b1) >> 6);
        p[16] = int16_t(adds(a2, b2) >> 6); p[24] = int16_t(adds(a3, b3) >> 6);
        p[32] = int16_t(subs(a3, b3) >> 6); p[40] = int16_t(subs(a2, b2) >> 6);
        p[48] = int16_t(subs(a1, b1) >> 6); p[56] = int16_t(subs(a0, b0) >> 6);
    }
}

#if defined(__SSE2__)
// Interleaves 16-, then 32-, then 64-bit units, so that lane j of register i ends up as lane i of
// register j. The row pass needs it before, to get one coefficient of all rows per register, and
// after, to get rows back.
inline void transpose8(__m128i r[8])
{
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4); r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5); r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6); r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7); r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Multiplier pairs for _mm_madd_epi16: c[h][t] serves rows 4h to 4h + 3, with two neighbouring
// 16-bit lanes per row, and R[h] holds the rounding terms of the same rows.
struct RowTables {
    __m128i c[2][16];
    __m128i R[2];
    RowTables()
    {
        // Signed index into c4 c2 c6 c1 c3 c5 c7 (1-based, negative for minus).
        static const int8_t terms[16][2] = {{1, 1},  {2, 3},   {1, -1}, {3, -2}, {1, -1}, {-3, 2},  {1, 1},  {-2, -3},
                                            {4, 5},  {6, 7},   {5, -7}, {-4, -6}, {6, -4}, {7, 5},  {7, -6}, {5, -4}};
        for (int h = 0; h < 2; ++h) {
            for (int t = 0; t < 16; ++t) {
                alignas(16) int16_t v[8];
                for (int i = 0; i < 4; ++i) {
                    const int32_t* k = kRowC[kRowGroup[4 * h + i]];
                    for (int j = 0; j < 2; ++j) {
                        int s = terms[t][j];
                        // Counting from 1 leaves every index a sign. Term {3, -2} gives c6 and
                        // -c2, for row 0 the pair 8867, -21407, which is the x2, x6 part of a1 in
                        // idct_c.
                        v[2 * i + j] = int16_t(s > 0 ? k[s - 1] : -k[-s - 1]);
                    }
                }
                c[h][t] = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
            }
            R[h] = _mm_setr_epi32(kRowR[4 * h], kRowR[4 * h + 1], kRowR[4 * h + 2], kRowR[4 * h + 3]);
        }
    }
};

// The column pass over X[r] (row r of the row pass's output), stored as the block.
inline void idct_columns_sse2(const __m128i X[8], int16_t* blk);

// A block whose only coefficient is its DC term: the row pass gives row 0 the value
// of its DC term and every other row its rounding term alone, the same in every
// column, so the column pass runs on those constants.
void idct_dc_only_sse2(int16_t* blk)
{
    __m128i X[8];
    for (int r = 0; r < 8; ++r) {
        const int32_t* k = kRowC[kRowGroup[r]];
        // The rounding terms of the other rows must not be dropped: 3597 >> 11 is 1, and the full
        // row pass would hand that 1 to the columns as well. A DC term of 1024 gives 8224 in row 0
        // and 128 in every output.
        const uint32_t a = uint32_t(k[0] * (r == 0 ? int32_t(blk[0]) : 0)) + uint32_t(kRowR[r]);
        X[r] = _mm_set1_epi16(rowOut(a));
    }
    idct_columns_sse2(X, blk);
}

void idct_sse2(int16_t* blk)
{
    // Built on the first call and shared by the later ones.
    static const RowTables T;
    __m128i x[8];
    // Unaligned loads and stores let the block start at any address.
    for (int i = 0; i < 8; ++i) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * i));
    {
        // Most blocks of flat pictures carry a DC term alone.
        __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(x[1], x[2]), _mm_or_si128(x[3], x[4])),
                                   _mm_or_si128(_mm_or_si128(x[5], x[6]), x[7]));
        any = _mm_or_si128(any, _mm_srli_si128(x[0], 2));  // row 0 without its DC term
        // An entirely zero block takes this path too, as its DC term is not tested.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
            idct_dc_only_sse2(blk);
            return;
        }
    }
    transpose8(x);  // x[j]: coefficient j of rows 0-7
    __m128i out[8];
    __m128i half[2][8];
    for (int h = 0; h < 2; ++h) {
        // Pairs up two coefficients of the same row in neighbouring lanes, so that one
        // multiply-add yields both products summed. The low half covers rows 0-3, the high half
        // rows 4-7.
        auto lo = [&](__m128i a, __m128i b) { return h ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b); };
        const __m128i p04 = lo(x[0], x[4]), p26 = lo(x[2], x[6]), p13 = lo(x[1], x[3]), p57 = lo(x[5], x[7]);
        const __m128i* c = T.c[h];
        __m128i a0 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, c[0]), _mm_madd_epi16(p26, c[1])), T.R[h]);
        __m128i a1 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, c[2]), _mm_madd_epi16(p26, c[3])), T.R[h]);
        __m128i a2 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, c[4]), _mm_madd_epi16(p26, c[5])), T.R[h]);
        __m128i a3 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, c[6]), _mm_madd_epi16(p26, c[7])), T.R[h]);
        __m128i b0 = _mm_add_epi32(_mm_madd_epi16(p13, c[8]), _mm_madd_epi16(p57, c[9]));
        __m128i b1 = _mm_add_epi32(_mm_madd_epi16(p13, c[10]), _mm_madd_epi16(p57, c[11]));
        __m128i b2 = _mm_add_epi32(_mm_madd_epi16(p13, c[12]), _mm_madd_epi16(p57, c[13]));
        __m128i b3 = _mm_add_epi32(_mm_madd_epi16(p13, c[14]), _mm_madd_epi16(p57, c[15]));
        half[h][0] = _mm_srai_epi32(_mm_add_epi32(a0, b0), 11);
        half[h][1] = _mm_srai_epi32(_mm_add_epi32(a1, b1), 11);
        half[h][2] = _mm_srai_epi32(_mm_add_epi32(a2, b2), 11);
        half[h][3] = _mm_srai_epi32(_mm_add_epi32(a3, b3), 11);
        half[h][4] = _mm_srai_epi32(_mm_sub_epi32(a3, b3), 11);
        half[h][5] = _mm_srai_epi32(_mm_sub_epi32(a2, b2), 11);
        half[h][6] = _mm_srai_epi32(_mm_sub_epi32(a1, b1), 11);
        half[h][7] = _mm_srai_epi32(_mm_sub_epi32(a0, b0), 11);
    }
    // Packing saturates to 16 bits, as sat16 does in rowOut.
    for (int j = 0; j < 8; ++j) out[j] = _mm_packs_epi32(half[0][j], half[1][j]);  // output j of rows 0-7
    transpose8(out);  // out[r]: row r
    idct_columns_sse2(out, blk);
}

// The column pass of idct_c with one register per row, so all eight columns run at once.
// Saturating additions keep the order used there. The whole block is overwritten, so X must not
// depend on it any more.
inline void idct_columns_sse2(const __m128i X[8], int16_t* blk)
{
    const __m128i T1 = _mm_set1_epi16(13036), T2 = _mm_set1_epi16(27146), T3 = _mm_set1_epi16(-21746),
                  C4 = _mm_set1_epi16(23170);
    __m128i tp17 = _mm_adds_epi16(_mm_mulhi_epi16(X[7], T1), X[1]);
    __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(X[1], T1), X[7]);
    __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(X[5], T3), X[3]), X[5]);
    __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(X[3], T3), X[3]), X[5]);
    __m128i b0 = _mm_adds_epi16(tp17, tp35), b3 = _mm_subs_epi16(tm17, tm35);
    __m128i t1 = _mm_subs_epi16(tp17, tp35), t2 = _mm_adds_epi16(tm17, tm35);
    // Doubled on the next line because C4 has 15 fraction bits and the multiplication drops 16.
    __m128i b1 = _mm_mulhi_epi16(_mm_adds_epi16(t1, t2), C4);
    b1 = _mm_adds_epi16(b1, b1);
    __m128i b2 = _mm_mulhi_epi16(_mm_subs_epi16(t1, t2), C4);
    b2 = _mm_adds_epi16(b2, b2);
    __m128i tp26 = _mm_adds_epi16(_mm_mulhi_epi16(X[6], T2), X[2]);
    __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(X[2], T2), X[6]);
    __m128i tp04 = _mm_adds_epi16(X[0], X[4]), tm04 = _mm_subs_epi16(X[0], X[4]);
    __m128i a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
    __m128i a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);
    __m128i* o = reinterpret_cast<__m128i*>(blk);
    _mm_storeu_si128(o + 0, _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6));
    _mm_storeu_si128(o + 1, _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6));
    _mm_storeu_si128(o + 2, _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6));
    _mm_storeu_si128(o + 3, _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6));
    _mm_storeu_si128(o + 4, _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6));
    _mm_storeu_si128(o + 5, _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6));
    _mm_storeu_si128(o + 6, _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6));
    _mm_storeu_si128(o + 7, _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6));
}
// The path is chosen when compiling, not by testing the processor at run time.
void idct(int16_t* blk) { idct_sse2(blk); }
#else
void idct(int16_t* blk) { idct_c(blk); }
#endif

} // namespace jpegdec
