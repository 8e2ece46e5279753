/*
 * Reads size, rate, frame type and picture structure from MPEG-2 video by stepping through the
 * buffer byte by byte and acting on 32-bit start codes. ParseFrameInfo stores the sequence values
 * in the object, so pictures in later buffers without a sequence header still get them. It ends
 * successfully at the first slice, because the headers it needs come earlier. GetFrameType and
 * HasPicture neither use nor change that stored state.
 */
#include "ESParse/MPEG2ESParser.h"

#include "ESParse/BitReader.h"

namespace Tarvo {
namespace FrameSift {

namespace {
// Whole frames per second by frame_rate_code; the 1001 rates are truncated.
int RateOfCode(uint32_t code)
{
    static const int kRates[13] = {0, 23, 24, 25, 29, 30, 50, 59, 60, 15, 5, 10, 12};
    return code <= 12 ? kRates[code] : 0;
}

// True while the four bytes of a start code still fit at the current position, which ends the
// scanning loops at the end of the buffer.
bool HasRoom(const CBitReader& br, int length) { return br.GetBitPos() / 8 + 4 <= static_cast<uint32_t>(length); }
} // namespace

CMPEG2ESParser::~CMPEG2ESParser() = default;

// Returns 0 at the first slice and -1 if the data ends before one. The record may be partly filled
// when a negative code is returned.
int CMPEG2ESParser::ParseFrameInfo(const uint8_t* p, int n, FS_FRAME_RECORD* r)
{
    if (!p || n <= 0 || !r) return -1;
    CBitReader br;
    br.Init(p, static_cast<uint32_t>(n));
    uint32_t previous = 0;
    for (;;) {
        br.ByteAlign();
        if (!HasRoom(br, n)) return -1;
        const uint32_t code = br.PeekBits(32);
        if (code == 0x100 || code == 0x1B2) {
            // Size and rate are copied here, after a sequence header and its extension in the same
            // buffer have updated them. They are 0 if no sequence header has been seen yet.
            r->width = m_width;
            r->height = m_height;
            r->rate = m_rate;
            previous = code;
            br.SkipBits(8);
        } else if (code >= 0x101 && code <= 0x1AF) {
            return 0;
        } else if (code == 0x1B3) {
            br.SkipBits(32);
            const uint32_t w = br.ReadBits(12);
            const uint32_t h = br.ReadBits(12);
            if (w == 0 || h == 0) return -1;
            if (br.ReadBits(4) == 0) return -2;
            const uint32_t rateCode = br.ReadBits(4);
            if (rateCode == 0 || rateCode > 12) return -3;
            m_width = static_cast<int32_t>(w);
            m_height = static_cast<int32_t>(h);
            m_rate = RateOfCode(rateCode);
            previous = 0x1B3;
        } else if (code == 0x1B5) {
            br.SkipBits(32);
            const uint32_t id = br.ReadBits(4);
            if (id == 1) {
                // The extension only makes sense directly after its sequence header, whose low
                // size bits it completes.
                if (previous != 0x1B3) return -4;
                br.SkipBits(11);
                const uint32_t hx = br.ReadBits(2);
                const uint32_t vx = br.ReadBits(2);
                // The extension supplies the two bits above the header's 12. A header width of
                // 3584 with hx 1 gives 3584 + 4096 = 7680.
                m_width = static_cast<int32_t>((m_width & 0xFFF) | (hx << 12));
                m_height = static_cast<int32_t>((m_height & 0xFFF) | (vx << 12));
                br.SkipBits(29);
            } else if (id == 2) {
                br.SkipBits(3);
                if (br.ReadBit()) br.SkipBits(24);
                br.SkipBits(14);
                br.SkipBits(1);
                br.SkipBits(14);
                br.SkipBits(3);
            } else if (id == 3 || id == 7) {
                br.SkipBits(4);
            } else if (id == 8) {
                if (previous != 0x100) return -4;
                const uint32_t f00 = br.ReadBits(4), f01 = br.ReadBits(4), f10 = br.ReadBits(4), f11 = br.ReadBits(4);
                // An f_code of 15 marks an unused motion direction. All four at 15 mean no
                // prediction (0), only the backward pair at 15 means P (1), and anything else
                // counts as B (2).
                if (f00 == 15 && f01 == 15 && f10 == 15 && f11 == 15)
                    r->framesubtype = 0;
                else if (f10 == 15 && f11 == 15)
                    r->framesubtype = 1;
                else
                    r->framesubtype = 2;
                br.SkipBits(2);
                r->picturestructure = static_cast<int32_t>(br.ReadBits(2));
            }
            previous = 0x1B5;
        } else {
            br.SkipBits(8);
        }
    }
}

int CMPEG2ESParser::GetFrameType(const uint8_t* p, int n)
{
    if (!p || n <= 0) return -1;
    CBitReader br;
    br.Init(p, static_cast<uint32_t>(n));
    for (;;) {
        br.ByteAlign();
        if (!HasRoom(br, n)) return -1;
        const uint32_t code = br.PeekBits(32);
        if (code == 0x100) {
            br.SkipBits(32);
            // Skips the 10-bit temporal reference, which sits between the start code and the
            // coding type.
            br.SkipBits(10);
            switch (br.ReadBits(3)) {
            case 1: return 0;
            case 2: return 1;
            case 3: return 2;
            default: return -1;
            }
        }
        if (code >= 0x101 && code <= 0x1AF) return -1;
        br.SkipBits(8);
    }
}

bool CMPEG2ESParser::HasPicture(const uint8_t* p, int n)
{
    if (!p) return false;
    for (int i = 0; i + 3 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            const uint8_t c = p[i + 3];
            if (c == 0x00 || c == 0x01 || c == 0xB3 || c == 0xB7 || c == 0xB8) return true;
        }
    return false;
}

} // namespace FrameSift
} // namespace Tarvo
