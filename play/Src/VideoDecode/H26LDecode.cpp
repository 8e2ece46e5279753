/*
 * Decodes H.26L frames inside an arena and copies each finished picture out as one packed planar
 * image. Open binds the API table and stores the picture size; the arena and the decoder itself
 * are set up at the first Decode, since the decoder's open takes a frame. Decode writes into the
 * input's picture buffer, while DecodeGetFrame flushes the held picture into m_drained; both share
 * CopyOut for the layout. The function table is shared between decoders and bound under
 * g_bindLock.
 */
#include "VideoDecode/H26LDecode.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace klplay {

namespace {

const H26L_API_TABLE kOwnH26L = {H26L_Open, H26L_Decode, H26L_Flush};
const H26L_API_TABLE* g_source = &kOwnH26L;
H26L_API_TABLE g_table;
bool g_loaded = false;
std::mutex g_bindLock;

// Maps the frame subtype to the decoder's numbers: 0 for key pictures, 1 for P, 2 for B. An
// unknown subtype counts as P.
int codingType(int subType)
{
    if (subType == kSubTypeP) {
        return 1;
    }
    if (subType == kSubTypeB) {
        return 2;
    }
    const bool key =
        subType == kSubTypeI || subType == kSubTypeJpeg || subType == kSubTypeRefI || subType == kSubTypeRefI2;
    return key ? 0 : 1;
}

// Drops the padding at the end of each source row: with a stride of 416 and 352 bytes, row 1 is
// read at 416 and written at 352.
void copyRows(uint8_t* dst, const uint8_t* src, int stride, int rows, int bytes)
{
    for (int r = 0; r < rows; ++r) {
        std::memcpy(dst + size_t(r) * size_t(bytes), src + size_t(r) * size_t(stride), size_t(bytes));
    }
}

} // namespace

const H26L_API_TABLE* LoadH26LLibrary()
{
    std::lock_guard<std::mutex> lock(g_bindLock);
    if (!g_loaded) {
        // Flush may be missing, as DecodeGetFrame tests it before use. Open and Decode are called
        // unchecked, so they are required.
        if (g_source == nullptr || g_source->Open == nullptr || g_source->Decode == nullptr) {
            return nullptr;
        }
        g_table = *g_source;
        g_loaded = true;
    }
    return &g_table;
}

void SetH26LApiSource(const H26L_API_TABLE* source)
{
    std::lock_guard<std::mutex> lock(g_bindLock);
    g_source = source != nullptr ? source : &kOwnH26L;
    g_loaded = false;
}

size_t H26LDecoder::ArenaSize(int width, int height)
{
    // The product is 64-bit, so large sizes do not overflow. The limits are exclusive: 1920x1080
    // is exactly 2073600 and gets 28 MiB, while 1920x1088 gets 56 MiB.
    const int64_t area = int64_t(width) * height;
    return area > 2073600 ? 58720256 : (area > 921600 ? 29360128 : 14680064);
}

H26LDecoder::~H26LDecoder()
{
    Close();
}

int H26LDecoder::Open(const VIDEO_DECODE_OPEN_PARAM* param)
{
    m_pApi = LoadH26LLibrary();
    if (m_pApi == nullptr) {
        SF_LOG(2, "load h26l dll failed.\n");
        return -1;
    }
    if (param == nullptr || param->nWidth <= 0 || param->nHeight <= 0) {
        return -1;
    }
    m_nWidth = param->nWidth;
    m_nHeight = param->nHeight;
    return 1;
}

int H26LDecoder::Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
{
    if (m_pApi == nullptr || input == nullptr || out == nullptr || input->pData == nullptr || input->nDataLen <= 0) {
        return -1;
    }
    out->nFrameType = kPictureNone;
    // The decoder may correct the frame header in place: it works on a copy.
    m_data.assign(input->pData, input->pData + input->nDataLen);
    H26L_InputData in{};
    in.width = in.pic.width = m_nWidth;
    in.height = in.pic.height = m_nHeight;
    in.pic.data = m_data.data();
    in.pic.capacity = 1048576;
    in.pic.length = input->nDataLen;
    in.pic.coding_type = codingType(frame != nullptr ? int(frame->nFrameSubType) : int(kSubTypeI));
    in.pic.b_count = frame != nullptr ? FrameH26lByte(*frame) : 0;
    if (!m_bOpened) {
        // An arena left by a failed open is used again instead of being allocated anew.
        if (m_arena == nullptr) {
            const size_t bytes = ArenaSize(m_nWidth, m_nHeight);
            m_arena.reset(new (std::nothrow) uint8_t[bytes]);
            if (m_arena == nullptr) {
                SF_LOG(2, "h26l decode open failed. out of memory!\n");
                return -1;
            }
            m_nArenaBytes = bytes;
        }
        // Each attempt starts with a fresh descriptor over the whole arena, so space carved by a
        // failed open is available again.
        m_mem = H26L_MemBlock{};
        m_mem.aux_size = 184320;
        m_mem.cur = m_arena.get();
        m_mem.left = int32_t(m_nArenaBytes);
        // The open call gets its own copy of the frame, so changes it makes in place do not reach
        // m_data, which the decode call reads next.
        std::vector<uint8_t> first(m_data);
        H26L_PictureInfo pic = in.pic;
        pic.data = first.data();
        H26L_OpenParam open{};
        open.num_ref_frames = 5;
        open.mem = &m_mem;
        open.pic = &pic;
        try {
            m_hHandle = m_pApi->Open(&open);
        } catch (...) {
            m_hHandle = nullptr;
        }
        if (m_hHandle == nullptr) {
            SF_LOG(2, "h26l decode open failed.\n");
            return -1;
        }
        m_bOpened = true;
    }
    H26L_OutputFrame f{};
    int r = -1;
    try {
        r = m_pApi->Decode(m_hHandle, &in, &f);
    } catch (...) {
        SF_LOG(2, "h26l decode catch exception.\n");
        return -1;
    }
    if (r < 0) {
        SF_LOG(2, "h26l decode failed.\n");
        return -1;
    }
    SF_REF_FRAME* buffer = input->pOutBuffer;
    const int w = m_nWidth;
    const int h = m_nHeight;
    // Luma plus two quarter-size chroma planes: 352x288 needs 101376 * 3 / 2 = 152064 bytes.
    const size_t image = size_t(w) * size_t(h) * 3 / 2;
    // The packed image runs through the buffer's contiguous planes.
    const bool fits = buffer != nullptr && buffer->pY != nullptr && buffer->pV != nullptr && buffer->pV > buffer->pY &&
                      size_t(buffer->pV - buffer->pY) + size_t(buffer->nStrideV) * size_t(buffer->nLinesV) >= image;
    // By now the decoder has already been given the frame, so an unfit buffer costs the output
    // picture but does not undo the decode step.
    if (!fits) {
        return -1;
    }
    // Called without a ready picture too: CopyOut then copies no pixels and only fills in the
    // planes and sizes.
    CopyOut(f, buffer->pY, out);
    if (buffer->pState != nullptr) {
        // Release order makes the pixels written above visible to a thread that reads this 0 with
        // acquire order.
        std::atomic_ref<int32_t>(*buffer->pState).store(0, std::memory_order_release);
    }
    out->nFrameType = f.ready ? kPictureMemory : kPictureNone;
    out->nBufIndex = buffer->nIndex;
    m_nLastBufIndex = buffer->nIndex;
    // Success is the number of input bytes, which is above 0 because empty input was refused at
    // the top.
    return input->nDataLen;
}

