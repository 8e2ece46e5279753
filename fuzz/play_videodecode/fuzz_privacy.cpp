// Privacy records from the input: stream and region counts, regions and the picture
// sizes go through recovery, with decoders that paint their buffers, and its region copy.
// One recovery object and one graph pool serve every input: each input ends with the
// recovery's close, which returns it to the state of a new one, as a reopened stream does.
// Pictures are at most 142x62, so that a buffer stays a small allocation.
#include "VideoDecode/PrivateRecoverDecode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Set at the start of each input and read by take() and by the kDemix functions, whose plain
// function pointers cannot capture the input. The bytes are borrowed, so they may be read only
// while LLVMFuzzerTestOneInput runs.
const uint8_t* g_data = nullptr;
size_t g_size = 0;

// Combines two bytes, low byte first, and reduces them to 0..modulo-1. Bytes 0x34 0x12 give 4660,
// and with modulo 256 that is 52. Past the end of the input the result is 0, so short inputs still
// give usable numbers.
int32_t take(size_t at, int32_t modulo)
{
    if (at + 2 > g_size) {
        return 0;
    }
    return int32_t(g_data[at] | g_data[at + 1] << 8) % modulo;
}

// Decodes nothing: each plane is filled with the first byte of the data, using the size remembered
// from Open. Before Open the size is 0x0 and no row is written.
class Painter : public klplay::IVideoDecode {
public:
    int Open(const klplay::VIDEO_DECODE_OPEN_PARAM* p) override
    {
        m_w = p->nWidth;
        m_h = p->nHeight;
        return 1;
    }
    int Decode(const klplay::SF_FRAME_INFO*, klplay::VIDEO_DECODE_INPUT* in, klplay::SF_YUV_FRAME* out) override
    {
        klplay::SF_REF_FRAME* b = in->pOutBuffer;
        // An empty buffer or empty data is refused here, because the fill below reads pData[0] and
        // writes through the plane pointers.
        if (b == nullptr || b->pY == nullptr || in->nDataLen <= 0) {
            return -1;
        }
        uint8_t* planes[3] = {b->pY, b->pU, b->pV};
        const int strides[3] = {b->nStrideY, b->nStrideU, b->nStrideV};
        const int lines[3] = {b->nLinesY, b->nLinesU, b->nLinesV};
        for (int p = 0; p < 3; ++p) {
            const int w = p == 0 ? m_w : m_w / 2;
            const int h = p == 0 ? m_h : m_h / 2;
            // Rows stop at the buffer's line count and each row at its stride, so a picture larger
            // than the buffer is cut. The reported width and height below stay those of the
            // picture.
            for (int y = 0; y < h && y < lines[p]; ++y) {
                std::memset(planes[p] + size_t(y) * strides[p], in->pData[0], size_t(w < strides[p] ? w : strides[p]));
            }
            out->pPlane[p] = planes[p];
            out->nStride[p] = strides[p];
            out->nWidth[p] = w;
            out->nHeight[p] = h;
        }
        out->nFrameType = 1;
        out->nBufIndex = b->nIndex;
        return in->nDataLen;
    }
    int Close() override { return 1; }

private:
    int m_w = 0, m_h = 0;
};

// Owns the pool and passes each request straight to it, so the recovery draws its buffers from a
// real CRefFramePool.
class PoolSupply : public klplay::IGetRefFrame {
public:
    int SetFrameSize(int width, int height) override { return pool.SetFrameSize(width, height); }
    klplay::SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override
    {
        return pool.GetRefFrame(inUse, allocate);
    }
    void ResetRefStates() override { pool.ResetStates(); }
    klplay::CRefFramePool pool;
};

// The first byte differs from the 0x11 of the main body, so the two paint different values.
const uint8_t kPrivacy[2] = {0x55, 0x66};

