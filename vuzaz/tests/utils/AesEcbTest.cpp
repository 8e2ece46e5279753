#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolRunner.h"
#include "utils/CAesEcb.h"

// This file's own names, apart from the other test sources built with it.
namespace AesEcbTest_cpp {
using Tarvo::Utils::CAesEcb;
using VqrTest::fromHex;
using VqrTest::hexOf;

// FIPS-197 Appendix C: the example vectors of the three key sizes, the plaintext twice so
// that each block is shown to stand alone; decryption gives the plaintext back in place.
TEST(AesEcb, Fips197VectorsBlockByBlockAndBackInPlace)
{
    const std::string plain = "00112233445566778899aabbccddeeff";
    struct Case {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto key = fromHex(c.key);
        CAesEcb aes;
        ASSERT_TRUE(aes.SetKey(key.data(), key.size()));
        auto data = fromHex(plain + plain);
        ASSERT_TRUE(aes.Encrypt(data.data(), data.size(), data.data()));
        EXPECT_EQ(hexOf(data.data(), data.size()), std::string(c.cipher) + c.cipher);
        ASSERT_TRUE(aes.Decrypt(data.data(), data.size(), data.data()));
        EXPECT_EQ(hexOf(data.data(), data.size()), plain + plain);
    }
}

// A key of another size leaves no key (the one held before is dropped too); a length that
// is not whole blocks is refused and nothing is written.
TEST(AesEcb, RefusesOtherKeySizesAndPartialBlocks)
{
    const auto key = fromHex("000102030405060708090a0b0c0d0e0f");
    CAesEcb aes;
    uint8_t block[17] = {};
    EXPECT_FALSE(aes.Encrypt(block, 16, block));
    ASSERT_TRUE(aes.SetKey(key.data(), key.size()));
    EXPECT_TRUE(aes.Encrypt(block, 0, block));
    EXPECT_FALSE(aes.Decrypt(block, 17, block));
    EXPECT_EQ(block[16], 0);
    EXPECT_FALSE(aes.SetKey(key.data(), 15));
    EXPECT_FALSE(aes.HasKey());
    EXPECT_FALSE(aes.SetKey(nullptr, 16));
    EXPECT_FALSE(aes.HasKey());
}

} // namespace AesEcbTest_cpp
