// The exported functions that open, play, position and close a port: files and fed
// streams, stream input, play control, positions, times and the typed queries.
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "Common/SFLog.h"
#include "PlayGraph/CCallbackScope.h"
#include "SF_Platform/SFLastError.h"
#include "klplay/PlayAPI.h"
#include "portmanager/CPortCall.h"

#include <cstring>
#include <string>

using namespace klplay;

namespace {

// An "efs://user:password@host/..." path without its user and password, for the log.
std::string PathForLog(const char* path)
{
    if (path == nullptr) {
        return std::string();
    }
    std::string s(path);
    static const char kScheme[] = "efs://";
    if (s.compare(0, sizeof(kScheme) - 1, kScheme) != 0) {
        return s;
    }
    const size_t start = sizeof(kScheme) - 1;
    const size_t slash = s.find('/', start);
    const size_t at = s.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at == std::string::npos || at < start) {
        return s;
    }
    return s.substr(0, start) + s.substr(at + 1);
}

// A lock-free query: the port's graph without the port lock (kept alive by the
// reference across a concurrent close).
std::shared_ptr<CPlayGraph> Peek(int port)
{
    if (BadPort(port)) {
        return nullptr;
    }
    return g_PortMgr.PeekPlayGraph(port);
}

// Stop or close from a thread that runs inside the port's own graph (a callback): it
// would wait for itself.
bool CalledFromOwnThread(int port)
{
    if (CCallbackScope::Port() == port) {
        SFSetLastError(kErrorOrder);
        SF_LOG(2, "stop or close from the port's own callback refused.port:%d\n", port);
        return true;
    }
    return false;
}

// Stops a playing port: the waits happen without the port lock, the port marked busy.
void StopPlaying(CPortCall& call, CPlayGraph* graph)
{
    call.ReleaseForWait();
    graph->StopThreads();
    call.ReacquireAfterWait();
    graph->Stop();
}

// Leaves shared sound on close (the close does not fail for a port not in the set).
void LeaveSharedSound(int port)
{
    if (!g_PortMgr.IsSoundMode() && g_PortMgr.IsShareSoundMode()) {
        if (!g_PortMgr.IsShareSoundPort(port)) {
            SFSetLastError(kErrorSoundNotShared);
            return;
        }
        if (std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port)) {
            graph->StopSound();
        }
        g_PortMgr.DelShareSoundPort(port);
    }
}

int OpenCommon(int port, const char* what, int (*open)(CPlayGraph*, const void*), const void* arg)
{
    CPortCall call(port);
    if (!call.Ok()) {
        return 0;
    }
    if (call.State() >= PORT_STATE_OPENED) {
        SFSetLastError(kErrorPortBusy);
        SF_LOG(2, "already in used.port:%d\n", port);
        return 0;
    }
    CPlayGraph* graph = call.Graph();
    if (graph == nullptr) {
        return 0;
    }
    if (!open(graph, arg)) {
        SF_LOG(2, "%s failed. port:%d\n", what, port);
        g_PortMgr.SetPortState(port, PORT_STATE_FREE);
        return 0;
    }
    g_PortMgr.SetPortState(port, PORT_STATE_OPENED);
    return 1;
}

// Closes a file or a stream port: the graph's threads stop and it closes without the
// port lock (the busy mark keeps other calls off the port), then the port is freed.
// A port that is not open fails with closedError.
int CloseCommon(int port, PlayError closedError, int (CPlayGraph::*close)())
{
    CPortCall call(port);
    if (!call.Ok()) {
        return 0;
    }
    if (call.State() == PORT_STATE_FREE) {
        SFSetLastError(closedError);
        SF_LOG(2, "closed state.port:%d\n", port);
        return 0;
    }
    if (CalledFromOwnThread(port)) {
        return 0;
    }
    // Held across the unlocked wait.
    if (std::shared_ptr<CPlayGraph> graph = g_PortMgr.PeekPlayGraph(port)) {
        call.ReleaseForWait();
        graph->StopThreads();
        (graph.get()->*close)();
        call.ReacquireAfterWait();
        if (call.State() == PORT_STATE_PLAYING) {
            graph->Stop();
        }
    }
    LeaveSharedSound(port);
    g_PortMgr.SetPortState(port, PORT_STATE_FREE);
    return 1;
}

} // namespace

