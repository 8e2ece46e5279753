// MPEG-4 Part 2 encoder companion over libavcodec's mpeg4 encoder. Plain C entry points:
// Mpeg4_Enc_Init, Mpeg4_Enc_Open, Mpeg4_Enc_Encode, Mpeg4_Enc_Close.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstdint>
#include <cstring>
#include <new>

#define VC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// State of one open encoder. It owns the three libav objects, while the picture planes and the
// output buffer belong to the caller.
struct Encoder {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int32_t strideY = 0;
    int64_t capacity = 0; // bytes of the caller's output buffer
    // Counts pictures in units of the time base, so it must grow by one per picture.
    int64_t pts = 0;
};

// The libav free functions accept null members, so this also cleans up an encoder whose allocation
// stopped halfway.
void Free(Encoder* e)
{
    av_packet_free(&e->packet);
    av_frame_free(&e->frame);
    avcodec_free_context(&e->context);
    delete e;
}

} // namespace

struct MPEG4_INPUT_PARAM {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
};

struct MPEG4_OUTPUT_PARAM {
    uint8_t* data;
    int32_t length;
    int32_t reserved;
};

VC_EXPORT void Mpeg4_Enc_Init() {}

// param: bit rate, width, height, Y stride, width, height, frame rate x 3, key interval.
VC_EXPORT void* Mpeg4_Enc_Open(const int32_t* param)
{
    // 4:2:0 chroma needs an even width and height, and a Y stride below the width would make rows
    // overlap. The second width must be positive because the output capacity is computed from it.
    if (!param || param[1] <= 0 || param[2] <= 0 || param[1] % 2 || param[2] % 2 || param[3] < param[1] ||
        param[4] <= 0 || param[6] <= 0)
        return nullptr;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        return nullptr;
    Encoder* e = new (std::nothrow) Encoder;
    if (!e)
        return nullptr;
    e->context = avcodec_alloc_context3(codec);
    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    if (!e->context || !e->frame || !e->packet) {
        Free(e);
        return nullptr;
    }
    AVCodecContext* c = e->context;
    c->width = param[1];
    c->height = param[2];
    c->bit_rate = param[0] > 0 ? param[0] : 900000;
    // One tick lasts one picture: at 25 pictures per second the time base is 1/25, which fits the
    // pts step of 1.
    c->time_base = AVRational{1, param[6]};
    c->framerate = AVRational{param[6], 1};
    c->gop_size = param[9] > 0 ? param[9] : 20;
    // Without B frames the encoder need not wait for later pictures, so a picture's packet can
    // come out in the call that sent it.
    c->max_b_frames = 0;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->thread_count = 1;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        Free(e);
        return nullptr;
    }
    e->strideY = param[3];
    // Assumes that the caller's buffer holds one raw 4:2:0 picture: 352 by 288 gives 152064 bytes.
    // The 64-bit cast keeps large sizes from overflowing.
    e->capacity = int64_t(param[4]) * param[2] * 3 / 2;
    e->frame->width = c->width;
    e->frame->height = c->height;
    e->frame->format = AV_PIX_FMT_YUV420P;
    return e;
}

// 0 with the picture's bytes in out->data (out->length of them), negative on failure.
VC_EXPORT int Mpeg4_Enc_Encode(void* handle, const MPEG4_INPUT_PARAM* in, MPEG4_OUTPUT_PARAM* out)
{
    Encoder* e = static_cast<Encoder*>(handle);
    if (!e || !in || !out || !in->y || !in->u || !in->v || !out->data)
        return -1;
    AVFrame* f = e->frame;
    // The frame borrows the caller's planes, which must stay readable during the call. The chroma
    // planes are taken to have half the Y stride.
    f->data[0] = in->y;
    f->data[1] = in->u;
    f->data[2] = in->v;
    f->linesize[0] = e->strideY;
    f->linesize[1] = f->linesize[2] = e->strideY / 2;
    f->pts = e->pts++;
    if (avcodec_send_frame(e->context, f) < 0)
        return -2;
    out->length = 0;
    // Drains the encoder, appending packet after packet. EAGAIN means that it wants the next
    // picture, so a return of 0 with a length of 0 is possible.
    for (;;) {
        const int r = avcodec_receive_packet(e->context, e->packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return -3;
        // Checked before the copy, so the buffer is not overrun; on -4, out->length counts just
        // the packets already copied.
        if (out->length + int64_t(e->packet->size) > e->capacity) {
            av_packet_unref(e->packet);
            return -4; // does not fit the caller's buffer
        }
        memcpy(out->data + out->length, e->packet->data, size_t(e->packet->size));
        out->length += e->packet->size;
        av_packet_unref(e->packet);
    }
}

VC_EXPORT void Mpeg4_Enc_Close(void* handle)
{
    if (handle)
        Free(static_cast<Encoder*>(handle));
}
