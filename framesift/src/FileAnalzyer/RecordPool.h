// Records that recur, each kept once: Intern gives the number of an equal record already
// kept (compared byte for byte) or keeps a new one. A few recently used numbers are tried
// first; the rest are found by a hash of the bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "FileAnalzyer/BlockList.h"

namespace Tarvo {
namespace FrameSift {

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
