// The exported functions that change one setting of a port: sound, callbacks, display,
// stream pacing and decoding, and generic access to the graph's settings by key.
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "SF_Platform/SFLastError.h"
#include "klplay/PlayAPI.h"
#include "portmanager/CPortCall.h"

#include <memory>
#include <mutex>

using namespace klplay;

namespace {

// WithGraph without the port lock (view transforms and stereo settings of the render).
template <class Op>
auto WithGraphUnlocked(int port, Op op, decltype(op(static_cast<CPlayGraph*>(nullptr))) fail = 0)
{
    if (BadPort(port)) {
        return fail;
    }
    std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port);
    return graph ? op(graph.get()) : fail;
}

int Register(int port, int key, void* function, void* user)
{
    return WithGraph(port, [&](CPlayGraph* g) { return g->SetCallBack(key, function, user); });
}

// The process-wide audio capture object.
IAudioRecorderFront* AudioRecorder()
{
    static std::unique_ptr<IAudioRecorderFront> recorder(CPlayFrontFactory::CreateAudioRecorder());
    return recorder.get();
}

double g_captureGain = 1.0;
std::mutex g_captureLock;

} // namespace

extern "C" {

// ---- sound ----

int PLAY_StopSound(void)
{
    SF_LOG(5, "Enter PLAY_StopSound.\n");
    if (g_PortMgr.IsShareSoundMode()) {
        SFSetLastError(kErrorSoundMode);
        SF_LOG(2, "now is sharesound mode.\n");
        return 0;
    }
    const int port = g_PortMgr.GetSoundPort();
    if (port < 0 || port >= CPortMgr::kPorts) {
        SFSetLastError(kErrorPortRange);
        return 0;
    }
    return WithGraph(port, [&](CPlayGraph* g) {
        g_PortMgr.SetSoundPort(-1);
        return g->StopSound();
    });
}

int PLAY_PlaySound(int nPort)
{
    SF_LOG(5, "Enter PLAY_PlaySound.port:%d\n", nPort);
    if (BadPort(nPort)) {
        return 0;
    }
    if (g_PortMgr.IsShareSoundMode()) {
        SFSetLastError(kErrorSoundMode);
        SF_LOG(2, "now is sharesound mode.\n");
        return 0;
    }
    if (g_PortMgr.GetSoundPort() != -1) {
        PLAY_StopSound();
    } else {
        SFSetLastError(kErrorPortRange);
    }
    return WithGraph(nPort, [&](CPlayGraph* g) {
        g_PortMgr.SetSoundPort(nPort);
        return g->PlaySound();
    });
}

int PLAY_PlaySoundShare(int nPort)
{
    SF_LOG(5, "Enter PLAY_PlaySoundShare.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        if (g_PortMgr.IsSoundMode()) {
            SFSetLastError(kErrorSoundMode);
            SF_LOG(2, "now is sound mode.\n");
            return 0;
        }
        if (g_PortMgr.IsShareSoundPort(nPort)) {
            SF_LOG(4, "port is already included.port:%d\n", nPort);
            SFSetLastError(kErrorSoundShared);
            return 1;
        }
        if (!g->PlaySound()) {
            return 0;
        }
        if (!g_PortMgr.AddShareSoundPort(nPort)) {
            g->StopSound();
            SFSetLastError(kErrorNoMemory);
            return 0;
        }
        return 1;
    });
}

int PLAY_StopSoundShare(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopSoundShare.port:%d\n", nPort);
    if (g_PortMgr.IsSoundMode()) {
        SFSetLastError(kErrorSoundMode);
        SF_LOG(2, "now is sound mode.\n");
        return 0;
    }
    if (BadPort(nPort)) {
        return 0;
    }
    if (!g_PortMgr.IsShareSoundPort(nPort)) {
        SFSetLastError(kErrorSoundNotShared);
        SF_LOG(2, "port is not included.port:%d\n", nPort);
        return 0;
    }
    return WithGraph(nPort, [&](CPlayGraph* g) {
        const int r = g->StopSound();
        if (r) {
            g_PortMgr.DelShareSoundPort(nPort);
        }
        return r;
    });
}

