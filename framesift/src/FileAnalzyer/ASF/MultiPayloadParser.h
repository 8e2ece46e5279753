// Payloads of an ASF data packet that carries several, each with its own length.
#pragma once

#include "FileAnalzyer/ASF/DataPacketsParserBase.h"

namespace Tarvo {
namespace FrameSift {

class CMultiPayloadParser : public CDataPacketsParserBase {
public:
    void GetPayloads(std::vector<FS_ASF_PAYLOAD>& out, const uint8_t* p, size_t n, size_t pos, int64_t fileOffset,
                     const FS_ASF_PACKET_INFO& info) override;
};

} // namespace FrameSift
} // namespace Tarvo
