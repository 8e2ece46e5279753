// Internal interfaces of the macroblock layer, shared by its sources.
#pragma once

#include <cstdint>

#include "context.h"
#include "decoder.h"
#include "dsp.h"

// Result codes of the macroblock layer.
enum : int {
    SVAC_MB_OK = 0,
    SVAC_MB_REFUSED = -2,
    SVAC_MB_COEF_ERROR = -8,
    SVAC_MB_OUT_OF_DATA = -11,
};

extern const uint8_t svac_chroma_qp_table[56];

inline SVAC_MbLayerState* svac_mb_state(SVAC_Context* ctx)
{
    return &ctx->mb.layers[ctx->layer_idx];
}

inline int svac_sample_size(const SVAC_Context* ctx)
{
    return ctx->bit_depth > 8 ? 2 : 1;
}

inline int svac_depth_row(const SVAC_Context* ctx)
{
    return ctx->bit_depth - 8;
}

inline int svac_chroma_format(const SVAC_Context* ctx)
{
    return ctx->sps_cur ? ctx->sps_cur->chroma_format_idc : 1;
}

inline bool svac_aec_mode(const SVAC_Context* ctx)
{
    return ctx->entropy_coding != 0;
}

// Exhaustion test used after every macroblock and syntax structure.
inline bool svac_mb_exhausted(SVAC_Context* ctx)
{
    return svac_bs_exhausted(&ctx->bs) || (svac_aec_mode(ctx) && svac_aec_exhausted(&ctx->mb.aec));
}

// Chroma quantiser of luma quantiser q.
inline int svac_chroma_qp(const SVAC_Context* ctx, int q)
{
    const int shift = ctx->sps_cur ? ctx->sps_cur->bit_depth_chroma_minus8 : 0;
    int i = q - 7 * svac_depth_row(ctx);
    i = i < 0 ? 0 : (i > 55 ? 55 : i);
    return 7 * shift + svac_chroma_qp_table[i];
}

// Slice loop (decoder.cpp).
void svac_macroblock_start(SVAC_Context* ctx);
int svac_region_of(SVAC_Context* ctx, int addr);
void svac_neighbour_flags(SVAC_Context* ctx);

// Intra macroblocks (decoder_intra.cpp).
int svac_decode_intra_macroblock(SVAC_Context* ctx, int value);
void svac_pad_base_area8(SVAC_Picture* base, int x, int y, int chroma_format);
void svac_pad_base_area16(SVAC_Picture* base, int x, int y, int chroma_format);

// Reconstruction and neighbour samples (decoder_recon.cpp).
// columns false leaves the right columns out (svac_nb::save_borders).
void svac_save_mb_borders(SVAC_MbLayerState* st, int sample_size, bool chroma, bool is422, bool columns = true);
void svac_intra8x8_neighbours(SVAC_Context* ctx, int block, uint8_t* above, uint8_t* left);
void svac_intra4x4_neighbours(SVAC_Context* ctx, int block, uint8_t* above, uint8_t* left);
void svac_intra_chroma_neighbours(SVAC_Context* ctx, int row, uint8_t* above_cb, uint8_t* left_cb,
                                  uint8_t* above_cr, uint8_t* left_cr);

// Residuals (decoder_residual.cpp).
int svac_read_intra_cbp(SVAC_Context* ctx, int value);
int svac_decode_cbp_aec(SVAC_Context* ctx);
int svac_decode_qp_delta_aec(SVAC_Context* ctx);
// The pattern and, when it is not zero and the quantiser is not fixed, the quantiser
// delta (applied to ctx->qp) in one read; the last delta set as the two reads set it.
// For macroblocks with one pattern and no 4x4 patterns.
int svac_decode_cbp_qp_aec(SVAC_Context* ctx);
// Table sets of the variable-length coefficient codes.
enum : int { SVAC_VLC_INTRA = 0, SVAC_VLC_INTER = 1, SVAC_VLC_CHROMA = 2 };
int svac_decode_block8x8_vlc(SVAC_Context* ctx, int set, int escape_order, int qp, uint8_t* dst,
                             int stride);
// The same for one kind of block each, with its escape order (intra 1, inter and chroma 0):
// the macroblock readers know the kind, so no test of it per block.
int svac_decode_intra_block8x8_vlc(SVAC_Context* ctx, int qp, uint8_t* dst, int stride);
int svac_decode_inter_block8x8_vlc(SVAC_Context* ctx, int qp, uint8_t* dst, int stride);
int svac_decode_chroma_block8x8_vlc(SVAC_Context* ctx, int qp, uint8_t* dst, int stride);
int svac_decode_block4x4_vlc(SVAC_Context* ctx, int qp, uint8_t* dst, int stride);
int svac_decode_block8x8_aec(SVAC_Context* ctx, int qp, uint8_t* dst, int stride, int luma);
int svac_decode_block4x4_aec(SVAC_Context* ctx, int qp, uint8_t* dst, int stride, int luma);
int svac_decode_chroma_blocks_vlc(SVAC_Context* ctx);
// Read-only view of one variable-length coefficient table (code numbers 0 to 58).
struct SVAC_VlcTableView {
    const int8_t* level;     // 0 marks the end of block
    const int8_t* run1;
    const int8_t* forward;
    const int8_t* ref_level; // by run plus one, 1 to 64
    int k;
    int32_t threshold;
    int max_run;
};
int svac_vlc_table_count(int set);
SVAC_VlcTableView svac_vlc_table(int set, int index);
extern const uint8_t svac_cbp64[64][2]; // code -> intra, inter pattern
extern const uint8_t svac_cbp16[16][2];
// Keeps a quantiser in the range of the sequence's depth (modulo 56 above the offset).
// Nearly every quantiser is in range already: only the others take the division.
int svac_wrap_qp_outside(const SVAC_Context* ctx, int qp);
inline int svac_wrap_qp(const SVAC_Context* ctx, int qp)
{
    if (__builtin_expect(uint32_t(qp) - uint32_t(7 * svac_depth_row(ctx)) < 56u, 1))
        return qp;
    return svac_wrap_qp_outside(ctx, qp);
}

// Deblocking (decoder_deblock.cpp).
// The macroblock's part of the deblocking record (neighbours, quantisers, patterns).
void svac_fill_deblock_params(SVAC_Context* ctx, int mb_type);
// The slice's part (depths, offsets and their tables, strides, motion cache): once at
// the start of each slice's data, after its strides are set.
void svac_deblock_slice_start(SVAC_Context* ctx);
void svac_deblock_macroblock(const SVAC_DeblockParams* p);
// Fills the threshold tables of p from its offsets and shifts and sets table_ready.
void svac_deblock_table_fill(SVAC_DeblockParams* p);
