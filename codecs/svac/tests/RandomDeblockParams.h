// A macroblock's deblocking record with random neighbours, quantisers, offsets, types,
// coded patterns and motion, for the tests that set two ways of filtering side by side.
#pragma once

#include "decoder_internal.h"

namespace deblocktest {

// The coded patterns of the macroblock and its neighbours and the motion records (rnd(n)
// draws from 0..n-1): mostly uncoded, a third of the vectors and every sixth reference set.
template <typename Rnd>
void random_patterns_and_motion(SVAC_DeblockParams* p, Rnd& rnd)
{
    p->cbp = rnd(3) ? 0 : rnd(64);
    p->left_cbp = rnd(3) ? 0 : rnd(16);
    p->upper_cbp = rnd(3) ? 0 : rnd(16);
    for (SVAC_MvEntry& m : p->motion)
        m = SVAC_MvEntry{int16_t(rnd(3) ? 0 : rnd(12) - 6), int16_t(rnd(3) ? 0 : rnd(12) - 6), 1,
                         int16_t(rnd(6) == 0), 0, 0};
}

// rnd(n) draws from 0..n-1; one macroblock in intra_one_in is intra (its neighbours one in
// five). The caller sets the strides, chroma format and planes; the tables are filled.
template <typename Rnd>
void random_deblock_params(SVAC_DeblockParams* p, Rnd& rnd, int intra_one_in)
{
    p->avail = rnd(4);
    p->alpha_offset = rnd(17) - 8;
    p->beta_offset = rnd(17) - 8;
    p->qp = 10 + rnd(46);
    p->left_qp = rnd(3) ? p->qp + rnd(9) - 4 : 10 + rnd(46);
    p->upper_qp = rnd(3) ? p->qp + rnd(9) - 4 : 10 + rnd(46);
    auto type = [&] { return rnd(5) == 0 ? rnd(2) : 2 + rnd(29); };
    p->mb_type = rnd(intra_one_in) == 0 ? rnd(2) : 2 + rnd(29);
    p->left_type = type();
    p->upper_type = type();
    random_patterns_and_motion(p, rnd);
    svac_deblock_table_fill(p);
}

} // namespace deblocktest
