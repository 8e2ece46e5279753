// Motion-compensation functions of the decoder, reached through the slots of SVAC_Dsp.
//
// Luma 8x8 kernels, 8-bit (svac_luma8_*) and 10-bit (svac_luma10_*), put and avg forms:
//   h1 h2 h3 v1 v2 v3 h2v1 h1v2 h3v2 h2v3 h2v2 (dst, src, dst_stride, src_stride) and
//   diag (dst, src, full, dst_stride, src_stride) for the four diagonal quarter positions,
//   full being the nearest integer sample block, read with src_stride.
// Each writes exactly 8x8 samples. Source window, relative to the block's top-left integer
// sample: one-pass kernels read rows (columns) -2..+10 at most along their filter and
// the block across it; two-pass and diagonal kernels read rows -2..+10 and columns
// -2..+10. A 13 x 13 area (21 x 21 for a 16x16 block) from 2 before to 3 after the block
// therefore serves every position.
//
// Block wrappers (the slot functions), (dst, src, stride):
//   svac_luma{8,10}_{put,avg}{8,16}_{copy,h1,h2,h3,v1,h1v1,h2v1,h3v1,v2,h1v2,h2v2,h3v2,
//   v3,h1v3,h2v3,h3v3}. A 16x16 wrapper runs its kernel on the four 8x8 quadrants.
//
// Chroma, (dst, src, stride, height, x, y), fractions in eighths 0..7 (others print the
// consistency message and write nothing): svac_chroma{8,10}_{put,avg}_w{8,4,2,1}. They
// read the block, plus the column right of it when x != 0 and the row below it when
// y != 0.
//
// Chroma of both planes, width 8 (dst_cb, dst_cr, src_cb, src_cr, stride, height, x, y),
//   x86-64 only: svac_chroma{8,10}_{put,avg}2_w8 (SSE2) and svac_chroma8_{put,avg}2_w8_ssse3,
//   the bytes of svac_chroma{8,10}_{put,avg}_w8 on each plane, each reading inside the
//   window of the width-8 function of its table.
//
// Edge emulation: svac_emulated_edge8 / svac_emulated_edge16 (see svac_emulated_edge_fn).
//
// On x86-64 the block wrappers and chroma widths 8 and 4 of both depths are SSE2 forms
// (mc_sse2.h) with the samples of the scalar ones for samples up to the depth's maximum;
// they read inside the windows above: along a filter only its taps (columns -2..N+1 for
// quarter positions 1, -1..N+1 for 2, -1..N+2 for 3; rows likewise), the diagonal
// positions rows and columns -1..N+1, chroma exactly the window above.
//
// SSSE3 forms (x86-64 only), same output bytes as the portable slot they replace:
//   svac_luma8_{put,avg}{8,16}_<position>_ssse3, svac_chroma8_{put,avg}_w{8,4}_ssse3.
//   Luma: no destination alignment needed. Source window: the portable one, widened by up
//   to 6 columns right of the block (horizontal filters load 16 bytes per row and 8-column
//   group), and for two-pass positions rows -2..N+2 as the portable ones.
//   Chroma: rows 0..height and columns 0..15 (width 8) or 0..7 (width 4) for every
//   fraction; heights below 1 write nothing; the fraction must be 0..7.
#pragma once

#include "dsp.h"

#include <cstdint>

#define SVAC_MC_DECL_KERNELS(D, M)                                                            \
    void svac_luma##D##_##M##_h1(uint8_t*, const uint8_t*, int32_t, int32_t);                 \
    void svac_luma##D##_##M##_h2(uint8_t*, const uint8_t*, int32_t, int32_t);                 \
    void svac_luma##D##_##M##_h3(uint8_t*, const uint8_t*, int32_t, int32_t);                 \
    void svac_luma##D##_##M##_v1(uint8_t*, const uint8_t*, int32_t, int32_t);                 \
    void svac_luma##D##_##M##_v2(uint8_t*, const uint8_t*, int32_t, int32_t);                 \
    void svac_luma##D##_##M##_v3(uint8_t*, const uint8_t*, int32_t, int32_t);                 \
    void svac_luma##D##_##M##_h2v1(uint8_t*, const uint8_t*, int32_t, int32_t);               \
    void svac_luma##D##_##M##_h1v2(uint8_t*, const uint8_t*, int32_t, int32_t);               \
    void svac_luma##D##_##M##_h3v2(uint8_t*, const uint8_t*, int32_t, int32_t);               \
    void svac_luma##D##_##M##_h2v3(uint8_t*, const uint8_t*, int32_t, int32_t);               \
    void svac_luma##D##_##M##_h2v2(uint8_t*, const uint8_t*, int32_t, int32_t);               \
    void svac_luma##D##_##M##_diag(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t);

