// 32-byte aligned memory of the SVAC 2.0 decoder.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SVAC_MEM_ALIGN = 32;

// n bytes aligned to 32, or null when n is 0 or above 0x7FFFFFDF.
void* svac2dec_malloc(size_t n);
// The same, zero-filled.
void* svac2dec_mallocz(size_t n);
// Resizes a block of svac2dec_malloc (null allocates); its alignment distance stays.
void* svac2dec_realloc(void* p, size_t n);
// Frees the block a holder points at and clears the holder; null holder or content is a no-op.
void svac2dec_freep(void* holder);
// Makes *buf at least n bytes, zero-filled over n; grows to max(n, n*17/16 + 32).
// On failure *buf is null and *size 0.
void svac2dec_fast_mallocz(uint8_t** buf, size_t* size, size_t n);
