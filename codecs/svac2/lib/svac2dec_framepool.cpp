// Picture buffers and the per-layer pools that recycle them.
#include <atomic>
#include <cstring>
#include <new>

#include "svac2dec_context.h"
#include "svac2dec_log.h"
#include "svac2dec_mem.h"

namespace {

// Byte value that svac2dec_pool_get writes over a newly allocated buffer, or -1 for no fill.
// Recycled buffers are not refilled and keep their old pixels.
std::atomic<int> g_test_fill{-1};


// Rounded up to a multiple of 32, so the first plane starts 32-byte aligned relative to the
// allocation.
constexpr size_t kHeader = (sizeof(SVAC2_FrameBuffer) + 31) & ~size_t{31};

size_t align32(size_t x) { return (x + 31) & ~size_t{31}; }

struct Geometry {
    int planes;
    size_t stride[3];
    size_t rows[3];
    size_t origin[3];  // bytes from the plane start to the visible origin
    size_t extra[3];
};

// Formats 1 to 3 use one byte per sample and 101 to 103 the same layouts with two. Format 100 is
// not above 100, so its base stays 100 and it is refused. For 1920x1080 in format 2, H becomes
// 1088, the luma stride 2240 and its rows 1408; chroma gets stride 1120 and 704 rows.
bool geometry(int width, int height, int format, Geometry* g) {
    const size_t W = (static_cast<size_t>(width) + 15) & ~size_t{15};
    const size_t H = (static_cast<size_t>(height) + 31) & ~size_t{31};
    const bool wide = format > 100;
    const int base = wide ? format - 100 : format;
    const size_t b = wide ? 2 : 1;
    if (base < 1 || base > 3) return false;
    *g = {};
    g->planes = base == 1 ? 1 : 3;
    g->stride[0] = align32(b * (W + 320));
    g->rows[0] = H + 320;
    // The visible origin lies 160 rows down and 160 samples in. Both offsets are multiples of 32
    // bytes, so the origin keeps the plane's alignment, and so does the extra tail for the plane
    // after it.
    g->origin[0] = 160 * g->stride[0] + 160 * b;
    g->extra[0] = 160 * b;
    if (base == 1) return true;
    const size_t cs = align32(b * ((W + 320) / 2));
    // Both three-plane layouts halve the chroma width; base 2 also halves the rows and the top
    // margin, while base 3 keeps them at luma height.
    const size_t crows = base == 2 ? (H + 320) / 2 : H + 320;
    const size_t corow = base == 2 ? 80 : 160;
    for (int p = 1; p < 3; ++p) {
        g->stride[p] = cs;
        g->rows[p] = crows;
        g->origin[p] = corow * cs + 96 * b;
        g->extra[p] = 96 * b;
    }
    return true;
}

// Header and planes share one allocation, so this single free releases the whole frame.
void free_buffer(SVAC2_FrameBuffer* f) {
    void* p = f;
    svac2dec_freep(&p);
}

}  // namespace

void svac2dec_pool_set_test_fill(int byte_or_minus_one) { g_test_fill.store(byte_or_minus_one < 0 ? -1 : byte_or_minus_one & 0xFF); }

// Returns 0 for a bad size or format. 1920x1080 in format 2 needs kHeader + 3154080 + 2 * 788576
// bytes.
size_t svac2dec_frame_size(int width, int height, int format) {
    Geometry g;
    if (width <= 0 || height <= 0 || !geometry(width, height, format, &g)) return 0;
    size_t total = kHeader;
    for (int p = 0; p < g.planes; ++p) total += g.stride[p] * g.rows[p] + g.extra[p];
    return total;
}

