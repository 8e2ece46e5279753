/*
 * Picks the elementary-stream parser for an encode type and reads some facts straight from raw
 * bytes: ADTS audio headers, start codes that betray a codec, and private frame-rate headers. The
 * two detectors number their results differently, so a value from one must not be used as the
 * other's.
 */
#include "ESParse/ESParser.h"

#include <new>

#include "Tools/FSError.h"
#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/SvacESParser.h"

namespace Tarvo {
namespace FrameSift {

namespace {
// Folds the encode types that share the H.264 parser into one value, so that switching between 2,
// 4 and 8 keeps the parser and what it remembers.
int ParserTypeOf(int encodeType)
{
    switch (encodeType) {
    case 2: case 4: case 8: return 4;
    default: return encodeType;
    }
}
} // namespace

CESParser* CreateESParser(int encodeType)
{
    switch (encodeType) {
    case 1: return new (std::nothrow) CMPEG4ESParser;
    case 2: case 4: case 8: return new (std::nothrow) CH264ESParser;
    case 3: return new (std::nothrow) CJPEGESParser;
    case 9: return new (std::nothrow) CMPEG2ESParser;
    case 11: return new (std::nothrow) CSvacESParser;
    case 12: return new (std::nothrow) CH265ESParser;
    default: return nullptr;
    }
}

void SelectESParser(CESParser*& parser, int encodeType)
{
    if (parser && parser->GetEncodeType() == ParserTypeOf(encodeType)) return;
    // Whatever the old parser had learned from its stream is lost here, and the pointer becomes
    // null when the new type has no parser.
    delete parser;
    parser = CreateESParser(encodeType);
}

int ParseADTSHeader(const uint8_t* p, int n, FS_FRAME_RECORD* r)
{
    if (!p || !r) return FS_ERR_IVS_OBJECT_COUNT;
    if (n < 7) return FS_ERR_PARAM;
    static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    const int index = (p[2] >> 2) & 0x0F;
    // Index 4 gives 44100, for example; 13 to 15 leave the record's rate as it was.
    if (index <= 12) r->samplespersec = kRates[index];
    // The three-bit channel configuration straddles two bytes: a clear low bit in p[2] and 0x80 in
    // p[3] give 2.
    r->channels = ((p[2] & 1) << 2) | (p[3] >> 6);
    return FS_OK;
}

int DetectVideoESType(const uint8_t* p, int n)
{
    if (!p || n < 4) return -1;
    for (int i = 0; i + 4 <= n; ++i) {
        if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) continue;
        const uint8_t b = p[i + 3];
        if (b == 0xB0 || b == 0xB6) return 0;
        if (b == 0xB8 || b == 0xB3 || b == 0xB5) return 3;
        if ((b & 0x1F) == 7 || (b & 0x1F) == 1) return 1;
        // H.265 keeps its unit type in bits 1 to 6: 0x40, 0x42 and 0x44 are 32, 33 and 34. Their
        // low five bits are 0, 2 and 4, so the H.264 test above lets them through.
        const int h265 = (b >> 1) & 0x3F;
        if (!(b & 0x80) && (h265 == 32 || h265 == 33 || h265 == 34)) return 2;
    }
    return -1;
}

int DetectVideoSequenceType(const uint8_t* p, int n)
{
    if (!p) return 0;
    for (int i = 0; i + 4 < n; ++i) {
        // A third byte above 1 cannot belong to a start code beginning at i, i + 1 or i + 2, so
        // with the loop's own step three positions are passed.
        if (p[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) continue;
        const uint8_t b = p[i + 3];
        const uint8_t next = p[i + 4];
        if (b == 0xB3) return 9;
        if (b == 0xB0 || (b >= 0x20 && b <= 0x2F)) return 1;
        // H.264 sequence parameter set with nal_ref_idc set; H.265 VPS or SPS of layer 0.
        if ((b == 0x27 || b == 0x47 || b == 0x67) && next >= 66 && next <= 244) return 4;
        if ((b == 0x40 || b == 0x42) && next == 0x01) return 12;
    }
    return 0;
}

int ParsePrivateFrameRate(const uint8_t* b, int n, FS_FRAME_RECORD* r, int* flag)
{
    if (!b || !r || n < 8) return 0;
    if (b[1] == 0xC8 && b[2] == 0x88) {
        // The numerator is 16 bits (7 + 8 + 1) and the denominator 15 (5 + 8 + 2). The division
        // truncates: 30000 / 1001 gives 29.
        const uint32_t num = ((b[3] & 0x7Fu) << 9) | (static_cast<uint32_t>(b[4]) << 1) | (b[5] >> 7);
        const uint32_t den = ((b[5] & 0x1Fu) << 10) | (static_cast<uint32_t>(b[6]) << 2) | (b[7] >> 6);
        if (den != 0) r->rate = static_cast<int32_t>(num / den);
        return 0;
    }
    if (b[0] != 0) return 0;
    if (b[1] == 0x86) {
        int32_t rate = static_cast<int32_t>(((b[2] & 3u) << 14) | (static_cast<uint32_t>(b[3]) << 6) | (b[4] >> 2));
        // A rate above 30 is replaced, not capped: 50 becomes 25.
        r->rate = rate > 30 ? 25 : rate;
    } else if (b[1] == 0xC8 && b[2] == 0x08 && b[3] == 0x80) {
        r->rate = static_cast<int32_t>(((b[4] & 0x0Fu) << 1) | (b[5] >> 7));
    } else if (b[1] == 0xCA) {
        if (flag) *flag = 1;
        r->rate = b[5] >> 3;
    }
    return 0;
}

} // namespace FrameSift
} // namespace Tarvo
