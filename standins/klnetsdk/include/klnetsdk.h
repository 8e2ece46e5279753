/*
 * klnetsdk: the network device library. It logs in to a recorder's service port
 * (reached on 127.0.0.1 through a port forward), sets its clock, searches its recordings
 * and plays one back as a byte stream.
 *
 * Conventions:
 * - Every call returns 0 (or a 0 handle) on failure and leaves the reason in the calling
 *   thread's last error (KLNET_GetLastError); success leaves the last error unchanged.
 * - Handles (login, find, playback) are `long` values, never 0 when valid, never reused
 *   while the library is initialised.
 * - Calls with different handles may run at the same time on different threads.
 * - Callbacks run on the library's own threads.
 * - Records are plain memory records of fixed size; their layout is asserted below.
 */
#ifndef KLNETSDK_H
#define KLNETSDK_H

#include <stddef.h>
#include <stdint.h>

#if defined(KLNETSDK_BUILDING)
#define KLNET_API __attribute__((visibility("default")))
#else
#define KLNET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- error codes */
#define KLNET_NOERROR             0u  /* no error */
#define KLNET_ERR_NOT_INIT        1u  /* KLNET_Init has not been called (or KLNET_Cleanup has) */
#define KLNET_ERR_INVALID_ARG     2u  /* null pointer, bad record size, value out of range */
#define KLNET_ERR_CONNECT         3u  /* could not connect within the time-out and tries */
#define KLNET_ERR_NETWORK         4u  /* the connection failed or was closed by the recorder */
#define KLNET_ERR_LOCKED          5u  /* login refused: the account is locked (after too many wrong tries) */
#define KLNET_ERR_INVALID_HANDLE  6u  /* unknown or closed login, find or playback handle */
#define KLNET_ERR_TIMEOUT         7u  /* the recorder did not answer within the wait time */
#define KLNET_ERR_PROTOCOL        8u  /* malformed, oversized or unexpected message from the recorder */
#define KLNET_ERR_RESTART         9u  /* login refused: the recorder asks for a restart (device info byte 52: 0) */
#define KLNET_ERR_NOT_FOUND      10u  /* no such recording on the recorder */
#define KLNET_ERR_BUSY           11u  /* the recorder has no room for another session, search or playback */
#define KLNET_ERR_DEVICE         12u  /* the recorder failed to carry out the request */
#define KLNET_ERR_UNSUPPORTED    13u  /* request kind not supported */
#define KLNET_ERR_BUFFER_SMALL   14u  /* the caller's buffer cannot hold one record */
#define KLNET_ERR_PASSWORD       15u  /* wrong user name or password (device info byte 52: tries left) */

/* ---------------------------------------------------------------- records */

/* A calendar time in the recorder's local time. 24 bytes. */
typedef struct KLNET_DEVICE_TIME {
    int32_t nYear;   /* in full, e.g. 2020 */
    int32_t nMonth;  /* 1..12 */
    int32_t nDay;    /* 1..31 */
    int32_t nHour;   /* 0..23 */
    int32_t nMinute; /* 0..59 */
    int32_t nSecond; /* 0..59 */
} KLNET_DEVICE_TIME;

/* Filled by KLNET_Login; 53 bytes, zeroed by the caller. */
#define KLNET_SERIAL_LEN 48
typedef struct KLNET_DEVICE_INFO {
    char    sSerialNumber[KLNET_SERIAL_LEN]; /* 0: recorder serial, UTF-8, NUL-terminated when shorter */
    uint8_t byChannelCount;                  /* 48 */
    uint8_t byDiskCount;                     /* 49 */
    uint8_t byDeviceType;                    /* 50 */
    uint8_t byReserved;                      /* 51 */
    uint8_t byLeftLoginTries;                /* 52: on KLNET_ERR_PASSWORD the tries left before the lock; 0 on the others */
} KLNET_DEVICE_INFO;

/* Query kind of KLNET_FindFileStart: recorded files. */
#define KLNET_FIND_RECORD_FILES 4

/* Media type of the search condition. */
#define KLNET_MEDIA_ALL      0 /* video, pictures and audio */
#define KLNET_MEDIA_PICTURES 1 /* pictures only */