int PLAY_SetVolume(int nPort, uint32_t nVolume)
{
    SF_LOG(5, "Enter PLAY_SetVolume.port:%d,volume:%u\n", nPort, unsigned(uint16_t(nVolume)));
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetVolume(uint16_t(nVolume)); });
}

uint16_t PLAY_GetVolume(int nPort)
{
    return WithGraph(
        nPort, [&](CPlayGraph* g) { return g->GetVolume(); }, uint16_t(0));
}

int PLAY_AdjustWaveAudio(int nPort, int coefficient)
{
    SF_LOG(5, "Enter PLAY_AdjustWaveAudio.port:%d,coefficient:%d\n", nPort, coefficient);
    if (coefficient < -100 || coefficient > 100) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetDouble(kKeyAudioScaling, (coefficient + 100) / 100.0); });
}

int PLAY_SetAudioRenderScaling(int nPort, float ratio)
{
    return WithGraph(nPort, [&](CPlayGraph* g) {
        if (!(ratio > 0.0f)) {
            SFSetLastError(kErrorParameter);
            return 0;
        }
        return g->SetDouble(kKeyAudioScaling, double(ratio));
    });
}

int PLAY_GetAudioRenderScaling(int nPort, float* pRatio)
{
    return WithGraph(nPort, [&](CPlayGraph* g) {
        double gain = 0;
        const int r = g->GetDouble(kKeyAudioScaling, &gain);
        if (r == 1 && pRatio) {
            *pRatio = float(gain);
        }
        return r;
    });
}

int PLAY_ChooseAudio(int nPort, int channelID, int flag)
{
    // The render refuses a track outside 0..9 with its own error line.
    return WithGraph(nPort,
                     [&](CPlayGraph* g) { return g->GetAudioRender()->ChooseAudio(channelID, flag) == 1 ? 1 : 0; });
}

int PLAY_GetAudioChooseState(int nPort, int channelID, int* state)
{
    return WithGraph(nPort,
                     [&](CPlayGraph* g) { return g->GetAudioRender()->GetAudioChooseState(channelID, state) == 1 ? 1 : 0; });
}

int PLAY_GetAudioChannels(int nPort, int* channels)
{
    return WithGraph(nPort, [&](CPlayGraph* g) {
        if (channels) {
            *channels = g->GetAudioChannels();
        }
        return 1;
    });
}

int PLAY_EnableAudioChannel(int nPort, int chnNum, int enable)
{
    return WithGraph(nPort, [&](CPlayGraph* g) {
        if (chnNum < 0 || chnNum > 1) {
            SF_LOG(2, "nChnNum < 0 || nChnNum > 1\n");
            return 0;
        }
        g->GetAudioRender()->EnableAudioChannel(chnNum, enable);
        return 1;
    });
}

int PLAY_SetSEnhanceMode(int nPort, int mode)
{
    return WithGraph(nPort, [&](CPlayGraph* g) {
        if (mode < -1 || mode > 4) {
            return 0;
        }
        return g->GetAudioRender()->SetSEnhanceMode(mode) > 0 ? 1 : 0;
    });
}

int PLAY_SetAudioPlayMethod(int nPort, int clearTime)
{
    SF_LOG(5, "Enter PLAY_SetAudioPlayMethod.port:%d,clearTime:%d\n", nPort, clearTime);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetAudioPlayMethod(clearTime); });
}

int PLAY_OpenAudioRecord(PLAY_AUDIORECORD_CALLBACK pfnAudioRecord, int nBits, int nSamplesPerSec, int nLength,
                         int nEncodeType, void* pUser)
{
    SF_LOG(5, "Enter PLAY_OpenAudioRecord.\n");
    if (nLength < 320) {
        SF_LOG(2, "audio record length %d is invalid,cut length to %d.\n", nLength, 320);
        nLength = 320;
    } else if (nLength > 4096) {
        SF_LOG(2, "audio record length %d is invalid,cut length to %d\n", nLength, 4096);
        nLength = 4096;
    }
    IAudioRecorderFront* recorder = AudioRecorder();
    if (recorder == nullptr) {
        SFSetLastError(kErrorCreateCapture);
        return 0;
    }
    // The capture object answers 1 or 0 and leaves code 37 or 38 on a failure.
    const int r = recorder->Start(reinterpret_cast<void*>(pfnAudioRecord), 1, nBits, nSamplesPerSec, nLength,
                                  nEncodeType, pUser) == 1
                      ? 1
                      : 0;
    SF_LOG(5, "Leave PLAY_OpenAudioRecord. nRet:%d\n", r);
    return r;
}

