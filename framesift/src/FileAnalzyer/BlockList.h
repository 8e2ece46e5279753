// An append-only list kept in blocks of 2^Shift elements that never move once allocated:
// adding never copies what is stored, and a block's pages are touched only as it fills.
// For trivially copyable elements.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace Tarvo {
namespace FrameSift {

template <typename T, unsigned Shift>
class CBlockList {
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied as bytes");

public:
    static constexpr size_t kBlock = size_t{1} << Shift;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t i) { return m_blocks[i >> Shift][i & (kBlock - 1)]; }
    const T& operator[](size_t i) const { return m_blocks[i >> Shift][i & (kBlock - 1)]; }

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
            T* block = new (std::nothrow) T[kBlock];
            if (!block) return false;
            m_blocks.emplace_back(block);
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
        return m_blocks.size() * kBlock * sizeof(T) + m_blocks.capacity() * sizeof(std::unique_ptr<T[]>);
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    size_t m_size = 0;
};

} // namespace FrameSift
} // namespace Tarvo
