// Hardware H.264 decoding through the vendor's companion library; pictures stay on its
// surfaces and are shown and given back through it.
#pragma once

#include "VideoDecode/HwDecodeApi.h"
#include "VideoDecode/IVideoDecode.h"

namespace klplay {

// Declares the vendor library's function table and the decoder built on it. A caller obtains the
// side interfaces through QueryInterface and uses them to show pictures or return their surfaces
// while the decoder is open. The calls for a second window, memory copies, render callbacks and
// colour are stubs with fixed results, and DecodeGetFrame answers -1, so no delayed picture is
// handed out.
struct MSDK_API_TABLE {
    MEDIA_OPEN_FN open;
    MEDIA_DECODE_FN decode;
    MEDIA_CLOSE_FN close;
    MEDIA_PRESENT_FN present;
    MEDIA_THROWFRAME_FN throwFrame;
};

const MSDK_API_TABLE* LoadMSDKLibrary();
void SetMsdkApiSource(const MSDK_API_TABLE* source);

class H264IntelDecoder : public IVideoDecode, public IReleaseBuffer, public IPresent, public IDecodeGetFrame {
public:
    // The device is only kept here; it reaches the vendor library at the first Decode, and this
    // class does not release it.
    explicit H264IntelDecoder(void* sharedDevice) : m_pDevice(sharedDevice) {}
    ~H264IntelDecoder() override;

    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
    int Close() override;
    int QueryInterface(int type, void** out) override;

    int ReleaseBuffer(SF_YUV_FRAME* picture) override;
    int PresentMain(SF_YUV_FRAME* picture, const SF_RECT* source) override;
    int PresentSecond(SF_YUV_FRAME*, const SF_RECT*) override { return 1; }
    int SetSecondWindow(PLAY_HWND*) override { return 1; }
    int CopyToMemory(SF_YUV_FRAME*) override { return 0; }
    int SetRenderCallback(ISFVideoRenderCallback*, int) override { return 0; }
    int SetColor(int, int, int, int) override { return 0; }
    int DecodeGetFrame(SF_YUV_FRAME*, int) override { return -1; }

private:
    const MSDK_API_TABLE* m_pApi = nullptr;
    void* m_pDevice;
    // Null until the first Decode has opened the library, and again after Close.
    void* m_hHandle = nullptr;
};

} // namespace klplay
