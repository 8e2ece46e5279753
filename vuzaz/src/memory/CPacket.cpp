/*
 * Implements packets as light handles on a shared, reference-counted record that describes a data
 * buffer and an optional extra area. Copying a handle shares the bytes; the last handle to go runs
 * destroy(), which returns the storage the way it was obtained. A record may describe memory from
 * the packet manager, a window onto another packet, a caller's buffer, or a buffer to be attached
 * later through putBuffer(). Constructors report failure by leaving the handle invalid, so callers
 * must test valid().
 */
#include "memory/CPacket.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "memory/CPacketManager.h"
#include "memory/PacketManagerInternal.h"
#include "utils/InternalLog.h"

namespace Tarvo {
namespace Memory {

// The shared record of a packet. Kind 0 records of policies 1 and 2 live in the last bytes
// of their own data block, so they are placed with their natural alignment.
struct PacketInternal {
    enum Kind : uint8_t { kindManaged = 0, kindView = 1, kindOutside = 2 };

    std::atomic<int32_t> refCount{1};
    uint8_t* buffer = nullptr;
    // Bytes in use, at most the capacity except in attached packets, where putBuffer() stores
    // whatever length it is given.
    uint32_t size = 0;
    uint32_t capacity = 0;
    void* extraData = nullptr;
    uint8_t extraSize = 0;
    uint8_t kind = kindManaged;
    // For a view, a heap-allocated handle that keeps the viewed record alive; destroy() deletes
    // it.
    CPacket* parent = nullptr;
    CPacket::Deleter deleter;
    // Nonzero for packets that receive their buffer later; destroy() tests this before looking at
    // the kind.
    uint8_t attached = 0;
    CPacket::Deleter attachDeleter;
    void* attachContext = nullptr;

    // Where the storage came from, to give it back.
    PacketManagerInternal* manager = nullptr;
    void* block = nullptr;      // kind 0: the manager's block (whole packet, or data only)
    void* heapBlock = nullptr;  // a C-heap block holding the extra data and this record
    bool recordInBlock = false; // the record lives inside `block`
    // Set while a non-null buffer is attached, so the attach deleter is not run for a packet that
    // never got one.
    bool bufferAttached = false;

