// Settings of the packet manager shared with the packet layer.
#pragma once

namespace Tarvo {
namespace Memory {

// Extra-data size of packets made through the older global CPacket.
unsigned oldApiHeaderSize();
void setOldApiHeaderSize(unsigned size);

} // namespace Memory
} // namespace Tarvo
