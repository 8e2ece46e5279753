// Processor features of the SVAC 2.0 decoder's kernel selection.
#pragma once

#include <cstdint>

constexpr uint32_t SVAC2_CPU_MMX = 0x1;
constexpr uint32_t SVAC2_CPU_SSE = 0x2;
constexpr uint32_t SVAC2_CPU_MMXEXT = 0x4;
constexpr uint32_t SVAC2_CPU_SSE2 = 0x8;
constexpr uint32_t SVAC2_CPU_3DNOW = 0x10;
constexpr uint32_t SVAC2_CPU_3DNOWEXT = 0x20;
constexpr uint32_t SVAC2_CPU_SSSE3 = 0x80;
constexpr uint32_t SVAC2_CPU_CMOV = 0x10000;
constexpr uint32_t SVAC2_CPU_SSE3 = 0x20000;
constexpr uint32_t SVAC2_CPU_SSE41 = 0x40000;
constexpr uint32_t SVAC2_CPU_SSE42 = 0x80000;
constexpr uint32_t SVAC2_CPU_AVX = 0x100000;
constexpr uint32_t SVAC2_CPU_AVX2 = 0x200000;
constexpr uint32_t SVAC2_CPU_FMA3 = 0x400000;
constexpr uint32_t SVAC2_CPU_FMA4 = 0x800000;
constexpr uint32_t SVAC2_CPU_BMI1 = 0x1000000;
constexpr uint32_t SVAC2_CPU_BMI2 = 0x2000000;
constexpr uint32_t SVAC2_CPU_XOP = 0x4000000;
constexpr uint32_t SVAC2_CPU_LZCNT = 0x8000000;

// The processor's answers the feature word is worked out from (zero where a leaf is not there).
struct svac2dec_cpuid {
    uint32_t max_std = 0;        // highest standard leaf
    uint32_t c1 = 0, d1 = 0;     // leaf 1, ECX and EDX
    uint64_t xcr0 = 0;           // XCR0, read only when leaf 1 reports OSXSAVE
    uint32_t b7 = 0;             // leaf 7 subleaf 0, EBX
    uint32_t max_ext = 0;        // highest extended leaf
    uint32_t c81 = 0, d81 = 0;   // leaf 0x80000001, ECX and EDX
};
// The feature word of those answers.
uint32_t svac2dec_cpu_from_cpuid(const svac2dec_cpuid& r);
// Detects the processor's features (0 on processors other than x86).
uint32_t svac2dec_detect_cpu();
// The word detected by SVAC2_Init (0 before it ran).
uint32_t svac2dec_cpu_flags();
// Whether SVAC2_Init has run.
bool svac2dec_initialised();
