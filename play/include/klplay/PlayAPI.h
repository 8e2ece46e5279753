/* The playback library's flat API: 288 PLAY_ functions over 512 ports (0..511).
 * Functions return 1 for success and 0 for failure unless noted; a failure leaves a
 * per-thread error code (1..41) for PLAY_GetLastErrorEx. Window handles are X11 window
 * ids (0 none; all ones also means no window); user values are pointer-sized. */
#ifndef KLPLAY_PLAYAPI_H
#define KLPLAY_PLAYAPI_H

#include <stdint.h>

#include "framesift/FSDecryptParam.h"

#if defined(KLPLAY_BUILDING)
// Keeps the functions visible in the shared library even when it is built with hidden visibility
// as the default. Programs that include the header without KLPLAY_BUILDING get an empty macro and
// plain declarations.
#define KLPLAY_EXPORT __attribute__((visibility("default")))
#else
#define KLPLAY_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// An integer, not a pointer, and as wide as one, so an X11 window id fits without loss. In C++ a
// toolkit's pointer handle needs an explicit cast, and only the X11 id is meaningful here.
typedef uintptr_t PLAY_HWND;

/* Port states. */
enum PORT_STATE { PORT_STATE_FREE = 0, PORT_STATE_RESERVED = 1, PORT_STATE_OPENED = 2,
                  // The values are written out because callers compile them in; add new states at
                  // the end rather than renumbering these.
                  PORT_STATE_PLAYING = 3, PORT_STATE_STOPPED = 4 };

// Seven signed 32-bit values, 28 bytes. It is not interchangeable with PLAY_SYSTEMTIME, which has
// another width and order, so convert member by member and never by cast.
typedef struct PLAY_DATETIME {
    int32_t nYear, nMonth, nDay, nHour, nMinute, nSecond, nMillisecond;
} PLAY_DATETIME;

// Eight unsigned 16-bit values, 16 bytes, in the order of the Windows SYSTEMTIME. The day of the
// week sits between month and day, so the day is the fourth member here but the third in
// PLAY_DATETIME; a positional initializer must allow for that.
typedef struct PLAY_SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} PLAY_SYSTEMTIME;

// Holds four edges, not an origin and a size: a region 100 wide that starts at 20 has left 20 and
// right 120.
typedef struct PLAY_RECT {
    int32_t left, top, right, bottom;
} PLAY_RECT;

// Uses natural alignment, unlike the packed structs below. With 8-byte pointers the members fall
// at 0, 8, 12, 16, 20, 24, 32 and 36, without padding, for 40 bytes in all.
typedef struct PLAY_FRAME_POS {
    int64_t nFilePos;
    int32_t nFrameLen;
    int32_t nFrameNum;
    int32_t nFrameTime;
    int32_t nErrorFrameNum;
    // A pointer, not an embedded time: copying the struct copies the address only, and both copies
    // then refer to the same PLAY_SYSTEMTIME.
    PLAY_SYSTEMTIME* pErrorTime;
    int32_t nErrorLostFrameNum;
    int32_t nErrorFrameSize;
} PLAY_FRAME_POS;

/* The five values of a decoded or presented frame: width, height, time stamp (ms),
 * type (3 picture; 100 8-bit and 101 16-bit audio), frame rate (audio: sample rate). */
typedef struct PLAY_FRAME_INFO {
    // nStamp is a signed 32-bit count of milliseconds, so its largest value, 2,147,483,647, is a
    // little under 25 days. Check nType before using the other members, since nFrameRate means a
    // sample rate for audio.
    int32_t nWidth, nHeight, nStamp, nType, nFrameRate;
} PLAY_FRAME_INFO;

/* DECRYPT_PARAM, the extended key record of PLAY_SetSecurityKeyEx (key types 3..7) and of
 * the sources' typed key slots, is the parser's (44 bytes on every platform). */
#pragma pack(push, 4)
/* Decoded data as the decode callbacks receive it (316 bytes): kind 0 picture, 1 audio. */
typedef struct PLAY_DECODE_INFO {
    int32_t nType;
    int32_t reserved4[2];
    uint8_t* pData[3];          /* picture: Y, U, V planes; audio: pData[0] the samples */
    // A stride may be larger than the width of its plane, so step from row to row by nStride and
    // copy only nWidth bytes of each 8-bit row.
    int32_t nStride[3];         /* audio: nStride[0] the data length */
    int32_t nWidth[3];
    int32_t nHeight[3];
    // The 72 is the size of the members above with 8-byte pointers: 4 + 8 + 3 * 8 + 3 * 12. That
    // leaves 244 bytes here. A new member must be taken out of this array, with the 72 raised by
    // its size, or the total of 316 changes.
    uint8_t reserved[316 - 72];
} PLAY_DECODE_INFO;

/* Frame details beside decoded data (292 bytes). */
typedef struct PLAY_FRAME_INFO_EX {
    // Holds no pointers, so its layout is the same on 32-bit and 64-bit platforms.
    int32_t nType;
    int32_t nFrameID;
    int32_t nStamp;
    int32_t nWidth;             /* audio: unused */
    int32_t nHeight;
    int32_t nFrameRate;
    int32_t nChannels;          /* audio */
    int32_t nBitsPerSample;     /* audio */
    int32_t nSamplesPerSec;     /* audio */
    int32_t nRemain;            /* presented pictures: the graph's value */
    PLAY_SYSTEMTIME stTime;
    int32_t nFrameSubType;
    // The members above take 60 bytes: ten 32-bit values, the 16-byte time and one more 32-bit
    // value. The remaining 232 bytes keep the struct at 292, and new members must come out of
    // them.
    uint8_t reserved[292 - 60];
} PLAY_FRAME_INFO_EX;

/* What the decode-data process callback gets beside a sound block with process type 1:
   the block's samples and room for the processed ones. The callback that fills the room
   sets nDstLen and bProcessed; only then is the processed sound played, and a block left
   unprocessed is not played. */
typedef struct PLAY_PROCESS_INFO {
    uint8_t* pSrc;              /* the decoded samples */
    uint8_t* pDst;              /* room for the processed samples */
    int32_t nSrcLen;
    int32_t nDstSize;           /* bytes of room (0x20000) */
    // To pass the sound through unchanged, copy nSrcLen bytes to pDst, set nDstLen to nSrcLen and
    // bProcessed to 1. Never write more than nDstSize bytes: 0x20000 is 131,072 bytes, or 65,536
    // samples of 16 bits.
    int32_t nDstLen;            /* set by the callback: processed bytes in pDst */
    int32_t bProcessed;         /* set to 1 by the callback */
} PLAY_PROCESS_INFO;

