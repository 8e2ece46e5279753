// The FFmpeg calls of the shared library beyond those of the shared audio code
// (avshared/src/LazyAv.cpp), each forwarded to libavcodec, libavutil or libswscale
// opened on the first call: loading the library no longer maps them and the hundred
// libraries they need. A missing library makes each call fail as FFmpeg reports failure
// (null, an error code, nothing done), with one log line.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/tx.h>
#include <libswscale/swscale.h>
}

#include "Common/SFLog.h"
#include "LazyAv.h"

// Gives the FFmpeg functions used here local definitions with FFmpeg's own names, signatures and C
// linkage, so a caller compiled against the FFmpeg headers binds to them. Each body is one macro
// from LazyAv.h, given the library's short name, the function's name, the value to return when the
// library cannot be had, and the arguments in declared order; the _VOID form has no such value.
// Those values are chosen so that an ordinary FFmpeg error check stops the caller early.
// LazyAvReportMissing has C++ linkage, outside the block, and logs the name of the file that did
// not load.
void LazyAvReportMissing(const char* file)
{
    SF_LOG(2, "Load %s failed.\n", file);
}

extern "C" {

// libavutil
AVBufferRef* av_buffer_create(uint8_t* data, size_t size, void (*freeBuffer)(void* opaque, uint8_t* data),
                              void* opaque, int flags)
{
    // Null leaves data with the caller, who must still free it, as when FFmpeg itself fails here.
    LAZY_AV_FORWARD(avutil, av_buffer_create, nullptr, data, size, freeBuffer, opaque, flags);
}
void av_dict_free(AVDictionary** m)
{
    LAZY_AV_FORWARD_VOID(avutil, av_dict_free, m);
}
int av_dict_set(AVDictionary** pm, const char* key, const char* value, int flags)
{
    // AVERROR gives a negative number, so the usual test for a result below 0 catches it.
    LAZY_AV_FORWARD(avutil, av_dict_set, AVERROR(ENOSYS), pm, key, value, flags);
}
int av_dict_set_int(AVDictionary** pm, const char* key, int64_t value, int flags)
{
    LAZY_AV_FORWARD(avutil, av_dict_set_int, AVERROR(ENOSYS), pm, key, value, flags);
}
void av_frame_move_ref(AVFrame* dst, AVFrame* src)
{
    LAZY_AV_FORWARD_VOID(avutil, av_frame_move_ref, dst, src);
}
void av_frame_unref(AVFrame* frame)
{
    LAZY_AV_FORWARD_VOID(avutil, av_frame_unref, frame);
}
int av_image_fill_linesizes(int linesizes[4], enum AVPixelFormat format, int width)
{
    // On the error value linesizes has not been filled and must not be read.
    LAZY_AV_FORWARD(avutil, av_image_fill_linesizes, AVERROR(ENOSYS), linesizes, format, width);
}
int av_tx_init(AVTXContext** ctx, av_tx_fn* tx, enum AVTXType type, int inv, int len, const void* scale,
               uint64_t flags)
{
    // A failed call sets neither ctx nor tx, so check the result before calling through tx.
    LAZY_AV_FORWARD(avutil, av_tx_init, AVERROR(ENOSYS), ctx, tx, type, inv, len, scale, flags);
}
void av_tx_uninit(AVTXContext** ctx)
{
    LAZY_AV_FORWARD_VOID(avutil, av_tx_uninit, ctx);
}
void* av_mallocz(size_t size)
{
    LAZY_AV_FORWARD(avutil, av_mallocz, nullptr, size);
}
const AVPixFmtDescriptor* av_pix_fmt_desc_get(enum AVPixelFormat format)
{
    LAZY_AV_FORWARD(avutil, av_pix_fmt_desc_get, nullptr, format);
}

// libavcodec
void av_parser_close(AVCodecParserContext* s)
{
    LAZY_AV_FORWARD_VOID(avcodec, av_parser_close, s);
}
AVCodecParserContext* av_parser_init(int codecId)
{
    // Null is also FFmpeg's answer for a codec without a parser, so one check covers both.
    LAZY_AV_FORWARD(avcodec, av_parser_init, nullptr, codecId);
}
int av_parser_parse2(AVCodecParserContext* s, AVCodecContext* avctx, uint8_t** outBuffer, int* outSize,
                     const uint8_t* buffer, int size, int64_t pts, int64_t dts, int64_t pos)
{
    // The fallback 0 reads as no bytes consumed, and outBuffer and outSize stay unwritten. A
    // caller that checked av_parser_init does not get this far without the library.
    LAZY_AV_FORWARD(avcodec, av_parser_parse2, 0, s, avctx, outBuffer, outSize, buffer, size, pts, dts, pos);
}
void avcodec_align_dimensions2(AVCodecContext* s, int* width, int* height, int linesizeAlign[AV_NUM_DATA_POINTERS])
{
    LAZY_AV_FORWARD_VOID(avcodec, avcodec_align_dimensions2, s, width, height, linesizeAlign);
}
int avcodec_default_get_buffer2(AVCodecContext* s, AVFrame* frame, int flags)
{
    LAZY_AV_FORWARD(avcodec, avcodec_default_get_buffer2, AVERROR(ENOSYS), s, frame, flags);
}
const AVCodec* avcodec_find_decoder(enum AVCodecID id)
{
    LAZY_AV_FORWARD(avcodec, avcodec_find_decoder, nullptr, id);
}
void avcodec_flush_buffers(AVCodecContext* avctx)
{
    LAZY_AV_FORWARD_VOID(avcodec, avcodec_flush_buffers, avctx);
}
int avcodec_is_open(AVCodecContext* s)
{
    // 0 means not open, which keeps callers from using the context.
    LAZY_AV_FORWARD(avcodec, avcodec_is_open, 0, s);
}
int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame)
{
    // ENOSYS is neither EAGAIN nor end of file, so a receive loop sees a real error and not a
    // request for more input.
    LAZY_AV_FORWARD(avcodec, avcodec_receive_frame, AVERROR(ENOSYS), avctx, frame);
}
int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* packet)
{
    LAZY_AV_FORWARD(avcodec, avcodec_send_packet, AVERROR(ENOSYS), avctx, packet);
}

// libswscale
void sws_freeContext(struct SwsContext* context)
{
    LAZY_AV_FORWARD_VOID(swscale, sws_freeContext, context);
}
struct SwsContext* sws_getCachedContext(struct SwsContext* context, int srcW, int srcH, enum AVPixelFormat srcFormat,
                                        int dstW, int dstH, enum AVPixelFormat dstFormat, int flags,
                                        SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param)
{
    // FFmpeg may free the passed context and return another, so the caller must go on with the
    // returned pointer only.
    LAZY_AV_FORWARD(swscale, sws_getCachedContext, nullptr, context, srcW, srcH, srcFormat, dstW, dstH, dstFormat,
                  flags, srcFilter, dstFilter, param);
}
struct SwsContext* sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                  enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                                  const double* param)
{
    LAZY_AV_FORWARD(swscale, sws_getContext, nullptr, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter,
                  dstFilter, param);
}
int sws_scale(struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
              int srcSliceH, uint8_t* const dst[], const int dstStride[])
{
    // Success is the height of the output slice, so a negative value cannot be taken for a row
    // count.
    LAZY_AV_FORWARD(swscale, sws_scale, AVERROR(ENOSYS), c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}

} // extern "C"
