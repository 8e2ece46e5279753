/*
 * Presents two pieces of storage, the owned carry and the caller's block behind it, as one stream
 * with positions counted from the first byte held. For each block the owner calls SetInputData,
 * reads, and ends with SaveRemain or ConsumeAll; the following SetInputData commits that choice,
 * drops the consumed bytes and adds their number to m_base. A save is only pending until that
 * commit, and a GetData call that has to join the two pieces cancels it, so saving belongs after
 * the last read.
 */
#include "Tools/LogicBuffer.h"

#include <cstring>

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

int CLogicBuffer::Init(int)
{
    int rc = m_carry.Init(16384);
    if (rc != FS_OK) return rc;
    return m_staging.Init(16384);
}

// SetInputData calls this itself. A second call with no save in between finds m_saved false and
// empties the carry, including the bytes kept before.
int CLogicBuffer::CommitRemain()
{
    // Storage retired by joins of the last block is freed here: the records of the last
    // block are no longer valid.
    if (m_saved) {
        // With 150 bytes in the carry and keepStart 100, the 50 kept bytes move to the front; with
        // keepStart 10 the 140 kept bytes stay in place and only m_carryStart changes.
        const int keepStart = m_carryStart + m_keepFrom;
        const int keepLength = m_carry.Size() - keepStart;
        if (keepStart >= keepLength) {
            // Cheap to move to the front (no more than what was consumed).
            m_carry.Consume(keepStart);
            m_carryStart = 0;
        } else {
            m_carryStart = keepStart;
        }
        // From here on the bytes that SaveRemain appended belong to the logical stream.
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
    return FS_OK;
}

int CLogicBuffer::SetInputData(const void* data, int length)
{
    if (!data || length < 0) return FS_ERR_NO_MEMORY;
    if (CommitRemain() != FS_OK) return FS_ERR_NO_MEMORY;
    // The block is only referenced, so it must stay readable while it is current. The previous one
    // is no longer needed, since SaveRemain copied what is kept of it.
    m_input = static_cast<const uint8_t*>(data);
    m_inputLength = length;
    m_hasInput = true;
    return FS_OK;
}

void CLogicBuffer::DropPendingSave()
{
    if (!m_saved) return;
    // Forget the bytes SaveRemain appended; the logical stream is unchanged.
    if (m_carry.Size() > m_carryEnd) m_carry.Truncate(m_carryEnd);
    m_saved = false;
    m_keepFrom = 0;
    m_remainPos = 0;
}

uint8_t* CLogicBuffer::GetData(int pos, int length)
{
    if (!m_hasInput || !IsValidRange(pos, length)) return nullptr;
    const int c = CarryLength();
    if (pos + length <= c) return CarryData() + pos;
    if (pos >= c) return const_cast<uint8_t*>(m_input) + (pos - c);
    // The range straddles the boundary: move the needed input bytes behind the carry.
    // Pointers handed out earlier for this block stay readable until the next block.
    DropPendingSave();
    // With 10 carried bytes, GetData(8, 6) moves 4: the carry grows to 14 and the input starts 4
    // bytes later, so positions and Size() stay the same.
    const int move = pos + length - c;
    if (m_carry.Append(m_input, move, true) != FS_OK) return nullptr;
    m_carryEnd += move;
    m_input += move;
    m_inputLength -= move;
    return CarryData() + pos;
}

bool CLogicBuffer::CopyOut(int pos, int length, uint8_t* out) const
{
    if (!m_hasInput || !out || !IsValidRange(pos, length)) return false;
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

// A caller walks the stream by adding the returned count to pos, which takes at most two steps:
// the carry, then the input.
int CLogicBuffer::Span(int pos, const uint8_t** data) const
{
    if (!data) return 0;
    *data = nullptr;
    if (!m_hasInput || !IsValidPos(pos)) return 0;
    const int c = CarryLength();
    if (pos < c) {
        *data = CarryData() + pos;
        return c - pos;
    }
    *data = m_input + (pos - c);
    return m_inputLength - (pos - c);
}

int CLogicBuffer::SaveRemain(int pos)
{
    if (!m_hasInput) return FS_ERR_NO_MEMORY;
    // Size() itself is not a valid position, so keeping nothing goes through ConsumeAll.
    if (!IsValidPos(pos)) return FS_ERR_PARAM;
    DropPendingSave();
    const int c = CarryLength();
    // With 10 carried and 100 input bytes, pos 30 appends the last 80 input bytes and keeps from
    // carry offset 10; pos 4 appends all 100 and keeps 106 bytes from offset 4.
    const int from = pos > c ? pos - c : 0;
    // Records handed out from the carry during this block stay readable.
    if (m_inputLength - from > 0 && m_carry.Append(m_input + from, m_inputLength - from, true) != FS_OK) {
        m_carry.Truncate(m_carryEnd);
        return FS_ERR_NO_MEMORY;
    }
    m_keepFrom = pos < c ? pos : c;
    m_saved = true;
    m_remainPos = pos;
    return FS_OK;
}

int CLogicBuffer::ConsumeAll()
{
    if (!m_hasInput) return FS_ERR_NO_MEMORY;
    DropPendingSave();
    // Points behind the last carried byte, so the commit keeps nothing, while m_remainPos makes
    // m_base advance by the full size.
    m_keepFrom = CarryLength();
    m_saved = true;
    m_remainPos = Size();
    return FS_OK;
}

int CLogicBuffer::SetFramePos(int64_t payloadPos, int64_t framePos)
{
    m_framePayloadPos = payloadPos;
    m_framePos = framePos;
    return FS_OK;
}

int CLogicBuffer::GetFramePos(int64_t* payloadOut, int64_t* frameOut) const
{
    // The stored positions are relative to the first byte held, so they must be read before the
    // next commit moves m_base.
    if (payloadOut) *payloadOut = m_framePayloadPos + m_base;
    if (frameOut) *frameOut = m_framePos + m_base;
    return FS_OK;
}

int CLogicBuffer::GetRemain(const uint8_t** data, int* length) const
{
    if (!data || !length) return FS_ERR_PARAM;
    if (!m_saved) {
        *data = m_staging.Data();
        *length = 0;
        return FS_OK;
    }
    const int keepStart = m_carryStart + m_keepFrom;
    *data = m_carry.Data() + keepStart;
    *length = m_carry.Size() - keepStart;
    return FS_OK;
}

int CLogicBuffer::Clear()
{
    m_carry.Clear();
    m_staging.Clear();
    m_carryStart = m_carryEnd = 0;
    m_saved = false;
    m_keepFrom = 0;
    // Positions count from zero again, and with m_hasInput false reads fail until the next
    // SetInputData.
    m_base = 0;
    m_remainPos = 0;
    m_framePayloadPos = 0;
    m_framePos = 0;
    m_input = nullptr;
    m_inputLength = 0;
    m_hasInput = false;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
