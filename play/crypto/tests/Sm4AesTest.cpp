/*
 * Checks the SM4 and AES block routines against published vectors, the openssl command-line tool
 * and each other. Each test builds its own key context, runs blocks through it and compares hex
 * strings or raw bytes. The random tests seed std::mt19937 with constants, so a failure repeats
 * with the same data. An sm4_context lives on the stack and is filled by a set-key call, while
 * aes_set_key returns a pointer that the test hands back to aes_free.
 */
#include "Aes.h"
#include "CryptoTestUtil.h"
#include "Sm4.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace klplay;
using namespace klplay::test;

TEST(Sm4, PublishedExampleBothDirectionsAndMillionRounds)
{
    // The published example encrypts the key with itself, so key.data() is both the key and the
    // plaintext block, and decryption must give the key back.
    auto key = Hex("0123456789abcdeffedcba9876543210");
    sm4_context enc, dec;
    sm4_set_encrypt_key(key.data(), &enc);
    sm4_set_decrypt_key(key.data(), &dec);
    EXPECT_EQ(enc.mode, 1u);
    EXPECT_EQ(dec.mode, 0u);
    uint8_t block[16];
    sm4_crypt_block(&enc, key.data(), block);
    EXPECT_EQ(ToHex(block, 16), "681edf34d206965e86b3e94f536e4246");
    uint8_t back[16];
    sm4_crypt_block(&dec, block, back);
    EXPECT_EQ(ToHex(back, 16), ToHex(key));
    std::memcpy(block, key.data(), 16);
    // Input and output are the same buffer, so this also proves that sm4_crypt_block may work in
    // place; each round encrypts the result of the one before.
    for (int i = 0; i < 1000000; ++i) sm4_crypt_block(&enc, block, block);
    EXPECT_EQ(ToHex(block, 16), "595298c7c6fd271f0402f804c33d3f66");
}

TEST(Sm4, OfbPrefixesAndEmptyLength)
{
    std::mt19937 rng(5);
    auto key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16), in = RandomBytes(rng, 40);
    sm4_context ctx;
    sm4_set_encrypt_key(key.data(), &ctx);
    std::vector<uint8_t> a(16), b(40), c(32);
    auto ivCopy = iv;
    // The OFB key stream depends on key and IV alone, so a shorter run must be a prefix of a
    // longer one. The 40 bytes are two whole blocks plus 8 bytes; 16 and 32 stop on block edges.
    sm4_ofb(16, &ctx, iv.data(), in.data(), a.data());
    sm4_ofb(40, &ctx, iv.data(), in.data(), b.data());
    sm4_ofb_blocks(32, in.data(), &ctx, iv.data(), c.data());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
    EXPECT_TRUE(std::equal(c.begin(), c.end(), b.begin()));
    // The calls above share one IV, so a routine that advanced it in place would break the prefix
    // checks as well as this one.
    EXPECT_EQ(iv, ivCopy);
    uint8_t untouched = 0x77;
    sm4_ofb(0, &ctx, iv.data(), in.data(), &untouched);
    EXPECT_EQ(untouched, 0x77);
    // In place, twice, restores.
    auto buf = in;
    sm4_ofb(buf.size(), &ctx, iv.data(), buf.data(), buf.data());
    EXPECT_EQ(ToHex(buf.data(), 40), ToHex(b));
    sm4_ofb(buf.size(), &ctx, iv.data(), buf.data(), buf.data());
    EXPECT_EQ(buf, in);
}

