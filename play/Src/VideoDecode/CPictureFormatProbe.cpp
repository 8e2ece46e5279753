/*
 * Feeds an H.264 or H.265 access unit to libavcodec's parser, without opening a decoder, and reads
 * bit depth and chroma layout off the pixel format the parser reports. Probe binds the parser on
 * first use and again when the codec changes; between calls it stays, and with it the parameter
 * sets it has read.
 */
#include "VideoDecode/CPictureFormatProbe.h"

#include "Common/FrameTypes.h"
#include "VideoDecode/IVideoDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>
#include <cstring>

namespace klplay {

CPictureFormatProbe::~CPictureFormatProbe()
{
    Reset();
}

void CPictureFormatProbe::Reset()
{
    if (m_pParser != nullptr) {
        av_parser_close(m_pParser);
        m_pParser = nullptr;
    }
    // Accepts a null context and leaves the pointer null, so Reset can run twice or after a
    // half-failed Bind.
    avcodec_free_context(&m_pCtx);
    m_nCodecId = 0;
}

bool CPictureFormatProbe::Bind(int codecId)
{
    // Keeping the parser for the same codec is what preserves earlier parameter sets; a codec
    // change discards them.
    if (m_pParser != nullptr && m_nCodecId == codecId) {
        return true;
    }
    Reset();
    m_pParser = av_parser_init(codecId);
    m_pCtx = avcodec_alloc_context3(nullptr);
    if (m_pParser == nullptr || m_pCtx == nullptr) {
        Reset();
        return false;
    }
    m_pCtx->codec_type = AVMEDIA_TYPE_VIDEO;
    m_pCtx->codec_id = AVCodecID(codecId);
    // Each call is one whole access unit: nothing is held back for the next.
    m_pParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    m_nCodecId = codecId;
    return true;
}

bool CPictureFormatProbe::Probe(int encodeType, const uint8_t* data, int length, PICTURE_FORMAT* out)
{
    if (data == nullptr || length <= 0 || out == nullptr || !IsH26xEncodeType(encodeType)) {
        return false;
    }
    if (!Bind(encodeType == VIDEO_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264)) {
        return false;
    }
    // The parser reads up to its padding beyond the end.
    m_padded.assign(data, data + length);
    m_padded.resize(size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // Cleared first so that a unit declaring nothing yields no descriptor below, instead of the
    // previous unit's format.
    m_pParser->format = AV_PIX_FMT_NONE;
    uint8_t* unit = nullptr;
    int unitSize = 0;
    av_parser_parse2(m_pParser, m_pCtx, &unit, &unitSize, m_padded.data(), length, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(m_pParser->format));
    if (d == nullptr || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL))) {
        return false;
    }
    // Written only on success. For yuv422p10 this gives depth 10, 3 planes and shifts 1 and 0.
    out->nBitDepth = d->comp[0].depth;
    out->nPlanes = d->nb_components;
    out->nChromaShiftW = d->log2_chroma_w;
    out->nChromaShiftH = d->log2_chroma_h;
    return true;
}

const char* PictureFormatName(const PICTURE_FORMAT& f, char* text, int size)
{
    if (f.nPlanes == 1) {
        std::snprintf(text, size_t(size), "gray%d", f.nBitDepth);
    } else {
        // Shifts 0,0 give 444, 1,0 give 422 and 1,1 give 420.
        const char* chroma = f.nChromaShiftW == 0 ? "444" : (f.nChromaShiftH == 0 ? "422" : "420");
        std::snprintf(text, size_t(size), "yuv%sp%d", chroma, f.nBitDepth);
    }
    return text;
}

} // namespace klplay
