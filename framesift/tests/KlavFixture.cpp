/*
 * Builds KLAV frames in memory as byte vectors, with numbers stored low byte first whatever the
 * host's byte order. The item builders each return one encoded item, a caller collects them with a
 * payload in a KlavFrame, and WriteKlav joins them between a 24-byte header and an 8-byte tail.
 * Damage is applied while the frame is written, so one fault can be set and the rest stays
 * consistent. The checksum functions and the picture payload builder work on plain byte vectors
 * and can fill a payload beforehand. Nothing here keeps state between calls, and field values are
 * not range-checked.
 */
#include "KlavFixture.h"

#include <cstring>

namespace fstest {

namespace {
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes in place, so the buffer must already reach p + 3; Put16 and Put32 grow the
// vector instead.
void Set32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
} // namespace

// Bit fields from the low end: second 6, minute 6, hour 5, day 5, month 4, year since 2000 in the
// top 6, so years run from 2000 to 2063. Nothing is masked: a value too large for its field spills
// into the next. 2024-02-29 23:59:58 packs to 0x60BB7EFA.
uint32_t PackTime(int year, int month, int day, int hour, int minute, int second)
{
    return static_cast<uint32_t>(second) | (static_cast<uint32_t>(minute) << 6) | (static_cast<uint32_t>(hour) << 12) |
           (static_cast<uint32_t>(day) << 17) | (static_cast<uint32_t>(month) << 22) |
           (static_cast<uint32_t>(year - 2000) << 26);
}

Bytes WriteKlav(const KlavFrame& f)
{
    Bytes items;
    for (const auto& it : f.items) items.insert(items.end(), it.begin(), it.end());
    // L is the true size of the whole frame, header and tail included: 4 bytes of items and a
    // 200-byte payload give 236.
    const uint32_t L = static_cast<uint32_t>(24 + items.size() + f.payload.size() + 8);
    Bytes out(24, 0);
    std::memcpy(out.data(), "KLAV", 4);
    out[4] = f.code;
    out[5] = f.byte5;
    out[6] = 1;
    out[7] = 0;
    Set32(&out[8], f.seq);
    // The sum is taken in signed 64 bits so that a negative delta shortens the stated length; the
    // buffer itself still has L bytes.
    Set32(&out[12], static_cast<uint32_t>(static_cast<int64_t>(L) + f.headerLengthDelta));
    Set32(&out[16], f.packedTime);
    out[20] = static_cast<uint8_t>(f.timestamp);
    out[21] = static_cast<uint8_t>(f.timestamp >> 8);
    // One byte holds the length of all items together, so they must not exceed 255 bytes or the
    // payload start (24 + this byte) no longer matches what is written.
    out[22] = static_cast<uint8_t>(items.size());
    uint8_t sum = 0;
    // Sums bytes 0 to 22 modulo 256, so every header field must be in place before this loop. A
    // changed length is therefore covered by a matching sum.
    for (int i = 0; i < 23; ++i) sum = static_cast<uint8_t>(sum + out[i]);
    out[23] = f.badHeaderSum ? static_cast<uint8_t>(sum + 1) : sum;
    out.resize(L);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!items.empty()) std::memcpy(out.data() + 24, items.data(), items.size());
    if (!f.payload.empty()) std::memcpy(out.data() + 24 + items.size(), f.payload.data(), f.payload.size());
    std::memcpy(out.data() + L - 8, f.badTailMagic ? "klaV" : "klav", 4);
    Set32(out.data() + L - 4, static_cast<uint32_t>(static_cast<int64_t>(L) + f.tailLengthDelta));
    return out;
}

