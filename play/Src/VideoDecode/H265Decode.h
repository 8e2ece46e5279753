// H.265 software decoding through the H.265 codec API.
#pragma once

#include "VideoDecode/Hevc_api.h"
#include "VideoDecode/IVideoDecode.h"

namespace klplay {

// Software H.265 decoder that keeps one codec handle and its thread count. Open must succeed
// before Decode or DecodeGetFrame, which answer -1 without a handle.
class H265VideoDecoder : public IVideoDecode, public IDecodeGetFrame {
public:
    H265VideoDecoder() = default;
    ~H265VideoDecoder() override;

    int SetInt32(int key, int32_t value) override;
    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
    int Close() override;
    int QueryInterface(int type, void** out) override;
    int GetThreadNum() override { return m_nThreadNum; }
    int DecodeGetFrame(SF_YUV_FRAME* out, int reserved) override;

private:
    const HEVC_API_TABLE* m_pApi = nullptr;
    void* m_hHandle = nullptr;
    // 0 means not chosen yet; Open replaces it with the count in use, which stays set after Close.
    int m_nThreadNum = 0;
    int m_bFirstDecode = 1;
    int m_nBitDepth = 8;
};

} // namespace klplay
