// The storage behind a logical byte stream. Positions and lengths are logical offsets
// counted from the first byte the buffer currently holds.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameSift {

class IBufferBase {
public:
    virtual ~IBufferBase() = default;
    // Reserves the internal storage; the argument is not used by byte buffers.
    virtual int Init(int arg) = 0;
    // Packet input, copy-out and packet lists belong to packet buffers; byte buffers
    // answer -1.
    virtual int InputPacket(const void* packet) = 0;
    // Commits what SaveRemain kept, then takes (data, length) as the current block.
    virtual int SetInputData(const void* data, int length) = 0;
    virtual int CopyData(int pos, int length, void* packet) = 0;
    // `length` contiguous bytes at `pos`; null when the range is not inside the stream.
    virtual uint8_t* GetData(int pos, int length) = 0;
    virtual int GetPackets(int pos, int length, void* packets) = 0;
    virtual int Size() const = 0;
    // What the stream holds without growing.
    virtual int64_t Capacity() const = 0;
    virtual uint8_t GetByte(int pos) const = 0;
    virtual uint8_t GetByteAt(int pos) const = 0;
    virtual int SaveRemainAt(int pos) = 0;
    virtual int Clear() = 0;
    virtual int CommitRemain() = 0;
    // Keeps the bytes from `pos` to the end for the next block.
    virtual int SaveRemain(int pos) = 0;
    virtual bool IsValidPos(int pos) const = 0;
    virtual bool IsValidLen(int length) const = 0;
    virtual bool IsValidRange(int pos, int length) const = 0;
    virtual int GetRemain(const uint8_t** data, int* length) const = 0;
    virtual int SetFramePos(int64_t payloadPos, int64_t framePos) = 0;
    // The recorded positions plus the bytes consumed so far: absolute stream offsets.
    virtual int GetFramePos(int64_t* payloadOut, int64_t* frameOut) const = 0;

    // What the analyzers of this suite read besides: copies without joining, whether a
    // range lies in storage the buffer owns, consuming everything, and the count of
    // bytes consumed before the first byte held.
    virtual bool CopyOut(int pos, int length, uint8_t* out) const = 0;
    virtual bool Owned(int pos, int length) const = 0;
    virtual int ConsumeAll() = 0;
    virtual int64_t Consumed() const = 0;
    // The bytes from `pos` that lie in one piece of storage (up to the end of the carried
    // bytes or of the current block): their start in `data` and their count; 0 (and null)
    // when `pos` is not inside the stream. Nothing is joined or moved.
    virtual int Span(int pos, const uint8_t** data) const = 0;
};

} // namespace FrameSift
} // namespace Tarvo
