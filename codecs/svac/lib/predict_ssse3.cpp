// SSSE3 intra predictors of 8-bit blocks, the busiest 8x8 and chroma predictors of 16-bit
// samples (10-bit row), and 4x4 predictors taking the mode for 8- and 16-bit samples; the
// same samples as the portable predictors.
//
// Smoothed neighbours S(A, k) = (A[k-1] + 2 A[k] + A[k+1] + 2) >> 2 are formed sixteen at
// a time in bytes from unaligned 16-byte loads (see smooth_bytes); the plane predictor
// works in 16-bit lanes, and nothing of it leaves the signed 16-bit range. Neighbour
// arrays are read up to index 24 (arrays of 25 samples serve every predictor); the
// destination rows are written with 4- or 8-byte stores and need no alignment.
#include "dsp.h"

#include <tmmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstring>

namespace {

inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The arrays are loaded as the decoder's builders store them (intra_neighbours.h):
// entries 0..15 with one 16-byte load, entries 16..23 with one 8-byte load; a load that
// takes bytes from two stores still in flight waits until they reach the cache.
inline __m128i entries(const uint8_t* a)
{
    return load16(a);
}

// (a + b) >> 1 in bytes: the rounded average less the odd bit.
inline __m128i avg_floor(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// S(A, k) in bytes from l, c and r holding entries k - 1, k and k + 1 in the same lane:
// (l + 2 c + r + 2) >> 2 is the rounded average of c and the floor average of l and r
// (the floor average drops half a step at most, which the rounding of the outer average
// never reaches).
inline __m128i smooth_bytes(__m128i l, __m128i c, __m128i r)
{
    return _mm_avg_epu8(avg_floor(l, r), c);
}

// S(A, k) for k = 1..14 in bytes 0..13, from entries 0..15.
inline __m128i smooth_bytes_1(const uint8_t* a)
{
    const __m128i v = entries(a);
    return smooth_bytes(v, _mm_srli_si128(v, 1), _mm_srli_si128(v, 2));
}

// Rows y and y + 1 of an 8-wide block from the low and high halves of v.
inline void store_pair8(uint8_t* dst, int32_t stride, int y, __m128i v)
{
    uint8_t* d = dst + static_cast<ptrdiff_t>(stride) * y;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(d + stride), _mm_castsi128_ps(v));
}

// The four rows of a 4-wide block from the four 32-bit lanes of v.
inline void store_quad4(uint8_t* dst, int32_t stride, __m128i v)
{
    const uint64_t lo = uint64_t(_mm_cvtsi128_si64(v));
    const uint64_t hi = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    const uint32_t r[4] = {uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi), uint32_t(hi >> 32)};
    for (int y = 0; y < 4; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(stride) * y, &r[y], 4);
}

template <int N>
inline void store_row(uint8_t* dst, int32_t stride, int y, __m128i bytes)
{
    uint8_t* d = dst + static_cast<ptrdiff_t>(stride) * y;
    if constexpr (N == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), bytes);
    } else {
        const int32_t w = _mm_cvtsi128_si32(bytes);
        std::memcpy(d, &w, 4);
    }
}

// Bytes k .. k + 7 of the 16 bytes lo (bytes 0..7) and hi (bytes 8..15), 0 <= k <= 8.
inline uint64_t bytes_at(uint64_t lo, uint64_t hi, int k)
{
    return k == 0 ? lo : k == 8 ? hi : (lo >> (8 * k)) | (hi << (64 - 8 * k));
}

template <int N>
inline void store_bytes(uint8_t* dst, int32_t stride, int y, uint64_t row)
{
    uint8_t* d = dst + static_cast<ptrdiff_t>(stride) * y;
    if constexpr (N == 8) {
        std::memcpy(d, &row, 8);
    } else {
        const uint32_t w = static_cast<uint32_t>(row);
        std::memcpy(d, &w, 4);
    }
}

inline __m128i pack(__m128i words)
{
    return _mm_packus_epi16(words, words);
}

