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

// Chroma pair kernels: the chroma kernel of the same kind and unit on cb, then on cr
// (SSE2 on every x86-64 build, SSSE3 in loopfilter_ssse3.cpp on x86-64), by name for the tests.
#define SVAC_LF_CHROMA_PAIR_KERNELS(suffix)                                                                       \
    void svac_lf_chroma_pair_ver8_##suffix(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,   \
                                           const uint8_t* tc0, const uint8_t* bs);                                  \
    void svac_lf_chroma_pair_hor8_##suffix(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,   \
                                           const uint8_t* tc0, const uint8_t* bs);                                  \
    void svac_lf_chroma_pair_ver10_##suffix(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,  \
                                            const uint8_t* tc0, const uint8_t* bs);                                 \
    void svac_lf_chroma_pair_hor10_##suffix(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,  \
                                            const uint8_t* tc0, const uint8_t* bs);
SVAC_LF_CHROMA_PAIR_KERNELS(sse2)
SVAC_LF_CHROMA_PAIR_KERNELS(ssse3)
#undef SVAC_LF_CHROMA_PAIR_KERNELS

// The SSSE3 luma kernels of the 8-bit row.
void svac_lf_luma_ver8_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                             const uint8_t* bs);
void svac_lf_luma_hor8_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                             const uint8_t* bs);

// The SSSE3 chroma kernels the SSSE3 pair kernels equal.
void svac_lf_chroma_ver8_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                               const uint8_t* bs);
void svac_lf_chroma_hor8_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                               const uint8_t* bs);
void svac_lf_chroma_ver10_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                const uint8_t* bs);
void svac_lf_chroma_hor10_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                const uint8_t* bs);

// The three inner luma edges at 4, 8 and 12 of a macroblock in one call (pix: the
// macroblock's first sample), the same samples as the luma kernel of the same direction
// and unit on pix + 4, + 8, + 12 (columns, or rows for horizontal edges), by name for
// the tests.
void svac_lf_luma_inner4_ver8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                   const uint8_t* bs);
void svac_lf_luma_inner4_hor8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                   const uint8_t* bs);
void svac_lf_luma_inner4_ver8_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                    const uint8_t* bs);
void svac_lf_luma_inner4_hor8_ssse3(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                    const uint8_t* bs);

// The 8-bit normal-filter entries (see SVAC_Dsp::loop_filter_normal8): the luma and
// chroma pair kernels of the same unit for segments whose first strength is below 3,
// clipping values at most 64, alpha and beta within 1..256, by name for the tests.
#define SVAC_LF_NORMAL8_KERNELS(suffix)                                                                            \
    void svac_lf_luma_normal_ver8_##suffix(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,               \
                                           const uint8_t* tc0, const uint8_t* bs);                                  \
    void svac_lf_luma_normal_hor8_##suffix(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta,               \
                                           const uint8_t* tc0, const uint8_t* bs);                                  \
    void svac_lf_chroma_pair_normal_ver8_##suffix(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha,          \
                                                  int32_t beta, const uint8_t* tc0, const uint8_t* bs);             \
    void svac_lf_chroma_pair_normal_hor8_##suffix(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha,          \
                                                  int32_t beta, const uint8_t* tc0, const uint8_t* bs);
SVAC_LF_NORMAL8_KERNELS(sse2)
SVAC_LF_NORMAL8_KERNELS(ssse3)
#undef SVAC_LF_NORMAL8_KERNELS

// The deblocking of an 8-bit 4:2:0 inter macroblock whose strengths are s (not 0) with
// the normal-filter entries of the same unit inline (deblock_inter8_simd.h): for the
// records whose slice chose those entries (SVAC_DeblockParams::common8 2 or 3).
struct SVAC_DeblockParams;
void svac_lf_inter_mb8_sse2(const SVAC_DeblockParams* p, uint64_t s);
void svac_lf_inter_mb8_ssse3(const SVAC_DeblockParams* p, uint64_t s);
// The same of an intra macroblock (the unit's strong, normal and three-edge kernels inline).
void svac_lf_intra_mb8_sse2(const SVAC_DeblockParams* p);
void svac_lf_intra_mb8_ssse3(const SVAC_DeblockParams* p);

struct SVAC_Dsp;
using svac_lf_fn = void (*)(uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, const uint8_t*);
using svac_lf_pair_fn = void (*)(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, const uint8_t*);
// Installs pair kernels with the per-plane chroma kernels they equal (8-bit vertical,
// horizontal, then 10-bit).
void svac_loop_filter_pairs_install(SVAC_Dsp* dsp, svac_lf_fn ver8, svac_lf_fn hor8, svac_lf_fn ver10,
                                    svac_lf_fn hor10, svac_lf_pair_fn pair_ver8, svac_lf_pair_fn pair_hor8,
                                    svac_lf_pair_fn pair_ver10, svac_lf_pair_fn pair_hor10);

// Installs the 8-bit inner-edge kernels with the luma kernels they equal three calls of.
void svac_loop_filter_inner4_install(SVAC_Dsp* dsp, svac_lf_fn ver8, svac_lf_fn hor8, svac_lf_fn inner4_ver8,
                                     svac_lf_fn inner4_hor8);

// Installs the 8-bit normal-filter entries with the luma kernels (vertical, horizontal)
// and chroma pair kernels they stand for.
void svac_loop_filter_normal8_install(SVAC_Dsp* dsp, svac_lf_fn ver8, svac_lf_fn hor8, svac_lf_pair_fn pair_ver8,
                                      svac_lf_pair_fn pair_hor8, svac_lf_fn normal_ver8, svac_lf_fn normal_hor8,
                                      svac_lf_pair_fn pair_normal_ver8, svac_lf_pair_fn pair_normal_hor8);

// Installs the SSE2 kernels in the 8- and 10-bit rows (nothing without SSE2).
void svac_loop_filter_init_sse2(SVAC_Dsp* dsp);
