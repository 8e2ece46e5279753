#include "ESParse/H263ESParser.h"

#include "ESParse/BitReader.h"

namespace Tarvo {
namespace FrameSift {

CH263ESParser::~CH263ESParser() = default;

int CH263ESParser::ParseFrameInfo(const uint8_t* p, int n, FS_FRAME_RECORD* r)
{
    if (!p || n <= 0 || !r) return -1;
    CBitReader br;
    br.Init(p, static_cast<uint32_t>(n));
    uint32_t v = br.ReadBits(14);
    while ((v & 0x3FFFFF) != 0x20 && br.GetBitPos() / 8 < static_cast<uint32_t>(n)) v = (v << 8) | br.ReadBits(8);
    br.SkipBits(8);  // temporal reference
    br.SkipBits(5);  // PTYPE bits 1-2, split screen, document camera, freeze release
    const uint32_t format = br.ReadBits(3);
    static const int kW[6] = {0, 128, 176, 352, 704, 1408};
    static const int kH[6] = {0, 96, 144, 288, 576, 1152};
    if (format >= 6) return -1;
    r->width = kW[format];
    r->height = kH[format];
    // The picture coding type is also kept, so GetFrameType reports the last picture.
    m_lastType = static_cast<int32_t>(br.ReadBit());
    r->framesubtype = m_lastType;
    br.SkipBits(1);
    br.SkipBits(10);
    return -1;
}

bool CH263ESParser::HasPicture(const uint8_t* p, int n)
{
    if (!p || n < 3) return false;
    CBitReader br;
    br.Init(p, static_cast<uint32_t>(n));
    return br.ReadBits(17) == 1;
}

} // namespace FrameSift
} // namespace Tarvo
