// A KLAV writer of the test tree, written from the frame layout alone (not from the
// packager): frames with any item, subtype and damage, for the analyzer's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fstest {

using Bytes = std::vector<uint8_t>;

struct KlavFrame {
    uint8_t code = 0xFD;      // frame type code
    uint8_t byte5 = 0;        // subtype byte
    uint32_t seq = 0;
    uint32_t packedTime = 0;  // packed date and time
    uint16_t timestamp = 0;
    std::vector<Bytes> items;
    Bytes payload;
    // Damage.
    bool badHeaderSum = false;
    bool badTailMagic = false;
    int tailLengthDelta = 0;    // written tail length = L + delta
    int headerLengthDelta = 0;  // written header length = L + delta (checksum kept right)
};

Bytes WriteKlav(const KlavFrame& f);
uint32_t PackTime(int year, int month, int day, int hour, int minute, int second);

// Items, byte by byte as the format gives them.
Bytes Item80(uint8_t scan, uint8_t width8, uint8_t height8);
Bytes Item81(uint8_t videoCodec, uint8_t rate);
Bytes Item82(uint8_t scan, uint16_t width, uint16_t height);
Bytes Item83(uint8_t channels, uint8_t audioCodec, uint8_t rateIndex);
Bytes Item84();
Bytes Item85(uint8_t type, uint8_t len, uint8_t value);
Bytes Item88(uint8_t kind, uint32_t value);
Bytes Item89(uint8_t aesKind);
Bytes Item8A(uint8_t videoCodec, uint16_t rateValue, uint16_t rateDenominator);
Bytes Item8B(uint8_t rotation);
Bytes Item8C(uint8_t channels, uint8_t audioCodec, uint8_t rateIndex, uint8_t bitRateCode);
Bytes Item91(uint8_t gain, uint8_t denoise, uint8_t install);
Bytes Item92(uint16_t company, uint16_t headerLength);
Bytes Item93(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
Bytes Item94(uint8_t levels, uint8_t order);
Bytes Item95(uint8_t aesKind, uint16_t offset, uint32_t length);
Bytes Item96(uint8_t total, uint8_t current);
Bytes Item99(uint8_t n, uint8_t m, uint16_t width, uint16_t height, const Bytes& entries);
Bytes Item9A(uint8_t mode, uint16_t x, uint16_t y, uint16_t radius);
Bytes Item9B(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
Bytes Item9C(uint32_t sampleLength, uint8_t digest, uint8_t encryption, const Bytes& signature);
Bytes ItemA0(uint16_t millisecond);
Bytes ItemA1(uint8_t flagByte);
Bytes ItemB0(uint16_t value, const Bytes& data);
Bytes ItemB1(const Bytes& data);
Bytes ItemB2(uint16_t value);
Bytes ItemB3(uint32_t value, uint8_t a, uint8_t b);
Bytes ItemB4(uint8_t columns, uint8_t rows, const Bytes& data);
// Key-ring item: kind 1 (fields from byte 3) or kinds (3, 2) (fields from byte 4).
Bytes ItemB5(bool shortForm, uint32_t offset, uint32_t length, const uint8_t keyId[16], uint16_t check,
             const uint8_t iv[16]);

// Checks as the format defines them.
uint32_t WordSum(const Bytes& b);
uint32_t WordXor(const Bytes& b);
uint32_t Crc32Ieee(const Bytes& b);

// Picture payload: 12-byte sub-header and the picture.
Bytes PicturePayload(const char kind[4], const Bytes& picture, int crcDelta = 0, int lengthDelta = 0);

} // namespace fstest
