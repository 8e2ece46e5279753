// Intra predictors of luma 4x4 / 8x8 and chroma 8x8 blocks, and the inter-layer 2:1
// upsamplers, portable versions.
//
// Predictors read the neighbour arrays top[] and left[] (entry 0 is the corner sample
// above-left of the block, then the samples above / to the left, then above-right /
// below-left) and write exactly the N x N block. All but vertical, horizontal and plane
// use neighbours smoothed with a [1, 2, 1] filter.
#include "dsp.h"
#include "print.h"

#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

template <typename T>
inline T* row_ptr(uint8_t* base, int32_t stride, int y)
{
    return reinterpret_cast<T*>(base + static_cast<intptr_t>(stride) * y);
}

template <typename T>
inline const T* row_ptr(const uint8_t* base, int32_t stride, int y)
{
    return reinterpret_cast<const T*>(base + static_cast<intptr_t>(stride) * y);
}

// S(A, k) = (A[k-1] + 2 A[k] + A[k+1] + 2) >> 2
template <typename T>
inline int smooth(const T* a, int k)
{
    return (a[k - 1] + 2 * a[k] + a[k + 1] + 2) >> 2;
}

// Predictors write the picture through restricted row pointers (or copy whole rows
// formed locally), so that no store into the picture is taken to alias the neighbour
// arrays being read.
template <typename T>
inline T* out_row(uint8_t* dst, int32_t stride, int y)
{
    return reinterpret_cast<T*>(dst + static_cast<ptrdiff_t>(stride) * y);
}

template <typename T, int N>
inline void load_row(T (&row)[N], const uint8_t* src)
{
    std::memcpy(row, src, sizeof row);
}

template <typename T, int N>
void pred_vert(uint8_t* dst, const uint8_t* top, const uint8_t*, int32_t stride)
{
    T row[N];
    load_row(row, top + sizeof(T));
    for (int y = 0; y < N; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(stride) * y, row, sizeof row);
}

template <typename T, int N>
void pred_hor(uint8_t* dst, const uint8_t*, const uint8_t* left, int32_t stride)
{
    const T* l = reinterpret_cast<const T*>(left);
    for (int y = 0; y < N; ++y) {
        T* __restrict d = out_row<T>(dst, stride, y);
        const T v = l[y + 1];
        for (int x = 0; x < N; ++x)
            d[x] = v;
    }
}

template <typename T, int N>
void pred_dc(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    const T* t = reinterpret_cast<const T*>(top);
    const T* l = reinterpret_cast<const T*>(left);
    int st[N];
    int sl[N];
    for (int i = 0; i < N; ++i) {
        st[i] = smooth(t, i + 1);
        sl[i] = smooth(l, i + 1);
    }
    for (int y = 0; y < N; ++y) {
        T* __restrict d = out_row<T>(dst, stride, y);
        for (int x = 0; x < N; ++x)
            d[x] = static_cast<T>((st[x] + sl[y]) >> 1);
    }
}

template <typename T, int N>
void pred_down_left(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    const T* t = reinterpret_cast<const T*>(top);
    const T* l = reinterpret_cast<const T*>(left);
    // Sample (x, y) depends on x + y only: diag[x + y] with index k = x + y + 2.
    T diag[2 * N - 1];
    for (int k = 0; k < 2 * N - 1; ++k)
        diag[k] = static_cast<T>((smooth(t, k + 2) + smooth(l, k + 2)) >> 1);
    for (int y = 0; y < N; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(stride) * y, diag + y, N * sizeof(T));
}

template <typename T, int N>
void pred_down_right(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    const T* t = reinterpret_cast<const T*>(top);
    const T* l = reinterpret_cast<const T*>(left);
    // Sample (x, y) is diag[N - 1 + x - y]: smoothed left samples below the main
    // diagonal, the corner value on it, smoothed top samples above it.
    T diag[2 * N - 1];
    diag[N - 1] = static_cast<T>((t[1] + 2 * t[0] + l[1] + 2) >> 2);
    for (int k = 1; k < N; ++k) {
        diag[N - 1 + k] = static_cast<T>(smooth(t, k));
        diag[N - 1 - k] = static_cast<T>(smooth(l, k));
    }
    for (int y = 0; y < N; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(stride) * y, diag + N - 1 - y, N * sizeof(T));
}

