/* JPEG picture decoder: the C-style entry points and records shared with the
 * motion-JPEG adapter of the playback library. One context per stream, used by one
 * thread at a time; the caller owns the planes and passes their addresses with
 * every call. */
#ifndef KLPLAY_MJPEG_JPEGDEC_H
#define KLPLAY_MJPEG_JPEGDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Argument of MJPEG_Open: the largest picture the caller's planes hold. The luma
 * capacity is align16(width) * align16(height) bytes, each chroma plane a quarter. */
typedef struct MJPEG_OpenParam {
    int32_t width;
    int32_t height;
} MJPEG_OpenParam;

/* Destination picture: the decoder reads the three plane pointers and copies
 * `index` unread into the output record. */
typedef struct MJPEG_Picture {
    uint8_t* plane[3];
    int32_t index;
} MJPEG_Picture;

typedef struct MJPEG_InputData {
    void* picture;         /* points at a record that starts like MJPEG_Picture */
    const uint8_t* data;
    int32_t length;
    int32_t force420;      /* 1: deliver 4:4:4 chroma at half resolution */
    /* Spare words, 0 unless used: [0] the luma plane's capacity in bytes when larger
     * than the size given to MJPEG_Open; [1] each chroma plane's capacity in bytes
     * (0: a quarter of the luma capacity); [2] unused. */
    int32_t spare[3];
} MJPEG_InputData;

typedef struct MJPEG_OutputFrame {
    uint8_t* plane[3];
    int32_t stride[3];
    int32_t width;
    int32_t chroma_width[2];
    int32_t height;
    int32_t chroma_height[2];
    int32_t index;
} MJPEG_OutputFrame;

/* Component layouts of a picture. */
typedef enum JPEG_TYPE {
    JPEG_TYPE_YUV420 = 0,
    JPEG_TYPE_YUV422 = 1,
    JPEG_TYPE_YUV444 = 2,
    JPEG_TYPE_GRAY = 3,
    JPEG_TYPE_CMYK = 4,
    JPEG_TYPE_YCCK = 5,
    JPEG_TYPE_RGB = 6
} JPEG_TYPE;

typedef struct ChannelContext ChannelContext;

/* Initialisation call of the adapter's binding; does nothing. */
void MJPEG_Init(void* unused);
/* Returns a new context, or null when memory is short. `param` may be null (then
 * only the capacity words of each call bound the picture). */
void* MJPEG_Open(const MJPEG_OpenParam* param);
/* Decodes one picture. > 0: bytes from the SOI marker to the end of what was read;
 * otherwise a negative code (see the decoder's messages). */
int MJPEG_Decode(void* handle, const MJPEG_InputData* in, MJPEG_OutputFrame* out);
void MJPEG_Close(void* handle);

/* Test hook: when set, receives every stored block's quantised coefficients (natural
 * order, before dequantisation) with its component and its block row and column in
 * that component's block grid. */
typedef void (*MJPEG_BlockHook)(void* user, int component, int by, int bx, const int16_t* coef);
void MJPEG_SetBlockHook(void* handle, MJPEG_BlockHook hook, void* user);

/* The fixed-point inverse DCT of the decoder, in place (exposed for tests). */
void MJPEG_Idct(int16_t block[64]);
/* Its portable form, which defines the results of the vector one. */
void MJPEG_IdctPortable(int16_t block[64]);

#ifdef __cplusplus
}
#endif

#endif
