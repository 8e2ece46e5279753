// Neighbour sample arrays of the intra predictors, built from the unfiltered borders the
// macroblocks save (svac_save_mb_borders) and the samples already reconstructed inside
// the macroblock. Templates on the sample type, for the wrappers of decoder_recon.cpp and
// the intra macroblock loop.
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
inline __m128i column_words(const uint8_t* p, ptrdiff_t stride)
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

// Every entry is put together in locals and stored with whole-array copies: stored one by
// one through T pointers, which could alias the sources, the entries would be moved a
// sample at a time.
template <typename T>
inline void luma8x8(SVAC_MbLayerState* st, int block, T* above, T* left)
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
inline void luma4x4(SVAC_MbLayerState* st, int block, T* above, T* left)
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
inline void chroma_arrays(SVAC_MbLayerState* st, int row, T* above[2], T* left[2])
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

} // namespace svac_nb
