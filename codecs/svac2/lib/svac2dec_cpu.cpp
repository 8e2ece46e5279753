#include "svac2dec_cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

uint32_t svac2dec_detect_cpu() {
    uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return 0;
    const unsigned max_std = a;
    if (max_std >= 1) {
        __cpuid(1, a, b, c, d);
        if (d & (1u << 15)) f |= SVAC2_CPU_CMOV;
        if (d & (1u << 23)) f |= SVAC2_CPU_MMX;
        if (d & (1u << 25)) f |= SVAC2_CPU_SSE | SVAC2_CPU_MMXEXT;
        if (d & (1u << 26)) f |= SVAC2_CPU_SSE2;
        if (c & (1u << 0)) f |= SVAC2_CPU_SSE3;
        if (c & (1u << 9)) f |= SVAC2_CPU_SSSE3;
        if (c & (1u << 19)) f |= SVAC2_CPU_SSE41;
        if (c & (1u << 20)) f |= SVAC2_CPU_SSE42;
        if ((c & (1u << 27)) && (c & (1u << 28))) {
            unsigned lo, hi;
            __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            if ((lo & 6) == 6) {
                f |= SVAC2_CPU_AVX;
                if (c & (1u << 12)) f |= SVAC2_CPU_FMA3;
            }
        }
    }
    if (max_std >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if (b & (1u << 5)) f |= SVAC2_CPU_AVX2;
        if (b & (1u << 3)) {
            f |= SVAC2_CPU_BMI1;
            if (b & (1u << 8)) f |= SVAC2_CPU_BMI2;
        }
    }
    __cpuid(0x80000000, a, b, c, d);
    if (a >= 0x80000001) {
        __cpuid(0x80000001, a, b, c, d);
        if (d & (1u << 31)) f |= SVAC2_CPU_3DNOW;
        if (d & (1u << 30)) f |= SVAC2_CPU_3DNOWEXT;
        if (d & (1u << 23)) f |= SVAC2_CPU_MMX;
        if (d & (1u << 22)) f |= SVAC2_CPU_MMXEXT;
        if (c & (1u << 5)) f |= SVAC2_CPU_LZCNT;
        if (f & SVAC2_CPU_AVX) {
            if (c & (1u << 11)) f |= SVAC2_CPU_XOP;
            if (c & (1u << 16)) f |= SVAC2_CPU_FMA4;
        }
    }
#endif
    return f;
}
