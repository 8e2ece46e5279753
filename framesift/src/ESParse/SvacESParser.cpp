/*
 * Finds SVAC units by their start codes and reads picture kind, rate and size from them.
 * ParseFrameInfo handles a whole access unit and remembers the last rate and size, so that frames
 * without a sequence header still get them. GetFrameType, HasPicture and IsFrameStart look only at
 * unit types. ParseSPS and ParseSlice each take one unit; ParseSPS should run first, because the
 * flag it stores decides which bits ParseSlice reads.
 */
#include "ESParse/SvacESParser.h"

#include <cstring>

#include "ESParse/BitReader.h"

namespace Tarvo {
namespace FrameSift {

namespace {
// A four-byte start code matches too, one byte later, at its last two zeros.
bool IsStartCode(const uint8_t* p, int i, int n) { return i + 2 < n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1; }
// The type sits in bits 5 to 2 of the header: 0x1C >> 2 is 7, a sequence header.
int NalType(uint8_t header) { return (header >> 2) & 0x0F; }

// Byte-addressed bit reader of known bit length; a read beyond it fails.
class ByteReader {
public:
    ByteReader(const uint8_t* p, int n) : m_p(p), m_bits(static_cast<uint64_t>(n) * 8) {}
    bool Bits(int n, uint32_t& out)
    {
        // A refused read moves nothing and leaves out as it was. The sum is taken in 64 bits, so
        // it cannot wrap.
        if (n < 0 || n > 32 || m_pos + static_cast<uint64_t>(n) > m_bits) return false;
        uint32_t v = 0;
        // Bits come highest first: position 10 is byte 1, shifted right by 5.
        for (int i = 0; i < n; ++i, ++m_pos) v = (v << 1) | ((m_p[m_pos >> 3] >> (7 - (m_pos & 7))) & 1u);
        out = v;
        return true;
    }
    // Exp-Golomb code: the leading zeros tell how many bits follow the first 1. For 00101 there
    // are two zeros and the rest is 01, giving 3 + 1 = 4.
    bool UE(uint32_t& out)
    {
        int zeros = 0;
        uint32_t bit = 0;
        for (;;) {
            if (!Bits(1, bit)) return false;
            if (bit) break;
            // At 31 zeros the largest result still fits 32 bits; one more would shift by the full
            // width of the type.
            if (++zeros > 31) return false;
        }
        uint32_t rest = 0;
        if (zeros && !Bits(zeros, rest)) return false;
        out = (1u << zeros) - 1 + rest;
        return true;
    }

private:
    const uint8_t* m_p;
    uint64_t m_bits;
    uint64_t m_pos = 0;
};

// Sequence header behind the NAL header byte(s): rate, width and height when readable.
void ReadSequenceHeader(const uint8_t* p, int n, int32_t& rate, int32_t& width, int32_t& height)
{
    if (n < 1) return;
    // The lowest bit of the first header byte announces a second one.
    const int header = (p[0] & 1) ? 2 : 1;
    if (n <= header) return;
    ByteReader br(p + header, n - header);
    uint32_t v = 0, w = 0, h = 0;
    // These fields only have to be passed to reach the size, so v is overwritten again and again.
    // A failed read leaves the caller's zeros in place.
    if (!br.Bits(8, v) || !br.Bits(8, v) || !br.UE(v) || !br.Bits(2, v) || !br.UE(v) || !br.UE(v)) return;
    if (!br.UE(w) || !br.UE(h)) return;
    // Sizes are stored in units of 16, less one: 119 gives 1920 and 67 gives 1088, which is then
    // cut to the visible 1080.
    int64_t ww = (static_cast<int64_t>(w) + 1) * 16, hh = (static_cast<int64_t>(h) + 1) * 16;
    if (ww == 1920 && hh == 1088) hh = 1080;
    if (ww == 1280 && hh == 736) hh = 720;
    // Sizes stay 64-bit until they are known to fit: a size beyond 32 bits (before or after
    // doubling) is not a picture size and is not read, as the H.264 reader does.
    const auto put = [&](int64_t x, int64_t y) {
        const bool fits = x <= 0x7FFFFFFF && y <= 0x7FFFFFFF;
        width = fits ? static_cast<int32_t>(x) : 0;
        height = fits ? static_cast<int32_t>(y) : 0;
    };
    // Stored before the flags are read, so the size survives when the header ends here.
    put(ww, hh);
    uint32_t f1 = 0, f2 = 0, f3 = 0;
    if (!br.Bits(1, f1) || !br.Bits(1, f2) || !br.Bits(1, f3)) return;
    // Doubling works on the cut size: 1920x1080 becomes 3840x2160, not 2176 lines.
    if (f3) put(ww * 2, hh * 2);
    uint32_t g1 = 0, g2 = 0;
    if (!br.Bits(1, g1) || !br.Bits(1, g2) || !g1 || !g2) return;
    uint32_t first = 0, second = 0;
    if (!br.Bits(32, first) || !br.Bits(32, second)) return;
    // A first value of 1 and a second of 25 give 25. Rate 0 tells ParseFrameInfo that none is
    // known.
    rate = first ? static_cast<int32_t>(second / first) : 0;
}

// The bytes of one NAL unit (from its header up to the next start code) with the
// emulation-prevention bytes taken out, at most cap of them; returns how many.
int UnescapeUnit(const uint8_t* p, int n, uint8_t* out, int cap)
{
    int count = 0, zeros = 0;
    for (int i = 0; i < n && count < cap; ++i) {
        if (zeros >= 2 && p[i] == 1) {
            count -= zeros > count ? count : zeros; // the next start code's zeros
            break;
        }
        if (zeros >= 2 && p[i] == 3) {
            // Restarting the count keeps the bytes behind a removed 03 from being taken for a
            // start code: 00 00 03 00 01 yields 00 00 00 01 and reading goes on.
            zeros = 0;
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        out[count++] = p[i];
    }
    return count;
}

// Copies up to 256 bytes, the size scratch must have, from behind the first start code or from
// byte 0 if there is none. With dropHeader it leaves out one header byte and the
// emulation-prevention bytes; without it the bytes are copied as stored, header first.
int PrepareSvacRbsp(const uint8_t* nal, int length, uint8_t* scratch, bool dropHeader)
{
    int from = -1;
    for (int i = 0; i + 2 < length; ++i)
        if (IsStartCode(nal, i, length)) {
            from = i + 3;
            break;
        }
    if (from < 0) from = 0;
    if (dropHeader) ++from;
    int out = 0, zeros = 0;
    for (int i = from; i < length && out < 256; ++i) {
        const uint8_t b = nal[i];
        if (dropHeader && zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        scratch[out++] = b;
    }
    return out;
}
} // namespace

CSvacESParser::~CSvacESParser() = default;

// Returns 0 in each case, so callers must look at the record: a subtype of -1 means that no
// picture unit was found.
int CSvacESParser::ParseFrameInfo(const uint8_t* p, int n, FS_FRAME_RECORD* r)
{
    if (!p || n <= 0 || !r) return 0;
    int headerPos = -1;
    int subtype = -1;
    for (int i = 0; i < n - 4; ++i) {
        if (!IsStartCode(p, i, n)) continue;
        const int type = NalType(p[i + 3]);
        if (type == 7) {
            // A later sequence header replaces an earlier one, but one behind the first picture
            // unit is not reached.
            headerPos = i + 3;
        } else if (type >= 1 && type <= 4) {
            subtype = (type == 2 || type == 4) ? 0 : 1;
            break;
        }
    }
    r->framesubtype = subtype;
    int32_t rate = 0, width = 0, height = 0;
    if (headerPos >= 0) {
        // The header's fields are read from its payload as written before escaping: a
        // timing value such as 1 is stored as 00 00 03 00 01.
        uint8_t unit[256];
        const int len = UnescapeUnit(p + headerPos, n - headerPos, unit, static_cast<int>(sizeof unit));
        ReadSequenceHeader(unit, len, rate, width, height);
    }
    // The fallback of 25 is not remembered, so a real rate found later still takes over.
    if (rate != 0)
        m_rate = rate;
    else
        rate = m_rate ? m_rate : 25;
    // Width and height are replaced only as a pair, never one from each header.
    if (width && height) {
        m_width = width;
        m_height = height;
    } else if (m_width && m_height) {
        width = m_width;
        height = m_height;
    }
    r->rate = rate;
    r->width = width;
    r->height = height;
    return 0;
}

// Uses the same mapping as ParseFrameInfo, types 2 and 4 to 0 and types 1 and 3 to 1, but answers
// 1 where no picture unit is found.
int CSvacESParser::GetFrameType(const uint8_t* p, int n)
{
    if (!p) return 1;
    for (int i = 0; i + 3 < n; ++i) {
        if (!IsStartCode(p, i, n)) continue;
        const int type = NalType(p[i + 3]);
        if (type >= 1 && type <= 4) return (type == 2 || type == 4) ? 0 : 1;
    }
    return 1;
}

bool CSvacESParser::HasPicture(const uint8_t* p, int n)
{
    if (!p) return false;
    for (int i = 0; i + 3 < n; ++i)
        if (IsStartCode(p, i, n)) {
            const int type = NalType(p[i + 3]);
            if (type >= 1 && type <= 4) return true;
        }
    return false;
}

bool CSvacESParser::IsFrameStart(const uint8_t* p, int n)
{
    if (!p) return false;
    for (int i = 0; i + 3 < n; ++i)
        if (IsStartCode(p, i, n)) {
            const int type = NalType(p[i + 3]);
            // Wider than HasPicture: types 5 to 9 also open a frame, so a buffer beginning with
            // its sequence header counts.
            if (type >= 1 && type <= 9) return true;
        }
    return false;
}

int CSvacESParser::ParseSPS(const uint8_t* nal, int length, H264SpsInfo* sps)
{
    if (!nal || length <= 0 || !sps) return -1;
    *sps = H264SpsInfo{};
    uint8_t scratch[256];
    const int n = PrepareSvacRbsp(nal, length, scratch, true);
    CBitReader br;
    br.Init(scratch, static_cast<uint32_t>(n));
    br.SkipBits(8);
    br.SkipBits(8);
    br.ReadUE();
    br.SkipBits(2);
    br.ReadUE();
    br.ReadUE();
    // The mask keeps the 64-bit product within a positive int32_t. Unlike ReadSequenceHeader, 1088
    // lines are reported as they are.
    sps->width = static_cast<int32_t>((static_cast<uint64_t>(br.ReadUE()) + 1) * 16 & 0x7FFFFFFF);
    sps->height = static_cast<int32_t>((static_cast<uint64_t>(br.ReadUE()) + 1) * 16 & 0x7FFFFFFF);
    // Kept for the slices that follow; see ParseSlice.
    m_frameFlag = static_cast<int32_t>(br.ReadBit());
    br.SkipBits(2);
    int32_t rate = 25;
    // The second flag is read only if the first is set, and the rate stays 25 unless both are.
    if (br.ReadBit() && br.ReadBit()) {
        const uint32_t first = br.ReadBits(32);
        const uint32_t second = br.ReadBits(32);
        br.SkipBits(1);
        if (first) rate = static_cast<int32_t>(second / first);
    }
    sps->rate = rate;
    return 0;
}

int CSvacESParser::ParseSlice(const uint8_t* nal, int length, H264SliceInfo* slice)
{
    if (!nal || length <= 0 || !slice) return -1;
    uint8_t scratch[256];
    // The header is kept because the unit type is read from it.
    const int n = PrepareSvacRbsp(nal, length, scratch, false);
    CBitReader br;
    br.Init(scratch, static_cast<uint32_t>(n));
    br.SkipBits(2);
    const uint32_t type = br.ReadBits(4);
    br.SkipBits(2);
    br.ReadUE();
    slice->frame_num = br.ReadBits(8);
    // Types 2 and 4 carry one more code here; it must be consumed or the later fields shift.
    if (type == 2 || type == 4) br.ReadUE();
    slice->structure = 3;
    // Structure 3 is a whole frame. Only with the sequence flag at 0 does the slice hold a field
    // bit, and then a second bit picks 1 or 2.
    if (m_frameFlag == 0 && br.ReadBit()) slice->structure = br.ReadBit() ? 2 : 1;
    slice->first_mb_in_slice = br.ReadUE();
    slice->slice_type = br.ReadUE();
    switch (slice->slice_type) {
    case 0: case 3: slice->frametype = 1; break;
    case 1: case 4: slice->frametype = 2; break;
    case 2: case 5: slice->frametype = 0; break;
    // An unknown slice type gives frametype -1, yet the call still returns 0.
    default: slice->frametype = -1; break;
    }
    return 0;
}

} // namespace FrameSift
} // namespace Tarvo
