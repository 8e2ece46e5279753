// Older packet interface, in the global namespace, over Tarvo::Memory::CPacket.
#pragma once

#include "infracore_export.h"
#include "memory/CPacket.h"

class INFRACORE_EXPORT CPacket {
public:
    CPacket();
    // size bytes with the older interface's header size.
    explicit CPacket(unsigned long size);
    // The attached form with the older interface's header size.
    CPacket(unsigned long size, const Tarvo::Memory::CPacket::Deleter& deleter, void* context);
    CPacket(const CPacket& other);
    CPacket(const Tarvo::Memory::CPacket& other);
    CPacket& operator=(const CPacket& other);
    CPacket& operator=(const Tarvo::Memory::CPacket& other);
    ~CPacket();

    bool Valid() const;
    bool Invalid() const;
    unsigned int GetSize() const;      // capacity
    unsigned int GetLength() const;    // size
    int SetLength(unsigned int length);
    unsigned int GetLeft() const;
    uint8_t* GetBuffer() const;
    unsigned int PutBuffer(const void* data, unsigned int length);
    void* GetHeader() const;
    unsigned int GetHeaderSize() const;
    void ClearHeader();
    operator Tarvo::Memory::CPacket() const;

private:
    Tarvo::Memory::CPacket* m_packet;
};
