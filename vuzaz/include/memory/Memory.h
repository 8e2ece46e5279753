// Packets, the packet manager, memory pools, buffers and shared pointers.
// The older global-namespace interfaces are in memory/LegacyPacket.h and
// memory/IPacketManager.h.
#pragma once

#include "memory/CBuffer.h"
#include "memory/CMemPool.h"
#include "memory/CPacket.h"
#include "memory/CPacketManager.h"
#include "memory/CSharePacketHelper.h"
#include "memory/TSharedPtr.h"
