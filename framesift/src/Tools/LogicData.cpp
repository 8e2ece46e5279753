/*
 * Connects the stream's readers to a buffer made on first use and adds reads built on top of it.
 * ReadU16BE goes through GetData, which may join storage, while FindStartCode walks the pieces
 * from Span and joins nothing. CFSDataList is independent of the stream: it passes malloc blocks
 * between a list in use and a list of free ones, so after FreeAll the pointers from Add must not
 * be used, even where the memory stays allocated.
 */
#include "Tools/LogicData.h"

#include <cstdlib>
#include <cstring>

#include "Tools/FSError.h"
#include "Tools/LogicBuffer.h"
#include "Tools/StartCode.h"

#include <new>

namespace Tarvo {
namespace FrameSift {

CLogicData::CLogicData() = default;
CLogicData::~CLogicData() = default;

bool CLogicData::MakeBuffer()
{
    if (m_buffer) return true;
    std::unique_ptr<IBufferBase> buffer(new (std::nothrow) CLogicBuffer());
    if (!buffer || buffer->Init(0) != FS_OK) return false;
    // Stored only after Init succeeded, so a failure leaves no half-made buffer and the next call
    // tries again.
    m_buffer = std::move(buffer);
    return true;
}

int CLogicData::Init(int)
{
    return MakeBuffer() ? FS_OK : FS_ERR_NO_MEMORY;
}

int CLogicData::SetInputData(const void* data, int length)
{
    if (!MakeBuffer()) return -1;
    return m_buffer->SetInputData(data, length);
}

// Bytes 0x12 0x34 give 0x1234. On failure, such as pos at the last byte of the stream, out is left
// untouched.
bool CLogicData::ReadU16BE(int pos, uint16_t& out)
{
    const uint8_t* p = GetData(pos, 2);
    if (!p) return false;
    out = static_cast<uint16_t>((p[0] << 8) | p[1]);
    return true;
}

int CLogicData::FindStartCode(int from, int end) const
{
    if (from < 0 || end > Size()) return -1;
    int c = from;
    while (c + 3 <= end) {
        const uint8_t* p = nullptr;
        const int n = Span(c, &p);
        if (n <= 0) return -1;
        const int limit = c + n < end ? c + n : end;
        // Codes wholly inside this piece, then those that run into the next one.
        const int at = Tarvo::FrameSift::FindStartCode(p, 0, limit - c);
        if (at >= 0) return c + at;
        // If a piece ends at 10 with zeros at 8 and 9 and the 01 lies at 10, the search above
        // misses it. The last two positions are therefore tested with GetByte, which reads across
        // the boundary.
        for (int k = limit - 2 > c ? limit - 2 : c; k < limit && k + 3 <= end; ++k)
            if (GetByte(k) == 0 && GetByte(k + 1) == 0 && GetByte(k + 2) == 1) return k;
        // Span returned at least one byte, so c grows each round and the loop ends.
        c = limit;
    }
    return -1;
}

void CLogicData::GetFramePos(int64_t& payloadOut, int64_t& frameOut) const
{
    payloadOut = frameOut = 0;
    if (m_buffer) m_buffer->GetFramePos(&payloadOut, &frameOut);
}

void CLogicData::GetRemainData(const uint8_t*& data, int& length) const
{
    data = nullptr;
    length = 0;
    if (m_buffer) m_buffer->GetRemain(&data, &length);
}

CFSDataList::~CFSDataList()
{
    // FreeAll may move blocks into m_free, so it has to run before that list is released.
    FreeAll();
    for (const Block& b : m_free) std::free(b.data);
}

uint8_t* CFSDataList::AddCopy(const void* data, int length)
{
    if (!data || length <= 0) return nullptr;
    uint8_t* p = Add(length);
    if (p) std::memcpy(p, data, static_cast<size_t>(length));
    return p;
}

uint8_t* CFSDataList::TakeFree(int minimum, int* capacity)
{
    if (minimum <= 0) minimum = 1;
    // The smallest kept block that fits.
    size_t best = m_free.size();
    for (size_t k = 0; k < m_free.size(); ++k)
        if (m_free[k].capacity >= minimum && (best == m_free.size() || m_free[k].capacity < m_free[best].capacity))
            best = k;
    if (best < m_free.size()) {
        const Block b = m_free[best];
        // The search scans the whole list, so its order does not matter and the last entry can
        // fill the gap.
        m_free[best] = m_free.back();
        m_free.pop_back();
        m_freeBytes -= b.capacity;
        if (capacity) *capacity = b.capacity;
        return b.data;
    }
    // New blocks in whole KiB, so that they serve frames of a similar size later.
    const int64_t rounded = (static_cast<int64_t>(minimum) + 1023) / 1024 * 1024;
    // A request for 1500 bytes becomes 2048. A minimum near the int limit would round up to
    // 2147483648, which does not fit, so it is allocated exactly.
    const int size = rounded > 0x7FFFFFFF ? minimum : static_cast<int>(rounded);
    uint8_t* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (p && capacity) *capacity = size;
    return p;
}

// On false the caller still owns the block. The capacity must be its true size, since TakeFree
// later relies on it when handing the block out again.
bool CFSDataList::Adopt(uint8_t* block, int capacity)
{
    if (!block) return false;
    try {
        m_items.push_back({block, capacity});
    } catch (...) {
        return false;
    }
    return true;
}

uint8_t* CFSDataList::Add(int length)
{
    if (length <= 0) return nullptr;
    int capacity = 0;
    uint8_t* p = TakeFree(length, &capacity);
    if (!p) return nullptr;
    if (!Adopt(p, capacity)) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void CFSDataList::FreeAll()
{
    for (const Block& b : m_items) {
        // Both limits must hold, so a block above 16 MiB is freed even when the free list is
        // empty.
        bool keep = m_free.size() < kKeepBlocks && m_freeBytes + b.capacity <= kKeepBytes;
        if (keep) {
            try {
                m_free.push_back(b);
                // Counted after push_back, so an exception there leaves the total matching the
                // list.
                m_freeBytes += b.capacity;
            } catch (...) {
                keep = false;
            }
        }
        if (!keep) std::free(b.data);
    }
    m_items.clear();
}

} // namespace FrameSift
} // namespace Tarvo
