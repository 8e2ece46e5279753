// Neighbour sample arrays of the intra predictors, built from the unfiltered borders the
// macroblocks save (svac_save_mb_borders) and the samples already reconstructed inside
// the macroblock. Templates on the sample type, for the wrappers of decoder_recon.cpp and
// the intra macroblock loop. Every array passed in holds 25 samples: the builders store
// whole segments past the entries the predictors read (up to entry 23 of 8-bit arrays, 24
// of 16-bit ones); the entries past those the predictors read hold no defined values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace svac_nb {

#if defined(__SSE2__)
// Eight 16-bit words, one from each of eight rows.
__attribute__((always_inline)) inline __m128i column_words(const uint8_t* p, ptrdiff_t stride)
{
    uint16_t w[8];
    for (int i = 0; i < 8; ++i)
        std::memcpy(&w[i], p + stride * i, 2);
    __m128i v = _mm_cvtsi32_si128(w[0]);
    v = _mm_insert_epi16(v, w[1], 1);
    v = _mm_insert_epi16(v, w[2], 2);
    v = _mm_insert_epi16(v, w[3], 3);
    v = _mm_insert_epi16(v, w[4], 4);
    v = _mm_insert_epi16(v, w[5], 5);
    v = _mm_insert_epi16(v, w[6], 6);
    return _mm_insert_epi16(v, w[7], 7);
}

// 8-bit arrays are built in registers and stored in two segments: entries 0..15 with one
// 16-byte store and entries 16..23 with one 8-byte store; the vector predictors load them
// in the same segments. A load that takes bytes from two stores, or from a store narrower
// than itself, cannot be served from the stores still in flight and waits until they
// reach the cache, a stall of the order of a dozen cycles on every block.
inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The byte v in all eight bytes.
inline uint64_t spread64(uint64_t v)
{
    return (v & 0xFF) * 0x0101010101010101ull;
}

// Entry 0 = corner, entries 1..16 = the bytes of u then w, entries 17..23 = the last of
// them.
inline void put_array8(uint8_t* a, int corner, uint64_t u, uint64_t w)
{
    const __m128i v = _mm_or_si128(_mm_slli_si128(_mm_set_epi64x(int64_t(w), int64_t(u)), 1),
                                   _mm_cvtsi32_si128(corner & 0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), v);
    const uint64_t tail = spread64(w >> 56);
    std::memcpy(a + 16, &tail, 8);
}

// Entry 0 = corner, entries 1..8 = the bytes of u, entries 9..15 = the last of them.
inline void put_array4(uint8_t* a, int corner, uint64_t u)
{
    const __m128i v = _mm_set_epi64x(int64_t(spread64(u >> 56)), int64_t((u << 8) | uint64_t(corner & 0xFF)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), v);
}

// 16-bit arrays are stored in the segments their predictors load: entry 0 (the corner) with
// one 2-byte store, entries 1..8, 9..16 and, for 8x8 blocks, 17..24 with one 16-byte store
// each.
inline __m128i load_w8(const void* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Word 7 of v in all eight words.
inline __m128i last_word(__m128i v)
{
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
}

// Word 3 of v in words 4..7 (words 0..3 kept).
inline __m128i repeat_word3(__m128i v)
{
    return _mm_unpacklo_epi64(v, _mm_shufflelo_epi16(v, 0xFF));
}

// Entry 0 = corner, entries 1..8 = u, 9..16 = w, and with Tail entries 17..24 = w's last.
template <bool Tail>
inline void put_array16(uint16_t* a, int corner, __m128i u, __m128i w)
{
    const uint16_t c = uint16_t(corner);
    std::memcpy(a, &c, 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 1), u);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 9), w);
    if constexpr (Tail)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 17), last_word(w));
}

inline int word0(__m128i v)
{
    return _mm_cvtsi128_si32(v) & 0xFFFF;
}

