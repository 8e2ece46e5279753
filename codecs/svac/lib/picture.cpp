// Reference-counted picture buffers and the per-layer frame pool.
#include <cstring>

#include "context.h"
#include "mem.h"

namespace {

inline int64_t round32(int64_t x)
{
    return (x + 31) & ~int64_t(31);
}

// Offsets are relative to the plane's own start, not to the block; svac_picture_get adds the
// running position. Strides and sizes are in bytes.
struct PlaneLayout {
    int planes;
    int64_t stride[3];
    int64_t bytes[3];
    int64_t offset[3];
};

// Geometry of a picture's planes; false for an unknown format.
bool layout_for(int width, int height, int format, PlaneLayout* l)
{
    // Formats above SVAC_FMT_HIGH mirror the lower ones with two bytes per sample; subtracting it
    // gives the chroma layout shared by both.
    const bool wide = format > SVAC_FMT_HIGH;
    const int kind = wide ? format - SVAC_FMT_HIGH : format;
    if (kind < SVAC_FMT_400 || kind > SVAC_FMT_422 || (format > 3 && format < 101))
        return false;
    const int64_t w16 = (int64_t(width) + 15) & ~int64_t(15);
    // Height rounded up to 32, plus 16 margin rows above and 16 below: 1080 gives 1088 + 32 =
    // 1120.
    const int64_t a = ((int64_t(height) + 31) & ~int64_t(31)) + 32;
    *l = PlaneLayout{};
    l->planes = kind == SVAC_FMT_400 ? 1 : 3;
    l->stride[0] = wide ? round32(2 * w16 + 64) : round32(w16 + 32);
    // Samples begin 32 bytes into a row, so the last row runs past a * stride; the extra 32 bytes
    // hold its end. For 8-bit width 1920 the stride is 1952 and the first sample lies at 16 * 1952
    // + 32 = 31264. Sizes stay multiples of 32, which keeps the next plane aligned.
    l->bytes[0] = a * l->stride[0] + 32;
    l->offset[0] = 16 * l->stride[0] + 32;
    if (l->planes == 3) {
        const int64_t cs = wide ? round32(w16 + 32) : round32((w16 + 32) / 2);
        const int64_t rows = kind == SVAC_FMT_420 ? a / 2 : a;
        const int64_t top = kind == SVAC_FMT_420 ? 8 : 16;
        for (int p = 1; p < 3; ++p) {
            l->stride[p] = cs;
            l->bytes[p] = rows * cs + 32;
            l->offset[p] = top * cs + 32;
        }
    }
    return true;
}

// Picture header size, rounded so that the planes start aligned.
constexpr int64_t kHeaderBytes = 128;
static_assert(sizeof(SVAC_Picture) <= kHeaderBytes);

void picture_free(SVAC_Picture* pic)
{
    svac_free(pic);
}

} // namespace

// Returns a picture holding one reference, owned by the caller. A recycled picture keeps its old
// samples; only new blocks are zeroed. The pool must outlive its pictures, since the last unref
// reads it.
SVAC_Picture* svac_picture_get(SVAC_FramePool* pool, int width, int height, int format)
{
    if (!pool || width == 0 || height == 0 || format == 0) {
        svac_print("invalid parameter: pool %p width %d height %d fmt %d\n",
                   static_cast<void*>(pool), width, height, format);
        return nullptr;
    }
    SVAC_Picture* pic = nullptr;
    if (width == pool->width && height == pool->height && format == pool->format) {
        pic = pool->free_head;
        if (pic) {
            pool->free_head = pic->free_link;
            if (pool->free_tail == pic)
                pool->free_tail = nullptr;
            pic->free_link = nullptr;
        }
    } else {
        // Must precede the assignments below, because it resets the whole pool. Pictures still
        // held elsewhere keep their old geometry and are freed at their last unref.
        svac_frame_pool_free(pool);
        pool->width = width;
        pool->height = height;
        pool->format = format;
    }
    if (!pic) {
        PlaneLayout l;
        if (width < 0 || height < 0 || !layout_for(width, height, format, &l)) {
            svac_print("unsupport frame format: %d\n", format);
            return nullptr;
        }
        int64_t total = kHeaderBytes;
        for (int p = 0; p < l.planes; ++p)
            total += l.bytes[p];
        // Summed in 64 bits so that the limit is tested before the cast to 32 bits.
        if (total > int64_t(SVAC_MEM_MAX)) {
            svac_print("alloc frame buffer error!\n");
            return nullptr;
        }
        // New pictures start zero-filled, so damaged streams decode deterministically
        // and reads around the decoded area see defined samples.
        auto* block = static_cast<uint8_t*>(svac_mallocz(uint32_t(total)));
        if (!block) {
            svac_print("alloc frame buffer error!\n");
            return nullptr;
        }
        pic = reinterpret_cast<SVAC_Picture*>(block);
        std::memset(pic, 0, sizeof *pic);
        pic->width = width;
        pic->height = height;
        pic->format = format;
        pic->plane_count = l.planes;
        int64_t at = kHeaderBytes;
        for (int p = 0; p < l.planes; ++p) {
            pic->planes[p] = block + at + l.offset[p];
            pic->strides[p] = int32_t(l.stride[p]);
            at += l.bytes[p];
        }
    }
    pic->ref_count = 1;
    pic->pool = pool;
    return pic;
}

void svac_picture_unref(SVAC_Picture** slot)
{
    if (!slot || !*slot)
        return;
    SVAC_Picture* pic = *slot;
    *slot = nullptr;
    // A count of zero means the picture was already released and may be on the free list; linking
    // it again would corrupt the list.
    if (pic->ref_count <= 0)
        return;
    if (--pic->ref_count > 0)
        return;
    pic->sequence = -1;
    pic->queue_link = nullptr;
    SVAC_FramePool* pool = pic->pool;
    // The pool has changed geometry since this picture was made, so it can't be reused.
    if (!pool || pic->width != pool->width || pic->height != pool->height ||
        pic->format != pool->format) {
        picture_free(pic);
        return;
    }
    pic->free_link = nullptr;
    int listed = 0;
    for (SVAC_Picture* p = pool->free_head; p; p = p->free_link)
        ++listed;
    if (listed >= SVAC_POOL_KEEP) {
        picture_free(pic);
        return;
    }
    // Appended at the tail while svac_picture_get takes the head, so the picture released longest
    // ago is reused first.
    if (pool->free_tail)
        pool->free_tail->free_link = pic;
    else
        pool->free_head = pic;
    pool->free_tail = pic;
}

// Overwrites the slot without releasing what it held; callers unref it first.
void svac_picture_ref(SVAC_Picture** slot, SVAC_Picture* pic)
{
    *slot = pic;
    if (pic)
        ++pic->ref_count;
}

void svac_picture_move(SVAC_Picture** dst, SVAC_Picture** src)
{
    // Without this test the unref would drop the very picture being moved.
    if (dst == src)
        return;
    svac_picture_unref(dst); // a held picture would otherwise keep a reference for ever
    *dst = *src;
    *src = nullptr;
}

void svac_frame_pool_free(SVAC_FramePool* pool)
{
    if (!pool)
        return;
    SVAC_Picture* p = pool->free_head;
    while (p) {
        // The link lives inside the block about to be freed, so read it first.
        SVAC_Picture* next = p->free_link;
        picture_free(p);
        p = next;
    }
    *pool = SVAC_FramePool{};
}