// Hands out a frame holding one reference, which the caller gives back through
// svac2dec_frame_release. Returns null on bad parameters or failed allocation.
SVAC2_FrameBuffer* svac2dec_pool_get(SVAC2_FramePool* pool, int width, int height, int format) {
    if (!pool || width <= 0 || height <= 0 || format == 0) {
        svac2dec_log("KL_SVAC2DEC:invalid parameter: pool %p width %d height %d fmt %d\n",
                     static_cast<void*>(pool), width, height, format);
        return nullptr;
    }
    SVAC2_FrameBuffer* f = nullptr;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        // Idle frames share the pool's current size and format, so a change frees the whole list.
        // Frames still in use are untouched and get freed on their last release if they no longer
        // match.
        if (pool->width != width || pool->height != height || pool->format != format) {
            while (pool->head) {
                SVAC2_FrameBuffer* n = pool->head->next_free;
                free_buffer(pool->head);
                pool->head = n;
            }
            pool->tail = nullptr;
            pool->idle = 0;
            pool->width = width;
            pool->height = height;
            pool->format = format;
        }
        if (pool->head) {
            f = pool->head;
            pool->head = f->next_free;
            // The tail must not keep pointing at a frame that has left the list, because release
            // appends through it.
            if (!pool->head) pool->tail = nullptr;
            --pool->idle;
            f->next_free = nullptr;
        }
    }
    if (!f) {
        Geometry g;
        if (!geometry(width, height, format, &g)) {
            svac2dec_log("KL_SVAC2DEC:unsupport frame format: %d\n", format);
            return nullptr;
        }
        const size_t total = svac2dec_frame_size(width, height, format);
        auto* mem = static_cast<uint8_t*>(svac2dec_malloc(total));
        if (!mem) {
            svac2dec_log("KL_SVAC2DEC:alloc frame buffer error!\n");
            return nullptr;
        }
        const int fill = g_test_fill.load(std::memory_order_relaxed);
        // Covers the header bytes too, so it has to come before the header is cleared and filled
        // in.
        if (fill >= 0) std::memset(mem, fill, total);
        f = reinterpret_cast<SVAC2_FrameBuffer*>(mem);
        std::memset(f, 0, sizeof *f);
        uint8_t* at = mem + kHeader;
        for (int p = 0; p < g.planes; ++p) {
            // Points at the visible origin, not the plane start, so negative offsets reach the
            // margin.
            f->plane[p] = at + g.origin[p];
            f->stride[p] = static_cast<int32_t>(g.stride[p]);
            at += g.stride[p] * g.rows[p] + g.extra[p];
        }
        f->planes = g.planes;
        f->width = width;
        f->height = height;
        f->format = format;
        f->one = 1;
    }
    // Set for new and recycled frames alike; no lock is needed because nobody else holds the frame
    // yet.
    f->pool = pool;
    f->refcount = 1;
    f->picture_id = -1;
    f->next_out = nullptr;
    return f;
}

// The caller must already hold a reference, otherwise the frame could be recycled or freed before
// the count goes up.
void svac2dec_frame_addref(SVAC2_FrameBuffer* f) {
    if (!f) return;
    std::lock_guard<std::mutex> hold(f->pool->lock);
    ++f->refcount;
}

// Drops one reference and clears the caller's pointer. The last release returns the frame to its
// pool or frees it.
void svac2dec_frame_release(SVAC2_FrameBuffer** holder) {
    if (!holder || !*holder) return;
    SVAC2_FrameBuffer* f = *holder;
    *holder = nullptr;
    SVAC2_FramePool* pool = f->pool;
    bool free_it = false;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        if (f->refcount > 0) --f->refcount;
        if (f->refcount != 0) return;
        f->picture_id = -1;
        f->next_out = nullptr;
        if (pool->width == f->width && pool->height == f->height && pool->format == f->format &&
            pool->idle < SVAC2_MAX_IDLE_BUFFERS) {
            f->next_free = nullptr;
            // Appending at the tail while svac2dec_pool_get takes from the head reuses the longest
            // idle frame first.
            if (pool->tail) pool->tail->next_free = f; else pool->head = f;
            pool->tail = f;
            ++pool->idle;
        } else {
            free_it = true;
        }
    }
    // The frame is on no list at this point, so it can be freed after the lock is dropped.
    if (free_it) free_buffer(f);
}

// Frees idle frames only. Frames still out keep pointing at the pool and lock it on release, so
// the pool must outlive them; with its size reset to 0 they are freed instead of queued.
void svac2dec_pool_clear(SVAC2_FramePool* pool) {
    std::lock_guard<std::mutex> hold(pool->lock);
    while (pool->head) {
        SVAC2_FrameBuffer* n = pool->head->next_free;
        free_buffer(pool->head);
        pool->head = n;
    }
    pool->tail = nullptr;
    pool->idle = 0;
    pool->width = pool->height = pool->format = 0;
}
