// Entry points of the decoder: version, processor features, initialisation, contexts,
// decoding and the output queue.
#include "svac/SvacDec.h"

#include <cpuid.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "bitstream.h"
#include "context.h"
#include "cpu_features.h"
#include "dsp.h"
#include "mem.h"
#include "security.h"

namespace {

// Carries a stream through a context: input is decoded under the context's lock, a finished
// picture gets one more reference and joins a linked queue, and the caller takes it from there and
// later gives it back. The queue has three pointers: the head is the oldest picture not yet
// released, the tail the newest, and the next pointer the first one not yet handed out. Handing
// out only moves the next pointer, while releasing unlinks the picture and drops the queue's
// reference. Initialisation must come first, because opening a context is refused until the
// process-wide flag is set.
char g_version[64];
bool g_initialised = false;

// XGETBV with ECX 0 returns XCR0 in EDX:EAX. The instruction faults unless the system has enabled
// XSAVE, so the caller tests that CPUID bit first.
uint64_t read_xcr0()
{
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}

// Appends pic at the queue's tail and gives it the next sequence number.
void queue_append(SVAC_Context* ctx, SVAC_Picture* pic)
{
    pic->queue_link = nullptr;
    // Numbers run from 0 to 65534, so a counter of 65535 gives 0 again. Release finds the picture
    // by this number.
    pic->sequence = ctx->queue_sequence % 65535;
    ctx->queue_sequence = ctx->queue_sequence >= 0x7FFFFFFE ? 0 : ctx->queue_sequence + 1;
    if (ctx->queue_tail)
        ctx->queue_tail->queue_link = pic;
    ctx->queue_tail = pic;
    if (!ctx->queue_head)
        ctx->queue_head = pic;
    // A null next pointer means every queued picture was already handed out, so the new one is the
    // first to wait.
    if (!ctx->queue_next)
        ctx->queue_next = pic;
    ctx->queue_count += 1;
}

int reported_height(int width, int height)
{
    if (width == 1920 && height == 1088)
        return 1080;
    if (width == 1280 && height == 736)
        return 720;
    if (width == 960 && height == 544)
        return 540;
    if (width == 640 && height == 368)
        return 360;
    return height;
}

} // namespace

// Queues a finished picture (one more reference for the queue), as a decode call does.
void svac_queue_picture(SVAC_Context* ctx, SVAC_Picture* pic, int layer)
{
    // This reference belongs to the queue and outlives the local variable;
    // SVAC_Release_OutputFrame or svac_picture_queue_release_all drops it.
    SVAC_Picture* held = nullptr;
    svac_picture_ref(&held, pic);
    pic->layer = layer;
    // The caller reads the planes by these two values, so they describe the buffer as it
    // was allocated: a picture decoded before a sequence change keeps its own format.
    static const int32_t kChroma[4] = {0, 0, 1, 2}; // SVAC_FMT_400/420/422 -> idc
    const int32_t base = pic->format % SVAC_FMT_HIGH;
    const bool wide = pic->format >= SVAC_FMT_HIGH;
    pic->chroma_format = base >= 1 && base <= 3 ? kChroma[base] : 0;
    const SVAC_Sps* sps = ctx->sps_active >= 0 ? &ctx->sps[ctx->sps_active] : nullptr;
    const int32_t depth = 8 + (sps ? sps->bit_depth_luma_minus8 : 0);
    // The active set's depth is used only if it agrees with the sample size of the buffer. A
    // two-byte picture queued after a switch to 8 bits is reported as 10, and a one-byte picture
    // after a switch to 10 bits as 8.
    pic->bit_depth = (depth > 8) == wide ? depth : (wide ? 10 : 8);
    queue_append(ctx, pic);
}

void svac_picture_queue_release_all(SVAC_Context* ctx)
{
    SVAC_Picture* p = ctx->queue_head;
    while (p) {
        // The link is read before the reference is dropped, since the picture may be reused or
        // gone afterwards.
        SVAC_Picture* next = p->queue_link;
        SVAC_Picture* slot = p;
        svac_picture_unref(&slot);
        p = next;
    }
    ctx->queue_head = ctx->queue_tail = ctx->queue_next = nullptr;
    ctx->queue_count = 0;
}

