/*
 * Passes packets through unchanged: both conversions return another handle on the same packet
 * record, and initialisation always reports false.
 */
#include "memory/CSharePacketHelper.h"

namespace Tarvo {
namespace Memory {

CSharePacketHelper& CSharePacketHelper::instance()
{
    static CSharePacketHelper s_instance;
    return s_instance;
}

CPacket CSharePacketHelper::toDescribePacket(const CPacket& packet)
{
    return packet;
}

CPacket CSharePacketHelper::toOriginalPacket(const CPacket& packet)
{
    return packet;
}

bool CSharePacketHelper::initSharePacket(BaseArg*)
{
    return false;
}

} // namespace Memory
} // namespace Tarvo