    // Relaxed order is enough here because the caller already holds a reference, so the record
    // cannot vanish meanwhile.
    void addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        // The acquire-release order makes writes by the other owners visible to the thread that
        // destroys the record.
        if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy();
    }
    void destroy();
};

namespace {

constexpr size_t kRecordSize = sizeof(PacketInternal);

inline size_t alignUp(size_t x, size_t a)
{
    // Works only when the alignment is a power of two: 170 aligned to 8 gives 176.
    return (x + a - 1) & ~(a - 1);
}

// The alignment of packet arithmetic: the manager's, but never below the record's own, so
// the record at the end of a block is always properly aligned.
inline size_t packetAlignment(const PacketManagerInternal* m)
{
    size_t a = m ? m->alignment() : 4;
    return a < alignof(PacketInternal) ? alignof(PacketInternal) : a;
}

// A C-heap block of e bytes with the extra data at its start and the record at its end.
PacketInternal* heapRecord(size_t extraSize, size_t align)
{
    // Rounding the whole block keeps the record at its end aligned. If the record took 160 bytes,
    // 10 extra bytes with alignment 8 would give a block of 176 and a record at offset 16.
    size_t e = alignUp(extraSize + kRecordSize, align);
    void* mem = std::malloc(e);
    if (!mem)
        return nullptr;
    PacketInternal* rec = new (static_cast<uint8_t*>(mem) + e - kRecordSize) PacketInternal;
    rec->heapBlock = mem;
    rec->extraData = extraSize ? mem : nullptr;
    rec->extraSize = static_cast<uint8_t>(extraSize);
    return rec;
}

void freeHeapRecord(PacketInternal* rec)
{
    // The block address is stored inside the record, so it must be read before the destructor
    // runs.
    void* mem = rec->heapBlock;
    rec->~PacketInternal();
    std::free(mem);
}

PacketInternal* createManaged(size_t size, size_t ext)
{
    CPacketManager& manager = CPacketManager::instance();
    PacketManagerInternal* m = manager.internal();
    const size_t a = packetAlignment(m);
    const size_t e = alignUp(ext + kRecordSize, a);
    const int policy = m->policy();
    if (policy == CPacketManager::policySystem || policy == CPacketManager::policyPool) {
        size_t total = alignUp(size, a) + e;
        // The pool raises total to the real block size, and the surplus becomes capacity. If e
        // were 160, a 1000-byte packet would ask for 1160, get 2048 from 1024-byte pages and have
        // capacity 1888.
        void* block = m->malloc(total);
        if (!block) {
            Tarvo::Vuzaz::logInfo("PacketInternal::create(): NO enough, need size(%zu) ext(%zu)\n",
                                  size, ext);
            return nullptr;
        }
        uint8_t* b = static_cast<uint8_t*>(block);
        // Layout from the start: data, extra area, record. The record is placed from the end of
        // the enlarged total, so the data always starts at the block address that must later be
        // freed.
        PacketInternal* rec = new (b + total - kRecordSize) PacketInternal;
        rec->capacity = static_cast<uint32_t>(total - e);
        rec->buffer = b;
        rec->extraData = ext ? b + rec->capacity : nullptr;
        rec->extraSize = static_cast<uint8_t>(ext);
        rec->manager = m;
        rec->block = block;
        rec->recordInBlock = true;
        // The length starts at the requested size, not at 0, so a caller who wants to fill a fresh
        // packet with putBuffer() first calls resize(0).
        rec->size = static_cast<uint32_t>(size);
        return rec;
    }
    // Here the pool block holds nothing but data, while the record and extra area go to the C
    // heap. A zero-size packet takes no pool block and has a null buffer.
    if (policy == CPacketManager::policyPoolData) {
        void* data = nullptr;
        size_t dataSize = 0;
        if (size > 0) {
            dataSize = size;
            data = m->poolMalloc(dataSize);
            if (!data) {
                Tarvo::Vuzaz::logInfo(
                    "PacketInternal::create(): 2 NO enough, need size(%zu) ext(%zu)\n", size, ext);
                return nullptr;
            }
        }
        PacketInternal* rec = heapRecord(ext, a);
        if (!rec) {
            // The data block is not yet owned by a record, so it has to be given back here.
            if (data)
                m->poolFree(data);
            VQR_LOG_TID(logError, "PacketInternal::create(): malloc failured! size(%zu)\n", e);
            return nullptr;
        }
        rec->buffer = static_cast<uint8_t*>(data);
        rec->capacity = static_cast<uint32_t>(dataSize);
        rec->manager = m;
        rec->block = data;
        rec->size = static_cast<uint32_t>(size);
        return rec;
    }
    Tarvo::Vuzaz::logDebug("tracepoint:\n");
    return nullptr;
}

} // namespace

void PacketInternal::destroy()
{
    if (attached) {
        // The deleter receives the context and the capacity declared at construction, not the
        // length set by putBuffer().
        if (bufferAttached && !attachDeleter.empty())
            attachDeleter(attachContext, capacity);
        freeHeapRecord(this);
        return;
    }
    switch (kind) {
    case kindManaged:
        if (recordInBlock) {
            // The record sits inside the block being freed, so both pointers are copied out before
            // its destructor runs.
            PacketManagerInternal* m = manager;
            void* b = block;
            this->~PacketInternal();
            m->free(b);
        } else {
            if (block)
                manager->poolFree(block);
            freeHeapRecord(this);
        }
        break;
    case kindView: {
        // The record goes first, then the parent handle. Dropping that handle may destroy the
        // viewed packet as well, and so on along a chain of views.
        CPacket* p = parent;
        freeHeapRecord(this);
        delete p;
        break;
    }
    case kindOutside:
        if (!deleter.empty())
            deleter(buffer, size);
        freeHeapRecord(this);
        break;
    }
}

CPacket::CPacket() : m_internal(nullptr) {}

CPacket::CPacket(unsigned int size, unsigned int extraSize)
    : m_internal(createManaged(size, extraSize))
{
}

CPacket::CPacket(void* buffer, unsigned int size, const Deleter& deleter)
    : CPacket(buffer, size, 0, deleter)
{
}

CPacket::CPacket(void* buffer, unsigned int size, unsigned int extraSize, const Deleter& deleter)
    : m_internal(nullptr)
{
    // If this fails the deleter is not called, so the buffer stays the caller's.
    PacketInternal* rec = heapRecord(extraSize, alignof(PacketInternal));
    if (!rec) {
        VQR_LOG_TID(logError, "PacketInternal::create(): malloc failured! size(%zu)\n",
                    size_t(extraSize) + kRecordSize);
        return;
    }
    rec->kind = PacketInternal::kindOutside;
    rec->buffer = static_cast<uint8_t*>(buffer);
    rec->size = rec->capacity = size;
    rec->deleter = deleter;
    m_internal = rec;
}

CPacket::CPacket(unsigned int size, const Deleter& deleter, void* context, unsigned int extraSize)
    : m_internal(nullptr)
{
    PacketInternal* rec = heapRecord(extraSize, alignof(PacketInternal));
    if (!rec) {
        VQR_LOG_TID(logError, "PacketInternal::create(): malloc failured! size(%zu)\n",
                    size_t(extraSize) + kRecordSize);
        return;
    }
    rec->attached = 1;
    rec->size = rec->capacity = size;
    rec->attachDeleter = deleter;
    rec->attachContext = context;
    m_internal = rec;
}

CPacket::CPacket(const CPacket& packet, unsigned int offset, unsigned int length, unsigned int extraSize)
    : m_internal(nullptr)
{
    const unsigned int whole = packet.size();
    // The offset must lie inside the packet, and the sum is taken in 64 bits so it cannot wrap.
    // For a 100-byte packet, offset 90 with length 10 passes, length 11 fails, and offset 100
    // fails even with length 0.
    if (!packet.valid() || offset >= whole || uint64_t(offset) + length > whole) {
        VQR_LOG_TID(logWarn,
                    "PacketInternal::create() offset or size is invalid!! huge_size(%zu), "
                    "offset(%zu), size(%zu)\n",
                    size_t(whole), size_t(offset), size_t(length));
        return;
    }
    PacketInternal* rec = heapRecord(extraSize, alignof(PacketInternal));
    if (!rec) {
        VQR_LOG_TID(logError, "PacketInternal::create(): malloc failured! size(%zu)\n",
                    size_t(extraSize) + kRecordSize);
        return;
    }
    // Copies the handle, not the bytes, so the view stays usable after the source handle is gone.
    CPacket* parent = new (std::nothrow) CPacket(packet);
    if (!parent) {
        freeHeapRecord(rec);
        return;
    }
    rec->kind = PacketInternal::kindView;
    rec->buffer = packet.getBuffer() + offset;
    // Capacity equals the window length, so resizing or appending to the view cannot reach the
    // parent's bytes beyond it.
    rec->size = rec->capacity = length;
    rec->parent = parent;
    m_internal = rec;
}

CPacket::CPacket(const CPacket& other) : m_internal(other.m_internal)
{
    if (m_internal)
        m_internal->addRef();
}

CPacket& CPacket::operator=(const CPacket& other)
{
    if (m_internal != other.m_internal) {
        // The new record is retained and stored before the old one is released, since that release
        // can run a deleter. Handles already on the same record, self-assignment included, skip
        // all of this.
        if (other.m_internal)
            other.m_internal->addRef();
        PacketInternal* old = m_internal;
        m_internal = other.m_internal;
        if (old)
            old->release();
    }
    return *this;
}

CPacket::~CPacket()
{
    if (m_internal)
        m_internal->release();
}

void CPacket::reset()
{
    // The handle is emptied first, so a deleter run by release() already sees it as invalid.
    PacketInternal* old = m_internal;
    m_internal = nullptr;
    if (old)
        old->release();
}

bool CPacket::valid() const
{
    return m_internal != nullptr;
}

unsigned int CPacket::size() const
{
    return m_internal ? m_internal->size : 0;
}

unsigned int CPacket::capacity() const
{
    return m_internal ? m_internal->capacity : 0;
}

uint8_t* CPacket::getBuffer() const
{
    return m_internal ? m_internal->buffer : nullptr;
}

void* CPacket::getExtraData() const
{
    return m_internal && m_internal->extraSize ? m_internal->extraData : nullptr;
}

unsigned int CPacket::getExtraSize() const
{
    return m_internal ? m_internal->extraSize : 0;
}

bool CPacket::resize(unsigned int size)
{
    // Only the length changes; storage is never reallocated. Growing within the capacity exposes
    // bytes as they are, without clearing them.
    if (!m_internal || size > m_internal->capacity)
        return false;
    m_internal->size = size;
    return true;
}

unsigned int CPacket::putBuffer(const void* data, unsigned int length)
{
    if (!m_internal)
        return 0;
    PacketInternal* rec = m_internal;
    if (rec->attached) {
        // Keeps the caller's pointer instead of copying, so the memory must stay alive as long as
        // the packet uses it. Passing null detaches and turns the deleter off.
        rec->buffer = static_cast<uint8_t*>(const_cast<void*>(data));
        rec->size = length;
        rec->bufferAttached = data != nullptr;
        return length;
    }
    if (!data || !rec->buffer)
        return 0;
    // Appends what fits and returns that count: with capacity 100 and length 90, a 20-byte write
    // stores 10. Callers must compare the result with what they asked for.
    unsigned int room = rec->capacity - rec->size;
    unsigned int n = length < room ? length : room;
    if (n) {
        // Views and outside buffers have no manager and use the plain copy.
        if (rec->manager)
            rec->manager->memcpy(rec->buffer + rec->size, data, n);
        else
            std::memcpy(rec->buffer + rec->size, data, n);
        rec->size += n;
    }
    return n;
}

} // namespace Memory
} // namespace Tarvo
