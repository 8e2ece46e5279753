// The exported recording functions: what a port plays written to a file (raw, repackaged
// or re-encoded into AVI), the caller's own data, segments, and the pre-recording ring.
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "SF_Platform/SFLastError.h"
#include "klplay/PlayAPI.h"
#include "portmanager/CPortCall.h"

using namespace klplay;

namespace {

const char* Text(const char* s)
{
    return s ? s : "(null)";
}

} // namespace

extern "C" {

int PLAY_StartDataRecord(int nPort, const char* file, int datatype)
{
    SF_LOG(5, "Enter PLAY_StartDataRecord.port:%d,file:%s,datatype:%d\n", nPort, Text(file), datatype);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->StartDataRecord(file, datatype); });
}

int PLAY_StartDataRecordEx(int nPort, const char* sFileName, int nDataType, PLAY_DATARECORD_CALLBACK pfnRecord,
                           void* pUser)
{
    SF_LOG(5, "Enter PLAY_StartDataRecordEx.port:%d,file:%s,datatype:%d\n", nPort, Text(sFileName), nDataType);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        return g->StartDataRecordEx(sFileName, nDataType, reinterpret_cast<void*>(pfnRecord), pUser);
    });
}

int PLAY_SetSegmentRecordData(int nPort, unsigned int uiSegmentSize, PLAY_SEGMENTRECORD_CALLBACK pfnSegment,
                              void* pUser)
{
    SF_LOG(5, "Enter PLAY_SetSegmentDataRecord.port:%d,fListenter:%d,uiSegmentSize:%d\n", nPort,
           pfnSegment != nullptr ? 1 : 0, int(uiSegmentSize));
    if (BadPort(nPort)) {
        return 0;
    }
    if (uiSegmentSize == 0) {
        SF_LOG(2, "uiSegmentSize is 0\n");
        return 0;
    }
    return WithGraph(nPort, [&](CPlayGraph* g) {
        // Sizes beyond the front's range are refused by it like an open recording.
        const int megabytes = uiSegmentSize > 0x7FFFFFFFu ? -1 : int(uiSegmentSize);
        return g->SetSegmentRecordData(megabytes, reinterpret_cast<void*>(pfnSegment), pUser);
    });
}

int PLAY_WriteData(int nPort, const void* pData, uint32_t nLength)
{
    SF_LOG(6, "Enter PLAY_WriteData.port:%d,len:%u\n", nPort, nLength);
    return WithGraph(nPort, [&](CPlayGraph* g) {
        if (nLength > 0x7FFFFFFFu) {
            SFSetLastError(kErrorParameter);
            return 0;
        }
        return g->WriteData(static_cast<const uint8_t*>(pData), int(nLength));
    });
}

int PLAY_StopDataRecord(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopDataRecord.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->StopDataRecord(); });
}

int PLAY_StartAVIConvert(int nPort, const char* sFileName, PLAY_AVICONVERT_CALLBACK pfnConvert, void* pUser)
{
    SF_LOG(5, "Enter PLAY_StartAVIConvert.port:%d,file:%s\n", nPort, Text(sFileName));
    return WithGraph(nPort, [&](CPlayGraph* g) {
        return g->StartAVIConvert(sFileName, reinterpret_cast<void*>(pfnConvert), pUser);
    });
}

int PLAY_StopAVIConvert(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopAVIConvert.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->StopAVIConvert(); });
}

int PLAY_StartAVIResizeConvert(int nPort, const char* filename, int width, int height)
{
    SF_LOG(5, "Enter PLAY_StartAVIResizeConvert.port:%d,file:%s,%d,%d\n", nPort, Text(filename), width, height);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->StartAVIResizeConvert(filename, width, height); });
}

int PLAY_StopAVIResizeConvert(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopAVIResizeConvert.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->StopAVIResizeConvert(); });
}

int PLAY_SetupPrepareTime(int nPort, int nTime, const char* sFilePath)
{
    SF_LOG(5, "Enter PLAY_SetupPrepareTime.port:%d,time:%d,path:%s\n", nPort, nTime, Text(sFilePath));
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->SetupPrepareTime(nTime, sFilePath); });
}

int PLAY_StartPrepareRecord(int nPort, const char* sFilePath)
{
    SF_LOG(5, "Enter PLAY_StartPrepareRecord.port:%d,path:%s\n", nPort, Text(sFilePath));
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->StartPrepareRecord(sFilePath); });
}

int PLAY_StopPrepareRecord(int nPort)
{
    SF_LOG(5, "Enter PLAY_StopPrepareRecord.port:%d\n", nPort);
    return WithGraph(nPort, [&](CPlayGraph* g) { return g->StopPrepareRecord(); });
}

} // extern "C"
