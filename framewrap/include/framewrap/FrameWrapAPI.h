// Flat C interface of the stream packaging library: create a muxer for a container
// type, give it a header description and frames, and take the container bytes back
// through callbacks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "framewrap_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Container types accepted by FW_CreateHandle. */
enum FW_PACKAGE_TYPE {
    FW_PACKAGE_MP4 = 0,
    FW_PACKAGE_ASF_FILE = 1,
    FW_PACKAGE_AVI = 2,
    FW_PACKAGE_KAV = 3,
    FW_PACKAGE_FLV_FILE = 4,
    FW_PACKAGE_ASF_STREAM = 5,
    FW_PACKAGE_MOV = 6,
    FW_PACKAGE_3GP = 7,
    FW_PACKAGE_FLV_STREAM = 8,
    FW_PACKAGE_RTP = 9,
    FW_PACKAGE_TS = 10,
    FW_PACKAGE_PS = 11,
    FW_PACKAGE_MP4_NOSEEK = 12,
    FW_PACKAGE_MKV = 13,
    FW_PACKAGE_MP4_64 = 14,
    FW_PACKAGE_MOV_64 = 15,
    FW_PACKAGE_WAV = 16,
    FW_PACKAGE_KLPS = 17,
    FW_PACKAGE_ZIVU_PS = 18,
    FW_PACKAGE_KAV2 = 19,
    FW_PACKAGE_GD_PS = 20,
    FW_PACKAGE_RIRI_PS = 21,
    FW_PACKAGE_RIRI_TS = 22,
    FW_PACKAGE_ZAVO_TS = 24,
    FW_PACKAGE_KLTS = 25 /* the playback library's build only */
};

/* Result codes. The components leave the last four as the thread's last error. */
enum FW_RESULT {
    FW_OK = 0,
    FW_ERR_HANDLE = 1,
    FW_ERR_ARGUMENT = 3,
    FW_ERR_MEMORY = 4,
    FW_ERR_NOT_SUPPORTED = 5,
    FW_ERR_NULL = 6,
    FW_ERR_OPEN = 160,              /* the output file could not be opened */
    FW_ERR_WRITE = 161,             /* output did not reach its target in full */
    FW_ERR_NO_DATA = 163,           /* nothing to hand out */
    FW_ERR_JPEG_TABLES = 164,       /* RTP/JPEG: the picture's Huffman tables are not the
                                       standard ones, which the receiver assumes */
    FW_ERR_NOT_IMPLEMENTED = 0x10030010
};

/* Frame types of FW_FRAME_INFO. */
enum FW_FRAME_TYPE {
    FW_FRAME_VIDEO = 1,
    FW_FRAME_AUDIO = 2,
    FW_FRAME_PRIVATE = 3
};

/* Encode types of FW_FRAME_INFO: the stream parser's codec numbering. */
enum FW_ENCODE_TYPE {
    FW_ENCODE_NONE = 0,
    /* video */
    FW_ENCODE_MPEG4 = 1,
    FW_ENCODE_H264_2 = 2,           /* H.264 under older recorders' codes (2 and 8) */
    FW_ENCODE_MJPEG = 3,
    FW_ENCODE_H264 = 4,
    FW_ENCODE_H264_8 = 8,
    FW_ENCODE_MPEG2 = 9,
    FW_ENCODE_SVAC = 11,
    FW_ENCODE_H265 = 12,
    FW_ENCODE_SVAC2 = 13,
    FW_ENCODE_H263 = 35,
    FW_ENCODE_PRIVATE_VIDEO = 129,  /* another maker's private video */
    /* audio */
    FW_ENCODE_PCM_7 = 7,            /* linear PCM under its older code */
    FW_ENCODE_AUDIO_8 = 8,
    FW_ENCODE_G711_ULAW_10 = 10,
    FW_ENCODE_G711_ALAW = 14,
    FW_ENCODE_PCM = 16,
    FW_ENCODE_G711_ULAW = 22,
    FW_ENCODE_AUDIO_25 = 25,
    FW_ENCODE_AAC = 26,
    FW_ENCODE_MPEG_AUDIO = 31,
    FW_ENCODE_MP3 = 33,
    FW_ENCODE_AUDIO_34 = 34
};

