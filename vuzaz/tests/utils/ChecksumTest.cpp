/*
 * Tests Base64, CRC-16, CRC-32, MD5 and SHA-1 against published vectors and against two
 * independent implementations, zlib loaded at run time and the openssl command. Tests that need
 * one of these skip themselves when it is absent. The CRC functions keep no state: the previous
 * result is passed in to continue a message. The digest objects do keep state: update may be
 * called repeatedly, final or hex ends the message, and the next update begins a new one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include <dlfcn.h>

#include "ToolRunner.h"
#include "utils/Base64.h"
#include "utils/CMd5.h"
#include "utils/CSha1.h"
#include "utils/Crc.h"

// This file's own names, apart from the other test sources built with it.
namespace ChecksumTest_cpp {
using namespace Tarvo::Utils;
namespace {

// Encodes through a buffer of exactly the announced size. The returned length includes the
// terminator: 5 bytes give (5 + 2) / 3 * 4 + 1 = 9. The 0xAA filling makes a missing terminator
// visible, and the terminator is cut off before returning.
std::string encode(const std::string& in)
{
    std::string out(size_t(base64EncodeLen(int(in.size()))), '\xAA');
    int n = base64Encode(&out[0], in.data(), int(in.size()));
    EXPECT_EQ(n, int(in.size() + 2) / 3 * 4 + 1);
    EXPECT_EQ(out[size_t(n - 1)], '\0');
    out.resize(size_t(n - 1));
    return out;
}

// Unlike the encoder, base64Decode returns a length without the terminator, so out[n] must be the
// NUL and the announced size must be at least n + 1.
std::string decode(const std::string& text)
{
    std::string out(size_t(base64DecodeLen(text.c_str())), '\xAA');
    int n = base64Decode(&out[0], text.c_str());
    EXPECT_EQ(out[size_t(n)], '\0');
    out.resize(size_t(n));
    return out;
}

} // namespace

// RFC 4648, section 10.
TEST(Base64, Rfc4648Vectors)
{
    const struct {
        const char* plain;
        const char* coded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.plain), c.coded) << c.plain;
        EXPECT_EQ(decode(c.coded), c.plain) << c.coded;
    }
    // Empty input still needs one byte for the terminator.
    EXPECT_EQ(base64EncodeLen(0), 1);
    char one[1] = {'x'};
    EXPECT_EQ(base64Encode(one, "", 0), 1);
    EXPECT_EQ(one[0], '\0');
}

TEST(Base64, AllByteValuesRoundTrip)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    // The lengths cover every remainder of a division by 3, at the short end and the long end
    // (254, 255 and 256 leave 2, 0 and 1), so each kind of padding occurs.
    for (size_t len : {size_t(1), size_t(2), size_t(3), size_t(254), size_t(255), size_t(256)})
        EXPECT_EQ(decode(encode(all.substr(0, len))), all.substr(0, len)) << len;
}

// Decoding takes the leading run of alphabet characters and ignores the rest.
TEST(Base64, DecodeStopsAtFirstNonAlphabetCharacter)
{
    const struct {
        const char* text;
        const char* plain;
    } cases[] = {
        {"Zm9v YmFy", "foo"},      // blank after a whole quartet
        {"Zm9 vYmFy", "fo"},       // blank as the fourth character: the first three give 2 bytes
        {"Zm 9vYmFy", "f"},        // two characters give 1 byte
        {"Z", ""},                 // a single character gives nothing
        {"Zm9v\nYmFy", "foo"},     // line break
        {"Zg==Zm9v", "f"},         // nothing after the padding is read
        {"Zm9v\x80YmFy", "foo"},   // any other byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.text), c.plain) << c.text;
    }
    // Three decoded bytes plus the terminator; the characters after the blank are not counted.
    EXPECT_EQ(base64DecodeLen("Zm9v YmFy"), 4);
    EXPECT_EQ(base64DecodeLen(""), 1);
}

TEST(Crc, PublishedCheckValues)
{
    const unsigned char* check = reinterpret_cast<const unsigned char*>("123456789");
    EXPECT_EQ(crc16(0, check, 9), 0xBB3D);         // CRC-16/ARC
    EXPECT_EQ(crc32(check, 9), 0xCBF43926u);       // CRC-32/ISO-HDLC
    // A previous value of 0 means the start of a message, so this equals the form without one.
    EXPECT_EQ(crc32(0, check, 9), 0xCBF43926u);
    EXPECT_EQ(crc32(check, 0), 0u);
}

TEST(Crc, ContinuationEqualsWholeMessage)
{
    auto data = VqrTest::randomBytes(1000, 7);
    // Splits at 0 and 1000 leave one of the two parts empty, which must not change the result.
    for (unsigned split : {0u, 1u, 31u, 500u, 999u, 1000u}) {
        uint32_t first = crc32(data.data(), split);
        // The finished CRC of the first part is what the second call takes as its previous value;
        // no conversion is needed in between.
        EXPECT_EQ(crc32(first, data.data() + split, 1000 - split), crc32(data.data(), 1000)) << split;
        uint16_t h = crc16(0, data.data(), split);
        EXPECT_EQ(crc16(h, data.data() + split, 1000 - split), crc16(0, data.data(), 1000)) << split;
    }
}

// The continuation form against zlib's crc32(previous, ...), loaded from the system's zlib.
TEST(Crc, MatchesZlib)
{
    // Loading at run time avoids linking against zlib. RTLD_LOCAL keeps its symbols out of the
    // global scope, so its crc32 is reached only through dlsym.
    void* z = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!z)
        GTEST_SKIP() << "zlib not present";
    typedef unsigned long (*ZCrc)(unsigned long, const unsigned char*, unsigned);
    ZCrc zcrc = reinterpret_cast<ZCrc>(dlsym(z, "crc32"));
    ASSERT_NE(zcrc, nullptr);
    auto data = VqrTest::randomBytes(65536 + 13, 11);
    uint32_t ours = 0;
    unsigned long theirs = 0;
    // The pieces grow as 1, 4, 13, 40, 121 and so on, starting at 0, 1, 5, 18, 58, which mixes
    // short and long pieces with changing alignment. The last piece is cut to what is left.
    for (unsigned pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 + 1) {
        unsigned n = unsigned(std::min<size_t>(step, data.size() - pos));
        ours = crc32(ours, data.data() + pos, n);
        theirs = zcrc(theirs, data.data() + pos, n);
        // zlib returns an unsigned long, which may be wider than 32 bits, hence the cast.
        ASSERT_EQ(ours, uint32_t(theirs)) << pos;
    }
    dlclose(z);
}

// Every length from 0 to 1100 at every start offset 0 to 15, a few long ones, and random
// lengths, starts and previous values: both folding paths (whole 16-byte blocks from 64 bytes,
// on 512-bit registers from 256 where the processor has them) and the tail they leave agree
// with zlib.
TEST(Crc, LengthsAndAlignmentsMatchZlib)
{
    void* z = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!z)
        GTEST_SKIP() << "zlib not present";
    typedef unsigned long (*ZCrc)(unsigned long, const unsigned char*, unsigned);
    ZCrc zcrc = reinterpret_cast<ZCrc>(dlsym(z, "crc32"));
    ASSERT_NE(zcrc, nullptr);
    // The 64 spare bytes keep the longest random read inside the buffer: an offset of at most 63
    // plus a length below 1 << 20.
    auto data = VqrTest::randomBytes((1 << 20) + 64, 5);
    for (unsigned offset = 0; offset < 16; ++offset)
        for (unsigned n = 0; n <= 1100; ++n)
            ASSERT_EQ(crc32(0x12345678u, data.data() + offset, n),
                      uint32_t(zcrc(0x12345678u, data.data() + offset, n)))
                << "offset " << offset << " length " << n;
    for (unsigned n : {4096u, 65536u + 7u, 1u << 20})
        EXPECT_EQ(crc32(data.data() + 3, n), uint32_t(zcrc(0, data.data() + 3, n))) << n;
    std::mt19937 rng(9);
    for (int i = 0; i < 2000; ++i) {
        const unsigned offset = rng() % 64;
        // Every tenth round may reach nearly 1 MiB; the others stay below 20000 bytes, so 2000
        // rounds remain quick.
        const unsigned n = rng() % (i % 10 == 0 ? (1u << 20) : 20000u);
        const uint32_t previous = rng();
        ASSERT_EQ(crc32(previous, data.data() + offset, n), uint32_t(zcrc(previous, data.data() + offset, n)))
            << "offset " << offset << " length " << n;
    }
    dlclose(z);
}

namespace {

// hex writes 32 characters and no terminator, so the array is zeroed and one longer to make the
// result a C string.
std::string md5Hex(const std::string& s)
{
    CMd5 md5;
    md5.update(s.data(), unsigned(s.size()));
    char hex[33] = {};
    md5.hex(hex);
    return hex;
}

// Here the output size is passed in. With 41 bytes the terminator is written too, so the array
// needs no clearing.
std::string sha1Hex(const std::string& s)
{
    CSha1 sha;
    sha.update(s.data(), unsigned(s.size()));
    char hex[41];
    EXPECT_TRUE(sha.hex(hex, sizeof(hex)));
    return hex;
}

} // namespace

// RFC 1321, appendix A.5.
TEST(Md5, Rfc1321TestSuite)
{
    // The last two texts are the awkward lengths. 62 bytes leave no room in the first 64-byte
    // block for the padding and the 8-byte length, and 80 bytes run over into a second block.
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5Hex(c.text), c.digest) << c.text;
}

TEST(Md5, FinishedObjectStartsANewMessage)
{
    CMd5 md5;
    md5.update("x", 1);
    unsigned char first[16], again[16];
    md5.final(first);
    md5.final(again); // later calls give the same digest
    EXPECT_EQ(0, memcmp(first, again, 16));
    // The digest must be that of "a" alone, which shows that nothing of the earlier "x" is carried
    // over.
    md5.update("a", 1);
    char hex[34];
    std::memset(hex, '#', sizeof(hex));
    md5.hex(hex);
    EXPECT_EQ(std::string(hex, 32), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(hex[32], '#'); // no terminator written
    md5.final(nullptr);      // logged, nothing else
    md5.hex(nullptr);
    md5.init();
    md5.update(nullptr, 5);
    md5.update("abc", 0);
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// FIPS 180 examples.
TEST(Sha1, Fips180Examples)
{
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // This text is 56 bytes long, so the padding and length no longer fit in its block and a
    // second one is needed.
    EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    CSha1 sha;
    std::string block(1000, 'a');
    // One million bytes in pieces of 1000. Since 1000 is not a multiple of 64, a partly filled
    // block is carried from one update to the next.
    for (int i = 0; i < 1000; ++i)
        sha.update(block.data(), unsigned(block.size()));
    char hex[41];
    ASSERT_TRUE(sha.hex(hex, 41));
    EXPECT_STREQ(hex, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, OutputLengthsAndReuse)
{
    CSha1 sha;
    sha.update("abc", 3);
    unsigned char digest[20];
    // The size must be at least 20 and the pointer not null. A refused call does not end the
    // message: the later hex still gives the digest of "abc".
    EXPECT_FALSE(sha.final(digest, 19));
    EXPECT_FALSE(sha.final(nullptr, 20));
    char hex[42];
    std::memset(hex, '#', sizeof(hex));
    // 39 is one short of the 40 digits, and nothing is written.
    EXPECT_FALSE(sha.hex(hex, 39));
    EXPECT_EQ(hex[0], '#');
    EXPECT_TRUE(sha.hex(hex, 40));
    EXPECT_EQ(hex[40], '#'); // exactly 40: no NUL
    EXPECT_EQ(std::string(hex, 40), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A new update after the digest starts a new message.
    sha.update("abc", 3);
    ASSERT_TRUE(sha.final(digest, 20));
    EXPECT_EQ(VqrTest::hexOf(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Both digests against openssl dgst on random files of awkward sizes, fed in odd pieces.
TEST(Digests, MatchOpensslOnRandomFiles)
{
    if (!VqrTest::toolExists("openssl"))
        GTEST_SKIP() << "openssl not installed";
    VqrTest::TempDir dir;
    // 55 bytes is the longest message whose padding fits one block: 55 + 1 + 8 = 64. 56 spills
    // over, 64 fills a block exactly, and 119 is 64 + 55, the same limit one block later.
    for (size_t size : {size_t(0), size_t(55), size_t(56), size_t(64), size_t(119), size_t(100003)}) {
        auto data = VqrTest::randomBytes(size, unsigned(size) + 3);
        std::string path = dir.file("in.bin");
        VqrTest::writeFile(path, data);
        CMd5 md5;
        CSha1 sha;
        // Pieces of 1, 3, 7, 15 and so on cross the 64-byte block boundaries at varying places.
        // For size 0 the loop does not run, so the digest is taken without a single update.
        for (size_t pos = 0, step = 1; pos < size; pos += step, step = step * 2 + 1) {
            size_t n = std::min(step, size - pos);
            md5.update(data.data() + pos, unsigned(n));
            sha.update(data.data() + pos, unsigned(n));
        }
        char md5hex[33] = {};
        md5.hex(md5hex);
        char shahex[41];
        ASSERT_TRUE(sha.hex(shahex, 41));
        // With -r the digest comes first on the line, before the file name, so the first 32
        // characters, or 40 for SHA-1, are all that is compared.
        std::string m = VqrTest::runTool("openssl dgst -md5 -r '" + path + "'");
        std::string s = VqrTest::runTool("openssl dgst -sha1 -r '" + path + "'");
        EXPECT_EQ(m.substr(0, 32), md5hex) << size;
        EXPECT_EQ(s.substr(0, 40), shahex) << size;
    }
}
}  // namespace ChecksumTest_cpp
