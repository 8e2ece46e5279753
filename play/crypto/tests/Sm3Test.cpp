/*
 * Checks the SM3 hash and what is built on it: streaming, HMAC, key derivation and random bytes.
 * Results are compared with fixed digests, with the same value computed another way, and with the
 * openssl command line. The openssl comparisons pass their data through files in the work
 * directory and are skipped when the tool is absent; where a test has other checks, those run
 * first.
 */
#include "CryptoTestUtil.h"
#include "Sm3.h"
#include "klplay/klplay_gm.h"

#include <gtest/gtest.h>

#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace Sm3Test_cpp {
using namespace klplay;
using namespace klplay::test;
namespace {

// One-shot hash that serves as the reference for the streaming, HMAC and key derivation tests.
std::vector<uint8_t> Digest(const std::vector<uint8_t>& m)
{
    std::vector<uint8_t> d(32);
    Sm3(m.data(), m.size(), d.data());
    return d;
}

// Runs a command that writes to a file and returns that file's content. A failed command gives an
// empty vector, which cannot equal an expected digest, so the comparison fails instead of passing
// on old output.
std::vector<uint8_t> OpensslOut(const std::string& command, const std::string& out)
{
    if (RunCommand(command) != 0) return {};
    return ReadFile(out);
}

} // namespace

