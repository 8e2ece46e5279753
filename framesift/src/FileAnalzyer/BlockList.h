// An append-only list kept in blocks of 2^Shift elements that never move once allocated:
// adding never copies what is stored. A large block gets its pages when it is made (one
// call instead of a fault per page as it fills). For trivially copyable elements.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

#include "memory/CPageBuffer.h"

namespace Tarvo {
namespace FrameSift {

template <typename T, unsigned Shift>
class CBlockList {
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied as bytes");
    static_assert(alignof(T) <= Tarvo::Memory::CPageBuffer::kPage, "blocks start on a page");

public:
    static constexpr size_t kBlock = size_t{1} << Shift;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t i) { return Block(i >> Shift)[i & (kBlock - 1)]; }
    const T& operator[](size_t i) const { return Block(i >> Shift)[i & (kBlock - 1)]; }

    // False when memory ran out (nothing added).
    bool push_back(const T& v)
    {
        if ((m_size & (kBlock - 1)) == 0 && (m_size >> Shift) == m_blocks.size()) {
            try {
                m_blocks.reserve(m_blocks.size() + 1);
            } catch (...) {
                return false;
            }
            // Left uninitialised: each element is written before it is read.
            Tarvo::Memory::CPageBuffer block;
            if (!block.resize(kBlock * sizeof(T))) return false;
            m_blocks.push_back(std::move(block));
        }
        (*this)[m_size++] = v;
        return true;
    }

    // Drops the last element (its block stays for the next).
    void pop_back()
    {
        if (m_size > 0) --m_size;
    }

    // Bytes allocated for the elements and the block table.
    size_t MemoryBytes() const
    {
        return m_blocks.size() * kBlock * sizeof(T) + m_blocks.capacity() * sizeof(Tarvo::Memory::CPageBuffer);
    }

private:
    T* Block(size_t b) const { return reinterpret_cast<T*>(m_blocks[b].data()); }

    std::vector<Tarvo::Memory::CPageBuffer> m_blocks;
    size_t m_size = 0;
};

} // namespace FrameSift
} // namespace Tarvo