/* A demultiplexed frame. */
typedef struct PLAY_DEMUX_INFO {
    // Seventeen 32-bit values, 68 bytes. The date and time are separate members here, not one of
    // the time structs above.
    int32_t nFrameType, nFrameSubType, nEncodeType, nFrameID, nWidth, nHeight, nFrameRate;
    int32_t nYear, nMonth, nDay, nHour, nMinute, nSecond, nTimeStamp;
    int32_t nChannels, nBitsPerSample, nSamplesPerSec;
} PLAY_DEMUX_INFO;

typedef struct PLAY_DEMUX_EXTRA {
    uint8_t* pFrameData;
    int32_t nFrameLen;
    uint8_t* pFrameBodyData;
    int32_t nFrameBodyLen;
    int32_t bDrop;              /* set to 1 by the callback to drop the frame */
    uint8_t nEncryptType;
    uint8_t nRotationAngle;
    uint8_t nStreamType;
    uint8_t reserved;
} PLAY_DEMUX_EXTRA;
#pragma pack(pop)

/* A statistics message (40 bytes): port, type, two values, 16 reserved bytes. */
#pragma pack(push, 4)
typedef struct statistic_info {
    // The port travels inside the struct because PLAY_STATISTIC_CALLBACK has no port argument. The
    // two 64-bit values fall at offsets 8 and 16, so 4 + 4 + 8 + 8 + 16 gives the 40 bytes without
    // padding.
    int32_t nPort;
    int32_t nType;
    int64_t nValue1;
    int64_t nValue2;
    uint8_t reserved[16];
} statistic_info;
#pragma pack(pop)

// These are plain C function pointers, so a C++ caller passes a free or static function and
// reaches its object through pUser; a non-static member function does not fit. No exception should
// leave a callback, since its caller is behind a C interface.
typedef void (*PLAY_DEC_CALLBACK)(int nPort, uint8_t* pBuf, int nSize, PLAY_FRAME_INFO* pFrameInfo, void* pUser, intptr_t nReserved);
// Gets separate planes with their strides and a detailed frame record, where PLAY_DEC_CALLBACK
// gets one buffer with five values. Test pDecodeInfo->nType first: for audio only pData[0] and
// nStride[0] describe the samples.
typedef void (*PLAY_DECODE_CALLBACK)(int nPort, PLAY_DECODE_INFO* pDecodeInfo, PLAY_FRAME_INFO_EX* pFrameInfo, void* pUser);
typedef void (*PLAY_DISPLAY_CALLBACK)(int nPort, uint8_t* pBuf, int nSize, int nWidth, int nHeight, int nStamp, int nType, void* pUser);
typedef void (*PLAY_SOURCEBUF_CALLBACK)(int nPort, uint32_t nBufSize, void* pUser, void* pReserved);
typedef void (*PLAY_FILEREF_CALLBACK)(int nPort, void* pUser);
// Adds bIndexCreated, so the callee can tell whether an index was made; the plain form is only
// told about the event. The extra argument comes before pUser, so the two types cannot share one
// function.
typedef void (*PLAY_FILEREF_CALLBACK_EX)(int nPort, int bIndexCreated, void* pUser);
typedef void (*PLAY_FILEEND_CALLBACK)(int nPort, void* pUser);
typedef void (*PLAY_FILETIMEDONE_CALLBACK)(int nPort, uint32_t nFirst, uint32_t nSecond, void* pUser);
typedef void (*PLAY_AUDIO_CALLBACK)(int nPort, uint8_t* pAudioBuf, int nSize, int nStamp, int nType, void* pUser);
typedef void (*PLAY_ENCCHANGE_CALLBACK)(int nPort, void* pUser);
// The size follows pUser here, while many of the other callbacks put pUser last; mind the order
// when writing the function.
typedef void (*PLAY_ENCCHANGE_CALLBACK_EX)(int nPort, void* pUser, int nWidth, int nHeight);
// A frame is dropped by setting pExtra->bDrop to 1, which is why pExtra is not const. Copy the
// frame bytes if they are needed later, because the pointers refer to the library's data.
typedef int (*PLAY_DEMUX_CALLBACK)(int nPort, uint8_t* pBuf, int nSize, PLAY_DEMUX_INFO* pInfo, PLAY_DEMUX_EXTRA* pExtra, void* pUser);
typedef void (*PLAY_OSDINFO_CALLBACK)(int nPort, uint8_t* pExtraData, int nExtraDataLen, void* pUser);
// Has no port argument. To serve several ports with one function, register a different pUser for
// each.
typedef int (*PLAY_WATERMARK_CALLBACK)(uint8_t* pBuf, int nCheckResult, int nLen, int nReallen, int nType, void* pUser);
// Adds the port in front and a 64-bit nTime after the buffer, so every later argument moves and a
// function for the plain form cannot be reused.
typedef int (*PLAY_WATERMARK_CALLBACK_EX)(int nPort, uint8_t* pBuf, int64_t nTime, int nCheckResult, int nLen, int nReallen, int nType, void* pUser);
// No port is passed here either; pUser has to tell which port the data belongs to.
typedef void (*PLAY_IVS_CALLBACK)(uint8_t* pBuf, int nType, int nLen, int nFrameID, int nSubType, void* pUser);
typedef void (*PLAY_DRAW_CALLBACK)(int nPort, void* hDc, void* pUser);
// Carries the region number as well, so one function can draw on several regions of a port.
typedef void (*PLAY_DRAW_CALLBACK_EX)(int nPort, int nRegionNum, void* hDc, void* pUser);
typedef void (*PLAY_FILEINFOFRAME_CALLBACK)(int nPort, void* pInfo, void* pFrame, void* pUser);
typedef void (*PLAY_ANALYZEPOSITION_CALLBACK)(int nPort, void* pPosition, void* pUser);
typedef void (*PLAY_FISHEYEINFO_CALLBACK)(int nPort, uint8_t nByte, int16_t nA, int16_t nB, int16_t nC, int32_t nD, int32_t nE, uint8_t nF, uint8_t nG, uint8_t nH, void* pUser);
typedef void (*PLAY_DATARECORD_CALLBACK)(int nPort, intptr_t a, intptr_t b, intptr_t c, intptr_t d, void* pUser);
typedef void (*PLAY_SEGMENTRECORD_CALLBACK)(int nPort, intptr_t a, intptr_t b, void* pUser);
// Differs from PLAY_DEC_CALLBACK by nExtra in second place. Casting one type to the other would
// shift the buffer and size arguments.
typedef void (*PLAY_MULTIFRAMEDEC_CALLBACK)(int nPort, intptr_t nExtra, uint8_t* pBuf, int nSize, PLAY_FRAME_INFO* pFrameInfo, void* pUser, intptr_t nReserved);
typedef void (*PLAY_DECINFO_CALLBACK)(int nPort, void* pDecInfo, void* pUser, intptr_t nReserved);
typedef void (*PLAY_INDEXPROGRESS_CALLBACK)(int nPort, float fProgress, void* pUser);
typedef void (*PLAY_DIGITALSIGN_CALLBACK)(int nPort, int nFirst, int nResult, void* pUser);
// Delivers two pictures in one call, each with its own size and dimensions; do not assume that the
// second matches the first.
typedef void (*PLAY_DOUBLEVISIBLEDEC_CALLBACK)(int nPort, uint8_t* pBuf1, int nSize1, int nWidth1, int nHeight1, uint8_t* pBuf2, int nSize2, int nWidth2, int nHeight2, void* pUser);
typedef void (*PLAY_GPS_CALLBACK)(uint8_t* pBuf, int nLen, void* pUser);
typedef void (*PLAY_PERCENT_CALLBACK)(int nPort, int nPercent, void* pUser);
// pData: the frame's multi-sensor data (an address inside the frame, valid during the call).
typedef void (*PLAY_MULTISENSOR_CALLBACK)(int nPort, const uint8_t* pData, uint8_t nByte1, uint8_t nByte2, int nA, int nB, void* pUser);
// pProcess is untyped because its content depends on the process type. For a sound block with type
// 1 it is a PLAY_PROCESS_INFO; check both conditions before casting.
typedef void (*PLAY_DECODEDATAPROCESS_CALLBACK)(int nPort, PLAY_DECODE_INFO* pDecodeInfo, PLAY_FRAME_INFO_EX* pFrameInfo, void* pProcess, void* pUser);
typedef void (*PLAY_DATA_CALLBACK)(int nPort, uint8_t* pBuf, int nLen, void* pUser);
typedef void (*PLAY_ENCODEINFO_CALLBACK)(int nPort, intptr_t nValue, int nType, void* pUser);
typedef void (*PLAY_AVICONVERT_CALLBACK)(int nPort, intptr_t nEvent, void* pUser, intptr_t nSecond, intptr_t nThird);
typedef void (*PLAY_STATISTIC_CALLBACK)(statistic_info* pInfo, void* pUser);
// Belongs to audio capture, which has no port, so pUser is the only context the function gets.
typedef void (*PLAY_AUDIORECORD_CALLBACK)(uint8_t* pData, int nLen, void* pUser);
// Has the same signature as PLAY_DEC_CALLBACK, so one function can serve both.
typedef void (*PLAY_TIMEPICTURE_CALLBACK)(int nPort, uint8_t* pBuf, int nSize, PLAY_FRAME_INFO* pFrameInfo, void* pUser, intptr_t nReserved);

