/*
 * Turns an ASF packet's single payload into one entry of `out`: first the stream byte, then three
 * fields whose widths the property flags select, the replicated data and the media bytes. A check
 * that fails returns before the push, so `out` gains one finished entry or nothing.
 */
#include "FileAnalzyer/ASF/SinglePayloadParser.h"

namespace Tarvo {
namespace FrameSift {

void CSinglePayloadParser::GetPayloads(std::vector<FS_ASF_PAYLOAD>& out, const uint8_t* p, size_t n, size_t pos,
                                       int64_t fileOffset, const FS_ASF_PACKET_INFO& info)
{
    if (pos >= n) return;
    FS_ASF_PAYLOAD d;
    d.key = (p[pos] & 0x80) != 0;
    d.stream = p[pos] & 0x7F;
    ++pos;
    const uint8_t prop = info.propertyFlags;
    uint32_t replicated = 0;
    if (!ReadTyped(p, n, pos, (prop >> 4) & 3, d.mediaObject) || !ReadTyped(p, n, pos, (prop >> 2) & 3, d.objectOffset) ||
        !ReadTyped(p, n, pos, prop & 3, replicated))
        return;
    if (replicated == 1 || replicated > n - pos) return;  // compressed payloads are not read
    d.replicatedLength = replicated;
    // The object size and then the presentation time, both little-endian, open the replicated data
    // when it has 8 bytes or more.
    if (replicated >= 8) {
        d.objectSize = static_cast<uint32_t>(p[pos] | (p[pos + 1] << 8) | (p[pos + 2] << 16) |
                                             (static_cast<uint32_t>(p[pos + 3]) << 24));
        d.presentationTime = static_cast<int32_t>(p[pos + 4] | (p[pos + 5] << 8) | (p[pos + 6] << 16) |
                                                  (static_cast<uint32_t>(p[pos + 7]) << 24));
    }
    pos += replicated;
    // The payload fills the packet up to the padding.
    const size_t end = n > info.padding ? n - info.padding : 0;
    if (pos >= end) return;
    // With n = 1000, padding 100 and pos = 30, end is 900 and the length 870.
    d.length = static_cast<uint32_t>(end - pos);
    d.fileOffset = fileOffset + static_cast<int64_t>(pos);
    out.push_back(d);
}

} // namespace FrameSift
} // namespace Tarvo
