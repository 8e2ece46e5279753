// The FFmpeg loader, and the forwarders of the FFmpeg calls of the shared audio code (the
// AAC encoder). Compiled into each shared library that links that code, never into tests.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/version.h>
}

#include "LazyAv.h"

#include <dlfcn.h>

namespace {

// Runs once per library, as the initialiser of a static in LazyAvSymbol. A failure is therefore
// reported once and never retried.
void* Open(const char* file)
{
    // RTLD_NOW makes unresolved symbols fail here, where it is reported, and not in the middle of
    // a later call.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        LazyAvReportMissing(file);
    return handle;
}

} // namespace

// Returns the address from the library's own handle. A plain global lookup could find the
// forwarder of the same name, which would then call itself.
void* LazyAvSymbol(LazyAvLibrary library, const char* name)
{
    // Each library is opened once, when the first of its functions is wanted.
    void* handle = nullptr;
    switch (library) {
    case LazyAvLibrary::avutil: {
        // The major version comes from the headers used at build time, so the library opened
        // matches the structure layouts compiled in. A major version of 58 would give
        // libavutil.so.58.
        static void* const avutil = Open("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
        handle = avutil;
        break;
    }
    case LazyAvLibrary::avcodec: {
        static void* const avcodec = Open("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
        handle = avcodec;
        break;
    }
    case LazyAvLibrary::swscale: {
        static void* const swscale = Open("libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR));
        handle = swscale;
        break;
    }
    }
    // A null result is kept by the forwarder's own static, so a function that is missing once
    // stays missing for the life of the process.
    return handle ? dlsym(handle, name) : nullptr;
}

extern "C" {

// libavutil
int av_channel_layout_copy(AVChannelLayout* dst, const AVChannelLayout* src)
{
    // The macro declares a static and returns, so it has to be the whole body of the function.
    LAZY_AV_FORWARD(avutil, av_channel_layout_copy, AVERROR(ENOSYS), dst, src);
}
void av_channel_layout_default(AVChannelLayout* layout, int channels)
{
    // Without the library the layout stays as it was. This macro expands to several statements, so
    // it must not follow an unbraced if.
    LAZY_AV_FORWARD_VOID(avutil, av_channel_layout_default, layout, channels);
}
AVFrame* av_frame_alloc(void)
{
    LAZY_AV_FORWARD(avutil, av_frame_alloc, nullptr);
}
void av_frame_free(AVFrame** frame)
{
    LAZY_AV_FORWARD_VOID(avutil, av_frame_free, frame);
}
int av_frame_get_buffer(AVFrame* frame, int align)
{
    LAZY_AV_FORWARD(avutil, av_frame_get_buffer, AVERROR(ENOSYS), frame, align);
}
int av_frame_make_writable(AVFrame* frame)
{
    LAZY_AV_FORWARD(avutil, av_frame_make_writable, AVERROR(ENOSYS), frame);
}
int av_opt_set(void* obj, const char* name, const char* value, int flags)
{
    LAZY_AV_FORWARD(avutil, av_opt_set, AVERROR(ENOSYS), obj, name, value, flags);
}
int av_opt_set_int(void* obj, const char* name, int64_t value, int flags)
{
    LAZY_AV_FORWARD(avutil, av_opt_set_int, AVERROR(ENOSYS), obj, name, value, flags);
}

// libavcodec
AVPacket* av_packet_alloc(void)
{
    LAZY_AV_FORWARD(avcodec, av_packet_alloc, nullptr);
}
void av_packet_free(AVPacket** packet)
{
    LAZY_AV_FORWARD_VOID(avcodec, av_packet_free, packet);
}
void av_packet_unref(AVPacket* packet)
{
    LAZY_AV_FORWARD_VOID(avcodec, av_packet_unref, packet);
}
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec)
{
    LAZY_AV_FORWARD(avcodec, avcodec_alloc_context3, nullptr, codec);
}
const AVCodec* avcodec_find_encoder_by_name(const char* name)
{
    // Null here makes AACEncSetConfig return -1 before it has allocated anything.
    LAZY_AV_FORWARD(avcodec, avcodec_find_encoder_by_name, nullptr, name);
}
void avcodec_free_context(AVCodecContext** avctx)
{
    LAZY_AV_FORWARD_VOID(avcodec, avcodec_free_context, avctx);
}
int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options)
{
    LAZY_AV_FORWARD(avcodec, avcodec_open2, AVERROR(ENOSYS), avctx, codec, options);
}
int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* packet)
{
    // The fallback must differ from EAGAIN and AVERROR_EOF, which receive takes as success; ENOSYS
    // ends its loop with -9.
    LAZY_AV_FORWARD(avcodec, avcodec_receive_packet, AVERROR(ENOSYS), avctx, packet);
}
int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame)
{
    LAZY_AV_FORWARD(avcodec, avcodec_send_frame, AVERROR(ENOSYS), avctx, frame);
}

} // extern "C"
