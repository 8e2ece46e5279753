#include "dsp.h"

void svac_dequant_init(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    svac_dequant_init_ssse3(dsp, cpu_flags);
}
