// Exported entry points whose work is not built yet: each logs "NotSupport" and
// returns 0.
#include "CInstanceFactory.h"
#include "Common/CFileKL.h"
#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "SF_Platform/SFLastError.h"
#include "klplay/PlayAPI.h"

#include <algorithm>
#include <cstring>

extern "C" {

// Gives placeholder bodies to exported calls for snapshots, recording, conversion, image effects
// and play groups: they drop their arguments, log at level 4 and answer 0, or nullptr for
// PLAY_OpenPlayGroup. Two functions do more: PLAY_GetTimePicture calls a function obtained from
// CPlayFrontFactory, and PLAY_QueryEventRecord reads an indexed container. The placeholders set no
// error code themselves, so the last error may stem from an earlier call. Many of these names are
// also defined in klplayImage.cpp and klplayPicture.cpp, and one binary can take only one
// definition of an extern "C" name.
int PLAY_ConvertToBmpFile(const uint8_t* pBuf, int nSize, int nWidth, int nHeight, int nType, const char* sFileName)
{
    (void)pBuf;
    (void)nSize;
    (void)nWidth;
    (void)nHeight;
    (void)nType;
    (void)sFileName;
    SF_LOG(4, "NotSupport PLAY_ConvertToBmpFile.\n");
    return 0;
}

// No file is created and the name is not looked at, so a null name gets the same 0 as a good one.
int PLAY_CatchPic(int nPort, const char* sFileName)
{
    (void)nPort;
    (void)sFileName;
    SF_LOG(4, "NotSupport PLAY_CatchPic.\n");
    return 0;
}

int PLAY_StartDataRecord(int nPort, const char* file, int datatype)
{
    (void)nPort;
    (void)file;
    (void)datatype;
    SF_LOG(4, "NotSupport PLAY_StartDataRecord.\n");
    return 0;
}

// Stop answers 0 just as start does, since no recording was begun here that it could end.
int PLAY_StopDataRecord(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopDataRecord.\n");
    return 0;
}

// Neither the buffer nor *pPicSize is written, so after a 0 the caller must not take a size from
// it.
int PLAY_GetPicBMP(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize)
{
    (void)nPort;
    (void)pBuffer;
    (void)nSize;
    (void)pPicSize;
    SF_LOG(4, "NotSupport PLAY_GetPicBMP.\n");
    return 0;
}

int PLAY_GetPicJPEG(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize, int nQuality)
{
    (void)nPort;
    (void)pBuffer;
    (void)nSize;
    (void)pPicSize;
    (void)nQuality;
    SF_LOG(4, "NotSupport PLAY_GetPicJPEG.\n");
    return 0;
}

int PLAY_CatchPicEx(int nPort, const char* sFileName, int nPicFormat)
{
    (void)nPort;
    (void)sFileName;
    (void)nPicFormat;
    SF_LOG(4, "NotSupport PLAY_CatchPicEx.\n");
    return 0;
}

int PLAY_ConvertToJpegFile(const uint8_t* pYUVBuf, int nWidth, int nHeight, int nYUVType, int nQuality, const char* sFileName)
{
    (void)pYUVBuf;
    (void)nWidth;
    (void)nHeight;
    (void)nYUVType;
    (void)nQuality;
    (void)sFileName;
    SF_LOG(4, "NotSupport PLAY_ConvertToJpegFile.\n");
    return 0;
}

int PLAY_CatchResizePic(int nPort, const char* sFileName, int nTargetWidth, int nTargetHeight, int nPicFormat)
{
    (void)nPort;
    (void)sFileName;
    (void)nTargetWidth;
    (void)nTargetHeight;
    (void)nPicFormat;
    SF_LOG(4, "NotSupport PLAY_CatchResizePic.\n");
    return 0;
}

int PLAY_StartAVIResizeConvert(int nPort, const char* filename, int width, int height)
{
    (void)nPort;
    (void)filename;
    (void)width;
    (void)height;
    SF_LOG(4, "NotSupport PLAY_StartAVIResizeConvert.\n");
    return 0;
}

int PLAY_StopAVIResizeConvert(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopAVIResizeConvert.\n");
    return 0;
}

// pfnConvert and pUser are dropped and not stored, so no callback follows and the caller may
// release what pUser points to once the call returns.
int PLAY_StartAVIConvert(int nPort, const char* sFileName, PLAY_AVICONVERT_CALLBACK pfnConvert, void* pUser)
{
    (void)nPort;
    (void)sFileName;
    (void)pfnConvert;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_StartAVIConvert.\n");
    return 0;
}

int PLAY_StopAVIConvert(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopAVIConvert.\n");
    return 0;
}

// Hands the whole job to a function that CPlayFrontFactory supplies at run time, so this code
// names no implementation of its own. There are three outcomes: no function gives 0 with a log
// line and no error code set here; a function that returns 0 gives 0 with error 35; any other
// result goes back unchanged, so a 1 stays 1 and a -1 stays -1.
int PLAY_GetTimePicture(const char* sFileName, PLAY_DATETIME* pTime, PLAY_TIMEPICTURE_CALLBACK pfnPicture, void* pUser)
{
    // Fetched once into a local, so the pointer tested for null is the very one that is called,
    // even if the factory would answer differently a moment later.
    const klplay::CPlayFrontFactory::TimePictureFunction take = klplay::CPlayFrontFactory::GetTimePictureFunction();
    if (take == nullptr) {
        SF_LOG(4, "NotSupport PLAY_GetTimePicture.\n");
        return 0;
    }
    const int r = take(sFileName, pTime, pfnPicture, pUser);
    // The code is set after the call, so it replaces any code the function left behind; callers
    // see the same 35 whatever went wrong inside it.
    if (r == 0) {
        klplay::SFSetLastError(35);
    }
    return r;
}

int PLAY_SetupPrepareTime(int nPort, int nTime, const char* sFilePath)
{
    (void)nPort;
    (void)nTime;
    (void)sFilePath;
    SF_LOG(4, "NotSupport PLAY_SetupPrepareTime.\n");
    return 0;
}

int PLAY_StartPrepareRecord(int nPort, const char* sFilePath)
{
    (void)nPort;
    (void)sFilePath;
    SF_LOG(4, "NotSupport PLAY_StartPrepareRecord.\n");
    return 0;
}

int PLAY_StopPrepareRecord(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopPrepareRecord.\n");
    return 0;
}

// The bytes at pData are neither copied nor queued, so the buffer stays entirely the caller's.
int PLAY_WriteData(int nPort, const void* pData, uint32_t nLength)
{
    (void)nPort;
    (void)pData;
    (void)nLength;
    SF_LOG(4, "NotSupport PLAY_WriteData.\n");
    return 0;
}

// The port number is not tested, so one that is out of range gets the same answer as a good one.
int PLAY_StartFisheye(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StartFisheye.\n");
    return 0;
}

int PLAY_OptFisheyeParams(int nPort, int nOperateType, void* pOptParam)
{
    (void)nPort;
    (void)nOperateType;
    (void)pOptParam;
    SF_LOG(4, "NotSupport PLAY_OptFisheyeParams.\n");
    return 0;
}

int PLAY_StopFisheye(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopFisheye.\n");
    return 0;
}

int PLAY_StartDeHaze(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StartDeHaze.\n");
    return 0;
}

int PLAY_SetDehazeParams(int nPort, int ALightValue, int AutoLightOn, int AutoRun)
{
    (void)nPort;
    (void)ALightValue;
    (void)AutoLightOn;
    (void)AutoRun;
    SF_LOG(4, "NotSupport PLAY_SetDehazeParams.\n");
    return 0;
}

int PLAY_StopDeHaze(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopDeHaze.\n");
    return 0;
}

int PLAY_ConvertToBmpFileEx(const uint8_t* pBuf, int nSize, int nWidth, int nHeight, int nType, const char* sFileName, int nBmpType)
{
    (void)pBuf;
    (void)nSize;
    (void)nWidth;
    (void)nHeight;
    (void)nType;
    (void)sFileName;
    (void)nBmpType;
    SF_LOG(4, "NotSupport PLAY_ConvertToBmpFileEx.\n");
    return 0;
}

int PLAY_FisheyeEptzUpdate(int nPort, void* pEptzParam, int bSecondRegion)
{
    (void)nPort;
    (void)pEptzParam;
    (void)bSecondRegion;
    SF_LOG(4, "NotSupport PLAY_FisheyeEptzUpdate.\n");
    return 0;
}

// As with PLAY_GetPicBMP, the buffer and *pPicSize keep their old contents.
int PLAY_GetPicBMPEx(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize, int nWidth, int nHeight, int nBmpType)
{
    (void)nPort;
    (void)pBuffer;
    (void)nSize;
    (void)pPicSize;
    (void)nWidth;
    (void)nHeight;
    (void)nBmpType;
    SF_LOG(4, "NotSupport PLAY_GetPicBMPEx.\n");
    return 0;
}

int PLAY_StartIVSE(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StartIVSE.\n");
    return 0;
}

int PLAY_SetIVSEParams(int nPort, void* pIVSEParams, int bEnable)
{
    (void)nPort;
    (void)pIVSEParams;
    (void)bEnable;
    SF_LOG(4, "NotSupport PLAY_SetIVSEParams.\n");
    return 0;
}

int PLAY_StopIVSE(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopIVSE.\n");
    return 0;
}

int PLAY_GetPicTIFF(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize)
{
    (void)nPort;
    (void)pBuffer;
    (void)nSize;
    (void)pPicSize;
    SF_LOG(4, "NotSupport PLAY_GetPicTIFF.\n");
    return 0;
}

// Works in two steps: the header at the start of the file tells where the item lies, then ReadItem
// fetches that item alone. Each step runs only if the one before it worked, and a failure after
// the file object exists falls through to the same Close and Destroy. The return is 1 on every
// path, even when the object cannot be created, so it does not tell whether records were copied; a
// caller who needs to know can clear the block first and look for a change.
int PLAY_QueryEventRecord(const char* sFileName, void* pEventRecords)
{
    SF_LOG(5, "Enter PLAY_QueryEventRecord\n");
    // The event records of an indexed container (its item of type 4), copied into the
    // caller's 524288-byte block; anything that is not such a container leaves the block.
    constexpr uint32_t kEventBlockBytes = 524288;
    // The class id has to be the one for CFileKL, because static_cast does not check what kind of
    // object the factory handed back.
    auto* file = static_cast<klplay::CFileKL*>(klplay::CInstanceFactory::Create(klplay::CInstanceFactory::kFileKLClassId));
    if (file == nullptr) {
        // There is nothing to release yet, which makes this the one early return; once the object
        // exists, every path has to reach Close and Destroy below.
        return 1;
    }
    // The tests run from left to right and stop at the first failure, so null pointers are caught
    // before the file is opened and Seek runs only on a file that OpenEx accepted.
    if (sFileName != nullptr && pEventRecords != nullptr && file->OpenEx(sFileName, 1, nullptr) && file->Seek(0, 0, 0)) {
        // Zeroed first, so that after a short read the bytes past got are 0 and not leftovers from
        // the stack.
        uint8_t raw[klplay::KLII_HEADER::kBytes] = {};
        const uint32_t got = file->Read(raw, sizeof raw);
        // The count goes along with the buffer so that Parse can tell a short file from a full
        // header; raw has room for kBytes whatever was read.
        const klplay::KLII_HEADER header = klplay::KLII_HEADER::Parse(raw, got);
        // Find is called only on a valid header. Otherwise item stays null, and a file of another
        // kind ends here without touching the caller's block.
        const klplay::KLII_INDEX_ITEM* item = header.bValid ? header.Find(4) : nullptr;
        if (item != nullptr) {
            uint32_t length = 0;
            // The array returned belongs to this function, which must release it with delete[];
            // length receives its size in bytes.
            uint8_t* bytes = file->ReadItem(*item, &length);
            if (bytes != nullptr && length > 0) {
                // The caller passes no size, so the block must have room for all 524288 bytes. An
                // item of 1000 bytes fills the first 1000 and leaves the other 523288 as they
                // were; one of 600000 bytes is cut to 524288. std::min needs both arguments to
                // have one type, hence the uint32_t constant.
                std::memcpy(pEventRecords, bytes, std::min(length, kEventBlockBytes));
            }
            // Placed outside the length test so that an array with length 0 is freed too; delete[]
            // on a null pointer does nothing.
            delete[] bytes;
        }
    }
    // Also reached when OpenEx failed or was not called because an argument was null, so Close has
    // to accept a file that is not open.
    file->Close();
    // The object came from the factory and goes back through it, not through delete; file must not
    // be used after this.
    klplay::CInstanceFactory::Destroy(file);
    return 1;
}

int PLAY_FisheyeSecondRegion(int nPort, PLAY_HWND hDestWnd, void* pParam, int bEnable)
{
    (void)nPort;
    (void)hDestWnd;
    (void)pParam;
    (void)bEnable;
    SF_LOG(4, "NotSupport PLAY_FisheyeSecondRegion.\n");
    return 0;
}

// The null pointer plays the part that 0 plays elsewhere: no group exists, so the caller has no
// handle for the group functions that follow.
void* PLAY_OpenPlayGroup(void)
{
    SF_LOG(4, "NotSupport PLAY_OpenPlayGroup.\n");
    return nullptr;
}

// The handle is not dereferenced here or in the other group functions, so even the nullptr from
// PLAY_OpenPlayGroup just gets a 0.
int PLAY_AddToPlayGroup(void* hPlayGroup, int nPort)
{
    (void)hPlayGroup;
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_AddToPlayGroup.\n");
    return 0;
}

int PLAY_DelFromPlayGroup(void* hPlayGroup, int nPort)
{
    (void)hPlayGroup;
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_DelFromPlayGroup.\n");
    return 0;
}

int PLAY_SetPlayGroupDirection(void* hPlayGroup, int nDirection)
{
    (void)hPlayGroup;
    (void)nDirection;
    SF_LOG(4, "NotSupport PLAY_SetPlayGroupDirection.\n");
    return 0;
}

int PLAY_SetPlayGroupSpeed(void* hPlayGroup, float fSpeed)
{
    (void)hPlayGroup;
    (void)fSpeed;
    SF_LOG(4, "NotSupport PLAY_SetPlayGroupSpeed.\n");
    return 0;
}

int PLAY_PausePlayGroup(void* hPlayGroup, int bPause)
{
    (void)hPlayGroup;
    (void)bPause;
    SF_LOG(4, "NotSupport PLAY_PausePlayGroup.\n");
    return 0;
}

int PLAY_StepPlayGroup(void* hPlayGroup)
{
    (void)hPlayGroup;
    SF_LOG(4, "NotSupport PLAY_StepPlayGroup.\n");
    return 0;
}

int PLAY_SeekPlayGroup(void* hPlayGroup, PLAY_DATETIME* pTime)
{
    (void)hPlayGroup;
    (void)pTime;
    SF_LOG(4, "NotSupport PLAY_SeekPlayGroup.\n");
    return 0;
}

int PLAY_ClosePlayGroup(void* hPlayGroup)
{
    (void)hPlayGroup;
    SF_LOG(4, "NotSupport PLAY_ClosePlayGroup.\n");
    return 0;
}

// *pTime is not written, so the caller's variable keeps its old value and must not be taken for
// the group's position.
int PLAY_QueryGroupPlayingTime(void* hPlayGroup, PLAY_DATETIME* pTime)
{
    (void)hPlayGroup;
    (void)pTime;
    SF_LOG(4, "NotSupport PLAY_QueryGroupPlayingTime.\n");
    return 0;
}

int PLAY_GetLastYUVFrame(int nPort, void* pLastYUV)
{
    (void)nPort;
    (void)pLastYUV;
    SF_LOG(4, "NotSupport PLAY_GetLastYUVFrame.\n");
    return 0;
}

int PLAY_SplitProc(int nPort, int nMode)
{
    (void)nPort;
    (void)nMode;
    SF_LOG(4, "NotSupport PLAY_SplitProc.\n");
    return 0;
}

int PLAY_SplitProcUpdate(int nPort, void* pAreaRect)
{
    (void)nPort;
    (void)pAreaRect;
    SF_LOG(4, "NotSupport PLAY_SplitProcUpdate.\n");
    return 0;
}

// The ints at pPoint stay as the caller left them, so a caller that ignores the 0 goes on with
// untransformed values.
int PLAY_FisheyeTrancFormCoordinate(int nA, int* pPoint, int nB)
{
    (void)nA;
    (void)pPoint;
    (void)nB;
    SF_LOG(4, "NotSupport PLAY_FisheyeTrancFormCoordinate.\n");
    return 0;
}

int PLAY_FisheyeTrancFormCurve(int nA, int* pP, int* pQ, int nB, int nC)
{
    (void)nA;
    (void)pP;
    (void)pQ;
    (void)nB;
    (void)nC;
    SF_LOG(4, "NotSupport PLAY_FisheyeTrancFormCurve.\n");
    return 0;
}

int PLAY_StartVideoStable(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StartVideoStable.\n");
    return 0;
}

int PLAY_StopVideoStable(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopVideoStable.\n");
    return 0;
}

int PLAY_StartFisheyeEx(int nPort, int nStartType, int nFuncType, void* pPtzChannelParam)
{
    (void)nPort;
    (void)nStartType;
    (void)nFuncType;
    (void)pPtzChannelParam;
    SF_LOG(4, "NotSupport PLAY_StartFisheyeEx.\n");
    return 0;
}

int PLAY_StartFisheyeMPTZ(int nPort, int nStartType, int nFuncType, void* pPtzChannelParam, int nPtzChannelNum, int* pImgMaxOutput)
{
    (void)nPort;
    (void)nStartType;
    (void)nFuncType;
    (void)pPtzChannelParam;
    (void)nPtzChannelNum;
    (void)pImgMaxOutput;
    SF_LOG(4, "NotSupport PLAY_StartFisheyeMPTZ.\n");
    return 0;
}

// pfnRecord is dropped here, so it receives no data, and no file is opened under sFileName.
int PLAY_StartDataRecordEx(int nPort, const char* sFileName, int nDataType, PLAY_DATARECORD_CALLBACK pfnRecord, void* pUser)
{
    (void)nPort;
    (void)sFileName;
    (void)nDataType;
    (void)pfnRecord;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_StartDataRecordEx.\n");
    return 0;
}

int PLAY_SetPrivacyRecover(int nPort, int recover)
{
    (void)nPort;
    (void)recover;
    SF_LOG(4, "NotSupport PLAY_SetPrivacyRecover.\n");
    return 0;
}

int PLAY_SetPlayGroupBaseChannel(void* hPlayGroup, int nPort)
{
    (void)hPlayGroup;
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_SetPlayGroupBaseChannel.\n");
    return 0;
}

int PLAY_StartMosaic(int nPort, int nType, void* pP, void* pQ)
{
    (void)nPort;
    (void)nType;
    (void)pP;
    (void)pQ;
    SF_LOG(4, "NotSupport PLAY_StartMosaic.\n");
    return 0;
}

int PLAY_StopMosaic(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopMosaic.\n");
    return 0;
}

int PLAY_SetSegmentRecordData(int nPort, PLAY_SEGMENTRECORD_CALLBACK pfnSegment, void* pUser)
{
    (void)nPort;
    (void)pfnSegment;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetSegmentRecordData.\n");
    return 0;
}

int PLAY_StartEdgeEnhance(int nPort, int level, int algMode)
{
    (void)nPort;
    (void)level;
    (void)algMode;
    SF_LOG(4, "NotSupport PLAY_StartEdgeEnhance.\n");
    return 0;
}

int PLAY_StartFileFrameDetect(int nPort, const void* pFileInfoFrameSearch)
{
    (void)nPort;
    (void)pFileInfoFrameSearch;
    SF_LOG(4, "NotSupport PLAY_StartFileFrameDetect.\n");
    return 0;
}

int PLAY_StopEdgeEnhance(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopEdgeEnhance.\n");
    return 0;
}

// Does not ask whether a detection was started, as PLAY_StartFileFrameDetect above leaves no state
// behind to end.
int PLAY_StopFileFrameDetect(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopFileFrameDetect.\n");
    return 0;
}

} // extern "C"
