/*
 * Adapts the older packet class to the newer one by owning a heap-allocated handle and forwarding
 * to it. The pointer is either null or refers to a valid packet, a rule that the two helpers below
 * establish for each constructor and assignment. Copies share the underlying bytes, so a write
 * through one is seen through the others.
 */
#include "memory/LegacyPacket.h"

#include <cstring>
#include <new>

#include "memory/PacketSettings.h"

namespace {

// Returns a new handle on the same record, or null when the source is null or invalid or the
// allocation fails.
Tarvo::Memory::CPacket* shareValid(const Tarvo::Memory::CPacket* source)
{
    if (!source || !source->valid())
        return nullptr;
    return new (std::nothrow) Tarvo::Memory::CPacket(*source);
}

Tarvo::Memory::CPacket* keepValid(Tarvo::Memory::CPacket* made)
{
    // A handle can be allocated while its packet storage could not be; turning that into null lets
    // Valid() test the pointer alone.
    if (made && !made->valid()) {
        delete made;
        return nullptr;
    }
    return made;
}

} // namespace

CPacket::CPacket() : m_packet(nullptr) {}

CPacket::CPacket(unsigned long size)
    : m_packet(keepValid(new (std::nothrow) Tarvo::Memory::CPacket(
          static_cast<unsigned int>(size), Tarvo::Memory::oldApiHeaderSize())))
{
}

CPacket::CPacket(unsigned long size, const Tarvo::Memory::CPacket::Deleter& deleter, void* context)
    : m_packet(keepValid(new (std::nothrow) Tarvo::Memory::CPacket(
          static_cast<unsigned int>(size), deleter, context, Tarvo::Memory::oldApiHeaderSize())))
{
}

CPacket::CPacket(const CPacket& other) : m_packet(shareValid(other.m_packet)) {}

CPacket::CPacket(const Tarvo::Memory::CPacket& other) : m_packet(shareValid(&other)) {}

CPacket& CPacket::operator=(const CPacket& other)
{
    if (this != &other) {
        // The new handle is made before the old is deleted, so the shared record survives when
        // both sides refer to it. If the allocation fails, this packet ends up empty.
        Tarvo::Memory::CPacket* next = shareValid(other.m_packet);
        delete m_packet;
        m_packet = next;
    }
    return *this;
}

CPacket& CPacket::operator=(const Tarvo::Memory::CPacket& other)
{
    Tarvo::Memory::CPacket* next = shareValid(&other);
    delete m_packet;
    m_packet = next;
    return *this;
}

CPacket::~CPacket()
{
    delete m_packet;
}

bool CPacket::Valid() const { return m_packet != nullptr; }
bool CPacket::Invalid() const { return m_packet == nullptr; }
// The older names differ from the newer ones: GetSize() is the capacity and GetLength() the bytes
// in use. A 1000-byte packet in a 1024-byte pool block has size 1024, length 1000 and 24 left.
unsigned int CPacket::GetSize() const { return m_packet ? m_packet->capacity() : 0; }
unsigned int CPacket::GetLength() const { return m_packet ? m_packet->size() : 0; }

int CPacket::SetLength(unsigned int length)
{
    // Returns 1 on success and 0 for an empty packet or a length above the capacity.
    return m_packet && m_packet->resize(length) ? 1 : 0;
}

unsigned int CPacket::GetLeft() const
{
    return m_packet ? m_packet->capacity() - m_packet->size() : 0;
}

uint8_t* CPacket::GetBuffer() const { return m_packet ? m_packet->getBuffer() : nullptr; }

unsigned int CPacket::PutBuffer(const void* data, unsigned int length)
{
    return m_packet ? m_packet->putBuffer(data, length) : 0;
}

void* CPacket::GetHeader() const { return m_packet ? m_packet->getExtraData() : nullptr; }
unsigned int CPacket::GetHeaderSize() const { return m_packet ? m_packet->getExtraSize() : 0; }

void CPacket::ClearHeader()
{
    if (m_packet && m_packet->getExtraData())
        std::memset(m_packet->getExtraData(), 0, m_packet->getExtraSize());
}

CPacket::operator Tarvo::Memory::CPacket() const
{
    // The result shares the record and stays valid after this object is gone; an empty packet
    // converts to an invalid one.
    return m_packet ? Tarvo::Memory::CPacket(*m_packet) : Tarvo::Memory::CPacket();
}