int PLAY_CloseAudioRecord(void)
{
    SF_LOG(5, "Enter PLAY_CloseAudioRecord.\n");
    if (IAudioRecorderFront* recorder = AudioRecorder()) {
        recorder->Stop();
    }
    SF_LOG(5, "Leave PLAY_CloseAudioRecord.\n");
    return 1;
}

int PLAY_SpeechChange(int bStart, int nPitch, int bQuick)
{
    IAudioRecorderFront* recorder = AudioRecorder();
    return recorder && recorder->SpeechChange(bStart, nPitch, bQuick) == 0 ? 1 : 1;
}

int PLAY_SetAudioRecScaling(float ratio)
{
    if (!(ratio > 0.0f)) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_captureLock);
    g_captureGain = ratio;
    if (IAudioRecorderFront* recorder = AudioRecorder()) {
        recorder->SetGain(ratio);
    }
    return 1;
}

int PLAY_GetAudioRecScaling(float* pRatio)
{
    if (pRatio == nullptr) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_captureLock);
    *pRatio = float(g_captureGain);
    return 1;
}

// ---- callbacks ----

int PLAY_SetDecCallBack(int nPort, PLAY_DEC_CALLBACK pfnDec)
{
    SF_LOG(5, "Enter PLAY_SetDecCallBack.port:%d, DecCBFun:%p\n", nPort, reinterpret_cast<void*>(pfnDec));
    return Register(nPort, kCbDec, reinterpret_cast<void*>(pfnDec), nullptr);
}

int PLAY_SetDecCallBackEx(int nPort, PLAY_DEC_CALLBACK pfnCallBack, void* pUser)
{
    SF_LOG(5, "Enter PLAY_SetDecCallBackEx.port:%d, DecCBFun:%p\n", nPort, reinterpret_cast<void*>(pfnCallBack));
    return Register(nPort, kCbDec, reinterpret_cast<void*>(pfnCallBack), pUser);
}

