#include "dsp.h"

SVAC_Dsp svac_dsp = {};

void svac_dsp_install(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    svac_mc_init(dsp, cpu_flags);
    svac_idct_init(dsp, cpu_flags);
    svac_loop_filter_init(dsp, cpu_flags);
    svac_intra_pred_init(dsp, cpu_flags);
    svac_dequant_init(dsp, cpu_flags);
}

// The SSSE3 stages. No vector function exists yet, so every word keeps the portable
// functions the first stage installed.
void svac_dequant_init_ssse3(SVAC_Dsp*, uint32_t) {}
