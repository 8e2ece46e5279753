// The byte buffer of a logical stream: bytes carried over from earlier input blocks
// followed by the caller's current block, which is not copied unless a read crosses the
// boundary or bytes are kept for the next block.
#pragma once

#include "Tools/BufferBase.h"
#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CLogicBuffer final : public IBufferBase {
public:
    CLogicBuffer() = default;
    ~CLogicBuffer() override = default;
    CLogicBuffer(const CLogicBuffer&) = delete;
    CLogicBuffer& operator=(const CLogicBuffer&) = delete;

    int Init(int arg) override;
    int InputPacket(const void*) override { return -1; }
    int SetInputData(const void* data, int length) override;
    int CopyData(int, int, void*) override { return -1; }
    uint8_t* GetData(int pos, int length) override;
    int GetPackets(int, int, void*) override { return -1; }
    int Size() const override { return CarryLength() + m_inputLength; }
    int64_t Capacity() const override
    {
        return static_cast<int64_t>(m_carry.Capacity() - m_carryStart) + m_inputLength;
    }
    uint8_t GetByte(int pos) const override
    {
        if (!m_hasInput || !IsValidPos(pos)) return 0;
        const int c = CarryLength();
        return pos < c ? CarryData()[pos] : m_input[pos - c];
    }
    uint8_t GetByteAt(int pos) const override { return GetByte(pos); }
    int SaveRemainAt(int pos) override { return SaveRemain(pos); }
    int Clear() override;
    int CommitRemain() override;
    int SaveRemain(int pos) override;
    bool IsValidPos(int pos) const override { return pos >= 0 && pos < Size(); }
    bool IsValidLen(int length) const override { return length >= 0 && length <= Size(); }
    bool IsValidRange(int pos, int length) const override
    {
        return IsValidPos(pos) && IsValidLen(length) && static_cast<int64_t>(pos) + length <= Size();
    }
    int GetRemain(const uint8_t** data, int* length) const override;
    int SetFramePos(int64_t payloadPos, int64_t framePos) override;
    int GetFramePos(int64_t* payloadOut, int64_t* frameOut) const override;

    bool CopyOut(int pos, int length, uint8_t* out) const override;
    bool Owned(int pos, int length) const override
    {
        return m_hasInput && IsValidRange(pos, length) && pos + length <= CarryLength();
    }
    int ConsumeAll() override;
    int64_t Consumed() const override { return m_base; }
    int Span(int pos, const uint8_t** data) const override;

private:
    int CarryLength() const { return m_carryEnd - m_carryStart; }
    uint8_t* CarryData() const { return m_carry.Data() + m_carryStart; }
    void DropPendingSave();

    const uint8_t* m_input = nullptr;
    int m_inputLength = 0;
    bool m_hasInput = false;
    // Carried bytes are m_carry[m_carryStart, m_carryEnd). SaveRemain appends the kept input
    // bytes behind m_carryEnd without changing the logical stream; CommitRemain then drops
    // what lies before the kept bytes, so a frame that waits for more input is not copied
    // again with every block.
    CFSBuffer m_carry;
    CFSBuffer m_staging;
    int m_carryStart = 0;
    int m_carryEnd = 0;
    bool m_saved = false;
    int m_keepFrom = 0;  // carry offset (from m_carryStart) where the kept bytes begin
    int m_remainPos = 0;
    int64_t m_framePayloadPos = 0;
    int64_t m_framePos = 0;
    int64_t m_base = 0;
};

} // namespace FrameSift
} // namespace Tarvo
