#include "Tools/LogicData.h"

#include <cstdlib>
#include <cstring>

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

int CLogicData::Init(int)
{
    int rc = m_carry.Init(16384);
    if (rc != FS_OK) return rc;
    return m_staging.Init(16384);
}

int CLogicData::Commit()
{
    // Storage retired by joins of the last block is freed here: the records of the last
    // block are no longer valid.
    if (m_saved) {
        const int keepStart = m_carryStart + m_keepFrom;
        const int keepLength = m_carry.Size() - keepStart;
        if (keepStart >= keepLength) {
            // Cheap to move to the front (no more than what was consumed).
            m_carry.Consume(keepStart);
            m_carryStart = 0;
        } else {
            m_carryStart = keepStart;
        }
        m_carryEnd = m_carry.Size();
        m_carry.ReleaseRetired();
    } else {
        m_carry.Clear();
        m_carryStart = m_carryEnd = 0;
    }
    m_saved = false;
    m_keepFrom = 0;
    m_staging.Clear();
    m_base += m_remainPos;
    m_remainPos = 0;
    m_keepOld = false;
    return FS_OK;
}

int CLogicData::SetInputData(const void* data, int length)
{
    if (!data || length < 0) return FS_ERR_NO_MEMORY;
    if (Commit() != FS_OK) return FS_ERR_NO_MEMORY;
    m_input = static_cast<const uint8_t*>(data);
    m_inputLength = length;
    m_hasInput = true;
    return FS_OK;
}

uint8_t CLogicData::GetByte(int pos) const
{
    if (!m_hasInput || !ValidPos(pos)) return 0;
    const int c = CarryLength();
    return pos < c ? CarryData()[pos] : m_input[pos - c];
}

void CLogicData::DropPendingSave()
{
    if (!m_saved) return;
    // Forget the bytes SaveRemain appended; the logical stream is unchanged.
    if (m_carry.Size() > m_carryEnd) m_carry.Truncate(m_carryEnd);
    m_saved = false;
    m_keepFrom = 0;
    m_remainPos = 0;
}

uint8_t* CLogicData::GetData(int pos, int length)
{
    if (!m_hasInput || !ValidRange(pos, length)) return nullptr;
    const int c = CarryLength();
    if (pos + length <= c) return CarryData() + pos;
    if (pos >= c) return const_cast<uint8_t*>(m_input) + (pos - c);
    // The range straddles the boundary: move the needed input bytes behind the carry.
    DropPendingSave();
    const int move = pos + length - c;
    // Keep-old always: pointers handed out earlier for this block stay readable until the
    // next block.
    m_keepOld = true;
    if (m_carry.Append(m_input, move, true) != FS_OK) return nullptr;
    m_carryEnd += move;
    m_input += move;
    m_inputLength -= move;
    return CarryData() + pos;
}

bool CLogicData::CopyOut(int pos, int length, uint8_t* out) const
{
    if (!m_hasInput || !out || !ValidRange(pos, length)) return false;
    const int c = CarryLength();
    int done = 0;
    if (pos < c) {
        done = c - pos < length ? c - pos : length;
        std::memcpy(out, CarryData() + pos, static_cast<size_t>(done));
    }
    if (done < length)
        std::memcpy(out + done, m_input + (pos + done - c), static_cast<size_t>(length - done));
    return true;
}

bool CLogicData::ReadU16BE(int pos, uint16_t& out)
{
    const uint8_t* p = GetData(pos, 2);
    if (!p) return false;
    out = static_cast<uint16_t>((p[0] << 8) | p[1]);
    return true;
}

int CLogicData::SaveRemain(int pos)
{
    if (!ValidPos(pos)) return FS_ERR_PARAM;
    if (!m_hasInput) return FS_ERR_NO_MEMORY;
    DropPendingSave();
    const int c = CarryLength();
    const int from = pos > c ? pos - c : 0;
    // Keep-old: records handed out from the carry during this block stay readable.
    if (m_inputLength - from > 0 && m_carry.Append(m_input + from, m_inputLength - from, true) != FS_OK) {
        m_carry.Truncate(m_carryEnd);
        return FS_ERR_NO_MEMORY;
    }
    m_keepFrom = pos < c ? pos : c;
    m_saved = true;
    m_remainPos = pos;
    return FS_OK;
}

int CLogicData::ConsumeAll()
{
    if (!m_hasInput) return FS_ERR_NO_MEMORY;
    DropPendingSave();
    m_keepFrom = CarryLength();
    m_saved = true;
    m_remainPos = Size();
    return FS_OK;
}

void CLogicData::SetFramePos(int64_t payloadPos, int64_t framePos)
{
    m_framePayloadPos = payloadPos;
    m_framePos = framePos;
}

void CLogicData::GetFramePos(int64_t& payloadOut, int64_t& frameOut) const
{
    payloadOut = m_framePayloadPos + m_base;
    frameOut = m_framePos + m_base;
}

void CLogicData::GetRemainData(const uint8_t*& data, int& length) const
{
    if (!m_saved) {
        data = m_staging.Data();
        length = 0;
        return;
    }
    const int keepStart = m_carryStart + m_keepFrom;
    data = m_carry.Data() + keepStart;
    length = m_carry.Size() - keepStart;
}

void CLogicData::Reset()
{
    m_carry.Clear();
    m_staging.Clear();
    m_carryStart = m_carryEnd = 0;
    m_saved = false;
    m_keepFrom = 0;
    m_base = 0;
    m_remainPos = 0;
    m_framePayloadPos = 0;
    m_framePos = 0;
    m_input = nullptr;
    m_inputLength = 0;
    m_hasInput = false;
    m_keepOld = false;
}

CFSDataList::~CFSDataList()
{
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
        m_free[best] = m_free.back();
        m_free.pop_back();
        m_freeBytes -= b.capacity;
        if (capacity) *capacity = b.capacity;
        return b.data;
    }
    // New blocks in whole KiB, so that they serve frames of a similar size later.
    const int64_t rounded = (static_cast<int64_t>(minimum) + 1023) / 1024 * 1024;
    const int size = rounded > 0x7FFFFFFF ? minimum : static_cast<int>(rounded);
    uint8_t* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (p && capacity) *capacity = size;
    return p;
}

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
        bool keep = m_free.size() < kKeepBlocks && m_freeBytes + b.capacity <= kKeepBytes;
        if (keep) {
            try {
                m_free.push_back(b);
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
