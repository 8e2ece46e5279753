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

uint8_t* large_block(size_t n, bool whole_pages) {
    void* raw = nullptr;
    // With whole_pages the block ends on a huge page too (its tail would otherwise keep small
    // ones); pictures do without: the rounding would have every new picture buffer clear up to
    // 2 MB more on its first use.
    const size_t total = whole_pages ? (n + SVAC_MEM_ALIGN + kHugePage - 1) & ~(kHugePage - 1) : n + SVAC_MEM_ALIGN;
    if (posix_memalign(&raw, kHugePage, total) != 0) return nullptr;
    // A hint: without transparent huge pages the block simply keeps small ones.
    madvise(raw, total, MADV_HUGEPAGE);
    auto* p = static_cast<uint8_t*>(raw) + SVAC_MEM_ALIGN;
    p[-1] = static_cast<uint8_t>(SVAC_MEM_ALIGN);  // the distance free goes back by
    return p;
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
        if (uint8_t* p = large_block(n, false)) return p;
    }
    return align_block(static_cast<uint8_t*>(std::malloc(n + SVAC_MEM_ALIGN)));
}

void* svac2dec_mallocz(size_t n) {
    if (n == 0 || n > kMaxAlloc) return nullptr;
    // Large blocks (the block grid) take huge pages as pictures do, to their end (the owner grid
    // is the grid's tail): the vector search reads the previous picture's grid at every block,
    // each new row of it a TLB miss with small pages.
    if (n >= kLargeBlock) {
        if (uint8_t* p = large_block(n, true)) {
            std::memset(p, 0, n);
            return p;
        }
    }
    // calloc hands out blocks of fresh zero pages without writing them.
    return align_block(static_cast<uint8_t*>(std::calloc(n + SVAC_MEM_ALIGN, 1)));
}

void* svac2dec_realloc(void* ptr, size_t n) {
    if (!ptr) return svac2dec_malloc(n);
    if (n == 0 || n > kMaxAlloc) return nullptr;
    auto* p = static_cast<uint8_t*>(ptr);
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
