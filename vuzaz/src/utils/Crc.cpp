#include "utils/Crc.h"

#include <array>

namespace Tarvo {
namespace Utils {

namespace {

template <class T, unsigned Bits>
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

constexpr std::array<uint16_t, 256> kCrc16 = reflectedTable<uint16_t, 16>(0xA001);
constexpr std::array<uint32_t, 256> kCrc32 = reflectedTable<uint32_t, 32>(0xEDB88320u);

// Slicing by 8: table k advances a byte by k further positions.
constexpr std::array<std::array<uint32_t, 256>, 8> slicedCrc32()
{
    std::array<std::array<uint32_t, 256>, 8> t{};
    t[0] = kCrc32;
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ kCrc32[t[k - 1][i] & 0xFF];
    return t;
}

constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32x8 = slicedCrc32();

static_assert(kCrc16[128] == 0xA001, "CRC-16 table");
static_assert(kCrc32[1] == 0x77073096u, "CRC-32 table");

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

uint32_t crc32(uint32_t previous, const unsigned char* data, unsigned int length)
{
    uint32_t crc = ~previous;
    if (!data)
        return previous;
    const auto& t = kCrc32x8;
    while (length >= 8) {
        uint32_t lo = crc ^ (uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) |
                             (uint32_t(data[3]) << 24));
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
        data += 8;
        length -= 8;
    }
    while (length--)
        crc = (crc >> 8) ^ kCrc32[(crc ^ *data++) & 0xFF];
    return ~crc;
}

uint32_t crc32(const unsigned char* data, unsigned int length)
{
    return crc32(0, data, length);
}

} // namespace Utils
} // namespace Tarvo
