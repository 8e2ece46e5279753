// The reference-counted packet into which the stream forms of some muxers write.
#pragma once

#include "memory/Memory.h"

namespace Tarvo {
namespace FrameWrap {
using CPacket = ::Tarvo::Memory::CPacket;
}
}  // namespace Tarvo
