// A port's picture processing: the fixed chain every decoded in-memory picture passes before
// it is queued (source thread), the image algorithms run on shown pictures (play timer
// thread), the algorithm slots, the mosaic, the text overlay settings and privacy recovery
// (API thread). It owns the algorithm holders, the overlays and the privacy decoder; it asks
// the graph for the fronts and the stream's size, rotation and colour values.
#pragma once

#include "PlayGraph/CGraphOverlay.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFMutex.h"

#include <atomic>
#include <memory>

namespace klplay {

class CPlayGraph;

class CGraphProcessChain {
public:
    explicit CGraphProcessChain(CPlayGraph& graph);
    ~CGraphProcessChain();
    CGraphProcessChain(const CGraphProcessChain&) = delete;
    CGraphProcessChain& operator=(const CGraphProcessChain&) = delete;

    // ---- decoded and shown pictures ----
    // The first step of the chain, on a picture just decoded from `input` (`taken` bytes
    // of it used): a frame of two fields gave its first field; the second is decoded and
    // woven in. 0 nothing to do, 1 *picture replaced, -1 failure.
    int WeaveFields(SF_FRAME_INFO* frame, const VIDEO_DECODE_INPUT* input, int taken, SF_YUV_FRAME* picture);
    // The rest of the chain before the picture is queued: 0, or -n when step n failed
    // (the picture is then released and gone).
    int ProcessPicture(SF_FRAME_INFO* frame, SF_YUV_FRAME* picture);
    // Runs the started algorithms on a shown picture and renders it in region 0 (and the
    // fisheye second view in region 16); shown[0] and shown[1] get what was rendered.
    // The number of views rendered (0 for a hardware picture rendered unprocessed).
    int PresentPicture(SF_YUV_FRAME* picture, const SF_FRAME_INFO* frame, SF_YUV_FRAME shown[2]);

    // ---- algorithm slots of the main holder: 1 on success, 0 on failure ----
    int StartDeHaze();
    int SetDehazeParams(int lightValue, int lightOn, int autoRun);
    int StopDeHaze();
    int StartSharpening(void* parameters, void* extra);
    int StopSharpening();
    int StartIVSE();
    int SetIVSEParams(void* parameters, void* extra);
    int StopIVSE();
    int StartStabilization();
    int StopStabilization();
    int StartFisheye();
    // maxOutput: width then height, or null for 1280 x 1024.
    int StartFisheyeEx(int startType, int funcType, void* channels, int channelCount, const int* maxOutput);
    int OptFisheyeParams(int operation, void* parameters);
    int FisheyeEptzUpdate(void* parameters, int secondRegion);
    int FisheyeSecondRegion(PLAY_HWND window, void* parameters, int enable);
    int StopFisheye();
    // The holder's raw answer for a started mode (0 success); 1 for mode 0.
    int SplitProc(int mode);
    int SplitProcUpdate(void* area);
    int StartMosaic(int type, void* value, void* user);
    int StopMosaic();

    // ---- text overlays: the 276-byte record, or the extended form's three values ----
    int SetYUVOSDInfo(const void* info);
    int SetYUVOSDInfoEx(const void* info);

    // ---- privacy recovery ----
    int SetPrivacyRecover(int mode);
    int GetPrivacyRecover() const { return m_nPrivacyRecover.load(); }
    // Once on, frames that carry privacy streams go through the recovery decoder.
    bool IsPrivacyRecoverEver() const { return m_bPrivacyRecoverEver.load() != 0; }
    // A stop: the mode is off and forgotten.
    void ResetPrivacyRecover();
    // The recovery decoder, made on first use by the source thread, which alone uses it.
    IPrivateRecoverFront* PrivacyRecover();
    // The source ended: the decoder closes (it stays for the next start).
    void ClosePrivacyRecover();
    // The graph goes: the decoder goes before the play method that feeds it buffers.
    void ReleasePrivacyRecover() { m_pPrivacy.reset(); }

private:
    // A chain step on the picture `in`: 1 with its picture in `out`, 0 when it left the
    // picture, -1 on failure.
    using Step = int (CGraphProcessChain::*)(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out);
    static const Step kChain[8];
    static constexpr int kFirstChainStep = 2;

    int WeaveLines(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out);
    int Rotate(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out);
    int StretchLuma(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out);
    int AdjustColour(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out);
    int CallerMosaic(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out);
    int ScaleDown(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out);
    int DrawTexts(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out);
    int PaintItems(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out);

    int GetProcessBuffer(const SF_YUV_FRAME* like, int width, int height, int lumaStride, int chromaStride,
                         SF_YUV_FRAME* out);
    // A buffer laid out as `in`.
    int GetSameLayoutBuffer(const SF_YUV_FRAME* in, SF_YUV_FRAME* out);
    void UpdateAlgorithmSize(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture);
    void ApplyRotationSetting(const SF_FRAME_INFO* frame);
    IVideoAlgorithmFront* MainAlgorithm();
    int StartFisheyeIn(IVideoAlgorithmFront* holder, void* channels, int channelCount, const int* maxOutput);
    int RunAlgorithms(IVideoAlgorithmFront* holder, SF_YUV_FRAME* in, SF_YUV_FRAME* out, int frameNumber,
                      bool main);

    CPlayGraph& m_graph;

    // The algorithm holders: made on first use under the lock, read without it.
    CSFMutex m_algorithmLock;
    std::unique_ptr<IVideoAlgorithmFront> m_pAlgorithm;
    std::unique_ptr<IVideoAlgorithmFront> m_pAlgorithmSecond;
    std::atomic<IVideoAlgorithmFront*> m_pMainHolder{nullptr};
    std::atomic<IVideoAlgorithmFront*> m_pSecondHolder{nullptr};
    std::atomic<int> m_bDehazeStopped{0};
    std::atomic<int> m_nFisheyeStartType{0};
    std::atomic<int> m_nFisheyeFuncType{0};
    std::atomic<int> m_nFisheyeOutWidth{0};
    std::atomic<int> m_nFisheyeOutHeight{0};

    // The caller's mosaic function (type 2), read by the chain under its lock.
    std::atomic<int> m_nMosaicType{0};
    CSFMutex m_mosaicLock;
    void* m_pMosaicCallback = nullptr;
    void* m_pMosaicUser = nullptr;

    // The overlay settings (API thread) and the overlays drawn by the chain (source thread).
    CSFMutex m_osdLock;
    uint8_t m_osdInfo[276] = {};
    void* m_osdEx[3] = {};
    int m_bOsdEx = 0;
    int m_nOsdChanged = 0;
    std::unique_ptr<CGraphOverlay> m_pOverlay;

    std::atomic<int> m_nPrivacyRecover{0};
    std::atomic<int> m_bPrivacyRecoverEver{0};
    std::unique_ptr<IPrivateRecoverFront> m_pPrivacy;
};

} // namespace klplay
