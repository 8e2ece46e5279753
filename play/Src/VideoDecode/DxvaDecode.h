// Hardware H.264 and H.265 decoding through the platform-video companion library.
#pragma once

#include "VideoDecode/HwDecodeApi.h"
#include "VideoDecode/IVideoDecode.h"

namespace klplay {

// Usable only when the three pointers are set; LoadDXVA2Library refuses a table that lacks one.
struct DXVA_API_TABLE {
    HWDXVA_INIT_FN init;
    HWDXVA_CREATE_FN create;
    HWDXVA_RELEASE_FN release;
};

// 1 when the library is loaded with its three entry points, else -1 (tried again at the
// next call).
int LoadDXVA2Library();
// Null until a load has succeeded. The pointer refers to the shared table, not to a copy.
const DXVA_API_TABLE* DxvaApi();
// Tests bind a table of their own; null goes back to loading the library.
void SetDxvaApiSource(const DXVA_API_TABLE* source);

// Owns one library decoder from Open until Close or destruction. Without a shared device
// m_pPresent stays null, and the calls that need it answer -1, or 0 for IsBufferBusy.
class CDxvaDecode : public IVideoDecode,
                    public IReleaseBuffer,
                    public IPresent,
                    public IDecodeGetFrame,
                    public IThrowFrame,
                    public ISetLockCloseHW {
public:
    explicit CDxvaDecode(void* sharedDevice) : m_pDevice(sharedDevice) {}
    ~CDxvaDecode() override;

    int SetInt32(int key, int32_t value) override;
    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
    int Close() override;
    int QueryInterface(int type, void** out) override;

    int ReleaseBuffer(SF_YUV_FRAME* picture) override;
    int GetFreeBuffer(SF_YUV_FRAME* target) override;
    int UnlockGPUBuffer(SF_YUV_FRAME* target) override;
    int LockGPUBuffer(SF_YUV_FRAME* target) override;
    int IsBufferBusy() override;

    int PresentMain(SF_YUV_FRAME* picture, const SF_RECT* source) override;
    int PresentSecond(SF_YUV_FRAME* picture, const SF_RECT* source) override;
    int SetSecondWindow(PLAY_HWND* window) override;
    int CopyToMemory(SF_YUV_FRAME* picture) override;
    int SetRenderCallback(ISFVideoRenderCallback* callback, int region) override;
    int SetColor(int brightness, int contrast, int saturation, int hue) override;

    int DecodeGetFrame(SF_YUV_FRAME* out, int reserved) override;

    int SetThrowFrameMode(int level) override;
    int CanThrowFrame() override;
    int SetThrowFrameFlag(int flag) override;
    int SetLockClose(int flag) override;

private:
    // Turns the library's 0 for success into 1 and its other codes into 0, so 0 gives 1 and -11
    // gives 0.
    int Done(int r) const { return m_pPresent == nullptr ? -1 : (r == 0 ? 1 : 0); }

    // Borrowed from the creator and not released here.
    void* m_pDevice;
    HWDXVA_DECODER* m_pDecoder = nullptr;
    // Both interfaces belong to m_pDecoder and must not be used after it is released.
    HWDXVA_DECODE_IF* m_pDecode = nullptr;
    HWDXVA_PRESENT_IF* m_pPresent = nullptr;
    int m_nThrowMode = 1;
    int m_nThrowFlag = 0;
    // Direction, hint, lock-close flag, stream mode and surface count reach the library only
    // through Open.
    int m_nReverse = 0;
    int m_nHint = 0;
    int m_nLockClose = 0;
    int m_nStreamMode = 0;
    int m_nSurfaces = 5;
};

} // namespace klplay