template <int N>
void pred_vert(uint8_t* dst, const uint8_t* top, const uint8_t*, int32_t stride)
{
    const __m128i row = _mm_srli_si128(entries(top), 1);
    for (int y = 0; y < N; ++y)
        store_row<N>(dst, stride, y, row);
}

template <int N>
void pred_hor(uint8_t* dst, const uint8_t*, const uint8_t* left, int32_t stride)
{
    // Each left sample spread over a row by interleaving the samples with themselves.
    const __m128i l = _mm_srli_si128(entries(left), 1);
    const __m128i twice = _mm_unpacklo_epi8(l, l);
    const __m128i four = _mm_unpacklo_epi16(twice, twice); // rows 0..3, four samples each
    if constexpr (N == 8) {
        const __m128i four_hi = _mm_unpackhi_epi16(twice, twice); // rows 4..7
        store_pair8(dst, stride, 0, _mm_unpacklo_epi32(four, four));
        store_pair8(dst, stride, 2, _mm_unpackhi_epi32(four, four));
        store_pair8(dst, stride, 4, _mm_unpacklo_epi32(four_hi, four_hi));
        store_pair8(dst, stride, 6, _mm_unpackhi_epi32(four_hi, four_hi));
    } else {
        store_quad4(dst, stride, four);
    }
}

template <int N>
void pred_dc(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    // (S(T, x + 1) + S(L, y + 1)) >> 1, in bytes: two rows (8x8) or all four (4x4) at a time.
    const __m128i st = smooth_bytes_1(top);
    const __m128i sl = smooth_bytes_1(left);
    if constexpr (N == 8) {
        // The floor average is the complement of the rounded average of the complements.
        const __m128i ones = _mm_set1_epi8(-1);
        const __m128i nt2 = _mm_xor_si128(_mm_unpacklo_epi64(st, st), ones);
        const __m128i nsl = _mm_xor_si128(sl, ones);
        for (int y = 0; y < 8; y += 2) {
            const __m128i nl2 = _mm_shuffle_epi8(nsl, _mm_set_epi64x(0x0101010101010101ll * (y + 1), 0x0101010101010101ll * y));
            store_pair8(dst, stride, y, _mm_xor_si128(_mm_avg_epu8(nt2, nl2), ones));
        }
    } else {
        const __m128i t4 = _mm_shuffle_epi32(st, 0);
        const __m128i l4 = _mm_shuffle_epi8(sl, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
        store_quad4(dst, stride, avg_floor(t4, l4));
    }
}

// Bytes Y .. Y + 7 of v to row Y, for Y = 0 .. N - 1.
template <int N, int Y = 0>
inline void store_windows(uint8_t* dst, int32_t stride, __m128i v)
{
    if constexpr (Y < N) {
        store_row<N>(dst, stride, Y, _mm_srli_si128(v, Y));
        store_windows<N, Y + 1>(dst, stride, v);
    }
}

template <int N>
void pred_down_left(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    // diag[k] = (S(T, k + 2) + S(L, k + 2)) >> 1, k = 0 .. 2N - 2; row y is diag[y ..].
    // S(A, 2) onwards in bytes from entries 1, 2 and 3 onwards (8x8 blocks read up to
    // entry 17, from the 8-byte segment at entry 16).
    auto smooth2 = [](const uint8_t* a) {
        const __m128i v = entries(a);
        if constexpr (N == 8) {
            const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 16));
            return smooth_bytes(_mm_alignr_epi8(w, v, 1), _mm_alignr_epi8(w, v, 2), _mm_alignr_epi8(w, v, 3));
        } else {
            return smooth_bytes(_mm_srli_si128(v, 1), _mm_srli_si128(v, 2), _mm_srli_si128(v, 3));
        }
    };
    store_windows<N>(dst, stride, avg_floor(smooth2(top), smooth2(left)));
}

