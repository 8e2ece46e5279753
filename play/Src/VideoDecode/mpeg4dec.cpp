/*
 * Decodes MPEG-4 Visual through xvidcore, writing straight into the caller's picture buffer. Init
 * sets up the library, Open creates a decoder with a context that remembers the picture size, and
 * Decode walks the input until a picture comes out or the data ends. The stream's own header can
 * change the remembered size, which decides whether the next picture fits the buffer. Close
 * releases the codec and its context.
 */
#include "Common/FrameTypes.h"
#include "VideoDecode/mpeg4dec.h"

#include <xvid.h>

#include <atomic>
#include <cstring>
#include <new>

namespace klplay {

namespace {

// The size starts as the open parameter's and is replaced by each VOL header, so it describes the
// stream rather than the buffer.
struct Mpeg4Context {
    void* handle;
    int width;
    int height;
};

} // namespace

void MPEG4_DEC_Init(int cpuFlags)
{
    xvid_gbl_init_t init;
    std::memset(&init, 0, sizeof(init));
    init.version = XVID_VERSION;
    // Without the force flag xvid detects the processor itself and ignores the given bits.
    init.cpu_flags = cpuFlags != 0 ? (unsigned(cpuFlags) | XVID_CPU_FORCE) : 0;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
}

void* MPEG4_DEC_Open(const VIDEO_DECODE_OPEN_PARAM* param)
{
    if (param == nullptr) {
        return nullptr;
    }
    xvid_dec_create_t create;
    std::memset(&create, 0, sizeof(create));
    create.version = XVID_VERSION;
    create.width = param->nWidth;
    create.height = param->nHeight;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || create.handle == nullptr) {
        return nullptr;
    }
    Mpeg4Context* ctx = new (std::nothrow) Mpeg4Context{create.handle, param->nWidth, param->nHeight};
    if (ctx == nullptr) {
        // The codec instance has no other owner at this point and would leak; the null context is
        // then returned.
        xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    }
    return ctx;
}

int MPEG4_DEC_Decode(void* handle, const VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
{
    Mpeg4Context* ctx = static_cast<Mpeg4Context*>(handle);
    if (ctx == nullptr || input == nullptr || out == nullptr || input->pData == nullptr || input->nDataLen <= 0) {
        return -1;
    }
    SF_REF_FRAME* buffer = input->pOutBuffer;
    out->nFrameType = kPictureNone;
    const uint8_t* data = input->pData;
    int left = input->nDataLen;
    // One input can hold a header and a picture. If the first pass uses 30 of 1000 bytes for a VOL
    // header, the second works out the fit again with the new size and decodes the other 970.
    while (left > 0) {
        // Pictures go straight into the buffer when they fit it, else nowhere.
        const bool fits = buffer != nullptr && buffer->pY != nullptr && ctx->width > 0 && ctx->height > 0 &&
                          ctx->width <= buffer->nStrideY && ctx->height <= buffer->nLinesY &&
                          (ctx->width + 1) / 2 <= buffer->nStrideU && (ctx->height + 1) / 2 <= buffer->nLinesU &&
                          (ctx->width + 1) / 2 <= buffer->nStrideV && (ctx->height + 1) / 2 <= buffer->nLinesV;
        xvid_dec_frame_t frame;
        std::memset(&frame, 0, sizeof(frame));
        frame.version = XVID_VERSION;
        // Low delay lets xvid give a picture at once instead of holding one back for B-frame
        // reordering.
        frame.general = input->nOne == 1 ? XVID_LOWDELAY : 0;
        frame.bitstream = const_cast<uint8_t*>(data);
        frame.length = left;
        if (fits) {
            frame.output.csp = XVID_CSP_PLANAR;
            frame.output.plane[0] = buffer->pY;
            frame.output.plane[1] = buffer->pU;
            frame.output.plane[2] = buffer->pV;
            frame.output.stride[0] = buffer->nStrideY;
            frame.output.stride[1] = buffer->nStrideU;
            frame.output.stride[2] = buffer->nStrideV;
        } else {
            // The data is still decoded, which keeps xvid's reference pictures current for later
            // frames.
            frame.output.csp = XVID_CSP_NULL;
        }
        xvid_dec_stats_t stats;
        std::memset(&stats, 0, sizeof(stats));
        stats.version = XVID_VERSION;
        const int used = xvid_decore(ctx->handle, XVID_DEC_DECODE, &frame, &stats);
        // This result counts as input consumed without a picture; the frame type is still
        // kPictureNone.
        if (used == -2) {
            return input->nDataLen;
        }
        if (used < 0) {
            return used;
        }
        // Xvid reports headers with a negative type and pictures with a positive one.
        if (stats.type == XVID_TYPE_VOL) {
            ctx->width = stats.data.vol.width;
            ctx->height = stats.data.vol.height;
        } else if (stats.type > 0 && fits) {
            for (int p = 0; p < 3; ++p) {
                out->pPlane[p] = frame.output.plane[p] != nullptr ? static_cast<uint8_t*>(frame.output.plane[p])
                                                                  : nullptr;
                out->nStride[p] = frame.output.stride[p];
                // Chroma rounds up, so a width of 5 has 3 chroma samples per row.
                out->nWidth[p] = p == 0 ? ctx->width : (ctx->width + 1) / 2;
                out->nHeight[p] = p == 0 ? ctx->height : (ctx->height + 1) / 2;
            }
            out->nBitDepth = 8;
            out->nBufIndex = buffer->nIndex;
            out->nFrameType = kPictureMemory;
            if (buffer->pState != nullptr) {
                // Release order makes the written samples visible to a thread that reads this
                // state with acquire.
                std::atomic_ref<int32_t>(*buffer->pState).store(0, std::memory_order_release);
            }
        }
        // A pass that uses no bytes would repeat for ever, and a second picture would overwrite
        // the first in the same buffer.
        if (used == 0 || out->nFrameType == kPictureMemory) {
            break;
        }
        data += used;
        left -= used;
    }
    return input->nDataLen;
}

void MPEG4_DEC_Close(void* handle)
{
    Mpeg4Context* ctx = static_cast<Mpeg4Context*>(handle);
    if (ctx != nullptr) {
        xvid_decore(ctx->handle, XVID_DEC_DESTROY, nullptr, nullptr);
        delete ctx;
    }
}

} // namespace klplay
