// Runs of arithmetic-coded bins on one model, read through the engine's register copy
// with the model itself in registers for the run (the syntax elements' unary parts).
#pragma once

#include "cabac.h"

// Bins on model c until one decodes as Stop, at most cap of them; gives the number
// decoded before the stopping bin (cap when none stopped). A bin that finds the data
// used up ends the run uncounted when EndWhenDry; otherwise it reads as 0 (counted
// when Stop is 1, the run going on to cap). The model is held in registers as its more
// probable value and word for the run.
template <int Stop, bool EndWhenDry>
__attribute__((always_inline)) inline int svac_aec_run(SVAC_AecRegs& r, SVAC_BinContext* c, int cap)
{
    uint32_t st = svac_aec_model_state(c);
    uint32_t mps = c->mps;
    int n = 0;
    while (n < cap) {
        const uint32_t lg = svac_aec_state_lg(st);
        const int64_t x2 = r.x - int64_t(lg);
        int bin;
        if (__builtin_expect(x2 > r.y, 1)) {
            r.x = x2;
            st = svac_aec_model_next.next[0][st];
            bin = int(mps);
        } else if (r.lps(lg, x2)) {
            const uint32_t t = svac_aec_model_next.next[1][st];
            st = t & 4095u;
            bin = int(mps ^ 1u);
            mps ^= t >> 12;
        } else {
            if (EndWhenDry)
                break;
            bin = 0;
        }
        if (bin == Stop)
            break;
        ++n;
    }
    c->mps = static_cast<uint8_t>(mps);
    svac_aec_set_model_word(c, st);
    return n;
}