#define SVAC_MC_DECL_WRAPPERS(D, M, N, SUFFIX)                                                \
    void svac_luma##D##_##M##N##_copy##SUFFIX(uint8_t*, const uint8_t*, int32_t);             \
    void svac_luma##D##_##M##N##_h1##SUFFIX(uint8_t*, const uint8_t*, int32_t);               \
    void svac_luma##D##_##M##N##_h2##SUFFIX(uint8_t*, const uint8_t*, int32_t);               \
    void svac_luma##D##_##M##N##_h3##SUFFIX(uint8_t*, const uint8_t*, int32_t);               \
    void svac_luma##D##_##M##N##_v1##SUFFIX(uint8_t*, const uint8_t*, int32_t);               \
    void svac_luma##D##_##M##N##_h1v1##SUFFIX(uint8_t*, const uint8_t*, int32_t);             \
    void svac_luma##D##_##M##N##_h2v1##SUFFIX(uint8_t*, const uint8_t*, int32_t);             \
    void svac_luma##D##_##M##N##_h3v1##SUFFIX(uint8_t*, const uint8_t*, int32_t);             \
    void svac_luma##D##_##M##N##_v2##SUFFIX(uint8_t*, const uint8_t*, int32_t);               \
    void svac_luma##D##_##M##N##_h1v2##SUFFIX(uint8_t*, const uint8_t*, int32_t);             \
    void svac_luma##D##_##M##N##_h2v2##SUFFIX(uint8_t*, const uint8_t*, int32_t);             \
    void svac_luma##D##_##M##N##_h3v2##SUFFIX(uint8_t*, const uint8_t*, int32_t);             \
    void svac_luma##D##_##M##N##_v3##SUFFIX(uint8_t*, const uint8_t*, int32_t);               \
    void svac_luma##D##_##M##N##_h1v3##SUFFIX(uint8_t*, const uint8_t*, int32_t);             \
    void svac_luma##D##_##M##N##_h2v3##SUFFIX(uint8_t*, const uint8_t*, int32_t);             \
    void svac_luma##D##_##M##N##_h3v3##SUFFIX(uint8_t*, const uint8_t*, int32_t);

#define SVAC_MC_DECL_CHROMA(D, M, SUFFIX)                                                     \
    void svac_chroma##D##_##M##_w8##SUFFIX(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t); \
    void svac_chroma##D##_##M##_w4##SUFFIX(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t); \
    void svac_chroma##D##_##M##_w2##SUFFIX(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t); \
    void svac_chroma##D##_##M##_w1##SUFFIX(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t);

SVAC_MC_DECL_KERNELS(8, put)
SVAC_MC_DECL_KERNELS(8, avg)
SVAC_MC_DECL_KERNELS(10, put)
SVAC_MC_DECL_KERNELS(10, avg)
SVAC_MC_DECL_WRAPPERS(8, put, 16, )
SVAC_MC_DECL_WRAPPERS(8, put, 8, )
SVAC_MC_DECL_WRAPPERS(8, avg, 16, )
SVAC_MC_DECL_WRAPPERS(8, avg, 8, )
SVAC_MC_DECL_WRAPPERS(10, put, 16, )
SVAC_MC_DECL_WRAPPERS(10, put, 8, )
SVAC_MC_DECL_WRAPPERS(10, avg, 16, )
SVAC_MC_DECL_WRAPPERS(10, avg, 8, )
SVAC_MC_DECL_CHROMA(8, put, )
SVAC_MC_DECL_CHROMA(8, avg, )
SVAC_MC_DECL_CHROMA(10, put, )
SVAC_MC_DECL_CHROMA(10, avg, )

#define SVAC_MC_DECL_CHROMA2(D, M, SUFFIX)                                                    \
    void svac_chroma##D##_##M##2_w8##SUFFIX(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t, \
                                           int32_t, int32_t);


void svac_emulated_edge8(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride,
                         int32_t block_w, int32_t block_h, int32_t x, int32_t y, int32_t w, int32_t h);
void svac_emulated_edge16(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride,
                          int32_t block_w, int32_t block_h, int32_t x, int32_t y, int32_t w, int32_t h);

#if defined(__x86_64__)
SVAC_MC_DECL_WRAPPERS(8, put, 16, _ssse3)
SVAC_MC_DECL_WRAPPERS(8, put, 8, _ssse3)
SVAC_MC_DECL_WRAPPERS(8, avg, 16, _ssse3)
SVAC_MC_DECL_WRAPPERS(8, avg, 8, _ssse3)
void svac_chroma8_put_w8_ssse3(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
void svac_chroma8_put_w4_ssse3(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
void svac_chroma8_avg_w8_ssse3(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
void svac_chroma8_avg_w4_ssse3(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t);
SVAC_MC_DECL_CHROMA2(8, put, )
SVAC_MC_DECL_CHROMA2(8, avg, )
SVAC_MC_DECL_CHROMA2(10, put, )
SVAC_MC_DECL_CHROMA2(10, avg, )
SVAC_MC_DECL_CHROMA2(8, put, _ssse3)
SVAC_MC_DECL_CHROMA2(8, avg, _ssse3)
#endif
