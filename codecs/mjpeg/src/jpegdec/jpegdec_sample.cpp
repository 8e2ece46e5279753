// Stores of transformed blocks into the caller's planes by the picture's layout:
// full blocks, chroma rows halved (4:2:2) or chroma quartered (4:4:4 delivered as
// 4:2:0), with the clamp to 0-255.
#include "jpegdec_context.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jpegdec {

inline uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

#if defined(__SSE2__)
// Unsigned saturation of the pack is the clamp to 0-255.
inline void store_row8(const int16_t* src, uint8_t* dst)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
}
#else
inline void store_row8(const int16_t* src, uint8_t* dst)
{
    for (int c = 0; c < 8; ++c) dst[c] = clamp8(src[c]);
}
#endif

void store_full(const int16_t* b, uint8_t* dst, int stride)
{
    for (int r = 0; r < 8; ++r, dst += stride) store_row8(b + 8 * r, dst);
}
void store_rows_halved(const int16_t* b, uint8_t* dst, int stride)
{
    for (int r = 0; r < 4; ++r, dst += stride) store_row8(b + 16 * r, dst);
}
void store_quarter(const int16_t* b, uint8_t* dst, int stride)
{
    for (int r = 0; r < 4; ++r, dst += stride)
        for (int c = 0; c < 4; ++c) dst[c] = clamp8(b[16 * r + 2 * c]);
}

// Stores a transformed block at block (by, bx) of component c's block grid. Blocks
// beyond the grid of the picture's layout only pad an MCU of coded factors (doubled
// ones): they are dropped, so a picture writes the same area whatever its factors.
void store_block(Ctx* ctx, int c, int by, int bx, const int16_t* blk)
{
    if (by >= ctx->mcuRows * ctx->compV[c] || bx >= ctx->mcuCols * ctx->compH[c]) return;
    const bool F = ctx->force420 == 1;
    const int S = ctx->stride[c];
    uint8_t* const p = ctx->plane[c];
    switch (ctx->type) {
    case JPEG_TYPE_YUV422:
        if (c == 0) store_full(blk, p + 8 * by * S + 8 * bx, S);
        else store_rows_halved(blk, p + 4 * by * S + 8 * bx, S);
        break;
    case JPEG_TYPE_YUV444:
        if (c > 0 && F) store_quarter(blk, p + 4 * by * S + 4 * bx, S);
        else store_full(blk, p + 8 * by * S + 8 * bx, S);
        break;
    case JPEG_TYPE_GRAY:
        if (c == 0) store_full(blk, p + 8 * by * S + 8 * bx, S);
        break;
    default:
        // The fourth component of four-component pictures has no plane of the
        // caller: it is decoded and dropped.
        if (c < 3) store_full(blk, p + 8 * by * S + 8 * bx, S);
        break;
    }
}

} // namespace jpegdec
