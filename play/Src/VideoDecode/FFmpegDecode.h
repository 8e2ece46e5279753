// Decoding of the other stream types through libavcodec, copied into the input's
// picture buffer.
#pragma once

#include "VideoDecode/IVideoDecode.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace klplay {

// The libavcodec codec id for an encode type, 0 (AV_CODEC_ID_NONE) when none.
int FFmpegCodecId(int encodeType);

// Pictures a codec holds back at the end of a stream are drained (DecodeGetFrame) into
// the codec's own memory, valid until the next call.
class FFmpegDecoder : public IVideoDecode, public IDecodeGetFrame {
public:
    FFmpegDecoder() = default;
    ~FFmpegDecoder() override;

    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
    int Close() override;
    int QueryInterface(int type, void** out) override;
    int DecodeGetFrame(SF_YUV_FRAME* out, int reserved) override;

private:
    bool CopyInto(const AVFrame* picture, SF_REF_FRAME* buffer, SF_YUV_FRAME* out);

    AVCodecContext* m_pCtx = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pFrame = nullptr;
    bool m_bDraining = false;
    int m_nEncodeType = 0;
    uint8_t m_extra[4] = {0, 0, 0, 0};
    bool m_bExtraSet = false;
};

} // namespace klplay