const char* SVAC_GetVersion()
{
    std::snprintf(g_version, sizeof g_version, "%d.%d.%s (%s %s)", 0, 1, "217040", __DATE__,
                  __TIME__);
    return g_version;
}

SVAC_CpuFlags SVAC_GetCpuFlags()
{
    // x86-64 processors always execute CPUID.
    SvacCpuid r;
    uint32_t a, b, c, d;
    r.max_std = __get_cpuid_max(0, nullptr);
    if (r.max_std >= 1) {
        __cpuid(1, a, b, c, d);
        r.c1 = c;
        r.d1 = d;
        if (c & (1u << 27)) // xgetbv is there only when the system has turned XSAVE on
            r.xcr0 = read_xcr0();
    }
    // Leaf 7 has subleaves, so the count register must be set to 0 explicitly, which plain __cpuid
    // does not do.
    if (r.max_std >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        r.b7 = b;
    }
    r.max_ext = __get_cpuid_max(0x80000000u, nullptr);
    if (r.max_ext >= 0x80000001u) {
        __cpuid(0x80000001u, a, b, c, d);
        r.c81 = c;
        r.d81 = d;
    }
    return svac_cpu_from_cpuid(r);
}

int32_t SVAC_Init(int32_t cpu_flags)
{
    svac_dsp_install(&svac_dsp, uint32_t(cpu_flags));
    svac_mem_init(cpu_flags);
    g_initialised = true;
    return 0;
}

int32_t SVAC_Uninit()
{
    return 0;
}

SVAC_Context* SVAC_Open(void*)
{
    if (!g_initialised) {
        svac_print("lib not init\n");
        return nullptr;
    }
    void* mem = svac_mallocz(sizeof(SVAC_Context));
    if (!mem)
        return nullptr;
    // Every member is zero but the lock, which is constructed in place.
    auto* ctx = static_cast<SVAC_Context*>(mem);
    new (&ctx->lock) std::mutex();
    for (SVAC_Layer& l : ctx->layer) {
        // A layer marked finished makes its first slice start a new picture in
        // svac_parse_slice_header.
        l.finished = 1;
        l.last_output_distance = -1;
    }
    svac_mb_init(&ctx->mb);
    ctx->sps_active = -1;
    // The picture distance is an 8-bit value, so -1 differs from whatever the first slice carries.
    ctx->sh.last_picture_distance = -1;
    ctx->sec.cipher_made_for = -1;
    ctx->sec.hash_made_for = -1;
    ctx->sec.signer_made_for = -1;
    ctx->sec.key_length = 0;
    return ctx;
}

void SVAC_Close(SVAC_Context* ctx)
{
    if (!ctx)
        return;
    {
        // The guard lives in its own block so that the mutex is unlocked before it is destroyed
        // below.
        std::lock_guard<std::mutex> guard(ctx->lock);
        // Queue and layer references are dropped before the layer's pool is freed, because the
        // pictures come from that pool.
        svac_picture_queue_release_all(ctx);
        svac_mb_release(&ctx->mb);
        for (SVAC_Layer& l : ctx->layer) {
            svac_picture_unref(&l.cur);
            svac_picture_unref(&l.out);
            svac_picture_unref(&l.ref[0]);
            svac_picture_unref(&l.ref[1]);
            svac_frame_pool_free(&l.pool);
        }
        svac_freep(&ctx->nal_buf);
        svac_freep(&ctx->edge_buf);
        // The current-region pointers of a set are aliases of these four tables and so are not
        // freed themselves.
        for (SVAC_Pps& p : ctx->pps) {
            svac_freep(&p.roi_start);
            svac_freep(&p.roi_end);
            svac_freep(&p.roi_start_enh);
            svac_freep(&p.roi_end_enh);
        }
        svac_cipher_free(&ctx->sec.cipher);
        svac_hash_free(&ctx->sec.hash_a);
        svac_hash_free(&ctx->sec.hash_b);
        std::memset(ctx->sec.key, 0, sizeof ctx->sec.key);
    }
    ctx->lock.~mutex();
    svac_free(ctx);
}

