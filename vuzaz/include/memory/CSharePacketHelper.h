// Placeholder for packets shared between processes: it shares nothing and returns each
// packet unchanged.
#pragma once

#include "infracore_export.h"
#include "memory/CPacket.h"

namespace Tarvo {
namespace Memory {

struct BaseArg;

class INFRACORE_EXPORT CSharePacketHelper {
public:
    static CSharePacketHelper& instance();

    CPacket toDescribePacket(const CPacket& packet);
    CPacket toOriginalPacket(const CPacket& packet);
    // Always false.
    bool initSharePacket(BaseArg* arg);

    CSharePacketHelper& operator=(const CSharePacketHelper&) { return *this; }
};

} // namespace Memory
} // namespace Tarvo
