// Bounds-checked little-endian reader over (data, size, position) for the metadata
// parser. A read that does not fit fails, moves nothing and leaves its target unchanged.
#pragma once

#include "utils/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Tarvo {
namespace FrameSift {

class CIVSByteReader {
public:
    CIVSByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}

    size_t Size() const { return m_size; }
    size_t Position() const { return m_pos; }
    size_t Remaining() const { return m_size - m_pos; }
    const uint8_t* Current() const { return m_data + m_pos; }

    bool Skip(size_t n)
    {
        if (n > Remaining()) return false;
        m_pos += n;
        return true;
    }
    // Moves to the end of the data.
    void SkipAll() { m_pos = m_size; }

    template <typename T>
    bool Read(T& v)
    {
        return ReadLE(v);
    }
    bool ReadU8(uint8_t& v) { return ReadLE(v); }
    bool ReadU16(uint16_t& v) { return ReadLE(v); }
    bool ReadI16(int16_t& v) { return ReadLE(v); }
    bool ReadU32(uint32_t& v) { return ReadLE(v); }
    bool ReadI32(int32_t& v) { return ReadLE(v); }
    bool ReadBytes(void* out, size_t n)
    {
        if (n > Remaining()) return false;
        if (n) std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    // A reader over the next n bytes; this one moves past them. Empty reader when they do
    // not fit (and this one does not move).
    bool Sub(size_t n, CIVSByteReader& out)
    {
        if (n > Remaining()) return false;
        out = CIVSByteReader(m_data + m_pos, n);
        m_pos += n;
        return true;
    }

private:
    template <typename T>
    bool ReadLE(T& v)
    {
        if (sizeof(T) > Remaining()) return false;
        using U = std::make_unsigned_t<T>;
        U u = 0;
        for (size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>(u | (static_cast<U>(m_data[m_pos + i]) << (8 * i)));
        v = static_cast<T>(u);
        m_pos += sizeof(T);
        return true;
    }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
};

} // namespace FrameSift
} // namespace Tarvo

// Reads a value of `type` into a (possibly packed) record field; a read that does not fit
// leaves the field as it is and yields false.
#define IVS_READ(reader, type, field)                                                          \
    [&]() -> bool {                                                                            \
        type ivsValue_{};                                                                      \
        if (!(reader).Read(ivsValue_)) return false;                                           \
        (field) = ivsValue_;                                                                   \
        return true;                                                                           \
    }()