/* The search condition of KLNET_FindFileStart: 6604 bytes, zero-filled by the caller. */
#define KLNET_FIND_CONDITION_SIZE 6604
typedef struct KLNET_FIND_CONDITION {
    uint32_t          dwSize;       /* 0: KLNET_FIND_CONDITION_SIZE */
    int32_t           nChannel;     /* 4: 0 = every channel */
    int32_t           nMediaType;   /* 8: KLNET_MEDIA_ALL or KLNET_MEDIA_PICTURES */
    int32_t           nFileFlag;    /* 12: -1 = any */
    KLNET_DEVICE_TIME stStartTime;  /* 16: recordings that end at or after this time ... */
    KLNET_DEVICE_TIME stEndTime;    /* 40: ... and start at or before this time */
    uint8_t           byReserved[6540]; /* 64 */
} KLNET_FIND_CONDITION;

/* A named item of a found recording (e.g. "User" with a JSON text). 832 bytes. */
#define KLNET_ITEM_NAME_LEN 64
#define KLNET_ITEM_TEXT_LEN 768
typedef struct KLNET_NAMED_ITEM {
    char szName[KLNET_ITEM_NAME_LEN]; /* 0: UTF-8, NUL-terminated */
    char szText[KLNET_ITEM_TEXT_LEN]; /* 64: UTF-8, NUL-terminated (cut at a character boundary) */
} KLNET_NAMED_ITEM;

/* One found recording: 29024 bytes. The caller writes dwSize into every record of the
 * buffer it hands to KLNET_FindNextFile; the library fills the rest. */
#define KLNET_FIND_RESULT_SIZE 29024
#define KLNET_MAX_ITEMS 32
#define KLNET_PATH_LEN 260
typedef struct KLNET_FIND_RESULT {
    uint32_t          dwSize;         /* 0: KLNET_FIND_RESULT_SIZE */
    int32_t           nChannel;       /* 4: recorder value, handed back on playback */
    KLNET_DEVICE_TIME stStartTime;    /* 8 */
    KLNET_DEVICE_TIME stEndTime;      /* 32 */
    uint32_t          dwFileSize;     /* 56: bytes (low 32 bits) */
    uint8_t           byFileKind;     /* 60: KLNET_KIND_* */
    uint8_t           byDiskNo;       /* 61: recorder value */
    uint8_t           byPartNo;       /* 62: recorder value */
    uint8_t           byFileFlag;     /* 63: recorder value */
    int32_t           nFileId;        /* 64: recorder value that names the file on playback */
    char              szFilePath[KLNET_PATH_LEN]; /* 68: path on the recorder, UTF-8, NUL-terminated */
    uint32_t          dwFileSizeHigh; /* 328: high 32 bits of the size (0 from a recorder that sends 32 bits) */
    uint8_t           byReserved[2064]; /* 332 */
    uint32_t          nItemCount;     /* 2396: valid entries of stItems (at most 32) */
    KLNET_NAMED_ITEM  stItems[KLNET_MAX_ITEMS]; /* 2400 */
} KLNET_FIND_RESULT;

/* File kinds (byFileKind). */
#define KLNET_KIND_VIDEO   0
#define KLNET_KIND_PICTURE 1
#define KLNET_KIND_AUDIO   2

/* The recording to play back: 196 bytes, zero-filled, then filled from a found record. */
#define KLNET_FILE_NAME_LEN 124
typedef struct KLNET_DEVICE_FILE_INFO {
    int32_t           nChannel;       /* 0: KLNET_FIND_RESULT.nChannel */
    char              szFileName[KLNET_FILE_NAME_LEN]; /* 4: UTF-8 (informational) */
    uint32_t          dwReserved;     /* 128: 0 */
    uint32_t          dwFileSize;     /* 132: low 32 bits of the size */
    KLNET_DEVICE_TIME stStartTime;    /* 136 */
    KLNET_DEVICE_TIME stEndTime;      /* 160 */
    int32_t           nDiskPart;      /* 184: 16 * byDiskNo + byPartNo */
    int32_t           nFileId;        /* 188: KLNET_FIND_RESULT.nFileId */
    uint8_t           byRecordType;   /* 192: 0 video, 9 picture, 18 audio */
    uint8_t           byReserved1;    /* 193 */
    uint8_t           byReserved2;    /* 194 */
    uint8_t           byFileFlag;     /* 195: KLNET_FIND_RESULT.byFileFlag */
} KLNET_DEVICE_FILE_INFO;

