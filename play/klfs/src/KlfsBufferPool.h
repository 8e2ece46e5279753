// A growable pool of equal-sized memory blocks for the adapter's per-handle buffers.
// Blocks come from chunks of a few elements; a chunk is never returned to the system
// before the pool itself is destroyed. Free blocks are chained through their first word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace klplay {

class KlfsBufferPool {
public:
    // elementSize is raised to at least the size of a link.
    explicit KlfsBufferPool(uint32_t elementSize, uint32_t perChunk = 4);
    ~KlfsBufferPool();
    KlfsBufferPool(const KlfsBufferPool&) = delete;
    KlfsBufferPool& operator=(const KlfsBufferPool&) = delete;

    // A block of element_size() bytes; grows the pool by one chunk when none is free.
    // Null only when the system has no memory left.
    void* take();
    // Puts a block taken from this pool back.
    void give(void* block);

    void set_per_chunk(uint32_t n); // at least 1
    uint32_t per_chunk() const;
    uint32_t element_size() const { return elementSize_; }
    size_t chunk_count() const;
    size_t free_count() const;

private:
    struct Chunk;
    void grow();

    const uint32_t elementSize_;
    uint32_t perChunk_;
    Chunk* chunks_ = nullptr; // newest first, linked through each chunk's first word
    void* free_ = nullptr;
    size_t chunkCount_ = 0;
    size_t freeCount_ = 0;
    mutable std::mutex mutex_;
};

// The adapter's two pools: 32768-byte buffers for recordings with video, 4096-byte
// buffers for everything else; each element has 512 bytes of room for alignment.
constexpr uint32_t KL_LARGE_BUFFER = 32768;
constexpr uint32_t KL_SMALL_BUFFER = 4096;
KlfsBufferPool& kl_large_pool();
KlfsBufferPool& kl_small_pool();

// A buffer block held by an adapter handle: the block, its first 512-aligned address
// and its usable size. Copying a handle does not copy its buffer.
struct kl_pool_block {
    KlfsBufferPool* pool = nullptr;
    void* block = nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;

    kl_pool_block() = default;
    kl_pool_block(const kl_pool_block&) {}
    kl_pool_block& operator=(const kl_pool_block&) { return *this; }
    ~kl_pool_block() { release(); }
    // Takes a block of `bytes` usable bytes (KL_LARGE_BUFFER or KL_SMALL_BUFFER).
    bool take(uint32_t bytes);
    void release();
};

} // namespace klplay
