// Parsers of the payloads of one ASF data packet, read whole into memory: the base reads
// the typed fields shared by single- and multiple-payload packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FileAnalzyer/ASF/ASFPayload.h"

namespace Tarvo {
namespace FrameSift {

// Payload parsing information of a packet.
struct FS_ASF_PACKET_INFO {
    uint8_t lengthTypeFlags = 0;
    uint8_t propertyFlags = 0;
    uint32_t packetLength = 0;
    uint32_t padding = 0;
    size_t size = 0;          // bytes of the payload parsing information
    size_t errorCorrection = 0;
};

class CDataPacketsParserBase {
public:
    virtual ~CDataPacketsParserBase() = default;
    // Appends the payloads of the packet `p` (`n` bytes, at `fileOffset`) whose fields begin
    // at `pos` to `out`; stops at the first field that does not fit.
    virtual void GetPayloads(std::vector<FS_ASF_PAYLOAD>& out, const uint8_t* p, size_t n, size_t pos,
                             int64_t fileOffset, const FS_ASF_PACKET_INFO& info) = 0;

    // A field of 0, 1, 2 or 4 bytes by its two-bit length type; false when it does not fit.
    static bool ReadTyped(const uint8_t* p, size_t n, size_t& pos, int type, uint32_t& value);
    static size_t TypedSize(int type) { return type == 3 ? 4 : static_cast<size_t>(type); }
};

} // namespace FrameSift
} // namespace Tarvo