// The first function returns a made-up non-null handle, which the other two ignore. The third
// builds its answer from the current input.
const klplay::DEMIX_API_TABLE kDemix = {
    [] { return reinterpret_cast<void*>(0x40); },
    [](void*) {},
    [](void*, const klplay::DEMIX_INPUT* in, klplay::DEMIX_OUTPUT* out) {
        out->pStream[0] = in->pData;
        out->nStreamLen[0] = uint32_t(in->nDataLen);
        // The stream count, like the region counts below, is a raw byte of 0..255 and is not
        // limited to the array sizes, so the recovery has to cope with counts that are too large.
        out->nPrivacyStreams = g_size > 4 ? g_data[4] : 0;
        out->nLayoutFlag = g_size > 5 ? g_data[5] & 1 : 0;
        for (int i = 1; i < klplay::DEMIX_MAX_STREAMS; ++i) {
            out->pStream[i] = kPrivacy;
            out->nStreamLen[i] = 2;
            out->nRegionCount[i] = g_size > size_t(5 + i) ? g_data[5 + i] : 0;
        }
        size_t at = 24;
        // Region records start at byte 24 and take 8 bytes each, four per stream: stream 1 uses
        // bytes 24 to 55 and stream 2 starts at 56. An incomplete record ends both loops.
        for (int i = 1; i < klplay::DEMIX_MAX_STREAMS && at + 8 <= g_size; ++i) {
            for (int j = 0; j < 4 && at + 8 <= g_size; ++j, at += 8) {
                // The factor 37 spreads the four records over the region array (0, 37, 74, 111,
                // each modulo its size) instead of filling only its start.
                klplay::DEMIX_REGION& r = out->cover[i][j * 37 % klplay::DEMIX_MAX_REGIONS];
                // Inside, across the edge of and beyond the picture.
                r.x = take(at, 256) - 64;
                // y lies in -32..95, width in -8..247 and height in -8..119, so zero and negative
                // sizes occur too.
                r.y = take(at + 2, 128) - 32;
                r.width = take(at + 4, 256) - 8;
                r.height = take(at + 6, 128) - 8;
            }
        }
        return 0;
    },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bytes 0 to 3 give the picture size and byte 6 is read without a check of its own.
    if (size < 8) {
        return 0;
    }
    g_data = data;
    g_size = size;
    klplay::CDemixSymbol::Instance().SetSource(&kDemix);
    // The result is even and lies in 16..142, so the halved chroma width is exact; bytes 5 and 0
    // give 26.
    const int width = 16 + take(0, 64) * 2;
    const int height = 16 + take(2, 24) * 2;
    // The recovery is given the addresses of graph and hooks, so both are static and declared
    // before it, to outlive it.
    static PoolSupply graph;
    static const klplay::CVideoDecode::Hooks hooks{
        [](int, int, void*, void*) -> klplay::IVideoDecode* { return new Painter(); }, [](int, void*) { return 1; },
        nullptr};
    static klplay::CPrivateRecover recover(&graph, &hooks);
    graph.ResetRefStates();
    uint8_t body[2] = {0x11, 0};
    klplay::SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof(entry));
    klplay::SF_FRAME_INFO& f = entry.stFrameInfo;
    f.nSize = sizeof(f);
    f.nFrameType = 1;
    // Byte 6 is also the region count of stream 1: a value of 3 picks type 12 and announces three
    // regions.
    f.nEncodeType = (data[6] & 1) ? 12 : 2;
    f.nWidth = uint16_t(width);
    f.nHeight = uint16_t(height);
    f.pFrameBodyData = body;
    f.nFrameBodyLen = sizeof(body);
    klplay::VIDEO_DECODE_INPUT in{nullptr, body, 2, 1, 1, 0, 0};
    klplay::SF_INDEX_INFO slots[klplay::CRefFramePool::kSlots];
    klplay::SF_YUV_FRAME out{};
    int handled = 0;
    int slot = 0;
    recover.Decode(1, &entry, &in, slots, &out, &handled, &slot);
    // Close runs while the demix source is still set; the source goes afterwards because its
    // functions read this input's bytes.
    recover.Close();
    klplay::CDemixSymbol::Instance().SetSource(nullptr);
    return 0;
}
