/*
 * Takes little-endian integers off the front of a byte range; a read or skip that does not fit
 * leaves the position unchanged.
 */
#include "StreamAnalzyer/MPEG-2/ByteReader.h"

namespace Tarvo {
namespace FrameSift {

// A null out still consumes the byte; ReadU16 does the same with two.
bool CByteReader::ReadU8(uint8_t* out)
{
    if (Remaining() < 1) return false;
    if (out) *out = m_data[m_pos];
    ++m_pos;
    return true;
}

bool CByteReader::ReadU16(uint16_t* out)
{
    if (Remaining() < 2) return false;
    if (out) *out = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return true;
}

uint32_t CByteReader::ReadU24()
{
    // Three zero bytes also give 0; Position() tells the cases apart.
    if (Remaining() < 3) return 0;
    const uint32_t v = static_cast<uint32_t>(m_data[m_pos]) | (static_cast<uint32_t>(m_data[m_pos + 1]) << 8) |
                       (static_cast<uint32_t>(m_data[m_pos + 2]) << 16);
    m_pos += 3;
    return v;
}

bool CByteReader::Skip(int n)
{
    if (n < 0 || Remaining() < n) return false;
    m_pos += n;
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