extern "C" {

// ---- open and close ----

int PLAY_OpenFile(int nPort, const char* file)
{
    SF_LOG(5, "Enter PLAY_OpenFile.port:%d,file:%s\n", nPort, PathForLog(file).c_str());
    return OpenCommon(
        nPort, "open file",
        [](CPlayGraph* graph, const void* arg) {
            if (graph->OpenFile(static_cast<const char*>(arg))) {
                return 1;
            }
            SFSetLastError(kErrorOpenFile);
            return 0;
        },
        file);
}

int PLAY_CloseFile(int nPort)
{
    SF_LOG(5, "Enter PLAY_CloseFile.port:%d\n", nPort);
    const int ok = CloseCommon(nPort, kErrorPortClosed, &CPlayGraph::CloseFile);
    if (ok) {
        SF_LOG(5, "Leave PLAY_CloseFile.port:%d\n", nPort);
    }
    return ok;
}

int PLAY_OpenStream(int nPort, const void* pBuf, uint32_t nSize, uint32_t nPoolSize)
{
    SF_LOG(5, "Enter PLAY_OpenStream.port:%d,buf:%p,size:%u,poolsize:%u\n", nPort, pBuf, nSize, nPoolSize);
    return OpenCommon(
        nPort, "open stream",
        [](CPlayGraph* graph, const void* arg) {
            return graph->OpenStream(int(*static_cast<const uint32_t*>(arg)));
        },
        &nPoolSize);
}

int PLAY_OpenStreamEx(int nPort, const void* pBuf, uint32_t nSize, uint32_t nPoolSize)
{
    SF_LOG(5, "Enter PLAY_OpenStreamEx.port:%d\n", nPort);
    return PLAY_OpenStream(nPort, pBuf, nSize, nPoolSize);
}

int PLAY_CloseStream(int nPort)
{
    SF_LOG(5, "Enter PLAY_CloseStream.port:%d\n", nPort);
    const int ok = CloseCommon(nPort, kErrorOrder, &CPlayGraph::CloseStream);
    if (ok) {
        SF_LOG(5, "Leave PLAY_CloseStream.port:%d\n", nPort);
    }
    return ok;
}

int PLAY_CloseStreamEx(int nPort)
{
    SF_LOG(5, "Enter PLAY_CloseStreamEx.port:%d\n", nPort);
    return PLAY_CloseStream(nPort);
}

int PLAY_CreateFile(const char* filename)
{
    int port = 0;
    if (!PLAY_GetFreePort(&port)) {
        SF_LOG(2, "no free port.\n");
        return 0;
    }
    if (!PLAY_OpenFile(port, filename)) {
        SF_LOG(2, "open file failed.\n");
        return 0;
    }
    return port;
}

int PLAY_DestroyFile(int nPort)
{
    if (!PLAY_CloseFile(nPort)) {
        SF_LOG(2, "close file failed.\n");
        return 0;
    }
    PLAY_ReleasePort(nPort);
    return 1;
}

int PLAY_CreateStream(int poolsize)
{
    int port = 0;
    if (!PLAY_GetFreePort(&port)) {
        SF_LOG(2, "no free port.\n");
        return 0;
    }
    if (!PLAY_OpenStream(port, nullptr, 0, uint32_t(poolsize))) {
        SF_LOG(2, "open stream failed.port:%d\n", port);
        return 0;
    }
    return port;
}

int PLAY_DestroyStream(int nPort)
{
    if (!PLAY_CloseStream(nPort)) {
        SF_LOG(2, "close stream failed.\n");
        return 0;
    }
    PLAY_ReleasePort(nPort);
    return 1;
}

int PLAY_SetStreamOpenMode(int nPort, int streammode)
{
    SF_LOG(5, "Enter PLAY_SetStreamOpenMode.port:%d,mode:%d\n", nPort, streammode);
    CPortCall call(nPort);
    if (!call.Ok()) {
        return 0;
    }
    if (call.State() > PORT_STATE_OPENED) {
        SFSetLastError(kErrorOrder);
        SF_LOG(2, "already in used.port:%d\n", nPort);
        return 0;
    }
    CPlayGraph* graph = call.Graph();
    return graph ? graph->SetStreamOpenMode(streammode) : 0;
}

int PLAY_GetStreamOpenMode(int nPort)
{
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->GetStreamOpenMode(); });
}

