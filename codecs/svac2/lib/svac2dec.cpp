// Entry points of the SVAC 2.0 decoder and its output list.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "svac2/Svac2Dec.h"
#include "svac2dec_context.h"
#include "svac2dec_cpu.h"
#include "svac2dec_dsp.h"
#include "svac2dec_log.h"
#include "svac2dec_mem.h"
#include "svac2dec_worker.h"

namespace {

// Offers the decoder to C callers: one-time process setup, a context per handle, and a linked list
// of finished pictures. SVAC2_Init must run before SVAC2_Open, which otherwise returns null.
// svac2dec_output_picture appends a picture and takes a reference to it; SVAC2_Get_OutputFrame
// advances out_next along the list without unlinking anything, and SVAC2_Release_OutputFrame
// unlinks by picture_id and drops the reference. The list links, pointers and count are touched
// under out_lock, and decoding is refused while 32 pictures are listed.
std::once_flag g_init_once;
std::atomic<bool> g_initialised{false};
std::atomic<uint32_t> g_cpu_flags{0};
// One buffer per thread, so the returned string stays valid while its thread lives and concurrent
// callers don't overwrite each other.
thread_local char g_version[64];

constexpr int kMaxOutstanding = 32;
constexpr int64_t kIdCounterWrap = 2147483646;

// Maps an index that runs through four 16x16 quadrants in turn to its raster position in a 32x32
// grid. Index 273 is quadrant 1, entry 17: row 1, column 16 + 1, so 1 * 32 + 17 = 49.
void build_unit_map(uint16_t map[1024]) {
    for (int q = 0; q < 4; ++q) {
        const int row0 = (q >> 1) * 16;
        const int col0 = (q & 1) * 16;
        for (int i = 0; i < 256; ++i) map[q * 256 + i] = static_cast<uint16_t>((row0 + i / 16) * 32 + col0 + i % 16);
    }
}

void clear_ext(SVAC2_ExtInfo* e) {
    e->flags = 0;
    std::memset(&e->ext4, 0, sizeof e->ext4);
    std::memset(&e->ext16, 0, sizeof e->ext16);
    std::memset(&e->ext17, 0, sizeof e->ext17);
    std::memset(&e->ext17_items, 0, sizeof e->ext17_items);
    std::memset(&e->osd, 0, sizeof e->osd);
}

}  // namespace

uint32_t svac2dec_cpu_flags() { return g_cpu_flags.load(); }
bool svac2dec_initialised() { return g_initialised.load(); }

