#include "dsp.h"

void svac_loop_filter_init(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    svac_loop_filter_init_ssse3(dsp, cpu_flags);
}
