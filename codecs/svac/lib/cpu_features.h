// The processor feature word worked out from the processor's identification answers.
#pragma once

#include <cstdint>

// The answers the word is worked out from (zero where a leaf is not there).
struct SvacCpuid {
    uint32_t max_std = 0;      // highest standard leaf
    uint32_t c1 = 0, d1 = 0;   // leaf 1, ECX and EDX
    uint64_t xcr0 = 0;         // XCR0, read only when leaf 1 reports OSXSAVE
    uint32_t b7 = 0;           // leaf 7 subleaf 0, EBX
    uint32_t max_ext = 0;      // highest extended leaf
    uint32_t c81 = 0, d81 = 0; // leaf 0x80000001, ECX and EDX
};

// The SVAC_CPU_* word of those answers.
uint32_t svac_cpu_from_cpuid(const SvacCpuid& r);
