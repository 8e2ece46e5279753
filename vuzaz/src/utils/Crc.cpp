#include "utils/Crc.h"

#include <array>

#include <zlib.h>

namespace Tarvo {
namespace Utils {

namespace {

template <class T>
constexpr std::array<T, 256> reflectedTable(T polynomial)
{
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T c = T(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? T((c >> 1) ^ polynomial) : T(c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrc16 = reflectedTable<uint16_t>(0xA001);
static_assert(kCrc16[128] == 0xA001, "CRC-16 table");

} // namespace

unsigned short crc16(unsigned short initial, const unsigned char* data, unsigned int length)
{
    uint16_t crc = initial;
    if (!data)
        return crc;
    for (unsigned int i = 0; i < length; ++i)
        crc = uint16_t((crc >> 8) ^ kCrc16[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// The IEEE CRC-32 (reflected 0xEDB88320, initial and final inversion) is zlib's: its
// kernel folds several words per step.
uint32_t crc32(uint32_t previous, const unsigned char* data, unsigned int length)
{
    if (!data)
        return previous;
    return uint32_t(::crc32_z(previous, data, length));
}

uint32_t crc32(const unsigned char* data, unsigned int length)
{
    return crc32(0, data, length);
}

} // namespace Utils
} // namespace Tarvo
