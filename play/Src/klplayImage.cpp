// The exported functions of a port's image algorithms: fisheye dewarping and its second
// view, dehazing, analysis effects, edge enhancement, stabilisation, split views, mosaic
// and privacy recovery.
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "ImageProcessor/CFisheyeProc.h"
#include "SF_Platform/SFLastError.h"
#include "klplay/PlayAPI.h"
#include "portmanager/CPortCall.h"

#include <memory>

using namespace klplay;

extern "C" {

// ---- fisheye ----

int PLAY_StartFisheye(int nPort)
{
    SF_LOG(5, "Enter PLAY_StartFisheye.port:%d\n", nPort);
    // The functions that take a port mostly log their arguments and leave the work to the
    // CPlayGraph behind that port. The lambda returns the graph method's int, so what counts as
    // success is decided in CPlayGraph and not here.
    return WithGraph(nPort, [](CPlayGraph* g) { return g->StartFisheye(); });
}

int PLAY_StartFisheyeEx(int nPort, int nStartType, int nFuncType, void* pPtzChannelParam)
{
    SF_LOG(5, "Enter PLAY_StartFisheyeEx.port:%d,startType:%d,funcType:%d\n", nPort, nStartType, nFuncType);
    // The arguments are captured by reference, so the lambda must run before this function
    // returns; it must not be stored or handed on to another thread.
    return WithGraph(nPort, [&](CPlayGraph* g) {
        // One channel and no output pointer make this the single-channel form of
        // PLAY_StartFisheyeMPTZ: (3, 1, 2, p) here reaches the graph just as (3, 1, 2, p, 1,
        // nullptr) does there.
        return g->StartFisheyeEx(nStartType, nFuncType, pPtzChannelParam, 1, nullptr);
    });
}

int PLAY_StartFisheyeMPTZ(int nPort, int nStartType, int nFuncType, void* pPtzChannelParam, int nPtzChannelNum,
                          int* pImgMaxOutput)
{
    SF_LOG(5, "Enter PLAY_StartFisheyeMPTZ.port:%d,startType:%d,funcType:%d,channels:%d\n", nPort, nStartType,
           nFuncType, nPtzChannelNum);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        // Neither the pointers nor the channel count is checked at this level, so a null block or
        // a count of 0 reaches StartFisheyeEx as given.
        return g->StartFisheyeEx(nStartType, nFuncType, pPtzChannelParam, nPtzChannelNum, pImgMaxOutput);
    });
}

int PLAY_OptFisheyeParams(int nPort, int nOperateType, void* pOptParam)
{
    SF_LOG(5, "Enter PLAY_OptFisheyeParams.port:%d,type:%d\n", nPort, nOperateType);
    // Only 0 and 1 are let through, and the test comes before the port is looked at: type 2 ends
    // with kErrorParameter even if the port number is bad too. A new operate type has to be
    // admitted here before the graph can see it.
    if (nOperateType != 0 && nOperateType != 1) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->OptFisheyeParams(nOperateType, pOptParam); });
}

int PLAY_FisheyeEptzUpdate(int nPort, void* pEptzParam, int bSecondRegion)
{
    SF_LOG(5, "Enter PLAY_FisheyeEptzUpdate.port:%d,second:%d\n", nPort, bSecondRegion);
    // Pan-tilt-zoom updates come at the caller's mouse rate: no port lock.
    if (BadPort(nPort)) {
        return 0;
    }
    // The shared_ptr holds the graph for the whole call, so a close on another thread cannot
    // destroy it in mid-update. Without the lock an update can overlap other calls on the same
    // port, so FisheyeEptzUpdate itself has to guard the state it shares with them.
    std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(nPort);
    // A port without a graph gives 0, and this line sets no error code for it.
    return graph ? graph->FisheyeEptzUpdate(pEptzParam, bSecondRegion) : 0;
}

int PLAY_FisheyeSecondRegion(int nPort, PLAY_HWND hDestWnd, void* pParam, int bEnable)
{
    SF_LOG(5, "Enter PLAY_FisheyeSecondRegion.port:%d,enable:%d\n", nPort, bEnable);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->FisheyeSecondRegion(hDestWnd, pParam, bEnable); });
}

int PLAY_StopFisheye(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopFisheye.port:%d\n", nPort);
    return WithGraph(nPort, [](CPlayGraph* g) { return g->StopFisheye(); });
}

// Takes no port, so no graph is looked up; the static CFisheyeProc function gets the arguments as
// they are and its result goes straight back.
int PLAY_FisheyeTrancFormCoordinate(int nA, int* pPoint, int nB)
{
    return CFisheyeProc::TrancFormCoordinate(nA, pPoint, nB);
}

