/*
 * Decodes through libavcodec and copies 8-bit 4:2:0 pictures into the caller's buffer. Open
 * prepares the context, packet and frame that later calls reuse; Decode sends one packet and takes
 * at most one picture. At the end of a stream DecodeGetFrame drains what the codec still holds,
 * and a later Decode flushes the codec before feeding it again. Nothing here locks, so calls on
 * one decoder must not overlap.
 */
#include "VideoDecode/FFmpegDecode.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>

namespace klplay {

// The three H.264 types share one codec. VIDEO_H263 selects H263I, which libavcodec keeps apart
// from AV_CODEC_ID_H263.
int FFmpegCodecId(int encodeType)
{
    switch (encodeType) {
    case VIDEO_H264_2:
    case VIDEO_H264:
    case VIDEO_H264_8:
        return AV_CODEC_ID_H264;
    case VIDEO_MPEG2:
        return AV_CODEC_ID_MPEG2VIDEO;
    case VIDEO_H265:
        return AV_CODEC_ID_HEVC;
    case VIDEO_H263:
        return AV_CODEC_ID_H263I;
    case VIDEO_MSMPEG4V1:
        return AV_CODEC_ID_MSMPEG4V1;
    case VIDEO_MSMPEG4V2:
        return AV_CODEC_ID_MSMPEG4V2;
    case VIDEO_MSMPEG4V3:
        return AV_CODEC_ID_MSMPEG4V3;
    case VIDEO_WMV1:
        return AV_CODEC_ID_WMV1;
    case VIDEO_WMV2:
        return AV_CODEC_ID_WMV2;
    case VIDEO_FLV1:
        return AV_CODEC_ID_FLV1;
    default:
        return AV_CODEC_ID_NONE;
    }
}

FFmpegDecoder::~FFmpegDecoder()
{
    Close();
}

int FFmpegDecoder::Open(const VIDEO_DECODE_OPEN_PARAM* param)
{
    if (param == nullptr) {
        return -1;
    }
    const int id = FFmpegCodecId(param->nEncodeType);
    if (id == AV_CODEC_ID_NONE) {
        SF_LOG(2, "avCodecId is null. nCodecType:%d\n", param->nEncodeType);
        return -1;
    }
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(id));
    if (codec == nullptr) {
        SF_LOG(2, "Codec not found.\n");
        return -1;
    }
    m_pCtx = avcodec_alloc_context3(codec);
    if (m_pCtx == nullptr) {
        SF_LOG(2, "Could not allocate video codec context.\n");
        return -1;
    }
    m_pCtx->pix_fmt = AV_PIX_FMT_YUV420P;
    m_pCtx->width = param->nWidth;
    m_pCtx->height = param->nHeight;
    // Lets libavcodec hand out damaged pictures that it would otherwise drop.
    m_pCtx->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    m_nEncodeType = param->nEncodeType;
    // Makes a codec that opens late take its header bytes from the new stream's first frame.
    m_bExtraSet = false;
    m_pPacket = av_packet_alloc();
    m_pFrame = av_frame_alloc();
    if (m_pPacket == nullptr || m_pFrame == nullptr) {
        SF_LOG(2, "Could not allocate video frame.\n");
        // Works on a half-built decoder too, as the libavcodec free functions accept null.
        Close();
        return -1;
    }
    // The WMV decoders read their four header bytes at open: those come with the frames,
    // so they open at the first frame.
    if (id != AV_CODEC_ID_WMV1 && id != AV_CODEC_ID_WMV2 && avcodec_open2(m_pCtx, codec, nullptr) < 0) {
        SF_LOG(2, "Could not open codec.\n");
        Close();
        return -1;
    }
    return 1;
}

bool FFmpegDecoder::CopyInto(const AVFrame* picture, SF_REF_FRAME* buffer, SF_YUV_FRAME* out)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    // Refused before anything is written: the planes must be 8-bit with chroma halved both ways. A
    // 4:2:2 picture, for example, has log2_chroma_h 0 and fails.
    if (desc == nullptr || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->nb_components != 3 ||
        desc->comp[0].depth != 8 || desc->log2_chroma_w != 1 || desc->log2_chroma_h != 1 || buffer->pY == nullptr) {
        return false;
    }
    uint8_t* planes[3] = {buffer->pY, buffer->pU, buffer->pV};
    const int strides[3] = {buffer->nStrideY, buffer->nStrideU, buffer->nStrideV};
    const int lines[3] = {buffer->nLinesY, buffer->nLinesU, buffer->nLinesV};
    for (int p = 0; p < 3; ++p) {
        // Chroma sizes round up, so a width of 1919 gives 960 chroma bytes and the last odd column
        // keeps its colour.
        const int width = p == 0 ? picture->width : (picture->width + 1) / 2;
        const int height = p == 0 ? picture->height : (picture->height + 1) / 2;
        // Never past either side: the rows both hold, the bytes both lines hold.
        const int rows = std::max(0, std::min(height, lines[p]));
        // A negative line size becomes 0 here; converted to size_t it would turn into a huge copy.
        const int bytes = std::max(0, std::min(std::min(picture->linesize[p], strides[p]), width));
        for (int y = 0; y < rows; ++y) {
            std::memcpy(planes[p] + size_t(y) * size_t(strides[p]),
                        picture->data[p] + size_t(y) * size_t(picture->linesize[p]), size_t(bytes));
        }
        // The output points at the caller's buffer, so it outlives the codec's frame. The sizes
        // are those really copied, which may be smaller than the picture.
        out->pPlane[p] = planes[p];
        out->nStride[p] = strides[p];
        out->nWidth[p] = bytes;
        out->nHeight[p] = rows;
    }
    out->nBitDepth = 8;
    return true;
}