template <int N>
void pred_down_right(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    // arr = S(L, N) .. S(L, 1), corner, S(T, 1) .. S(T, N); row y starts at arr[N - y].
    const __m128i reverse = N == 8 ? _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15)
                                   : _mm_setr_epi8(3, 2, 1, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const uint64_t c = static_cast<uint8_t>((top[1] + 2 * top[0] + left[1] + 2) >> 2);
    const uint64_t l = uint64_t(_mm_cvtsi128_si64(_mm_shuffle_epi8(smooth_bytes_1(left), reverse)));
    const uint64_t t = uint64_t(_mm_cvtsi128_si64(smooth_bytes_1(top)));
    if constexpr (N == 8) {
        // arr[0..7] = l, arr[8] = c, arr[9..16] = t; row y is arr[8 - y .. 15 - y].
        const uint64_t hi = c | (t << 8);
        for (int y = 0; y < N; ++y)
            store_bytes<N>(dst, stride, y, bytes_at(l, hi, 8 - y));
    } else {
        // arr[0..3] = l, arr[4] = c, arr[5..8] = t.
        const uint64_t arr = (l & 0xFFFFFFFFu) | (c << 32) | (t << 40);
        for (int y = 0; y < N; ++y)
            store_bytes<N>(dst, stride, y, arr >> (8 * (4 - y)));
    }
}

template <int N>
void pred_dc_left(uint8_t* dst, const uint8_t*, const uint8_t* left, int32_t stride)
{
    const __m128i sl = smooth_bytes_1(left);
    if constexpr (N == 8) {
        for (int y = 0; y < 8; y += 2)
            store_pair8(dst, stride, y,
                        _mm_shuffle_epi8(sl, _mm_set_epi64x(0x0101010101010101ll * (y + 1), 0x0101010101010101ll * y)));
    } else {
        store_quad4(dst, stride, _mm_shuffle_epi8(sl, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3)));
    }
}

template <int N>
void pred_dc_top(uint8_t* dst, const uint8_t* top, const uint8_t*, int32_t stride)
{
    const __m128i row = smooth_bytes_1(top);
    for (int y = 0; y < N; ++y)
        store_row<N>(dst, stride, y, row);
}

template <int N>
void pred_dc_128(uint8_t* dst, const uint8_t*, const uint8_t*, int32_t stride)
{
    const __m128i row = _mm_set1_epi8(static_cast<char>(0x80));
    for (int y = 0; y < N; ++y)
        store_row<N>(dst, stride, y, row);
}

// H = sum (i + 1) (A[5 + i] - A[3 - i]) over i = 0..3 for the top (h) and left (v)
// arrays, from one byte-pair multiply-add: pairs (A[5 + i], A[3 - i]) weighted
// (i + 1, -(i + 1)), the top's in the low half and the left's in the high half.
inline void gradients(const uint8_t* top, const uint8_t* left, int& h, int& v)
{
    const __m128i order = _mm_setr_epi8(5, 3, 6, 2, 7, 1, 8, 0, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pairs = _mm_unpacklo_epi64(_mm_shuffle_epi8(load16(top), order), _mm_shuffle_epi8(load16(left), order));
    const __m128i w = _mm_setr_epi8(1, -1, 2, -2, 3, -3, 4, -4, 1, -1, 2, -2, 3, -3, 4, -4);
    __m128i s = _mm_maddubs_epi16(pairs, w); // four words each
    s = _mm_hadd_epi16(s, s);                // top 01, 23, left 01, 23
    s = _mm_hadd_epi16(s, s);                // top, left
    const int both = _mm_cvtsi128_si32(s);
    h = static_cast<int16_t>(both & 0xFFFF);
    v = both >> 16;
}

void pred_plane(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    int h, v;
    gradients(top, left, h, v);
    const int a = 16 * (top[8] + left[8]);
    const int b = (17 * h + 16) >> 5;
    const int c = (17 * v + 16) >> 5;
    // Row 0 in words, then each row from the one before by c: every row's sums are
    // values of the formula, within 16 bits. Two rows packed into one register.
    const __m128i step = _mm_mullo_epi16(_mm_setr_epi16(-3, -2, -1, 0, 1, 2, 3, 4), _mm_set1_epi16(static_cast<int16_t>(b)));
    __m128i sums = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(a - 3 * c + 16)), step);
    const __m128i down = _mm_set1_epi16(static_cast<int16_t>(c));
    for (int y = 0; y < 8; y += 2) {
        const __m128i next = _mm_add_epi16(sums, down);
        store_pair8(dst, stride, y, _mm_packus_epi16(_mm_srai_epi16(sums, 5), _mm_srai_epi16(next, 5)));
        sums = _mm_add_epi16(next, down);
    }
}

