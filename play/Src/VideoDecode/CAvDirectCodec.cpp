#include "Common/FrameTypes.h"
#include "VideoDecode/CAvDirectCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace klplay {

namespace {

void storeState(SF_REF_FRAME* buffer, int32_t value)
{
    if (buffer != nullptr && buffer->pState != nullptr) {
        std::atomic_ref<int32_t>(*buffer->pState).store(value, std::memory_order_release);
    }
}

struct BufferTag {
    CAvDirectCodec* owner;
    SF_REF_FRAME* buffer;
};

// Planar YUV of 8 or 10 bits: the pictures the play path can hand on.
bool isPlanarYuv(const AVPixFmtDescriptor* d)
{
    return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_PLANAR) && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL) &&
           !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components == 3 &&
           (d->comp[0].depth == 8 || d->comp[0].depth == 10);
}

bool is420(const AVPixFmtDescriptor* d)
{
    return d->log2_chroma_w == 1 && d->log2_chroma_h == 1;
}

int sampleAt(const uint8_t* row, int x, int bytes)
{
    return bytes == 2 ? int(row[2 * x] | row[2 * x + 1] << 8) : int(row[x]);
}

// One 4:2:0 chroma row from a plane of any subsampling: each output sample is the mean
// of the source samples it covers (rounded to nearest).
void ChromaRowTo420(const uint8_t* const rows[2], int sourceWidth, int log2w, int width, int bytes, uint8_t* out)
{
    const int across = log2w == 0 ? 2 : 1;
    const int count = across * (rows[0] == rows[1] ? 1 : 2);
    for (int x = 0; x < width; ++x) {
        const int sx = (x << 1) >> log2w;
        int sum = 0;
        for (int r = 0; r < (rows[0] == rows[1] ? 1 : 2); ++r) {
            for (int i = 0; i < across; ++i) {
                sum += sampleAt(rows[r], sx + i < sourceWidth ? sx + i : sourceWidth - 1, bytes);
            }
        }
        const int v = (sum + count / 2) / count;
        if (bytes == 2) {
            out[2 * x] = uint8_t(v);
            out[2 * x + 1] = uint8_t(v >> 8);
        } else {
            out[x] = uint8_t(v);
        }
    }
}

} // namespace

CAvDirectCodec::~CAvDirectCodec()
{
    Close();
}

bool CAvDirectCodec::Open(int codecId, int threads, int threadType, int flags2, AVDictionary** options, Mode mode)
{
    Close();
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(codecId));
    if (codec == nullptr) {
        std::fprintf(stderr, "Codec not found decoder\n");
        return false;
    }
    m_pCtx = avcodec_alloc_context3(codec);
    if (m_pCtx == nullptr) {
        std::fprintf(stderr, "Could not allocate video codec context\n");
        return false;
    }
    m_mode = mode;
    m_nThreads = threads < 1 ? 1 : threads;
    m_pCtx->opaque = this;
    m_pCtx->get_buffer2 = GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The buffer callback runs on the codec's frame threads and takes its own lock.
    m_pCtx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    m_pCtx->thread_count = m_nThreads;
    m_pCtx->thread_type = threadType;
    m_pCtx->flags2 |= flags2;
    if (avcodec_open2(m_pCtx, codec, options) < 0) {
        std::fprintf(stderr, "Could not open codec\n");
        avcodec_free_context(&m_pCtx);
        return false;
    }
    m_pFrame = av_frame_alloc();
    m_pLast = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (m_pFrame == nullptr || m_pLast == nullptr || m_pPacket == nullptr) {
        std::fprintf(stderr, "Could not allocate video frame\n");
        Close();
        return false;
    }
    m_nSent = 0;
    m_bDraining = false;
    return true;
}

void CAvDirectCodec::Close()
{
    if (m_pLast != nullptr) {
        av_frame_unref(m_pLast);
    }
    avcodec_free_context(&m_pCtx);
    av_frame_free(&m_pFrame);
    av_frame_free(&m_pLast);
    av_packet_free(&m_pPacket);
    std::lock_guard<std::mutex> lock(m_lock);
    for (Slot& s : m_slots) {
        storeState(s.buffer, 0);
    }
    m_slots.clear();
    m_pCopyTarget = nullptr;
}

int CAvDirectCodec::HeldCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.claimed; }));
}

int CAvDirectCodec::GetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags)
{
    return static_cast<CAvDirectCodec*>(ctx->opaque)->ClaimBuffer(ctx, frame, flags);
}

