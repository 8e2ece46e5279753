// Runs of arithmetic-coded bins on one model, read through the engine's register copy
// with the model itself in registers for the run (the syntax elements' unary parts).
#pragma once

#include "cabac.h"

// Bins on model c until one decodes as Stop, at most cap of them; gives the number
// decoded before the stopping bin (cap when none stopped). A bin that finds the data
// used up ends the run uncounted when EndWhenDry; otherwise it reads as 0 (counted
// when Stop is 1, the run going on to cap). The model's fields are copied to a local
// and back one by one: the record's model is read and written field by field elsewhere,
// and a word access to fields just stored one by one would stall.
template <int Stop, bool EndWhenDry>
__attribute__((always_inline)) inline int svac_aec_run(SVAC_AecRegs& r, SVAC_BinContext* c, int cap)
{
    SVAC_BinContext m;
    m.mps = c->mps;
    m.cycno = c->cycno;
    m.lg_pmps = c->lg_pmps;
    int n = 0;
    while (n < cap) {
        const uint32_t lg = uint32_t(m.lg_pmps) >> 2u;
        const int mps = m.mps;
        const int64_t x2 = r.x - int64_t(lg);
        int bin;
        if (__builtin_expect(x2 > r.y, 1)) {
            r.x = x2;
            svac_aec_update_mps(&m);
            bin = mps;
        } else if (r.lps(lg, x2)) {
            svac_aec_update_lps(&m);
            bin = 1 - mps;
        } else {
            if (EndWhenDry)
                break;
            bin = 0;
        }
        if (bin == Stop)
            break;
        ++n;
    }
    c->mps = m.mps;
    c->cycno = m.cycno;
    c->lg_pmps = m.lg_pmps;
    return n;
}
