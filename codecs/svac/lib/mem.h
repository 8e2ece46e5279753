// Aligned allocator of the decoder: every block is aligned to SVAC_MEM_ALIGN bytes; the
// distance to the underlying block is kept in the byte before the returned pointer.
#pragma once

#include <cstddef>
#include <cstdint>

enum { SVAC_MEM_ALIGN = 32 };
constexpr uint32_t SVAC_MEM_MAX = 0x7FFFFFDFu;

// size bytes, not initialised; null for 0, above SVAC_MEM_MAX, or out of memory.
void* svac_malloc(uint32_t size);
// The same, zero-filled. Large blocks are fresh pages from the system (cleared by it);
// every block goes back through svac_free and may be grown with svac_grow.
void* svac_mallocz(uint32_t size);
// Releases a block of svac_malloc; null is allowed.
void svac_free(void* p);
// Releases *pp (if any) and sets it to null.
void svac_freep(void* pp);
// A block of at least `needed` bytes, reusing p when it is large enough; *capacity is
// updated (0 on failure, when null is returned and p stays allocated).
void* svac_grow(void* p, int32_t* capacity, int32_t needed);
// Last step of SVAC_Init; nothing to do.
void svac_mem_init(int32_t cpu_flags);
