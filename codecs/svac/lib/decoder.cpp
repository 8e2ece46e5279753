#include "decoder.h"

#include <cstdlib>
#include <cstring>


void svac_mb_init(SVAC_MbLayer* mb)
{
    (void)mb;
}

void svac_mb_release(SVAC_MbLayer* mb)
{
    for (SVAC_MbLayerState& st : mb->layers) {
        std::free(st.row_block);
        st.row_block = nullptr;
    }
}

// Placeholder until the macroblock loop lands: every slice is refused.
int svac_decode_slice_data(SVAC_Context*)
{
    return -2;
}
