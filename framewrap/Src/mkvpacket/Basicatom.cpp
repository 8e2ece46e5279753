/*
 * Encodes EBML IDs, sizes, unsigned integers and byte strings in big-endian order into a buffer
 * the caller provides. The Put functions return the bytes they wrote, so callers chain them by
 * advancing an offset, and the caller must make sure the room is there. An element is its WriteId
 * followed by its WriteContent, which derived classes override.
 */
#include "mkvpacket/Basicatom.h"

#include <cstring>

namespace Tarvo {
namespace FrameWrap {

uint32_t CBasicatom::WriteElement(uint8_t* d) {
    uint32_t n = WriteId(d);
    return n + WriteContent(d + n);
}

uint32_t CBasicatom::WriteId(uint8_t* d) {
    std::memset(d, 0, 4);
    return 4;
}

uint32_t CBasicatom::IdLength(uint32_t id) {
    if (id > 0xFFFFFF) return 4;
    if (id > 0xFFFF) return 3;
    if (id > 0xFF) return 2;
    return 1;
}

uint32_t CBasicatom::PutId(uint8_t* d, uint32_t id) {
    uint32_t n = IdLength(id);
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(id >> (8 * (n - 1 - i)));
    return n;
}

uint32_t CBasicatom::PutSize8(uint8_t* d, uint64_t v) {
    d[0] = 0x01;
    for (int i = 0; i < 7; ++i) d[1 + i] = static_cast<uint8_t>(v >> (8 * (6 - i)));
    return 8;
}

// Seven value bits per byte: 126 gives 1, 127 gives 2 and 16383 gives 3.
uint32_t CBasicatom::SizeLength(uint64_t v) {
    uint32_t n = 1;
    // All ones in the value bits mean "unknown size", so each form holds one less.
    while (n < 8 && v >= (uint64_t(1) << (7 * n)) - 1) ++n;
    return n;
}

uint32_t CBasicatom::PutSize(uint8_t* d, uint64_t v) {
    uint32_t n = SizeLength(v);
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    // The marker bit's place tells the length: 127 takes two bytes and becomes 40 7F.
    d[0] |= static_cast<uint8_t>(0x80 >> (n - 1));
    return n;
}

uint32_t CBasicatom::PutUint(uint8_t* d, uint32_t id, uint64_t v, uint32_t bytes) {
    uint32_t n = PutId(d, id);
    // This is the one-byte size form, so bytes must lie within 1 to 8.
    d[n++] = static_cast<uint8_t>(0x80 | bytes);
    for (uint32_t i = 0; i < bytes; ++i) d[n + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
    return n + bytes;
}

uint32_t CBasicatom::UintLength(uint64_t v, uint32_t min) {
    uint32_t n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    return n < min ? min : n;
}

uint32_t CBasicatom::PutUintMin(uint8_t* d, uint32_t id, uint64_t v, uint32_t min) {
    return PutUint(d, id, v, UintLength(v, min));
}

uint32_t CBasicatom::PutBytes(uint8_t* d, uint32_t id, const void* p, uint32_t len) {
    uint32_t n = PutId(d, id);
    n += PutSize(d + n, len);
    if (len) std::memcpy(d + n, p, len);
    return n + len;
}

}  // namespace FrameWrap
}  // namespace Tarvo
