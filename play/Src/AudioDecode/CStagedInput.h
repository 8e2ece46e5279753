// Input that a codec library left untaken because the output was full: kept and given
// again, ahead of the next payload.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace klplay {

class CStagedInput {
public:
    // More than this many untaken bytes means the library makes no progress: the oldest
    // are dropped.
    static constexpr size_t kLimit = 1 << 20;

    // Calls take(data, length) -> bytes taken (negative: failure, nothing kept) on the staged
    // bytes followed by the payload; returns take's result.
    template <class Take> int Feed(const uint8_t* data, uint32_t length, Take take)
    {
        if (m_bytes.empty()) {
            const int used = take(data, int(length));
            if (used >= 0 && uint32_t(used) < length) {
                Keep(data + used, length - uint32_t(used));
            }
            return used;
        }
        Keep(data, length);
        const int used = take(m_bytes.data(), int(m_bytes.size()));
        if (used < 0) {
            m_bytes.clear();
        } else {
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + std::min<size_t>(size_t(used), m_bytes.size()));
        }
        return used;
    }

    void Clear() { m_bytes.clear(); }
    size_t Size() const { return m_bytes.size(); }

private:
    void Keep(const uint8_t* data, size_t length)
    {
        if (data == nullptr || length == 0) {
            return;
        }
        if (length >= kLimit) {
            m_bytes.assign(data + (length - kLimit), data + length);
            return;
        }
        if (m_bytes.size() + length > kLimit) {
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + (m_bytes.size() + length - kLimit));
        }
        m_bytes.insert(m_bytes.end(), data, data + length);
    }

    std::vector<uint8_t> m_bytes;
};

} // namespace klplay
