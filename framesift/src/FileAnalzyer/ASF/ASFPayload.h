// One payload of an ASF data packet, as the packet parsers find it.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameSift {

struct FS_ASF_PAYLOAD {
    int64_t fileOffset = 0;       // of the payload data
    int32_t presentationTime = 0; // ms, from the replicated data
    uint32_t mediaObject = 0;
    uint32_t objectOffset = 0;
    uint32_t replicatedLength = 0;
    uint32_t objectSize = 0;      // from the replicated data (when it holds 8 bytes or more)
    uint32_t length = 0;
    uint8_t stream = 0;           // 7 bits
    bool key = false;
};

class IASFDataObjectListener {
public:
    virtual ~IASFDataObjectListener() = default;
    virtual void OnPayload(const FS_ASF_PAYLOAD& payload) = 0;
};

} // namespace FrameSift
} // namespace Tarvo