void H26LDecoder::CopyOut(const H26L_OutputFrame& f, uint8_t* base, SF_YUV_FRAME* out) const
{
    const int w = m_nWidth;
    const int h = m_nHeight;
    if (f.ready) {
        const int cw = w / 2;
        // The fields are stored one after the other, not woven together. For 720x576 the top field
        // fills luma rows 0 to 287 and the bottom field starts at 720 * 288 = 207360. V follows at
        // 414720 and U at 518400, each again with the top field's 144 rows first.
        if (f.interlaced) {
            copyRows(base, f.top_y, f.y_stride, h / 2, w);
            copyRows(base + size_t(w) * (h / 2), f.bot_y, f.y_stride, h / 2, w);
            uint8_t* c = base + size_t(w) * h;
            const uint8_t* tops[2] = {f.top_v, f.top_u};
            const uint8_t* bots[2] = {f.bot_v, f.bot_u};
            for (int p = 0; p < 2; ++p) {
                copyRows(c, tops[p], f.c_stride, h / 4, cw);
                copyRows(c + size_t(cw) * (h / 4), bots[p], f.c_stride, h / 4, cw);
                c += size_t(cw) * (h / 2);
            }
        } else {
            copyRows(base, f.y, f.y_stride, h, w);
            copyRows(base + size_t(w) * h, f.v, f.c_stride, h / 2, cw);
            copyRows(base + size_t(w) * h * 5 / 4, f.u, f.c_stride, h / 2, cw);
        }
    }
    out->pPlane[0] = base;
    // V lies before U in memory, yet plane 1 is U and plane 2 is V, so the pointers are not in
    // address order.
    out->pPlane[2] = base + size_t(w) * h;
    out->pPlane[1] = base + size_t(w) * h * 5 / 4;
    out->nStride[0] = w;
    out->nStride[1] = out->nStride[2] = w / 2;
    out->nWidth[0] = w;
    out->nHeight[0] = h;
    out->nWidth[1] = out->nWidth[2] = w / 2;
    out->nHeight[1] = out->nHeight[2] = h / 2;
    out->nBitDepth = 8;
}

int H26LDecoder::QueryInterface(int type, void** out)
{
    if (type == VDEC_IF_GET_FRAME && out != nullptr) {
        *out = static_cast<IDecodeGetFrame*>(this);
    }
    return 0;
}

int H26LDecoder::DecodeGetFrame(SF_YUV_FRAME* out, int /*reserved*/)
{
    if (m_pApi == nullptr || m_pApi->Flush == nullptr || m_hHandle == nullptr || out == nullptr) {
        return -1;
    }
    out->nFrameType = kPictureNone;
    H26L_OutputFrame f{};
    int r = -1;
    try {
        r = m_pApi->Flush(m_hHandle, &f);
    } catch (...) {
        SF_LOG(2, "h26l decode catch exception.\n");
        return -1;
    }
    if (r < 0 || !f.ready) {
        return -1;
    }
    // A failed allocation becomes -1 here instead of an exception in the caller.
    try {
        m_drained.resize(size_t(m_nWidth) * size_t(m_nHeight) * 3 / 2);
    } catch (...) {
        return -1;
    }
    CopyOut(f, m_drained.data(), out);
    // The held picture is the last frame's.
    out->nBufIndex = m_nLastBufIndex;
    out->nFrameType = kPictureMemory;
    return 0;
}

int H26LDecoder::Close()
{
    // The API table has no close call: the decoder works inside the arena, so the handle must be
    // dropped together with that memory. The table and picture size stay, so a later Decode sets
    // up a new arena and decoder.
    m_hHandle = nullptr;
    m_drained.clear();
    m_arena.reset();
    m_nArenaBytes = 0;
    m_bOpened = false;
    return 1;
}

} // namespace klplay