template <typename T, int N>
void pred_dc_left(uint8_t* dst, const uint8_t*, const uint8_t* left, int32_t stride)
{
    const T* l = reinterpret_cast<const T*>(left);
    for (int y = 0; y < N; ++y) {
        T* __restrict d = out_row<T>(dst, stride, y);
        const T v = static_cast<T>(smooth(l, y + 1));
        for (int x = 0; x < N; ++x)
            d[x] = v;
    }
}

template <typename T, int N>
void pred_dc_top(uint8_t* dst, const uint8_t* top, const uint8_t*, int32_t stride)
{
    const T* t = reinterpret_cast<const T*>(top);
    T row[N];
    for (int x = 0; x < N; ++x)
        row[x] = static_cast<T>(smooth(t, x + 1));
    for (int y = 0; y < N; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(stride) * y, row, sizeof row);
}

template <typename T, int N, int BitDepth>
void pred_dc_128(uint8_t* dst, const uint8_t*, const uint8_t*, int32_t stride)
{
    T row[N];
    for (int x = 0; x < N; ++x)
        row[x] = static_cast<T>(1 << (BitDepth - 1));
    for (int y = 0; y < N; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(stride) * y, row, sizeof row);
}

template <typename T, int MaxVal>
inline T clip_sample(int v)
{
    return static_cast<T>(v < 0 ? 0 : (v > MaxVal ? MaxVal : v));
}

// The chroma plane predictor's terms: a, and the gradients b across and c down.
struct PlaneTerms {
    int a, b, c;
};

template <typename T>
inline PlaneTerms plane_terms(const uint8_t* top, const uint8_t* left)
{
    const T* t = reinterpret_cast<const T*>(top);
    const T* l = reinterpret_cast<const T*>(left);
    int h = 0;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        h += (i + 1) * (t[5 + i] - t[3 - i]);
        v += (i + 1) * (l[5 + i] - l[3 - i]);
    }
    const int a = 16 * (t[8] + l[8]);
    const int b = (17 * h + 16) >> 5;
    const int c = (17 * v + 16) >> 5;
    return {a, b, c};
}

// Chroma plane predictor of 8x8 blocks.
template <typename T, int MaxVal>
void pred_plane(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    const auto [a, b, c] = plane_terms<T>(top, left);
    int step[8];
    for (int x = 0; x < 8; ++x)
        step[x] = (x - 3) * b;
    for (int y = 0; y < 8; ++y) {
        T* __restrict d = out_row<T>(dst, stride, y);
        const int base = a + (y - 3) * c + 16;
        int v[8];
        for (int x = 0; x < 8; ++x) {
            v[x] = (base + step[x]) >> 5;
            v[x] = v[x] < 0 ? 0 : (v[x] > MaxVal ? MaxVal : v[x]);
        }
        for (int x = 0; x < 8; ++x)
            d[x] = static_cast<T>(v[x]);
    }
}

// tap(a, b, c, d) = 9 (b + c) - a - d, rounded and clipped: R(v) = Clip((v + 8) >> 4).
template <typename T, int MaxVal>
inline T upsample_tap(int a, int b, int c, int d)
{
    return clip_sample<T, MaxVal>((9 * (b + c) - a - d + 8) >> 4);
}

// 2:1 upsampling of a block W samples wide and n rows high: vertical pass into a
// temporary covering columns -1..W+1, then horizontal pass.
template <typename T, int W, int MaxVal>
void upsample(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride, int32_t n)
{
    if (n > 8) {
        SVAC_CHECK(n <= 8);
        return;
    }
    if (n <= 0)
        return;
    constexpr int kCols = W + 3;
    T tmp[16][kCols];
    for (int j = 0; j < n; ++j) {
        const T* s0 = row_ptr<T>(src, src_stride, j - 1) - 1;
        const T* s1 = row_ptr<T>(src, src_stride, j) - 1;
        const T* s2 = row_ptr<T>(src, src_stride, j + 1) - 1;
        const T* s3 = row_ptr<T>(src, src_stride, j + 2) - 1;
        for (int c = 0; c < kCols; ++c) {
            tmp[2 * j][c] = s1[c];
            tmp[2 * j + 1][c] = upsample_tap<T, MaxVal>(s0[c], s1[c], s2[c], s3[c]);
        }
    }
    for (int r = 0; r < 2 * n; ++r) {
        T* d = row_ptr<T>(dst, dst_stride, r);
        const T* t = tmp[r] + 1; // t[-1] is column -1
        for (int k = 0; k < W; ++k) {
            d[2 * k] = t[k];
            d[2 * k + 1] = upsample_tap<T, MaxVal>(t[k - 1], t[k], t[k + 1], t[k + 2]);
        }
    }
}

