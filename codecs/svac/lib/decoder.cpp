#include "decoder.h"

// Placeholder until the macroblock layer lands: every slice is refused.
int svac_decode_slice_data(SVAC_Context*)
{
    return -2;
}
