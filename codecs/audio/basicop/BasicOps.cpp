/*
 * Divides by shift and subtract, one quotient bit per pass over 15 passes, for 16-bit and 32-bit
 * numerators; bad operands print a message and return a fixed value.
 */
#include "BasicOps.h"

#include <cstdio>

namespace basicop {

Word16 BasicOps::div_s(Word16 num, Word16 den)
{
    if (num > den || num < 0 || den < 0) {
        if (divMessages == DivMessages::WithOperands)
            std::printf("Division Error var1=%d  var2=%d\n", num, den);
        else
            std::printf("Division Error\n");
        // Decoding never gets here; a quotient above one saturates, a negative one is 0.
        return (num > den && den >= 0) ? MAX_16 : 0;
    }
    // Only 0 / 0 arrives here, since a positive numerator over 0 has already returned MAX_16.
    if (den == 0) {
        std::printf("Division by 0, Fatal error \n");
        return 0;
    }
    if (num == 0) return 0;
    if (num == den) return MAX_16;
    Word16 out = 0;
    Word32 n = num;
    const Word32 d = den;
    // For 1 / 2 the first pass sets a bit and leaves remainder 0; fourteen more shifts make it
    // 16384.
    for (int i = 0; i < 15; ++i) {
        out = static_cast<Word16>(out << 1);
        n <<= 1;
        if (n >= d) {
            n = L_sub(n, d);
            out = add(out, 1);
        }
    }
    return out;
}

Word16 BasicOps::div_l(Word32 L_num, Word16 den)
{
    if (den == 0) {
        std::printf("Division by 0 in div_l, Fatal error \n");
        return 0;
    }
    if (L_num < 0 || den < 0) {
        std::printf("Division Error in div_l, Fatal error \n");
        return 0;
    }
    Word32 L_den = L_deposit_h(den);
    if (L_num >= L_den) return MAX_16;
    // Halving both keeps the doubled remainder below 0x7fff0000, so L_shl cannot saturate.
    L_num = L_shr(L_num, 1);
    L_den = L_shr(L_den, 1);
    Word16 out = 0;
    for (int i = 0; i < 15; ++i) {
        out = shl(out, 1);
        L_num = L_shl(L_num, 1);
        if (L_num >= L_den) {
            L_num = L_sub(L_num, L_den);
            out = add(out, 1);
        }
    }
    return out;
}

}  // namespace basicop
