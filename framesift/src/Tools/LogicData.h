// The logical byte stream every stream analyzer reads: bytes carried over from earlier
// input blocks followed by the caller's current block, which is not copied unless a
// read crosses the boundary or bytes are kept for the next block.
#pragma once

#include <cstdint>
#include <cstddef>
#include <list>
#include <vector>

#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CLogicData {
public:
    CLogicData() = default;
    ~CLogicData() = default;
    CLogicData(const CLogicData&) = delete;
    CLogicData& operator=(const CLogicData&) = delete;

    int Init(int size = 0);
    // Commits what SaveRemain kept, then takes (data, length) as the current block.
    int SetInputData(const void* data, int length);
    int Commit();
    int Size() const { return CarryLength() + m_inputLength; }
    uint8_t GetByte(int pos) const;
    // `length` contiguous bytes at `pos` (joined across the carry/input boundary when
    // needed); null when the range is not inside the stream.
    uint8_t* GetData(int pos, int length);
    bool ReadU16BE(int pos, uint16_t& out);
    // Copies `length` bytes at `pos` out without changing the stream (no join); false when
    // the range is not inside the stream.
    bool CopyOut(int pos, int length, uint8_t* out) const;
    // True when the `length` bytes at `pos` lie in bytes carried over from earlier blocks:
    // storage this object owns, which a reader may change in place once it has consumed
    // them. False for any byte of the caller's current block, which is never written.
    bool Owned(int pos, int length) const
    {
        return m_hasInput && ValidRange(pos, length) && pos + length <= CarryLength();
    }
    // Keeps the bytes from `pos` to the end for the next block.
    int SaveRemain(int pos);
    // Keeps nothing: every byte of the current block is consumed.
    int ConsumeAll();
    void SetFramePos(int64_t payloadPos, int64_t framePos);
    void GetFramePos(int64_t& payloadOut, int64_t& frameOut) const;
    void GetRemainData(const uint8_t*& data, int& length) const;
    void Reset();
    // What the stream can hold without growing: the carry buffer's capacity plus the
    // current input block.
    int64_t HoldCapacity() const { return static_cast<int64_t>(m_carry.Capacity() - m_carryStart) + m_inputLength; }
    int64_t Base() const { return m_base; }

    bool ValidPos(int pos) const { return pos >= 0 && pos < Size(); }
    bool ValidEnd(int end) const { return end >= 0 && end <= Size(); }
    bool ValidRange(int pos, int length) const
    {
        return ValidPos(pos) && length >= 0 && ValidEnd(length) &&
               static_cast<int64_t>(pos) + length <= Size();
    }

private:
    int CarryLength() const { return m_carryEnd - m_carryStart; }
    uint8_t* CarryData() const { return m_carry.Data() + m_carryStart; }
    void DropPendingSave();

    bool m_keepOld = false;
    const uint8_t* m_input = nullptr;
    int m_inputLength = 0;
    bool m_hasInput = false;
    // Carried bytes are m_carry[m_carryStart, m_carryEnd). SaveRemain appends the kept input
    // bytes behind m_carryEnd without changing the logical stream; Commit then drops what
    // lies before the kept bytes, so a frame that waits for more input is not copied again
    // with every block.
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

// A list of owned byte copies, freed together.
// Blocks handed out until FreeAll. Freed blocks are kept (up to kKeepBlocks of them, and
// kKeepBytes in all) and handed out again, so that a stream's frames need no allocation each.
class CFSDataList {
public:
    CFSDataList() = default;
    ~CFSDataList();
    CFSDataList(const CFSDataList&) = delete;
    CFSDataList& operator=(const CFSDataList&) = delete;
    uint8_t* AddCopy(const void* data, int length);
    // A block of `length` bytes the caller fills; null when length <= 0 or out of memory.
    uint8_t* Add(int length);
    // Takes over `block` (capacity bytes, from malloc) as one of the blocks handed out.
    bool Adopt(uint8_t* block, int capacity);
    // A kept free block of at least `minimum` bytes (or a new one) that the caller owns
    // from now on, with its capacity; null when out of memory.
    uint8_t* TakeFree(int minimum, int* capacity);
    void FreeAll();
    size_t Count() const { return m_items.size(); }

    static constexpr size_t kKeepBlocks = 64;
    static constexpr int64_t kKeepBytes = 16 << 20;

private:
    struct Block {
        uint8_t* data;
        int capacity;
    };
    std::vector<Block> m_items;
    std::vector<Block> m_free;
    int64_t m_freeBytes = 0;
};

} // namespace FrameSift
} // namespace Tarvo
