// A growable byte buffer. One owner uses it at a time.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Memory {

class INFRACORE_EXPORT CBuffer {
public:
    CBuffer();
    ~CBuffer();

    // Appends the bytes; returns the length, or 0 when memory runs out (nothing changes).
    unsigned int putBuffer(const void* data, unsigned int length);
    // The data, or null when there is no block or the size is 0.
    unsigned char* getBuffer() const;
    unsigned int size() const;
    unsigned int capacity() const;
    // Sets the size (growing when needed, data kept); false when memory runs out.
    bool resize(unsigned int size);
    // Room for at least size bytes; the size is unchanged.
    bool reserve(unsigned int size);
    // Growth granularity: the capacity grows in multiples of step (0: exactly as needed).
    bool setIncreasedSize(unsigned int step);
    // Frees the block; the buffer is empty again.
    void reset();

private:
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;
    struct Block;
    // A block with room for capacity bytes, or null (also above 4 GiB).
    static Block* allocate(unsigned long long capacity);
    Block* m_block;
};

} // namespace Memory
} // namespace Tarvo
