// AAC-LC decoder over an ADTS or ADIF byte stream cut anywhere: stages the bytes, decodes
// each complete raw data block to interleaved 16-bit PCM (1024 samples per channel).
#pragma once

#include "AudioDecOutput.h"

#include <cstdint>

extern "C" {
// 1 for a null address, 4 when memory cannot be had, else 0 with the handle stored.
int32_t AACDecOpen(void** handle);
// Stages the bytes and decodes every complete block. out->pPcm and out->nBufSize are the
// caller's buffer; the call stops before a block whose PCM would pass nBufSize, and
// out->nUsed tells how many input bytes were taken (the caller gives the rest again; when
// the buffer filled, the bytes behind the block that did not fit are not taken).
// 1 for null arguments, 2 for a length of 0 or less, else the outcome of the last
// attempt: 0 decoded, 2 resynchronised, 5 other error, 6 more bytes needed.
int32_t AACDecDecode(void* handle, const uint8_t* data, int32_t length, AUDIO_DEC_OUTPUT* out);
// 1 for a null address or handle, else 0 with null stored.
int32_t AACDecClose(void** handle);
}
