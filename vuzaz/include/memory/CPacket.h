// A reference-counted byte buffer with an optional small side area (the extra data).
// Packets are how the media libraries hand frames and packaged output to each other.
// Copies share one record; the record's count changes atomically, so copies may live on
// different threads (the bytes themselves are not locked).
#pragma once

#include <cstdint>

#include "infracore_export.h"
#include "vuzaz3/TFunction.h"

namespace Tarvo {
namespace Memory {

struct PacketInternal;

class INFRACORE_EXPORT CPacket {
public:
    // Called with (buffer, size) for an outside buffer, or (context, capacity) for an
    // attached one, when the last copy goes. An empty functor is never called.
    typedef Tarvo::Vuzaz::TFunction2<void, void*, unsigned int> Deleter;

    // An invalid packet.
    CPacket();
    // Storage of size bytes (and extraSize bytes of extra data) from the packet manager;
    // invalid when that fails.
    explicit CPacket(unsigned int size, unsigned int extraSize = 0);
    // Over the caller's buffer; size and capacity both equal size; the deleter frees it.
    CPacket(void* buffer, unsigned int size, const Deleter& deleter);
    CPacket(void* buffer, unsigned int size, unsigned int extraSize, const Deleter& deleter);
    // A record without a buffer; putBuffer attaches one later. At destruction, when a
    // buffer was attached, deleter(context, capacity) is called.
    CPacket(unsigned int size, const Deleter& deleter, void* context, unsigned int extraSize);
    // A view of length bytes of packet from offset; it keeps packet alive. Invalid unless
    // offset < packet.size() and offset + length <= packet.size().
    CPacket(const CPacket& packet, unsigned int offset, unsigned int length,
            unsigned int extraSize = 0);

    CPacket(const CPacket& other);
    CPacket& operator=(const CPacket& other);
    virtual ~CPacket();

    // Releases the record; the packet is invalid afterwards.
    void reset();

    bool valid() const;
    unsigned int size() const;
    unsigned int capacity() const;
    uint8_t* getBuffer() const;
    // Null when the extra size is 0.
    void* getExtraData() const;
    // The low 8 bits of the requested extra size.
    unsigned int getExtraSize() const;

    // Sets the data length; false when invalid or above the capacity.
    bool resize(unsigned int size);
    // Appends at most capacity - size bytes and returns the count. On an attached record,
    // records the caller's buffer and length instead.
    unsigned int putBuffer(const void* data, unsigned int length);

private:
    PacketInternal* m_internal;
};

} // namespace Memory
} // namespace Tarvo