// The 16-bit samples at p, p + stride, ... (four rows) in words 0..3.
inline __m128i column_words4(const uint8_t* p, ptrdiff_t stride)
{
    uint16_t w[4];
    for (int i = 0; i < 4; ++i)
        std::memcpy(&w[i], p + stride * i, 2);
    __m128i v = _mm_cvtsi32_si128(w[0]);
    v = _mm_insert_epi16(v, w[1], 1);
    v = _mm_insert_epi16(v, w[2], 2);
    return _mm_insert_epi16(v, w[3], 3);
}

// The bytes at p, p + stride, ... (eight rows) as one word, the first in the low byte.
inline uint64_t column8(const uint8_t* p, ptrdiff_t stride)
{
    const __m128i v = _mm_srli_epi16(column_words(p - 1, stride), 8);
    return uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
}
#endif

// The predictors of an N x N block read entries 0 to 2 N + 1 of its neighbour arrays
// (the down-left predictor smooths up to there); the arrays are filled that far.
constexpr int kRead4 = 10;
constexpr int kRead8 = 18;

template <typename T>
inline T* at(uint8_t* base, int x, int y, int stride)
{
    return reinterpret_cast<T*>(base + ptrdiff_t(y) * stride) + x;
}

// Repeats entry `last` up to entry End - 1.
template <int End, typename T>
inline void extend(T* a, int last)
{
    for (int i = last + 1; i < End; ++i)
        a[i] = a[last];
}

// Corner of the macroblock's top-left block (luma and chroma alike). left_saved is
// the saved corner, top_left_of_column the top line's entry just left of this column.
template <typename T>
inline void mb_corner(int avail, T* above, T* left, T saved, T top_left_of_column)
{
    if (avail & 8) {
        above[0] = left[0] = (avail & 1) ? saved : top_left_of_column;
    } else if ((avail & 1) && (avail & 2)) {
        above[0] = left[0] = T((left[1] + above[1] + 1) >> 1);
    } else if (avail & 1) {
        left[0] = left[1];
    } else if (avail & 2) {
        above[0] = above[1];
    }
}

// The corner entries mb_corner gives, as values: above1 and left1 are entries 1 of the
// arrays.
inline void mb_corner_values(int avail, int saved, int top_left_of_column, int above1, int left1, int& ca, int& cl)
{
    ca = cl = 0;
    if (avail & 8)
        ca = cl = (avail & 1) ? saved : top_left_of_column;
    else if ((avail & 1) && (avail & 2))
        ca = cl = (left1 + above1 + 1) >> 1;
    else if (avail & 1)
        cl = left1;
    else if (avail & 2)
        ca = above1;
}

// N samples from p onwards, step bytes apart, into out (locals first: see gather_column).
// Eight bytes with SSE2: the word ending at each sample (the byte before it is read too)
// inserted into one register, then each word's high byte.
template <typename T, int N>
inline void gather(T* out, const uint8_t* p, ptrdiff_t step)
{
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1 && N == 8) {
        const __m128i v = _mm_srli_epi16(column_words(p - 1, step), 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
        return;
    }
#endif
    T v[N];
    for (int i = 0; i < N; ++i)
        v[i] = *reinterpret_cast<const T*>(p + step * i);
    std::memcpy(out, v, sizeof v);
}

template <typename T, int N>
inline void repeat(T* out, T v)
{
    for (int i = 0; i < N; ++i)
        out[i] = v;
}