// Items 0x80 to 0xA1 are 4 or 8 bytes long, padded with zeros where needed, except 0x99 and 0x9C,
// which append the caller's bytes after 8 fixed ones.
Bytes Item80(uint8_t scan, uint8_t w8, uint8_t h8) { return {0x80, scan, w8, h8}; }
Bytes Item81(uint8_t codec, uint8_t rate) { return {0x81, 0, codec, rate}; }
Bytes Item82(uint8_t scan, uint16_t w, uint16_t h)
{
    Bytes b{0x82, scan, 0, 0};
    Put16(b, w);
    Put16(b, h);
    return b;
}
Bytes Item83(uint8_t ch, uint8_t codec, uint8_t rate) { return {0x83, ch, codec, rate}; }
Bytes Item84() { return {0x84, 1, 2, 3}; }
Bytes Item85(uint8_t t, uint8_t l, uint8_t v) { return {0x85, t, l, v}; }
Bytes Item88(uint8_t kind, uint32_t value)
{
    Bytes b{0x88};
    Put32(b, value);
    b.push_back(0);
    b.push_back(0);
    b.push_back(kind);
    return b;
}
Bytes Item89(uint8_t k) { return {0x89, k, 0, 0}; }
Bytes Item8A(uint8_t codec, uint16_t rv, uint16_t rd)
{
    Bytes b{0x8A, 0, codec, 0};
    Put16(b, rv);
    Put16(b, rd);
    return b;
}
Bytes Item8B(uint8_t r) { return {0x8B, r, 0, 0}; }
Bytes Item8C(uint8_t ch, uint8_t codec, uint8_t rate, uint8_t br) { return {0x8C, 0, ch, codec, rate, br, 0, 0}; }
Bytes Item91(uint8_t g, uint8_t d, uint8_t i) { return {0x91, g, d, i, 0, 0, 0, 0}; }
Bytes Item92(uint16_t c, uint16_t h)
{
    Bytes b{0x92, 0};
    Put16(b, c);
    Put16(b, h);
    b.push_back(0);
    b.push_back(0);
    return b;
}
Bytes Item93(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {0x93, a, b, c, d, 0, 0, 0}; }
Bytes Item94(uint8_t l, uint8_t o) { return {0x94, l, o, 0}; }
Bytes Item95(uint8_t k, uint16_t off, uint32_t len)
{
    Bytes b{0x95, k};
    Put16(b, off);
    Put32(b, len);
    return b;
}
Bytes Item96(uint8_t t, uint8_t c) { return {0x96, t, c, 0}; }
// The counts n and m are written as given and not compared with the size of entries, so a test can
// make them disagree.
Bytes Item99(uint8_t n, uint8_t m, uint16_t w, uint16_t h, const Bytes& entries)
{
    Bytes b{0x99, n, m};
    Put16(b, w);
    Put16(b, h);
    b.push_back(0);
    b.insert(b.end(), entries.begin(), entries.end());
    return b;
}
Bytes Item9A(uint8_t mode, uint16_t x, uint16_t y, uint16_t r)
{
    Bytes b{0x9A, mode};
    Put16(b, x);
    Put16(b, y);
    Put16(b, r);
    return b;
}
Bytes Item9B(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {0x9B, a, b, c, d, 0, 0, 0}; }
Bytes Item9C(uint32_t sampleLength, uint8_t digest, uint8_t enc, const Bytes& sig)
{
    // Only the low 24 bits of sampleLength are kept; the signature's size follows in 16 bits.
    Bytes b{0x9C, static_cast<uint8_t>(sampleLength), static_cast<uint8_t>(sampleLength >> 8),
            static_cast<uint8_t>(sampleLength >> 16)};
    Put16(b, static_cast<uint16_t>(sig.size()));
    b.push_back(digest);
    b.push_back(enc);
    b.insert(b.end(), sig.begin(), sig.end());
    return b;
}
Bytes ItemA0(uint16_t ms)
{
    Bytes b{0xA0, 0};
    Put16(b, ms);
    return b;
}
Bytes ItemA1(uint8_t f) { return {0xA1, f, 0, 0}; }
// From 0xB0 on, byte 1 holds the item's full length, its own leading bytes included. Here that
// leaves room for at most 247 data bytes before the length byte wraps.
Bytes ItemB0(uint16_t value, const Bytes& data)
{
    Bytes b{0xB0, static_cast<uint8_t>(8 + data.size())};
    Put16(b, value);
    b.push_back(0);
    b.push_back(0);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
Bytes ItemB1(const Bytes& data)
{
    Bytes b{0xB1, static_cast<uint8_t>(2 + data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
Bytes ItemB2(uint16_t v)
{
    Bytes b{0xB2, 4};
    Put16(b, v);
    return b;
}
// The value is split around a and c: 0x11223344 is written as 44 33, a, c, 22 11.
Bytes ItemB3(uint32_t v, uint8_t a, uint8_t c)
{
    Bytes b{0xB3, 8};
    Put16(b, static_cast<uint16_t>(v));
    b.push_back(a);
    b.push_back(c);
    Put16(b, static_cast<uint16_t>(v >> 16));
    return b;
}
Bytes ItemB4(uint8_t cols, uint8_t rows, const Bytes& data)
{
    Bytes b{0xB4, static_cast<uint8_t>(4 + data.size()), cols, rows};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
Bytes ItemB5(bool shortForm, uint32_t off, uint32_t len, const uint8_t id[16], uint16_t check, const uint8_t iv[16])
{
    Bytes b{0xB5, 0};
    if (shortForm) {
        b.push_back(1);
    } else {
        b.push_back(3);
        b.push_back(2);
    }
    for (int i = 0; i < 3; ++i) b.push_back(static_cast<uint8_t>(off >> (8 * i)));
    for (int i = 0; i < 3; ++i) b.push_back(static_cast<uint8_t>(len >> (8 * i)));
    b.insert(b.end(), id, id + 16);
    Put16(b, check);
    b.insert(b.end(), iv, iv + 16);
    // Filled in last because the two forms differ in size: 43 bytes for the short one, 44 for the
    // other.
    b[1] = static_cast<uint8_t>(b.size());
    return b;
}

// Adds little-endian 32-bit words modulo 2^32, a short last word being padded with zero high
// bytes. Bytes 01 02 03 04 05 give 0x04030201 + 0x05 = 0x04030206; empty input gives 0.
uint32_t WordSum(const Bytes& b)
{
    uint32_t s = 0;
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < b.size(); ++k) w |= static_cast<uint32_t>(b[i + k]) << (8 * k);
        s += w;
    }
    return s;
}

uint32_t WordXor(const Bytes& b)
{
    uint32_t s = 0;
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < b.size(); ++k) w |= static_cast<uint32_t>(b[i + k]) << (8 * k);
        s ^= w;
    }
    return s;
}

uint32_t Crc32Ieee(const Bytes& b)
{
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t x : b) {
        c ^= x;
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch. The final inversion makes empty input give 0.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The CRC covers the picture alone, not the sub-header. With both deltas 0 the fields are right;
// another value, negative included, shifts one field and leaves the picture bytes intact. Exactly
// four bytes of kind are read, so it needs no terminator.
Bytes PicturePayload(const char kind[4], const Bytes& picture, int crcDelta, int lengthDelta)
{
    Bytes b(kind, kind + 4);
    Put32(b, Crc32Ieee(picture) + static_cast<uint32_t>(crcDelta));
    Put32(b, static_cast<uint32_t>(static_cast<int64_t>(picture.size()) + lengthDelta));
    b.insert(b.end(), picture.begin(), picture.end());
    return b;
}

} // namespace fstest
