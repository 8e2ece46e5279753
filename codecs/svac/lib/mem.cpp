#include "mem.h"

#include <cstdlib>
#include <cstring>

#include "print.h"

void* svac_malloc(uint32_t size)
{
    if (size == 0 || size > SVAC_MEM_MAX)
        return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(size_t(size) + SVAC_MEM_ALIGN));
    if (!block)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    uintptr_t d = SVAC_MEM_ALIGN - (start & (SVAC_MEM_ALIGN - 1)); // 1..32
    uint8_t* p = block + d;
    p[-1] = uint8_t(d);
    return p;
}

void* svac_mallocz(uint32_t size)
{
    void* p = svac_malloc(size);
    if (p)
        std::memset(p, 0, size);
    return p;
}

void svac_free(void* p)
{
    if (!p)
        return;
    auto* q = static_cast<uint8_t*>(p);
    int v = int8_t(q[-1]);
    SVAC_CHECK(v>0 && v<=SVAC_MEM_ALIGN);
    if (v <= 0 || v > SVAC_MEM_ALIGN)
        return; // not one of ours: leak it rather than corrupt the heap
    std::free(q - v);
}

void svac_freep(void* pp)
{
    void** slot = static_cast<void**>(pp);
    if (!slot)
        return;
    svac_free(*slot);
    *slot = nullptr;
}

void* svac_grow(void* p, int32_t* capacity, int32_t needed)
{
    if (needed < *capacity)
        return p;
    uint32_t need = needed < 0 ? 0u : uint32_t(needed);
    uint32_t n = uint32_t(uint64_t(need) * 17 / 16 + 32);
    if (n < need)
        n = need;
    if (n > SVAC_MEM_MAX || needed < 0) {
        *capacity = 0;
        return nullptr;
    }
    void* result;
    if (p) {
        auto* q = static_cast<uint8_t*>(p);
        int diff = int8_t(q[-1]);
        SVAC_CHECK(diff>0 && diff<=SVAC_MEM_ALIGN);
        if (diff <= 0 || diff > SVAC_MEM_ALIGN) {
            *capacity = 0;
            return nullptr;
        }
        auto* block = static_cast<uint8_t*>(std::realloc(q - diff, size_t(n) + size_t(diff)));
        result = block ? block + diff : nullptr;
    } else {
        result = svac_malloc(n);
    }
    *capacity = result ? int32_t(n) : 0;
    return result;
}

void svac_mem_init(int32_t)
{
}
