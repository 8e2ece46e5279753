// Exported entry points the library keeps for callers but does not implement: each
// returns its fixed value for any arguments and touches no port, graph or error code.
#include "Common/SFLog.h"
#include "klplay/PlayAPI.h"

extern "C" {

// Answers a set of exported calls with constants, so that programs using these names still find
// them. The parameters are typed intptr_t, wide enough for an integer or a pointer, and none is
// read except the flag that PLAY_SetSpeakerAutoEnable logs. No state is kept: set, get, start and
// stop calls do not affect one another and may come in any order. Two calls answer 1 and the other
// int functions 0; some also leave a log line.
int PLAY_InitDDraw(intptr_t)
{
    return 1;
}

int PLAY_RealeseDDraw(void)
{
    // Gives 1 like PLAY_InitDDraw, so a caller that takes 0 as failure sees neither step fail.
    return 1;
}

int PLAY_GetCaps(void)
{
    SF_LOG(5, "Enter PLAY_GetCaps(no available).\n");
    return 0;
}

int PLAY_GetFileHeadLength(void)
{
    return 0;
}

int PLAY_SetOverlayMode(intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int PLAY_GetOverlayMode(intptr_t)
{
    // The answer is 0 whatever PLAY_SetOverlayMode was given, since that call stores nothing.
    return 0;
}

int PLAY_GetColorKey(intptr_t)
{
    return 0;
}

int PLAY_ResetSourceBufFlag(intptr_t)
{
    SF_LOG(4, "NotSupport PLAY_ResetSourceBufFlag.\n");
    return 0;
}

int PLAY_GetDisplayBuf(intptr_t)
{
    SF_LOG(4, "NotSupport PLAY_GetDisplayBuf.\n");
    return 0;
}

int PLAY_InitDDrawDevice(void)
{
    return 0;
}

void PLAY_ReleaseDDrawDevice(void)
{
}

int PLAY_GetDDrawDeviceTotalNums(void)
{
    return 0;
}

int PLAY_SetDDrawDevice(intptr_t, intptr_t)
{
    return 0;
}

// An address passed in for a result is never written through, so the caller's variables keep the
// values they had.
int PLAY_GetDDrawDeviceInfo(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int PLAY_GetCapsEx(intptr_t)
{
    return 0;
}

int PLAY_ThrowBFrameNum(intptr_t, intptr_t)
{
    return 0;
}

int PLAY_SetDisplayType(intptr_t, intptr_t)
{
    return 0;
}

int PLAY_GetDisplayType(intptr_t)
{
    return 0;
}

int PLAY_SetDDrawDeviceEx(intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int PLAY_SetTimerType(intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int PLAY_GetTimerType(intptr_t, intptr_t, intptr_t)
{
    return 0;
}

// The arguments are not kept, so no callback can follow from this call.
int PLAY_SetVerifyCallBack(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    SF_LOG(5, "PLAY_SetVerifyCallBack not Support.!\n");
    return 0;
}

int PLAY_SetMDRange(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int PLAY_SetMDThreShold(intptr_t, intptr_t)
{
    return 0;
}

int PLAY_GetMDPosition(intptr_t, intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int PLAY_SetQuillonWaterMarkCallBack(intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int PLAY_CutFileSegment(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int PLAY_SetVideoPerTimer(intptr_t)
{
    return 0;
}

int PLAY_GetVideoPerTimer(intptr_t)
{
    return 0;
}

int PLAY_StartDeNoise(intptr_t)
{
    return 0;
}

int PLAY_SetDeNoiseParams(intptr_t, intptr_t)
{
    return 0;
}

int PLAY_StopDeNoise(intptr_t)
{
    return 0;
}

int PLAY_EnableRecitfy(intptr_t, intptr_t)
{
    return 0;
}

int PLAY_CloseYuvRender(intptr_t)
{
    return 0;
}

int PLAY_SetFisheyeParams(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    SF_LOG(4, "NotSupport PLAY_SetFisheyeParams.\n");
    return 0;
}

int PLAY_FisheyeGetPosition(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    SF_LOG(4, "NotSupport PLAY_FisheyeGetPosition.\n");
    return 0;
}

int PLAY_OpenYuvRender(intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int PLAY_RenderYuv(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int PLAY_SurfaceChange(intptr_t, intptr_t)
{
    return 0;
}

int PLAY_SetMultiFrameCallBack(intptr_t, intptr_t, intptr_t)
{
    SF_LOG(4, "NotSupport PLAY_SetMultiFrameCallBack.\n");
    return 0;
}

// Ten arguments are accepted and dropped; the update that does reach a graph is
// PLAY_FisheyeEptzUpdate in klplayImage.cpp, which takes three.
int PLAY_OldFisheyeEptzUpdate(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    SF_LOG(4, "NotSupport PLAY_OldFisheyeEptzUpdate.\n");
    return 0;
}

int PLAY_FisheyeTrancFormTrackFrame(intptr_t, intptr_t, intptr_t)
{
    SF_LOG(4, "NotSupport PLAY_FisheyeTrancFormTrackFrame.\n");
    return 0;
}

int PLAY_SetRenderMode(intptr_t, intptr_t)
{
    return 0;
}

int PLAY_SetMemMinimized(intptr_t)
{
    SF_LOG(4, "NotSupport PLAY_SetMemMinimized.\n");
    return 0;
}

int PLAY_SetSpeakerAutoEnable(intptr_t bEnable)
{
    // The cast is needed because %d reads an int, while intptr_t is 64 bits wide on 64-bit
    // platforms.
    SF_LOG(5, "Enter PLAY_SetSpeakerAutoEnable.bEnable:%d\n", int(bEnable));
    // One constant feeds both the log and the return, so the two cannot disagree.
    const int nRet = 0;
    SF_LOG(5, "Leave PLAY_SetSpeakerAutoEnable. nRet:%d\n", nRet);
    return nRet;
}

} // extern "C"