#if defined(__SSE2__)
// SSE2 forms (the x86-64 baseline) of the busiest predictors, for 8- and 10-bit samples,
// in 16-bit lanes (no 8- or 10-bit predictor other than plane leaves them). Each reads
// exactly the neighbour entries of its formula: the smoothed values S(A, k) of N lanes
// come from three loads of N samples at A + k - 1, A + k and A + k + 1.
namespace sse2 {

template <typename T, int N>
inline __m128i load_words(const T* p)
{
    if constexpr (sizeof(T) == 1) {
        if constexpr (N == 8)
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
        int32_t w;
        std::memcpy(&w, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(w), _mm_setzero_si128());
    } else {
        if constexpr (N == 8)
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}

// N samples from 16-bit lanes that lie within the sample range.
template <typename T, int N>
inline void store_words(uint8_t* d, __m128i w)
{
    if constexpr (sizeof(T) == 1) {
        const __m128i b = _mm_packus_epi16(w, w);
        if constexpr (N == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), b);
        } else {
            const int32_t v = _mm_cvtsi128_si32(b);
            std::memcpy(d, &v, 4);
        }
    } else {
        if constexpr (N == 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), w);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), w);
    }
}

// S(A, k) for k = first .. first + N - 1; reads A[first - 1 .. first + N].
// 16-bit arrays come in the segments their builders store (intra_neighbours.h): entry 0,
// entries 1..8, 9..16 and 17..24. The windows are cut from one load of a whole segment (or
// of its start) and single entries, so that each load is served from one store still in
// flight; first is 1, 2 or N + 1 (constant where the predictors inline this).
inline __m128i word_at(const uint16_t* a, int k)
{
    return _mm_cvtsi32_si128(a[k]);
}

template <int N>
inline void windows16(const uint16_t* a, int first, __m128i& l, __m128i& c, __m128i& r)
{
    constexpr int kHi = 2 * N - 2; // byte offset of lane N - 1
    if (first == 1) {
        // Entries 0 .. N + 1: segment 1..8 (its start), entry 0, entry N + 1.
        c = N == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 1))
                   : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 1));
        l = _mm_or_si128(_mm_slli_si128(c, 2), word_at(a, 0));
        r = _mm_or_si128(_mm_srli_si128(c, 2), _mm_slli_si128(word_at(a, N + 1), kHi));
        if constexpr (N == 4)
            r = _mm_move_epi64(r);
    } else if (first == 2) {
        // Entries 1 .. N + 2.
        l = N == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 1))
                   : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 1));
        uint32_t pair; // entries N + 1, N + 2
        std::memcpy(&pair, a + N + 1, 4);
        const __m128i p = _mm_cvtsi32_si128(int32_t(pair));
        c = _mm_or_si128(_mm_srli_si128(l, 2), _mm_slli_si128(p, kHi));
        r = _mm_or_si128(_mm_srli_si128(l, 4), _mm_slli_si128(p, kHi - 2));
        if constexpr (N == 4) {
            c = _mm_move_epi64(c);
            r = _mm_move_epi64(r);
        }
    } else {
        // first = N + 1: entries N .. 2 N + 1.
        c = N == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + N + 1))
                   : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + N + 1));
        l = _mm_or_si128(_mm_slli_si128(c, 2), word_at(a, N));
        r = _mm_or_si128(_mm_srli_si128(c, 2), _mm_slli_si128(word_at(a, 2 * N + 1), kHi));
        if constexpr (N == 4)
            r = _mm_move_epi64(r);
    }
}