// Parameters declared intptr_t accept an integer or an address without loss. In C++ a pointer
// needs an explicit reinterpret_cast to be passed this way.
KLPLAY_EXPORT int PLAY_InitDDraw(intptr_t a1);
KLPLAY_EXPORT int PLAY_RealeseDDraw(void);
KLPLAY_EXPORT int PLAY_OpenFile(int nPort, const char* file);
KLPLAY_EXPORT int PLAY_CloseFile(int nPort);
KLPLAY_EXPORT int PLAY_Play(int nPort, PLAY_HWND hWnd);
KLPLAY_EXPORT int PLAY_Stop(int nPort);
KLPLAY_EXPORT int PLAY_Pause(int nPort, int pause);
KLPLAY_EXPORT int PLAY_Fast(int nPort);
KLPLAY_EXPORT int PLAY_Slow(int nPort);
KLPLAY_EXPORT int PLAY_OneByOne(int nPort);
KLPLAY_EXPORT int PLAY_SetPlayPos(int nPort, float pos);
KLPLAY_EXPORT float PLAY_GetPlayPos(int nPort);
// Names a window and a message number for the end of the file; PLAY_SetFileEndCallBack is the form
// for callers that want a function called instead.
KLPLAY_EXPORT int PLAY_SetFileEndMsg(int nPort, PLAY_HWND hWnd, uint32_t nMsg);
KLPLAY_EXPORT int PLAY_SetVolume(int nPort, uint32_t nVolume);
// Takes no port although PLAY_PlaySound does, so it cannot select one. Where several ports sound
// together, PLAY_PlaySoundShare and PLAY_StopSoundShare act on a named port.
KLPLAY_EXPORT int PLAY_StopSound(void);
KLPLAY_EXPORT int PLAY_PlaySound(int nPort);
KLPLAY_EXPORT int PLAY_OpenStream(int nPort, const void* pBuf, uint32_t nSize, uint32_t nPoolSize);
KLPLAY_EXPORT int PLAY_InputData(int nPort, const void* pBuf, uint32_t nSize);
KLPLAY_EXPORT int PLAY_CloseStream(int nPort);
KLPLAY_EXPORT int PLAY_GetCaps(void);
// Returns the value itself, not the usual 1 or 0, so testing the result as a success flag would
// misread it.
KLPLAY_EXPORT uint32_t PLAY_GetFileTime(int nPort);
KLPLAY_EXPORT uint32_t PLAY_GetPlayedTime(int nPort);
KLPLAY_EXPORT uint32_t PLAY_GetPlayedFrames(int nPort);
KLPLAY_EXPORT int PLAY_Back(int nPort);
KLPLAY_EXPORT int PLAY_BackOne(int nPort);
KLPLAY_EXPORT int PLAY_SetDecCallBack(int nPort, PLAY_DEC_CALLBACK pfnDec);
KLPLAY_EXPORT int PLAY_SetDisplayCallBack(int nPort, PLAY_DISPLAY_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_ConvertToBmpFile(const uint8_t* pBuf, int nSize, int nWidth, int nHeight, int nType, const char* sFileName);
KLPLAY_EXPORT uint32_t PLAY_GetFileTotalFrames(int nPort);
KLPLAY_EXPORT uint32_t PLAY_GetCurrentFrameRate(int nPort);
KLPLAY_EXPORT uint32_t PLAY_GetPlayedTimeEx(int nPort);
// Takes a signed int while PLAY_GetPlayedTimeEx returns an unsigned one, so a value can make the
// round trip only up to 2,147,483,647.
KLPLAY_EXPORT int PLAY_SetPlayedTimeEx(int nPort, int time);
KLPLAY_EXPORT uint32_t PLAY_GetCurrentFrameNum(int nPort);
KLPLAY_EXPORT int PLAY_SetStreamOpenMode(int nPort, int streammode);
KLPLAY_EXPORT int PLAY_GetFileHeadLength(void);
KLPLAY_EXPORT uint32_t PLAY_GetSdkVersion(void);
KLPLAY_EXPORT int PLAY_RefreshPlay(int nPort);
KLPLAY_EXPORT int PLAY_SetOverlayMode(intptr_t a1, intptr_t a2, intptr_t a3);
KLPLAY_EXPORT int PLAY_GetPictureSize(int nPort, int* width, int* height);
KLPLAY_EXPORT int PLAY_SetPicQuality(int nPort, int highquality);
KLPLAY_EXPORT int PLAY_PlaySoundShare(int nPort);
KLPLAY_EXPORT int PLAY_StopSoundShare(int nPort);
KLPLAY_EXPORT int PLAY_GetStreamOpenMode(int nPort);
KLPLAY_EXPORT int PLAY_GetOverlayMode(intptr_t a1);
KLPLAY_EXPORT int PLAY_GetColorKey(intptr_t a1);
// The 16-bit result can report 0 to 65,535 only, while PLAY_SetVolume accepts a 32-bit number;
// stay within 16 bits if the volume is to be read back.
KLPLAY_EXPORT uint16_t PLAY_GetVolume(int nPort);
KLPLAY_EXPORT int PLAY_GetPictureQuality(int nPort, int* highquality);
KLPLAY_EXPORT uint32_t PLAY_GetSourceBufferRemain(int nPort);
KLPLAY_EXPORT int PLAY_ResetSourceBuffer(int nPort);
// Two caller values are registered, and the callback has a parameter for each, pUser and
// pReserved. Both must stay valid for as long as the callback can run.
KLPLAY_EXPORT int PLAY_SetSourceBufCallBack(int nPort, uint32_t nThreshold, PLAY_SOURCEBUF_CALLBACK pfnSourceBuf, void* pUser, void* pReserved);
KLPLAY_EXPORT int PLAY_ResetSourceBufFlag(intptr_t a1);
KLPLAY_EXPORT int PLAY_SetDisplayBuf(int nPort, int num);
KLPLAY_EXPORT int PLAY_GetDisplayBuf(intptr_t a1);
KLPLAY_EXPORT int PLAY_OneByOneBack(int nPort);
KLPLAY_EXPORT int PLAY_SetFileRefCallBack(int nPort, PLAY_FILEREF_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetCurrentFrameNum(int nPort, int framenum);
// nType says how nValue is to be read, so the two must be changed together. The position comes
// back in the caller's struct and the return value is only the status.
KLPLAY_EXPORT int PLAY_GetKeyFramePos(int nPort, uint32_t nValue, uint32_t nType, PLAY_FRAME_POS* pFramePos);
KLPLAY_EXPORT int PLAY_GetNextKeyFramePos(int nPort, uint32_t nValue, uint32_t nType, PLAY_FRAME_POS* pFramePos);
KLPLAY_EXPORT int PLAY_InitDDrawDevice(void);
KLPLAY_EXPORT void PLAY_ReleaseDDrawDevice(void);
KLPLAY_EXPORT int PLAY_GetDDrawDeviceTotalNums(void);
KLPLAY_EXPORT int PLAY_SetDDrawDevice(intptr_t a1, intptr_t a2);
KLPLAY_EXPORT int PLAY_GetDDrawDeviceInfo(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6);
KLPLAY_EXPORT int PLAY_GetCapsEx(intptr_t a1);
KLPLAY_EXPORT int PLAY_ThrowBFrameNum(intptr_t a1, intptr_t a2);
KLPLAY_EXPORT int PLAY_SetDisplayType(intptr_t a1, intptr_t a2);
KLPLAY_EXPORT int PLAY_GetDisplayType(intptr_t a1);
KLPLAY_EXPORT int PLAY_SetDecCBStream(int nPort, int nStream);
KLPLAY_EXPORT int PLAY_SetDisplayRegion(int nPort, uint32_t nRegionNum, PLAY_RECT* pSrcRect, PLAY_HWND hDestWnd, int bEnable);
KLPLAY_EXPORT int PLAY_RefreshPlayEx(int nPort, int regionnum);
KLPLAY_EXPORT int PLAY_SetDDrawDeviceEx(intptr_t a1, intptr_t a2, intptr_t a3);
// There is no separate capacity argument, so *pSize is the only place where the room in pBuffer
// can be stated; set it before the call. PLAY_SetRefValue takes the size by value.
KLPLAY_EXPORT int PLAY_GetRefValue(int nPort, uint8_t* pBuffer, uint32_t* pSize);
KLPLAY_EXPORT int PLAY_SetRefValue(int nPort, const uint8_t* pBuffer, uint32_t nSize);
KLPLAY_EXPORT int PLAY_OpenStreamEx(int nPort, const void* pBuf, uint32_t nSize, uint32_t nPoolSize);
KLPLAY_EXPORT int PLAY_CloseStreamEx(int nPort);
KLPLAY_EXPORT int PLAY_InputVideoData(int nPort, const void* pBuf, uint32_t nSize);
KLPLAY_EXPORT int PLAY_InputAudioData(int nPort, const void* pBuf, uint32_t nSize);
KLPLAY_EXPORT int PLAY_RigisterDrawFun(int nPort, PLAY_DRAW_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetTimerType(intptr_t a1, intptr_t a2, intptr_t a3);
KLPLAY_EXPORT int PLAY_GetTimerType(intptr_t a1, intptr_t a2, intptr_t a3);
KLPLAY_EXPORT int PLAY_ResetBuffer(int nPort, int buftype);
KLPLAY_EXPORT uint32_t PLAY_GetBufferValue(int nPort, int buftype);
KLPLAY_EXPORT int PLAY_AdjustWaveAudio(int nPort, int coefficient);
KLPLAY_EXPORT int PLAY_SetVerifyCallBack(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5);
KLPLAY_EXPORT int PLAY_SetAudioCallBack(int nPort, PLAY_AUDIO_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetEncTypeChangeCallBack(int nPort, PLAY_ENCCHANGE_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetColor(int nPort, int regionnum, int bri, int con, int sat, int hue);
KLPLAY_EXPORT int PLAY_GetColor(int nPort, int regionnum, int* bri, int* con, int* sat, int* hue);
KLPLAY_EXPORT int PLAY_SetEncChangeMsg(int nPort, PLAY_HWND hWnd, uint32_t nMsg);
KLPLAY_EXPORT int PLAY_SetMDRange(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5);
KLPLAY_EXPORT int PLAY_SetMDThreShold(intptr_t a1, intptr_t a2);
KLPLAY_EXPORT int PLAY_GetMDPosition(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4);
KLPLAY_EXPORT int PLAY_CatchPic(int nPort, const char* sFileName);
KLPLAY_EXPORT int PLAY_SetFileEndCallBack(int nPort, PLAY_FILEEND_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_StartDataRecord(int nPort, const char* file, int datatype);
KLPLAY_EXPORT int PLAY_StopDataRecord(int nPort);
KLPLAY_EXPORT int PLAY_AdjustFluency(int nPort, int level);
KLPLAY_EXPORT int PLAY_ChangeRate(int nPort, int rate);
KLPLAY_EXPORT int PLAY_SetDemuxCallBack(int nPort, PLAY_DEMUX_CALLBACK pfnCallBack, void* pUser);
// The capacity goes in through nLength and the length of the answer comes out through pReturned,
// so the two cannot be confused. What lies in pBuffer depends on nType.
KLPLAY_EXPORT int PLAY_QueryInfo(int nPort, int nType, char* pBuffer, int nLength, int* pReturned);
// Neither this call nor PLAY_CloseAudioRecord takes a port or handle, so the interface has no way
// to name more than one capture.
KLPLAY_EXPORT int PLAY_OpenAudioRecord(PLAY_AUDIORECORD_CALLBACK pfnAudioRecord, int nBits, int nSamplesPerSec, int nLength, int nEncodeType, void* pUser);
KLPLAY_EXPORT int PLAY_CloseAudioRecord(void);
KLPLAY_EXPORT int PLAY_SetWaterMarkCallBack(int nPort, PLAY_WATERMARK_CALLBACK pfnCallBack, void* pUser);
// Takes no port and has no output parameter, so the port needed later by PLAY_DestroyFile can only
// come through the return value. Keep that value instead of reducing it to true or false.
KLPLAY_EXPORT int PLAY_CreateFile(const char* filename);
KLPLAY_EXPORT int PLAY_DestroyFile(int nPort);
KLPLAY_EXPORT int PLAY_CreateStream(int poolsize);
KLPLAY_EXPORT int PLAY_DestroyStream(int nPort);
KLPLAY_EXPORT int PLAY_SetDecCallBackEx(int nPort, PLAY_DEC_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetRotateAngle(int nPort, int rotatetype);
// The port comes back through the pointer because 0 is itself a valid port; the return value stays
// a plain status. Use *nPort only after a result of 1.
KLPLAY_EXPORT int PLAY_GetFreePort(int* nPort);
KLPLAY_EXPORT int PLAY_ReleasePort(int nPort);
KLPLAY_EXPORT int PLAY_VerticalSyncEnable(int nPort, int enable);
// nSize is the room in pBuffer and pPicSize receives the picture's size. Uncompressed pictures are
// large: 1920 x 1080 at 4 bytes per pixel is 8,294,400 bytes before any header.
KLPLAY_EXPORT int PLAY_GetPicBMP(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize);
KLPLAY_EXPORT int PLAY_GetPicJPEG(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize, int nQuality);
KLPLAY_EXPORT int PLAY_CatchPicEx(int nPort, const char* sFileName, int nPicFormat);
// No buffer length is passed, so the width, height and type alone say how much is read, and
// pYUVBuf must hold that much. A 1920 x 1080 picture in 8-bit 4:2:0 takes 3,110,400 bytes.
KLPLAY_EXPORT int PLAY_ConvertToJpegFile(const uint8_t* pYUVBuf, int nWidth, int nHeight, int nYUVType, int nQuality, const char* sFileName);
KLPLAY_EXPORT int PLAY_SetVisibleDecCallBack(int nPort, PLAY_DEC_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_RigisterDrawFunEx(int nPort, int nRegionNum, PLAY_DRAW_CALLBACK_EX pfnDraw, void* pUser);
KLPLAY_EXPORT int PLAY_SetIVSCallBack(int nPort, PLAY_IVS_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_CatchResizePic(int nPort, const char* sFileName, int nTargetWidth, int nTargetHeight, int nPicFormat);
KLPLAY_EXPORT int PLAY_GetRealFrameBitRate(int nPort, double* pBitRate);
KLPLAY_EXPORT int PLAY_StartAVIResizeConvert(int nPort, const char* filename, int width, int height);
KLPLAY_EXPORT int PLAY_StopAVIResizeConvert(int nPort);
KLPLAY_EXPORT int PLAY_SetFileRefCallBackEx(int nPort, PLAY_FILEREF_CALLBACK_EX pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetQuillonWaterMarkCallBack(intptr_t a1, intptr_t a2, intptr_t a3);
KLPLAY_EXPORT int PLAY_StartAVIConvert(int nPort, const char* sFileName, PLAY_AVICONVERT_CALLBACK pfnConvert, void* pUser);
KLPLAY_EXPORT int PLAY_StopAVIConvert(int nPort);
KLPLAY_EXPORT int PLAY_SetWaterMarkCallBackEx(int nPort, PLAY_WATERMARK_CALLBACK_EX pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_CutFileSegment(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6);
KLPLAY_EXPORT int PLAY_SetVideoPerTimer(intptr_t a1);
KLPLAY_EXPORT int PLAY_GetVideoPerTimer(intptr_t a1);
// Has no port and so concerns the capture side as a whole; PLAY_SetAudioRenderScaling sets the
// ratio of a single port.
KLPLAY_EXPORT int PLAY_SetAudioRecScaling(float ratio);
KLPLAY_EXPORT int PLAY_GetAudioRecScaling(float* pRatio);
KLPLAY_EXPORT int PLAY_SetAudioRenderScaling(int nPort, float ratio);
KLPLAY_EXPORT int PLAY_GetAudioRenderScaling(int nPort, float* pRatio);
KLPLAY_EXPORT int PLAY_SetSecurityKey(int nPort, const char* pKey, uint32_t nKeyLen);
// Works from a file name instead of a port, and the picture is delivered to the callback, not
// returned.
KLPLAY_EXPORT int PLAY_GetTimePicture(const char* sFileName, PLAY_DATETIME* pTime, PLAY_TIMEPICTURE_CALLBACK pfnPicture, void* pUser);
KLPLAY_EXPORT int PLAY_SetupPrepareTime(int nPort, int nTime, const char* sFilePath);
KLPLAY_EXPORT int PLAY_StartPrepareRecord(int nPort, const char* sFilePath);
KLPLAY_EXPORT int PLAY_StopPrepareRecord(int nPort);
KLPLAY_EXPORT int PLAY_SetDelayTime(int nPort, int delay, int threshold);
KLPLAY_EXPORT int PLAY_WriteData(int nPort, const void* pData, uint32_t nLength);
KLPLAY_EXPORT int PLAY_StartFisheye(int nPort);
// nOperateType decides what pOptParam must point to. As the pointer is untyped the compiler cannot
// catch a mismatch, so change both together.
KLPLAY_EXPORT int PLAY_OptFisheyeParams(int nPort, int nOperateType, void* pOptParam);
KLPLAY_EXPORT int PLAY_StopFisheye(int nPort);
KLPLAY_EXPORT int PLAY_StartDeNoise(intptr_t a1);
KLPLAY_EXPORT int PLAY_SetDeNoiseParams(intptr_t a1, intptr_t a2);
KLPLAY_EXPORT int PLAY_StopDeNoise(intptr_t a1);
KLPLAY_EXPORT int PLAY_StartDeHaze(int nPort);
KLPLAY_EXPORT int PLAY_SetDehazeParams(int nPort, int ALightValue, int AutoLightOn, int AutoRun);
KLPLAY_EXPORT int PLAY_StopDeHaze(int nPort);
KLPLAY_EXPORT int PLAY_ConvertToBmpFileEx(const uint8_t* pBuf, int nSize, int nWidth, int nHeight, int nType, const char* sFileName, int nBmpType);
KLPLAY_EXPORT int PLAY_FisheyeEptzUpdate(int nPort, void* pEptzParam, int bSecondRegion);
KLPLAY_EXPORT int PLAY_GetPicBMPEx(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize, int nWidth, int nHeight, int nBmpType);
KLPLAY_EXPORT int PLAY_EnableRecitfy(intptr_t a1, intptr_t a2);
KLPLAY_EXPORT int PLAY_SetDecodeCallBack(int nPort, PLAY_DECODE_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetVisibleDecodeCallBack(int nPort, PLAY_DECODE_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_EnableLargePicAdjustment(int nPort, int level);
KLPLAY_EXPORT int PLAY_SetPlaySpeed(int nPort, float speed);
KLPLAY_EXPORT int PLAY_CloseYuvRender(intptr_t a1);
KLPLAY_EXPORT int PLAY_ChooseAudio(int nPort, int channelID, int flag);
KLPLAY_EXPORT int PLAY_GetAudioChooseState(int nPort, int channelID, int* state);
KLPLAY_EXPORT int PLAY_GetAudioChannels(int nPort, int* channels);
KLPLAY_EXPORT int PLAY_StartIVSE(int nPort);
KLPLAY_EXPORT int PLAY_SetIVSEParams(int nPort, void* pIVSEParams, int bEnable);
KLPLAY_EXPORT int PLAY_StopIVSE(int nPort);
KLPLAY_EXPORT int PLAY_SetPlayMethod(int nPort, int starttime, int slowtime, int fasttime, int failedtime);
KLPLAY_EXPORT int PLAY_GetPicTIFF(int nPort, uint8_t* pBuffer, uint32_t nSize, uint32_t* pPicSize);
KLPLAY_EXPORT int PLAY_SetPlayDirection(int nPort, int direction);
KLPLAY_EXPORT int PLAY_SetFisheyeParams(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6);
KLPLAY_EXPORT int PLAY_FisheyeGetPosition(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5);
KLPLAY_EXPORT int PLAY_GetDriveSpaceInfo(uint32_t* pTotal, uint32_t* pFree);
KLPLAY_EXPORT int PLAY_OpenYuvRender(intptr_t a1, intptr_t a2, intptr_t a3);
KLPLAY_EXPORT int PLAY_OutsideRender(int nPort, int nX, int nY, int nWidth, int nHeight, uint32_t nRegionNum);
KLPLAY_EXPORT int PLAY_QueryEventRecord(const char* sFileName, void* pEventRecords);
KLPLAY_EXPORT int PLAY_RenderYuv(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6);
KLPLAY_EXPORT int PLAY_SetFishEyeInfoCallBack(int nPort, PLAY_FISHEYEINFO_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_FisheyeSecondRegion(int nPort, PLAY_HWND hDestWnd, void* pParam, int bEnable);
KLPLAY_EXPORT int PLAY_SurfaceChange(intptr_t a1, intptr_t a2);
// Returns a handle, not a status. Check it for null, pass it to the other group functions, and do
// not use it again after PLAY_ClosePlayGroup.
KLPLAY_EXPORT void* PLAY_OpenPlayGroup(void);
KLPLAY_EXPORT int PLAY_AddToPlayGroup(void* hPlayGroup, int nPort);
KLPLAY_EXPORT int PLAY_DelFromPlayGroup(void* hPlayGroup, int nPort);
KLPLAY_EXPORT int PLAY_SetPlayGroupDirection(void* hPlayGroup, int nDirection);
KLPLAY_EXPORT int PLAY_SetPlayGroupSpeed(void* hPlayGroup, float fSpeed);
KLPLAY_EXPORT int PLAY_PausePlayGroup(void* hPlayGroup, int bPause);
KLPLAY_EXPORT int PLAY_StepPlayGroup(void* hPlayGroup);
KLPLAY_EXPORT int PLAY_SeekPlayGroup(void* hPlayGroup, PLAY_DATETIME* pTime);
KLPLAY_EXPORT int PLAY_ClosePlayGroup(void* hPlayGroup);
KLPLAY_EXPORT int PLAY_SetFileTimeDoneCallBack(int nPort, PLAY_FILETIMEDONE_CALLBACK pfnCallBack, void* pUser);
// Takes a PLAY_SYSTEMTIME, whereas PLAY_SetPlayedAbsTime and the group functions take a
// PLAY_DATETIME. In C a mix-up may bring no more than a warning, and the members would then be
// read from the wrong places.
KLPLAY_EXPORT int PLAY_GetKeyFramePosByAbsTime(int nPort, PLAY_SYSTEMTIME* pTime, PLAY_FRAME_POS* pFramePos);
KLPLAY_EXPORT int PLAY_GetNextKeyFramePosByAbsTime(int nPort, PLAY_SYSTEMTIME* pTime, PLAY_FRAME_POS* pFramePos);
KLPLAY_EXPORT int PLAY_QueryGroupPlayingTime(void* hPlayGroup, PLAY_DATETIME* pTime);
KLPLAY_EXPORT int PLAY_SetPlayedAbsTime(int nPort, PLAY_DATETIME* pTime);
// The offset is a 32-bit int, so it reaches at most 2,147,483,647. PLAY_FRAME_POS holds a 64-bit
// nFilePos; check its range before passing it here.
KLPLAY_EXPORT int PLAY_SetPlayPosByFileOffset(int nPort, int offset);
KLPLAY_EXPORT float PLAY_GetCurrentFrameRateEx(int nPort);
KLPLAY_EXPORT int PLAY_SetMultiFrameDecCallBack(int nPort, PLAY_MULTIFRAMEDEC_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetMultiFrameCallBack(intptr_t a1, intptr_t a2, intptr_t a3);
KLPLAY_EXPORT int PLAY_SetDecInfoCallBack(int nPort, PLAY_DECINFO_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_ChooseFrame(int nPort, int nFrameID);
KLPLAY_EXPORT int PLAY_RenderPrivateData(int nPort, int bTrue, int reserved);
KLPLAY_EXPORT int PLAY_SetFileIndexProgressCallBack(int nPort, PLAY_INDEXPROGRESS_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_GetLastYUVFrame(int nPort, void* pLastYUV);
KLPLAY_EXPORT int PLAY_SetDecodeKey(int nPort, const uint8_t* pKey, uint32_t nKeyLen);
KLPLAY_EXPORT int PLAY_SetDecodeThreadNum(int nPort, int nNum);
KLPLAY_EXPORT int PLAY_GetIRefValue(int nPort, uint8_t* pBuffer, uint32_t* pSize);
KLPLAY_EXPORT int PLAY_SetDoubleVisibleDecCallBack(int nPort, PLAY_DOUBLEVISIBLEDEC_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_OldFisheyeEptzUpdate(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10);
KLPLAY_EXPORT int PLAY_SplitProc(int nPort, int nMode);
KLPLAY_EXPORT int PLAY_SplitProcUpdate(int nPort, void* pAreaRect);
KLPLAY_EXPORT int PLAY_EnableAudioChannel(int nPort, int chnNum, int enable);
KLPLAY_EXPORT int PLAY_FisheyeTrancFormTrackFrame(intptr_t a1, intptr_t a2, intptr_t a3);
KLPLAY_EXPORT int PLAY_FisheyeTrancFormCoordinate(int nA, int* pPoint, int nB);
KLPLAY_EXPORT int PLAY_FisheyeTrancFormCurve(int nA, int* pP, int* pQ, int nB, int nC);
KLPLAY_EXPORT int PLAY_StartVideoStable(int nPort);
KLPLAY_EXPORT int PLAY_StopVideoStable(int nPort);
KLPLAY_EXPORT int PLAY_StartFisheyeEx(int nPort, int nStartType, int nFuncType, void* pPtzChannelParam);
KLPLAY_EXPORT int PLAY_SetEngine(int nPort, int decodeType, int renderType);
KLPLAY_EXPORT int PLAY_SetDigitalSignCallBack(int nPort, PLAY_DIGITALSIGN_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetRenderMode(intptr_t a1, intptr_t a2);
KLPLAY_EXPORT int PLAY_SetEncTypeChangeCallBackEx(int nPort, PLAY_ENCCHANGE_CALLBACK_EX pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_StartFisheyeMPTZ(int nPort, int nStartType, int nFuncType, void* pPtzChannelParam, int nPtzChannelNum, int* pImgMaxOutput);
// nPort is a playback port from 0 to 511, while nKmcSvrPort goes with the server address beside it
// and is a network port.
KLPLAY_EXPORT int PLAY_InitThirdPartyLibrary(int nPort, const char* sKmcSvrIP, int nKmcSvrPort, const char* sMacAddr);
KLPLAY_EXPORT int PLAY_SetDecodeStrategy(int nPort, int nStrategyType);
KLPLAY_EXPORT int PLAY_SetAVSyncType(int nPort, int nAVSyncType);
KLPLAY_EXPORT int PLAY_InitDisk(void);
KLPLAY_EXPORT int PLAY_QueryFileList(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8);
// The first number names a disk, not a port. Both are plain ints, so the compiler would accept one
// for the other.
KLPLAY_EXPORT int PLAY_FormatDisk(int disk, int mode);
// The limits are 64-bit, so in C a call without this prototype in scope could pass them with the
// wrong width.
KLPLAY_EXPORT int PLAY_SetPercentCallBack(int nPort, int64_t nStart, int64_t nEnd, PLAY_PERCENT_CALLBACK pfnPercent, void* pUser);
KLPLAY_EXPORT int PLAY_SetGPSCallBack(int nPort, PLAY_GPS_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetSEnhanceMode(int nPort, int mode);
KLPLAY_EXPORT int PLAY_Register3rdDecryptHook(void* pHookTable);
KLPLAY_EXPORT int PLAY_SetOSDInfoCallBack(int nPort, PLAY_OSDINFO_CALLBACK pfnCallBack, void* pUser);
// The object comes back through ppObject because the return value is the status. Hand it to
// PLAY_Release when done; that call returns nothing, so it cannot report a failure.
KLPLAY_EXPORT int PLAY_CreateInstance(const uint8_t* pClassId, void** ppObject);
KLPLAY_EXPORT void PLAY_Release(void* pObject);
KLPLAY_EXPORT int PLAY_SetMultiSensorCallBack(int nPort, PLAY_MULTISENSOR_CALLBACK pfnCallBack, void* pUser);
// Adds a destination rectangle before the window, so hDestWnd moves from fourth to fifth place
// compared with PLAY_SetDisplayRegion.
KLPLAY_EXPORT int PLAY_SetDisplayRegionEx(int nPort, uint32_t nRegionNum, PLAY_RECT* pSrcRect, PLAY_RECT* pDstRect, PLAY_HWND hDestWnd, int bEnable);
KLPLAY_EXPORT int PLAY_StartDataRecordEx(int nPort, const char* sFileName, int nDataType, PLAY_DATARECORD_CALLBACK pfnRecord, void* pUser);
// Type 1 gives the callback a PLAY_PROCESS_INFO beside each sound block. From then on the callback
// decides what is heard: one that merely looks at the samples and returns silences the port.
KLPLAY_EXPORT int PLAY_SetDecodeDataProcessCallBack(int nPort, int nProcessType, PLAY_DECODEDATAPROCESS_CALLBACK pfnProcess, void* pUser);
// pVal is untyped, so any pointer compiles. Point it at storage for at least one 32-bit integer,
// the width that PLAY_SetInt32 takes.
KLPLAY_EXPORT int PLAY_GetInt32(int nPort, int nKey, void* pVal);
KLPLAY_EXPORT int PLAY_SetInt32(int nPort, int key, int val);
KLPLAY_EXPORT int PLAY_ResolutionScale(int nPort, int nTargetWidth, int nTargetHeight);
KLPLAY_EXPORT int PLAY_Flush(int nPort);
KLPLAY_EXPORT int PLAY_SetStereoPerspectiveFovy(int nPort, int view, float fovy);
KLPLAY_EXPORT int PLAY_SetStereoEyeMoveDistance(int nPort, int view, int mode, float distance);
KLPLAY_EXPORT int PLAY_SetStereoRotate(int nPort, int view, float x, float y, float z);
KLPLAY_EXPORT int PLAY_SetStereoView(int nPort, int view, float a, float b);
KLPLAY_EXPORT int PLAY_SetStereoViewMode(int nPort, int view, int mode);
KLPLAY_EXPORT int PLAY_GetDoubleRegion(int nPort, int nRegionNum, int nKey, void* pVal);
KLPLAY_EXPORT int PLAY_SetDataCallBack(int nPort, PLAY_DATA_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_AntiAliasEnable(int nPort, int enable);
KLPLAY_EXPORT int PLAY_Set264EncodeInfoCallBack(int nPort, PLAY_ENCODEINFO_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetPrivacyRecover(int nPort, int recover);
KLPLAY_EXPORT int PLAY_SetPlayGroupBaseChannel(void* hPlayGroup, int nPort);
// Has neither a port nor a result: the level is not set for a single port, and a refused value
// cannot be seen from the return.
KLPLAY_EXPORT void PLAY_SetPrintLogLevel(int level);
KLPLAY_EXPORT int PLAY_QueryTagInfo(int nDisk, void* pTags, uint32_t nCount);
KLPLAY_EXPORT int PLAY_SetYUVOSDInfo(int nPort, void* pInfo);
KLPLAY_EXPORT int PLAY_StartMosaic(int nPort, int nType, void* pP, void* pQ);
KLPLAY_EXPORT int PLAY_StopMosaic(int nPort);
// For key types 3 to 7 pParam points to a DECRYPT_PARAM, and nLen gives its size. The untyped
// pointer lets any struct through, so key type, struct and length must be kept in step by hand.
KLPLAY_EXPORT int PLAY_SetSecurityKeyEx(int nPort, int nKeyType, void* pParam, uint32_t nLen);
KLPLAY_EXPORT int PLAY_CleanScreen(int nPort, float red, float green, float blue, float alpha, int nRegionNum);
KLPLAY_EXPORT float PLAY_GetScale(int nPort, int regionnum);
KLPLAY_EXPORT float PLAY_GetTranslateX(int nPort, int regionnum);
KLPLAY_EXPORT float PLAY_GetTranslateY(int nPort, int regionnum);
// No capacity is passed for pData, so the caller must know beforehand how much will be written and
// provide that room. PLAY_QueryTagInfo, by contrast, takes a count.
KLPLAY_EXPORT int PLAY_QueryChannelInfo(int nDisk, uint8_t* pData);
KLPLAY_EXPORT int PLAY_Scale(int nPort, float scale, int regionnum);
KLPLAY_EXPORT int PLAY_SetAnalyzePositionCallback(int nPort, PLAY_ANALYZEPOSITION_CALLBACK pfnCallBack, void* pUser);
KLPLAY_EXPORT int PLAY_SetAudioPlayMethod(int nPort, int clearTime);
KLPLAY_EXPORT int PLAY_SetCacheMode(int nPort, int mode);
KLPLAY_EXPORT int PLAY_SetCacheStrategy(int nPort, float fastAvgWeight, float fastMaxWeight, float slowAvgWeight, float slowMaxWeight, float recoverSpeed);
KLPLAY_EXPORT int PLAY_SetCalibratMode(int nPort, int mode);
KLPLAY_EXPORT int PLAY_SetDisplayScale(int nPort, float fScale, int nRegionNum);
KLPLAY_EXPORT int PLAY_SetFileInfoFrameCallback(int nPort, PLAY_FILEINFOFRAME_CALLBACK pfnFileInfoFrame, int nImageType, void* pUser);
KLPLAY_EXPORT int PLAY_SetIdentity(int nPort, int regionnum);
KLPLAY_EXPORT int PLAY_SetMemMinimized(intptr_t a1);
// The segment size is unsigned, so a negative int passed here turns into a very large one: -1
// becomes 4,294,967,295.
KLPLAY_EXPORT int PLAY_SetSegmentRecordData(int nPort, unsigned int uiSegmentSize, PLAY_SEGMENTRECORD_CALLBACK pfnSegment, void* pUser);
KLPLAY_EXPORT int PLAY_SetSpeakerAutoEnable(intptr_t a1);
// The callback gets its port in pInfo->nPort, so one function can serve several ports without a
// separate pUser for each.
KLPLAY_EXPORT int PLAY_SetStatisticCallBack(int nPort, PLAY_STATISTIC_CALLBACK pfnStatistic, void* pUser);
KLPLAY_EXPORT int PLAY_SetViewProportion(int nPort, int a, int b);
KLPLAY_EXPORT int PLAY_SetYUVOSDInfoEx(int nPort, void* pInfo);
// Takes no port, so the setting cannot be limited to one of them.
KLPLAY_EXPORT int PLAY_SpeechChange(int bStart, int nPitch, int bQuick);
KLPLAY_EXPORT int PLAY_StartEdgeEnhance(int nPort, int level, int algMode);
KLPLAY_EXPORT int PLAY_StartFileFrameDetect(int nPort, const void* pFileInfoFrameSearch);
KLPLAY_EXPORT int PLAY_StopEdgeEnhance(int nPort);
KLPLAY_EXPORT int PLAY_StopFileFrameDetect(int nPort);
KLPLAY_EXPORT int PLAY_Translate(int nPort, float x, float y, int regionnum);
KLPLAY_EXPORT int PLAY_ViewResolutionChanged(int nPort, int nWidth, int nHeight, int nRegionNum);
// Takes a port, unlike PLAY_GetLastErrorEx; a failure in a call that has no port is better looked
// up there.
KLPLAY_EXPORT uint32_t PLAY_GetLastError(int nPort);
// The code belongs to the calling thread, so ask on the thread whose call failed, and do so before
// another failing call there replaces it. A worker's failure cannot be read from the main thread.
KLPLAY_EXPORT uint32_t PLAY_GetLastErrorEx(void);

#ifdef __cplusplus
}
#endif

#endif
