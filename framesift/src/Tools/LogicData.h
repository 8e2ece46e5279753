// The logical byte stream every stream analyzer reads. It holds no bytes itself: the
// buffer behind IBufferBase (a CLogicBuffer, made on the first input) does, and every
// operation is forwarded to it. Without a buffer reads give 0 or null and the other
// operations -1.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <vector>

#include "Tools/BufferBase.h"

namespace Tarvo {
namespace FrameSift {

class CLogicData {
public:
    CLogicData();
    ~CLogicData();
    CLogicData(const CLogicData&) = delete;
    CLogicData& operator=(const CLogicData&) = delete;

    // Makes and reserves the buffer when there is none yet.
    int Init(int size = 0);
    // Commits what SaveRemain kept, then takes (data, length) as the current block; -1
    // when the buffer cannot be made.
    int SetInputData(const void* data, int length);
    int Commit() { return m_buffer ? m_buffer->CommitRemain() : -1; }
    int Size() const { return m_buffer ? m_buffer->Size() : 0; }
    uint8_t GetByte(int pos) const { return m_buffer ? m_buffer->GetByte(pos) : 0; }
    // `length` contiguous bytes at `pos` (joined across the carry/input boundary when
    // needed); null when the range is not inside the stream.
    uint8_t* GetData(int pos, int length) { return m_buffer ? m_buffer->GetData(pos, length) : nullptr; }
    bool ReadU16BE(int pos, uint16_t& out);
    // The bytes from `pos` that lie in one piece of storage, without joining (see
    // IBufferBase::Span); 0 when `pos` is not inside the stream.
    int Span(int pos, const uint8_t** data) const
    {
        if (data) *data = nullptr;
        return m_buffer ? m_buffer->Span(pos, data) : 0;
    }
    // The first position c >= from where 00 00 01 begins with c + 3 <= end (and end <= Size());
    // -1 when none. Read piece by piece, nothing joined.
    int FindStartCode(int from, int end) const;
    // Copies `length` bytes at `pos` out without changing the stream (no join); false when
    // the range is not inside the stream.
    bool CopyOut(int pos, int length, uint8_t* out) const
    {
        return m_buffer && m_buffer->CopyOut(pos, length, out);
    }
    // True when the `length` bytes at `pos` lie in bytes carried over from earlier blocks:
    // storage the buffer owns, which a reader may change in place once it has consumed
    // them. False for any byte of the caller's current block, which is never written.
    bool Owned(int pos, int length) const { return m_buffer && m_buffer->Owned(pos, length); }
    // Keeps the bytes from `pos` to the end for the next block.
    int SaveRemain(int pos) { return m_buffer ? m_buffer->SaveRemain(pos) : -1; }
    // Keeps nothing: every byte of the current block is consumed.
    int ConsumeAll() { return m_buffer ? m_buffer->ConsumeAll() : -1; }
    void SetFramePos(int64_t payloadPos, int64_t framePos)
    {
        if (m_buffer) m_buffer->SetFramePos(payloadPos, framePos);
    }
    void GetFramePos(int64_t& payloadOut, int64_t& frameOut) const;
    void GetRemainData(const uint8_t*& data, int& length) const;
    // Empties the buffer for reuse.
    void Reset()
    {
        if (m_buffer) m_buffer->Clear();
    }
    // What the stream can hold without growing: the carry buffer's capacity plus the
    // current input block.
    int64_t HoldCapacity() const { return m_buffer ? m_buffer->Capacity() : 0; }
    // Bytes consumed before the first byte held.
    int64_t Base() const { return m_buffer ? m_buffer->Consumed() : 0; }
    bool HasBuffer() const { return m_buffer != nullptr; }

    bool ValidPos(int pos) const { return m_buffer && m_buffer->IsValidPos(pos); }
    bool ValidEnd(int end) const { return end >= 0 && end <= Size(); }
    bool ValidRange(int pos, int length) const { return m_buffer && m_buffer->IsValidRange(pos, length); }

private:
    bool MakeBuffer();

    std::unique_ptr<IBufferBase> m_buffer;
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
