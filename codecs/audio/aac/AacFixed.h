// Integer helpers of the AAC core: 64-bit products, shifts that saturate, guard bits.
#pragma once

#include <cstdint>

namespace aac {

// Upper 32 bits of a 32 x 32-bit product.
inline int32_t MulHi(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); }

inline int32_t Sat32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < -INT32_MAX ? -INT32_MAX : int32_t(v); }

// A non-negative value shifted right by n (at most 31) when n is positive, otherwise left
// by -n (at most 31), saturating at 0x7FFFFFFF.
inline int32_t ShiftMag(int32_t v, int n)
{
    if (n > 0) return v >> (n > 31 ? 31 : n);
    const int l = -n > 31 ? 31 : -n;
    return int32_t(Sat32(int64_t(v) << l));
}

// Magnitude of a coefficient for the guard-bit OR (values never reach INT32_MIN, but a
// damaged path must not overflow).
inline uint32_t Mag(int32_t v) { return v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v); }

// One less than the leading zero bits of an OR of magnitudes; 31 when it is 0.
inline int GuardOf(uint32_t orMag) { return orMag == 0 ? 31 : __builtin_clz(orMag) - 1; }

// Lowers a channel's guard bits to cover new output.
inline void LowerGuard(int& guard, uint32_t orMag)
{
    const int g = GuardOf(orMag);
    if (g < guard) guard = g;
}

}  // namespace aac