typedef void* FW_HANDLE;

/* One piece of output. `data` is valid only during the callback; the callback may
 * overwrite `length` with the number of bytes it actually wrote. */
typedef struct FW_PACKET_INFO {
    uint32_t size;          /* sizeof(FW_PACKET_INFO) */
    unsigned char* data;
    uint32_t length;
    uint32_t seek_origin;   /* 1: append after the previous output; 0: write at offset */
    uint32_t offset;        /* low 32 bits of offset64 */
    uint64_t offset64;
} FW_PACKET_INFO;

typedef void (*FW_DATA_CALLBACK)(FW_PACKET_INFO* info, void* user);
typedef void (*FW_PACKET_CALLBACK)(FW_PACKET_INFO* info, void* context, void* user);
typedef void* (*FW_ALLOC_FUNC)(int32_t size);
typedef void (*FW_FREE_FUNC)(void* p, int32_t size);

typedef struct FW_CREATE_PARAM {
    uint32_t size;          /* packet_callback is read only when size >= sizeof(FW_CREATE_PARAM) */
    void* user;
    FW_ALLOC_FUNC alloc;
    FW_FREE_FUNC free;
    FW_DATA_CALLBACK data_callback;
    FW_PACKET_CALLBACK packet_callback;
} FW_CREATE_PARAM;

typedef struct FW_BLOCK_INFO {
    uint16_t left;
    uint16_t top;
    uint16_t right;
    uint16_t bottom;
    uint32_t data_offset;
    uint32_t reserved;
} FW_BLOCK_INFO;

typedef struct FW_FRAME_INFO {
    uint32_t size;                  /* must be sizeof(FW_FRAME_INFO) */
    unsigned char* frame_pointer;
    uint32_t frame_size;
    uint32_t frame_type;            /* 1 video, 2 audio, 3 private data */
    uint32_t frame_sub_type;
    uint32_t encode_type;
    uint32_t timestamp;             /* presentation time in milliseconds */
    uint32_t utc_time;              /* seconds since 1970 from local calendar fields; 0 unknown */
    uint32_t width;
    uint32_t height;
    uint32_t frame_rate;
    uint32_t deinterlace;
    uint32_t sample_rate;
    uint32_t bits_per_sample;
    uint32_t channels;
    uint32_t bitrate;
    uint8_t reserved1[2];
    uint16_t encrypt_offset;
    uint32_t encrypt_length;
    uint32_t frame_seq;
    uint8_t discontinuity;
    uint8_t fisheye_correct_mode;
    uint16_t fisheye_radius;
    uint16_t fisheye_circle_x;
    uint16_t fisheye_circle_y;
    uint8_t fisheye_install_style;
    uint8_t dts_valid;              /* 1: `dts` holds the frame's decoding time */
    uint8_t reserved2[2];
    uint32_t dts;                   /* decoding time in milliseconds, on `timestamp`'s clock */
    uint8_t reserved3[136];
    uint8_t svc_all_levels;
    uint8_t svc_level_order;
    uint8_t audio_total_channels;
    uint8_t audio_channel_index;
    uint32_t has_blocks;
    uint32_t n_slice;
    uint32_t m_slice;
    FW_BLOCK_INFO* blocks;
    uint32_t rotation_angle;
    uint16_t company_type;
    uint16_t stream_header_len;
} FW_FRAME_INFO;

