// Older interface of the packet manager, in the global namespace, over
// Tarvo::Memory::CPacketManager.
#pragma once

#include <cstddef>

#include "infracore_export.h"

class INFRACORE_EXPORT IPacketManager {
public:
    virtual ~IPacketManager();
    virtual size_t getBufferSize() = 0;
    virtual size_t getFreeSize() = 0;
    virtual void dumpNodes() = 0;

    // Policy 3 with a pool of totalSize bytes in chunkSize pages; packets of the older
    // interface get headerSize bytes of header.
    static void config(int totalSize, int chunkSize, int headerSize);
    static IPacketManager* instance();
};

class INFRACORE_EXPORT CPacketManager : public IPacketManager {
public:
    size_t getBufferSize() override;
    size_t getFreeSize() override;
    void dumpNodes() override;
};