#define KLPLAY_REGISTER(name, key, type)                                                                 \
    int name(int nPort, type pfnCallBack, void* pUser)                                                   \
    {                                                                                                    \
        SF_LOG(5, "Enter " #name ".port:%d, callback:%p\n", nPort, reinterpret_cast<void*>(pfnCallBack)); \
        return Register(nPort, key, reinterpret_cast<void*>(pfnCallBack), pUser);                        \
    }

KLPLAY_REGISTER(PLAY_SetDecodeCallBack, kCbDecode, PLAY_DECODE_CALLBACK)
KLPLAY_REGISTER(PLAY_SetDisplayCallBack, kCbDisplay, PLAY_DISPLAY_CALLBACK)
KLPLAY_REGISTER(PLAY_SetFileRefCallBack, kCbFileRef, PLAY_FILEREF_CALLBACK)
KLPLAY_REGISTER(PLAY_SetFileRefCallBackEx, kCbFileRefEx, PLAY_FILEREF_CALLBACK_EX)
KLPLAY_REGISTER(PLAY_SetFileEndCallBack, kCbFileEnd, PLAY_FILEEND_CALLBACK)
KLPLAY_REGISTER(PLAY_SetFileTimeDoneCallBack, kCbFileTimeDone, PLAY_FILETIMEDONE_CALLBACK)
KLPLAY_REGISTER(PLAY_SetAudioCallBack, kCbAudio, PLAY_AUDIO_CALLBACK)
KLPLAY_REGISTER(PLAY_SetEncTypeChangeCallBack, kCbEncTypeChange, PLAY_ENCCHANGE_CALLBACK)
KLPLAY_REGISTER(PLAY_SetEncTypeChangeCallBackEx, kCbEncTypeChangeEx, PLAY_ENCCHANGE_CALLBACK_EX)
KLPLAY_REGISTER(PLAY_SetDemuxCallBack, kCbDemux, PLAY_DEMUX_CALLBACK)
KLPLAY_REGISTER(PLAY_SetOSDInfoCallBack, kCbOsdInfo, PLAY_OSDINFO_CALLBACK)
KLPLAY_REGISTER(PLAY_SetWaterMarkCallBack, kCbWaterMark, PLAY_WATERMARK_CALLBACK)
KLPLAY_REGISTER(PLAY_SetWaterMarkCallBackEx, kCbWaterMarkEx, PLAY_WATERMARK_CALLBACK_EX)
KLPLAY_REGISTER(PLAY_SetVisibleDecCallBack, kCbVisibleDec, PLAY_DEC_CALLBACK)
KLPLAY_REGISTER(PLAY_SetVisibleDecodeCallBack, kCbVisibleDecode, PLAY_DECODE_CALLBACK)
KLPLAY_REGISTER(PLAY_SetIVSCallBack, kCbIvs, PLAY_IVS_CALLBACK)
KLPLAY_REGISTER(PLAY_SetAnalyzePositionCallback, kCbAnalyzePosition, PLAY_ANALYZEPOSITION_CALLBACK)
KLPLAY_REGISTER(PLAY_SetFishEyeInfoCallBack, kCbFishEyeInfo, PLAY_FISHEYEINFO_CALLBACK)
KLPLAY_REGISTER(PLAY_SetMultiFrameDecCallBack, kCbMultiFrameDec, PLAY_MULTIFRAMEDEC_CALLBACK)
KLPLAY_REGISTER(PLAY_SetDecInfoCallBack, kCbDecInfo, PLAY_DECINFO_CALLBACK)
KLPLAY_REGISTER(PLAY_SetFileIndexProgressCallBack, kCbIndexProgress, PLAY_INDEXPROGRESS_CALLBACK)
KLPLAY_REGISTER(PLAY_SetDigitalSignCallBack, kCbDigitalSign, PLAY_DIGITALSIGN_CALLBACK)
KLPLAY_REGISTER(PLAY_SetDoubleVisibleDecCallBack, kCbDoubleVisibleDec, PLAY_DOUBLEVISIBLEDEC_CALLBACK)
KLPLAY_REGISTER(PLAY_SetGPSCallBack, kCbGps, PLAY_GPS_CALLBACK)
KLPLAY_REGISTER(PLAY_SetMultiSensorCallBack, kCbMultiSensor, PLAY_MULTISENSOR_CALLBACK)
KLPLAY_REGISTER(PLAY_SetDataCallBack, kCbData, PLAY_DATA_CALLBACK)
KLPLAY_REGISTER(PLAY_Set264EncodeInfoCallBack, kCbEncodeInfo, PLAY_ENCODEINFO_CALLBACK)

#undef KLPLAY_REGISTER

int PLAY_SetSourceBufCallBack(int nPort, uint32_t nThreshold, PLAY_SOURCEBUF_CALLBACK pfnSourceBuf, void* pUser,
                              void* pReserved)
{
    SF_LOG(5, "Enter PLAY_SetSourceBufCallBack.port:%d,threshold:%u,reserved:%p\n", nPort, nThreshold, pReserved);
    return Register(nPort, kCbSourceBuf, reinterpret_cast<void*>(pfnSourceBuf), pUser);
}

int PLAY_RigisterDrawFun(int nPort, PLAY_DRAW_CALLBACK pfnCallBack, void* pUser)
{
    SF_LOG(5, "Enter PLAY_RigisterDrawFun.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        g->SetCallBack(kCbDraw, reinterpret_cast<void*>(pfnCallBack), pUser);
        return g->GetVideoRender()->SetVideoRenderCallback(pfnCallBack ? g->GetCallBackManager() : nullptr, 0) == 0
                   ? 1
                   : 0;
    });
}