#ifdef __cplusplus
#define KLNET_STATIC_ASSERT static_assert
#else
#define KLNET_STATIC_ASSERT _Static_assert
#endif
KLNET_STATIC_ASSERT(sizeof(KLNET_DEVICE_TIME) == 24, "KLNET_DEVICE_TIME is 24 bytes");
KLNET_STATIC_ASSERT(sizeof(KLNET_DEVICE_INFO) == 53, "KLNET_DEVICE_INFO is 53 bytes");
KLNET_STATIC_ASSERT(offsetof(KLNET_DEVICE_INFO, byLeftLoginTries) == 52, "tries left at byte 52");
KLNET_STATIC_ASSERT(sizeof(KLNET_FIND_CONDITION) == KLNET_FIND_CONDITION_SIZE, "condition is 6604 bytes");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_CONDITION, nMediaType) == 8, "condition media type at 8");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_CONDITION, nFileFlag) == 12, "condition flag at 12");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_CONDITION, stStartTime) == 16, "condition start at 16");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_CONDITION, stEndTime) == 40, "condition end at 40");
KLNET_STATIC_ASSERT(sizeof(KLNET_NAMED_ITEM) == 832, "named item is 832 bytes");
KLNET_STATIC_ASSERT(offsetof(KLNET_NAMED_ITEM, szText) == 64, "item text at 64");
KLNET_STATIC_ASSERT(sizeof(KLNET_FIND_RESULT) == KLNET_FIND_RESULT_SIZE, "result is 29024 bytes");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, nChannel) == 4, "result value at 4");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, stStartTime) == 8, "result start at 8");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, stEndTime) == 32, "result end at 32");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, dwFileSize) == 56, "result size at 56");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, dwFileSizeHigh) == 328, "result size high part at 328");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, byDiskNo) == 61, "result byte 61");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, byPartNo) == 62, "result byte 62");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, byFileFlag) == 63, "result byte 63");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, nFileId) == 64, "result value at 64");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, szFilePath) == 68, "result path at 68");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, nItemCount) == 2396, "item count at 2396");
KLNET_STATIC_ASSERT(offsetof(KLNET_FIND_RESULT, stItems) == 2400, "items at 2400");
KLNET_STATIC_ASSERT(sizeof(KLNET_DEVICE_FILE_INFO) == 196, "file info is 196 bytes");
KLNET_STATIC_ASSERT(offsetof(KLNET_DEVICE_FILE_INFO, szFileName) == 4, "file name at 4");
KLNET_STATIC_ASSERT(offsetof(KLNET_DEVICE_FILE_INFO, dwFileSize) == 132, "file size at 132");
KLNET_STATIC_ASSERT(offsetof(KLNET_DEVICE_FILE_INFO, stStartTime) == 136, "file start at 136");
KLNET_STATIC_ASSERT(offsetof(KLNET_DEVICE_FILE_INFO, stEndTime) == 160, "file end at 160");
KLNET_STATIC_ASSERT(offsetof(KLNET_DEVICE_FILE_INFO, nDiskPart) == 184, "file value at 184");
KLNET_STATIC_ASSERT(offsetof(KLNET_DEVICE_FILE_INFO, nFileId) == 188, "file value at 188");
KLNET_STATIC_ASSERT(offsetof(KLNET_DEVICE_FILE_INFO, byRecordType) == 192, "record type at 192");
KLNET_STATIC_ASSERT(offsetof(KLNET_DEVICE_FILE_INFO, byFileFlag) == 195, "file flag at 195");

/* ---------------------------------------------------------------- callbacks */

/* A logged-in recorder's connection was lost (the handle stays valid until KLNET_Logout).
 * Runs on the library's monitor thread. */
typedef void (*KLNET_DisconnectCallback)(const char* pAddress, uint32_t nPort, long lLoginHandle,
                                         void* pUser);

/* Playback progress: total size in bytes (low 32 bits), played amount in kilobytes from the
 * file's start, or KLNET_PLAY_END when the playback has reached the end of the file. */
#define KLNET_PLAY_END 0xFFFFFFFFu
typedef void (*KLNET_PlayPosCallback)(long lPlayHandle, uint32_t dwTotalSize, uint32_t dwPlayedKB,
                                      void* pUser);

/* Playback data: the recording's bytes in order, on the playback's own thread. The result
 * is ignored. */
