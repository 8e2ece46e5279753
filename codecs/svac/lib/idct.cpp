#include "dsp.h"

void svac_idct_init(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    svac_idct_init_ssse3(dsp, cpu_flags);
}