// Runs on the codec's frame threads: only the context it is given is theirs to use.
int CAvDirectCodec::ClaimBuffer(AVCodecContext* ctx, AVFrame* frame, int flags)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!isPlanarYuv(desc)) {
        return m_mode == kCopyFallback ? avcodec_default_get_buffer2(ctx, frame, flags) : AVERROR(EINVAL);
    }
    // The picture buffers hold 4:2:0: 4:2:2 and 4:4:4 pictures are decoded into the
    // codec's memory and copied out as 4:2:0.
    if (!is420(desc)) {
        return avcodec_default_get_buffer2(ctx, frame, flags);
    }
    SF_REF_FRAME* buffer = reinterpret_cast<SF_REF_FRAME*>(intptr_t(frame->reordered_opaque));
    std::unique_lock<std::mutex> lock(m_lock);
    auto slot = std::find_if(m_slots.begin(), m_slots.end(),
                             [buffer](const Slot& s) { return s.buffer == buffer && !s.claimed; });
    if (buffer == nullptr || buffer->pY == nullptr || slot == m_slots.end()) {
        lock.unlock();
        if (m_mode == kCopyFallback) {
            return avcodec_default_get_buffer2(ctx, frame, flags);
        }
        std::fprintf(stderr, "h264_get_buffer fail\n");
        return AVERROR(EINVAL);
    }
    // Line sizes for a width grown until each meets the codec's alignment, checked
    // with the codec's padded row count against the buffer's planes.
    int w = frame->width;
    int h = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {0};
    avcodec_align_dimensions2(ctx, &w, &h, align);
    int lines[4] = {0};
    for (;;) {
        if (av_image_fill_linesizes(lines, AVPixelFormat(frame->format), w) < 0) {
            return AVERROR(EINVAL);
        }
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            ok = ok && (align[i] <= 0 || lines[i] % align[i] == 0);
        }
        if (ok) {
            break;
        }
        w += w & -w;
    }
    const int64_t rows[3] = {h, -((-h) >> desc->log2_chroma_h), -((-h) >> desc->log2_chroma_h)};
    const int64_t capacity[3] = {int64_t(buffer->nStrideY) * buffer->nLinesY,
                                 int64_t(buffer->nStrideU) * buffer->nLinesU,
                                 int64_t(buffer->nStrideV) * buffer->nLinesV};
    for (int i = 0; i < 3; ++i) {
        if (int64_t(lines[i]) * rows[i] > capacity[i]) {
            lock.unlock();
            if (m_mode == kCopyFallback) {
                return avcodec_default_get_buffer2(ctx, frame, flags);
            }
            std::fprintf(stderr, "h264_get_buffer size is not enough\n");
            return AVERROR(EINVAL);
        }
    }
    BufferTag* tag = new BufferTag{this, buffer};
    const size_t span = size_t(buffer->pV + capacity[2] - buffer->pY);
    frame->buf[0] = av_buffer_create(buffer->pY, span, FreeBuffer, tag, 0);
    if (frame->buf[0] == nullptr) {
        delete tag;
        return AVERROR(ENOMEM);
    }
    slot->claimed = true;
    storeState(buffer, 1);
    uint8_t* planes[3] = {buffer->pY, buffer->pU, buffer->pV};
    for (int i = 0; i < 3; ++i) {
        frame->data[i] = planes[i];
        frame->linesize[i] = lines[i];
    }
    frame->extended_data = frame->data;
    return 0;
}

void CAvDirectCodec::FreeBuffer(void* opaque, uint8_t* /*data*/)
{
    BufferTag* tag = static_cast<BufferTag*>(opaque);
    tag->owner->ReleaseBufferOf(tag->buffer);
    delete tag;
}

void CAvDirectCodec::ReleaseBufferOf(SF_REF_FRAME* buffer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto slot = std::find_if(m_slots.begin(), m_slots.end(),
                             [buffer](const Slot& s) { return s.buffer == buffer && s.claimed; });
    if (slot != m_slots.end()) {
        *slot = m_slots.back();
        m_slots.pop_back();
    }
    storeState(buffer, 0);
}

// A buffer sent with a packet that made no picture: once the codec's threads have all
// moved past that packet, and its reordering delay with them, nothing will claim it. A
// picture copied out of the codec's memory never claims its buffer: it comes out only
// when the codec outputs it, and finds its buffer (and so its frame) still waiting. That
// can be well past the reordering delay: a reference picture of a B-pyramid waits for
// every picture decoded after it and shown before it, and then for the delay (x264's
// default P picture: 3 B pictures and a delay of 2, so 5 packets). Such buffers wait for
// as many packets as a whole picture buffer holds more.
void CAvDirectCodec::ExpirePending()
{
    constexpr uint64_t kMaxHeldPictures = 16;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(m_pCtx->pix_fmt);
    const bool copiedOut = desc != nullptr && !is420(desc);
    const uint64_t delay = uint64_t(m_nThreads) + 1 + uint64_t(std::max(0, m_pCtx->has_b_frames)) +
                           (copiedOut ? kMaxHeldPictures : 0);
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t i = 0; i < m_slots.size();) {
        if (!m_slots[i].claimed && m_nSent - m_slots[i].sentAt > delay) {
            storeState(m_slots[i].buffer, 0);
            m_slots[i] = m_slots.back();
            m_slots.pop_back();
        } else {
            ++i;
        }
    }
}

