/* H.26L decoder: the C-style entry points and records shared with the playback
 * library's H.26L adapter. The decoder allocates nothing: every buffer is carved at
 * open time from one memory block that the caller owns and frees after the last call.
 * One instance is used by one thread at a time; instances share no state. */
#ifndef KLPLAY_H26L_H26LDEC_H
#define KLPLAY_H26L_H26LDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's memory block. The decoder reads and advances `cur` and `left` only. */
typedef struct H26L_MemBlock {
    int32_t reserved[3];
    int32_t aux_size;  /* the adapter passes 184320; not read */
    uint8_t* cur;      /* first free byte */
    int32_t left;      /* free bytes from `cur` on; negative once a carve has failed */
    int32_t spare[2];
} H26L_MemBlock;

/* One compressed frame: a 20-byte frame header and the coded picture. */
typedef struct H26L_PictureInfo {
    int32_t width;        /* luma width, a multiple of 16 */
    int32_t height;       /* luma frame height, a multiple of 16 (32 when field-coded) */
    int32_t trb;          /* written: distance of a B picture from its forward reference */
    int32_t trd;          /* written: distance between the two references of a B picture */
    int32_t stream_flags; /* written: the flags word of the frame header */
    int32_t init_qp;      /* written: QP of the first macroblock */
    int32_t first_size;   /* written: bytes of the first field (as corrected) */
    int32_t total_size;   /* written: bytes of coded data behind the header */
    int32_t pic_type;     /* written: internal picture type (P 0, I 2, B 3) */
    int32_t field_coding; /* written: 1 for a field-coded stream */
    const uint8_t* data;  /* the frame; read only (the decoder works on a copy) */
    int32_t capacity;     /* size of the caller's buffer; not read */
    int32_t length;       /* bytes at `data`, header included */
    int32_t start_kind;   /* written: 2 */
    int32_t start_bit;    /* written: 160 */
    int32_t coding_type;  /* 0 intra, 1 P, 2 B */
    int32_t b_count;      /* B pictures coded between two reference pictures: 0, 1 or 2 */
} H26L_PictureInfo;

typedef struct H26L_OpenParam {
    int32_t syntax_option;
    int32_t constrained_intra;
    int32_t file_mode;      /* must be 0 */
    int32_t partition_mode; /* must be 0 */
    int32_t num_ref_frames; /* 0 to 5; the frame store holds one picture more */
    H26L_MemBlock* mem;
    H26L_PictureInfo* pic;  /* the first frame: its size and frame header */
} H26L_OpenParam;

typedef struct H26L_InputData {
    int32_t width;  /* not read */
    int32_t height; /* not read */
    H26L_PictureInfo pic;
} H26L_InputData;

typedef struct H26L_OutputFrame {
    uint8_t* y;
    uint8_t* v;
    uint8_t* u;
    uint8_t* top_y;
    uint8_t* top_v;
    uint8_t* top_u;
    uint8_t* bot_y;
    uint8_t* bot_v;
    uint8_t* bot_u;
    int32_t y_stride;  /* width + 32 */
    int32_t c_stride;  /* (width + 32) / 2 */
    int32_t ready;     /* 1 when this call hands a picture back */
    int32_t interlaced;
} H26L_OutputFrame;

/* Returns the decoder handle inside the caller's block, or null (a message says why). */
void* H26L_Open(H26L_OpenParam* param);
/* Decodes one frame: 2 on success (whether or not a picture is ready), -2 for a null
 * argument or a frame of impossible size, -1 for damaged data. The planes stay valid
 * until the next call on the same handle. */
int H26L_Decode(void* handle, H26L_InputData* input, H26L_OutputFrame* output);
/* Hands back the last reference picture, which a decode hands back only with the next
 * one: 2 with it (ready set, planes valid until the next call), 0 when none waits, -2 for
 * a null argument. Decoding may go on afterwards. */
int H26L_Flush(void* handle, H26L_OutputFrame* output);
/* Prints the build date and time; the adapter calls it in place of a close. */
int H26L_PrintBuildTime(void* handle);

#ifdef __cplusplus
}
#endif

#endif
