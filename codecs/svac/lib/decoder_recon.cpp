// Reconstruction support: the unfiltered borders every macroblock saves before it is
// deblocked, and the neighbour sample arrays of the intra predictors (built by the
// templates of intra_neighbours.h).
#include <cstddef>
#include <cstring>

#include "decoder_internal.h"
#include "intra_neighbours.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// N (8 or 16) samples of one column, rows apart by stride bytes. Everything is read
// before anything is stored: the stores go through character pointers that could alias
// the state.
template <typename T, int N>
inline void gather_column(T* out, const uint8_t* p, ptrdiff_t stride)
{
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1) {
        // The word ending at each sample holds it in its high byte.
        const __m128i lo = _mm_srli_epi16(svac_nb::column_words(p - 1, stride), 8);
        if constexpr (N == 16) {
            const __m128i hi = _mm_srli_epi16(svac_nb::column_words(p - 1 + 8 * stride, stride), 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, lo));
        }
    } else {
        const __m128i lo = svac_nb::column_words(p, stride);
        if constexpr (N == 16) {
            const __m128i hi = svac_nb::column_words(p + 8 * stride, stride);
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

// One instance per sample size and chroma layout, so that none of them tests either.
template <typename T, bool Chroma, bool Is422>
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
        T* left_cb = reinterpret_cast<T*>(st->left_cb);
        T* left_cr = reinterpret_cast<T*>(st->left_cr);
        gather_column<T, 8>(left_cb + 1, cb + 7 * sizeof(T), cs);
        gather_column<T, 8>(left_cr + 1, cr + 7 * sizeof(T), cs);
        if constexpr (Is422) {
            gather_column<T, 8>(left_cb + 11, cb + 7 * sizeof(T) + 8 * cs, cs);
            gather_column<T, 8>(left_cr + 11, cr + 7 * sizeof(T) + 8 * cs, cs);
        }
        std::memcpy(top_cb + 1, row_cb, sizeof row_cb);
        std::memcpy(top_cr + 1, row_cr, sizeof row_cr);
        st->corner_cb = corner_cb;
        st->corner_cr = corner_cr;
    }
}

template <typename T>
void save_borders_of(SVAC_MbLayerState* st, bool chroma, bool is422)
{
    if (chroma && !is422)
        save_borders<T, true, false>(st);
    else if (!chroma)
        save_borders<T, false, false>(st);
    else
        save_borders<T, true, true>(st);
}

} // namespace

void svac_save_mb_borders(SVAC_MbLayerState* st, int sample_size, bool chroma, bool is422)
{
    if (sample_size == 1)
        save_borders_of<uint8_t>(st, chroma, is422);
    else
        save_borders_of<uint16_t>(st, chroma, is422);
}

void svac_intra8x8_neighbours(SVAC_Context* ctx, int block, uint8_t* above, uint8_t* left)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    if (svac_sample_size(ctx) == 1)
        svac_nb::luma8x8<uint8_t>(st, block, above, left);
    else
        svac_nb::luma8x8<uint16_t>(st, block, reinterpret_cast<uint16_t*>(above), reinterpret_cast<uint16_t*>(left));
}

void svac_intra4x4_neighbours(SVAC_Context* ctx, int block, uint8_t* above, uint8_t* left)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    if (svac_sample_size(ctx) == 1)
        svac_nb::luma4x4<uint8_t>(st, block, above, left);
    else
        svac_nb::luma4x4<uint16_t>(st, block, reinterpret_cast<uint16_t*>(above), reinterpret_cast<uint16_t*>(left));
}

void svac_intra_chroma_neighbours(SVAC_Context* ctx, int row, uint8_t* above_cb, uint8_t* left_cb,
                                  uint8_t* above_cr, uint8_t* left_cr)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    if (svac_sample_size(ctx) == 1) {
        uint8_t* ab[2] = {above_cb, above_cr};
        uint8_t* lf[2] = {left_cb, left_cr};
        svac_nb::chroma_arrays<uint8_t>(st, row, ab, lf);
    } else {
        uint16_t* ab[2] = {reinterpret_cast<uint16_t*>(above_cb), reinterpret_cast<uint16_t*>(above_cr)};
        uint16_t* lf[2] = {reinterpret_cast<uint16_t*>(left_cb), reinterpret_cast<uint16_t*>(left_cr)};
        svac_nb::chroma_arrays<uint16_t>(st, row, ab, lf);
    }
}
