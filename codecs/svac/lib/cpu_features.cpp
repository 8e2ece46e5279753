#include "cpu_features.h"

#include "svac/SvacDec.h"

uint32_t svac_cpu_from_cpuid(const SvacCpuid& r)
{
    uint32_t flags = 0;
    if (r.max_std >= 1) {
        const uint32_t c = r.c1, d = r.d1;
        if (d & (1u << 15)) flags |= SVAC_CPU_CMOV;
        if (d & (1u << 23)) flags |= SVAC_CPU_MMX;
        if (d & (1u << 25)) flags |= SVAC_CPU_SSE | SVAC_CPU_MMXEXT;
        if (d & (1u << 26)) flags |= SVAC_CPU_SSE2;
        if (c & (1u << 0)) flags |= SVAC_CPU_SSE3;
        if (c & (1u << 9)) flags |= SVAC_CPU_SSSE3;
        if (c & (1u << 19)) flags |= SVAC_CPU_SSE41;
        if (c & (1u << 20)) flags |= SVAC_CPU_SSE42;
        // AVX needs the operating system to save the vector registers' upper halves
        // (XCR0 bits 1 and 2), not only the processor to have it.
        if ((c & (1u << 27)) && (c & (1u << 28)) && (r.xcr0 & 6) == 6)
            flags |= SVAC_CPU_AVX;
        if ((flags & SVAC_CPU_AVX) && (c & (1u << 12)))
            flags |= SVAC_CPU_FMA3;
    }
    if (r.max_std >= 7) {
        // AVX2 runs on the same register state as AVX.
        if ((r.b7 & (1u << 5)) && (flags & SVAC_CPU_AVX)) flags |= SVAC_CPU_AVX2;
        if (r.b7 & (1u << 3)) flags |= SVAC_CPU_BMI1;
        if ((flags & SVAC_CPU_BMI1) && (r.b7 & (1u << 8))) flags |= SVAC_CPU_BMI2;
    }
    if (r.max_ext >= 0x80000001u) {
        if (r.d81 & (1u << 23)) flags |= SVAC_CPU_MMX;
        if (r.d81 & (1u << 22)) flags |= SVAC_CPU_MMXEXT;
        if (r.d81 & (1u << 31)) flags |= SVAC_CPU_3DNOW;
        if (r.d81 & (1u << 30)) flags |= SVAC_CPU_3DNOWEXT;
        if (flags & SVAC_CPU_AVX) {
            if (r.c81 & (1u << 16)) flags |= SVAC_CPU_FMA4;
            if (r.c81 & (1u << 11)) flags |= SVAC_CPU_XOP;
        }
    }
    return flags;
}
