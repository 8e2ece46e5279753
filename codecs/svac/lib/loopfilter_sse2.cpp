// SSE2 loop-filter kernels of 8- and 10-bit pictures (every x86-64 processor has SSE2),
// the same samples as the portable kernels: the vector templates of loopfilter_simd.h
// built with SSE2 alone (absolute values as the larger of a and -a). Feature words
// without the SSSE3 bit take them; the portable kernels stay the reference they are
// tested against.
#if defined(__SSE2__)

#include "dsp.h"
#include "loopfilter.h"
#include "loopfilter_simd.h"
#include "deblock_inter8_simd.h"

// Gives the vector templates of lfvec one plain function per variant, so that their addresses can
// go into the tables of SVAC_Dsp. A segment kernel passes its pointers, thresholds, tc0 and bs
// through untouched; the edge direction and, where the template has a choice, the plane and sample
// width are fixed as template arguments, so no kernel tests them per call.
// svac_loop_filter_init_sse2 stores the eight general kernels itself and hands the pair, inner4
// and normal kernels to install helpers. The two macroblock entry points are not registered by it
// and are reached by name.
void svac_lf_luma_ver8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                             const uint8_t* bs)
{
    lfvec::loop_filter<true, true, false>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_luma_hor8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                             const uint8_t* bs)
{
    lfvec::loop_filter<true, false, false>(pix, stride, alpha, beta, tc0, bs);
}

// The first template argument is false here, which selects the chroma form; the second still gives
// the edge direction and the third the sample width.
void svac_lf_chroma_ver8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                               const uint8_t* bs)
{
    lfvec::loop_filter<false, true, false>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_hor8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                               const uint8_t* bs)
{
    lfvec::loop_filter<false, false, false>(pix, stride, alpha, beta, tc0, bs);
}

// The third template argument switches to 10-bit samples. pix stays a uint8_t pointer so that both
// widths share one signature and fit the same table.
void svac_lf_luma_ver10_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                              const uint8_t* bs)
{
    lfvec::loop_filter<true, true, true>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_luma_hor10_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                              const uint8_t* bs)
{
    lfvec::loop_filter<true, false, true>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_ver10_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                const uint8_t* bs)
{
    lfvec::loop_filter<false, true, true>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_hor10_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                const uint8_t* bs)
{
    lfvec::loop_filter<false, false, true>(pix, stride, alpha, beta, tc0, bs);
}