#if defined(__SSE2__)
// 8-bit arrays, built in registers (see put_array8).
inline void luma8x8_bytes(SVAC_MbLayerState* st, int block, uint8_t* above, uint8_t* left)
{
    const int x = st->mb_x, a = st->avail;
    const ptrdiff_t s = st->luma_stride;
    const uint8_t* top = st->top_luma + 16 * x;
    const uint8_t* lcol = st->left_luma;
    const uint8_t* mbp = st->mb_luma;
    uint64_t au, aw, lu, lw;
    int ca, cl;
    switch (block) {
    case 0:
        au = load64(top);
        aw = load64(top + 8);
        lu = load64(lcol + 1);
        lw = load64(lcol + 9);
        mb_corner_values(a, uint8_t(st->corner_luma), top[-1], top[0], lcol[1], ca, cl);
        break;
    case 1:
        au = load64(top + 8);
        aw = (a & 4) ? load64(top + 16) : spread64(top[15]);
        lu = column8(mbp + 7, s);
        lw = spread64(lu >> 56);
        if (a & 2) {
            ca = cl = top[7];
        } else {
            ca = int(au & 0xFF);
            cl = int(lu & 0xFF);
        }
        break;
    case 2:
        au = load64(mbp + 7 * s);
        aw = load64(mbp + 7 * s + 8);
        lu = load64(lcol + 9);
        lw = spread64(lu >> 56);
        cl = lcol[8];
        ca = (a & 1) ? lcol[8] : int(au & 0xFF);
        break;
    default:
        au = load64(mbp + 7 * s + 8);
        aw = spread64(au >> 56);
        lu = column8(mbp + 8 * s + 7, s);
        lw = spread64(lu >> 56);
        ca = cl = mbp[7 * s + 7];
        break;
    }
    put_array8(above, ca, au, aw);
    put_array8(left, cl, lu, lw);
}

inline void luma4x4_bytes(SVAC_MbLayerState* st, int block, uint8_t* above, uint8_t* left)
{
    const int mx = st->mb_x, a = st->avail;
    const ptrdiff_t s = st->luma_stride;
    const uint8_t* top = st->top_luma + 16 * mx;
    const uint8_t* lcol = st->left_luma;
    const uint8_t* mbp = st->mb_luma;
    static constexpr uint8_t kX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
    static constexpr uint8_t kY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};
    const int x = kX[block], y = kY[block];
    constexpr uint32_t kAboveRight = 0x5757; // blocks 0, 1, 2, 4, 6, 8, 9, 10, 12, 14
    const bool ar = ((kAboveRight >> block) & 1) || (block == 5 && (a & 4));
    const uint8_t* arow = y == 0 ? top + x : mbp + (y - 1) * s + x;
    const uint32_t a0 = load32(arow);
    const uint32_t a1 = ar ? load32(arow + 4) : (a0 >> 24) * 0x01010101u;
    const uint64_t av = a0 | (uint64_t(a1) << 32);
    constexpr uint32_t kBelowLeft = 0x1115; // blocks 0, 2, 4, 8, 12
    const bool bl = (kBelowLeft >> block) & 1;
    uint64_t lv;
    if (x == 0) {
        if (bl) {
            lv = load64(lcol + 1 + y);
        } else {
            const uint32_t l0 = load32(lcol + 1 + y);
            lv = l0 | (uint64_t((l0 >> 24) * 0x01010101u) << 32);
        }
    } else {
        const uint8_t* col = mbp + y * s + (x - 1);
        if (bl) {
            lv = column8(col, s);
        } else {
            const uint32_t l0 = uint32_t(col[0]) | (uint32_t(col[s]) << 8) | (uint32_t(col[2 * s]) << 16) |
                                (uint32_t(col[3 * s]) << 24);
            lv = l0 | (uint64_t((l0 >> 24) * 0x01010101u) << 32);
        }
    }
    int ca, cl;
    if (block == 0) {
        mb_corner_values(a, uint8_t(st->corner_luma), top[-1], int(av & 0xFF), int(lv & 0xFF), ca, cl);
    } else if (y == 0) {
        if (a & 2) {
            ca = cl = top[x - 1];
        } else {
            ca = int(av & 0xFF);
            cl = int(lv & 0xFF);
        }
    } else if (x == 0) {
        cl = lcol[y];
        ca = (a & 1) ? lcol[y] : int(av & 0xFF);
    } else {
        ca = cl = mbp[(y - 1) * s + x - 1];
    }
    put_array4(above, ca, av);
    put_array4(left, cl, lv);
}

