// The index's allocator: an append-only list kept in blocks of 2^Shift elements that never
// move once allocated, and over it a pool that keeps each recurring record once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "memory/CPageBuffer.h"

namespace Tarvo {
namespace FrameSift {

// Adding never copies what is stored. A large block gets its pages when it is made (one
// call instead of a fault per page as it fills). For trivially copyable elements.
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

// Records that recur, each kept once: Intern gives the number of an equal record already
// kept (compared byte for byte) or keeps a new one. A few recently used numbers are tried
// first; the rest are found by a hash of the bytes.
template <typename T, unsigned Shift>
class CRecordPool {
    static_assert(std::is_trivially_copyable_v<T>, "records are compared as bytes");

public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // The record's number, or kNone when memory ran out.
    uint32_t Intern(const T& v)
    {
        for (uint32_t id : m_recent)
            if (id != kNone && std::memcmp(&m_items[id], &v, sizeof v) == 0) return id;
        const uint64_t h = Hash(v);
        uint32_t id = kNone;
        try {
            auto range = m_byHash.equal_range(h);
            for (auto it = range.first; it != range.second; ++it)
                if (std::memcmp(&m_items[it->second], &v, sizeof v) == 0) {
                    id = it->second;
                    break;
                }
            if (id == kNone) {
                if (m_items.size() >= kNone) return kNone;
                id = static_cast<uint32_t>(m_items.size());
                if (!m_items.push_back(v)) return kNone;
                // Kept even when the hash entry cannot be added: it is then only not found again.
                m_byHash.emplace(h, id);
            }
        } catch (...) {
            if (id == kNone) return kNone;
        }
        m_recent[m_next] = id;
        m_next = (m_next + 1) % kRecent;
        return id;
    }

    const T& operator[](uint32_t id) const { return m_items[id]; }
    size_t size() const { return m_items.size(); }

    size_t MemoryBytes() const
    {
        // A hash node holds the pair and a link; the table a bucket pointer per bucket.
        return m_items.MemoryBytes() + m_byHash.size() * (sizeof(std::pair<uint64_t, uint32_t>) + 2 * sizeof(void*)) +
               m_byHash.bucket_count() * sizeof(void*);
    }

private:
    static constexpr unsigned kRecent = 4;

    static uint64_t Hash(const T& v)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(&v);
        uint64_t h = 0x9E3779B97F4A7C15ull ^ sizeof v;
        size_t i = 0;
        for (; i + 8 <= sizeof v; i += 8) {
            uint64_t w;
            std::memcpy(&w, b + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        for (; i < sizeof v; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
        return h;
    }

    CBlockList<T, Shift> m_items;
    std::unordered_multimap<uint64_t, uint32_t> m_byHash;
    uint32_t m_recent[kRecent] = {kNone, kNone, kNone, kNone};
    unsigned m_next = 0;
};

} // namespace FrameSift
} // namespace Tarvo
