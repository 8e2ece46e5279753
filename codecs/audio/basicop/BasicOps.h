// Saturating 16/32-bit fixed-point operators of the speech decoders (G.723.1, G.729,
// G.722.1). Every operator is defined for every input: shifts of any count, the most
// negative values, products that overflow. Operators that saturate raise Overflow, which
// belongs to the object (one per decoder handle), never to the process.
#pragma once

#include <cstdint>

namespace basicop {

using Word16 = int16_t;
using Word32 = int32_t;

constexpr Word16 MAX_16 = 0x7fff;
constexpr Word16 MIN_16 = -0x8000;
constexpr Word32 MAX_32 = 0x7fffffff;
constexpr Word32 MIN_32 = -0x7fffffff - 1;

// How the short and long divisions word their operand errors on stdout.
enum class DivMessages { Plain, WithOperands };

class BasicOps {
public:
    int Overflow = 0;
    DivMessages divMessages = DivMessages::Plain;

    Word16 saturate(Word32 v)
    {
        if (v > MAX_16) {
            Overflow = 1;
            return MAX_16;
        }
        if (v < MIN_16) {
            Overflow = 1;
            return MIN_16;
        }
        return static_cast<Word16>(v);
    }
    Word32 saturate32(int64_t v)
    {
        if (v > MAX_32) {
            Overflow = 1;
            return MAX_32;
        }
        if (v < MIN_32) {
            Overflow = 1;
            return MIN_32;
        }
        return static_cast<Word32>(v);
    }

    Word16 add(Word16 a, Word16 b) { return saturate(Word32(a) + b); }
    Word16 sub(Word16 a, Word16 b) { return saturate(Word32(a) - b); }
    static Word16 abs_s(Word16 a) { return a == MIN_16 ? MAX_16 : (a < 0 ? Word16(-a) : a); }
    static Word16 negate(Word16 a) { return a == MIN_16 ? MAX_16 : Word16(-a); }
    static Word16 extract_h(Word32 L) { return static_cast<Word16>(L >> 16); }
    static Word16 extract_l(Word32 L) { return static_cast<Word16>(static_cast<uint16_t>(L & 0xffff)); }
    static Word32 L_deposit_h(Word16 a) { return static_cast<Word32>(static_cast<uint32_t>(uint16_t(a)) << 16); }
    static Word32 L_deposit_l(Word16 a) { return a; }

    Word16 shl(Word16 a, Word16 n)
    {
        if (n < 0) return shr(a, n < -16 ? Word16(16) : Word16(-n));
        if (a == 0) return 0;
        if (n > 15) return saturate(a > 0 ? MAX_32 : MIN_32);
        return saturate(Word32(a) * (Word32(1) << n));
    }
    Word16 shr(Word16 a, Word16 n)
    {
        if (n < 0) return shl(a, n < -16 ? Word16(16) : Word16(-n));
        if (n >= 15) return a < 0 ? Word16(-1) : Word16(0);
        return static_cast<Word16>(a >> n);
    }
    Word16 shr_r(Word16 a, Word16 n)
    {
        if (n > 15) return 0;
        Word16 r = shr(a, n);
        if (n > 0 && (a & (Word16(1) << (n - 1)))) r = static_cast<Word16>(r + 1);
        return r;
    }
    Word16 mult(Word16 a, Word16 b) { return saturate((Word32(a) * b) >> 15); }
    Word16 mult_r(Word16 a, Word16 b) { return saturate((Word32(a) * b + 0x4000) >> 15); }

    Word32 L_mult(Word16 a, Word16 b)
    {
        Word32 p = Word32(a) * b;
        if (p == 0x40000000) {
            Overflow = 1;
            return MAX_32;
        }
        return p * 2;
    }
    Word32 L_add(Word32 a, Word32 b) { return saturate32(int64_t(a) + b); }
    Word32 L_sub(Word32 a, Word32 b) { return saturate32(int64_t(a) - b); }
    Word32 L_mac(Word32 acc, Word16 a, Word16 b) { return L_add(acc, L_mult(a, b)); }
    Word32 L_msu(Word32 acc, Word16 a, Word16 b) { return L_sub(acc, L_mult(a, b)); }
    static Word32 L_negate(Word32 L) { return L == MIN_32 ? MAX_32 : -L; }
    static Word32 L_abs(Word32 L) { return L == MIN_32 ? MAX_32 : (L < 0 ? -L : L); }

    Word32 L_shl(Word32 L, Word16 n)
    {
        if (n <= 0) return L_shr(L, n < -32 ? Word16(32) : Word16(-n));
        if (L == 0) return 0;
        // Shifting one place at a time saturates exactly when the full product leaves the
        // 32-bit range.
        if (n > 31) return saturate32(L > 0 ? int64_t(MAX_32) + 1 : int64_t(MIN_32) - 1);
        return saturate32(int64_t(L) * (int64_t(1) << n));
    }
    Word32 L_shr(Word32 L, Word16 n)
    {
        if (n < 0) return L_shl(L, n < -32 ? Word16(32) : Word16(-n));
        if (n >= 31) return L < 0 ? -1 : 0;
        return L >> n;
    }
    Word32 L_shr_r(Word32 L, Word16 n)
    {
        if (n > 31) return 0;
        Word32 r = L_shr(L, n);
        if (n > 0 && (L & (Word32(1) << (n - 1)))) r++;
        return r;
    }
    Word16 round(Word32 L) { return extract_h(L_add(L, 0x8000)); }

    // L - (L & 0xffff) * v / 2^15 style product of a 32-bit value and a 16-bit factor.
    Word32 L_mls(Word32 L, Word16 v)
    {
        Word32 t = (L & 0xffff) * Word32(v);
        t = L_shr(t, 15);
        return L_mac(t, v, extract_h(L));
    }

    static Word16 norm_s(Word16 a)
    {
        if (a == 0) return 0;
        if (a == -1) return 15;
        const uint32_t v = static_cast<uint32_t>(a < 0 ? ~Word32(a) : Word32(a));
        return static_cast<Word16>(__builtin_clz(v) - 17);
    }
    static Word16 norm_l(Word32 L)
    {
        if (L == 0) return 0;
        if (L == -1) return 31;
        const uint32_t v = static_cast<uint32_t>(L < 0 ? ~L : L);
        return static_cast<Word16>(__builtin_clz(v) - 1);
    }

    // num / den in Q15 for 0 <= num <= den; MAX_16 when they are equal.
    Word16 div_s(Word16 num, Word16 den);
    // L_num / (den << 16) in Q15 for non-negative operands; MAX_16 when L_num >= den << 16.
    Word16 div_l(Word32 L_num, Word16 den);

    // Double-precision values: L = hi * 2^16 + lo * 2.
    void L_Extract(Word32 L, Word16* hi, Word16* lo)
    {
        *hi = extract_h(L);
        *lo = extract_l(L_msu(L_shr(L, 1), *hi, 16384));
    }
    Word32 L_Comp(Word16 hi, Word16 lo) { return L_mac(L_deposit_h(hi), lo, 1); }
    Word32 Mpy_32(Word16 hi1, Word16 lo1, Word16 hi2, Word16 lo2)
    {
        Word32 L = L_mult(hi1, hi2);
        L = L_mac(L, mult(hi1, lo2), 1);
        return L_mac(L, mult(lo1, hi2), 1);
    }
    Word32 Mpy_32_16(Word16 hi, Word16 lo, Word16 n)
    {
        Word32 L = L_mult(hi, n);
        return L_mac(L, mult(lo, n), 1);
    }
};

}  // namespace basicop