inline void luma8x8_words(SVAC_MbLayerState* st, int block, uint16_t* above, uint16_t* left)
{
    const int x = st->mb_x, a = st->avail;
    const ptrdiff_t s = st->luma_stride;
    const uint16_t* top = reinterpret_cast<const uint16_t*>(st->top_luma) + 16 * x;
    const uint16_t* lcol = reinterpret_cast<const uint16_t*>(st->left_luma);
    const uint8_t* mbp = st->mb_luma;
    __m128i au, aw, lu, lw;
    int ca, cl;
    switch (block) {
    case 0:
        au = load_w8(top);
        aw = load_w8(top + 8);
        lu = load_w8(lcol + 1);
        lw = load_w8(lcol + 9);
        mb_corner_values(a, st->corner_luma, top[-1], top[0], lcol[1], ca, cl);
        break;
    case 1:
        au = load_w8(top + 8);
        aw = (a & 4) ? load_w8(top + 16) : _mm_set1_epi16(int16_t(top[15]));
        lu = column_words(mbp + 7 * 2, s);
        lw = last_word(lu);
        if (a & 2) {
            ca = cl = top[7];
        } else {
            ca = word0(au);
            cl = word0(lu);
        }
        break;
    case 2:
        au = load_w8(mbp + 7 * s);
        aw = load_w8(mbp + 7 * s + 16);
        lu = load_w8(lcol + 9);
        lw = last_word(lu);
        cl = lcol[8];
        ca = (a & 1) ? lcol[8] : word0(au);
        break;
    default: {
        au = load_w8(mbp + 7 * s + 16);
        aw = last_word(au);
        lu = column_words(mbp + 8 * s + 7 * 2, s);
        lw = last_word(lu);
        uint16_t c;
        std::memcpy(&c, mbp + 7 * s + 7 * 2, 2);
        ca = cl = c;
        break;
    }
    }
    put_array16<true>(above, ca, au, aw);
    put_array16<true>(left, cl, lu, lw);
}

inline void luma4x4_words(SVAC_MbLayerState* st, int block, uint16_t* above, uint16_t* left)
{
    const int mx = st->mb_x, a = st->avail;
    const ptrdiff_t s = st->luma_stride;
    const uint16_t* top = reinterpret_cast<const uint16_t*>(st->top_luma) + 16 * mx;
    const uint16_t* lcol = reinterpret_cast<const uint16_t*>(st->left_luma);
    const uint8_t* mbp = st->mb_luma;
    static constexpr uint8_t kX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
    static constexpr uint8_t kY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};
    const int x = kX[block], y = kY[block];
    constexpr uint32_t kAboveRight = 0x5757; // blocks 0, 1, 2, 4, 6, 8, 9, 10, 12, 14
    const bool ar = ((kAboveRight >> block) & 1) || (block == 5 && (a & 4));
    const uint8_t* arow = y == 0 ? reinterpret_cast<const uint8_t*>(top + x) : mbp + (y - 1) * s + x * 2;
    const __m128i a0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(arow));
    const __m128i av = ar ? _mm_unpacklo_epi64(a0, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(arow + 8)))
                          : repeat_word3(a0);
    constexpr uint32_t kBelowLeft = 0x1115; // blocks 0, 2, 4, 8, 12
    const bool bl = (kBelowLeft >> block) & 1;
    __m128i lv;
    if (x == 0) {
        lv = bl ? load_w8(lcol + 1 + y) : repeat_word3(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lcol + 1 + y)));
    } else {
        const uint8_t* col = mbp + y * s + (x - 1) * 2;
        lv = bl ? column_words(col, s) : repeat_word3(column_words4(col, s));
    }
    int ca, cl;
    if (block == 0) {
        mb_corner_values(a, st->corner_luma, top[-1], word0(av), word0(lv), ca, cl);
    } else if (y == 0) {
        if (a & 2) {
            ca = cl = top[x - 1];
        } else {
            ca = word0(av);
            cl = word0(lv);
        }
    } else if (x == 0) {
        cl = lcol[y];
        ca = (a & 1) ? lcol[y] : word0(av);
    } else {
        uint16_t c;
        std::memcpy(&c, mbp + (y - 1) * s + (x - 1) * 2, 2);
        ca = cl = c;
    }
    put_array16<false>(above, ca, av, last_word(av));
    put_array16<false>(left, cl, lv, last_word(lv));
}