TEST(Sm3, PublishedExamples)
{
    // GB/T 32905 Annex A.
    EXPECT_EQ(ToHex(Digest({'a', 'b', 'c'})), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    std::vector<uint8_t> m;
    // 16 times 4 bytes is exactly one 64-byte block, so the padding needs a second block of its
    // own.
    for (int i = 0; i < 16; ++i) m.insert(m.end(), {'a', 'b', 'c', 'd'});
    EXPECT_EQ(ToHex(Digest(m)), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

TEST(Sm3, StreamingMatchesOneShotAcrossPieceSizes)
{
    std::mt19937 rng(7);
    auto data = RandomBytes(rng, 1 << 20);
    auto whole = Digest(data);
    // The block size is 64. Pieces of 63 and 65 shift the buffer position on every call, and leave
    // last pieces of 4 and 61 bytes.
    for (size_t piece : {1, 63, 64, 65}) {
        sm3_context ctx;
        sm3_starts(&ctx);
        for (size_t off = 0; off < data.size(); off += piece)
            sm3_update(&ctx, data.data() + off, int(std::min(piece, data.size() - off)));
        uint8_t d[32];
        EXPECT_EQ(sm3_finish(&ctx, d), d);
        EXPECT_EQ(ToHex(d, 32), ToHex(whole)) << "piece " << piece;
    }
    // Skipping here drops only the openssl comparison; the streaming checks above have already
    // run.
    if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
    std::string dir = WorkDir();
    WriteFile(dir + "sm3_big.bin", data);
    EXPECT_EQ(OpensslOut("openssl dgst -sm3 -binary -out " + dir + "sm3_big.out " + dir + "sm3_big.bin",
                         dir + "sm3_big.out"),
              whole);
}

TEST(Sm3, MatchesOpensslOnEveryLengthUpTo200)
{
    if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
    std::mt19937 rng(11);
    std::string dir = WorkDir();
    // The range crosses the points where padding spills into another block: 55 bytes plus the 0x80
    // byte and the 8-byte length just fill 64, and 56 no longer fit.
    for (size_t n = 0; n <= 200; ++n) {
        auto m = RandomBytes(rng, n);
        WriteFile(dir + "sm3_in.bin", m);
        ASSERT_EQ(OpensslOut("openssl dgst -sm3 -binary -out " + dir + "sm3_out.bin " + dir + "sm3_in.bin",
                             dir + "sm3_out.bin"),
                  Digest(m))
            << "length " << n;
    }
}

TEST(Sm3, CompressionLeavesCountersAlone)
{
    sm3_context ctx;
    sm3_starts(&ctx);
    uint8_t block[64] = {};
    // Called directly, the compression changes only the chaining state. Counting blocks and
    // buffered bytes is left to the caller, as the zero counters below show.
    wc_sm3_compress_ex(&ctx, block);
    EXPECT_EQ(ctx.blocks, 0u);
    EXPECT_EQ(ctx.buffered, 0u);
    // The same as feeding the block through update.
    sm3_context ref;
    sm3_starts(&ref);
    sm3_update(&ref, block, 64);
    EXPECT_EQ(std::memcmp(ctx.state, ref.state, 32), 0);
}

TEST(Sm3, HmacMatchesOpenssl)
{
    if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
    std::mt19937 rng(3);
    std::string dir = WorkDir();
    // 64 is the longest key used as it stands; 65 and 100 exceed the block and are hashed first.
    for (size_t keyLength : {0, 1, 64, 65, 100}) {
        auto key = RandomBytes(rng, keyLength);
        auto data = RandomBytes(rng, 300);
        uint8_t mac[32];
        EXPECT_EQ(sm3_hmac(key.data(), int(key.size()), data.data(), int(data.size()), mac), mac);
        WriteFile(dir + "hmac_in.bin", data);
        // openssl refuses an empty hexkey: the empty key is the same as one zero byte (padding).
        std::string hexkey = keyLength ? ToHex(key) : "00";
        auto ref = OpensslOut("openssl mac -digest SM3 -macopt hexkey:" + hexkey + " -binary -in " + dir +
                                  "hmac_in.bin -out " + dir + "hmac_out.bin HMAC",
                              dir + "hmac_out.bin");
        EXPECT_EQ(ToHex(ref), ToHex(mac, 32)) << "key length " << keyLength;
        // Streaming form in two pieces.
        sm3_hmac_context ctx;
        sm3_hmac_starts(&ctx, key.data(), int(key.size()));
        // 100 is not a multiple of 64, so 36 bytes wait in the buffer for the second piece.
        sm3_hmac_update(&ctx, data.data(), 100);
        sm3_hmac_update(&ctx, data.data() + 100, 200);
        uint8_t mac2[32];
        sm3_hmac_finish(&ctx, mac2);
        EXPECT_EQ(std::memcmp(mac, mac2, 32), 0);
    }
}

// HMAC replaces a key longer than the 64-byte block with its digest, so 65 bytes of key and their
// 32-byte hash must give the same result.
TEST(Sm3, HmacLongKeyEqualsItsDigest)
{
    std::vector<uint8_t> key(65, 0x5A), data{'x', 'y'};
    auto hashed = Digest(key);
    uint8_t a[32], b[32];
    sm3_hmac(key.data(), 65, data.data(), 2, a);
    sm3_hmac(hashed.data(), 32, data.data(), 2, b);
    EXPECT_EQ(std::memcmp(a, b, 32), 0);
}

TEST(Sm3, KdfMatchesOpensslX963AndCounts)
{
    std::vector<uint8_t> z(64);
    for (size_t i = 0; i < z.size(); ++i) z[i] = uint8_t(i * 3 + 1);
    // klen 32 is one SM3 output; 33 is two outputs cut to 33, the first 32 unchanged.
    std::vector<uint8_t> k32(32), k33(33);
    sm3kdf(k32.data(), 32, z.data(), 64);
    sm3kdf(k33.data(), 33, z.data(), 64);
    EXPECT_TRUE(std::equal(k32.begin(), k32.end(), k33.begin()));
    std::vector<uint8_t> zc = z;
    // Output block number i is SM3 of z followed by i as a 4-byte big-endian counter starting at
    // 1. Byte 32 is therefore the first byte of the block with counter 2.
    zc.insert(zc.end(), {0, 0, 0, 2});
    EXPECT_EQ(k33[32], Digest(zc)[0]);
    if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
    std::string dir = WorkDir();
    // 100 needs four blocks, the last cut to 4 bytes.
    for (int klen : {1, 32, 33, 100}) {
        std::vector<uint8_t> out(static_cast<size_t>(klen));
        sm3kdf(out.data(), klen, z.data(), 64);
        auto ref = OpensslOut("openssl kdf -keylen " + std::to_string(klen) + " -kdfopt digest:SM3 -kdfopt hexsecret:" +
                                  ToHex(z) + " -binary -out " + dir + "kdf.bin X963KDF",
                              dir + "kdf.bin");
        EXPECT_EQ(ToHex(ref), ToHex(out)) << "klen " << klen;
    }
}

TEST(Sm3, RandomFillsEveryByte)
{
    // 40 bytes: no byte keeps the sentinel in all of several draws.
    std::vector<int> seen(40, 0);
    for (int round = 0; round < 8; ++round) {
        std::vector<uint8_t> out(40, 0xEE);
        ASSERT_EQ(genrandom(out.data(), 40), 0);
        // A random byte may equal 0xEE by chance, so one draw proves nothing. A byte that is never
        // written stays 0xEE in all 8 rounds and leaves its count at 0.
        for (size_t i = 0; i < 40; ++i) seen[i] += out[i] != 0xEE;
    }
    for (int s : seen) EXPECT_GT(s, 0);
    // Two calls in the same second differ.
    uint8_t a[32], b[32];
    genrandom(a, 32);
    genrandom(b, 32);
    EXPECT_NE(std::memcmp(a, b, 32), 0);
}
}  // namespace Sm3Test_cpp