template <typename T, int N>
inline __m128i smooth_words(const uint8_t* arr, int first)
{
    if constexpr (sizeof(T) == 2) {
        __m128i l, c, r;
        windows16<N>(reinterpret_cast<const uint16_t*>(arr), first, l, c, r);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(_mm_slli_epi16(c, 1), _mm_set1_epi16(2)));
        return _mm_srli_epi16(sum, 2);
    }
    const T* a = reinterpret_cast<const T*>(arr) + first;
    const __m128i l = load_words<T, N>(a - 1), c = load_words<T, N>(a), r = load_words<T, N>(a + 1);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(_mm_slli_epi16(c, 1), _mm_set1_epi16(2)));
    return _mm_srli_epi16(sum, 2);
}

template <typename T, int N>
void pred_dc(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    const __m128i st = smooth_words<T, N>(top, 1);
    alignas(16) int16_t sl[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(sl), smooth_words<T, N>(left, 1));
    for (int y = 0; y < N; ++y)
        store_words<T, N>(dst + static_cast<ptrdiff_t>(stride) * y,
                          _mm_srli_epi16(_mm_add_epi16(st, _mm_set1_epi16(sl[y])), 1));
}

template <typename T, int N>
void pred_dc_top(uint8_t* dst, const uint8_t* top, const uint8_t*, int32_t stride)
{
    const __m128i row = smooth_words<T, N>(top, 1);
    for (int y = 0; y < N; ++y)
        store_words<T, N>(dst + static_cast<ptrdiff_t>(stride) * y, row);
}

template <typename T, int N>
void pred_dc_left(uint8_t* dst, const uint8_t*, const uint8_t* left, int32_t stride)
{
    alignas(16) int16_t sl[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(sl), smooth_words<T, N>(left, 1));
    for (int y = 0; y < N; ++y)
        store_words<T, N>(dst + static_cast<ptrdiff_t>(stride) * y, _mm_set1_epi16(sl[y]));
}

// Bytes k .. k + 7 of the 16 bytes lo (bytes 0..7) and hi (bytes 8..15), 0 <= k <= 8.
inline uint64_t bytes_at(uint64_t lo, uint64_t hi, int k)
{
    return k == 0 ? lo : k == 8 ? hi : (lo >> (8 * k)) | (hi << (64 - 8 * k));
}

inline void store8(uint8_t* d, uint64_t v)
{
    std::memcpy(d, &v, 8);
}

inline void store4(uint8_t* d, uint32_t v)
{
    std::memcpy(d, &v, 4);
}

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// 8-bit arrays are loaded as their builders store them: entries 0..15 with one 16-byte
// load, entries 16..23 with one 8-byte load (intra_neighbours.h), so that every load is
// served from one store still in flight.
// S(A, k) for k = first .. first + 7 in 16-bit lanes, from v holding entries first - 1
// onwards in its bytes (ten of them are used).
inline __m128i smooth_bytes(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i l = _mm_unpacklo_epi8(v, zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_srli_si128(v, 1), zero);
    const __m128i r = _mm_unpacklo_epi8(_mm_srli_si128(v, 2), zero);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(_mm_slli_epi16(c, 1), _mm_set1_epi16(2))), 2);
}

// S(A, k) for k = 1..8 (s1) and 9..16 (s9) of an 8-bit array, reading entries 0..17 only.
inline void smooth16_bytes(const uint8_t* a, __m128i& s1, __m128i& s9)
{
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    uint16_t e16;
    std::memcpy(&e16, a + 16, 2);
    const __m128i v8 = _mm_or_si128(_mm_srli_si128(v0, 8), _mm_slli_si128(_mm_cvtsi32_si128(e16), 8));
    s1 = smooth_bytes(v0);
    s9 = smooth_bytes(v8);
}

// Rows of 16-bit samples cut from the words d0 (words 0..7) and d1 (8..15): row y is
// words y .. y + N - 1 (for N = 4 all within d0).
template <int N, int Y>
inline void row_of_words(uint8_t* dst, int32_t stride, __m128i d0, __m128i d1)
{
    uint8_t* d = dst + static_cast<ptrdiff_t>(stride) * Y;
    if constexpr (N == 8) {
        __m128i r = d0;
        if constexpr (Y > 0)
            r = _mm_or_si128(_mm_srli_si128(d0, 2 * Y), _mm_slli_si128(d1, 16 - 2 * Y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), r);
    } else {
        (void)d1;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_srli_si128(d0, 2 * Y));
    }
}

template <int N, int... Y>
inline void rows_of_words(uint8_t* dst, int32_t stride, __m128i d0, __m128i d1, std::integer_sequence<int, Y...>)
{
    (row_of_words<N, Y>(dst, stride, d0, d1), ...);
}