int32_t SVAC_Decode(SVAC_Context* ctx, const SVAC_InputData* input, SVAC_ExtInfo* ext)
{
    if (!ctx)
        return SVAC_ERR_REFUSED;
    SVAC_ExtInfo scratch; // for callers that pass no record
    if (!ext) {
        std::memset(&scratch, 0, sizeof scratch);
        ext = &scratch;
    }
    std::lock_guard<std::mutex> guard(ctx->lock);
    ctx->layer_flags = input ? input->flags : 0;
    ctx->ext = ext;
    ext->flags = 0;
    ext->plate_count = 0;
    ext->id_card_count = 0;
    ext->mac_wifi_count = 0;
    // With a full queue the input is not looked at, so the caller can release a picture and pass
    // the same data again. The record's flag word and counts are already cleared by then.
    if (ctx->queue_count >= SVAC_QUEUE_LIMIT) {
        ctx->ext = nullptr;
        return SVAC_ERR_QUEUE_FULL;
    }
    int completed = 0;
    int r = input ? svac_decode_input(ctx, &completed, input->data, input->length)
                  : SVAC_ERR_REFUSED;
    // The picture is queued whatever the result code is, so a call that returns an error may still
    // have produced output.
    if (completed) {
        SVAC_Picture* out = ctx->layer[ctx->layer_idx].out;
        if (out)
            svac_queue_picture(ctx, out, ctx->layer_idx);
    }
    ctx->ext = nullptr;
    return r;
}

int32_t SVAC_Get_OutputFrame(SVAC_Context* ctx, SVAC_OutputFrame* out)
{
    if (!ctx || !out)
        return SVAC_ERR_REFUSED;
    std::lock_guard<std::mutex> guard(ctx->lock);
    SVAC_Picture* p = ctx->queue_next;
    if (!p)
        return SVAC_ERR_NO_PICTURE;
    out->plane_y = p->planes[0];
    out->plane_u = p->planes[1];
    out->plane_v = p->planes[2];
    out->stride_y = p->strides[0];
    out->stride_u = p->strides[1];
    out->stride_v = p->strides[2];
    out->width = p->width;
    out->height = reported_height(p->width, p->height);
    out->layer = p->layer;
    out->chroma_format = p->chroma_format;
    out->bit_depth = p->bit_depth;
    out->sequence = p->sequence;
    // The picture stays linked, and so keeps its reference, until it is released. The planes
    // handed out remain valid for that time.
    ctx->queue_next = p->queue_link;
    return 0;
}

int32_t SVAC_Release_OutputFrame(SVAC_Context* ctx, const SVAC_OutputFrame* frame)
{
    if (!ctx || !frame)
        return SVAC_ERR_REFUSED;
    std::lock_guard<std::mutex> guard(ctx->lock);
    if (!ctx->queue_head || frame->sequence < 0)
        return SVAC_ERR_REFUSED;
    SVAC_Picture* prev = nullptr;
    SVAC_Picture* p = ctx->queue_head;
    // Pictures may be given back in any order, so the list is walked from the head and the
    // predecessor kept for unlinking.
    while (p && p->sequence != frame->sequence) {
        prev = p;
        p = p->queue_link;
    }
    if (!p)
        return SVAC_ERR_NO_PICTURE;
    SVAC_Picture* next = p->queue_link;
    if (prev)
        prev->queue_link = next;
    else
        ctx->queue_head = next;
    if (ctx->queue_tail == p)
        ctx->queue_tail = prev;
    // A picture released before it was handed out must not stay the next one to hand out.
    if (ctx->queue_next == p)
        ctx->queue_next = next;
    SVAC_Picture* slot = p;
    svac_picture_unref(&slot);
    ctx->queue_count -= 1;
    return 0;
}

int32_t SVAC_SetKey(SVAC_Context* ctx, const uint8_t* key, uint32_t length)
{
    if (!ctx)
        return 0;
    std::lock_guard<std::mutex> guard(ctx->lock);
    const uint32_t n = length > 64 ? 64 : length;
    // The old key is cleared first, so a shorter new key is followed by zeros and not by bytes of
    // the old one. A null key leaves the length at 0.
    std::memset(ctx->sec.key, 0, sizeof ctx->sec.key);
    if (key && n)
        std::memcpy(ctx->sec.key, key, n);
    ctx->sec.key_length = key ? int32_t(n) : 0;
    return 0;
}
