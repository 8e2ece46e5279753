/*
 * Decodes little-endian ASF fields of variable width for the packet parsers.
 */
#include "FileAnalzyer/ASF/DataPacketsParserBase.h"

namespace Tarvo {
namespace FrameSift {

bool CDataPacketsParserBase::ReadTyped(const uint8_t* p, size_t n, size_t& pos, int type, uint32_t& value)
{
    const size_t size = TypedSize(type);
    // On failure `pos` and `value` keep their old contents.
    if (pos + size > n) return false;
    value = 0;
    for (size_t k = 0; k < size; ++k) value |= static_cast<uint32_t>(p[pos + k]) << (8 * k);
    pos += size;
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
