// Reconstruction support: the unfiltered borders every macroblock saves before it is
// deblocked, and the neighbour sample arrays of the intra predictors.
#include <cstddef>
#include <cstring>

#include "decoder_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The predictors of an N x N block read entries 0 to 2 N + 1 of its neighbour arrays
// (the down-left predictor smooths up to there); the arrays are filled that far.
constexpr int kRead4 = 10;
constexpr int kRead8 = 18;

template <typename T>
inline T* at(uint8_t* base, int x, int y, int stride)
{
    return reinterpret_cast<T*>(base + ptrdiff_t(y) * stride) + x;
}

#if defined(__SSE2__)
// Eight 16-bit words, one from each of eight rows.
inline __m128i column_words(const uint8_t* p, ptrdiff_t stride)
{
    __m128i v = _mm_setzero_si128();
    uint16_t w[8];
    for (int i = 0; i < 8; ++i)
        std::memcpy(&w[i], p + stride * i, 2);
    v = _mm_insert_epi16(v, w[0], 0);
    v = _mm_insert_epi16(v, w[1], 1);
    v = _mm_insert_epi16(v, w[2], 2);
    v = _mm_insert_epi16(v, w[3], 3);
    v = _mm_insert_epi16(v, w[4], 4);
    v = _mm_insert_epi16(v, w[5], 5);
    v = _mm_insert_epi16(v, w[6], 6);
    return _mm_insert_epi16(v, w[7], 7);
}
#endif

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

template <typename T>
void save_borders(SVAC_MbLayerState* st, bool chroma, bool is422)
{
    const int x = st->mb_x;
    const ptrdiff_t ls = st->luma_stride;
    const uint8_t* luma = st->mb_luma;
    T* top = reinterpret_cast<T*>(st->top_luma) + 16 * x;
    T* left = reinterpret_cast<T*>(st->left_luma);
    st->corner_luma = top[15];
    T row[16];
    std::memcpy(row, luma + 15 * ls, sizeof row);
    gather_column<T, 16>(left + 1, luma + 15 * sizeof(T), ls);
    std::memcpy(top, row, sizeof row);
    if (!chroma)
        return;
    const ptrdiff_t cs = st->chroma_stride;
    const int rows = is422 ? 16 : 8;
    const uint8_t* planes[2] = {st->mb_cb, st->mb_cr};
    T* tops[2] = {reinterpret_cast<T*>(st->top_cb) + 10 * x, reinterpret_cast<T*>(st->top_cr) + 10 * x};
    T* lefts[2] = {reinterpret_cast<T*>(st->left_cb), reinterpret_cast<T*>(st->left_cr)};
    const uint16_t corner_cb = tops[0][8], corner_cr = tops[1][8];
    for (int p = 0; p < 2; ++p) {
        T crow[8];
        std::memcpy(crow, planes[p] + (rows - 1) * cs, sizeof crow);
        const uint8_t* col = planes[p] + 7 * sizeof(T);
        gather_column<T, 8>(lefts[p] + 1, col, cs);
        if (is422)
            gather_column<T, 8>(lefts[p] + 11, col + 8 * cs, cs);
        std::memcpy(tops[p] + 1, crow, sizeof crow);
    }
    st->corner_cb = corner_cb;
    st->corner_cr = corner_cr;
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

template <typename T>
void luma8x8(SVAC_MbLayerState* st, int block, T* above, T* left)
{
    const int x = st->mb_x, a = st->avail, s = st->luma_stride;
    const T* top = reinterpret_cast<const T*>(st->top_luma) + 16 * x;
    const T* lcol = reinterpret_cast<const T*>(st->left_luma);
    uint8_t* mbp = st->mb_luma;
    switch (block) {
    case 0:
        for (int i = 0; i < 16; ++i)
            above[1 + i] = top[i];
        for (int i = 0; i < 16; ++i)
            left[1 + i] = lcol[1 + i];
        above[0] = left[0] = 0;
        mb_corner<T>(a, above, left, T(st->corner_luma), top[-1]);
        break;
    case 1:
        for (int i = 0; i < 8; ++i)
            above[1 + i] = top[8 + i];
        for (int i = 0; i < 8; ++i)
            above[9 + i] = (a & 4) ? top[16 + i] : top[15];
        for (int i = 0; i < 8; ++i)
            left[1 + i] = *at<T>(mbp, 7, i, s);
        for (int i = 0; i < 8; ++i)
            left[9 + i] = left[8];
        if (a & 2) {
            above[0] = left[0] = top[7];
        } else {
            above[0] = above[1];
            left[0] = left[1];
        }
        break;
    case 2:
        for (int i = 0; i < 16; ++i)
            above[1 + i] = *at<T>(mbp, i, 7, s);
        for (int i = 0; i < 8; ++i)
            left[1 + i] = lcol[9 + i];
        for (int i = 0; i < 8; ++i)
            left[9 + i] = left[8];
        left[0] = lcol[8];
        above[0] = (a & 1) ? lcol[8] : above[1];
        break;
    default:
        for (int i = 0; i < 8; ++i)
            above[1 + i] = *at<T>(mbp, 8 + i, 7, s);
        for (int i = 0; i < 8; ++i)
            above[9 + i] = above[8];
        for (int i = 0; i < 8; ++i)
            left[1 + i] = *at<T>(mbp, 7, 8 + i, s);
        for (int i = 0; i < 8; ++i)
            left[9 + i] = left[8];
        above[0] = left[0] = *at<T>(mbp, 7, 7, s);
        break;
    }
    extend<kRead8>(above, 16);
    extend<kRead8>(left, 16);
}

// n samples from p onwards, step bytes apart, into out (locals first: see gather_column).
template <typename T, int N>
inline void gather(T* out, const uint8_t* p, ptrdiff_t step)
{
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

template <typename T>
void luma4x4(SVAC_MbLayerState* st, int block, T* above, T* left)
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
void chroma_arrays(SVAC_MbLayerState* st, int row, T* above[2], T* left[2])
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
        // Entries 1..9 first into locals (the arrays could alias the sources).
        T av[9], lv[9];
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
        std::memcpy(ab + 1, av, sizeof av);
        std::memcpy(lf + 1, lv, sizeof lv);
        if (row == 0) {
            ab[0] = lf[0] = 0;
            mb_corner<T>(a, ab, lf, T(corners[p]), t[-10 + 8]);
        } else {
            ab[0] = lf[0] = (a & 1) ? l[8] : ab[1];
        }
        repeat<T, kRead8 - 10>(ab + 10, av[8]);
        repeat<T, kRead8 - 10>(lf + 10, lv[8]);
    }
}

} // namespace