// Every 4x4 mode as the floor average of two selections U and V from two pools, so that
// the mode picks masks instead of code: a block of random modes takes no mispredicted
// branch. Pool A holds S(T, 1..8), T1..T4, the down-right corner value and 128; pool B
// S(L, 1..8) and L1..L8. Each selection is one byte shuffle of each pool ORed (a lane
// taken from one pool is cleared in the other's shuffle); where U and V are equal the
// average is the selection.
struct AnyMasks4 {
    int8_t m[SVAC_PRED_LUMA_MODES][4][16]; // U from A, U from B, V from A, V from B
};

constexpr AnyMasks4 make_any_masks4()
{
    AnyMasks4 t{};
    constexpr int8_t Z = -128; // cleared lane
    for (int mode = 0; mode < SVAC_PRED_LUMA_MODES; ++mode)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                int ua = Z, ub = Z, va = Z, vb = Z;
                switch (mode) {
                case SVAC_PRED_VERT: ua = va = 8 + x; break;
                case SVAC_PRED_HOR: ub = vb = 8 + y; break;
                case SVAC_PRED_DC: ua = x; vb = y; break;
                case SVAC_PRED_DOWN_LEFT: ua = x + y + 1; vb = x + y + 1; break;
                case SVAC_PRED_DOWN_RIGHT:
                    if (x > y)
                        ua = va = x - y - 1;
                    else if (x < y)
                        ub = vb = y - x - 1;
                    else
                        ua = va = 12;
                    break;
                case SVAC_PRED_DC_LEFT: ub = vb = y; break;
                case SVAC_PRED_DC_TOP: ua = va = x; break;
                default: ua = va = 13; break;
                }
                const int i = 4 * y + x;
                t.m[mode][0][i] = int8_t(ua);
                t.m[mode][1][i] = int8_t(ub);
                t.m[mode][2][i] = int8_t(va);
                t.m[mode][3][i] = int8_t(vb);
            }
    return t;
}

alignas(16) constexpr AnyMasks4 kAnyMasks4 = make_any_masks4();

void pred_any4(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride, int32_t mode)
{
    const __m128i t = entries(top), l = entries(left);
    const int c = (top[1] + 2 * top[0] + left[1] + 2) >> 2;
    const __m128i pa = _mm_insert_epi16(_mm_unpacklo_epi64(smooth_bytes(t, _mm_srli_si128(t, 1), _mm_srli_si128(t, 2)),
                                                           _mm_srli_si128(t, 1)),
                                        c | 0x8000, 6);
    const __m128i pb =
        _mm_unpacklo_epi64(smooth_bytes(l, _mm_srli_si128(l, 1), _mm_srli_si128(l, 2)), _mm_srli_si128(l, 1));
    const __m128i* m = reinterpret_cast<const __m128i*>(kAnyMasks4.m[mode & 7]);
    const __m128i u = _mm_or_si128(_mm_shuffle_epi8(pa, _mm_load_si128(m)), _mm_shuffle_epi8(pb, _mm_load_si128(m + 1)));
    const __m128i v = _mm_or_si128(_mm_shuffle_epi8(pa, _mm_load_si128(m + 2)), _mm_shuffle_epi8(pb, _mm_load_si128(m + 3)));
    store_quad4(dst, stride, avg_floor(u, v));
}