// diag[k] = (S(T, k + 2) + S(L, k + 2)) >> 1 for k = 0 .. 2N - 2; row y is diag[y ..].
// 8-bit samples: the sums of k + 2 = 1 .. 16 packed in one register, rows cut from it in
// general registers. Deeper samples: two overlapping halves (k = 0 .. N - 1 and N - 1 ..
// 2N - 2), so that no load passes entry 2N + 1.
template <typename T, int N>
void pred_down_left(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    if constexpr (sizeof(T) == 1) {
        __m128i t1, t9, l1, l9;
        if constexpr (N == 8) {
            smooth16_bytes(top, t1, t9);
            smooth16_bytes(left, l1, l9);
        } else {
            t1 = smooth_words<T, 8>(top, 1);
            l1 = smooth_words<T, 8>(left, 1);
            t9 = l9 = _mm_setzero_si128();
        }
        // Byte j: k + 2 = j + 1, so diag[k] is byte k + 1.
        const __m128i d = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(t1, l1), 1),
                                           _mm_srli_epi16(_mm_add_epi16(t9, l9), 1));
        const uint64_t lo = uint64_t(_mm_cvtsi128_si64(d));
        const uint64_t hi = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(d, d)));
        for (int y = 0; y < N; ++y) {
            const uint64_t row = bytes_at(lo, hi, y + 1);
            if constexpr (N == 8)
                store8(dst + static_cast<ptrdiff_t>(stride) * y, row);
            else
                store4(dst + static_cast<ptrdiff_t>(stride) * y, uint32_t(row));
        }
    } else {
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(smooth_words<T, N>(top, 2), smooth_words<T, N>(left, 2)), 1);
        const __m128i hi =
            _mm_srli_epi16(_mm_add_epi16(smooth_words<T, N>(top, N + 1), smooth_words<T, N>(left, N + 1)), 1);
        // diag[0 .. N - 1] in lo, diag[N .. 2 N - 2] from hi (which starts at N - 1).
        if constexpr (N == 8) {
            rows_of_words<8>(dst, stride, lo, _mm_srli_si128(hi, 2), std::make_integer_sequence<int, 8>());
        } else {
            const __m128i d = _mm_unpacklo_epi64(lo, _mm_srli_si128(hi, 2));
            rows_of_words<4>(dst, stride, d, d, std::make_integer_sequence<int, 4>());
        }
    }
}

// Sample (x, y) is diag[N - 1 + x - y]: S(L, N - 1) .. S(L, 1), the corner value, S(T, 1)
// .. S(T, N - 1). 8-bit samples: diag in one register, rows cut in general registers.
template <int N>
void pred_down_right8(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    const int c = (top[1] + 2 * top[0] + left[1] + 2) >> 2;
    // Entries 0..N of each array (the formula reads no further).
    __m128i tv, lv;
    if constexpr (N == 8) {
        tv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + 1));
        lv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + 1));
    } else {
        tv = _mm_cvtsi32_si128(int32_t(load32(top + 1)));
        lv = _mm_cvtsi32_si128(int32_t(load32(left + 1)));
    }
    tv = _mm_or_si128(_mm_slli_si128(tv, 1), _mm_cvtsi32_si128(top[0]));
    lv = _mm_or_si128(_mm_slli_si128(lv, 1), _mm_cvtsi32_si128(left[0]));
    const __m128i st = smooth_bytes(tv); // S(T, 1..N - 1) in the first lanes
    __m128i sl = smooth_bytes(lv);
    if constexpr (N == 8) {
        // sl reversed: S(L, 8) .. S(L, 1).
        sl = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(sl, 0x1B), 0x1B), 0x4E);
        const __m128i p = _mm_packus_epi16(sl, st); // S(L, 8) .. S(L, 1), S(T, 1) .. S(T, 8)
        const uint64_t l = uint64_t(_mm_cvtsi128_si64(p));
        const uint64_t t = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p, p)));
        const uint64_t lo = (l >> 8) | (uint64_t(c) << 56);
        for (int y = 0; y < 8; ++y)
            store8(dst + static_cast<ptrdiff_t>(stride) * y, bytes_at(lo, t, 7 - y));
    } else {
        sl = _mm_shufflelo_epi16(sl, 0x1B);
        const uint32_t l = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sl, sl)));
        const uint32_t t = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(st, st)));
        const uint64_t diag = (l >> 8) | (uint32_t(c) << 24) | (uint64_t(t) << 32);
        for (int y = 0; y < 4; ++y)
            store4(dst + static_cast<ptrdiff_t>(stride) * y, uint32_t(diag >> (8 * (3 - y))));
    }
}