#define KLNET_DATA_RECORDING 0u
typedef int (*KLNET_PlayDataCallback)(long lPlayHandle, uint32_t dwDataType, const uint8_t* pBuffer,
                                      uint32_t dwBufSize, void* pUser);

/* ---------------------------------------------------------------- calls */

/* Initialise the library; the callback (may be null) reports lost connections. Calling it
 * again only replaces the callback. Non-zero on success. */
KLNET_API int KLNET_Init(KLNET_DisconnectCallback cbDisconnect, void* pUser);

/* Ends every playback and search, logs out every login and joins the library's threads. */
KLNET_API void KLNET_Cleanup(void);

/* Connect time-out per try in milliseconds (default 5000, at least 1) and number of tries
 * (default 1, at least 1); a login also waits at most this time for each of the recorder's
 * answers. Playbacks connect with the same settings. Non-zero on success. */
KLNET_API int KLNET_SetConnectTime(int nWaitTimeMs, int nTryTimes);

/* Log in to a recorder's service. On success returns the login handle and fills pDeviceInfo
 * (may be null). On failure returns 0, sets *pError (may be null) and the last error; with
 * KLNET_ERR_PASSWORD, byte 52 of the device info holds the tries left before the lock (at least
 * 1); the wrong try that uses up the last one locks the account and fails with KLNET_ERR_LOCKED. */
KLNET_API long KLNET_Login(const char* pAddress, uint32_t nPort, const char* pUserName,
                           const char* pPassword, KLNET_DEVICE_INFO* pDeviceInfo, int* pError);

/* Log out; non-zero when the handle was logged in. */
KLNET_API int KLNET_Logout(long lLoginHandle);

/* Set the recorder's clock (recorder local time). Non-zero on success. */
KLNET_API int KLNET_SetDeviceTime(long lLoginHandle, const KLNET_DEVICE_TIME* pTime);

/* Read the recorder's clock (recorder local time). Non-zero on success. */
KLNET_API int KLNET_GetDeviceTime(long lLoginHandle, KLNET_DEVICE_TIME* pTime);

/* Code of the calling thread's last failure (KLNET_ERR_*). */
KLNET_API uint32_t KLNET_GetLastError(void);

/* Start a search for recordings. nQueryKind must be KLNET_FIND_RECORD_FILES; pCondition is a
 * KLNET_FIND_CONDITION; pReserved must be null. Returns a find handle, 0 on failure. */
KLNET_API long KLNET_FindFileStart(long lLoginHandle, int nQueryKind, void* pCondition,
                                   void* pReserved, int nWaitTimeMs);

/* Fetch the next records of a search into pBuffer (an array of KLNET_FIND_RESULT, each
 * with dwSize set). At most nCount records, and at most as many as nBufLen holds. Returns
 * the number of records filled: fewer than nCount means the last batch, 0 no more records,
 * -1 failure (last error set). */
KLNET_API int KLNET_FindNextFile(long lFindHandle, int nCount, void* pBuffer, int nBufLen,
                                 void* pReserved, int nWaitTimeMs);

/* End a search. Non-zero when the handle was open. */
KLNET_API int KLNET_FindClose(long lFindHandle);

/* Play back a recorded file as a byte stream. hWnd is not used (0). The data callback is
 * required; the position callback may be null. Returns a playback handle, 0 on failure. */
KLNET_API long KLNET_PlayBackByFile(long lLoginHandle, const KLNET_DEVICE_FILE_INFO* pFileInfo,
                                    unsigned long hWnd, KLNET_PlayPosCallback cbPos, void* pPosUser,
                                    KLNET_PlayDataCallback cbData, void* pDataUser);

/* Pause (1) or resume (0) a playback. Non-zero on success. */
KLNET_API int KLNET_PausePlayBack(long lPlayHandle, int bPause);

/* Seek a playback to nOffsetKB kilobytes from the file's start; nOffsetTime must be
 * 0xFFFFFFFF (seek by offset). Data from the new position follows; data of the old position
 * that was still under way is dropped. Non-zero on success. */
KLNET_API int KLNET_SeekPlayBack(long lPlayHandle, uint32_t nOffsetTime, uint32_t nOffsetKB);

/* Stop a playback and give up its handle; waits until no callback of it runs any more
 * (unless called from within one of its callbacks). Non-zero when the handle was valid. */
KLNET_API int KLNET_StopPlayBack(long lPlayHandle);

#ifdef __cplusplus
}
#endif

#endif /* KLNETSDK_H */