// The same for 16-bit samples (the 10-bit row), in two output registers of two rows
// each. Every mode's samples come from at most two of four pools of eight words, stored in
// a small array: A = S(T, 1..8), B = S(L, 1..8), C = T1..T4, L1..L4 and
// R = S(L, 3), S(L, 2), S(L, 1), the corner value, S(T, 1..3), 512 (the down-right
// diagonal, with sample (x, y) at word 3 + x - y). The mode picks pool U and pool V and
// their word shuffles; the block is the floor average of the selections (DC and down-left
// average two values, every other mode selects the same value twice).
enum : int8_t { kPoolA = 0, kPoolB = 1, kPoolC = 2, kPoolR = 3 };

struct AnyMasks4w {
    int8_t m[SVAC_PRED_LUMA_MODES][2][2][16]; // [mode][register][U, V]
    int8_t pool[SVAC_PRED_LUMA_MODES][2];      // pools U, V
};

constexpr AnyMasks4w make_any_masks4w()
{
    AnyMasks4w t{};
    for (int mode = 0; mode < SVAC_PRED_LUMA_MODES; ++mode) {
        int pu = kPoolA, pv = kPoolB;
        switch (mode) {
        case SVAC_PRED_VERT:
        case SVAC_PRED_HOR: pu = pv = kPoolC; break;
        case SVAC_PRED_DC:
        case SVAC_PRED_DOWN_LEFT: break;
        case SVAC_PRED_DC_LEFT: pu = pv = kPoolB; break;
        case SVAC_PRED_DC_TOP: pu = pv = kPoolA; break;
        default: pu = pv = kPoolR; break; // down-right, 128
        }
        t.pool[mode][0] = int8_t(pu);
        t.pool[mode][1] = int8_t(pv);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                int wu = 0, wv = 0;
                switch (mode) {
                case SVAC_PRED_VERT: wu = wv = x; break;
                case SVAC_PRED_HOR: wu = wv = 4 + y; break;
                case SVAC_PRED_DC: wu = x; wv = y; break;
                case SVAC_PRED_DOWN_LEFT: wu = wv = x + y + 1; break;
                case SVAC_PRED_DOWN_RIGHT: wu = wv = 3 + x - y; break;
                case SVAC_PRED_DC_LEFT: wu = wv = y; break;
                case SVAC_PRED_DC_TOP: wu = wv = x; break;
                default: wu = wv = 7; break;
                }
                const int r = y >> 1, lane = 4 * (y & 1) + x;
                t.m[mode][r][0][2 * lane] = int8_t(2 * wu);
                t.m[mode][r][0][2 * lane + 1] = int8_t(2 * wu + 1);
                t.m[mode][r][1][2 * lane] = int8_t(2 * wv);
                t.m[mode][r][1][2 * lane + 1] = int8_t(2 * wv + 1);
            }
    }
    return t;
}

alignas(16) constexpr AnyMasks4w kAnyMasks4w = make_any_masks4w();

// (a + b) >> 1 of 16-bit samples: the sum of two samples of the row (0..1023) fits a word.
inline __m128i avg_floor_w(__m128i a, __m128i b)
{
    return _mm_srli_epi16(_mm_add_epi16(a, b), 1);
}

// S(A, k) of 16-bit samples from l, c and r holding entries k - 1, k and k + 1 (as
// smooth_bytes does for bytes).
inline __m128i smooth_w(__m128i l, __m128i c, __m128i r)
{
    return _mm_avg_epu16(avg_floor_w(l, r), c);
}

// S(A, 1..8) of a 16-bit array (entries 0..9), and entries 1..8 in first.
inline __m128i smooth_words_1(const uint8_t* a, __m128i& first)
{
    const uint16_t* w = reinterpret_cast<const uint16_t*>(a);
    const __m128i e1 = load16(a + 2), e9 = load16(a + 18);
    first = e1;
    const __m128i e0 = _mm_insert_epi16(_mm_slli_si128(e1, 2), w[0], 0);
    return smooth_w(e0, e1, _mm_alignr_epi8(e9, e1, 2));
}

