// The FFmpeg calls of the shared library, each forwarded to libavcodec, libavutil or
// libswscale opened on the first call: loading the library no longer maps them and the
// hundred libraries they need. A missing library makes each call fail as FFmpeg reports
// failure (null, an error code, nothing done), with one log line.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "Common/SFLog.h"

#include <dlfcn.h>

namespace {

struct AvLibraries {
    void* avutil = nullptr;
    void* avcodec = nullptr;
    void* swscale = nullptr;
};

void* OpenOne(const char* name)
{
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        SF_LOG(2, "Load %s failed.\n", name);
    return handle;
}

const AvLibraries& Libraries()
{
    static const AvLibraries libraries = [] {
        AvLibraries l;
        l.avutil = OpenOne("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
        l.avcodec = OpenOne("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
        l.swscale = OpenOne("libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR));
        return l;
    }();
    return libraries;
}

template <class F>
F* Find(void* AvLibraries::*library, const char* name)
{
    void* handle = Libraries().*library;
    return handle ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
}

} // namespace

// Each call looks its function up once; FAIL is what it returns without it.
#define KL_AV_FORWARD(library, name, fail, ...)                                                        \
    static decltype(::name)* const fn = Find<decltype(::name)>(&AvLibraries::library, #name);          \
    return fn ? fn(__VA_ARGS__) : fail
#define KL_AV_FORWARD_VOID(library, name, ...)                                                         \
    static decltype(::name)* const fn = Find<decltype(::name)>(&AvLibraries::library, #name);          \
    if (fn)                                                                                            \
    fn(__VA_ARGS__)

extern "C" {

// libavutil
AVBufferRef* av_buffer_create(uint8_t* data, size_t size, void (*freeBuffer)(void* opaque, uint8_t* data),
                              void* opaque, int flags)
{
    KL_AV_FORWARD(avutil, av_buffer_create, nullptr, data, size, freeBuffer, opaque, flags);
}
int av_channel_layout_copy(AVChannelLayout* dst, const AVChannelLayout* src)
{
    KL_AV_FORWARD(avutil, av_channel_layout_copy, AVERROR(ENOSYS), dst, src);
}
void av_channel_layout_default(AVChannelLayout* layout, int channels)
{
    KL_AV_FORWARD_VOID(avutil, av_channel_layout_default, layout, channels);
}
void av_dict_free(AVDictionary** m)
{
    KL_AV_FORWARD_VOID(avutil, av_dict_free, m);
}
int av_dict_set(AVDictionary** pm, const char* key, const char* value, int flags)
{
    KL_AV_FORWARD(avutil, av_dict_set, AVERROR(ENOSYS), pm, key, value, flags);
}
int av_dict_set_int(AVDictionary** pm, const char* key, int64_t value, int flags)
{
    KL_AV_FORWARD(avutil, av_dict_set_int, AVERROR(ENOSYS), pm, key, value, flags);
}
AVFrame* av_frame_alloc(void)
{
    KL_AV_FORWARD(avutil, av_frame_alloc, nullptr);
}
void av_frame_free(AVFrame** frame)
{
    KL_AV_FORWARD_VOID(avutil, av_frame_free, frame);
}
int av_frame_get_buffer(AVFrame* frame, int align)
{
    KL_AV_FORWARD(avutil, av_frame_get_buffer, AVERROR(ENOSYS), frame, align);
}
int av_frame_make_writable(AVFrame* frame)
{
    KL_AV_FORWARD(avutil, av_frame_make_writable, AVERROR(ENOSYS), frame);
}
void av_frame_move_ref(AVFrame* dst, AVFrame* src)
{
    KL_AV_FORWARD_VOID(avutil, av_frame_move_ref, dst, src);
}
void av_frame_unref(AVFrame* frame)
{
    KL_AV_FORWARD_VOID(avutil, av_frame_unref, frame);
}
int av_image_fill_linesizes(int linesizes[4], enum AVPixelFormat format, int width)
{
    KL_AV_FORWARD(avutil, av_image_fill_linesizes, AVERROR(ENOSYS), linesizes, format, width);
}
void* av_mallocz(size_t size)
{
    KL_AV_FORWARD(avutil, av_mallocz, nullptr, size);
}
int av_opt_set(void* obj, const char* name, const char* value, int flags)
{
    KL_AV_FORWARD(avutil, av_opt_set, AVERROR(ENOSYS), obj, name, value, flags);
}
int av_opt_set_int(void* obj, const char* name, int64_t value, int flags)
{
    KL_AV_FORWARD(avutil, av_opt_set_int, AVERROR(ENOSYS), obj, name, value, flags);
}
const AVPixFmtDescriptor* av_pix_fmt_desc_get(enum AVPixelFormat format)
{
    KL_AV_FORWARD(avutil, av_pix_fmt_desc_get, nullptr, format);
}

// libavcodec
AVPacket* av_packet_alloc(void)
{
    KL_AV_FORWARD(avcodec, av_packet_alloc, nullptr);
}
void av_packet_free(AVPacket** packet)
{
    KL_AV_FORWARD_VOID(avcodec, av_packet_free, packet);
}
void av_packet_unref(AVPacket* packet)
{
    KL_AV_FORWARD_VOID(avcodec, av_packet_unref, packet);
}
void av_parser_close(AVCodecParserContext* s)
{
    KL_AV_FORWARD_VOID(avcodec, av_parser_close, s);
}
AVCodecParserContext* av_parser_init(int codecId)
{
    KL_AV_FORWARD(avcodec, av_parser_init, nullptr, codecId);
}
int av_parser_parse2(AVCodecParserContext* s, AVCodecContext* avctx, uint8_t** outBuffer, int* outSize,
                     const uint8_t* buffer, int size, int64_t pts, int64_t dts, int64_t pos)
{
    KL_AV_FORWARD(avcodec, av_parser_parse2, 0, s, avctx, outBuffer, outSize, buffer, size, pts, dts, pos);
}
void avcodec_align_dimensions2(AVCodecContext* s, int* width, int* height, int linesizeAlign[AV_NUM_DATA_POINTERS])
{
    KL_AV_FORWARD_VOID(avcodec, avcodec_align_dimensions2, s, width, height, linesizeAlign);
}
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec)
{
    KL_AV_FORWARD(avcodec, avcodec_alloc_context3, nullptr, codec);
}
int avcodec_default_get_buffer2(AVCodecContext* s, AVFrame* frame, int flags)
{
    KL_AV_FORWARD(avcodec, avcodec_default_get_buffer2, AVERROR(ENOSYS), s, frame, flags);
}
const AVCodec* avcodec_find_decoder(enum AVCodecID id)
{
    KL_AV_FORWARD(avcodec, avcodec_find_decoder, nullptr, id);
}
const AVCodec* avcodec_find_encoder_by_name(const char* name)
{
    KL_AV_FORWARD(avcodec, avcodec_find_encoder_by_name, nullptr, name);
}
void avcodec_flush_buffers(AVCodecContext* avctx)
{
    KL_AV_FORWARD_VOID(avcodec, avcodec_flush_buffers, avctx);
}
void avcodec_free_context(AVCodecContext** avctx)
{
    KL_AV_FORWARD_VOID(avcodec, avcodec_free_context, avctx);
}
int avcodec_is_open(AVCodecContext* s)
{
    KL_AV_FORWARD(avcodec, avcodec_is_open, 0, s);
}
int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options)
{
    KL_AV_FORWARD(avcodec, avcodec_open2, AVERROR(ENOSYS), avctx, codec, options);
}
int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame)
{
    KL_AV_FORWARD(avcodec, avcodec_receive_frame, AVERROR(ENOSYS), avctx, frame);
}
int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* packet)
{
    KL_AV_FORWARD(avcodec, avcodec_receive_packet, AVERROR(ENOSYS), avctx, packet);
}
int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame)
{
    KL_AV_FORWARD(avcodec, avcodec_send_frame, AVERROR(ENOSYS), avctx, frame);
}
int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* packet)
{
    KL_AV_FORWARD(avcodec, avcodec_send_packet, AVERROR(ENOSYS), avctx, packet);
}

// libswscale
void sws_freeContext(struct SwsContext* context)
{
    KL_AV_FORWARD_VOID(swscale, sws_freeContext, context);
}
struct SwsContext* sws_getCachedContext(struct SwsContext* context, int srcW, int srcH, enum AVPixelFormat srcFormat,
                                        int dstW, int dstH, enum AVPixelFormat dstFormat, int flags,
                                        SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param)
{
    KL_AV_FORWARD(swscale, sws_getCachedContext, nullptr, context, srcW, srcH, srcFormat, dstW, dstH, dstFormat,
                  flags, srcFilter, dstFilter, param);
}
struct SwsContext* sws_getContext(int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                                  enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                                  const double* param)
{
    KL_AV_FORWARD(swscale, sws_getContext, nullptr, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter,
                  dstFilter, param);
}
int sws_scale(struct SwsContext* c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
              int srcSliceH, uint8_t* const dst[], const int dstStride[])
{
    KL_AV_FORWARD(swscale, sws_scale, AVERROR(ENOSYS), c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}

} // extern "C"