extern "C" {

const char* SVAC2_GetVersion(void) {
    std::snprintf(g_version, sizeof g_version, "%d.%d.%s (%s %s)", 0, 1, "216838", __DATE__, __TIME__);
    return g_version;
}

int SVAC2_Init(void) {
    std::call_once(g_init_once, [] {
        const uint32_t flags = svac2dec_detect_cpu();
        // The flags and kernels are set before g_initialised, so an open that sees true finds them
        // in place.
        g_cpu_flags.store(flags);
        svac2dec_install_kernels(flags);
        g_initialised.store(true);
    });
    return 0;
}

int SVAC2_Uninit(void) { return 0; }

void* SVAC2_Open(const SVAC2_OpenParam* param) {
    if (!g_initialised.load()) {
        svac2dec_log("KL_SVAC2DEC:lib not init\n");
        return nullptr;
    }
    if (!param) return nullptr;
    auto* ctx = new (std::nothrow) SVAC2_Context{};
    if (!ctx) return nullptr;
    ctx->worker_thread = param->worker_thread;
    if (ctx->worker_thread) {
        ctx->worker = new (std::nothrow) Svac2PostFilterWorker(ctx);
        // A worker whose thread didn't start is dropped, and the open still succeeds with a null
        // worker, as it does when the allocation fails.
        if (ctx->worker && !ctx->worker->started()) {
            delete ctx->worker;
            ctx->worker = nullptr;
        }
    }
    for (auto& l : ctx->layers) {
        l.need_new_buffer = 1;
        l.picture_complete = 1;
        l.last_sharpness = -1;
        l.last_poc = -1;
        for (int i = 0; i < 5; ++i) l.ref_slot[i] = -1;
    }
    for (auto& s : ctx->slots) {
        s.poc = -1;
        s.used = 0;
    }
    ctx->poc_prev_header = -1;
    ctx->frame_type = 2;
    ctx->prev_frame_type = 2;
    ctx->hdr.frame_type = 2;
    build_unit_map(ctx->unit_map);
    return ctx;
}

int SVAC2_Close(void* handle) {
    auto* ctx = static_cast<SVAC2_Context*>(handle);
    if (!ctx) return 0;
    // This goes first because the worker was given ctx and could otherwise still be using what is
    // freed below.
    delete ctx->worker;  // stops and joins the thread
    ctx->worker = nullptr;
    {
        std::lock_guard<std::mutex> hold(ctx->out_lock);
        SVAC2_FrameBuffer* f = ctx->out_head;
        while (f) {
            // The link is read before the release, which may free f.
            SVAC2_FrameBuffer* n = f->next_out;
            SVAC2_FrameBuffer* h = f;
            svac2dec_frame_release(&h);
            f = n;
        }
        ctx->out_head = ctx->out_tail = ctx->out_next = nullptr;
        ctx->out_count = 0;
    }
    for (auto& s : ctx->slots) svac2dec_frame_release(&s.picture);
    for (auto& l : ctx->layers) {
        for (auto& r : l.ref_pic) r = nullptr;
        svac2dec_frame_release(&l.current);
        svac2dec_frame_release(&l.completed);
        svac2dec_pool_clear(&l.pool);
        svac2dec_free_layer_buffers(&l);
    }
    svac2dec_freep(&ctx->prev_seg_map);
    svac2dec_freep(&ctx->prev_mi_alloc);
    svac2dec_freep(&ctx->coeffs);
    svac2dec_freep(&ctx->mc_border);
    svac2dec_freep(&ctx->unescape_buf);
    delete ctx;
    return 0;
}

int SVAC2_Decode(void* handle, const SVAC2_InputData* in, SVAC2_ExtInfo* ext) {
    auto* ctx = static_cast<SVAC2_Context*>(handle);
    if (!ctx || !in) return -2;
    // Only the first call binds and clears an extension record. Its pointer is kept in the
    // context, so that record must stay alive, and later ext arguments are ignored.
    if (!ctx->ext_bound) {
        if (!ext) {
            svac2dec_log("KL_SVAC2DEC:extension record is null\n");
            return -2;
        }
        ctx->ext = ext;
        ctx->ext_bound = 1;
        clear_ext(ext);
    }
    ctx->flags = in->flags;
    {
        std::lock_guard<std::mutex> hold(ctx->out_lock);
        // Pictures fetched but not yet released count too. The input isn't consumed on this
        // return. The lock ends with this block because svac2dec_output_picture takes the same
        // non-recursive mutex.
        if (ctx->out_count >= kMaxOutstanding) return -10003;
    }
    if (in->length < 0 || (in->length > 0 && !in->data)) return -2;
    int got = 0;
    return svac2dec_decode_units(ctx, in->data, in->length, &got);
}

int SVAC2_Get_OutputFrame(void* handle, SVAC2_OutputFrame* out) {
    auto* ctx = static_cast<SVAC2_Context*>(handle);
    if (!ctx || !out) return -2;
    std::lock_guard<std::mutex> hold(ctx->out_lock);
    SVAC2_FrameBuffer* f = ctx->out_next;
    if (!f) return -12;
    // Only pointers are handed out, not samples: they rely on the list's reference, which lasts
    // until the picture is released. Planes the picture lacks become null with stride 0.
    for (int p = 0; p < 3; ++p) {
        out->plane[p] = p < f->planes ? f->plane[p] : nullptr;
        out->stride[p] = p < f->planes ? f->stride[p] : 0;
    }
    out->width = f->width;
    out->height = f->height;
    out->layer = f->layer;
    out->chroma_format_idc = f->chroma_format_idc;
    out->bit_depth = f->bit_depth;
    out->picture_id = f->picture_id;
    ctx->out_next = f->next_out;
    return 0;
}

// Pictures may be released in any order, as only picture_id is matched. An empty list or negative
// id gives -2, an unknown id -12.
int SVAC2_Release_OutputFrame(void* handle, const SVAC2_OutputFrame* out) {
    auto* ctx = static_cast<SVAC2_Context*>(handle);
    if (!ctx || !out) return -2;
    std::lock_guard<std::mutex> hold(ctx->out_lock);
    if (!ctx->out_head || out->picture_id < 0) return -2;
    SVAC2_FrameBuffer* prev = nullptr;
    SVAC2_FrameBuffer* f = ctx->out_head;
    int steps = 0;
    while (f && f->picture_id != out->picture_id) {
        prev = f;
        f = f->next_out;
        // Bounds the walk by the list's count, so it ends even if the links formed a loop.
        if (++steps > ctx->out_count) return -12;
    }
    if (!f) return -12;
    SVAC2_FrameBuffer* next = f->next_out;
    if (prev) prev->next_out = next; else ctx->out_head = next;
    if (ctx->out_tail == f) ctx->out_tail = prev;
    // A picture released before it was fetched must not remain the next one to fetch.
    if (ctx->out_next == f) ctx->out_next = next;
    --ctx->out_count;
    SVAC2_FrameBuffer* h = f;
    svac2dec_frame_release(&h);
    return 0;
}

}  // extern "C"

void svac2dec_output_picture(SVAC2_Context* ctx, SVAC2_FrameBuffer* f, int layer) {
    svac2dec_frame_addref(f);
    std::lock_guard<std::mutex> hold(ctx->out_lock);
    f->picture_id = static_cast<int32_t>(ctx->out_counter % 65536);
    // Ids run from 0 to 65535 and repeat. At the wrap the counter 2147483646 gives id 65534 and
    // the next picture gets 0.
    ctx->out_counter = ctx->out_counter >= kIdCounterWrap ? 0 : ctx->out_counter + 1;
    f->layer = layer;
    f->chroma_format_idc = ctx->sps.chroma_format_idc;
    f->bit_depth = ctx->bit_depth;
    f->next_out = nullptr;
    if (ctx->out_tail) ctx->out_tail->next_out = f; else ctx->out_head = f;
    ctx->out_tail = f;
    // A null out_next means everything listed was already fetched, so the new picture is the next
    // to hand out.
    if (!ctx->out_next) ctx->out_next = f;
    ++ctx->out_count;
}
