// AVX2 helpers shared by the filterbank kernels, and the choice between a kernel's forms.
#pragma once

// The kernel for this processor, chosen once: its SIMD form where `Simd()` offers one (it
// answers null when the processor lacks the instructions), else its C form.
template <auto Simd, auto C>
decltype(C) Mp3ChooseKernel()
{
    static const decltype(C) fn = [] {
        const decltype(C) simd = Simd();
        return simd ? simd : C;
    }();
    return fn;
}

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#define MP3_SIMD_X86 1

// Eight lanes of rounded (v * c) >> sh for 32-bit v and c and 1 <= sh <= 32 (the low 32
// bits of a logical shift of the 64-bit product equal those of the arithmetic one).
__attribute__((target("avx2"))) inline __m256i Mp3MulShift8(__m256i v, __m256i c, int sh)
{
    const __m256i r = _mm256_set1_epi64x(int64_t(1) << (sh - 1));
    const __m256i ev = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(v, c), r), sh);
    const __m256i od = _mm256_slli_epi64(_mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), c), r), 32 - sh);
    return _mm256_blend_epi32(ev, od, 0xAA);
}

// Transposes eight rows of eight 32-bit values in place.
__attribute__((target("avx2"))) inline void Mp3Transpose8(__m256i* r)
{
    __m256i t[8], u[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
    }
    for (int k = 0; k < 8; k += 4) {
        u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
        u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
        u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
        u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
    }
    for (int l = 0; l < 4; ++l) {
        r[l] = _mm256_permute2x128_si256(u[l], u[l + 4], 0x20);
        r[l + 4] = _mm256_permute2x128_si256(u[l], u[l + 4], 0x31);
    }
}
#endif