// Word Y of v in all lanes (Y = 0..7).
template <int Y>
inline __m128i broadcast_word(__m128i v)
{
    const __m128i pairs = Y < 4 ? _mm_unpacklo_epi16(v, v) : _mm_unpackhi_epi16(v, v);
    return _mm_shuffle_epi32(pairs, (Y & 3) * 0x55);
}

template <int N, int... Y>
inline void hor_rows16(uint8_t* dst, int32_t stride, __m128i l, std::integer_sequence<int, Y...>)
{
    if constexpr (N == 8)
        (_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(stride) * Y), broadcast_word<Y>(l)),
         ...);
    else
        (_mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(stride) * Y), broadcast_word<Y>(l)),
         ...);
}

// Horizontal predictor of 16-bit samples: entries 1..N in one load (the start of the
// segment 1..8), each row one lane of it.
template <int N>
void pred_hor16(uint8_t* dst, const uint8_t*, const uint8_t* left, int32_t stride)
{
    const __m128i l = N == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 2))
                             : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + 2));
    hor_rows16<N>(dst, stride, l, std::make_integer_sequence<int, N>());
}

// S(A, 1) .. S(A, N - 1) of a 16-bit array in lanes 0 .. N - 2, reading entries 0..N only.
template <int N>
inline __m128i smooth_first16(const uint8_t* arr)
{
    const uint16_t* a = reinterpret_cast<const uint16_t*>(arr);
    const __m128i c = N == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 1))
                             : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 1));
    const __m128i l = _mm_or_si128(_mm_slli_si128(c, 2), word_at(a, 0));
    const __m128i r = _mm_srli_si128(c, 2);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(_mm_slli_epi16(c, 1), _mm_set1_epi16(2)));
    return _mm_srli_epi16(sum, 2);
}

// Row Y of the 8x8 down-right predictor: words 7 - Y .. 14 - Y of d0 (0..7), d1 (8..15).
template <int Y>
inline __m128i down_right_row8(__m128i d0, __m128i d1)
{
    constexpr int K = 7 - Y;
    if constexpr (K == 0)
        return d0;
    else
        return _mm_or_si128(_mm_srli_si128(d0, 2 * K), _mm_slli_si128(d1, 16 - 2 * K));
}

template <int... Y>
inline void down_right_rows16(uint8_t* dst, int32_t stride, __m128i d0, __m128i d1, std::integer_sequence<int, Y...>)
{
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(stride) * Y),
                      down_right_row8<Y>(d0, d1)),
     ...);
}

template <int... Y>
inline void down_right_rows16x4(uint8_t* dst, int32_t stride, __m128i d, std::integer_sequence<int, Y...>)
{
    (_mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(stride) * Y),
                      _mm_srli_si128(d, 2 * (3 - Y))),
     ...);
}

// Down-right predictor of 16-bit samples: diag = S(L, N - 1) .. S(L, 1), the corner value,
// S(T, 1) .. S(T, N - 1) in registers; row y is diag[N - 1 - y ..].
template <int N>
void pred_down_right16(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    const uint16_t* t = reinterpret_cast<const uint16_t*>(top);
    const uint16_t* l = reinterpret_cast<const uint16_t*>(left);
    const int c = (t[1] + 2 * t[0] + l[1] + 2) >> 2;
    const __m128i st = smooth_first16<N>(top);
    const __m128i sl = smooth_first16<N>(left);
    if constexpr (N == 8) {
        // sl reversed: lane 7 - i holds S(L, i + 1); then S(L, 7) .. S(L, 1), corner.
        const __m128i rev = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(sl, 0x1B), 0x1B), 0x4E);
        const __m128i d0 = _mm_insert_epi16(_mm_srli_si128(rev, 2), c, 7);
        down_right_rows16(dst, stride, d0, st, std::make_integer_sequence<int, 8>());
    } else {
        // S(L, 3), S(L, 2), S(L, 1), corner, S(T, 1) .. S(T, 3).
        const __m128i lo = _mm_insert_epi16(_mm_srli_epi64(_mm_shufflelo_epi16(sl, 0x1B), 16), c, 3);
        down_right_rows16x4(dst, stride, _mm_unpacklo_epi64(lo, st), std::make_integer_sequence<int, 4>());
    }
}