TEST(Sm4, MatchesOpensslEcbAndOfb)
{
    if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
    std::mt19937 rng(9);
    std::string dir = WorkDir();
    auto key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16);
    sm4_context ctx;
    sm4_set_encrypt_key(key.data(), &ctx);
    // Covers empty input, one byte either side of a block, and longer input with a partial tail.
    // Only 0 and 16 are multiples of 16 (40 and 1000 both leave 8), so only they reach the ECB
    // part.
    for (size_t n : {0, 15, 16, 17, 40, 1000}) {
        auto in = RandomBytes(rng, n);
        WriteFile(dir + "sm4_in.bin", in);
        std::vector<uint8_t> ofb(n);
        sm4_ofb(n, &ctx, iv.data(), in.data(), ofb.data());
        // ASSERT, not EXPECT: if the command failed, the output file of the previous length could
        // still be there and be compared.
        ASSERT_EQ(RunCommand("openssl enc -sm4-ofb -K " + ToHex(key) + " -iv " + ToHex(iv) + " -in " + dir +
                      "sm4_in.bin -out " + dir + "sm4_ofb.bin"),
                  0);
        EXPECT_EQ(ToHex(ReadFile(dir + "sm4_ofb.bin")), ToHex(ofb)) << "ofb length " << n;
        if (n % 16 == 0) {
            std::vector<uint8_t> ecb(n);
            for (size_t off = 0; off < n; off += 16) sm4_crypt_block(&ctx, in.data() + off, ecb.data() + off);
            // Without -nopad openssl would append a padding block, and the 16-byte case would come
            // back as 32 bytes.
            ASSERT_EQ(RunCommand("openssl enc -sm4-ecb -nopad -K " + ToHex(key) + " -in " + dir + "sm4_in.bin -out " + dir +
                          "sm4_ecb.bin"),
                      0);
            EXPECT_EQ(ToHex(ReadFile(dir + "sm4_ecb.bin")), ToHex(ecb)) << "ecb length " << n;
        }
    }
}

TEST(Aes, Fips197AppendixCBothDirections)
{
    struct Case {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
        {"2b7e151628aed2a6abf7158809cf4f3c", nullptr}, // SP 800-38A F.1.1, below
    };
    aes_init_tables();
    // The second call checks that building the tables again leaves them usable.
    aes_init_tables();
    auto plain = Hex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        if (!c.cipher) continue;
        auto key = Hex(c.key);
        aes_context* ctx = aes_set_key(key.data(), int(key.size()));
        ASSERT_NE(ctx, nullptr);
        uint8_t out[16], back[16];
        aes_encrypt_block(ctx, plain.data(), out);
        EXPECT_EQ(ToHex(out, 16), c.cipher);
        aes_decrypt_block(ctx, out, back);
        EXPECT_EQ(ToHex(back, 16), ToHex(plain));
        aes_free(ctx);
    }
    auto key = Hex(cases[3].key);
    aes_context* ctx = aes_set_key(key.data(), 16);
    auto pt = Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    auto ct = Hex("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf");
    uint8_t out[16];
    for (int b = 0; b < 2; ++b) {
        aes_decrypt_block(ctx, ct.data() + 16 * b, out);
        EXPECT_EQ(ToHex(out, 16), ToHex(pt.data() + 16 * b, 16));
    }
    aes_free(ctx);
    // A length of 20 bytes is not an AES key size and a null key has no bytes to read; both must
    // give a null context, and freeing null must be harmless.
    EXPECT_EQ(aes_set_key(key.data(), 20), nullptr);
    EXPECT_EQ(aes_set_key(nullptr, 16), nullptr);
    aes_free(nullptr);
}

TEST(Aes, SpanLeavesPartialBlockAlone)
{
    auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    aes_context* ctx = aes_set_key(key.data(), 16);
    std::vector<uint8_t> span(40);
    for (size_t i = 0; i < span.size(); ++i) span[i] = uint8_t(i);
    auto original = span;
    // Of 40 bytes only two whole blocks are decrypted, so the return value is 32 and the last 8
    // bytes must stay as they were.
    EXPECT_EQ(aes_decrypt_span(ctx, span.data(), 40), 32);
    for (int b = 0; b < 2; ++b) {
        uint8_t expect[16];
        aes_decrypt_block(ctx, original.data() + 16 * b, expect);
        EXPECT_EQ(std::memcmp(span.data() + 16 * b, expect, 16), 0);
    }
    EXPECT_TRUE(std::equal(span.begin() + 32, span.end(), original.begin() + 32));
    aes_free(ctx);
}
