// Predictor sums of the G.726 decoder: the plain form and an AVX2 twin that forms all eight
// products side by side.
#include "G726Predict.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define G726_PREDICT_X86 1
#endif

namespace {

// Number of significant bits of a non-negative value.
inline int BitLength(int v) { return v > 0 ? 32 - __builtin_clz(unsigned(v)) : 0; }

// Multiplies a predictor coefficient by a value in floating-point form.
inline int FMult(int an, int srn)
{
    // The lowest input, -8192 after the caller's shift by 2, negates to 8192, which the mask turns
    // into 0, so it is handled as zero below.
    const int anmag = an > 0 ? an : ((-an) & 0x1FFF);
    // Normalises the magnitude to a mantissa of 32 to 63: 100 has 7 bits, giving exponent 1 and
    // mantissa 50; 5 gives exponent -3 and mantissa 40. Zero cannot be normalised and is given 32.
    const int anexp = BitLength(anmag) - 6;
    const int anmant = anmag == 0 ? 32 : (anexp >= 0 ? anmag >> anexp : anmag << -anexp);
    // srn holds a mantissa in its low six bits, an exponent in the next four and its sign on top.
    // For an = 100 and srn = 736 (exponent 11, mantissa 32), wanexp is -1, wanmant 103 and the
    // result 51.
    const int wanexp = anexp + ((srn >> 6) & 0xF) - 13;
    const int wanmant = (anmant * (srn & 077) + 0x30) >> 4;
    const int ret = wanexp >= 0 ? ((wanmant << wanexp) & 0x7FFF) : (wanmant >> -wanexp);
    return (an ^ srn) < 0 ? -ret : ret;
}

#ifdef G726_PREDICT_X86
__attribute__((target("avx2"))) void PredictAvx2(const int16_t* an16, const int16_t* srn16, int* sezi, int* sei)
{
    const __m256i an = _mm256_srai_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(an16))), 2);
    const __m256i srn = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(srn16)));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i anmag = _mm256_blendv_epi8(_mm256_and_si256(_mm256_sub_epi32(zero, an), _mm256_set1_epi32(0x1FFF)), an,
                                             _mm256_cmpgt_epi32(an, zero));
    // Bit length from the exponent of the exact float (magnitudes below 2^13); 0 for 0.
    const __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(anmag)), 23), _mm256_set1_epi32(126));
    const __m256i anexp = _mm256_sub_epi32(_mm256_max_epi32(e, zero), _mm256_set1_epi32(6));
    // These shifts read a negative count as a huge unsigned one and would give 0, so both counts
    // are clamped; at most one of the two then moves the value.
    __m256i anmant = _mm256_sllv_epi32(_mm256_srlv_epi32(anmag, _mm256_max_epi32(anexp, zero)), _mm256_max_epi32(_mm256_sub_epi32(zero, anexp), zero));
    anmant = _mm256_blendv_epi8(anmant, _mm256_set1_epi32(32), _mm256_cmpeq_epi32(anmag, zero));
    const __m256i wanexp = _mm256_add_epi32(anexp, _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(srn, 6), _mm256_set1_epi32(0xF)), _mm256_set1_epi32(13)));
    const __m256i wanmant = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(anmant, _mm256_and_si256(srn, _mm256_set1_epi32(077))), _mm256_set1_epi32(0x30)), 4);
    const __m256i up = _mm256_and_si256(_mm256_sllv_epi32(wanmant, _mm256_max_epi32(wanexp, zero)), _mm256_set1_epi32(0x7FFF));
    const __m256i down = _mm256_srlv_epi32(wanmant, _mm256_max_epi32(_mm256_sub_epi32(zero, wanexp), zero));
    const __m256i ret = _mm256_blendv_epi8(down, up, _mm256_cmpgt_epi32(wanexp, _mm256_set1_epi32(-1)));
    // All ones where the signs differ; the xor and subtract below then negate just those lanes.
    const __m256i neg = _mm256_srai_epi32(_mm256_xor_si256(an, srn), 31);
    alignas(32) int32_t p[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), _mm256_sub_epi32(_mm256_xor_si256(ret, neg), neg));
    // The sum wraps to 16 bits before the last two products join, so 40000 becomes -25536, as in
    // the plain form.
    const int16_t z = static_cast<int16_t>(p[2] + p[3] + p[4] + p[5] + p[6] + p[7]);
    *sezi = z;
    *sei = static_cast<int16_t>(z + p[1] + p[0]);
}
#endif

}  // namespace

void G726PredictC(const int16_t* an, const int16_t* srn, int* sezi, int* sei)
{
    // The estimates are 16-bit quantities: sums wrap as the decoder's registers do.
    int sum = 0;
    for (int i = 2; i < 8; ++i) sum += FMult(an[i] >> 2, srn[i]);
    const int16_t z = static_cast<int16_t>(sum);
    *sezi = z;
    *sei = static_cast<int16_t>(z + FMult(an[1] >> 2, srn[1]) + FMult(an[0] >> 2, srn[0]));
}

G726PredictFn G726PredictAvx2()
{
#ifdef G726_PREDICT_X86
    // The target attribute builds AVX2 code whatever the file's flags, so the CPU must be asked
    // before the pointer is handed out.
    if (__builtin_cpu_supports("avx2")) return PredictAvx2;
#endif
    return nullptr;
}

G726PredictFn G726SelectPredict()
{
    // Chosen on the first call and then kept; initialising a local static is thread-safe.
    static const G726PredictFn fn = [] {
        const G726PredictFn simd = G726PredictAvx2();
        return simd ? simd : G726PredictC;
    }();
    return fn;
}