// ---- stream input ----

int PLAY_InputData(int nPort, const void* pBuf, uint32_t nSize)
{
    SF_LOG(6, "Enter PLAY_InputData.port:%d,buf:%p,size:%u\n", nPort, pBuf, nSize);
    CPortCall call(nPort);
    if (!call.Ok()) {
        return 0;
    }
    if (call.State() != PORT_STATE_PLAYING) {
        SFSetLastError(kErrorOrder);
        SF_LOG(2, "not play state.port:%d\n", nPort);
        return 0;
    }
    CPlayGraph* graph = call.Graph();
    if (graph == nullptr) {
        return 0;
    }
    if (nPort == 100) {
        graph->InputData(CPortMgr::Port100Prefix(nSize), 8);
    }
    return graph->InputData(static_cast<const uint8_t*>(pBuf), int(nSize));
}

int PLAY_InputVideoData(int nPort, const void* pBuf, uint32_t nSize)
{
    return WithGraph(nPort,
                     [&](CPlayGraph* graph) { return graph->InputData(static_cast<const uint8_t*>(pBuf), int(nSize)); });
}

int PLAY_InputAudioData(int nPort, const void* pBuf, uint32_t nSize)
{
    return PLAY_InputVideoData(nPort, pBuf, nSize);
}

uint32_t PLAY_GetSourceBufferRemain(int nPort)
{
    CPortCall call(nPort);
    if (!call.Ok()) {
        return 0;
    }
    const int state = call.State();
    if (state < PORT_STATE_OPENED) {
        SF_LOG(2, "Error port state.port:%d\n", nPort);
        return 0;
    }
    CPlayGraph* graph = call.Graph();
    return graph ? graph->GetSourceBufferRemain() : 0;
}

int PLAY_ResetSourceBuffer(int nPort)
{
    CPortCall call(nPort);
    if (!call.Ok()) {
        return 0;
    }
    if (call.State() == PORT_STATE_FREE) {
        SF_LOG(2, "closed state.port:%d\n", nPort);
        return 0;
    }
    CPlayGraph* graph = call.Graph();
    return graph ? graph->ResetSourceBuffer() : 0;
}

int PLAY_ResetBuffer(int nPort, int buftype)
{
    SF_LOG(5, "Enter PLAY_ResetBuffer.port:%d,type:%d\n", nPort, buftype);
    CPortCall call(nPort);
    if (!call.Ok()) {
        return 0;
    }
    if (call.State() < PORT_STATE_OPENED) {
        SFSetLastError(kErrorOrder);
        SF_LOG(2, "error port state.port:%d\n", nPort);
        return 0;
    }
    CPlayGraph* graph = call.Graph();
    return graph ? graph->ResetBuffer(buftype) : 0;
}

uint32_t PLAY_GetBufferValue(int nPort, int buftype)
{
    CPortCall call(nPort);
    if (!call.Ok()) {
        return 0;
    }
    if (call.State() < PORT_STATE_OPENED) {
        SFSetLastError(kErrorOrder);
        return 0;
    }
    CPlayGraph* graph = call.Graph();
    return graph ? graph->GetBufferValue(buftype) : 0;
}

int PLAY_Flush(int nPort)
{
    SF_LOG(5, "Enter PLAY_Flush.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->SetInt32(kKeySourceFlush, 1); });
}

int PLAY_SetDisplayBuf(int nPort, int num)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? graph->SetDisplayBuf(num) : 0;
}