int PLAY_RigisterDrawFunEx(int nPort, int nRegionNum, PLAY_DRAW_CALLBACK_EX pfnDraw, void* pUser)
{
    SF_LOG(5, "Enter PLAY_RigisterDrawFunEx.port:%d,region:%d\n", nPort, nRegionNum);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        if (nRegionNum < 0 || nRegionNum >= CCallBackManager::kRegions) {
            return 0;
        }
        g->SetCallBack(kCbDrawEx, reinterpret_cast<void*>(pfnDraw), pUser);
        g->GetCallBackManager()->EnableDrawRegion(nRegionNum, pfnDraw != nullptr);
        return g->GetVideoRender()->SetVideoRenderCallback(pfnDraw ? g->GetCallBackManager() : nullptr,
                                                           nRegionNum) == 0
                   ? 1
                   : 0;
    });
}

int PLAY_SetPercentCallBack(int nPort, int64_t nStart, int64_t nEnd, PLAY_PERCENT_CALLBACK pfnPercent, void* pUser)
{
    SF_LOG(5, "Enter PLAY_SetPercentCallBack %d, %d, %d\n", nPort, int(nStart), int(nEnd));
    return WithGraph(nPort, [&](CPlayGraph* g) {
        g->SetCallBack(kCbPercent, reinterpret_cast<void*>(pfnPercent), pUser);
        return g->SetPercentCallBack(uint32_t(nStart), uint32_t(nEnd));
    });
}

int PLAY_SetDecCBStream(int nPort, int nStream)
{
    SF_LOG(5, "Enter PLAY_SetDecCBStream.port:%d,stream:%d\n", nPort, nStream);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetInt32(kKeyDecodeStreams, nStream); });
}

int PLAY_SetFileEndMsg(int nPort, PLAY_HWND hWnd, uint32_t nMsg)
{
    SF_LOG(5, "Enter PLAY_SetFileEndMsg.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        g->GetCallBackManager()->SetFileEndMsg(hWnd, nMsg);
        return 1;
    });
}

int PLAY_SetEncChangeMsg(int nPort, PLAY_HWND hWnd, uint32_t nMsg)
{
    SF_LOG(5, "Enter PLAY_SetEncChangeMsg.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        g->GetCallBackManager()->SetEncChangeMsg(hWnd, nMsg);
        return 1;
    });
}

int PLAY_SetDecodeDataProcessCallBack(int nPort, int nProcessType, PLAY_DECODEDATAPROCESS_CALLBACK pfnProcess,
                                      void* pUser)
{
    SF_LOG(5, "Enter PLAY_SetDecodeDataProcessCallBack.port:%d,type:%d\n", nPort, nProcessType);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        return g->SetDecodeDataProcessCallBack(nProcessType, reinterpret_cast<void*>(pfnProcess), pUser);
    });
}

// ---- display ----

int PLAY_SetDisplayRegion(int nPort, uint32_t nRegionNum, PLAY_RECT* pSrcRect, PLAY_HWND hDestWnd, int bEnable)
{
    SF_LOG(5, "Enter PLAY_SetDisplayRegion.port:%d,region:%u\n", nPort, nRegionNum);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        return g->SetDisplayRegion(int(nRegionNum > 63 ? 64 : nRegionNum), reinterpret_cast<SF_RECT*>(pSrcRect),
                                   nullptr, hDestWnd, bEnable);
    });
}

int PLAY_SetDisplayRegionEx(int nPort, uint32_t nRegionNum, PLAY_RECT* pSrcRect, PLAY_RECT* pDstRect,
                            PLAY_HWND hDestWnd, int bEnable)
{
    SF_LOG(5, "Enter PLAY_SetDisplayRegionEx.port:%d,region:%u\n", nPort, nRegionNum);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        return g->SetDisplayRegion(int(nRegionNum > 63 ? 64 : nRegionNum), reinterpret_cast<SF_RECT*>(pSrcRect),
                                   reinterpret_cast<SF_RECT*>(pDstRect), hDestWnd, bEnable);
    });
}

int PLAY_RefreshPlay(int nPort)
{
    SF_LOG(5, "Enter PLAY_RefreshPlay.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->RefreshPlay(); });
}

int PLAY_RefreshPlayEx(int nPort, int regionnum)
{
    SF_LOG(5, "Enter PLAY_RefreshPlayEx.port:%d,region:%d\n", nPort, regionnum);
    return PLAY_RefreshPlay(nPort);
}

int PLAY_SetColor(int nPort, int regionnum, int bri, int con, int sat, int hue)
{
    SF_LOG(5, "Enter PLAY_SetColor.port:%d,region:%d\n", nPort, regionnum);
    if (BadPort(nPort)) {
        return 0;
    }
    const auto out = [](int v) { return v < 0 || v > 128; };
    if (out(bri) || out(con) || out(sat) || out(hue)) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetColor(bri, con, sat, hue); });
}

