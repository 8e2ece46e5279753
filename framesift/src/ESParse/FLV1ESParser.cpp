/*
 * Reads the picture header at the start of an FLV1 frame bit by bit, puts size, picture type and a
 * fixed rate of 25 into the record, and keeps the type in m_lastType.
 */
#include "ESParse/FLV1ESParser.h"

#include "ESParse/BitReader.h"

namespace Tarvo {
namespace FrameSift {

CFLV1ESParser::~CFLV1ESParser() = default;

int CFLV1ESParser::ParseFrameInfo(const uint8_t* p, int n, FS_FRAME_RECORD* r)
{
    if (!p || n <= 0 || !r) return -1;
    CBitReader br;
    br.Init(p, static_cast<uint32_t>(n));
    // These three skips pass the 17-bit start code, the version and the temporal reference.
    br.SkipBits(17);
    br.SkipBits(5);
    br.SkipBits(8);
    const uint32_t size = br.ReadBits(3);
    int32_t w = 0, h = 0;
    // Codes 0 and 1 are followed by an explicit width and height of 8 or 16 bits each; 2 to 6
    // imply a fixed size, and 7 leaves 0 x 0.
    switch (size) {
    case 0: w = static_cast<int32_t>(br.ReadBits(8)); h = static_cast<int32_t>(br.ReadBits(8)); break;
    case 1: w = static_cast<int32_t>(br.ReadBits(16)); h = static_cast<int32_t>(br.ReadBits(16)); break;
    case 2: w = 352; h = 288; break;
    case 3: w = 176; h = 144; break;
    case 4: w = 128; h = 96; break;
    case 5: w = 320; h = 240; break;
    case 6: w = 160; h = 120; break;
    default: break;
    }
    r->width = w;
    r->height = h;
    m_lastType = static_cast<int32_t>(br.ReadBits(2));
    r->framesubtype = m_lastType;
    br.SkipBits(1);
    br.SkipBits(5);
    while (!br.Exhausted() && br.ReadBit()) br.SkipBits(8);
    r->rate = 25;
    return -1;
}

bool CFLV1ESParser::HasPicture(const uint8_t* p, int n)
{
    if (!p || n < 3) return false;
    CBitReader br;
    br.Init(p, static_cast<uint32_t>(n));
    return br.ReadBits(17) == 1;
}

} // namespace FrameSift
} // namespace Tarvo
