// JPEG picture decoder: the entry points. The decoder's parts are apart by job:
// markers (jpegdec_marker.cpp), Huffman and arithmetic entropy decoding
// (jpegdec_huff.cpp, jpegdec_phuff.cpp, jpegdec_arith.cpp), sequential and progressive
// scans (jpegdec_sequential.cpp, jpegdec_progressive.cpp), the inverse DCT
// (jpegdec_idct.cpp) and the stores into the caller's planes (jpegdec_sample.cpp).
// All state lives in the ChannelContext (jpegdec_context.h).
#include "jpegdec_context.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

void jpegdec::jpeg_message(const char* fmt, ...)
{
    // No newline is added here, so the caller's format has to carry its own "\n".
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

using namespace jpegdec;

extern "C" {

void MJPEG_Init(void*) {}

void* MJPEG_Open(const MJPEG_OpenParam* param)
{
    ChannelContext* ctx = new (std::nothrow) ChannelContext();
    if (!ctx) {
        jpeg_message("not enough memory\n");
        return nullptr;
    }
    std::memset(ctx->block, 0, sizeof ctx->block);
    std::memset(ctx->qt, 0, sizeof ctx->qt);
    std::memset(ctx->plane, 0, sizeof ctx->plane);
    std::memset(ctx->stride, 0, sizeof ctx->stride);
    std::memset(ctx->coef, 0, sizeof ctx->coef);
    std::memset(ctx->coefBw, 0, sizeof ctx->coefBw);
    std::memset(ctx->coefBh, 0, sizeof ctx->coefBh);
    std::memset(ctx->dcStats, 0, sizeof ctx->dcStats);
    std::memset(ctx->acStats, 0, sizeof ctx->acStats);
    for (int i = 0; i < 4; ++i)
        ctx->compId[i] = ctx->compH[i] = ctx->compV[i] = ctx->compTq[i] = ctx->scanComp[i] = ctx->scanDc[i] =
            ctx->scanAc[i] = ctx->dcPred[i] = ctx->dcContext[i] = 0;
    reset_conditioning(ctx);
    // Both sides are rounded up to whole 16-pixel blocks: 1920 x 1080 gives 1920 * 1088 = 2088960
    // bytes. Without a usable size the capacity stays 0, and then the spare words of each decode
    // call are the sole source of a limit.
    if (param && param->width > 0 && param->height > 0)
        ctx->openCapacity = align_up(param->width, 16) * align_up(param->height, 16);
    return ctx;
}

int MJPEG_Decode(void* handle, const MJPEG_InputData* in, MJPEG_OutputFrame* out)
{
    ChannelContext* ctx = static_cast<ChannelContext*>(handle);
    const MJPEG_Picture* pic = static_cast<const MJPEG_Picture*>(in->picture);
    // Plane addresses and the index go out before any parsing, so the output record has them even
    // when decoding fails.
    for (int i = 0; i < 3; ++i) out->plane[i] = pic->plane[i];
    out->index = pic->index;
    for (int i = 0; i < 3; ++i) ctx->plane[i] = pic->plane[i];
    ctx->plane[3] = nullptr;
    ctx->force420 = in->force420;
    // Per-picture state is reset before parsing because the context outlives the call.
    // Quantisation and Huffman tables are not reset here.
    ctx->sofSeen = false;
    ctx->pendingMarker = 0;
    ctx->progressive = false;
    ctx->arith = false;
    // The larger of the two luma figures wins, so a spare word can raise the limit but not lower
    // it. With 2088960 bytes of luma and no second spare word, each chroma plane gets 522240.
    ctx->lumaCapacity = std::max<int64_t>(ctx->openCapacity, in->spare[0] > 0 ? in->spare[0] : 0);
    ctx->chromaCapacity = in->spare[1] > 0 ? in->spare[1] : ctx->lumaCapacity / 4;
    int r = marker_loop(ctx, in->data, in->length);
    if (r > 0) {
        out->width = ctx->width;
        out->height = ctx->height;
        // The shift rounds down: a width of 35 reports a chroma width of 17.
        out->chroma_width[0] = out->chroma_width[1] = ctx->width >> 1;
        out->chroma_height[0] = out->chroma_height[1] = ctx->height >> 1;
    } else {
        out->width = out->height = 0;
        out->chroma_width[0] = out->chroma_width[1] = out->chroma_height[0] = out->chroma_height[1] = 0;
    }
    for (int i = 0; i < 3; ++i) out->stride[i] = ctx->stride[i];
    return r;
}

void MJPEG_Close(void* handle)
{
    ChannelContext* ctx = static_cast<ChannelContext*>(handle);
    if (!ctx) return;
    // The context has no destructor that frees its buffers, so everything it points to must be
    // released before the delete.
    std::free(ctx->work);
    for (auto& cls : ctx->huff)
        for (auto& t : cls) free_table(t);
    prog_release(ctx);
    delete ctx;
}

void MJPEG_SetBlockHook(void* handle, MJPEG_BlockHook hook, void* user)
{
    ChannelContext* ctx = static_cast<ChannelContext*>(handle);
    // The hook stays in force for later pictures until it is replaced; the handle must not be
    // null.
    ctx->hook = hook;
    ctx->hookUser = user;
}

void MJPEG_Idct(int16_t block[64]) { idct(block); }

void MJPEG_IdctPortable(int16_t block[64]) { idct_c(block); }

} // extern "C"
