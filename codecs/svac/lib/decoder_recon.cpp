// Reconstruction support: the unfiltered borders every macroblock saves before it is
// deblocked, and the neighbour sample arrays of the intra predictors (built by the
// templates of intra_neighbours.h).
#include <cstddef>
#include <cstring>

#include "decoder_internal.h"
#include "intra_neighbours.h"

namespace {

// Turns the two chroma flags into template constants, so each border layout is its own
// instantiation. The flag is422 matters only together with chroma: for luma (chroma false) it is
// ignored, and false/true gives the same call as false/false.
template <typename T, bool Columns>
void save_borders_of(SVAC_MbLayerState* st, bool chroma, bool is422)
{
    if (chroma && !is422)
        svac_nb::save_borders<T, true, false, Columns>(st);
    else if (!chroma)
        svac_nb::save_borders<T, false, false, Columns>(st);
    else
        svac_nb::save_borders<T, true, true, Columns>(st);
}

} // namespace

// Picks the sample type and the columns flag once per call. Any sample_size other than 1 is
// handled as 16-bit samples.
void svac_save_mb_borders(SVAC_MbLayerState* st, int sample_size, bool chroma, bool is422, bool columns)
{
    if (sample_size == 1)
        columns ? save_borders_of<uint8_t, true>(st, chroma, is422) : save_borders_of<uint8_t, false>(st, chroma, is422);
    else
        columns ? save_borders_of<uint16_t, true>(st, chroma, is422) : save_borders_of<uint16_t, false>(st, chroma, is422);
}

// The byte pointers only carry addresses: unless the sample size is 1, both arrays are accessed as
// uint16_t, so the caller's buffers need that alignment and two bytes per sample.
void svac_intra8x8_neighbours(SVAC_Context* ctx, int block, uint8_t* above, uint8_t* left)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    if (svac_sample_size(ctx) == 1)
        svac_nb::luma8x8<uint8_t>(st, block, above, left);
    else
        svac_nb::luma8x8<uint16_t>(st, block, reinterpret_cast<uint16_t*>(above), reinterpret_cast<uint16_t*>(left));
}

// Buffers follow the same rule as in svac_intra8x8_neighbours.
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
        // Index 0 is Cb and 1 is Cr in both arrays, so above and left stay paired by plane.
        uint8_t* ab[2] = {above_cb, above_cr};
        uint8_t* lf[2] = {left_cb, left_cr};
        svac_nb::chroma_arrays<uint8_t>(st, row, ab, lf);
    } else {
        // Each pointer is converted on its own, since an array of uint8_t* cannot be passed as one
        // of uint16_t*.
        uint16_t* ab[2] = {reinterpret_cast<uint16_t*>(above_cb), reinterpret_cast<uint16_t*>(above_cr)};
        uint16_t* lf[2] = {reinterpret_cast<uint16_t*>(left_cb), reinterpret_cast<uint16_t*>(left_cr)};
        svac_nb::chroma_arrays<uint16_t>(st, row, ab, lf);
    }
}
