// Motion JPEG decoding over the library's JPEG decoder, straight into the input's
// picture buffer.
#pragma once

#include "VideoDecode/IVideoDecode.h"

#include "jpegdec.h"

namespace klplay {

struct MJPEG_API_TABLE {
    void (*Init)(void*);
    void* (*Open)(const MJPEG_OpenParam*);
    int (*Decode)(void*, const MJPEG_InputData*, MJPEG_OutputFrame*);
    void (*Close)(void*);
};

const MJPEG_API_TABLE* LoadMjpegLibrary();
void SetMjpegApiSource(const MJPEG_API_TABLE* source);

class MjpegDecode : public IVideoDecode {
public:
    MjpegDecode() = default;
    ~MjpegDecode() override;

    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
    int Close() override;

private:
    const MJPEG_API_TABLE* m_pApi = nullptr;
    void* m_hHandle = nullptr;
};

} // namespace klplay