// The plane predictor's rows: for 8-bit samples every sum fits 16 bits and the pack
// clips; deeper samples take 32-bit lanes.
template <typename T, int MaxVal>
void pred_plane(uint8_t* dst, const uint8_t* top, const uint8_t* left, int32_t stride)
{
    const auto [a, b, c] = plane_terms<T>(top, left);
    if constexpr (sizeof(T) == 1) {
        const __m128i step = _mm_mullo_epi16(_mm_setr_epi16(-3, -2, -1, 0, 1, 2, 3, 4), _mm_set1_epi16(int16_t(b)));
        for (int y = 0; y < 8; ++y) {
            const __m128i base = _mm_set1_epi16(int16_t(a + (y - 3) * c + 16));
            store_words<T, 8>(dst + static_cast<ptrdiff_t>(stride) * y, _mm_srai_epi16(_mm_add_epi16(base, step), 5));
        }
    } else {
        const __m128i step_lo = _mm_setr_epi32(-3 * b, -2 * b, -b, 0);
        const __m128i step_hi = _mm_setr_epi32(b, 2 * b, 3 * b, 4 * b);
        const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(int16_t(MaxVal));
        for (int y = 0; y < 8; ++y) {
            const __m128i base = _mm_set1_epi32(a + (y - 3) * c + 16);
            const __m128i lo = _mm_srai_epi32(_mm_add_epi32(base, step_lo), 5);
            const __m128i hi = _mm_srai_epi32(_mm_add_epi32(base, step_hi), 5);
            const __m128i w = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), zero), max);
            store_words<T, 8>(dst + static_cast<ptrdiff_t>(stride) * y, w);
        }
    }
}

template <typename T, int MaxVal>
void install(SVAC_Dsp* dsp, int row)
{
    svac_intra_pred_fn* p4 = dsp->intra_pred4x4[row];
    p4[SVAC_PRED_DC] = pred_dc<T, 4>;
    p4[SVAC_PRED_DOWN_LEFT] = pred_down_left<T, 4>;
    p4[SVAC_PRED_DC_LEFT] = pred_dc_left<T, 4>;
    p4[SVAC_PRED_DC_TOP] = pred_dc_top<T, 4>;
    if constexpr (sizeof(T) == 1) {
        p4[SVAC_PRED_DOWN_RIGHT] = pred_down_right8<4>;
    } else {
        p4[SVAC_PRED_DOWN_RIGHT] = pred_down_right16<4>;
        p4[SVAC_PRED_HOR] = pred_hor16<4>;
    }
    svac_intra_pred_fn* p8 = dsp->intra_pred8x8[row];
    p8[SVAC_PRED_DC] = pred_dc<T, 8>;
    p8[SVAC_PRED_DOWN_LEFT] = pred_down_left<T, 8>;
    p8[SVAC_PRED_DC_LEFT] = pred_dc_left<T, 8>;
    p8[SVAC_PRED_DC_TOP] = pred_dc_top<T, 8>;
    if constexpr (sizeof(T) == 1) {
        p8[SVAC_PRED_DOWN_RIGHT] = pred_down_right8<8>;
    } else {
        p8[SVAC_PRED_DOWN_RIGHT] = pred_down_right16<8>;
        p8[SVAC_PRED_HOR] = pred_hor16<8>;
    }
    svac_intra_pred_fn* pc = dsp->intra_pred_chroma[row];
    pc[SVAC_PRED_CHROMA_DC] = p8[SVAC_PRED_DC];
    pc[SVAC_PRED_CHROMA_PLANE] = pred_plane<T, MaxVal>;
    pc[SVAC_PRED_CHROMA_HOR] = p8[SVAC_PRED_HOR];
    pc[SVAC_PRED_CHROMA_DC_LEFT] = p8[SVAC_PRED_DC_LEFT];
    pc[SVAC_PRED_CHROMA_DC_TOP] = p8[SVAC_PRED_DC_TOP];
}

} // namespace sse2
#endif

