// Splits a frame into its main stream and its privacy streams. The privacy data travels
// in one NAL unit of a type the video decoders ignore (H.264 type 24, H.265 type 48),
// escaped like any NAL payload:
//   "PRIV", stream count n (1..15), layout flag, recovery kind, then for each privacy
//   stream: region count r, r regions (x, y, width, height: 16-bit big-endian), the
//   stream's length (32-bit big-endian) and its bytes (an Annex B access unit).
// The main stream is the whole frame body. A frame without such a unit has no privacy
// streams; a damaged one is refused (-1).
#include "VideoDecode/DemixSymbol.h"

#include <cstring>
#include <new>
#include <vector>

#define DEMIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using klplay::DEMIX_INPUT;
using klplay::DEMIX_OUTPUT;

struct Handle {
    std::vector<uint8_t> payload; // the unescaped privacy unit of the last frame
};

// Where the unit that starts at `begin` ends: at the next start code or the end.
size_t UnitEnd(const uint8_t* data, size_t size, size_t begin)
{
    for (size_t i = begin; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] == 1 || (data[i + 2] == 0 && i + 3 < size && data[i + 3] == 1))) {
            return i;
        }
    }
    return size;
}

bool IsPrivacyUnit(const uint8_t* unit, size_t size, int codec)
{
    if (codec == 0) {
        return size >= 1 && (unit[0] & 0x1F) == 24;
    }
    return size >= 2 && ((unit[0] >> 1) & 0x3F) == 48;
}

void Unescape(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    out.clear();
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
}

class Reader {
public:
    Reader(const std::vector<uint8_t>& b) : m_b(b) {}
    bool Take(size_t n, const uint8_t** p)
    {
        if (m_b.size() - m_at < n) {
            return false;
        }
        *p = m_b.data() + m_at;
        m_at += n;
        return true;
    }
    bool Byte(uint32_t* v) { return Number(1, v); }
    bool Number(size_t n, uint32_t* v)
    {
        const uint8_t* p = nullptr;
        if (!Take(n, &p)) {
            return false;
        }
        *v = 0;
        for (size_t i = 0; i < n; ++i) {
            *v = (*v << 8) | p[i];
        }
        return true;
    }

private:
    const std::vector<uint8_t>& m_b;
    size_t m_at = 0;
};

int Parse(Handle* h, DEMIX_OUTPUT* out)
{
    Reader r(h->payload);
    const uint8_t* magic = nullptr;
    uint32_t n = 0, layout = 0, kind = 0;
    if (!r.Take(4, &magic) || std::memcmp(magic, "PRIV", 4) != 0 || !r.Byte(&n) || !r.Byte(&layout) ||
        !r.Byte(&kind) || n < 1 || n >= klplay::DEMIX_MAX_STREAMS) {
        return -1;
    }
    for (uint32_t i = 1; i <= n; ++i) {
        uint32_t regions = 0;
        if (!r.Byte(&regions)) {
            return -1;
        }
        for (uint32_t j = 0; j < regions; ++j) {
            uint32_t v[4];
            for (uint32_t& x : v) {
                if (!r.Number(2, &x)) {
                    return -1;
                }
            }
            if (i < sizeof(out->nRegionCount) && j < klplay::DEMIX_MAX_REGIONS) {
                klplay::DEMIX_REGION& region = out->cover[i][j];
                region.x = int32_t(v[0]);
                region.y = int32_t(v[1]);
                region.width = int32_t(v[2]);
                region.height = int32_t(v[3]);
            }
        }
        if (i < sizeof(out->nRegionCount)) {
            out->nRegionCount[i] = uint8_t(regions);
        }
        uint32_t length = 0;
        const uint8_t* bytes = nullptr;
        if (!r.Number(4, &length) || !r.Take(length, &bytes)) {
            return -1;
        }
        out->pStream[i] = bytes;
        out->nStreamLen[i] = length;
    }
    out->nPrivacyStreams = uint8_t(n);
    out->nLayoutFlag = uint8_t(layout);
    out->nRecoverKind = uint8_t(kind);
    return 0;
}

} // namespace

DEMIX_EXPORT void* demix_parse_open()
{
    return new (std::nothrow) Handle;
}

DEMIX_EXPORT void demix_parse_close(void* handle)
{
    delete static_cast<Handle*>(handle);
}

DEMIX_EXPORT int demix_parse_process(void* handle, const DEMIX_INPUT* in, DEMIX_OUTPUT* out)
{
    if (handle == nullptr || in == nullptr || out == nullptr || in->pData == nullptr || in->nDataLen <= 0 ||
        (in->nCodec != 0 && in->nCodec != 1)) {
        return -1;
    }
    Handle* h = static_cast<Handle*>(handle);
    const uint8_t* data = in->pData;
    const size_t size = size_t(in->nDataLen);
    out->pStream[0] = data;
    out->nStreamLen[0] = uint32_t(size);
    out->nPrivacyStreams = 0;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const size_t begin = i + 3;
        const size_t end = UnitEnd(data, size, begin);
        if (IsPrivacyUnit(data + begin, end - begin, in->nCodec)) {
            const size_t header = in->nCodec == 0 ? 1 : 2;
            Unescape(data + begin + header, end - begin - header, h->payload);
            return Parse(h, out);
        }
        i = end - 1;
    }
    return 0;
}
