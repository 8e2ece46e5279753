/*
 * Splits a multiple-payload ASF packet into payload records that hold file positions, not data
 * bytes. One flags byte gives the payload count and the width of the length fields; the widths of
 * the other typed fields come from the packet's property flags. A field that does not fit ends the
 * walk, and payloads appended before it stay in `out`.
 */
#include "FileAnalzyer/ASF/MultiPayloadParser.h"

#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\ASF\\MultiPayloadParser";
}

void CMultiPayloadParser::GetPayloads(std::vector<FS_ASF_PAYLOAD>& out, const uint8_t* p, size_t n, size_t pos,
                                      int64_t fileOffset, const FS_ASF_PACKET_INFO& info)
{
    if (pos >= n) return;
    const uint8_t flags = p[pos++];
    // For example, 0x82 means two payloads with 2-byte lengths.
    const int count = flags & 0x3F;
    const int lengthType = flags >> 6;
    const uint8_t prop = info.propertyFlags;
    for (int k = 0; k < count; ++k) {
        if (pos >= n) return;
        FS_ASF_PAYLOAD d;
        d.key = (p[pos] & 0x80) != 0;
        d.stream = p[pos] & 0x7F;
        ++pos;
        uint32_t replicated = 0;
        if (!ReadTyped(p, n, pos, (prop >> 4) & 3, d.mediaObject) || !ReadTyped(p, n, pos, (prop >> 2) & 3, d.objectOffset) ||
            !ReadTyped(p, n, pos, prop & 3, replicated))
            return;
        d.replicatedLength = replicated;
        if (replicated == 1) {
            FS_LOG(FS_LOG_ERROR, kSource, "ASF multiple payloads with compressed payload data");
            return;
        }
        // ReadTyped leaves `pos` at most `n`, so the subtraction cannot wrap.
        if (replicated > n - pos) return;
        // Shorter replicated data leaves object size and time at 0.
        if (replicated >= 8) {
            d.objectSize = static_cast<uint32_t>(p[pos] | (p[pos + 1] << 8) | (p[pos + 2] << 16) |
                                                 (static_cast<uint32_t>(p[pos + 3]) << 24));
            d.presentationTime = static_cast<int32_t>(p[pos + 4] | (p[pos + 5] << 8) | (p[pos + 6] << 16) |
                                                      (static_cast<uint32_t>(p[pos + 7]) << 24));
        }
        pos += replicated;
        uint32_t length = 0;
        // Length type 0 reads nothing and gives an empty payload, still appended.
        if (!ReadTyped(p, n, pos, lengthType, length)) return;
        if (length > n - pos) return;
        d.length = length;
        d.fileOffset = fileOffset + static_cast<int64_t>(pos);
        pos += length;
        out.push_back(d);
    }
}

} // namespace FrameSift
} // namespace Tarvo
