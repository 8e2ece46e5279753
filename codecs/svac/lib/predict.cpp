#include "dsp.h"

void svac_intra_pred_init(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    svac_intra_pred_init_ssse3(dsp, cpu_flags);
}
