// Portable loop-filter kernels, the functions of the `loop_filter` slots.
// Arguments: pointer to Q0 of line 0, stride in bytes, alpha, beta, two clipping
// values, two boundary strengths (first half, second half). The 8-bit kernels work on
// bytes, the 10-bit ones on 16-bit samples of 0..1023.
#pragma once

#include <cstdint>

void svac_lf_luma_ver8(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                       const uint8_t* bs);
void svac_lf_luma_hor8(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                       const uint8_t* bs);
void svac_lf_chroma_ver8(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                         const uint8_t* bs);
void svac_lf_chroma_hor8(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                         const uint8_t* bs);
void svac_lf_luma_ver10(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                        const uint8_t* bs);
void svac_lf_luma_hor10(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                        const uint8_t* bs);
void svac_lf_chroma_ver10(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                          const uint8_t* bs);
void svac_lf_chroma_hor10(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                          const uint8_t* bs);

// The same kernels on SSE2 (loopfilter_sse2.cpp), by name for the tests.
void svac_lf_luma_ver8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                            const uint8_t* bs);
void svac_lf_luma_hor8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                            const uint8_t* bs);
void svac_lf_chroma_ver8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                              const uint8_t* bs);
void svac_lf_chroma_hor8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                              const uint8_t* bs);
void svac_lf_luma_ver10_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                             const uint8_t* bs);
void svac_lf_luma_hor10_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                             const uint8_t* bs);
void svac_lf_chroma_ver10_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                               const uint8_t* bs);
void svac_lf_chroma_hor10_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                               const uint8_t* bs);

struct SVAC_Dsp;
// Installs the SSE2 kernels in the 8- and 10-bit rows (nothing without SSE2).
void svac_loop_filter_init_sse2(SVAC_Dsp* dsp);