void CAvDirectCodec::DropLastOutput()
{
    if (m_pLast != nullptr) {
        av_frame_unref(m_pLast);
    }
}

int CAvDirectCodec::Decode(SF_REF_FRAME* buffer, const uint8_t* data, int length, SF_YUV_FRAME* out)
{
    if (m_pCtx == nullptr || out == nullptr || data == nullptr || length <= 0) {
        return -1;
    }
    DropLastOutput();
    out->nFrameType = kPictureNone;
    ExpirePending();
    if (buffer != nullptr) {
        std::lock_guard<std::mutex> lock(m_lock);
        const bool known = std::any_of(m_slots.begin(), m_slots.end(),
                                       [buffer](const Slot& s) { return s.buffer == buffer; });
        if (!known) {
            m_slots.push_back(Slot{buffer, m_nSent, false});
            storeState(buffer, 1);
        }
    }
    m_pCopyTarget = buffer;
    m_pCtx->reordered_opaque = int64_t(intptr_t(buffer));
    m_pPacket->data = const_cast<uint8_t*>(data);
    m_pPacket->size = length;
    bool got = false;
    int r = avcodec_send_packet(m_pCtx, m_pPacket);
    if (r == AVERROR(EAGAIN)) {
        got = TakeFrame(out) >= 0;
        r = avcodec_send_packet(m_pCtx, m_pPacket);
    }
    if (r == AVERROR_EOF) {
        avcodec_flush_buffers(m_pCtx);
        m_bDraining = false;
        r = avcodec_send_packet(m_pCtx, m_pPacket);
    }
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    ++m_nSent;
    if (!got) {
        const int t = TakeFrame(out);
        if (t < 0 && t != AVERROR(EAGAIN) && t != AVERROR_EOF && r >= 0) {
            r = t;
        }
    }
    return r < 0 ? r : length;
}

int CAvDirectCodec::Receive(SF_YUV_FRAME* out)
{
    if (m_pCtx == nullptr || out == nullptr) {
        return -1;
    }
    DropLastOutput();
    out->nFrameType = kPictureNone;
    return TakeFrame(out) >= 0 ? 0 : -1;
}

int CAvDirectCodec::Drain(SF_YUV_FRAME* out)
{
    if (m_pCtx == nullptr || out == nullptr) {
        return -1;
    }
    DropLastOutput();
    out->nFrameType = kPictureNone;
    int r = TakeFrame(out);
    if (r == AVERROR(EAGAIN) && !m_bDraining) {
        m_bDraining = true;
        avcodec_send_packet(m_pCtx, nullptr);
        r = TakeFrame(out);
    }
    return r >= 0 ? 0 : -1;
}

int CAvDirectCodec::TakeFrame(SF_YUV_FRAME* out)
{
    const int r = avcodec_receive_frame(m_pCtx, m_pFrame);
    if (r < 0) {
        return r;
    }
    // The owning slot is the one whose luma plane holds the picture's first row (cropping
    // may move it into the plane). Only the frame's own fields are read: its buffer
    // reference was made on one of the codec's frame threads.
    SF_REF_FRAME* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const uint8_t* first = m_pFrame->data[0];
        for (const Slot& s : m_slots) {
            const uint8_t* y = s.buffer->pY;
            if (s.claimed && first != nullptr && first >= y &&
                first < y + size_t(s.buffer->nStrideY) * size_t(s.buffer->nLinesY)) {
                owner = s.buffer;
                break;
            }
        }
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(m_pFrame->format));
    if (owner == nullptr) {
        const bool copied = desc != nullptr && CopyOut(out);
        av_frame_unref(m_pFrame);
        return copied ? 0 : AVERROR(EAGAIN);
    }
    for (int i = 0; i < 3; ++i) {
        out->pPlane[i] = m_pFrame->data[i];
        out->nStride[i] = m_pFrame->linesize[i];
    }
    out->nWidth[0] = m_pFrame->width;
    out->nHeight[0] = m_pFrame->height;
    out->nWidth[1] = out->nWidth[2] = -((-m_pFrame->width) >> desc->log2_chroma_w);
    out->nHeight[1] = out->nHeight[2] = -((-m_pFrame->height) >> desc->log2_chroma_h);
    out->nBufIndex = owner->nIndex;
    out->nBitDepth = desc->comp[0].depth > 8 ? 10 : 8;
    out->nFrameType = kPictureMemory;
    av_frame_move_ref(m_pLast, m_pFrame);
    return 0;
}