int PLAY_GetColor(int nPort, int regionnum, int* bri, int* con, int* sat, int* hue)
{
    (void)regionnum;
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->GetColor(bri, con, sat, hue); });
}

int PLAY_SetRotateAngle(int nPort, int rotatetype)
{
    SF_LOG(5, "Enter PLAY_SetRotateAngle.port:%d,type:%d\n", nPort, rotatetype);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetRotateAngle(rotatetype); });
}

int PLAY_SetPicQuality(int nPort, int highquality)
{
    SF_LOG(5, "Enter PLAY_SetPicQuality.port:%d,quality:%d\n", nPort, highquality);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetPicQuality(highquality); });
}

int PLAY_GetPictureQuality(int nPort, int* highquality)
{
    return WithGraph(nPort, [&](CPlayGraph* g) {
        if (highquality) {
            *highquality = g->GetPicQuality();
        }
        return 1;
    });
}

int PLAY_EnableLargePicAdjustment(int nPort, int level)
{
    SF_LOG(5, "Enter PLAY_EnableLargePicAdjustment.port:%d,level:%d\n", nPort, level);
    if (level < 0 || level > 4) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->EnableLargePicAdjustment(level); });
}

int PLAY_VerticalSyncEnable(int nPort, int enable)
{
    SF_LOG(5, "Enter PLAY_VerticalSyncEnable.port:%d,enable:%d\n", nPort, enable);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->GetVideoRender()->SetVerticalSync(enable); });
}

int PLAY_AntiAliasEnable(int nPort, int enable)
{
    SF_LOG(5, "Enter PLAY_AntiAliasEnable.port:%d,enable:%d\n", nPort, enable);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->GetVideoRender()->AntiAliasEnable(enable); });
}

int PLAY_GetPictureSize(int nPort, int* width, int* height)
{
    return WithGraphUnlocked(nPort, [&](CPlayGraph* g) { return g->GetPictureSize(width, height); });
}

int PLAY_OutsideRender(int nPort, int nX, int nY, int nWidth, int nHeight, uint32_t nRegionNum)
{
    return WithGraph(nPort, [&](CPlayGraph* g) {
        g->GetVideoRender()->OutsideRender(int(nRegionNum), nX, nY, nWidth, nHeight);
        return 1;
    });
}

int PLAY_ViewResolutionChanged(int nPort, int nWidth, int nHeight, int nRegionNum)
{
    return WithGraph(nPort, [&](CPlayGraph* g) {
        g->GetVideoRender()->ViewResolutionChanged(nWidth, nHeight, nRegionNum);
        return 1;
    });
}

int PLAY_SetDisplayScale(int nPort, float fScale, int nRegionNum)
{
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->GetVideoRender()->SetDisplayScale(fScale, nRegionNum); });
}

int PLAY_Scale(int nPort, float scale, int regionnum)
{
    return WithGraphUnlocked(nPort, [&](CPlayGraph* g) {
        g->GetVideoRender()->Scale(scale, regionnum);
        return 1;
    });
}

int PLAY_Translate(int nPort, float x, float y, int regionnum)
{
    return WithGraphUnlocked(nPort, [&](CPlayGraph* g) {
        g->GetVideoRender()->Translate(x, y, regionnum);
        return 1;
    });
}

int PLAY_SetIdentity(int nPort, int regionnum)
{
    return WithGraphUnlocked(nPort, [&](CPlayGraph* g) {
        g->GetVideoRender()->SetIdentity(regionnum);
        return 1;
    });
}

float PLAY_GetScale(int nPort, int regionnum)
{
    return WithGraphUnlocked(
        nPort, [&](CPlayGraph* g) { return g->GetVideoRender()->GetScale(regionnum); }, 0.0f);
}

