// The flat API of the stream parser: stream parsers fed by the caller and file parsers that
// read a file themselves, both named by integer handles 1 to 4095 (0: no handle).
// Results are the error codes of FSError.h; a bad handle always gives 1.
#pragma once

#include "framesift/FSPublicDefs.h"

#include "framesift/FSError.h"
#include "framesift/FSFrameInfo.h"
#include "framesift/FSParseIVS.h"
#include "framesift/FSFileInfo.h"
#include "framesift_export.h"

FS_EXTERN_C_BEGIN

// RTP stream parameters of FS_SetParam / FS_GetParam, parameter type 0: twelve 32-bit
// values, passed to the analyzer under the names in the comments.
typedef struct FS_RTP_PARAM {
    int32_t unused;
    int32_t encodeType;        // "rtp_encode_type"
    int32_t payloadType;       // "rtp_payload_type"
    int32_t audioSample;       // "rtp_audio_sample"
    int32_t audioChannels;     // "rtp_audio_channels"
    int32_t channelCount;      // "rtp_channel_count"
    int32_t channelId;         // "rtp_channel_id"
    int32_t discardFlag;       // "rtp_discard_flag"
    int32_t audioPayloadType;  // "rtp_audio_payload_type"
    int32_t audioEncodeType;   // "rtp_audio_encode_type"
    int32_t deinterlace;       // "rtp_deinter_lace"
    int32_t frameRate;         // "rtp_frame_rate"
} FS_RTP_PARAM;

// Stream parsers.
FRAMESIFT_EXPORT int FS_CALLBACK FS_CreateFrameSift(int bufferSize);
// The stream type fixed in advance: no detection takes place.
FRAMESIFT_EXPORT int FS_CALLBACK FS_CreateFrameSiftEx(int streamType, int bufferSize);
// Feeds bytes; 15 while the stream type is still unknown (the bytes are kept), 3 when the
// type has no analyzer. Frames not fetched since the previous call are dropped.
FRAMESIFT_EXPORT int FS_CALLBACK FS_ParseData(int handle, const void* data, int length);
// 0 and the oldest frame, or 14 when none is queued (the record's written bytes are zeroed).
// The record's pointers stay valid until the next call on the handle.
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetOneFrame(int handle, FS_NS FS_FRAME_INFO* frame);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetRemainData(int handle, const uint8_t** data, int* length);
FRAMESIFT_EXPORT int FS_CALLBACK FS_ClearBuffer(int handle);
FRAMESIFT_EXPORT int FS_CALLBACK FS_FlushBuffer(int handle);
// Key types 1 (AES key) and 8 (key-ring material); any thread.
FRAMESIFT_EXPORT int FS_CALLBACK FS_StreamEncryptKey(int handle, int keyType, const void* key, int keyLength);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetStreamType(int handle, int* type);
FRAMESIFT_EXPORT int FS_CALLBACK FS_SetParam(int handle, int paramType, const void* record, unsigned size);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetParam(int handle, int paramType, void* record, unsigned* size);

// File parsers.
FRAMESIFT_EXPORT int FS_CALLBACK FS_CreateFileParser(const char* path, FS_FRAME_CALLBACK frameCallback, void* user);
FRAMESIFT_EXPORT int FS_CALLBACK FS_CreateFileParserEx(int fileType, const char* path, FS_FRAME_CALLBACK frameCallback,
                                                       void* user);
FRAMESIFT_EXPORT int FS_CALLBACK FS_CreateFileParserEx1(int fileType, const char* path,
                                                        FS_FRAME_CALLBACK frameCallback,
                                                        FS_INDEX_CALLBACK indexCallback, void* user);
// The slice is used only when neither high word is negative.
FRAMESIFT_EXPORT int FS_CALLBACK FS_CreateSliceParser(const char* path, FS_FRAME_CALLBACK frameCallback, void* user,
                                                      uint32_t startLow, int32_t startHigh, uint32_t lengthLow,
                                                      int32_t lengthHigh);
FRAMESIFT_EXPORT int FS_CALLBACK FS_CreateFileHandle(int fileType, const char* path);
FRAMESIFT_EXPORT int FS_CALLBACK FS_FileParser(int handle, FS_FRAME_CALLBACK frameCallback,
                                               FS_INDEX_CALLBACK indexCallback, void* user);
FRAMESIFT_EXPORT int FS_CALLBACK FS_FileEncryptKey(int handle, int keyType, const void* key, int keyLength);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetProcess(int handle, int* percent);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetOneIndex(int handle, int number, FS_NS FS_INDEX_INFO* entry,
                                                int unused);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetIndexCount(int handle, int frameFilter, int* count);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetAllIndex(int handle, int frameFilter, FS_NS FS_INDEX_INFO* entries,
                                                void* unused, int capacity, int* count);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetFrameByIndex(int handle, const FS_NS FS_INDEX_INFO* entry,
                                                    FS_NS FS_FRAME_INFO* frame);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetFileStreamType(int handle, int* type);

// Both kinds.
FRAMESIFT_EXPORT int FS_CALLBACK FS_Destroy(int handle);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetLastError(int handle);
FRAMESIFT_EXPORT int FS_CALLBACK FS_GetParseType(int streamType, int* parseType);
FRAMESIFT_EXPORT const char* FS_CALLBACK FS_GetVersion(void);
// `record`'s second 32-bit word was the library's module handle; the library finds its
// own folder by itself here, so the record is not read. Both return 0.
FRAMESIFT_EXPORT int FS_CALLBACK FS_LoadLibrary(const void* record);
FRAMESIFT_EXPORT int FS_CALLBACK FS_ReleaseLibrary(void);
FS_EXTERN_C_END
