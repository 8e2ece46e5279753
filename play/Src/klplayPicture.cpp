// The exported picture functions: snapshots of a port's shown picture into files and
// caller buffers, the last picture's planes, conversions of caller pictures into files,
// and the file's frame detection.
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/SFLastError.h"
#include "klplay/PlayAPI.h"
#include "portmanager/CPortCall.h"

using namespace klplay;

namespace {

// Without the port lock: the graph kept alive by the reference across a concurrent close.
template <class Op>
int WithGraphUnlocked(int port, Op op)
{
    // Comes first, so the port manager is asked only about a number that passed the check.
    if (BadPort(port)) {
        return 0;
    }
    std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port);
    if (!graph) {
        // A port that has no graph is reported as having no picture, which is what a caller of a
        // snapshot function asked for.
        SFSetLastError(kErrorNoPicture);
        return 0;
    }
    // graph stays in scope until op returns, so the raw pointer is good for that long and no
    // longer; op must not store it. Other calls can be working on the same graph meanwhile, so
    // only a method that guards its own shared state may take this route.
    return op(graph.get());
}

} // namespace

extern "C" {

int PLAY_CatchPic(int nPort, const char* sFileName)
{
    SF_LOG(5, "Enter PLAY_CatchPic.port:%d\n", nPort);
    // The name is neither checked nor logged at this level; refusing a null one is left to
    // CatchPic.
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->CatchPic(sFileName); });
}

int PLAY_CatchPicEx(int nPort, const char* sFileName, int nPicFormat)
{
    SF_LOG(5, "Enter PLAY_CatchPicEx.port:%d,format:%d\n", nPort, nPicFormat);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->CatchPicEx(sFileName, nPicFormat); });
}

int PLAY_CatchResizePic(int nPort, const char* sFileName, int nTargetWidth, int nTargetHeight, int nPicFormat)
{
    SF_LOG(5, "Enter PLAY_CatchResizePic.port:%d,%d,%d,format:%d\n", nPort, nTargetWidth, nTargetHeight,
           nPicFormat);
    // Width and height go down unchecked, so any limit on them, or a meaning for 0, belongs in
    // CPlayGraph::CatchResizePic.
    return WithGraph(nPort,
                     [&](CPlayGraph* g) { return g->CatchResizePic(sFileName, nTargetWidth, nTargetHeight, nPicFormat); });
}

int PLAY_GetPicBMP(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize)
{
    SF_LOG(5, "Enter PLAY_GetPicBMP.port:%d\n", nPort);
    // nSize is the only bound the graph is given for pBuffer, so it must not be larger than the
    // real buffer.
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->GetPicBMP(pBuffer, nSize, pPicSize); });
}

int PLAY_GetPicBMPEx(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize, int nWidth, int nHeight,
                     int nBmpType)
{
    SF_LOG(5, "Enter PLAY_GetPicBMPEx.port:%d,%d,%d,type:%d\n", nPort, nWidth, nHeight, nBmpType);
    return WithGraph(nPort,
                     [&](CPlayGraph* g) { return g->GetPicBMPEx(pBuffer, nSize, pPicSize, nWidth, nHeight, nBmpType); });
}

int PLAY_GetPicJPEG(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize, int nQuality)
{
    SF_LOG(5, "Enter PLAY_GetPicJPEG.port:%d,quality:%d\n", nPort, nQuality);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->GetPicJPEG(pBuffer, nSize, pPicSize, nQuality); });
}

int PLAY_GetPicTIFF(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize)
{
    SF_LOG(5, "Enter PLAY_GetPicTIFF.port:%d\n", nPort);
    // The one snapshot in this file that goes round the port lock, so it need not wait for another
    // call that holds the port.
    return WithGraphUnlocked(nPort, [&](CPlayGraph* g) { return g->GetPicTIFF(pBuffer, nSize, pPicSize); });
}

int PLAY_GetLastYUVFrame(int nPort, void* pLastYUV)
{
    SF_LOG(5, "Enter PLAY_GetLastYUVFrame.port:%d\n", nPort);
    // pLastYUV must point to an SF_LAST_YUV_FRAME; a void pointer gives the cast nothing to check.
    return WithGraph(nPort,
                     [&](CPlayGraph* g) { return g->GetLastYUVFrame(static_cast<SF_LAST_YUV_FRAME*>(pLastYUV)); });
}

int PLAY_ConvertToJpegFile(const uint8_t* pYUVBuf, int nWidth, int nHeight, int nYUVType, int nQuality,
                           const char* sFileName)
{
    SF_LOG(5, "Enter PLAY_ConvertToJpegFile.%d,%d,type:%d,quality:%d\n", nWidth, nHeight, nYUVType, nQuality);
    // A static member, so no port has to be open. Unlike the BMP conversions it is passed no
    // buffer size, so pYUVBuf must hold a whole picture of the given width, height and type.
    return CPlayGraph::ConvertToJpegFile(pYUVBuf, nWidth, nHeight, nYUVType, nQuality, sFileName);
}

int PLAY_ConvertToBmpFile(const uint8_t* pBuf, int nSize, int nWidth, int nHeight, int nType, const char* sFileName)
{
    SF_LOG(5, "Enter PLAY_ConvertToBmpFile.%d,%d,type:%d\n", nWidth, nHeight, nType);
    // Fixes the last argument at 1, so the result is the same as PLAY_ConvertToBmpFileEx with
    // nBmpType 1; a change to the shared static function affects both.
    return CPlayGraph::ConvertToBmpFileEx(pBuf, nSize, nWidth, nHeight, nType, sFileName, 1);
}

int PLAY_ConvertToBmpFileEx(const uint8_t* pBuf, int nSize, int nWidth, int nHeight, int nType, const char* sFileName,
                            int nBmpType)
{
    SF_LOG(5, "Enter PLAY_ConvertToBmpFileEx.%d,%d,type:%d,bmp:%d\n", nWidth, nHeight, nType, nBmpType);
    return CPlayGraph::ConvertToBmpFileEx(pBuf, nSize, nWidth, nHeight, nType, sFileName, nBmpType);
}

int PLAY_StartFileFrameDetect(int nPort, const void* pFileInfoFrameSearch)
{
    SF_LOG(5, "Enter PLAY_StartFileFrameDetect.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->StartFileFrameDetect(pFileInfoFrameSearch); });
}

int PLAY_StopFileFrameDetect(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopFileFrameDetect.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->StopFileFrameDetect(); });
}


int PLAY_GetTimePicture(const char* sFileName, PLAY_DATETIME* pTime, PLAY_TIMEPICTURE_CALLBACK pfnPicture, void* pUser)
{
    const klplay::CPlayFrontFactory::TimePictureFunction take = klplay::CPlayFrontFactory::GetTimePictureFunction();
    // The 0 given here comes with a log line and no error code, while a 0 from the function itself
    // comes with kErrorRecorderOpen.
    if (take == nullptr) {
        SF_LOG(4, "NotSupport PLAY_GetTimePicture.\n");
        return 0;
    }
    const int r = take(sFileName, pTime, pfnPicture, pUser);
    // Set after the call, so this code replaces any that the function left.
    if (r == 0) {
        klplay::SFSetLastError(kErrorRecorderOpen);
    }
    return r;
}

} // extern "C"