void pred_any4_16(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride, int32_t mode)
{
    const uint16_t* t = reinterpret_cast<const uint16_t*>(top);
    const uint16_t* l = reinterpret_cast<const uint16_t*>(left);
    mode &= 7;
    __m128i t1, l1;
    alignas(16) __m128i pools[4];
    pools[kPoolA] = smooth_words_1(top, t1);
    pools[kPoolB] = smooth_words_1(left, l1);
    pools[kPoolC] = _mm_unpacklo_epi64(t1, l1);
    const int c = (t[1] + 2 * t[0] + l[1] + 2) >> 2;
    const __m128i rev3 = _mm_shuffle_epi8(pools[kPoolB], _mm_setr_epi8(4, 5, 2, 3, 0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m128i st3 = _mm_shuffle_epi8(pools[kPoolA], _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, -1, -1));
    pools[kPoolR] = _mm_or_si128(_mm_or_si128(rev3, st3),
                                 _mm_insert_epi16(_mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 512), c, 3));
    const __m128i pu = _mm_load_si128(&pools[kAnyMasks4w.pool[mode][0]]);
    const __m128i pv = _mm_load_si128(&pools[kAnyMasks4w.pool[mode][1]]);
    const __m128i* m = reinterpret_cast<const __m128i*>(kAnyMasks4w.m[mode]);
    for (int r = 0; r < 2; ++r, m += 2) {
        const __m128i u = _mm_shuffle_epi8(pu, _mm_load_si128(m));
        const __m128i v = _mm_shuffle_epi8(pv, _mm_load_si128(m + 1));
        store_pair8(dst, stride, 2 * r, avg_floor_w(u, v));
    }
}

// 8x8 predictors of 16-bit samples (the 10-bit row). The arrays are loaded in the
// segments their builders store (intra_neighbours.h): entry 0, entries 1..8 and 9..16 with
// one 16-byte load each, single entries past those.

// Word k of a 16-bit array in word 0.
inline __m128i word_at(const uint8_t* a, int k)
{
    return _mm_cvtsi32_si128(reinterpret_cast<const uint16_t*>(a)[k]);
}

inline void store_row16(uint8_t* dst, int32_t stride, int y, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(stride) * y), v);
}

// Word Y of v in all eight words.
template <int Y>
inline __m128i spread_word(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_set1_epi16(int16_t(0x0100 * (2 * Y + 1) + 2 * Y)));
}

template <int Y = 0>
inline void dc_rows16(uint8_t* dst, int32_t stride, __m128i st, __m128i sl)
{
    if constexpr (Y < 8) {
        store_row16(dst, stride, Y, avg_floor_w(st, spread_word<Y>(sl)));
        dc_rows16<Y + 1>(dst, stride, st, sl);
    }
}

void pred_dc16(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    __m128i t1, l1;
    const __m128i st = smooth_words_1(top, t1);
    const __m128i sl = smooth_words_1(left, l1);
    dc_rows16(dst, stride, st, sl);
}

template <int Y = 0>
inline void windows_rows16(uint8_t* dst, int32_t stride, __m128i lo, __m128i hi)
{
    // Row Y: words Y .. Y + 7 of lo (words 0..7) and hi (8..15).
    if constexpr (Y < 8) {
        if constexpr (Y == 0)
            store_row16(dst, stride, 0, lo);
        else
            store_row16(dst, stride, Y, _mm_alignr_epi8(hi, lo, 2 * Y));
        windows_rows16<Y + 1>(dst, stride, lo, hi);
    }
}

// diag[k] = (S(T, k + 2) + S(L, k + 2)) >> 1 for k = 0..14; row y is diag[y .. y + 7].
void pred_down_left16(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    // S(A, 2..9) from entries 1..10, S(A, 10..16) from entries 9..17.
    auto smooth2 = [](const uint8_t* a, __m128i& hi) {
        const __m128i e1 = load16(a + 2), e9 = load16(a + 18), e17 = word_at(a, 17);
        hi = smooth_w(e9, _mm_alignr_epi8(e17, e9, 2), _mm_alignr_epi8(e17, e9, 4));
        return smooth_w(e1, _mm_alignr_epi8(e9, e1, 2), _mm_alignr_epi8(e9, e1, 4));
    };
    __m128i th, lh;
    const __m128i tl = smooth2(top, th);
    const __m128i ll = smooth2(left, lh);
    windows_rows16(dst, stride, avg_floor_w(tl, ll), avg_floor_w(th, lh));
}

