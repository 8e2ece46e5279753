/* The extended key record: the parser's key slots take it (FS_SetParam, FS_FileEncryptKey,
 * the analyzers' key records) and the playback library passes it on from
 * PLAY_SetSecurityKeyEx (key types 3..7). Plain C, so that the playback API's header can
 * include it. */
#ifndef FRAMESIFT_FSDECRYPTPARAM_H
#define FRAMESIFT_FSDECRYPTPARAM_H

#include <stdint.h>

#pragma pack(push, 4)
/* A key, a second key (vector or key id), a flag and, for key types 4..7, a 64-byte block
 * (two 32-byte halves) used when the flag is set. Its size is 44 on every platform: the
 * reserved tail shrinks as the pointers grow. */
typedef struct DECRYPT_PARAM {
    uint8_t* pKey;
    uint32_t nKeyLen;
    uint8_t* pKey2;
    uint32_t nKey2Len;
    uint32_t nFlag;
    uint8_t* pBlock64;
    uint8_t reserved[44 - 3 * sizeof(void*) - 3 * 4];
} DECRYPT_PARAM;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(DECRYPT_PARAM) == 44, "the extended key record is 44 bytes");
#endif

#endif
