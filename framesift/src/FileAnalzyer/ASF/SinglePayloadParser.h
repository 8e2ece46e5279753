// The payload of an ASF data packet that carries one: it fills the packet up to the padding.
#pragma once

#include "FileAnalzyer/ASF/DataPacketsParserBase.h"

namespace Tarvo {
namespace FrameSift {

class CSinglePayloadParser : public CDataPacketsParserBase {
public:
    void GetPayloads(std::vector<FS_ASF_PAYLOAD>& out, const uint8_t* p, size_t n, size_t pos, int64_t fileOffset,
                     const FS_ASF_PACKET_INFO& info) override;
};

} // namespace FrameSift
} // namespace Tarvo
