// Exported entry points whose work is not built yet: each logs "NotSupport" and
// returns 0.
#include "CInstanceFactory.h"
#include "Common/CFileKL.h"
#include "Common/SFLog.h"
#include "klplay/PlayAPI.h"

#include <algorithm>
#include <cstring>

extern "C" {

int PLAY_OpenFile(int nPort, const char* file)
{
    (void)nPort;
    (void)file;
    SF_LOG(4, "NotSupport PLAY_OpenFile.\n");
    return 0;
}

int PLAY_CloseFile(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_CloseFile.\n");
    return 0;
}

int PLAY_Play(int nPort, PLAY_HWND hWnd)
{
    (void)nPort;
    (void)hWnd;
    SF_LOG(4, "NotSupport PLAY_Play.\n");
    return 0;
}

int PLAY_Stop(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_Stop.\n");
    return 0;
}

int PLAY_Pause(int nPort, int pause)
{
    (void)nPort;
    (void)pause;
    SF_LOG(4, "NotSupport PLAY_Pause.\n");
    return 0;
}

int PLAY_Fast(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_Fast.\n");
    return 0;
}

int PLAY_Slow(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_Slow.\n");
    return 0;
}

int PLAY_OneByOne(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_OneByOne.\n");
    return 0;
}

int PLAY_SetPlayPos(int nPort, float pos)
{
    (void)nPort;
    (void)pos;
    SF_LOG(4, "NotSupport PLAY_SetPlayPos.\n");
    return 0;
}

float PLAY_GetPlayPos(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetPlayPos.\n");
    return 0.0f;
}

int PLAY_SetFileEndMsg(int nPort, PLAY_HWND hWnd, uint32_t nMsg)
{
    (void)nPort;
    (void)hWnd;
    (void)nMsg;
    SF_LOG(4, "NotSupport PLAY_SetFileEndMsg.\n");
    return 0;
}

int PLAY_SetVolume(int nPort, uint32_t nVolume)
{
    (void)nPort;
    (void)nVolume;
    SF_LOG(4, "NotSupport PLAY_SetVolume.\n");
    return 0;
}

int PLAY_StopSound(void)
{
    SF_LOG(4, "NotSupport PLAY_StopSound.\n");
    return 0;
}

int PLAY_PlaySound(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_PlaySound.\n");
    return 0;
}

int PLAY_OpenStream(int nPort, const void* pBuf, uint32_t nSize, uint32_t nPoolSize)
{
    (void)nPort;
    (void)pBuf;
    (void)nSize;
    (void)nPoolSize;
    SF_LOG(4, "NotSupport PLAY_OpenStream.\n");
    return 0;
}

int PLAY_InputData(int nPort, const void* pBuf, uint32_t nSize)
{
    (void)nPort;
    (void)pBuf;
    (void)nSize;
    SF_LOG(4, "NotSupport PLAY_InputData.\n");
    return 0;
}

int PLAY_CloseStream(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_CloseStream.\n");
    return 0;
}

uint32_t PLAY_GetFileTime(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetFileTime.\n");
    return 0;
}

uint32_t PLAY_GetPlayedTime(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetPlayedTime.\n");
    return 0;
}

uint32_t PLAY_GetPlayedFrames(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetPlayedFrames.\n");
    return 0;
}

int PLAY_Back(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_Back.\n");
    return 0;
}

int PLAY_BackOne(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_BackOne.\n");
    return 0;
}

int PLAY_SetDecCallBack(int nPort, PLAY_DEC_CALLBACK pfnDec)
{
    (void)nPort;
    (void)pfnDec;
    SF_LOG(4, "NotSupport PLAY_SetDecCallBack.\n");
    return 0;
}

int PLAY_SetDisplayCallBack(int nPort, PLAY_DISPLAY_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetDisplayCallBack.\n");
    return 0;
}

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

uint32_t PLAY_GetFileTotalFrames(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetFileTotalFrames.\n");
    return 0;
}

uint32_t PLAY_GetCurrentFrameRate(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetCurrentFrameRate.\n");
    return 0;
}

uint32_t PLAY_GetPlayedTimeEx(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetPlayedTimeEx.\n");
    return 0;
}

int PLAY_SetPlayedTimeEx(int nPort, int time)
{
    (void)nPort;
    (void)time;
    SF_LOG(4, "NotSupport PLAY_SetPlayedTimeEx.\n");
    return 0;
}

uint32_t PLAY_GetCurrentFrameNum(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetCurrentFrameNum.\n");
    return 0;
}

int PLAY_SetStreamOpenMode(int nPort, int streammode)
{
    (void)nPort;
    (void)streammode;
    SF_LOG(4, "NotSupport PLAY_SetStreamOpenMode.\n");
    return 0;
}

int PLAY_RefreshPlay(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_RefreshPlay.\n");
    return 0;
}

int PLAY_GetPictureSize(int nPort, int* width, int* height)
{
    (void)nPort;
    (void)width;
    (void)height;
    SF_LOG(4, "NotSupport PLAY_GetPictureSize.\n");
    return 0;
}

int PLAY_SetPicQuality(int nPort, int highquality)
{
    (void)nPort;
    (void)highquality;
    SF_LOG(4, "NotSupport PLAY_SetPicQuality.\n");
    return 0;
}

int PLAY_PlaySoundShare(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_PlaySoundShare.\n");
    return 0;
}

int PLAY_StopSoundShare(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopSoundShare.\n");
    return 0;
}

int PLAY_GetStreamOpenMode(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetStreamOpenMode.\n");
    return 0;
}

uint16_t PLAY_GetVolume(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetVolume.\n");
    return 0;
}

int PLAY_GetPictureQuality(int nPort, int* highquality)
{
    (void)nPort;
    (void)highquality;
    SF_LOG(4, "NotSupport PLAY_GetPictureQuality.\n");
    return 0;
}

uint32_t PLAY_GetSourceBufferRemain(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetSourceBufferRemain.\n");
    return 0;
}

int PLAY_ResetSourceBuffer(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_ResetSourceBuffer.\n");
    return 0;
}

int PLAY_SetSourceBufCallBack(int nPort, uint32_t nThreshold, PLAY_SOURCEBUF_CALLBACK pfnSourceBuf, void* pUser, void* pReserved)
{
    (void)nPort;
    (void)nThreshold;
    (void)pfnSourceBuf;
    (void)pUser;
    (void)pReserved;
    SF_LOG(4, "NotSupport PLAY_SetSourceBufCallBack.\n");
    return 0;
}

int PLAY_SetDisplayBuf(int nPort, int num)
{
    (void)nPort;
    (void)num;
    SF_LOG(4, "NotSupport PLAY_SetDisplayBuf.\n");
    return 0;
}

int PLAY_OneByOneBack(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_OneByOneBack.\n");
    return 0;
}

int PLAY_SetFileRefCallBack(int nPort, PLAY_FILEREF_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetFileRefCallBack.\n");
    return 0;
}

int PLAY_SetCurrentFrameNum(int nPort, int framenum)
{
    (void)nPort;
    (void)framenum;
    SF_LOG(4, "NotSupport PLAY_SetCurrentFrameNum.\n");
    return 0;
}

int PLAY_GetKeyFramePos(int nPort, uint32_t nValue, uint32_t nType, PLAY_FRAME_POS* pFramePos)
{
    (void)nPort;
    (void)nValue;
    (void)nType;
    (void)pFramePos;
    SF_LOG(4, "NotSupport PLAY_GetKeyFramePos.\n");
    return 0;
}

int PLAY_GetNextKeyFramePos(int nPort, uint32_t nValue, uint32_t nType, PLAY_FRAME_POS* pFramePos)
{
    (void)nPort;
    (void)nValue;
    (void)nType;
    (void)pFramePos;
    SF_LOG(4, "NotSupport PLAY_GetNextKeyFramePos.\n");
    return 0;
}

int PLAY_SetDecCBStream(int nPort, int nStream)
{
    (void)nPort;
    (void)nStream;
    SF_LOG(4, "NotSupport PLAY_SetDecCBStream.\n");
    return 0;
}

int PLAY_SetDisplayRegion(int nPort, uint32_t nRegionNum, PLAY_RECT* pSrcRect, PLAY_HWND hDestWnd, int bEnable)
{
    (void)nPort;
    (void)nRegionNum;
    (void)pSrcRect;
    (void)hDestWnd;
    (void)bEnable;
    SF_LOG(4, "NotSupport PLAY_SetDisplayRegion.\n");
    return 0;
}

int PLAY_RefreshPlayEx(int nPort, int regionnum)
{
    (void)nPort;
    (void)regionnum;
    SF_LOG(4, "NotSupport PLAY_RefreshPlayEx.\n");
    return 0;
}

int PLAY_GetRefValue(int nPort, uint8_t* pBuffer, uint32_t* pSize)
{
    (void)nPort;
    (void)pBuffer;
    (void)pSize;
    SF_LOG(4, "NotSupport PLAY_GetRefValue.\n");
    return 0;
}

int PLAY_SetRefValue(int nPort, const uint8_t* pBuffer, uint32_t nSize)
{
    (void)nPort;
    (void)pBuffer;
    (void)nSize;
    SF_LOG(4, "NotSupport PLAY_SetRefValue.\n");
    return 0;
}

int PLAY_OpenStreamEx(int nPort, const void* pBuf, uint32_t nSize, uint32_t nPoolSize)
{
    (void)nPort;
    (void)pBuf;
    (void)nSize;
    (void)nPoolSize;
    SF_LOG(4, "NotSupport PLAY_OpenStreamEx.\n");
    return 0;
}

int PLAY_CloseStreamEx(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_CloseStreamEx.\n");
    return 0;
}

int PLAY_InputVideoData(int nPort, const void* pBuf, uint32_t nSize)
{
    (void)nPort;
    (void)pBuf;
    (void)nSize;
    SF_LOG(4, "NotSupport PLAY_InputVideoData.\n");
    return 0;
}

int PLAY_InputAudioData(int nPort, const void* pBuf, uint32_t nSize)
{
    (void)nPort;
    (void)pBuf;
    (void)nSize;
    SF_LOG(4, "NotSupport PLAY_InputAudioData.\n");
    return 0;
}

int PLAY_RigisterDrawFun(int nPort, PLAY_DRAW_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_RigisterDrawFun.\n");
    return 0;
}

int PLAY_ResetBuffer(int nPort, int buftype)
{
    (void)nPort;
    (void)buftype;
    SF_LOG(4, "NotSupport PLAY_ResetBuffer.\n");
    return 0;
}

uint32_t PLAY_GetBufferValue(int nPort, int buftype)
{
    (void)nPort;
    (void)buftype;
    SF_LOG(4, "NotSupport PLAY_GetBufferValue.\n");
    return 0;
}

int PLAY_AdjustWaveAudio(int nPort, int coefficient)
{
    (void)nPort;
    (void)coefficient;
    SF_LOG(4, "NotSupport PLAY_AdjustWaveAudio.\n");
    return 0;
}

int PLAY_SetAudioCallBack(int nPort, PLAY_AUDIO_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetAudioCallBack.\n");
    return 0;
}

int PLAY_SetEncTypeChangeCallBack(int nPort, PLAY_ENCCHANGE_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetEncTypeChangeCallBack.\n");
    return 0;
}

int PLAY_SetColor(int nPort, int regionnum, int bri, int con, int sat, int hue)
{
    (void)nPort;
    (void)regionnum;
    (void)bri;
    (void)con;
    (void)sat;
    (void)hue;
    SF_LOG(4, "NotSupport PLAY_SetColor.\n");
    return 0;
}

int PLAY_GetColor(int nPort, int regionnum, int* bri, int* con, int* sat, int* hue)
{
    (void)nPort;
    (void)regionnum;
    (void)bri;
    (void)con;
    (void)sat;
    (void)hue;
    SF_LOG(4, "NotSupport PLAY_GetColor.\n");
    return 0;
}

int PLAY_SetEncChangeMsg(int nPort, PLAY_HWND hWnd, uint32_t nMsg)
{
    (void)nPort;
    (void)hWnd;
    (void)nMsg;
    SF_LOG(4, "NotSupport PLAY_SetEncChangeMsg.\n");
    return 0;
}

int PLAY_CatchPic(int nPort, const char* sFileName)
{
    (void)nPort;
    (void)sFileName;
    SF_LOG(4, "NotSupport PLAY_CatchPic.\n");
    return 0;
}

int PLAY_SetFileEndCallBack(int nPort, PLAY_FILEEND_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetFileEndCallBack.\n");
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

int PLAY_StopDataRecord(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopDataRecord.\n");
    return 0;
}

int PLAY_AdjustFluency(int nPort, int level)
{
    (void)nPort;
    (void)level;
    SF_LOG(4, "NotSupport PLAY_AdjustFluency.\n");
    return 0;
}

int PLAY_ChangeRate(int nPort, int rate)
{
    (void)nPort;
    (void)rate;
    SF_LOG(4, "NotSupport PLAY_ChangeRate.\n");
    return 0;
}

int PLAY_SetDemuxCallBack(int nPort, PLAY_DEMUX_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetDemuxCallBack.\n");
    return 0;
}

int PLAY_QueryInfo(int nPort, int nType, char* pBuffer, int nLength, int* pReturned)
{
    (void)nPort;
    (void)nType;
    (void)pBuffer;
    (void)nLength;
    (void)pReturned;
    SF_LOG(4, "NotSupport PLAY_QueryInfo.\n");
    return 0;
}

int PLAY_OpenAudioRecord(PLAY_AUDIORECORD_CALLBACK pfnAudioRecord, int nBits, int nSamplesPerSec, int nLength, int nEncodeType, void* pUser)
{
    (void)pfnAudioRecord;
    (void)nBits;
    (void)nSamplesPerSec;
    (void)nLength;
    (void)nEncodeType;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_OpenAudioRecord.\n");
    return 0;
}

int PLAY_CloseAudioRecord(void)
{
    SF_LOG(4, "NotSupport PLAY_CloseAudioRecord.\n");
    return 0;
}

int PLAY_SetWaterMarkCallBack(int nPort, PLAY_WATERMARK_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetWaterMarkCallBack.\n");
    return 0;
}

int PLAY_CreateFile(const char* filename)
{
    (void)filename;
    SF_LOG(4, "NotSupport PLAY_CreateFile.\n");
    return 0;
}

int PLAY_DestroyFile(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_DestroyFile.\n");
    return 0;
}

int PLAY_CreateStream(int poolsize)
{
    (void)poolsize;
    SF_LOG(4, "NotSupport PLAY_CreateStream.\n");
    return 0;
}

int PLAY_DestroyStream(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_DestroyStream.\n");
    return 0;
}

int PLAY_SetDecCallBackEx(int nPort, PLAY_DEC_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetDecCallBackEx.\n");
    return 0;
}

int PLAY_SetRotateAngle(int nPort, int rotatetype)
{
    (void)nPort;
    (void)rotatetype;
    SF_LOG(4, "NotSupport PLAY_SetRotateAngle.\n");
    return 0;
}

int PLAY_VerticalSyncEnable(int nPort, int enable)
{
    (void)nPort;
    (void)enable;
    SF_LOG(4, "NotSupport PLAY_VerticalSyncEnable.\n");
    return 0;
}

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

int PLAY_SetVisibleDecCallBack(int nPort, PLAY_DEC_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetVisibleDecCallBack.\n");
    return 0;
}

int PLAY_RigisterDrawFunEx(int nPort, int nRegionNum, PLAY_DRAW_CALLBACK_EX pfnDraw, void* pUser)
{
    (void)nPort;
    (void)nRegionNum;
    (void)pfnDraw;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_RigisterDrawFunEx.\n");
    return 0;
}

int PLAY_SetIVSCallBack(int nPort, PLAY_IVS_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetIVSCallBack.\n");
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

int PLAY_GetRealFrameBitRate(int nPort, double* pBitRate)
{
    (void)nPort;
    (void)pBitRate;
    SF_LOG(4, "NotSupport PLAY_GetRealFrameBitRate.\n");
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

int PLAY_SetFileRefCallBackEx(int nPort, PLAY_FILEREF_CALLBACK_EX pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetFileRefCallBackEx.\n");
    return 0;
}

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

int PLAY_SetWaterMarkCallBackEx(int nPort, PLAY_WATERMARK_CALLBACK_EX pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetWaterMarkCallBackEx.\n");
    return 0;
}

int PLAY_SetAudioRecScaling(float ratio)
{
    (void)ratio;
    SF_LOG(4, "NotSupport PLAY_SetAudioRecScaling.\n");
    return 0;
}

int PLAY_GetAudioRecScaling(float* pRatio)
{
    (void)pRatio;
    SF_LOG(4, "NotSupport PLAY_GetAudioRecScaling.\n");
    return 0;
}

int PLAY_SetAudioRenderScaling(int nPort, float ratio)
{
    (void)nPort;
    (void)ratio;
    SF_LOG(4, "NotSupport PLAY_SetAudioRenderScaling.\n");
    return 0;
}

int PLAY_GetAudioRenderScaling(int nPort, float* pRatio)
{
    (void)nPort;
    (void)pRatio;
    SF_LOG(4, "NotSupport PLAY_GetAudioRenderScaling.\n");
    return 0;
}

int PLAY_SetSecurityKey(int nPort, const char* pKey, uint32_t nKeyLen)
{
    (void)nPort;
    (void)pKey;
    (void)nKeyLen;
    SF_LOG(4, "NotSupport PLAY_SetSecurityKey.\n");
    return 0;
}

int PLAY_GetTimePicture(const char* sFileName, PLAY_DATETIME* pTime, PLAY_TIMEPICTURE_CALLBACK pfnPicture, void* pUser)
{
    (void)sFileName;
    (void)pTime;
    (void)pfnPicture;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_GetTimePicture.\n");
    return 0;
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

int PLAY_SetDelayTime(int nPort, int delay, int threshold)
{
    (void)nPort;
    (void)delay;
    (void)threshold;
    SF_LOG(4, "NotSupport PLAY_SetDelayTime.\n");
    return 0;
}

int PLAY_WriteData(int nPort, const void* pData, uint32_t nLength)
{
    (void)nPort;
    (void)pData;
    (void)nLength;
    SF_LOG(4, "NotSupport PLAY_WriteData.\n");
    return 0;
}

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

int PLAY_SetDecodeCallBack(int nPort, PLAY_DECODE_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetDecodeCallBack.\n");
    return 0;
}

int PLAY_SetVisibleDecodeCallBack(int nPort, PLAY_DECODE_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetVisibleDecodeCallBack.\n");
    return 0;
}

int PLAY_EnableLargePicAdjustment(int nPort, int level)
{
    (void)nPort;
    (void)level;
    SF_LOG(4, "NotSupport PLAY_EnableLargePicAdjustment.\n");
    return 0;
}

int PLAY_SetPlaySpeed(int nPort, float speed)
{
    (void)nPort;
    (void)speed;
    SF_LOG(4, "NotSupport PLAY_SetPlaySpeed.\n");
    return 0;
}

int PLAY_ChooseAudio(int nPort, int channelID, int flag)
{
    (void)nPort;
    (void)channelID;
    (void)flag;
    SF_LOG(4, "NotSupport PLAY_ChooseAudio.\n");
    return 0;
}

int PLAY_GetAudioChooseState(int nPort, int channelID, int* state)
{
    (void)nPort;
    (void)channelID;
    (void)state;
    SF_LOG(4, "NotSupport PLAY_GetAudioChooseState.\n");
    return 0;
}

int PLAY_GetAudioChannels(int nPort, int* channels)
{
    (void)nPort;
    (void)channels;
    SF_LOG(4, "NotSupport PLAY_GetAudioChannels.\n");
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

int PLAY_SetPlayMethod(int nPort, int starttime, int slowtime, int fasttime, int failedtime)
{
    (void)nPort;
    (void)starttime;
    (void)slowtime;
    (void)fasttime;
    (void)failedtime;
    SF_LOG(4, "NotSupport PLAY_SetPlayMethod.\n");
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

int PLAY_SetPlayDirection(int nPort, int direction)
{
    (void)nPort;
    (void)direction;
    SF_LOG(4, "NotSupport PLAY_SetPlayDirection.\n");
    return 0;
}

int PLAY_OutsideRender(int nPort, int nX, int nY, int nWidth, int nHeight, uint32_t nRegionNum)
{
    (void)nPort;
    (void)nX;
    (void)nY;
    (void)nWidth;
    (void)nHeight;
    (void)nRegionNum;
    SF_LOG(4, "NotSupport PLAY_OutsideRender.\n");
    return 0;
}

int PLAY_QueryEventRecord(const char* sFileName, void* pEventRecords)
{
    SF_LOG(5, "Enter PLAY_QueryEventRecord\n");
    // The event records of an indexed container (its item of type 4), copied into the
    // caller's 524288-byte block; anything that is not such a container leaves the block.
    constexpr uint32_t kEventBlockBytes = 524288;
    auto* file = static_cast<klplay::CFileKL*>(klplay::CInstanceFactory::Create(klplay::CInstanceFactory::kFileKLClassId));
    if (file == nullptr) {
        return 1;
    }
    if (sFileName != nullptr && pEventRecords != nullptr && file->OpenEx(sFileName, 1, nullptr) && file->Seek(0, 0, 0)) {
        uint8_t raw[klplay::KLII_HEADER::kBytes] = {};
        const uint32_t got = file->Read(raw, sizeof raw);
        const klplay::KLII_HEADER header = klplay::KLII_HEADER::Parse(raw, got);
        const klplay::KLII_INDEX_ITEM* item = header.bValid ? header.Find(4) : nullptr;
        if (item != nullptr) {
            uint32_t length = 0;
            uint8_t* bytes = file->ReadItem(*item, &length);
            if (bytes != nullptr && length > 0) {
                std::memcpy(pEventRecords, bytes, std::min(length, kEventBlockBytes));
            }
            delete[] bytes;
        }
    }
    file->Close();
    klplay::CInstanceFactory::Destroy(file);
    return 1;
}

int PLAY_SetFishEyeInfoCallBack(int nPort, PLAY_FISHEYEINFO_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetFishEyeInfoCallBack.\n");
    return 0;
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

void* PLAY_OpenPlayGroup(void)
{
    SF_LOG(4, "NotSupport PLAY_OpenPlayGroup.\n");
    return nullptr;
}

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

int PLAY_SetFileTimeDoneCallBack(int nPort, PLAY_FILETIMEDONE_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetFileTimeDoneCallBack.\n");
    return 0;
}

int PLAY_GetKeyFramePosByAbsTime(int nPort, PLAY_SYSTEMTIME* pTime, PLAY_FRAME_POS* pFramePos)
{
    (void)nPort;
    (void)pTime;
    (void)pFramePos;
    SF_LOG(4, "NotSupport PLAY_GetKeyFramePosByAbsTime.\n");
    return 0;
}

int PLAY_GetNextKeyFramePosByAbsTime(int nPort, PLAY_SYSTEMTIME* pTime, PLAY_FRAME_POS* pFramePos)
{
    (void)nPort;
    (void)pTime;
    (void)pFramePos;
    SF_LOG(4, "NotSupport PLAY_GetNextKeyFramePosByAbsTime.\n");
    return 0;
}

int PLAY_QueryGroupPlayingTime(void* hPlayGroup, PLAY_DATETIME* pTime)
{
    (void)hPlayGroup;
    (void)pTime;
    SF_LOG(4, "NotSupport PLAY_QueryGroupPlayingTime.\n");
    return 0;
}

int PLAY_SetPlayedAbsTime(int nPort, PLAY_DATETIME* pTime)
{
    (void)nPort;
    (void)pTime;
    SF_LOG(4, "NotSupport PLAY_SetPlayedAbsTime.\n");
    return 0;
}

int PLAY_SetPlayPosByFileOffset(int nPort, int offset)
{
    (void)nPort;
    (void)offset;
    SF_LOG(4, "NotSupport PLAY_SetPlayPosByFileOffset.\n");
    return 0;
}

float PLAY_GetCurrentFrameRateEx(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_GetCurrentFrameRateEx.\n");
    return 0.0f;
}

int PLAY_SetMultiFrameDecCallBack(int nPort, PLAY_MULTIFRAMEDEC_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetMultiFrameDecCallBack.\n");
    return 0;
}

int PLAY_SetDecInfoCallBack(int nPort, PLAY_DECINFO_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetDecInfoCallBack.\n");
    return 0;
}

int PLAY_ChooseFrame(int nPort, int nFrameID)
{
    (void)nPort;
    (void)nFrameID;
    SF_LOG(4, "NotSupport PLAY_ChooseFrame.\n");
    return 0;
}

int PLAY_RenderPrivateData(int nPort, int bTrue, int reserved)
{
    (void)nPort;
    (void)bTrue;
    (void)reserved;
    SF_LOG(4, "NotSupport PLAY_RenderPrivateData.\n");
    return 0;
}

int PLAY_SetFileIndexProgressCallBack(int nPort, PLAY_INDEXPROGRESS_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetFileIndexProgressCallBack.\n");
    return 0;
}

int PLAY_GetLastYUVFrame(int nPort, void* pLastYUV)
{
    (void)nPort;
    (void)pLastYUV;
    SF_LOG(4, "NotSupport PLAY_GetLastYUVFrame.\n");
    return 0;
}

int PLAY_SetDecodeKey(int nPort, const uint8_t* pKey, uint32_t nKeyLen)
{
    (void)nPort;
    (void)pKey;
    (void)nKeyLen;
    SF_LOG(4, "NotSupport PLAY_SetDecodeKey.\n");
    return 0;
}

int PLAY_SetDecodeThreadNum(int nPort, int nNum)
{
    (void)nPort;
    (void)nNum;
    SF_LOG(4, "NotSupport PLAY_SetDecodeThreadNum.\n");
    return 0;
}

int PLAY_GetIRefValue(int nPort, uint8_t* pBuffer, uint32_t* pSize)
{
    (void)nPort;
    (void)pBuffer;
    (void)pSize;
    SF_LOG(4, "NotSupport PLAY_GetIRefValue.\n");
    return 0;
}

int PLAY_SetDoubleVisibleDecCallBack(int nPort, PLAY_DOUBLEVISIBLEDEC_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetDoubleVisibleDecCallBack.\n");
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

int PLAY_EnableAudioChannel(int nPort, int chnNum, int enable)
{
    (void)nPort;
    (void)chnNum;
    (void)enable;
    SF_LOG(4, "NotSupport PLAY_EnableAudioChannel.\n");
    return 0;
}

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

int PLAY_SetEngine(int nPort, int decodeType, int renderType)
{
    (void)nPort;
    (void)decodeType;
    (void)renderType;
    SF_LOG(4, "NotSupport PLAY_SetEngine.\n");
    return 0;
}

int PLAY_SetDigitalSignCallBack(int nPort, PLAY_DIGITALSIGN_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetDigitalSignCallBack.\n");
    return 0;
}

int PLAY_SetEncTypeChangeCallBackEx(int nPort, PLAY_ENCCHANGE_CALLBACK_EX pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetEncTypeChangeCallBackEx.\n");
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

int PLAY_InitThirdPartyLibrary(int nPort, const char* sKmcSvrIP, int nKmcSvrPort, const char* sMacAddr)
{
    (void)nPort;
    (void)sKmcSvrIP;
    (void)nKmcSvrPort;
    (void)sMacAddr;
    SF_LOG(4, "NotSupport PLAY_InitThirdPartyLibrary.\n");
    return 0;
}

int PLAY_SetDecodeStrategy(int nPort, int nStrategyType)
{
    (void)nPort;
    (void)nStrategyType;
    SF_LOG(4, "NotSupport PLAY_SetDecodeStrategy.\n");
    return 0;
}

int PLAY_SetAVSyncType(int nPort, int nAVSyncType)
{
    (void)nPort;
    (void)nAVSyncType;
    SF_LOG(4, "NotSupport PLAY_SetAVSyncType.\n");
    return 0;
}

int PLAY_SetPercentCallBack(int nPort, int64_t nStart, int64_t nEnd, PLAY_PERCENT_CALLBACK pfnPercent, void* pUser)
{
    (void)nPort;
    (void)nStart;
    (void)nEnd;
    (void)pfnPercent;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetPercentCallBack.\n");
    return 0;
}

int PLAY_SetGPSCallBack(int nPort, PLAY_GPS_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetGPSCallBack.\n");
    return 0;
}

int PLAY_SetSEnhanceMode(int nPort, int mode)
{
    (void)nPort;
    (void)mode;
    SF_LOG(4, "NotSupport PLAY_SetSEnhanceMode.\n");
    return 0;
}

int PLAY_Register3rdDecryptHook(void* pHookTable)
{
    (void)pHookTable;
    SF_LOG(4, "NotSupport PLAY_Register3rdDecryptHook.\n");
    return 0;
}

int PLAY_SetOSDInfoCallBack(int nPort, PLAY_OSDINFO_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetOSDInfoCallBack.\n");
    return 0;
}

int PLAY_SetMultiSensorCallBack(int nPort, PLAY_MULTISENSOR_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetMultiSensorCallBack.\n");
    return 0;
}

int PLAY_SetDisplayRegionEx(int nPort, uint32_t nRegionNum, PLAY_RECT* pSrcRect, PLAY_RECT* pDstRect, PLAY_HWND hDestWnd, int bEnable)
{
    (void)nPort;
    (void)nRegionNum;
    (void)pSrcRect;
    (void)pDstRect;
    (void)hDestWnd;
    (void)bEnable;
    SF_LOG(4, "NotSupport PLAY_SetDisplayRegionEx.\n");
    return 0;
}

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

int PLAY_SetDecodeDataProcessCallBack(int nPort, int nProcessType, PLAY_DECODEDATAPROCESS_CALLBACK pfnProcess, void* pUser)
{
    (void)nPort;
    (void)nProcessType;
    (void)pfnProcess;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetDecodeDataProcessCallBack.\n");
    return 0;
}

int PLAY_GetInt32(int nPort, int nKey, void* pVal)
{
    (void)nPort;
    (void)nKey;
    (void)pVal;
    SF_LOG(4, "NotSupport PLAY_GetInt32.\n");
    return 0;
}

int PLAY_SetInt32(int nPort, int key, int val)
{
    (void)nPort;
    (void)key;
    (void)val;
    SF_LOG(4, "NotSupport PLAY_SetInt32.\n");
    return 0;
}

int PLAY_ResolutionScale(int nPort, int nTargetWidth, int nTargetHeight)
{
    (void)nPort;
    (void)nTargetWidth;
    (void)nTargetHeight;
    SF_LOG(4, "NotSupport PLAY_ResolutionScale.\n");
    return 0;
}

int PLAY_Flush(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_Flush.\n");
    return 0;
}

int PLAY_SetStereoPerspectiveFovy(int nPort, int view, float fovy)
{
    (void)nPort;
    (void)view;
    (void)fovy;
    SF_LOG(4, "NotSupport PLAY_SetStereoPerspectiveFovy.\n");
    return 0;
}

int PLAY_SetStereoEyeMoveDistance(int nPort, int view, int mode, float distance)
{
    (void)nPort;
    (void)view;
    (void)mode;
    (void)distance;
    SF_LOG(4, "NotSupport PLAY_SetStereoEyeMoveDistance.\n");
    return 0;
}

int PLAY_SetStereoRotate(int nPort, int view, float x, float y, float z)
{
    (void)nPort;
    (void)view;
    (void)x;
    (void)y;
    (void)z;
    SF_LOG(4, "NotSupport PLAY_SetStereoRotate.\n");
    return 0;
}

int PLAY_SetStereoView(int nPort, int view, float a, float b)
{
    (void)nPort;
    (void)view;
    (void)a;
    (void)b;
    SF_LOG(4, "NotSupport PLAY_SetStereoView.\n");
    return 0;
}

int PLAY_SetStereoViewMode(int nPort, int view, int mode)
{
    (void)nPort;
    (void)view;
    (void)mode;
    SF_LOG(4, "NotSupport PLAY_SetStereoViewMode.\n");
    return 0;
}

int PLAY_GetDoubleRegion(int nPort, int nRegionNum, int nKey, void* pVal)
{
    (void)nPort;
    (void)nRegionNum;
    (void)nKey;
    (void)pVal;
    SF_LOG(4, "NotSupport PLAY_GetDoubleRegion.\n");
    return 0;
}

int PLAY_SetDataCallBack(int nPort, PLAY_DATA_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetDataCallBack.\n");
    return 0;
}

int PLAY_AntiAliasEnable(int nPort, int enable)
{
    (void)nPort;
    (void)enable;
    SF_LOG(4, "NotSupport PLAY_AntiAliasEnable.\n");
    return 0;
}

int PLAY_Set264EncodeInfoCallBack(int nPort, PLAY_ENCODEINFO_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_Set264EncodeInfoCallBack.\n");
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

int PLAY_SetYUVOSDInfo(int nPort, void* pInfo)
{
    (void)nPort;
    (void)pInfo;
    SF_LOG(4, "NotSupport PLAY_SetYUVOSDInfo.\n");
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

int PLAY_SetSecurityKeyEx(int nPort, int nKeyType, void* pParam, uint32_t nLen)
{
    (void)nPort;
    (void)nKeyType;
    (void)pParam;
    (void)nLen;
    SF_LOG(4, "NotSupport PLAY_SetSecurityKeyEx.\n");
    return 0;
}

int PLAY_CleanScreen(int nPort, float red, float green, float blue, float alpha, int nRegionNum)
{
    (void)nPort;
    (void)red;
    (void)green;
    (void)blue;
    (void)alpha;
    (void)nRegionNum;
    SF_LOG(4, "NotSupport PLAY_CleanScreen.\n");
    return 0;
}

float PLAY_GetScale(int nPort, int regionnum)
{
    (void)nPort;
    (void)regionnum;
    SF_LOG(4, "NotSupport PLAY_GetScale.\n");
    return 0.0f;
}

float PLAY_GetTranslateX(int nPort, int regionnum)
{
    (void)nPort;
    (void)regionnum;
    SF_LOG(4, "NotSupport PLAY_GetTranslateX.\n");
    return 0.0f;
}

float PLAY_GetTranslateY(int nPort, int regionnum)
{
    (void)nPort;
    (void)regionnum;
    SF_LOG(4, "NotSupport PLAY_GetTranslateY.\n");
    return 0.0f;
}

int PLAY_Scale(int nPort, float scale, int regionnum)
{
    (void)nPort;
    (void)scale;
    (void)regionnum;
    SF_LOG(4, "NotSupport PLAY_Scale.\n");
    return 0;
}

int PLAY_SetAnalyzePositionCallback(int nPort, PLAY_ANALYZEPOSITION_CALLBACK pfnCallBack, void* pUser)
{
    (void)nPort;
    (void)pfnCallBack;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetAnalyzePositionCallback.\n");
    return 0;
}

int PLAY_SetAudioPlayMethod(int nPort, int clearTime)
{
    (void)nPort;
    (void)clearTime;
    SF_LOG(4, "NotSupport PLAY_SetAudioPlayMethod.\n");
    return 0;
}

int PLAY_SetCacheMode(int nPort, int mode)
{
    (void)nPort;
    (void)mode;
    SF_LOG(4, "NotSupport PLAY_SetCacheMode.\n");
    return 0;
}

int PLAY_SetCacheStrategy(int nPort, float fastAvgWeight, float fastMaxWeight, float slowAvgWeight, float slowMaxWeight, float recoverSpeed)
{
    (void)nPort;
    (void)fastAvgWeight;
    (void)fastMaxWeight;
    (void)slowAvgWeight;
    (void)slowMaxWeight;
    (void)recoverSpeed;
    SF_LOG(4, "NotSupport PLAY_SetCacheStrategy.\n");
    return 0;
}

int PLAY_SetCalibratMode(int nPort, int mode)
{
    (void)nPort;
    (void)mode;
    SF_LOG(4, "NotSupport PLAY_SetCalibratMode.\n");
    return 0;
}

int PLAY_SetDisplayScale(int nPort, float fScale, int nRegionNum)
{
    (void)nPort;
    (void)fScale;
    (void)nRegionNum;
    SF_LOG(4, "NotSupport PLAY_SetDisplayScale.\n");
    return 0;
}

int PLAY_SetFileInfoFrameCallback(int nPort, PLAY_FILEINFOFRAME_CALLBACK pfnFileInfoFrame, int nImageType, void* pUser)
{
    (void)nPort;
    (void)pfnFileInfoFrame;
    (void)nImageType;
    (void)pUser;
    SF_LOG(4, "NotSupport PLAY_SetFileInfoFrameCallback.\n");
    return 0;
}

int PLAY_SetIdentity(int nPort, int regionnum)
{
    (void)nPort;
    (void)regionnum;
    SF_LOG(4, "NotSupport PLAY_SetIdentity.\n");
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

int PLAY_SetViewProportion(int nPort, int a, int b)
{
    (void)nPort;
    (void)a;
    (void)b;
    SF_LOG(4, "NotSupport PLAY_SetViewProportion.\n");
    return 0;
}

int PLAY_SetYUVOSDInfoEx(int nPort, void* pInfo)
{
    (void)nPort;
    (void)pInfo;
    SF_LOG(4, "NotSupport PLAY_SetYUVOSDInfoEx.\n");
    return 0;
}

int PLAY_SpeechChange(int bStart, int nPitch, int bQuick)
{
    (void)bStart;
    (void)nPitch;
    (void)bQuick;
    SF_LOG(4, "NotSupport PLAY_SpeechChange.\n");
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

int PLAY_StopFileFrameDetect(int nPort)
{
    (void)nPort;
    SF_LOG(4, "NotSupport PLAY_StopFileFrameDetect.\n");
    return 0;
}

int PLAY_Translate(int nPort, float x, float y, int regionnum)
{
    (void)nPort;
    (void)x;
    (void)y;
    (void)regionnum;
    SF_LOG(4, "NotSupport PLAY_Translate.\n");
    return 0;
}

int PLAY_ViewResolutionChanged(int nPort, int nWidth, int nHeight, int nRegionNum)
{
    (void)nPort;
    (void)nWidth;
    (void)nHeight;
    (void)nRegionNum;
    SF_LOG(4, "NotSupport PLAY_ViewResolutionChanged.\n");
    return 0;
}

} // extern "C"