inline void chroma_arrays_words(SVAC_MbLayerState* st, int row, uint16_t* above[2], uint16_t* left[2])
{
    const int x = st->mb_x, a = st->avail;
    const ptrdiff_t cs = st->chroma_stride;
    const uint8_t* tops[2] = {st->top_cb, st->top_cr};
    const uint8_t* lefts[2] = {st->left_cb, st->left_cr};
    const uint8_t* planes[2] = {st->mb_cb, st->mb_cr};
    const uint16_t corners[2] = {st->corner_cb, st->corner_cr};
    for (int p = 0; p < 2; ++p) {
        const uint16_t* t = reinterpret_cast<const uint16_t*>(tops[p]) + 10 * x;
        const uint16_t* l = reinterpret_cast<const uint16_t*>(lefts[p]);
        __m128i au, lu;
        int a8, ca, cl;
        if (row == 0) {
            au = load_w8(t + 1);
            a8 = (a & 4) ? t[10 + 1] : t[8];
            lu = load_w8(l + 1);
            mb_corner_values(a, corners[p], t[-10 + 8], word0(au), word0(lu), ca, cl);
        } else {
            au = load_w8(planes[p] + 7 * cs);
            a8 = _mm_extract_epi16(au, 7);
            lu = load_w8(l + 11);
            ca = cl = (a & 1) ? l[8] : word0(au);
        }
        put_array16<true>(above[p], ca, au, _mm_set1_epi16(int16_t(a8)));
        put_array16<true>(left[p], cl, lu, last_word(lu));
    }
}

inline void chroma_arrays_bytes(SVAC_MbLayerState* st, int row, uint8_t* above[2], uint8_t* left[2])
{
    const int x = st->mb_x, a = st->avail;
    const ptrdiff_t cs = st->chroma_stride;
    const uint8_t* tops[2] = {st->top_cb, st->top_cr};
    const uint8_t* lefts[2] = {st->left_cb, st->left_cr};
    const uint8_t* planes[2] = {st->mb_cb, st->mb_cr};
    const uint16_t corners[2] = {st->corner_cb, st->corner_cr};
    for (int p = 0; p < 2; ++p) {
        const uint8_t* t = tops[p] + 10 * x;
        const uint8_t* l = lefts[p];
        uint64_t au, lu;
        int a8, ca, cl;
        if (row == 0) {
            au = load64(t + 1);
            a8 = (a & 4) ? t[10 + 1] : t[8];
            lu = load64(l + 1);
            mb_corner_values(a, uint8_t(corners[p]), t[-10 + 8], int(au & 0xFF), int(lu & 0xFF), ca, cl);
        } else {
            au = load64(planes[p] + 7 * cs);
            a8 = int(au >> 56);
            lu = load64(l + 11);
            ca = cl = (a & 1) ? l[8] : int(au & 0xFF);
        }
        put_array8(above[p], ca, au, spread64(uint64_t(a8)));
        put_array8(left[p], cl, lu, spread64(lu >> 56));
    }
}
#endif

