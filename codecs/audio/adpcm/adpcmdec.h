// 4-bit ADPCM block decoder: IMA variants (formats 0-4), Microsoft ADPCM mono (5) and
// Yamaha ADPCM (6), into 16-bit mono PCM.
#pragma once

#include <cstdint>

struct ADPCM_DEC_INPUT {
    const uint8_t* pData;
    int32_t nDataLen;
    int32_t nBlockSize;  // bytes per block, the same on every call of a handle
    int32_t nFormat;     // 0..6
};

// nBufSize is the room at pPcm in bytes: decoding stops at the byte that would complete a
// block without room, and nUsed tells how many input bytes were taken; the caller gives the
// rest again.
struct ADPCM_DEC_OUTPUT {
    uint8_t* pPcm;
    int32_t nPcmBytes;
    int32_t nBlockBytes;  // output bytes per block, written by the first call
    int32_t nBufSize;
    int32_t nUsed;
};

enum {
    ADPCM_OK = 0,
    ADPCM_ERR_HANDLE = 1,
    ADPCM_ERR_ARG = 2,
    ADPCM_ERR_MEMORY = 3,
    ADPCM_ERR_BLOCK = 4,  // block size unusable for the format, or changed after the first call
    ADPCM_ERR_EMPTY = 5,
    ADPCM_ERR_FORMAT = 6,
    ADPCM_ERR_BAD_BLOCK = 7,  // a block with an unknown coefficient set was skipped
};

extern "C" {
const char* adpcmGetVersion();
int adpcmDecOpen(void** handle);
int adpcmDecDecode(void* handle, const ADPCM_DEC_INPUT* in, ADPCM_DEC_OUTPUT* out);
int adpcmDecClose(void* handle);
}
