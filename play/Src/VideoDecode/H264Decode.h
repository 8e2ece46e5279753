// H.264 software decoding through the H.264 codec API, straight into picture buffers.
#pragma once

#include "VideoDecode/IVideoDecode.h"
#include "VideoDecode/h264api.h"

namespace klplay {

// The thread count both H.26x decoders choose from the picture area (0: none chosen).
int ChooseDecodeThreads(int width, int height, int frameRate);

class H264VideoDecoder : public IVideoDecode, public IDecodeGetFrame {
public:
    H264VideoDecoder() = default;
    ~H264VideoDecoder() override;

    int SetInt32(int key, int32_t value) override;
    int SetCallBack(int key, void* callback, void* reserved) override;
    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
    int Close() override;
    int QueryInterface(int type, void** out) override;
    int GetThreadNum() override { return m_nThreadNum; }
    int DecodeGetFrame(SF_YUV_FRAME* out, int reserved) override;

private:
    const H264_API_TABLE* m_pApi = nullptr;
    void* m_hHandle = nullptr;
    int m_nThreadNum = 0;
    int m_nStrategy = 0;
    void* m_pExtReceiver = nullptr;
    int m_bFirstDecode = 1;
};

} // namespace klplay
