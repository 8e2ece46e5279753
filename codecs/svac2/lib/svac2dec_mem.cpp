#include "svac2dec_mem.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "svac2dec_log.h"

namespace {
constexpr size_t kMaxAlloc = 0x7FFFFFDF;

// Blocks of at least this size (pictures, above all) start on a 2 MB boundary and ask the
// kernel for huge pages: motion compensation reads reference rows a picture stride apart, and
// with 4 KB pages nearly every row of a block is a page of its own, missing the TLB.
constexpr size_t kLargeBlock = size_t{1} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

uint8_t* large_block(size_t n) {
    void* raw = nullptr;
    // The block does not end on a huge page: the rounding would have every new picture buffer
    // clear up to 2 MB more on its first use.
    const size_t total = n + SVAC_MEM_ALIGN;
    if (posix_memalign(&raw, kHugePage, total) != 0) return nullptr;
    // A hint: without transparent huge pages the block simply keeps small ones.
    madvise(raw, total, MADV_HUGEPAGE);
    auto* p = static_cast<uint8_t*>(raw) + SVAC_MEM_ALIGN;
    p[-1] = static_cast<uint8_t>(SVAC_MEM_ALIGN);  // the distance free goes back by
    return p;
}

// Cleared large blocks (the block grids) are mapped from the kernel, whose fresh pages read
// zero: no clearing pass over the whole block at every opening, and the pages a picture's
// blocks never reach (the grid has a record per cell, the blocks use one each) are never
// backed. The byte below the block holds kMapped instead of a distance; the mapping's start and
// length sit in the 32 bytes below the block.
constexpr uint8_t kMapped = 0x80;
struct MappedHeader {
    uint8_t* base;
    size_t length;  // of the mapping
    size_t size;    // asked for
};
static_assert(sizeof(MappedHeader) < SVAC_MEM_ALIGN, "the header leaves the mark byte alone");

uint8_t* mapped_block(size_t n) {
    const size_t length = (n + SVAC_MEM_ALIGN + kHugePage - 1) & ~(kHugePage - 1);
    // One huge page more, to start on a huge page boundary; the rest is returned.
    const size_t mapped = length + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t a = (r + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    const size_t head = a - r, tail = mapped - head - length;
    if (head) munmap(raw, head);
    if (tail) munmap(reinterpret_cast<void*>(a + length), tail);
    auto* base = reinterpret_cast<uint8_t*>(a);
    madvise(base, length, MADV_HUGEPAGE);
    uint8_t* p = base + SVAC_MEM_ALIGN;
    const MappedHeader h{base, length, n};
    std::memcpy(base, &h, sizeof h);
    p[-1] = kMapped;
    return p;
}

MappedHeader mapped_header(const uint8_t* p) {
    MappedHeader h;
    std::memcpy(&h, p - SVAC_MEM_ALIGN, sizeof h);
    return h;
}
}  // namespace

// Moves a fresh block up by 1..32 bytes to the alignment, the distance kept in the byte below.
static void* align_block(uint8_t* raw) {
    if (!raw) return nullptr;
    size_t diff = SVAC_MEM_ALIGN - (reinterpret_cast<uintptr_t>(raw) & (SVAC_MEM_ALIGN - 1));
    uint8_t* p = raw + diff;
    p[-1] = static_cast<uint8_t>(diff);
    return p;
}

void* svac2dec_malloc(size_t n) {
    if (n == 0 || n > kMaxAlloc) return nullptr;
    if (n >= kLargeBlock) {
        if (uint8_t* p = large_block(n)) return p;
    }
    return align_block(static_cast<uint8_t*>(std::malloc(n + SVAC_MEM_ALIGN)));
}

void* svac2dec_mallocz(size_t n) {
    if (n == 0 || n > kMaxAlloc) return nullptr;
    // Large blocks (the block grid) take huge pages as pictures do, to their end (the owner grid
    // is the grid's tail): the vector search reads the previous picture's grid at every block,
    // each new row of it a TLB miss with small pages.
    if (n >= kLargeBlock) {
        if (uint8_t* p = mapped_block(n)) return p;
    }
    // calloc hands out blocks of fresh zero pages without writing them.
    return align_block(static_cast<uint8_t*>(std::calloc(n + SVAC_MEM_ALIGN, 1)));
}

void* svac2dec_realloc(void* ptr, size_t n) {
    if (!ptr) return svac2dec_malloc(n);
    if (n == 0 || n > kMaxAlloc) return nullptr;
    auto* p = static_cast<uint8_t*>(ptr);
    if (p[-1] == kMapped) {
        // A mapped block moves to a block of the heap's (or a fresh large one).
        const MappedHeader h = mapped_header(p);
        void* q = svac2dec_malloc(n);
        if (!q) return nullptr;
        std::memcpy(q, p, n < h.size ? n : h.size);
        munmap(h.base, h.length);
        return q;
    }
    int diff = p[-1];
    if (!(diff > 0 && diff <= SVAC_MEM_ALIGN)) {
        svac2dec_check_failed("diff>0 && diff<=SVAC_MEM_ALIGN", "lib\\svac2dec_mem", 66);
        return nullptr;
    }
    auto* raw = static_cast<uint8_t*>(std::realloc(p - diff, n + diff));
    if (!raw) return nullptr;
    // The distance stays; the block keeps the alignment malloc gave it.
    raw[diff - 1] = static_cast<uint8_t>(diff);
    return raw + diff;
}

void svac2dec_freep(void* holder) {
    if (!holder) return;
    auto** h = static_cast<uint8_t**>(holder);
    uint8_t* p = *h;
    if (!p) return;
    if (p[-1] == kMapped) {
        const MappedHeader m = mapped_header(p);
        munmap(m.base, m.length);
        *h = nullptr;
        return;
    }
    int v = p[-1];
    if (!(v > 0 && v <= SVAC_MEM_ALIGN)) {
        // Not one of ours: leaking is safer than freeing a wrong address.
        svac2dec_check_failed("v>0 && v<=SVAC_MEM_ALIGN", "lib\\svac2dec_mem", 79);
        *h = nullptr;
        return;
    }
    std::free(p - v);
    *h = nullptr;
}

void svac2dec_fast_mallocz(uint8_t** buf, size_t* size, size_t n) {
    if (n < *size && *buf) {
        std::memset(*buf, 0, n);
        return;
    }
    size_t want = n + n / 16 + 32;
    if (want < n) want = n;
    svac2dec_freep(buf);
    *buf = static_cast<uint8_t*>(svac2dec_mallocz(want));
    *size = *buf ? want : 0;
}