float PLAY_GetTranslateX(int nPort, int regionnum)
{
    return WithGraphUnlocked(
        nPort, [&](CPlayGraph* g) { return g->GetVideoRender()->GetTranslateX(regionnum); }, 0.0f);
}

float PLAY_GetTranslateY(int nPort, int regionnum)
{
    return WithGraphUnlocked(
        nPort, [&](CPlayGraph* g) { return g->GetVideoRender()->GetTranslateY(regionnum); }, 0.0f);
}

int PLAY_CleanScreen(int nPort, float red, float green, float blue, float alpha, int nRegionNum)
{
    return WithGraphUnlocked(nPort, [&](CPlayGraph* g) {
        g->GetVideoRender()->CleanScreen(nRegionNum, red, green, blue, alpha);
        return 1;
    });
}

int PLAY_SetStereoPerspectiveFovy(int nPort, int view, float fovy)
{
    return WithGraphUnlocked(nPort,
                             [&](CPlayGraph* g) { return g->GetVideoRender()->SetStereoPerspectiveFovy(view, fovy); });
}

int PLAY_SetStereoEyeMoveDistance(int nPort, int view, int mode, float distance)
{
    return WithGraphUnlocked(
        nPort, [&](CPlayGraph* g) { return g->GetVideoRender()->SetStereoEyeMoveDistance(view, mode, distance); });
}

int PLAY_SetStereoRotate(int nPort, int view, float x, float y, float z)
{
    return WithGraphUnlocked(nPort,
                             [&](CPlayGraph* g) { return g->GetVideoRender()->SetStereoRotate(view, x, y, z); });
}

int PLAY_SetStereoView(int nPort, int view, float a, float b)
{
    return WithGraphUnlocked(nPort, [&](CPlayGraph* g) { return g->GetVideoRender()->SetStereoView(view, a, b); });
}

int PLAY_SetStereoViewMode(int nPort, int view, int mode)
{
    return WithGraphUnlocked(nPort,
                             [&](CPlayGraph* g) { return g->GetVideoRender()->SetStereoViewMode(view, mode); });
}

int PLAY_SetCalibratMode(int nPort, int mode)
{
    return WithGraphUnlocked(nPort, [&](CPlayGraph* g) {
        g->GetVideoRender()->SetCalibratMode(mode);
        return 1;
    });
}

int PLAY_SetViewProportion(int nPort, int a, int b)
{
    (void)nPort;
    (void)a;
    (void)b;
    return 0;
}

int PLAY_GetDoubleRegion(int nPort, int nRegionNum, int nKey, void* pVal)
{
    if (BadPort(nPort) || pVal == nullptr) {
        return 0;
    }
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->GetDoubleRegion(nRegionNum, nKey, pVal); });
}

int PLAY_RenderPrivateData(int nPort, int bTrue, int reserved)
{
    SF_LOG(5, "Enter PLAY_RenderPrivateData.port:%d,enable:%d,reserved:%d\n", nPort, bTrue, reserved);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->RenderPrivateData(bTrue); });
}

int PLAY_ResolutionScale(int nPort, int nTargetWidth, int nTargetHeight)
{
    SF_LOG(5, "Enter PLAY_ResolutionScale.port:%d,%d,%d\n", nPort, nTargetWidth, nTargetHeight);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->ResolutionScale(nTargetWidth, nTargetHeight); });
}

int PLAY_SetYUVOSDInfo(int nPort, void* pInfo)
{
    SF_LOG(5, "Enter PLAY_SetYUVOSDInfo.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetYUVOSDInfo(pInfo); });
}

int PLAY_SetYUVOSDInfoEx(int nPort, void* pInfo)
{
    SF_LOG(5, "Enter PLAY_SetYUVOSDInfoEx.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetYUVOSDInfoEx(pInfo); });
}

int PLAY_SetFileInfoFrameCallback(int nPort, PLAY_FILEINFOFRAME_CALLBACK pfnFileInfoFrame, int nImageType, void* pUser)
{
    SF_LOG(5, "Enter PLAY_SetFileInfoFrameCallback.port:%d,type:%d\n", nPort, nImageType);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        return g->SetFileInfoFrameCallback(reinterpret_cast<void*>(pfnFileInfoFrame), nImageType, pUser);
    });
}