// Takes one segment of both chroma planes in a single call. One stride, one alpha and beta and one
// set of tc0 and bs serve cb and cr, so a caller can use it only where these are equal for the two
// planes. The template has no plane argument: its two flags are direction, then sample width.
void svac_lf_chroma_pair_ver8_sse2(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,
                                  const uint8_t* tc0, const uint8_t* bs)
{
    lfvec::chroma_pair<true, false>(cb, cr, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_pair_hor8_sse2(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,
                                  const uint8_t* tc0, const uint8_t* bs)
{
    lfvec::chroma_pair<false, false>(cb, cr, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_pair_ver10_sse2(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,
                                  const uint8_t* tc0, const uint8_t* bs)
{
    lfvec::chroma_pair<true, true>(cb, cr, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_pair_hor10_sse2(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,
                                  const uint8_t* tc0, const uint8_t* bs)
{
    lfvec::chroma_pair<false, true>(cb, cr, stride, alpha, beta, tc0, bs);
}

// This form exists for 8-bit samples only, so the direction is the single template argument.
void svac_lf_luma_inner4_ver8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                   const uint8_t* bs)
{
    lfvec::luma8_inner4<true>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_luma_inner4_hor8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                   const uint8_t* bs)
{
    lfvec::luma8_inner4<false>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_luma_normal_ver8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                    const uint8_t* bs)
{
    lfvec::luma8_normal_entry<true>(pix, stride, alpha, beta, tc0, bs);
}

void svac_lf_luma_normal_hor8_sse2(uint8_t* pix, int32_t stride, int32_t alpha, int32_t beta, const uint8_t* tc0,
                                    const uint8_t* bs)
{
    lfvec::luma8_normal_entry<false>(pix, stride, alpha, beta, tc0, bs);
}

// Same argument order as the general pair kernels, so the two can stand in the same kind of
// function pointer.
void svac_lf_chroma_pair_normal_ver8_sse2(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,
                                           const uint8_t* tc0, const uint8_t* bs)
{
    lfvec::chroma8_pair_normal_entry<true>(cb, cr, stride, alpha, beta, tc0, bs);
}

void svac_lf_chroma_pair_normal_hor8_sse2(uint8_t* cb, uint8_t* cr, int32_t stride, int32_t alpha, int32_t beta,
                                           const uint8_t* tc0, const uint8_t* bs)
{
    lfvec::chroma8_pair_normal_entry<false>(cb, cr, stride, alpha, beta, tc0, bs);
}

// Works from a parameter block instead of one edge segment; s is handed on unchanged.
void svac_lf_inter_mb8_sse2(const SVAC_DeblockParams* p, uint64_t s)
{
    lfvec::inter_mb8(p, s);
}

void svac_lf_intra_mb8_sse2(const SVAC_DeblockParams* p)
{
    lfvec::intra_mb8(p);
}

// Needs no feature word, because this branch is built only when the compiler may use SSE2 anyway.
// It overwrites the same eight table entries as svac_loop_filter_init_ssse3, so it has to run
// before that function if the SSSE3 kernels are to remain in place.
void svac_loop_filter_init_sse2(SVAC_Dsp* dsp)
{
    dsp->loop_filter[SVAC_LF_LUMA_VER][SVAC_DSP_ROW_8] = svac_lf_luma_ver8_sse2;
    dsp->loop_filter[SVAC_LF_LUMA_HOR][SVAC_DSP_ROW_8] = svac_lf_luma_hor8_sse2;
    dsp->loop_filter[SVAC_LF_CHROMA_VER][SVAC_DSP_ROW_8] = svac_lf_chroma_ver8_sse2;
    dsp->loop_filter[SVAC_LF_CHROMA_HOR][SVAC_DSP_ROW_8] = svac_lf_chroma_hor8_sse2;
    dsp->loop_filter[SVAC_LF_LUMA_VER][SVAC_DSP_ROW_10] = svac_lf_luma_ver10_sse2;
    dsp->loop_filter[SVAC_LF_LUMA_HOR][SVAC_DSP_ROW_10] = svac_lf_luma_hor10_sse2;
    dsp->loop_filter[SVAC_LF_CHROMA_VER][SVAC_DSP_ROW_10] = svac_lf_chroma_ver10_sse2;
    dsp->loop_filter[SVAC_LF_CHROMA_HOR][SVAC_DSP_ROW_10] = svac_lf_chroma_hor10_sse2;
    // Arguments run ver8, hor8, ver10, hor10, first for the single-plane kernels and then for the
    // pairs. Within each group the types are identical, so the compiler accepts a swapped pair of
    // arguments without a word.
    svac_loop_filter_pairs_install(dsp, svac_lf_chroma_ver8_sse2, svac_lf_chroma_hor8_sse2,
                                   svac_lf_chroma_ver10_sse2, svac_lf_chroma_hor10_sse2,
                                   svac_lf_chroma_pair_ver8_sse2, svac_lf_chroma_pair_hor8_sse2,
                                   svac_lf_chroma_pair_ver10_sse2, svac_lf_chroma_pair_hor10_sse2);
    // All four arguments have one type: the general luma kernels come first, then their inner4
    // counterparts, each time vertical before horizontal.
    svac_loop_filter_inner4_install(dsp, svac_lf_luma_ver8_sse2, svac_lf_luma_hor8_sse2, svac_lf_luma_inner4_ver8_sse2,
                                    svac_lf_luma_inner4_hor8_sse2);
    // The first four arguments are general kernels, the last four their normal counterparts in the
    // same order, with luma before chroma pairs and vertical before horizontal.
    svac_loop_filter_normal8_install(dsp, svac_lf_luma_ver8_sse2, svac_lf_luma_hor8_sse2,
                                     svac_lf_chroma_pair_ver8_sse2, svac_lf_chroma_pair_hor8_sse2,
                                     svac_lf_luma_normal_ver8_sse2, svac_lf_luma_normal_hor8_sse2,
                                     svac_lf_chroma_pair_normal_ver8_sse2, svac_lf_chroma_pair_normal_hor8_sse2);
}

#else

#include "dsp.h"
#include "loopfilter.h"

// Without SSE2 the portable kernels stay installed.
void svac_loop_filter_init_sse2(SVAC_Dsp*) {}

#endif
