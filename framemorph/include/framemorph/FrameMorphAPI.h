// Flat C interface of the stream conversion library: open a conversion handle for an
// output type, push stream bytes into it, end the input and close it. Results are the
// engine's codes (FM_RESULT); handles are 1..4095.
#pragma once

#include <stdint.h>

#include "framemorph_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t FM_HANDLE;

/* Output types (0..26); the converter each one selects is the engine's. */
typedef int32_t FM_OUTPUT_TYPE;
enum {
    FM_OUTPUT_TS = 0,
    FM_OUTPUT_PS = 1,
    FM_OUTPUT_RTP = 2,
    FM_OUTPUT_MP4 = 3,
    FM_OUTPUT_GD_PS = 4,
    FM_OUTPUT_ZIVU_PS = 5,
    FM_OUTPUT_FLV_FILE = 6,
    FM_OUTPUT_ASF_FILE = 7,
    FM_OUTPUT_ASF_STREAM = 8,
    FM_OUTPUT_FLV_STREAM = 9,
    FM_OUTPUT_MP4_NOSEEK = 10,
    FM_OUTPUT_KAV_FILE = 11,
    FM_OUTPUT_KAV_STREAM = 12,
    FM_OUTPUT_AVI_FILE = 13,
    FM_OUTPUT_AVI_STREAM = 14,
    FM_OUTPUT_TS_NEW = 15,
    FM_OUTPUT_PS_NEW = 16,
    FM_OUTPUT_MOV = 17,
    FM_OUTPUT_MP4_64 = 18,
    FM_OUTPUT_MOV_64 = 19,
    FM_OUTPUT_WAV = 20,
    FM_OUTPUT_KLPS = 21,
    FM_OUTPUT_KLPS_STREAM = 22,
    FM_OUTPUT_RIRI_PS = 23,
    FM_OUTPUT_RIRI_TS = 24,
    FM_OUTPUT_RAW_FRAME = 25,
    FM_OUTPUT_ZAVO_TS = 26
};

/* Result codes. */
enum FM_RESULT {
    FM_OK = 0,
    FM_ERR_HANDLE = 1,
    FM_ERR_UNSUPPORTED = 2,
    FM_ERR_PARSE = 4,
    FM_ERR_CREATE_FILE = 5,
    FM_ERR_WRITE = 7,
    FM_ERR_NO_MEMORY = 9,
    FM_ERR_NO_MEMORY_KEY = 10,
    FM_ERR_NOT_OPENED = 13,
    FM_ERR_KEY_CHECK = 14,
    FM_ERR_ARGUMENT = 15,
    /* Codes the conversion's end reports beside the engine's own. */
    FM_ERR_READ = 16,       /* the source could not be read to its end */
    FM_ERR_NO_MEDIA = 17,   /* the source held no frame that could be converted */
    FM_ERR_STOPPED = 18     /* the conversion was closed before it had finished */
};

/* Frame description handed out with raw frames and described packets: 256 bytes. */
#pragma pack(push, 4)
typedef struct FM_FRAME_INFO {
    uint32_t frame_type;        /* 1 video, 2 audio */
    uint32_t frame_sub_type;
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t millisecond;
    int64_t pts;
    int64_t dts;
    uint32_t encode_type;
    uint32_t format1;           /* video: width;      audio: channels */
    uint32_t format2;           /* video: height;     audio: sample rate */
    uint32_t format3;           /* video: frame rate; audio: bits per sample */
    uint32_t reserved68[6];
    uint32_t valid;
    uint8_t reserved[160];
} FM_FRAME_INFO;
#pragma pack(pop)

typedef void (*FM_DATA_CALLBACK)(const void* data, uint32_t length, void* user);
typedef void (*FM_PROC_CALLBACK)(const void* data, uint32_t length, int64_t position, int64_t origin,
                                 void* user);
typedef void (*FM_FRAME_CALLBACK)(const FM_FRAME_INFO* info, const void* data, uint32_t length, void* user);
typedef void (*FM_NOTICE_CALLBACK)(int32_t code, void* context);

FRAMEMORPH_EXPORT uint8_t FM_Init(void);
FRAMEMORPH_EXPORT uint8_t FM_Cleanup(void);
FRAMEMORPH_EXPORT const char* FM_GetVersion(void);
FRAMEMORPH_EXPORT int32_t FM_Open(FM_OUTPUT_TYPE type, FM_DATA_CALLBACK callback, void* user, FM_HANDLE* handle);
FRAMEMORPH_EXPORT int32_t FM_OpenFile(FM_OUTPUT_TYPE type, const char* path, uint32_t pathLength,
                                      FM_HANDLE* handle);
FRAMEMORPH_EXPORT int32_t FM_OpenProc(int32_t sourceType, FM_OUTPUT_TYPE type, FM_PROC_CALLBACK proc,
                                      FM_FRAME_CALLBACK frame, void* user, FM_HANDLE* handle);
FRAMEMORPH_EXPORT int32_t FM_InputData(FM_HANDLE handle, const void* data, uint32_t length);
/* Converts what the parser still holds, then finishes the container. */
FRAMEMORPH_EXPORT int32_t FM_EndInput(FM_HANDLE handle);
FRAMEMORPH_EXPORT int32_t FM_Close(FM_HANDLE handle);
FRAMEMORPH_EXPORT int32_t FM_SetParam(FM_HANDLE handle, const char* name, int32_t value);
FRAMEMORPH_EXPORT int32_t FM_SetExtInfo(FM_HANDLE handle, const char* name, const void* data, int32_t length);

#ifdef __cplusplus
}
#endif
