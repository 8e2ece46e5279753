// The 16-bit 8x8 dequantiser and transform's entry points; the code is in idct8x8_s16_inline.h.
#include "residual8x8.h"

#include "idct8x8_s16_inline.h"

#if defined(__SSE2__)

// False leaves dst untouched: a kept value, or coefficient 0 plus its rounding term, exceeds 16
// bits.
bool svac_dequant_idct8x8_add8_s16(const int16_t* pairs, int32_t qp, int32_t count, int32_t scan, uint8_t* dst,
                                   int32_t stride)
{
    // A negative count becomes 0 here; cast straight to size_t it would send the pair loop far out
    // of bounds.
    return dequant_idct<uint8_t, 255>(pairs, qp, size_t(count > 0 ? count : 0), scan, dst, stride);
}

bool svac_dequant_idct8x8_add10_s16(const int16_t* pairs, int32_t qp, int32_t count, int32_t scan, uint8_t* dst,
                                    int32_t stride)
{
    // Without pairs the residual is (0 + 1024) >> 11 = 0, yet samples above 1023 still get
    // clipped.
    return dequant_idct<uint16_t, 1023>(pairs, qp, size_t(count > 0 ? count : 0), scan, dst, stride);
}

// coeffs must be 16-byte aligned, as the rows are read with aligned loads.
bool svac_idct8x8_add_s16(int row, uint8_t* dst, const int16_t* coeffs, int32_t stride, uint32_t parts)
{
    if (row == SVAC_DSP_ROW_8)
        return transform_parts<uint8_t, 255>(dst, coeffs, stride, parts);
    if (row == SVAC_DSP_ROW_10)
        return transform_parts<uint16_t, 1023>(dst, coeffs, stride, parts);
    // Any other row value clips to 9 bits.
    return transform_parts<uint16_t, 511>(dst, coeffs, stride, parts);
}

#else

bool svac_dequant_idct8x8_add8_s16(const int16_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t)
{
    // Declines every block, as the SSE2 form does those it cannot hold.
    return false;
}

bool svac_dequant_idct8x8_add10_s16(const int16_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t)
{
    return false;
}

bool svac_idct8x8_add_s16(int, uint8_t*, const int16_t*, int32_t, uint32_t)
{
    return false;
}

#endif