// Copies a picture in the codec's memory into the buffer of the current packet as 4:2:0
// (chroma of 4:2:2 and 4:4:4 pictures averaged down).
bool CAvDirectCodec::CopyOut(SF_YUV_FRAME* out)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(m_pFrame->format));
    if (!isPlanarYuv(desc)) {
        return false;
    }
    // The buffer sent with the picture's own packet, while it waits unclaimed: the
    // picture keeps its frame's buffer index (and so its frame record) also when frame
    // threads hand it out packets later, or while draining.
    SF_REF_FRAME* target = nullptr;
    {
        SF_REF_FRAME* own = reinterpret_cast<SF_REF_FRAME*>(intptr_t(m_pFrame->reordered_opaque));
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Slot& s : m_slots) {
            if (own != nullptr && s.buffer == own && !s.claimed) {
                target = own;
                break;
            }
        }
    }
    if (target == nullptr) {
        target = m_pCopyTarget;
    }
    if (target == nullptr || target->pY == nullptr) {
        const int bytes = desc->comp[0].depth > 8 ? 2 : 1;
        const int stride = ((m_pFrame->width + 1) & ~1) * bytes;
        const int rows = (m_pFrame->height + 1) & ~1;
        m_scratch.resize(size_t(stride) * rows * 3 / 2);
        m_scratchFrame = SF_REF_FRAME{m_scratch.data(),
                                      m_scratch.data() + size_t(stride) * rows,
                                      m_scratch.data() + size_t(stride) * rows * 5 / 4,
                                      stride,
                                      stride / 2,
                                      stride / 2,
                                      rows,
                                      rows / 2,
                                      rows / 2,
                                      nullptr,
                                      0};
        target = &m_scratchFrame;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Slot& s : m_slots) {
            if (s.buffer == target && s.claimed) {
                return false;
            }
        }
    }
    const int bytes = desc->comp[0].depth > 8 ? 2 : 1;
    const int w = m_pFrame->width;
    const int h = m_pFrame->height;
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    if (int64_t(w) * bytes > target->nStrideY || h > target->nLinesY || int64_t(cw) * bytes > target->nStrideU ||
        ch > target->nLinesU || int64_t(cw) * bytes > target->nStrideV || ch > target->nLinesV) {
        return false;
    }
    for (int y = 0; y < h; ++y) {
        std::memcpy(target->pY + size_t(y) * target->nStrideY, m_pFrame->data[0] + size_t(y) * m_pFrame->linesize[0],
                    size_t(w) * bytes);
    }
    uint8_t* dst[2] = {target->pU, target->pV};
    const int dstStride[2] = {target->nStrideU, target->nStrideV};
    const int sourceWidth = -((-w) >> desc->log2_chroma_w);
    const int sourceRows = -((-h) >> desc->log2_chroma_h);
    for (int p = 0; p < 2; ++p) {
        for (int y = 0; y < ch; ++y) {
            const int sy = (y << 1) >> desc->log2_chroma_h;
            const int sy2 = desc->log2_chroma_h == 0 ? std::min(sy + 1, sourceRows - 1) : sy;
            const uint8_t* const rows[2] = {m_pFrame->data[p + 1] + size_t(sy) * m_pFrame->linesize[p + 1],
                                            m_pFrame->data[p + 1] + size_t(sy2) * m_pFrame->linesize[p + 1]};
            ChromaRowTo420(rows, sourceWidth, desc->log2_chroma_w, cw, bytes, dst[p] + size_t(y) * dstStride[p]);
        }
    }
    out->pPlane[0] = target->pY;
    out->pPlane[1] = target->pU;
    out->pPlane[2] = target->pV;
    out->nStride[0] = target->nStrideY;
    out->nStride[1] = target->nStrideU;
    out->nStride[2] = target->nStrideV;
    out->nWidth[0] = w;
    out->nHeight[0] = h;
    out->nWidth[1] = out->nWidth[2] = cw;
    out->nHeight[1] = out->nHeight[2] = ch;
    out->nBufIndex = target->nIndex;
    out->nBitDepth = bytes == 2 ? 10 : 8;
    out->nFrameType = kPictureMemory;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i].buffer == target) {
                m_slots[i] = m_slots.back();
                m_slots.pop_back();
                break;
            }
        }
    }
    storeState(target, 0);
    if (target == m_pCopyTarget) {
        m_pCopyTarget = nullptr;
    }
    return true;
}

} // namespace klplay