template <typename T, int BitDepth>
void install_row(SVAC_Dsp* dsp, int row)
{
    constexpr int kMax = (1 << BitDepth) - 1;
    svac_intra_pred_fn* p4 = dsp->intra_pred4x4[row];
    p4[SVAC_PRED_VERT] = pred_vert<T, 4>;
    p4[SVAC_PRED_HOR] = pred_hor<T, 4>;
    p4[SVAC_PRED_DC] = pred_dc<T, 4>;
    p4[SVAC_PRED_DOWN_LEFT] = pred_down_left<T, 4>;
    p4[SVAC_PRED_DOWN_RIGHT] = pred_down_right<T, 4>;
    p4[SVAC_PRED_DC_LEFT] = pred_dc_left<T, 4>;
    p4[SVAC_PRED_DC_TOP] = pred_dc_top<T, 4>;
    p4[SVAC_PRED_DC_128] = pred_dc_128<T, 4, BitDepth>;

    svac_intra_pred_fn* p8 = dsp->intra_pred8x8[row];
    p8[SVAC_PRED_VERT] = pred_vert<T, 8>;
    p8[SVAC_PRED_HOR] = pred_hor<T, 8>;
    p8[SVAC_PRED_DC] = pred_dc<T, 8>;
    p8[SVAC_PRED_DOWN_LEFT] = pred_down_left<T, 8>;
    p8[SVAC_PRED_DOWN_RIGHT] = pred_down_right<T, 8>;
    p8[SVAC_PRED_DC_LEFT] = pred_dc_left<T, 8>;
    p8[SVAC_PRED_DC_TOP] = pred_dc_top<T, 8>;
    p8[SVAC_PRED_DC_128] = pred_dc_128<T, 8, BitDepth>;

    // The chroma slots other than plane hold the luma 8x8 functions of the same kind.
    svac_intra_pred_fn* pc = dsp->intra_pred_chroma[row];
    pc[SVAC_PRED_CHROMA_DC] = p8[SVAC_PRED_DC];
    pc[SVAC_PRED_CHROMA_HOR] = p8[SVAC_PRED_HOR];
    pc[SVAC_PRED_CHROMA_VERT] = p8[SVAC_PRED_VERT];
    pc[SVAC_PRED_CHROMA_PLANE] = pred_plane<T, kMax>;
    pc[SVAC_PRED_CHROMA_DC_LEFT] = p8[SVAC_PRED_DC_LEFT];
    pc[SVAC_PRED_CHROMA_DC_TOP] = p8[SVAC_PRED_DC_TOP];
    pc[SVAC_PRED_CHROMA_DC_128] = p8[SVAC_PRED_DC_128];
}

} // namespace

void svac_intra_pred_init(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    install_row<uint8_t, 8>(dsp, SVAC_DSP_ROW_8);
    install_row<uint16_t, 10>(dsp, SVAC_DSP_ROW_10);
#if defined(__SSE2__)
    sse2::install<uint8_t, 255>(dsp, SVAC_DSP_ROW_8);
    sse2::install<uint16_t, 1023>(dsp, SVAC_DSP_ROW_10);
#endif

    dsp->upsample_luma[SVAC_DSP_ROW_8] = upsample<uint8_t, 8, 255>;
    dsp->upsample_luma[SVAC_DSP_ROW_9] = upsample<uint16_t, 8, 511>;
    dsp->upsample_luma[SVAC_DSP_ROW_10] = upsample<uint16_t, 8, 1023>;
    dsp->upsample_chroma[SVAC_DSP_ROW_8] = upsample<uint8_t, 4, 255>;
    dsp->upsample_chroma[SVAC_DSP_ROW_9] = upsample<uint16_t, 4, 511>;
    dsp->upsample_chroma[SVAC_DSP_ROW_10] = upsample<uint16_t, 4, 1023>;

    for (int row = 0; row < SVAC_DSP_ROWS; ++row) {
        dsp->intra_pred4x4_any[row] = nullptr;
        for (int m = 0; m < SVAC_PRED_LUMA_MODES; ++m)
            dsp->intra_pred4x4_any_of[row][m] = nullptr;
    }

    svac_intra_pred_init_ssse3(dsp, cpu_flags);
}