typedef struct FW_HEADER_INFO {
    uint32_t size;
    uint32_t has_video;
    uint32_t video_encode_type;
    uint32_t width;
    uint32_t height;
    uint32_t frame_rate;
    uint8_t reserved1[108];
    uint32_t has_audio;
    uint32_t audio_encode_type;
    uint32_t channels;
    uint32_t bits_per_sample;
    uint32_t sample_rate;
    uint8_t reserved2[108];
    uint32_t pre_header_len;
    int32_t start_time_ms;
    uint32_t use_system_time;
    uint32_t sync_time_scale;
    uint8_t osd_reserve;
    uint8_t osd_reserve_len;
    uint8_t check_type;
    uint8_t no_check;
    uint8_t reserved3[104];
} FW_HEADER_INFO;

#pragma pack(push, 4)
typedef struct FW_PACKET_FRAME_INFO {
    uint32_t valid;
    uint32_t frame_type;
    uint32_t frame_sub_type;
    int64_t pts;
    int64_t dts;
    uint32_t media_valid;
    uint32_t encode_type;
    uint32_t width;                 /* audio: channels */
    uint32_t height;                /* audio: bits per sample */
    uint32_t rate;                  /* video: frame rate; audio: sample rate */
    uint32_t bitrate;
    uint8_t reserved[104];
} FW_PACKET_FRAME_INFO;
#pragma pack(pop)

typedef struct FW_BACKUP_INFO {
    uint32_t size;
    unsigned char* data;
    uint32_t length;
    uint32_t seek_origin;
    uint32_t seek_pos;
} FW_BACKUP_INFO;

typedef struct FW_RTP_PARAM {
    uint32_t size;
    uint32_t max_packet_len;
    uint32_t video_seq;
    uint32_t video_timestamp;
    uint32_t video_ssrc;
    uint32_t audio_sample_rate;
    uint32_t video_payload_type;
    const void* ext_data;
    uint32_t ext_len;
    const void* video_prefix;
    uint32_t video_prefix_len;
    uint32_t output_mode;
    uint32_t audio_payload_type;
    const void* audio_prefix;
    uint32_t audio_prefix_len;
    uint32_t audio_seq;
    uint32_t audio_timestamp;
    uint32_t audio_ssrc;
} FW_RTP_PARAM;

typedef struct FW_CAPACITY_ENTRY {
    uint32_t encode_type;
    uint8_t reserved[28];
} FW_CAPACITY_ENTRY;

FRAMEWRAP_EXPORT FW_HANDLE FW_CreateHandle(uint32_t type, const FW_CREATE_PARAM* param);
FRAMEWRAP_EXPORT int32_t FW_DestroyHandle(FW_HANDLE handle);
FRAMEWRAP_EXPORT int32_t FW_CreateHeader(FW_HANDLE handle, const FW_HEADER_INFO* info);
FRAMEWRAP_EXPORT int32_t FW_InputFrame(FW_HANDLE handle, FW_FRAME_INFO* frame);
FRAMEWRAP_EXPORT int32_t FW_CreateTailer(FW_HANDLE handle, int32_t unused);
FRAMEWRAP_EXPORT int32_t FW_GetBackup(FW_HANDLE handle, FW_BACKUP_INFO* out);
FRAMEWRAP_EXPORT int32_t FW_GetPacketCapacity(FW_HANDLE handle, uint32_t capacity_type,
                                              const FW_CAPACITY_ENTRY** list, int32_t* count);
FRAMEWRAP_EXPORT int32_t FW_GetParam(FW_HANDLE handle, int32_t kind, FW_RTP_PARAM* out,
                                     uint32_t* size);
FRAMEWRAP_EXPORT const char* FW_GetVersion(void);
FRAMEWRAP_EXPORT int32_t FW_SetEncryptType(FW_HANDLE handle, int32_t type, const char* key,
                                           int32_t key_length);
FRAMEWRAP_EXPORT int32_t FW_SetParam(FW_HANDLE handle, int32_t kind, const FW_RTP_PARAM* in,
                                     uint32_t size);

#ifdef __cplusplus
}
#endif
