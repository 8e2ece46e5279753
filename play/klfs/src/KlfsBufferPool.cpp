// The adapter's buffer pools.
#include "KlfsBufferPool.h"

#include "KlfsInternal.h"

#include <cstdlib>
#include <new>

namespace klplay {

// A chunk: a link to the previous chunk, then its elements.
struct KlfsBufferPool::Chunk {
    Chunk* previous;
};

namespace {
constexpr size_t kLinkBytes = 8;
static_assert(sizeof(void*) <= kLinkBytes, "a link fits its word");

// The global lock of the file system around every pool operation (the pool keeps its
// own lock as well, so it stays sound when the host installed no lock hooks).
struct GlobalLock {
    GlobalLock() { kl_global_lock(); }
    ~GlobalLock() { kl_global_unlock(); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
};

void*& link_of(void* element) { return *static_cast<void**>(element); }
} // namespace

KlfsBufferPool::KlfsBufferPool(uint32_t elementSize, uint32_t perChunk)
    : elementSize_(elementSize < kLinkBytes ? uint32_t(kLinkBytes) : (elementSize + 7) / 8 * 8),
      perChunk_(perChunk ? perChunk : 1)
{
}

KlfsBufferPool::~KlfsBufferPool()
{
    std::lock_guard<std::mutex> g(mutex_);
    while (chunks_) {
        Chunk* prev = chunks_->previous;
        std::free(chunks_);
        chunks_ = prev;
    }
    free_ = nullptr;
    chunkCount_ = freeCount_ = 0;
}

void KlfsBufferPool::grow()
{
    const size_t bytes = size_t(elementSize_) * perChunk_ + kLinkBytes;
    auto* raw = static_cast<uint8_t*>(std::malloc(bytes));
    if (!raw) {
        return;
    }
    kl_printf("buffer grow %u bytes\n", unsigned(bytes));
    auto* c = reinterpret_cast<Chunk*>(raw);
    c->previous = chunks_;
    chunks_ = c;
    ++chunkCount_;
    // The new elements go on the free list, the first of them on top.
    for (uint32_t i = perChunk_; i-- > 0;) {
        void* e = raw + kLinkBytes + size_t(i) * elementSize_;
        link_of(e) = free_;
        free_ = e;
        ++freeCount_;
    }
}

void* KlfsBufferPool::take()
{
    GlobalLock lock;
    std::lock_guard<std::mutex> g(mutex_);
    if (!free_) {
        grow();
        if (!free_) {
            return nullptr;
        }
    }
    void* e = free_;
    free_ = link_of(e);
    --freeCount_;
    return e;
}

void KlfsBufferPool::give(void* block)
{
    if (!block) {
        return;
    }
    GlobalLock lock;
    std::lock_guard<std::mutex> g(mutex_);
    link_of(block) = free_;
    free_ = block;
    ++freeCount_;
}

void KlfsBufferPool::set_per_chunk(uint32_t n)
{
    GlobalLock lock;
    std::lock_guard<std::mutex> g(mutex_);
    perChunk_ = n ? n : 1;
}

uint32_t KlfsBufferPool::per_chunk() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return perChunk_;
}

size_t KlfsBufferPool::chunk_count() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return chunkCount_;
}

size_t KlfsBufferPool::free_count() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return freeCount_;
}

namespace {
// Built when the library loads, emptied when it unloads.
KlfsBufferPool g_large(KL_LARGE_BUFFER + 512);
KlfsBufferPool g_small(KL_SMALL_BUFFER + 512);
} // namespace

KlfsBufferPool& kl_large_pool() { return g_large; }
KlfsBufferPool& kl_small_pool() { return g_small; }

bool kl_pool_block::take(uint32_t bytes)
{
    release();
    KlfsBufferPool& p = bytes > KL_SMALL_BUFFER ? kl_large_pool() : kl_small_pool();
    void* b = p.take();
    if (!b) {
        return false;
    }
    pool = &p;
    block = b;
    // The first 512-aligned address after the start of the block.
    const uintptr_t a = (reinterpret_cast<uintptr_t>(b) + 512) & ~uintptr_t(511);
    data = reinterpret_cast<uint8_t*>(a);
    size = bytes > KL_SMALL_BUFFER ? KL_LARGE_BUFFER : KL_SMALL_BUFFER;
    return true;
}

void kl_pool_block::release()
{
    if (pool && block) {
        pool->give(block);
    }
    pool = nullptr;
    block = nullptr;
    data = nullptr;
    size = 0;
}

} // namespace klplay
