#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ToolRunner.h"
#include "utils/CTripleDes.h"

// This file's own names, apart from the other test sources built with it.
namespace TripleDesTest_cpp {
using Tarvo::Utils::CTripleDes;
using VqrTest::fromHex;
using VqrTest::hexOf;
namespace {

std::string run(const std::string& keyHex, CTripleDes::BlockType type, const std::string& ivHex,
                const std::string& inHex, bool decrypt, bool* ok = nullptr)
{
    auto key = fromHex(keyHex);
    auto iv = fromHex(ivHex);
    auto in = fromHex(inHex);
    std::vector<unsigned char> out(in.size(), 0xEE);
    CTripleDes des(key.data(), unsigned(key.size()), type, iv.empty() ? nullptr : iv.data());
    bool r = decrypt ? des.decrypt(out.data(), in.data(), in.size())
                     : des.encrypt(out.data(), in.data(), in.size());
    if (ok)
        *ok = r;
    return hexOf(out.data(), out.size());
}

} // namespace

// Known answers: the classic worked example, FIPS 81 (ECB and CBC) and SP 800-67 (TDEA).
TEST(TripleDes, KnownAnswers)
{
    const struct {
        const char* key;
        const char* iv;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799bbcdff1", "", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0123456789abcdef", "", "4e6f77206973207468652074696d6520666f7220616c6c20",
         "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
        {"0123456789abcdef", "1234567890abcdef",
         "4e6f77206973207468652074696d6520666f7220616c6c20",
         "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
        {"0123456789abcdef23456789abcdef01456789abcdef0123", "",
         "5468652071756663" "6b2062726f776e20" "666f78206a756d70",
         "a826fd8ce53b855f" "cce21c8112256fe6" "68d5c05dd9b6b900"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(run(c.key, CTripleDes::blockSingle, c.iv, c.plain, false, &ok), c.cipher) << c.key;
        EXPECT_TRUE(ok);
        EXPECT_EQ(run(c.key, CTripleDes::blockSingle, c.iv, c.cipher, true, &ok), c.plain) << c.key;
        EXPECT_TRUE(ok);
    }
}

TEST(TripleDes, KeyLengthRules)
{
    const std::string block = "0123456789abcdef0011223344556677";
    // A 16-byte key with equal halves is single DES (E-D-E with K1 = K2).
    EXPECT_EQ(run("133457799bbcdff1133457799bbcdff1", CTripleDes::blockSingle, "", block, false),
              run("133457799bbcdff1", CTripleDes::blockSingle, "", block, false));
    // An 8-byte key ignores the block type.
    EXPECT_EQ(run("133457799bbcdff1", CTripleDes::blockDouble, "", block, false),
              run("133457799bbcdff1", CTripleDes::blockSingle, "", block, false));
    // Bytes past 24 are not used.
    const std::string key24 = "0123456789abcdef23456789abcdef01456789abcdef0123";
    EXPECT_EQ(run(key24 + "ffeeddcc", CTripleDes::blockSingle, "", block, false),
              run(key24, CTripleDes::blockSingle, "", block, false));
    // A short key is zero-padded: 5 bytes equal the same 5 bytes and three zeros.
    EXPECT_EQ(run("0102030405", CTripleDes::blockSingle, "", block, false),
              run("0102030405000000", CTripleDes::blockSingle, "", block, false));
    // 9 to 16 bytes: two-key triple DES with the third key equal to the first.
    EXPECT_EQ(run("0123456789abcdef23456789abcdef01", CTripleDes::blockSingle, "", block, false),
              run("0123456789abcdef23456789abcdef010123456789abcdef", CTripleDes::blockSingle, "",
                  block, false));
}

TEST(TripleDes, LengthsAndErrors)
{
    unsigned char key[24];
    for (int i = 0; i < 24; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    unsigned char in[24], out[24];
    for (int i = 0; i < 24; ++i)
        in[i] = static_cast<unsigned char>(i);

    // Double block: a length of 24 does the first 16 bytes, leaves the rest and reports false.
    CTripleDes dbl(key, 24, CTripleDes::blockDouble);
    EXPECT_EQ(dbl.blockSize(), 16u);
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_FALSE(dbl.encrypt(out, in, 24));
    for (int i = 16; i < 24; ++i)
        EXPECT_EQ(out[i], 0xEE);
    unsigned char back[16];
    EXPECT_TRUE(dbl.decrypt(back, out, 16));
    EXPECT_EQ(0, memcmp(back, in, 16));

    // Less than a block: nothing written.
    CTripleDes single(key, 8, CTripleDes::blockSingle);
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_FALSE(single.encrypt(out, in, 7));
    EXPECT_EQ(out[0], 0xEE);

    // No key; null buffers.
    CTripleDes empty(key, 0, CTripleDes::blockSingle);
    EXPECT_FALSE(empty.encrypt(out, in, 8));
    EXPECT_TRUE(single.encrypt(nullptr, in, 8));
    EXPECT_FALSE(single.encrypt(out, nullptr, 9));
}

// Each call starts again from the stored IV, and in-place decryption works.
TEST(TripleDes, CbcCallsAreIndependent)
{
    auto key = fromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    auto iv = fromHex("1234567890abcdef");
    auto plain = VqrTest::randomBytes(64, 5);
    CTripleDes des(key.data(), 24, CTripleDes::blockSingle, iv.data());
    std::vector<unsigned char> a(64), b(64);
    ASSERT_TRUE(des.encrypt(a.data(), plain.data(), 64));
    ASSERT_TRUE(des.encrypt(b.data(), plain.data(), 64));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(des.decrypt(a.data(), a.data(), 64));
    EXPECT_EQ(a, plain);
}

// The 16-byte double block equals its definition built from single-DES passes: each pass
// runs on both 8-byte halves, with the right half of the first and the left half of the
// second swapped between passes.
TEST(TripleDes, DoubleBlockIsCompositionOfSingleDes)
{
    for (int keyLength : {16, 24}) {
        auto key = VqrTest::randomBytes(size_t(keyLength), unsigned(keyLength));
        auto iv = VqrTest::randomBytes(16, 77);
        auto plain = VqrTest::randomBytes(48, 99);
        const unsigned char* k3 = keyLength == 24 ? key.data() + 16 : key.data();
        CTripleDes p1(key.data(), 8, CTripleDes::blockSingle);
        CTripleDes p2(key.data() + 8, 8, CTripleDes::blockSingle);
        CTripleDes p3(k3, 8, CTripleDes::blockSingle);
        auto swapHalves = [](unsigned char* b) {
            unsigned char t[4];
            std::memcpy(t, b + 4, 4);
            std::memcpy(b + 4, b + 8, 4);
            std::memcpy(b + 8, t, 4);
        };
        std::vector<unsigned char> expect(48);
        unsigned char chain[16];
        std::memcpy(chain, iv.data(), 16);
        for (int blk = 0; blk < 3; ++blk) {
            unsigned char w[16];
            for (int i = 0; i < 16; ++i)
                w[i] = plain[size_t(blk * 16 + i)] ^ chain[i];
            p1.encrypt(w, w, 16);
            swapHalves(w);
            p2.decrypt(w, w, 16);
            swapHalves(w);
            p3.encrypt(w, w, 16);
            std::memcpy(expect.data() + blk * 16, w, 16);
            std::memcpy(chain, w, 16);
        }
        CTripleDes dbl(key.data(), unsigned(keyLength), CTripleDes::blockDouble, iv.data());
        std::vector<unsigned char> got(48), back(48);
        ASSERT_TRUE(dbl.encrypt(got.data(), plain.data(), 48));
        EXPECT_EQ(hexOf(got.data(), 48), hexOf(expect.data(), 48)) << keyLength;
        ASSERT_TRUE(dbl.decrypt(back.data(), got.data(), 48));
        EXPECT_EQ(back, plain);
    }
}

// Against openssl enc on random keys and data: single DES, two- and three-key triple DES,
// ECB and CBC.
TEST(TripleDes, MatchesOpensslEnc)
{
    if (!VqrTest::toolExists("openssl"))
        GTEST_SKIP() << "openssl not installed";
    VqrTest::TempDir dir;
    const struct {
        int keyLength;
        bool cbc;
        const char* cipher;
        const char* extra;
    } cases[] = {
        {8, false, "des-ecb", " -provider legacy -provider default"},
        {8, true, "des-cbc", " -provider legacy -provider default"},
        {16, false, "des-ede-ecb", ""},
        {16, true, "des-ede-cbc", ""},
        {24, false, "des-ede3-ecb", ""},
        {24, true, "des-ede3-cbc", ""},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        auto key = VqrTest::randomBytes(size_t(c.keyLength), seed++);
        auto iv = VqrTest::randomBytes(8, seed++);
        auto plain = VqrTest::randomBytes(8 * 37, seed++);
        VqrTest::writeFile(dir.file("plain"), plain);
        std::string cmd = std::string("openssl enc -") + c.cipher + " -nopad -K " +
                          hexOf(key.data(), key.size()) +
                          (c.cbc ? " -iv " + hexOf(iv.data(), 8) : std::string()) + c.extra +
                          " -in '" + dir.file("plain") + "' -out '" + dir.file("cipher") + "' 2>&1";
        int status = -1;
        std::string msg = VqrTest::runTool(cmd, &status);
        if (status != 0 && c.keyLength == 8)
            GTEST_SKIP() << "openssl has no legacy DES: " << msg;
        ASSERT_EQ(status, 0) << msg;
        auto expect = VqrTest::readFile(dir.file("cipher"));
        CTripleDes des(key.data(), unsigned(key.size()), CTripleDes::blockSingle,
                       c.cbc ? iv.data() : nullptr);
        std::vector<unsigned char> got(plain.size()), back(plain.size());
        ASSERT_TRUE(des.encrypt(got.data(), plain.data(), plain.size()));
        EXPECT_EQ(hexOf(got.data(), got.size()), hexOf(expect.data(), expect.size())) << c.cipher;
        ASSERT_TRUE(des.decrypt(back.data(), expect.data(), expect.size()));
        EXPECT_EQ(back, plain) << c.cipher;
    }
}
}  // namespace TripleDesTest_cpp