// Every entry is put together in locals and stored with whole-array copies: stored one by
// one through T pointers, which could alias the sources, the entries would be moved a
// sample at a time.
// The same entries (0 to kRead4 - 1 or kRead8 - 1; the rest left undefined) entry by entry,
// for every target.
template <typename T>
inline void luma8x8_portable(SVAC_MbLayerState* st, int block, T* above, T* left)
{
    const int x = st->mb_x, a = st->avail, s = st->luma_stride;
    const T* top = reinterpret_cast<const T*>(st->top_luma) + 16 * x;
    const T* lcol = reinterpret_cast<const T*>(st->left_luma);
    uint8_t* mbp = st->mb_luma;
    T av[kRead8 - 1], lv[kRead8 - 1]; // entries 1 to kRead8 - 1
    T corner_above, corner_left;
    switch (block) {
    case 0:
        std::memcpy(av, top, 16 * sizeof(T));
        std::memcpy(lv, lcol + 1, 16 * sizeof(T));
        corner_above = corner_left = 0;
        break;
    case 1:
        std::memcpy(av, top + 8, 8 * sizeof(T));
        if (a & 4)
            std::memcpy(av + 8, top + 16, 8 * sizeof(T));
        else
            repeat<T, 8>(av + 8, top[15]);
        gather<T, 8>(lv, reinterpret_cast<const uint8_t*>(at<T>(mbp, 7, 0, s)), s);
        repeat<T, 8>(lv + 8, lv[7]);
        if (a & 2) {
            corner_above = corner_left = top[7];
        } else {
            corner_above = av[0];
            corner_left = lv[0];
        }
        break;
    case 2:
        std::memcpy(av, at<T>(mbp, 0, 7, s), 16 * sizeof(T));
        std::memcpy(lv, lcol + 9, 8 * sizeof(T));
        repeat<T, 8>(lv + 8, lv[7]);
        corner_left = lcol[8];
        corner_above = (a & 1) ? lcol[8] : av[0];
        break;
    default:
        std::memcpy(av, at<T>(mbp, 8, 7, s), 8 * sizeof(T));
        repeat<T, 8>(av + 8, av[7]);
        gather<T, 8>(lv, reinterpret_cast<const uint8_t*>(at<T>(mbp, 7, 8, s)), s);
        repeat<T, 8>(lv + 8, lv[7]);
        corner_above = corner_left = *at<T>(mbp, 7, 7, s);
        break;
    }
    av[16] = av[15];
    lv[16] = lv[15];
    std::memcpy(above + 1, av, sizeof av);
    std::memcpy(left + 1, lv, sizeof lv);
    above[0] = corner_above;
    left[0] = corner_left;
    if (block == 0)
        mb_corner<T>(a, above, left, T(st->corner_luma), top[-1]);
}

template <typename T>
inline void luma8x8(SVAC_MbLayerState* st, int block, T* above, T* left)
{
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1) {
        luma8x8_bytes(st, block, above, left);
        return;
    }
    if constexpr (sizeof(T) == 2) {
        luma8x8_words(st, block, above, left);
        return;
    }
#endif
    luma8x8_portable<T>(st, block, above, left);
}

// The same entries (0 to kRead4 - 1 or kRead8 - 1; the rest left undefined) entry by entry,
// for every target.
template <typename T>
inline void luma4x4_portable(SVAC_MbLayerState* st, int block, T* above, T* left)
{
    const int mx = st->mb_x, a = st->avail;
    const ptrdiff_t s = st->luma_stride;
    const T* top = reinterpret_cast<const T*>(st->top_luma) + 16 * mx;
    const T* lcol = reinterpret_cast<const T*>(st->left_luma);
    const uint8_t* mbp = st->mb_luma;
    // Block positions in coding order (8x8 quarters, then 4x4 blocks inside each).
    static constexpr uint8_t kX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
    static constexpr uint8_t kY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};
    const int x = kX[block], y = kY[block];
    // Above and above-right: the saved top line (block 5 reads the next column's part
    // of it) or the row above inside the macroblock.
    constexpr uint32_t kAboveRight = 0x5757; // blocks 0, 1, 2, 4, 6, 8, 9, 10, 12, 14
    const bool ar = ((kAboveRight >> block) & 1) || (block == 5 && (a & 4));
    const uint8_t* arow = y == 0 ? reinterpret_cast<const uint8_t*>(top + x) : mbp + (y - 1) * s + x * ptrdiff_t(sizeof(T));
    T av[8];
    std::memcpy(av, arow, 4 * sizeof(T));
    if (ar)
        std::memcpy(av + 4, arow + 4 * sizeof(T), 4 * sizeof(T));
    else
        repeat<T, 4>(av + 4, av[3]);
    std::memcpy(above + 1, av, sizeof av);
    // Left and below-left: the saved left column or the column left inside the macroblock.
    constexpr uint32_t kBelowLeft = 0x1115; // blocks 0, 2, 4, 8, 12
    const bool bl = (kBelowLeft >> block) & 1;
    T lv[8];
    if (x == 0) {
        std::memcpy(lv, lcol + 1 + y, (bl ? 8 : 4) * sizeof(T));
    } else {
        const uint8_t* col = mbp + y * s + (x - 1) * ptrdiff_t(sizeof(T));
        gather<T, 4>(lv, col, s);
        if (bl)
            gather<T, 4>(lv + 4, col + 4 * s, s);
    }
    if (!bl)
        repeat<T, 4>(lv + 4, lv[3]);
    std::memcpy(left + 1, lv, sizeof lv);
    // Corner.
    if (block == 0) {
        above[0] = left[0] = 0;
        mb_corner<T>(a, above, left, T(st->corner_luma), top[-1]);
    } else if (y == 0) {
        if (a & 2) {
            above[0] = left[0] = top[x - 1];
        } else {
            above[0] = above[1];
            left[0] = left[1];
        }
    } else if (x == 0) {
        left[0] = lcol[y];
        above[0] = (a & 1) ? lcol[y] : above[1];
    } else {
        above[0] = left[0] = *reinterpret_cast<const T*>(mbp + (y - 1) * s + (x - 1) * ptrdiff_t(sizeof(T)));
    }
    extend<kRead4>(above, 8);
    extend<kRead4>(left, 8);
}