void svac_save_mb_borders(SVAC_MbLayerState* st, int sample_size, bool chroma, bool is422)
{
    if (sample_size == 1)
        save_borders<uint8_t>(st, chroma, is422);
    else
        save_borders<uint16_t>(st, chroma, is422);
}

void svac_intra8x8_neighbours(SVAC_Context* ctx, int block, uint8_t* above, uint8_t* left)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    if (svac_sample_size(ctx) == 1)
        luma8x8<uint8_t>(st, block, above, left);
    else
        luma8x8<uint16_t>(st, block, reinterpret_cast<uint16_t*>(above), reinterpret_cast<uint16_t*>(left));
}

void svac_intra4x4_neighbours(SVAC_Context* ctx, int block, uint8_t* above, uint8_t* left)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    if (svac_sample_size(ctx) == 1)
        luma4x4<uint8_t>(st, block, above, left);
    else
        luma4x4<uint16_t>(st, block, reinterpret_cast<uint16_t*>(above), reinterpret_cast<uint16_t*>(left));
}

void svac_intra_chroma_neighbours(SVAC_Context* ctx, int row, uint8_t* above_cb, uint8_t* left_cb,
                                  uint8_t* above_cr, uint8_t* left_cr)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    if (svac_sample_size(ctx) == 1) {
        uint8_t* ab[2] = {above_cb, above_cr};
        uint8_t* lf[2] = {left_cb, left_cr};
        chroma_arrays<uint8_t>(st, row, ab, lf);
    } else {
        uint16_t* ab[2] = {reinterpret_cast<uint16_t*>(above_cb), reinterpret_cast<uint16_t*>(above_cr)};
        uint16_t* lf[2] = {reinterpret_cast<uint16_t*>(left_cb), reinterpret_cast<uint16_t*>(left_cr)};
        chroma_arrays<uint16_t>(st, row, ab, lf);
    }
}