// ---- play control ----

int PLAY_Play(int nPort, PLAY_HWND hWnd)
{
    SF_LOG(5, "Enter PLAY_Play.port:%d, hwnd:%p\n", nPort, reinterpret_cast<void*>(hWnd));
    CPortCall call(nPort);
    if (!call.Ok()) {
        return 0;
    }
    const int state = call.State();
    if (state < PORT_STATE_OPENED) {
        SFSetLastError(kErrorOrder);
        SF_LOG(2, "error port state.port:%d\n", nPort);
        return 0;
    }
    CPlayGraph* graph = call.Graph();
    if (graph == nullptr) {
        return 0;
    }
    const int r = graph->Play(hWnd);
    if (r != 1) {
        SF_LOG(2, "PLAY_Play Failed. port:%d\n", nPort);
        return r;
    }
    g_PortMgr.SetPortState(nPort, PORT_STATE_PLAYING);
    return 1;
}

int PLAY_Stop(int nPort)
{
    SF_LOG(5, "Enter PLAY_Stop.port:%d\n", nPort);
    CPortCall call(nPort);
    if (!call.Ok()) {
        return 0;
    }
    const int state = call.State();
    if (state != PORT_STATE_PLAYING) {
        SFSetLastError(kErrorOrder);
        SF_LOG(2, "error port state. port:%d, portState:%d\n", nPort, state);
        return 0;
    }
    if (CalledFromOwnThread(nPort)) {
        return 0;
    }
    CPlayGraph* graph = call.Graph();
    if (graph == nullptr) {
        return 0;
    }
    StopPlaying(call, graph);
    g_PortMgr.SetPortState(nPort, PORT_STATE_STOPPED);
    SF_LOG(5, "Leave PLAY_Stop.port:%d\n", nPort);
    return 1;
}

int PLAY_Pause(int nPort, int pause)
{
    SF_LOG(5, "Enter PLAY_Pause.port:%d,pause:%d\n", nPort, pause);
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->Pause(pause); });
}

int PLAY_Fast(int nPort)
{
    SF_LOG(5, "Enter PLAY_Fast.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->Fast(); });
}

int PLAY_Slow(int nPort)
{
    SF_LOG(5, "Enter PLAY_Slow.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->Slow(); });
}

int PLAY_SetPlaySpeed(int nPort, float speed)
{
    SF_LOG(5, "Enter PLAY_SetPlaySpeed.port:%d,speed:%f\n", nPort, double(speed));
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->SetPlaySpeed(speed); });
}

int PLAY_ChangeRate(int nPort, int rate)
{
    SF_LOG(5, "Enter PLAY_ChangeRate.port:%d,rate:%d\n", nPort, rate);
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->ChangeRate(rate); });
}

