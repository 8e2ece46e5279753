// Sequential scans: MCU by MCU into the caller's planes.
#include "jpegdec_context.h"

namespace jpegdec {

// Decodes a sequential scan one MCU at a time: the blocks are cleared, filled by the Huffman or
// arithmetic decoder, transformed in place and stored before the next MCU reuses them. They hold
// dequantised coefficients, so the hook gets them divided by the table again, and it must run
// before the transform. Huffman blocks carry the level shift as 1024 in their DC value, while
// arithmetic ones get 128 added to each sample after the transform.
void report_block(Ctx* ctx, int comp, int by, int bx, const int16_t* blk, int dcOffset)
{
    int16_t qv[64];
    const int16_t* q = ctx->qt[ctx->compTq[comp]];
    for (int i = 0; i < 64; ++i) {
        int v = i == 0 ? blk[0] - dcOffset : blk[i];
        // With q 16, a Huffman DC of 1184 reports (1184 - 1024) / 16 = 10. A zero table entry
        // reports 0 instead of dividing.
        qv[i] = int16_t(q[i] ? v / q[i] : 0);
    }
    ctx->hook(ctx->hookUser, comp, by, bx, qv);
}

void store_sequential_mcu(Ctx* ctx, int my, int mx)
{
    for (int b = 0; b < ctx->mcuBlocks; ++b) {
        int16_t* blk = ctx->block[b];
        const int c = ctx->mcuComp[b];
        // With sampV 2, MCU row 3 and mcuDy 1 give block row 7.
        const int by = my * ctx->sampV[c] + ctx->mcuDy[b], bx = mx * ctx->sampH[c] + ctx->mcuDx[b];
        if (ctx->hook) report_block(ctx, c, by, bx, blk, ctx->arith ? 0 : 1024);
        idct(blk);
        if (ctx->arith)
            for (int i = 0; i < 64; ++i) blk[i] = adds(blk[i], 128);
        store_block(ctx, c, by, bx, blk);
    }
}

int decode_scan_sequential(Ctx* ctx)
{
    BitReader& r = ctx->br;
    ctx->restartCount = ctx->restartInterval;
    const int nb = ctx->mcuBlocks;
    if (nb > kMaxMcuBlocks) {
        jpeg_message("decode error at mb_y=%d mb_x=%d\n", 0, 0);
        return -114;
    }
    for (int my = 0; my < ctx->imcuRows; ++my) {
        for (int mx = 0; mx < ctx->imcuCols; ++mx) {
            std::memset(ctx->block, 0, sizeof(int16_t) * 64 * nb);
            if (!ctx->arith) {
                if (decode_mcu_huffman(ctx) < 0) {
                    jpeg_message("decode error at mb_y=%d mb_x=%d\n", my, mx);
                    return -114;
                }
            } else {
                decode_mcu_arith(ctx);
            }
            store_sequential_mcu(ctx, my, mx);
            if (!ctx->arith && ctx->restartInterval) {
                if (--ctx->restartCount == 0) {
                    align_bits(r);
                    ctx->restartCount = ctx->restartInterval;
                    // Only 8 bits are skipped, because unescape_sequential drops the byte behind
                    // each 0xFF and so leaves one byte of the marker.
                    r.index += 8;
                    for (int i = 0; i < ctx->ns; ++i) ctx->dcPred[i] = 1024;
                }
            }
            if (r.index >= r.size_bits) return 0;
        }
    }
    return 0;
}

// Unescapes sequential Huffman scan data: every byte behind a 0xFF is left out.
size_t unescape_sequential(const uint8_t* src, size_t len, uint8_t* dst)
{
    size_t o = 0;
    bool prevFF = false;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = src[i];
        if (!prevFF) dst[o++] = b;
        prevFF = b == 0xFF;
    }
    return o;
}

} // namespace jpegdec
