// Macroblock layer of the decoder: slice data, intra macroblocks, residuals,
// reconstruction and the deblocking driver.
#pragma once

struct SVAC_Context;

// Macroblock-layer state held in the context as member `mb`.
struct SVAC_MbLayer {};

// Decodes the slice data that follows the slice header just read into ctx.
// Returns 0 when the picture is complete, a positive value while macroblocks of the
// picture remain, a negative code on failure.
int svac_decode_slice_data(SVAC_Context* ctx);
