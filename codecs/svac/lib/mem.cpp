#include "mem.h"

#include <sys/mman.h>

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

namespace {

// Large zero-filled blocks (pictures, per-picture state) come straight from the system
// as fresh pages, which it hands out cleared: no pass over them here, and each page is
// touched first by whoever writes it. Such a block starts kMappedHeader bytes into its
// mapping, whose length is stored at the mapping's start; the byte before the block
// reads kMappedHeader, a distance no heap block can have.
constexpr uint32_t kMappedMin = 256u * 1024u;
constexpr uint32_t kMappedHeader = 64;
static_assert(kMappedHeader > SVAC_MEM_ALIGN && kMappedHeader % SVAC_MEM_ALIGN == 0);

// Blocks of at least 512 KB (pictures, above all) are mapped on huge-page boundaries and
// in whole huge pages: a mapping where the system happens to put it holds at most the one
// aligned 2 MB piece that falls inside it, and the rest of the picture (its chroma planes)
// stays on small pages, one TLB entry per row of a block. The bound takes in the 960x544
// pictures of a two-layer stream's base layer (0.9 MB). Each such
// picture maps 1.1 MB more than it uses, never touched.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeMin = size_t{512} << 10;

size_t mapping_length(uint32_t size)
{
    const size_t want = size_t(size) + kMappedHeader;
    return want < kHugeMin ? want : (want + kHugePage - 1) & ~(kHugePage - 1);
}

void* map_zeroed(uint32_t size)
{
    const size_t length = mapping_length(size);
    const size_t extra = length < kHugeMin ? 0 : kHugePage; // room to move to a boundary
    void* m = mmap(nullptr, length + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    auto* base = static_cast<uint8_t*>(m);
    if (extra) {
        const uintptr_t r = reinterpret_cast<uintptr_t>(m);
        const uintptr_t a = (r + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
        const size_t head = a - r, tail = extra - head;
        if (head)
            munmap(m, head);
        if (tail)
            munmap(reinterpret_cast<void*>(a + length), tail);
        base = reinterpret_cast<uint8_t*>(a);
    }
#if defined(MADV_HUGEPAGE)
    madvise(base, length, MADV_HUGEPAGE); // a hint: fewer faults and TLB misses on big planes
#endif
    std::memcpy(base, &length, sizeof length);
    uint8_t* p = base + kMappedHeader;
    p[-1] = uint8_t(kMappedHeader);
    return p;
}

size_t mapped_length(const uint8_t* p)
{
    size_t length;
    std::memcpy(&length, p - kMappedHeader, sizeof length);
    return length;
}

// A block of map_zeroed: the distance byte, a mapping start on a page boundary and a
// length it can have. Anything else takes the heap path (which reports foreign blocks).
bool is_mapped(const uint8_t* p)
{
    if (p[-1] != kMappedHeader || (reinterpret_cast<uintptr_t>(p - kMappedHeader) & 4095u) != 0)
        return false;
    const size_t length = mapped_length(p);
    return length >= size_t(kMappedMin) + kMappedHeader && length <= mapping_length(SVAC_MEM_MAX);
}

} // namespace

void* svac_mallocz(uint32_t size)
{
    if (size >= kMappedMin && size <= SVAC_MEM_MAX)
        return map_zeroed(size);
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
    if (is_mapped(q)) {
        munmap(q - kMappedHeader, mapped_length(q));
        return;
    }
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
    if (p && is_mapped(static_cast<uint8_t*>(p))) {
        // A mapped block moves to the heap with its contents.
        auto* q = static_cast<uint8_t*>(p);
        const size_t old = mapped_length(q) - kMappedHeader;
        result = svac_malloc(n);
        if (result) {
            std::memcpy(result, q, old < n ? old : size_t(n));
            svac_free(q);
        }
    } else if (p) {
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
