// Sample kernels of the H.26L decoder: motion-compensation interpolation, inverse
// transforms with the residual add, and the deblocking edge filters. Portable code
// with the lane widths of the decoder's vector kernels: 16-bit intermediates that
// saturate (4x4 transform) or wrap (chroma and 8x8 transforms).
#ifndef KLPLAY_H26L_KERNELS_H
#define KLPLAY_H26L_KERNELS_H

#include <cstdint>

extern const int16_t h26l_tap4_taps[4][4];

// Motion compensation. Luma members exist for widths 4, 8 and 16; `avg` merges the new
// prediction into the destination as (d + p + 1) >> 1.
void h26l_mc_copy(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int w, int rows, bool avg);
void h26l_mc_half_h(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int w, int rows, bool avg);
void h26l_mc_half_v(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int w, int rows, bool avg);
void h26l_mc_half_hv(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int w, int rows, bool avg);
// src one sample left of the integer position; quarter: shift 6, else shift 4.
void h26l_mc_tap4_h(uint8_t* dst, int dst_stride, const int16_t* taps, const uint8_t* src, int src_stride, int w,
                    int rows, bool quarter, bool avg);
// src one row above the integer position.
void h26l_mc_tap4_v(uint8_t* dst, int dst_stride, const int16_t* taps, const uint8_t* src, int src_stride, int w,
                    int rows, bool quarter, bool avg);
// src one sample left of and one row above the integer position; scratch holds rows
// of 20 values.
void h26l_mc_tap4_hv(uint8_t* dst, int dst_stride, const int16_t* vtaps, const uint8_t* src, int src_stride,
                     const int16_t* htaps, int16_t* scratch, int rounding, int shift, int w, int rows, bool avg);
// Chroma bilinear over w x rows samples; weights sum to 64.
void h26l_mc_chroma(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int wA, int wB, int wC, int wD,
                    int w, int rows, bool avg);

// Inverse transforms: coefficients at entry N*u + v (u horizontal frequency).
void h26l_idct4x4_add(uint8_t* dst, int dst_stride, const int16_t* coef, const uint8_t* pred /* pitch 16 */);
void h26l_idct_chroma_add(uint8_t* dst, const uint8_t* pred /* pitch 8 */, const int16_t* coef /* 4 x 16 */,
                          int dst_stride);
void h26l_idct8x8_add(uint8_t* dst, const uint8_t* pred /* pitch 16 */, const int16_t* coef, int dst_stride);
// Portable forms of the kernels above that have vector forms; the vector forms equal
// them on every input.
void h26l_idct_chroma_add_portable(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int dst_stride);
void h26l_idct8x8_add_portable(uint8_t* dst, const uint8_t* pred, const int16_t* coef, int dst_stride);
void h26l_deblock_luma_strong_v_portable(uint8_t* q0, int alpha, int beta, int stride);
void h26l_deblock_luma_strong_h_portable(uint8_t* q0, int alpha, int beta, int stride);

// Deblocking: q0 of the first line; the plane's stride.
void h26l_deblock_luma_strong_v(uint8_t* q0, int alpha, int beta, int stride);
void h26l_deblock_luma_strong_h(uint8_t* q0, int alpha, int beta, int stride);
void h26l_deblock_chroma_strong_v(uint8_t* q0, int alpha, int beta, int stride);
void h26l_deblock_chroma_strong_h(uint8_t* q0, int alpha, int beta, int stride);
void h26l_deblock_luma_v(uint8_t* q0, const uint8_t* bs, int alpha, int beta, const uint8_t* clip, int stride);
void h26l_deblock_luma_h(uint8_t* q0, const uint8_t* bs, int alpha, int beta, const uint8_t* clip, int stride);
void h26l_deblock_chroma_v(uint8_t* q0, const uint8_t* bs, int alpha, int beta, const uint8_t* clip, int stride);
void h26l_deblock_chroma_h(uint8_t* q0, const uint8_t* bs, int alpha, int beta, const uint8_t* clip, int stride);

#endif