int PLAY_SetEngine(int nPort, int decodeType, int renderType)
{
    SF_LOG(5, "Enter PLAY_SetEngine.port:%d,decode:%d,render:%d\n", nPort, decodeType, renderType);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        if (decodeType != 0 && g->SetInt32(kKeyDecodeEngine, decodeType) <= 0) {
            SF_LOG(5, "SetDecodeEngine failed.\n");
            return 0;
        }
        if (renderType != 0 && g->SetInt32(kKeyRenderType, renderType) <= 0) {
            SF_LOG(5, "SetRenderMode failed.\n");
            return 0;
        }
        return 1;
    });
}

// ---- pacing and decoding ----

int PLAY_SetPlayMethod(int nPort, int starttime, int slowtime, int fasttime, int failedtime)
{
    SF_LOG(5, "Enter PLAY_SetPlayMethod.port:%d,%d,%d,%d,%d\n", nPort, starttime, slowtime, fasttime, failedtime);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetPlayMethod(starttime, slowtime, fasttime, failedtime); });
}

int PLAY_SetDelayTime(int nPort, int delay, int threshold)
{
    SF_LOG(5, "Enter PLAY_SetDelayTime.port:%d,delay:%d,threshold:%d\n", nPort, delay, threshold);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetDelayTime(delay, threshold); });
}

int PLAY_AdjustFluency(int nPort, int level)
{
    SF_LOG(5, "Enter PLAY_AdjustFluency.port:%d,level:%d\n", nPort, level);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->AdjustFluency(level); });
}

int PLAY_SetCacheMode(int nPort, int mode)
{
    SF_LOG(5, "Enter PLAY_SetCacheMode.port:%d,mode:%d\n", nPort, mode);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetCacheMode(mode); });
}

int PLAY_SetCacheStrategy(int nPort, float fastAvgWeight, float fastMaxWeight, float slowAvgWeight,
                          float slowMaxWeight, float recoverSpeed)
{
    SF_LOG(5, "Enter PLAY_SetCacheStrategy.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        return g->SetCacheStrategy(fastAvgWeight, fastMaxWeight, slowAvgWeight, slowMaxWeight, recoverSpeed);
    });
}

int PLAY_SetAVSyncType(int nPort, int nAVSyncType)
{
    SF_LOG(5, "Enter PLAY_SetAVSyncType.port:%d,type:%d\n", nPort, nAVSyncType);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetAVSyncType(nAVSyncType); });
}

int PLAY_SetDecodeThreadNum(int nPort, int nNum)
{
    SF_LOG(5, "Enter PLAY_SetDecodeThreadNum.port:%d,num:%d\n", nPort, nNum);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetInt32(kKeyDecodeThreads, nNum); });
}

int PLAY_SetDecodeStrategy(int nPort, int nStrategyType)
{
    SF_LOG(5, "Enter PLAY_SetDecodeStrategy.port:%d,type:%d\n", nPort, nStrategyType);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetInt32(kKeyDecodeStrategy, nStrategyType); });
}

int PLAY_ChooseFrame(int nPort, int nFrameID)
{
    SF_LOG(5, "Enter PLAY_ChooseFrame.port:%d,frame:%d\n", nPort, nFrameID);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetInt32(kKeySvcLayer, nFrameID); });
}

int PLAY_SetInt32(int nPort, int key, int val)
{
    SF_LOG(5, "Enter PLAY_SetInt32.port:%d, key:%d, val:%d\n", nPort, key, val);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetInt32(key, val); });
}

int PLAY_GetInt32(int nPort, int nKey, void* pVal)
{
    SF_LOG(5, "Enter PLAY_SetInt32.port:%d, pVal:%p\n", nPort, pVal);
    if (BadPort(nPort) || pVal == nullptr) {
        return 0;
    }
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->GetInt32(nKey, static_cast<int32_t*>(pVal)); });
}

int PLAY_SetDecodeKey(int nPort, const uint8_t* pKey, uint32_t nKeyLen)
{
    SF_LOG(5, "Enter PLAY_SetDecodeKey.port:%d,len:%u\n", nPort, nKeyLen);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetDecodeKey(pKey, int(nKeyLen)); });
}

} // extern "C"