int PLAY_FisheyeTrancFormCurve(int nA, int* pP, int* pQ, int nB, int nC)
{
    return CFisheyeProc::TrancFormCurve(nA, pP, pQ, nB, nC);
}

// ---- dehazing, analysis effects, edge enhancement, stabilisation ----

int PLAY_StartDeHaze(int nPort)
{
    SF_LOG(5, "Enter PLAY_StartDeHaze.port:%d\n", nPort);
    return WithGraph(nPort, [](CPlayGraph* g) { return g->StartDeHaze(); });
}

int PLAY_SetDehazeParams(int nPort, int ALightValue, int AutoLightOn, int AutoRun)
{
    SF_LOG(5, "Enter PLAY_SetDehazeParams.port:%d,light:%d,autoLight:%d,autoRun:%d\n", nPort, ALightValue,
           AutoLightOn, AutoRun);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetDehazeParams(ALightValue, AutoLightOn, AutoRun); });
}

int PLAY_StopDeHaze(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopDeHaze.port:%d\n", nPort);
    return WithGraph(nPort, [](CPlayGraph* g) { return g->StopDeHaze(); });
}

int PLAY_StartIVSE(int nPort)
{
    SF_LOG(5, "Enter PLAY_StartIVSE.port:%d\n", nPort);
    return WithGraph(nPort, [](CPlayGraph* g) { return g->StartIVSE(); });
}

int PLAY_SetIVSEParams(int nPort, void* pIVSEParams, int bEnable)
{
    SF_LOG(5, "Enter PLAY_SetIVSEParams.port:%d,enable:%d\n", nPort, bEnable);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        // SetIVSEParams wants the flag by address. The copy dies with the lambda, so the graph
        // must not keep the pointer, and a value written back through it is dropped.
        int32_t enable = bEnable;
        return g->SetIVSEParams(pIVSEParams, &enable);
    });
}

int PLAY_StopIVSE(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopIVSE.port:%d\n", nPort);
    return WithGraph(nPort, [](CPlayGraph* g) { return g->StopIVSE(); });
}

int PLAY_StartEdgeEnhance(int nPort, int level, int algMode)
{
    SF_LOG(5, "Enter PLAY_StartEdgeEnhance.port:%d,level:%d,mode:%d\n", nPort, level, algMode);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        int32_t values[2] = {level, algMode};
        // The first pointer carries the level and the second the mode. Both have the same type, so
        // the compiler would not notice a swap: level 3 with mode 1 must give values {3, 1}.
        return g->StartSharpening(&values[0], &values[1]);
    });
}

int PLAY_StopEdgeEnhance(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopEdgeEnhance.port:%d\n", nPort);
    // What the exported names call edge enhancement is called sharpening in the graph; this undoes
    // StartSharpening.
    return WithGraph(nPort, [](CPlayGraph* g) { return g->StopSharpening(); });
}

int PLAY_StartVideoStable(int nPort)
{
    SF_LOG(5, "Enter PLAY_StartVideoStable.port:%d\n", nPort);
    return WithGraph(nPort, [](CPlayGraph* g) { return g->StartStabilization(); });
}

int PLAY_StopVideoStable(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopVideoStable.port:%d\n", nPort);
    return WithGraph(nPort, [](CPlayGraph* g) { return g->StopStabilization(); });
}

// ---- split views, mosaic, privacy recovery ----

int PLAY_SplitProc(int nPort, int nMode)
{
    SF_LOG(5, "Enter PLAY_SplitProc.nPort:%d, nMode:%d\n", nPort, nMode);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SplitProc(nMode); });
}

int PLAY_SplitProcUpdate(int nPort, void* pAreaRect)
{
    SF_LOG(5, "Enter PLAY_SplitProc.nPort:%d, pAreaRect:%p\n", nPort, pAreaRect);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SplitProcUpdate(pAreaRect); });
}

int PLAY_StartMosaic(int nPort, int nType, void* pP, void* pQ)
{
    SF_LOG(5, "Enter PLAY_StartMosaic.port:%d,type:%d\n", nPort, nType);
    // pP and pQ are passed on unread, and the log shows only the type.
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->StartMosaic(nType, pP, pQ); });
}

int PLAY_StopMosaic(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopMosaic.port:%d\n", nPort);
    return WithGraph(nPort, [](CPlayGraph* g) { return g->StopMosaic(); });
}

int PLAY_SetPrivacyRecover(int nPort, int recover)
{
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetPrivacyRecover(recover); });
}

} // extern "C"
