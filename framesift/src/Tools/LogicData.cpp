#include "framesift/LogicData.h"

#include <cstdlib>
#include <cstring>

#include "framesift/FSError.h"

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
    m_carry.Clear();
    if (m_staging.Size() > 0 && m_carry.Append(m_staging.Data(), m_staging.Size()) != FS_OK)
        return FS_ERR_NO_MEMORY;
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
    const int c = m_carry.Size();
    return pos < c ? m_carry.Data()[pos] : m_input[pos - c];
}

uint8_t* CLogicData::GetData(int pos, int length)
{
    if (!m_hasInput || !ValidRange(pos, length)) return nullptr;
    const int c = m_carry.Size();
    if (pos + length <= c) return m_carry.Data() + pos;
    if (pos >= c) return const_cast<uint8_t*>(m_input) + (pos - c);
    // The range straddles the boundary: move the needed input bytes behind the carry.
    const int move = pos + length - c;
    if (m_carry.Capacity() < pos + length) m_keepOld = true;
    if (m_carry.Append(m_input, move, m_keepOld) != FS_OK) return nullptr;
    m_input += move;
    m_inputLength -= move;
    return m_carry.Data() + pos;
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
    const int c = m_carry.Size();
    if (pos < c && m_staging.Append(m_carry.Data() + pos, c - pos) != FS_OK) return FS_ERR_NO_MEMORY;
    const int from = pos > c ? pos - c : 0;
    if (m_inputLength - from > 0 && m_staging.Append(m_input + from, m_inputLength - from) != FS_OK)
        return FS_ERR_NO_MEMORY;
    m_remainPos = pos;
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
    data = m_staging.Data();
    length = m_staging.Size();
}

void CLogicData::Reset()
{
    m_carry.Clear();
    m_staging.Clear();
    m_base = 0;
    m_remainPos = 0;
    m_framePayloadPos = 0;
    m_framePos = 0;
    m_input = nullptr;
    m_inputLength = 0;
    m_hasInput = false;
    m_keepOld = false;
}

CFSDataList::~CFSDataList() { FreeAll(); }

uint8_t* CFSDataList::AddCopy(const void* data, int length)
{
    if (!data || length <= 0) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (!p) return nullptr;
    std::memcpy(p, data, static_cast<size_t>(length));
    try {
        m_items.push_back(p);
    } catch (...) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void CFSDataList::FreeAll()
{
    for (uint8_t* p : m_items) std::free(p);
    m_items.clear();
}

} // namespace FrameSift
} // namespace Tarvo