int PLAY_OneByOne(int nPort)
{
    SF_LOG(5, "Enter PLAY_OneByOne.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->OneByOne(); });
}

int PLAY_OneByOneBack(int nPort)
{
    SF_LOG(5, "Enter PLAY_OneByOneBack.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->OneByOneBack(); });
}

int PLAY_BackOne(int nPort)
{
    SF_LOG(5, "Enter PLAY_BackOne.port:%d\n", nPort);
    return PLAY_OneByOneBack(nPort);
}

int PLAY_Back(int nPort)
{
    SF_LOG(5, "Enter PLAY_Back(no available).port:%d\n", nPort);
    SFSetLastError(kErrorNotSupported);
    return 0;
}

int PLAY_SetPlayDirection(int nPort, int direction)
{
    SF_LOG(5, "Enter PLAY_SetPlayDirection.port:%d,direction:%d\n", nPort, direction);
    if (direction != 0 && direction != 1) {
        SFSetLastError(kErrorParameter);
        SF_LOG(2, "invalid direction param.port:%d\n", nPort);
        return 0;
    }
    CPortCall call(nPort);
    CPlayGraph* graph = call.Ok() ? call.Graph() : nullptr;
    return graph && graph->SetPlayDirection(direction) > 0 ? 1 : 0;
}

// ---- position ----

int PLAY_SetPlayPos(int nPort, float pos)
{
    SF_LOG(5, "Enter PLAY_SetPlayPos.port:%d,pos:%f\n", nPort, double(pos));
    CPortCall call(nPort);
    CPlayGraph* graph = call.Ok() ? call.Graph() : nullptr;
    if (graph == nullptr) {
        return 0;
    }
    const int state = call.State();
    if (state != PORT_STATE_OPENED && state != PORT_STATE_PLAYING) {
        SFSetLastError(kErrorOrder);
        SF_LOG(2, "error port state.port:%d\n", nPort);
        return 0;
    }
    return graph->SetPlayPos(pos);
}

float PLAY_GetPlayPos(int nPort)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? graph->GetPlayPos() : 0.0f;
}

int PLAY_SetPlayPosByFileOffset(int nPort, int offset)
{
    SF_LOG(5, "Enter PLAY_SetPlayPosByFileOffset.port:%d,offset:%d\n", nPort, offset);
    CPortCall call(nPort);
    CPlayGraph* graph = call.Ok() ? call.Graph() : nullptr;
    return graph && offset >= 0 ? graph->SetPlayPosByFileOffset(uint64_t(offset)) : 0;
}

uint32_t PLAY_GetFileTime(int nPort)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? graph->GetFileTime() : 0;
}

uint32_t PLAY_GetPlayedTime(int nPort)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? graph->GetPlayedTime() : 0;
}

uint32_t PLAY_GetPlayedTimeEx(int nPort)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? graph->GetPlayedTimeEx() : 0;
}

int PLAY_SetPlayedTimeEx(int nPort, int time)
{
    SF_LOG(5, "Enter PLAY_SetPlayedTimeEx.port:%d,time:%d\n", nPort, time);
    CPortCall call(nPort);
    CPlayGraph* graph = call.Ok() ? call.Graph() : nullptr;
    return graph && time >= 0 ? graph->SetPlayedTimeEx(uint32_t(time)) : 0;
}

int PLAY_SetPlayedAbsTime(int nPort, PLAY_DATETIME* pTime)
{
    SF_LOG(5, "Enter PLAY_SetPlayedAbsTime.port:%d\n", nPort);
    CPortCall call(nPort);
    CPlayGraph* graph = call.Ok() ? call.Graph() : nullptr;
    if (graph == nullptr || pTime == nullptr) {
        return 0;
    }
    const int32_t fields[6] = {pTime->nYear, pTime->nMonth, pTime->nDay, pTime->nHour, pTime->nMinute, pTime->nSecond};
    return graph->SetPlayedAbsTime(fields);
}

uint32_t PLAY_GetPlayedFrames(int nPort)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? graph->GetPlayedFrames() : 0;
}

uint32_t PLAY_GetFileTotalFrames(int nPort)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? uint32_t(graph->GetFileTotalFrames()) : 0;
}

uint32_t PLAY_GetCurrentFrameNum(int nPort)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? graph->GetCurrentFrameNum() : 0;
}

int PLAY_SetCurrentFrameNum(int nPort, int framenum)
{
    SF_LOG(5, "Enter PLAY_SetCurrentFrameNum.port:%d,num:%d\n", nPort, framenum);
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->SetCurrentFrameNum(framenum); });
}

uint32_t PLAY_GetCurrentFrameRate(int nPort)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? uint32_t(graph->GetCurrentFrameRate()) : 0;
}

float PLAY_GetCurrentFrameRateEx(int nPort)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? graph->GetCurrentFrameRateEx() : 0.0f;
}

int PLAY_GetRealFrameBitRate(int nPort, double* pBitRate)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    return graph ? graph->GetRealFrameBitRate(pBitRate) : 0;
}

