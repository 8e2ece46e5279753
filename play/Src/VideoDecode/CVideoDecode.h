// The per-port video decode front: makes and opens a decoder suited to each stream,
// fetches picture buffers, falls back from hardware to software decoding, keeps the
// port's decode settings and forwards the optional decoder interfaces safely.
#pragma once

#include "SF_Platform/CSFMutex.h"
#include "VideoDecode/CPictureFormatProbe.h"
#include "VideoDecode/IVideoDecode.h"

#include <atomic>
#include <cstdint>

namespace klplay {

class CVideoDecode : public IDecodeRender, public IVideoDecodeFront {
public:
    // How decoders are made and hardware libraries probed; replaceable for tests.
    struct Hooks {
        IVideoDecode* (*create)(int encodeType, int engine, void* sharedDevice, void* user);
        // Non-zero when the engine's library is present (and initialises, for 2).
        int (*probeEngine)(int engine, void* user);
        void* user;
    };
    static Hooks DefaultHooks();

    explicit CVideoDecode(int port = 0);
    CVideoDecode(int port, const Hooks& hooks);
    ~CVideoDecode() override;
    CVideoDecode(const CVideoDecode&) = delete;
    CVideoDecode& operator=(const CVideoDecode&) = delete;

    // IDecodeRender
    int PresentMain(SF_YUV_FRAME* picture, const SF_RECT* source) override;
    int PresentSecond(SF_YUV_FRAME* picture, const SF_RECT* source) override;
    int SetSecondWindow(PLAY_HWND* window) override;
    int SetRenderCallback(ISFVideoRenderCallback* callback, int region) override;

    // Property
    int SetInt32(int key, int32_t value) override;
    int GetInt32(int key, int32_t* value) override;

    // IVideoDecodeFront
    IDecodeRender* GetDecodeRender() override { return this; }
    void SetRefFrameGetter(IGetRefFrame* getter) override { m_pRefGetter = getter; }
    void SetDecInfoCallback(ISFDecInfoCallback* callback) override { m_pExtReceiver = callback; }
    void SetListener(IVideoDecodeListener* listener) override { m_pListener = listener; }
    void SetWindow(PLAY_HWND /*window*/) override {}
    int DecodeBegin(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* picture) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* picture) override;
    int GetFrame(SF_YUV_FRAME* picture, int flag) override;
    int ChooseEngine(const SF_FRAME_INFO* frame) override;
    int CountGOP(const SF_FRAME_INFO* frame) override;
    void Reset() override;
    void Close() override;
    int GetDecodeEngine() override { return m_nEngine; }
    int GetDecodeType() override { return m_nDecodeType.load(); }
    int GetThreadNum() override { return m_nThreadNum.load(); }
    int Present(SF_YUV_FRAME* picture) override;
    int GetFreeBuffer(SF_YUV_FRAME* target) override;
    int LockGPUBuffer(SF_YUV_FRAME* target) override;
    int UnlockGPUBuffer(SF_YUV_FRAME* target) override;
    int IsBufferBusy() override;
    int ReleaseBuffer(SF_YUV_FRAME* picture, int flag) override;
    int SetDecodeKey(const uint8_t* key, int length) override;
    void SetStreamMode(int mode) override { m_nStreamMode = mode; }
    int SetColor(int brightness, int contrast, int saturation, int hue) override;
    int SetDisplayBuf(int count) override
    {
        CSFAutoMutexLock lock(m_lock); // read while the reading thread makes a decoder
        m_nDisplayBufCount = count;
        return 1;
    }
    int SetThrowFrameMode(int level) override;
    int SetThrowFrameFlag(int flag) override;
    int CanThrowFrame() override;

    // Other state the graph and tests read.
    int GetPort() const { return m_nPort; }
    int GetRequestedEngine() const { return m_nRequestedEngine; }
    int GetAllocatePlanes() const { return m_nAllocatePlanes; }
    int GetGopMax() const { return m_nGopMax; }
    bool HasDecoder() const { return m_pDecoder != nullptr; }
    // The picture format the open decoder was chosen for (from the stream's own
    // parameter sets where it declares them).
    const PICTURE_FORMAT& GetPictureFormat() const { return m_format; }
    void SetSharedDevice(void* device) { m_pSharedDevice = device; }

private:
    int CreateDecode(const SF_FRAME_INFO* frame);
    bool FrameMatches(const SF_FRAME_INFO* frame) const;
    // The format a key frame declares; false when it declares one that cannot be shown.
    bool TakePictureFormat(const SF_FRAME_INFO* frame, const VIDEO_DECODE_INPUT* input);
    template <class T> T* Side(int type) const;
    void CloseLocked();

    int m_nPort;
    Hooks m_hooks;
    IGetRefFrame* m_pRefGetter = nullptr;
    ISFDecInfoCallback* m_pExtReceiver = nullptr;
    IVideoDecode* m_pDecoder = nullptr;
    IVideoDecodeListener* m_pListener = nullptr;
    VIDEO_DECODE_OPEN_PARAM m_open{};
    // The frame record's own bit-depth byte at the open (m_open holds the depth in use).
    int m_nOpenFrameBitDepth = 0;
    CPictureFormatProbe m_probe;
    PICTURE_FORMAT m_format;
    bool m_bFormatDeclared = false;
    bool m_bUnshownLogged = false;
    int m_nSvcLayer = 0;
    // Set by the API thread (under m_lock), read and narrowed by the decoding thread.
    std::atomic<int> m_nEngine{DECODE_SW};
    std::atomic<int> m_nRequestedEngine{DECODE_SW};
    int m_nOpenSubType = 0;
    int m_nAllocatePlanes = 1;
    std::atomic<int> m_nThreadNum{0}; // written under m_lock, read without it by the graph
    int m_nStrategy = 0;
    uint8_t* m_pDecodeKey = nullptr;
    int m_nKeyLen = 0;
    void* m_pSharedDevice = nullptr;
    CSFMutex m_lock;
    // Set by the API thread, read by the decoding thread.
    std::atomic<int> m_nReverse{0};
    std::atomic<int> m_nResetPending{0};
    std::atomic<int> m_nDecodeType{2};  // read by the play timer without the lock
    int m_nGopCount = 0;
    int m_nGopMax = 0;
    struct RenderCallback {
        ISFVideoRenderCallback* callback;
        int region;
    };
    RenderCallback m_renderCallbacks[64]{};
    int m_nStreamMode = 0;
    int m_nDisplayBufCount = 5;
};

} // namespace klplay