template <typename T>
inline void luma4x4(SVAC_MbLayerState* st, int block, T* above, T* left)
{
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1) {
        luma4x4_bytes(st, block, above, left);
        return;
    }
    if constexpr (sizeof(T) == 2) {
        luma4x4_words(st, block, above, left);
        return;
    }
#endif
    luma4x4_portable<T>(st, block, above, left);
}

// The same entries (0 to kRead4 - 1 or kRead8 - 1; the rest left undefined) entry by entry,
// for every target.
template <typename T>
inline void chroma_arrays_portable(SVAC_MbLayerState* st, int row, T* above[2], T* left[2])
{
    const int x = st->mb_x, a = st->avail;
    const ptrdiff_t cs = st->chroma_stride;
    const uint8_t* tops[2] = {st->top_cb, st->top_cr};
    const uint8_t* lefts[2] = {st->left_cb, st->left_cr};
    const uint8_t* planes[2] = {st->mb_cb, st->mb_cr};
    const uint16_t corners[2] = {st->corner_cb, st->corner_cr};
    for (int p = 0; p < 2; ++p) {
        const T* t = reinterpret_cast<const T*>(tops[p]) + 10 * x;
        const T* l = reinterpret_cast<const T*>(lefts[p]);
        T* ab = above[p];
        T* lf = left[p];
        // Entries 1..kRead8 - 1 put together in locals and stored with one copy each (the
        // arrays could alias the sources).
        T av[kRead8 - 1], lv[kRead8 - 1];
        if (row == 0) {
            std::memcpy(av, t + 1, 8 * sizeof(T));
            av[8] = (a & 4) ? t[10 + 1] : t[8];
            std::memcpy(lv, l + 1, 8 * sizeof(T));
        } else {
            std::memcpy(av, planes[p] + 7 * cs, 8 * sizeof(T));
            av[8] = av[7];
            std::memcpy(lv, l + 11, 8 * sizeof(T));
        }
        lv[8] = lv[7];
        repeat<T, kRead8 - 10>(av + 9, av[8]);
        repeat<T, kRead8 - 10>(lv + 9, lv[8]);
        std::memcpy(ab + 1, av, sizeof av);
        std::memcpy(lf + 1, lv, sizeof lv);
        if (row == 0) {
            ab[0] = lf[0] = 0;
            mb_corner<T>(a, ab, lf, T(corners[p]), t[-10 + 8]);
        } else {
            ab[0] = lf[0] = (a & 1) ? l[8] : ab[1];
        }
    }
}