int PLAY_GetKeyFramePos(int nPort, uint32_t nValue, uint32_t nType, PLAY_FRAME_POS* pFramePos)
{
    CPortCall call(nPort);
    CPlayGraph* graph = call.Ok() ? call.Graph() : nullptr;
    if (graph == nullptr || pFramePos == nullptr) {
        return 0;
    }
    SF_KEYFRAME_POS pos;
    if (!graph->GetKeyFramePos(nValue, nType, &pos, 0)) {
        return 0;
    }
    pFramePos->nFilePos = pos.nFilePos;
    pFramePos->nFrameLen = pos.nFrameLen;
    pFramePos->nFrameNum = pos.nFrameNum;
    pFramePos->nFrameTime = pos.nFrameTime;
    return 1;
}

int PLAY_GetNextKeyFramePos(int nPort, uint32_t nValue, uint32_t nType, PLAY_FRAME_POS* pFramePos)
{
    CPortCall call(nPort);
    CPlayGraph* graph = call.Ok() ? call.Graph() : nullptr;
    if (graph == nullptr || pFramePos == nullptr) {
        return 0;
    }
    SF_KEYFRAME_POS pos;
    if (!graph->GetKeyFramePos(nValue, nType, &pos, 1)) {
        return 0;
    }
    pFramePos->nFilePos = pos.nFilePos;
    pFramePos->nFrameLen = pos.nFrameLen;
    pFramePos->nFrameNum = pos.nFrameNum;
    pFramePos->nFrameTime = pos.nFrameTime;
    return 1;
}

static int KeyFrameByAbsTime(int port, PLAY_SYSTEMTIME* time, PLAY_FRAME_POS* out, int next)
{
    CPortCall call(port);
    CPlayGraph* graph = call.Ok() ? call.Graph() : nullptr;
    if (graph == nullptr) {
        return 0;
    }
    if (time == nullptr || out == nullptr) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    uint16_t fields[8] = {time->wYear, time->wMonth, time->wDayOfWeek, time->wDay,
                          time->wHour, time->wMinute, time->wSecond, time->wMilliseconds};
    SF_KEYFRAME_POS pos;
    if (!graph->GetKeyFramePosByAbsTime(fields, &pos, next)) {
        return 0;
    }
    std::memset(out, 0, sizeof(*out));
    out->nFilePos = pos.nFilePos;
    out->nFrameLen = pos.nFrameLen;
    out->nFrameNum = pos.nFrameNum;
    out->nFrameTime = pos.nFrameTime;
    time->wYear = fields[0];
    time->wMonth = fields[1];
    time->wDay = fields[3];
    time->wHour = fields[4];
    time->wMinute = fields[5];
    time->wSecond = fields[6];
    return 1;
}

int PLAY_GetKeyFramePosByAbsTime(int nPort, PLAY_SYSTEMTIME* pTime, PLAY_FRAME_POS* pFramePos)
{
    return KeyFrameByAbsTime(nPort, pTime, pFramePos, 0);
}

int PLAY_GetNextKeyFramePosByAbsTime(int nPort, PLAY_SYSTEMTIME* pTime, PLAY_FRAME_POS* pFramePos)
{
    return KeyFrameByAbsTime(nPort, pTime, pFramePos, 1);
}

int PLAY_GetRefValue(int nPort, uint8_t* pBuffer, uint32_t* pSize)
{
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->GetRefValue(pBuffer, pSize); });
}

int PLAY_SetRefValue(int nPort, const uint8_t* pBuffer, uint32_t nSize)
{
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->SetRefValue(pBuffer, nSize); });
}

int PLAY_GetIRefValue(int nPort, uint8_t* pBuffer, uint32_t* pSize)
{
    return WithGraph(nPort, [&](CPlayGraph* graph) { return graph->GetIRefValue(pBuffer, pSize); });
}

int PLAY_QueryInfo(int nPort, int nType, char* pBuffer, int nLength, int* pReturned)
{
    std::shared_ptr<CPlayGraph> graph = Peek(nPort);
    if (graph == nullptr) {
        if (nPort >= 0 && nPort < CPortMgr::kPorts && (nType < 1 || nType > 8)) {
            SFSetLastError(kErrorParameter);
        }
        return 0;
    }
    return graph->QueryInfo(nType, pBuffer, nLength, pReturned);
}

} // extern "C"