// Sample (x, y) is diag[7 + x - y] of diag = S(L, 7) .. S(L, 1), the corner value,
// S(T, 1) .. S(T, 7); row y is words 7 - y .. 14 - y.
void pred_down_right16(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    const uint16_t* t = reinterpret_cast<const uint16_t*>(top);
    const uint16_t* l = reinterpret_cast<const uint16_t*>(left);
    const int c = (t[1] + 2 * t[0] + l[1] + 2) >> 2;
    // S(A, 1..7) from entries 0..8 (lane 7 is not used).
    auto smooth1 = [](const uint8_t* a) {
        const __m128i e1 = load16(a + 2);
        return smooth_w(_mm_or_si128(_mm_slli_si128(e1, 2), word_at(a, 0)), e1, _mm_srli_si128(e1, 2));
    };
    const __m128i st = smooth1(top);
    // S(L, 7) .. S(L, 1) in words 0..6, the corner value in word 7.
    const __m128i rev = _mm_shuffle_epi8(smooth1(left), _mm_setr_epi8(12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, -1, -1));
    const __m128i lo = _mm_insert_epi16(rev, c, 7);
    store_row16(dst, stride, 0, _mm_alignr_epi8(st, lo, 14));
    store_row16(dst, stride, 1, _mm_alignr_epi8(st, lo, 12));
    store_row16(dst, stride, 2, _mm_alignr_epi8(st, lo, 10));
    store_row16(dst, stride, 3, _mm_alignr_epi8(st, lo, 8));
    store_row16(dst, stride, 4, _mm_alignr_epi8(st, lo, 6));
    store_row16(dst, stride, 5, _mm_alignr_epi8(st, lo, 4));
    store_row16(dst, stride, 6, _mm_alignr_epi8(st, lo, 2));
    store_row16(dst, stride, 7, lo);
}

// Chroma plane predictor of 16-bit samples. H = sum (i + 1) (A[5 + i] - A[3 - i]) is
// sum (k - 4) A[k] over k = 1..8, less 4 A[0]: one word multiply-add of entries 1..8 for
// each array. The rows' sums pass 16 bits: 32-bit lanes, clipped after the pack.
void pred_plane16(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    const uint16_t* t = reinterpret_cast<const uint16_t*>(top);
    const uint16_t* l = reinterpret_cast<const uint16_t*>(left);
    const __m128i weights = _mm_setr_epi16(-3, -2, -1, 0, 1, 2, 3, 4);
    __m128i s = _mm_hadd_epi32(_mm_madd_epi16(load16(top + 2), weights), _mm_madd_epi16(load16(left + 2), weights));
    s = _mm_hadd_epi32(s, s); // H, V, H, V
    const int h = _mm_cvtsi128_si32(s) - 4 * t[0];
    const int v = _mm_cvtsi128_si32(_mm_srli_si128(s, 4)) - 4 * l[0];
    const int a = 16 * (t[8] + l[8]);
    const int b = (17 * h + 16) >> 5;
    const int c = (17 * v + 16) >> 5;
    const __m128i step = _mm_set1_epi32(c);
    __m128i lo = _mm_add_epi32(_mm_set1_epi32(a - 3 * c + 16), _mm_setr_epi32(-3 * b, -2 * b, -b, 0));
    __m128i hi = _mm_add_epi32(lo, _mm_set1_epi32(4 * b));
    const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(1023);
    for (int y = 0; y < 8; ++y) {
        const __m128i w = _mm_packs_epi32(_mm_srai_epi32(lo, 5), _mm_srai_epi32(hi, 5));
        store_row16(dst, stride, y, _mm_min_epi16(_mm_max_epi16(w, zero), max));
        lo = _mm_add_epi32(lo, step);
        hi = _mm_add_epi32(hi, step);
    }
}

} // namespace