template <typename T>
inline void chroma_arrays(SVAC_MbLayerState* st, int row, T* above[2], T* left[2])
{
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1) {
        chroma_arrays_bytes(st, row, above, left);
        return;
    }
    if constexpr (sizeof(T) == 2) {
        chroma_arrays_words(st, row, above, left);
        return;
    }
#endif
    chroma_arrays_portable<T>(st, row, above, left);
}

// N (8 or 16) samples of one column, rows apart by stride bytes. Everything is read
// before anything is stored: the stores go through character pointers that could alias
// the state.
template <typename T, int N>
inline void gather_column(T* out, const uint8_t* p, ptrdiff_t stride)
{
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1) {
        // The word ending at each sample holds it in its high byte.
        const __m128i lo = _mm_srli_epi16(column_words(p - 1, stride), 8);
        if constexpr (N == 16) {
            const __m128i hi = _mm_srli_epi16(column_words(p - 1 + 8 * stride, stride), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, lo));
        }
    } else {
        const __m128i lo = column_words(p, stride);
        if constexpr (N == 16) {
            const __m128i hi = column_words(p + 8 * stride, stride);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
        }
    }
#else
    T v[N];
    for (int i = 0; i < N; ++i)
        v[i] = *reinterpret_cast<const T*>(p + stride * i);
    std::memcpy(out, v, sizeof v);
#endif
}

// The unfiltered bottom row and right column of the macroblock and its chroma blocks,
// saved before it is deblocked for the intra prediction of the macroblocks below and to
// the right. One instance per sample size and chroma layout, so that none of them tests
// either. Columns false leaves the right columns (the next macroblock's left ones) as
// they are: for a macroblock whose successor is known not to be intra, and so never
// reads them (the one after that reads its own predecessor's).
template <typename T, bool Chroma, bool Is422, bool Columns = true>
void save_borders(SVAC_MbLayerState* st)
{
    const int x = st->mb_x;
    const ptrdiff_t ls = st->luma_stride;
    const uint8_t* luma = st->mb_luma;
    T* top = reinterpret_cast<T*>(st->top_luma) + 16 * x;
    T* left = reinterpret_cast<T*>(st->left_luma);
    st->corner_luma = top[15];
    T row[16];
    std::memcpy(row, luma + 15 * ls, sizeof row);
    if constexpr (Columns)
        gather_column<T, 16>(left + 1, luma + 15 * sizeof(T), ls);
    std::memcpy(top, row, sizeof row);
    if constexpr (Chroma) {
        const ptrdiff_t cs = st->chroma_stride;
        constexpr int kRows = Is422 ? 16 : 8;
        T* top_cb = reinterpret_cast<T*>(st->top_cb) + 10 * x;
        T* top_cr = reinterpret_cast<T*>(st->top_cr) + 10 * x;
        const uint16_t corner_cb = top_cb[8], corner_cr = top_cr[8];
        const uint8_t* cb = st->mb_cb;
        const uint8_t* cr = st->mb_cr;
        T row_cb[8], row_cr[8];
        std::memcpy(row_cb, cb + (kRows - 1) * cs, sizeof row_cb);
        std::memcpy(row_cr, cr + (kRows - 1) * cs, sizeof row_cr);
        if constexpr (Columns) {
            T* left_cb = reinterpret_cast<T*>(st->left_cb);
            T* left_cr = reinterpret_cast<T*>(st->left_cr);
            gather_column<T, 8>(left_cb + 1, cb + 7 * sizeof(T), cs);
            gather_column<T, 8>(left_cr + 1, cr + 7 * sizeof(T), cs);
            if constexpr (Is422) {
                gather_column<T, 8>(left_cb + 11, cb + 7 * sizeof(T) + 8 * cs, cs);
                gather_column<T, 8>(left_cr + 11, cr + 7 * sizeof(T) + 8 * cs, cs);
            }
        }
        std::memcpy(top_cb + 1, row_cb, sizeof row_cb);
        std::memcpy(top_cr + 1, row_cr, sizeof row_cr);
        st->corner_cb = corner_cb;
        st->corner_cr = corner_cr;
    }
}

} // namespace svac_nb