int FFmpegDecoder::Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
{
    if (m_pCtx == nullptr || input == nullptr || out == nullptr || input->pOutBuffer == nullptr ||
        input->pData == nullptr || input->nDataLen <= 0) {
        return -1;
    }
    // Set first, so that the later returns without a picture leave the type saying so.
    out->nFrameType = kPictureNone;
    av_frame_unref(m_pFrame);
    if (!avcodec_is_open(m_pCtx)) {
        if (frame != nullptr && !m_bExtraSet) {
            std::memcpy(m_extra, FrameCodecExtra(*frame), 4);
            // libavcodec wants this block from its own allocator with zeroed padding behind it.
            // The context then owns it and frees it.
            m_pCtx->extradata = static_cast<uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
            if (m_pCtx->extradata != nullptr) {
                std::memcpy(m_pCtx->extradata, m_extra, 4);
                m_pCtx->extradata_size = 4;
            }
            // Keeps a retry after a failed open from allocating the block again over the first
            // one.
            m_bExtraSet = true;
        }
        if (avcodec_open2(m_pCtx, m_pCtx->codec, nullptr) < 0) {
            SF_LOG(2, "Could not open codec.\n");
            return -1;
        }
    }
    if (m_bDraining) {
        // A drained codec accepts no more packets until it is flushed.
        avcodec_flush_buffers(m_pCtx);
        m_bDraining = false;
    }
    m_pPacket->data = const_cast<uint8_t*>(input->pData);
    m_pPacket->size = input->nDataLen;
    int r = avcodec_send_packet(m_pCtx, m_pPacket);
    // The packet only borrowed the input bytes; libavcodec has taken its own copy, so the caller's
    // pointer is dropped at once.
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    if (r < 0 && r != AVERROR(EAGAIN)) {
        return -1;
    }
    r = avcodec_receive_frame(m_pCtx, m_pFrame);
    // The codec needs more input before it can give a picture. That is no error, so the data
    // counts as consumed.
    if (r == AVERROR(EAGAIN)) {
        return input->nDataLen;
    }
    if (r < 0) {
        return -1;
    }
    SF_REF_FRAME* buffer = input->pOutBuffer;
    const bool copied = CopyInto(m_pFrame, buffer, out);
    av_frame_unref(m_pFrame);
    // A picture in an unsupported format is skipped and the stream goes on: the length is returned
    // with no picture.
    if (!copied) {
        return input->nDataLen;
    }
    if (buffer->pState != nullptr) {
        // Stored after the planes are filled, with release order, so a thread that reads this 0
        // with acquire order sees the finished picture.
        std::atomic_ref<int32_t>(*buffer->pState).store(0, std::memory_order_release);
    }
    out->nBufIndex = buffer->nIndex;
    out->nFrameType = kPictureMemory;
    return input->nDataLen;
}

int FFmpegDecoder::QueryInterface(int type, void** out)
{
    if (type == VDEC_IF_GET_FRAME && out != nullptr) {
        *out = static_cast<IDecodeGetFrame*>(this);
    }
    return 0;
}

int FFmpegDecoder::DecodeGetFrame(SF_YUV_FRAME* out, int /*reserved*/)
{
    if (m_pCtx == nullptr || out == nullptr || !avcodec_is_open(m_pCtx)) {
        return -1;
    }
    out->nFrameType = kPictureNone;
    av_frame_unref(m_pFrame);
    // The empty packet that starts draining is sent once; further calls only fetch the remaining
    // pictures.
    if (!m_bDraining) {
        m_bDraining = true;
        avcodec_send_packet(m_pCtx, nullptr);
    }
    if (avcodec_receive_frame(m_pCtx, m_pFrame) < 0) {
        return -1;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(m_pFrame->format));
    if (desc == nullptr || desc->nb_components != 3 || desc->comp[0].depth != 8) {
        return -1;
    }
    for (int p = 0; p < 3; ++p) {
        out->pPlane[p] = m_pFrame->data[p];
        out->nStride[p] = m_pFrame->linesize[p];
        // Negating around the shift rounds up: for width 1919 and shift 1, -1919 >> 1 is -960,
        // giving 960. Since nothing is copied, other chroma layouts such as 4:2:2 pass here.
        out->nWidth[p] = p == 0 ? m_pFrame->width : -((-m_pFrame->width) >> desc->log2_chroma_w);
        out->nHeight[p] = p == 0 ? m_pFrame->height : -((-m_pFrame->height) >> desc->log2_chroma_h);
    }
    out->nBitDepth = 8;
    out->nBufIndex = 0;
    out->nFrameType = kPictureMemory;
    return 0;
}

int FFmpegDecoder::Close()
{
    // Each of these calls also sets its pointer to null, so closing twice, or closing and then
    // destroying, frees nothing again.
    avcodec_free_context(&m_pCtx);
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
    return 1;
}

} // namespace klplay