void svac_intra_pred_init_ssse3(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    if (!(cpu_flags & SVAC_CPU_SSSE3_BIT))
        return;
    svac_intra_pred_fn* p4 = dsp->intra_pred4x4[SVAC_DSP_ROW_8];
    p4[SVAC_PRED_VERT] = pred_vert<4>;
    p4[SVAC_PRED_HOR] = pred_hor<4>;
    p4[SVAC_PRED_DC] = pred_dc<4>;
    p4[SVAC_PRED_DOWN_LEFT] = pred_down_left<4>;
    p4[SVAC_PRED_DOWN_RIGHT] = pred_down_right<4>;
    p4[SVAC_PRED_DC_LEFT] = pred_dc_left<4>;
    p4[SVAC_PRED_DC_TOP] = pred_dc_top<4>;
    p4[SVAC_PRED_DC_128] = pred_dc_128<4>;

    dsp->intra_pred4x4_any[SVAC_DSP_ROW_8] = pred_any4;
    for (int m = 0; m < SVAC_PRED_LUMA_MODES; ++m)
        dsp->intra_pred4x4_any_of[SVAC_DSP_ROW_8][m] = p4[m];

    // The 16-bit one stands for the 10-bit row's slots as the portable installer left them.
    dsp->intra_pred4x4_any[SVAC_DSP_ROW_10] = pred_any4_16;
    for (int m = 0; m < SVAC_PRED_LUMA_MODES; ++m)
        dsp->intra_pred4x4_any_of[SVAC_DSP_ROW_10][m] = dsp->intra_pred4x4[SVAC_DSP_ROW_10][m];

    // The 10-bit row's 8x8 and chroma predictors of 16-bit samples.
    svac_intra_pred_fn* q8 = dsp->intra_pred8x8[SVAC_DSP_ROW_10];
    q8[SVAC_PRED_DC] = pred_dc16;
    q8[SVAC_PRED_DOWN_LEFT] = pred_down_left16;
    q8[SVAC_PRED_DOWN_RIGHT] = pred_down_right16;
    svac_intra_pred_fn* qc = dsp->intra_pred_chroma[SVAC_DSP_ROW_10];
    qc[SVAC_PRED_CHROMA_DC] = pred_dc16;
    qc[SVAC_PRED_CHROMA_PLANE] = pred_plane16;

    svac_intra_pred_fn* p8 = dsp->intra_pred8x8[SVAC_DSP_ROW_8];
    p8[SVAC_PRED_VERT] = pred_vert<8>;
    p8[SVAC_PRED_HOR] = pred_hor<8>;
    p8[SVAC_PRED_DC] = pred_dc<8>;
    p8[SVAC_PRED_DOWN_LEFT] = pred_down_left<8>;
    p8[SVAC_PRED_DOWN_RIGHT] = pred_down_right<8>;
    p8[SVAC_PRED_DC_LEFT] = pred_dc_left<8>;
    p8[SVAC_PRED_DC_TOP] = pred_dc_top<8>;
    p8[SVAC_PRED_DC_128] = pred_dc_128<8>;

    svac_intra_pred_fn* pc = dsp->intra_pred_chroma[SVAC_DSP_ROW_8];
    pc[SVAC_PRED_CHROMA_DC] = p8[SVAC_PRED_DC];
    pc[SVAC_PRED_CHROMA_HOR] = p8[SVAC_PRED_HOR];
    pc[SVAC_PRED_CHROMA_VERT] = p8[SVAC_PRED_VERT];
    pc[SVAC_PRED_CHROMA_PLANE] = pred_plane;
    pc[SVAC_PRED_CHROMA_DC_LEFT] = p8[SVAC_PRED_DC_LEFT];
    pc[SVAC_PRED_CHROMA_DC_TOP] = p8[SVAC_PRED_DC_TOP];
    pc[SVAC_PRED_CHROMA_DC_128] = p8[SVAC_PRED_DC_128];
}
