/*
 * Turns the processor's CPUID answers into one word of SVAC2_CPU_ bits. svac2dec_detect_cpu
 * queries the hardware into a zeroed svac2dec_cpuid, leaf by leaf, and svac2dec_cpu_from_cpuid
 * works the word out from that record alone, without touching the processor. A leaf that is not
 * there stays zero and so adds no bits. Builds for other processors get 0.
 */
#include "svac2dec_cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

uint32_t svac2dec_cpu_from_cpuid(const svac2dec_cpuid& r) {
    uint32_t f = 0;
    if (r.max_std >= 1) {
        const uint32_t c = r.c1, d = r.d1;
        if (d & (1u << 15)) f |= SVAC2_CPU_CMOV;
        if (d & (1u << 23)) f |= SVAC2_CPU_MMX;
        // SSE brought the integer MMX extensions with it, so one bit sets both flags.
        if (d & (1u << 25)) f |= SVAC2_CPU_SSE | SVAC2_CPU_MMXEXT;
        if (d & (1u << 26)) f |= SVAC2_CPU_SSE2;
        if (c & (1u << 0)) f |= SVAC2_CPU_SSE3;
        if (c & (1u << 9)) f |= SVAC2_CPU_SSSE3;
        if (c & (1u << 19)) f |= SVAC2_CPU_SSE41;
        if (c & (1u << 20)) f |= SVAC2_CPU_SSE42;
        // AVX needs the operating system to save the vector registers' upper halves
        // (XCR0 bits 1 and 2), not only the processor to have it.
        if ((c & (1u << 27)) && (c & (1u << 28)) && (r.xcr0 & 6) == 6) {
            // For example, xcr0 = 7 gives 7 & 6 = 6 and passes, while xcr0 = 3 gives 2 and drops
            // AVX with everything that hangs on it.
            f |= SVAC2_CPU_AVX;
            if (c & (1u << 12)) f |= SVAC2_CPU_FMA3;
        }
    }
    if (r.max_std >= 7) {
        // AVX2 runs on the same register state as AVX.
        if ((r.b7 & (1u << 5)) && (f & SVAC2_CPU_AVX)) f |= SVAC2_CPU_AVX2;
        if (r.b7 & (1u << 3)) {
            f |= SVAC2_CPU_BMI1;
            if (r.b7 & (1u << 8)) f |= SVAC2_CPU_BMI2;
        }
    }
    if (r.max_ext >= 0x80000001u) {
        if (r.d81 & (1u << 31)) f |= SVAC2_CPU_3DNOW;
        if (r.d81 & (1u << 30)) f |= SVAC2_CPU_3DNOWEXT;
        if (r.d81 & (1u << 23)) f |= SVAC2_CPU_MMX;
        if (r.d81 & (1u << 22)) f |= SVAC2_CPU_MMXEXT;
        if (r.c81 & (1u << 5)) f |= SVAC2_CPU_LZCNT;
        // Tests the result f, not the raw bit, so this must stay after the leaf 1 block.
        if (f & SVAC2_CPU_AVX) {
            if (r.c81 & (1u << 11)) f |= SVAC2_CPU_XOP;
            if (r.c81 & (1u << 16)) f |= SVAC2_CPU_FMA4;
        }
    }
    return f;
}

uint32_t svac2dec_detect_cpu() {
#if defined(__x86_64__) || defined(__i386__)
    svac2dec_cpuid r;
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return 0;
    r.max_std = a;
    if (r.max_std >= 1) {
        __cpuid(1, a, b, c, d);
        r.c1 = c;
        r.d1 = d;
        if (c & (1u << 27)) {  // xgetbv is there only when the system has turned XSAVE on
            unsigned lo, hi;
            // ECX = 0 selects XCR0, returned in EDX:EAX. Without OSXSAVE the instruction faults.
            __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            r.xcr0 = (uint64_t(hi) << 32) | lo;
        }
    }
    if (r.max_std >= 7) {
        // Leaf 7 has subleaves, so ECX must be set to 0 explicitly.
        __cpuid_count(7, 0, a, b, c, d);
        r.b7 = b;
    }
    __cpuid(0x80000000, a, b, c, d);
    r.max_ext = a;
    if (r.max_ext >= 0x80000001u) {
        __cpuid(0x80000001, a, b, c, d);
        r.c81 = c;
        r.d81 = d;
    }
    return svac2dec_cpu_from_cpuid(r);
#else
    return 0;
#endif
}
