// Growable byte buffer of the stream parser.
#pragma once

#include <cstdint>
#include <vector>


namespace Tarvo {
namespace FrameSift {

class CFSBuffer {
public:
    CFSBuffer() = default;
    ~CFSBuffer();
    CFSBuffer(const CFSBuffer&) = delete;
    CFSBuffer& operator=(const CFSBuffer&) = delete;

    // Empties the buffer; keeps the storage when it is already large enough, otherwise
    // replaces it by a zero-filled one of `capacity` bytes. 13 when allocation fails.
    int Init(int capacity);
    // Copies without growing: 6 null data, 12 no room, 13 no storage.
    int AppendRaw(const void* data, int length);
    // Doubles the capacity up to 256000 bytes, then adds half of it (at least 64 KiB);
    // `keepOld` keeps the previous storage readable until Clear, so pointers handed out
    // earlier stay valid.
    int Grow(bool keepOld);
    // Grows (in the steps of Grow, with one copy) until `want` bytes fit.
    int Reserve(int64_t want, bool keepOld);
    // Appends, growing as needed: 6 null data, 13 when growing fails.
    int Append(const void* data, int length, bool keepOld = false);
    // Empties the buffer and frees retired storage; capacity kept.
    void Clear();
    // Drops the first `count` bytes, moving the rest to the front.
    void Consume(int count);
    // Shortens the used length to `length` (no effect when already shorter).
    void Truncate(int length)
    {
        if (length >= 0 && length < m_used) m_used = length;
    }
    // Frees storage retired by keep-old growth; the bytes stay.
    void ReleaseRetired();
    // Gives the storage (from malloc) and its capacity away; the buffer is left empty with
    // none. Retired storage is freed.
    uint8_t* Detach(int* capacity);
    // Takes `data` (capacity bytes, from malloc) as its empty storage, freeing its own.
    void Attach(uint8_t* data, int capacity);

    uint8_t* Data() const { return m_data; }
    int Size() const { return m_used; }
    int Capacity() const { return m_capacity; }

private:
    uint8_t* m_data = nullptr;
    // Storage retired by growth while keep-old was asked; freed by Clear and Init.
    std::vector<uint8_t*> m_retired;
    int m_capacity = 0;
    int m_used = 0;
};

} // namespace FrameSift
} // namespace Tarvo
