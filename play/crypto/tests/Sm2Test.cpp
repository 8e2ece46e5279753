/*
 * Checks SM2 key generation, signing, verification, encryption, the identity digest and the DER
 * encodings. The curve parameters and the random source are state shared by the whole process, so
 * the Sm2 tests load a curve before using keys, and small guard objects put back whatever a test
 * replaced. Numbers sit in 64-byte big-endian fields with the value in the last 32 bytes, which is
 * why offsets of 32 recur. One test uses the openssl command line as an independent peer,
 * exchanging keys, signatures and ciphers through files in the work directory, and is skipped when
 * openssl is absent. The Sm2Der tests need no curve, since they only move bytes between structs
 * and DER.
 */
#include "CRandomSource.h"
#include "CryptoTestUtil.h"
#include "Sm2.h"
#include "klplay/klplay_gm.h"

#include <gtest/gtest.h>

#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace Sm2Test_cpp {
using namespace klplay;
using namespace klplay::test;
namespace {

// A source that hands out fixed bytes (then repeats them).
class FixedRandom : public IRandomSource {
public:
    // The list must not be empty, because Fill takes the read position modulo its size.
    explicit FixedRandom(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool Fill(uint8_t* out, size_t length) override
    {
        // The position carries over between calls. With 32 bytes loaded, position 32 maps to index
        // 0, so successive 32-byte draws return the same value.
        for (size_t i = 0; i < length; ++i) out[i] = m_bytes[(m_pos++) % m_bytes.size()];
        return true;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

// Installs a random source for one scope and puts the previous one back on exit. It does not own
// the source, so the source must be declared first: locals are destroyed in reverse order, and the
// global pointer is then restored before the source dies.
class ScopedRandom {
public:
    explicit ScopedRandom(IRandomSource* s) { m_previous = CRandomSource::Set(s); }
    ~ScopedRandom() { CRandomSource::Set(m_previous); }

private:
    IRandomSource* m_previous;
};

// Right-aligns a big-endian value in a 64-byte field and zeroes the bytes in front. A 32-byte
// value lands at offsets 32 to 63, a 31-byte one at 33 to 63. The value must not exceed 64 bytes,
// or the copy would start before the field.
void SetTail(uint8_t field[64], const std::vector<uint8_t>& value)
{
    std::memset(field, 0, 64);
    std::memcpy(field + 64 - value.size(), value.data(), value.size());
}

// Domain parameters for the worked signature example, 32 bytes each, passed to
// SM2_Init_ECCParameter_ex in the order declared here. Keys and signatures made under them do not
// fit the recommended curve.
struct ExampleCurve {
    std::vector<uint8_t> p = Hex("8542D69E 4C044F18 E8B92435 BF6FF7DE 45728391 5C45517D 722EDB8B 08F1DFC3");
    std::vector<uint8_t> a = Hex("787968B4 FA32C3FD 2417842E 73BBFEFF 2F3C848B 6831D7E0 EC65228B 3937E498");
    std::vector<uint8_t> b = Hex("63E4C6D3 B23B0C84 9CF84241 484BFE48 F61D59A5 B16BA06E 6E12D1DA 27C5249A");
    std::vector<uint8_t> gx = Hex("421DEBD6 1B62EAB6 746434EB C3CC315E 32220B3B ADD50BDC 4C4E6C14 7FEDD43D");
    std::vector<uint8_t> gy = Hex("0680512B CBB42C07 D47349D2 153B70C4 E5D7FDFC BFA36EA1 A85841B9 E46E09A2");
    std::vector<uint8_t> n = Hex("8542D69E 4C044F18 E8B92435 BF6FF7DD 29772063 0485628D 5AE74EE7 C32E79B7");
};

// Restores the recommended curve after a test that loads another.
struct DefaultCurveAfter {
    // A failed ASSERT returns from the test body early; the destructor still runs then, so later
    // tests in the process do not inherit the other curve.
    ~DefaultCurveAfter() { SM2_Init_ECCParameter(); }
};

// The same key pair in two forms: structs for the library calls, and PEM paths for the openssl
// command lines. The structs start zeroed.
struct OpensslKey {
    ECCrefPublicKey pub{};
    ECCrefPrivateKey priv{};
    std::string keyPath, pubPath;
};

// A key pair made by openssl on the SM2 curve.
bool MakeOpensslKey(OpensslKey& key, const std::string& name)
{
    std::string dir = WorkDir();
    key.keyPath = dir + name + ".pem";
    key.pubPath = dir + name + "_pub.pem";
    if (RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + key.keyPath) != 0) return false;
    if (RunCommand("openssl pkey -in " + key.keyPath + " -pubout -out " + key.pubPath) != 0) return false;
    // The public point is read from this DER file, while the private number comes from the text
    // dump made next.
    if (RunCommand("openssl pkey -in " + key.keyPath + " -pubout -outform DER -out " + dir + name + "_pub.der") != 0)
        return false;
    if (RunCommand("openssl pkey -in " + key.keyPath + " -noout -text -out " + dir + name + ".txt") != 0) return false;
    auto der = ReadFile(dir + name + "_pub.der");
    auto text = ReadFile(dir + name + ".txt");
    std::string t(text.begin(), text.end());
    size_t a = t.find("priv:"), b = t.find("pub:");
    // Guards the slices below: without both labels the substring bounds would be meaningless, and
    // a shorter DER could not hold the 64 coordinate bytes taken from its end.
    if (der.size() < 68 || a == std::string::npos || b == std::string::npos) return false;
    // The label "priv:" is 5 characters long, so the slice holds just the hex dump between the two
    // labels. Extra zero bytes in front are then trimmed until 32 bytes remain.
    auto d = Hex(t.substr(a + 5, b - a - 5));
    while (d.size() > 32 && d[0] == 0) d.erase(d.begin());
    key.pub.bits = key.priv.bits = 256;
    // The DER ends with the uncompressed point, so its last 64 bytes are x followed by y.
    SetTail(key.pub.x, std::vector<uint8_t>(der.end() - 64, der.end() - 32));
    SetTail(key.pub.y, std::vector<uint8_t>(der.end() - 32, der.end()));
    // If the number came out shorter than 32 bytes, right-aligning it still keeps its value.
    SetTail(key.priv.K, d);
    return true;
}

} // namespace

TEST(Sm2, RecommendedCurveKeysAndSelfTest)
{
    ASSERT_EQ(SM2_Init_ECCParameter(), 0);
    ECCrefPublicKey pub;
    ECCrefPrivateKey priv;
    ASSERT_EQ(SM2_GenerateKeyPair(&pub, &priv), 0);
    EXPECT_EQ(pub.bits, 256u);
    EXPECT_EQ(priv.bits, 256u);
    // The structs were not initialised here, so zeros in the upper halves show that key generation
    // writes the padding itself.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(pub.x[i] | pub.y[i] | priv.K[i], 0);
    EXPECT_TRUE(Sm2OnCurve(pub.x + 32, pub.y + 32));
    // SM2_Test reports on stdout, so the output is captured to be searched. The return value is
    // checked with EXPECT, not ASSERT, so that a failure still reaches the call that ends the
    // capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(SM2_Test(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("test sm2 loop = 0\n"), std::string::npos);
}

TEST(Sm2, StandardSignatureExampleOnItsCurve)
{
    // Declared before the curve is loaded, so the recommended curve comes back even if that load
    // or a later ASSERT fails.
    DefaultCurveAfter restore;
    ExampleCurve c;
    ASSERT_EQ(SM2_Init_ECCParameter_ex(c.p.data(), c.a.data(), c.b.data(), c.gx.data(), c.gy.data(), c.n.data()), 0);
    ECCrefPrivateKey priv{};
    priv.bits = 256;
    SetTail(priv.K, Hex("128B2FA8 BD433C6C 068C8D80 3DFF7979 2A519A55 171B1B65 0C23661D 15897263"));
    ECCrefPublicKey pub{};
    pub.bits = 256;
    // Deriving the point from the fixed private number checks the curve arithmetic by itself,
    // before any signature depends on it.
    ASSERT_TRUE(Sm2PublicFromPrivate(priv.K + 32, pub.x + 32, pub.y + 32));
    EXPECT_EQ(ToHex(pub.x + 32, 32), "0ae4c7798aa0f119471bee11825be46202bb79e2a5844495e97c04ff4df2548a");
    EXPECT_EQ(ToHex(pub.y + 32, 32), "7c0240f88f1cd4e16352a73c17b7f16f07353e53a176d684a9fe0c6bb798e857");
    const char* id = "ALICE123@YAHOO.COM";
    const char* message = "message digest";
    uint8_t e[32];
    // Lengths 14 and 18 count the characters without the terminating NUL. The result covers the
    // identity and the public key as well as the message, so pub has to be filled in first.
    ASSERT_NE(SM2_Sm3Hash(reinterpret_cast<const uint8_t*>(message), 14, reinterpret_cast<const uint8_t*>(id), 18, &pub, e),
              nullptr);
    // Signing draws its nonce from the installed source. Fixing it makes r and s reproducible, so
    // they can be compared with constants.
    FixedRandom k(Hex("6CB28D99 385C175C 94F94E93 4817663F C176D925 DD72B727 260DBAAE 1FB2F96F"));
    ScopedRandom scope(&k);
    ECCSignature sig;
    ASSERT_EQ(SM2_Sign(1, &priv, e, 32, &sig), 0);
    EXPECT_EQ(ToHex(sig.r + 32, 32), "40f1ec59f793d9f49e09dcef49130d4194f79fb1eed2caa55bacdb49c4e755d1");
    EXPECT_EQ(ToHex(sig.s + 32, 32), "6fc6dac32c5d5cf10c77dfb20f7c2eb667a457872fb09ec56327a67ec7deebe7");
    EXPECT_EQ(SM2_Verify(1, &pub, e, 32, &sig), 0);
    // One flipped bit in the digest must turn the same signature from accepted into
    // SM2_ERR_VERIFY.
    e[0] ^= 1;
    EXPECT_EQ(SM2_Verify(1, &pub, e, 32, &sig), SM2_ERR_VERIFY);
}

TEST(Sm2, SignArgumentRules)
{
    SM2_Init_ECCParameter();
    ECCrefPublicKey pub;
    ECCrefPrivateKey priv;
    SM2_GenerateKeyPair(&pub, &priv);
    uint8_t digest[32] = {1};
    ECCSignature sig;
    // The fill pattern makes any write by a rejected call visible.
    std::memset(&sig, 0xAB, sizeof(sig));
    EXPECT_EQ(SM2_Sign(1, &priv, digest, 31, &sig), SM2_ERR_DIGEST_LENGTH);
    EXPECT_EQ(sig.r[0], 0xAB); // untouched
    // Types 0 and 1 are the ones accepted in this test: 0 takes a message that is hashed inside
    // the call, 1 takes a finished 32-byte digest.
    EXPECT_EQ(SM2_Sign(2, &priv, digest, 32, &sig), SM2_ERR_DATA_TYPE);
    EXPECT_EQ(SM2_Verify(2, &pub, digest, 32, &sig), SM2_ERR_DATA_TYPE);
    EXPECT_EQ(SM2_Verify(1, &pub, digest, 31, &sig), SM2_ERR_DIGEST_LENGTH);
    // Type 0 over M verifies as type 0 over M and as type 1 over SM3(M).
    const uint8_t m[] = "a message of some length";
    // sizeof counts the terminating NUL, so 25 bytes are signed. The verify and sm3 calls below
    // must use the same length to match.
    ASSERT_EQ(SM2_Sign(0, &priv, m, sizeof(m), &sig), 0);
    EXPECT_EQ(SM2_Verify(0, &pub, m, sizeof(m), &sig), 0);
    uint8_t e[32];
    sm3(m, sizeof(m), e);
    EXPECT_EQ(SM2_Verify(1, &pub, e, 32, &sig), 0);
    // r and s must be in [1, n-1].
    ECCSignature bad = sig;
    // Makes r zero, just below the allowed range.
    std::memset(bad.r + 32, 0, 32);
    EXPECT_EQ(SM2_Verify(1, &pub, e, 32, &bad), SM2_ERR_VERIFY);
    // Starts again from the good signature so that s is the only wrong value. All 0xFF bytes give
    // 2^256 - 1, which is above n - 1 for a 256-bit order.
    bad = sig;
    std::memset(bad.s + 32, 0xFF, 32);
    EXPECT_EQ(SM2_Verify(1, &pub, e, 32, &bad), SM2_ERR_VERIFY);
}

TEST(Sm2, SignaturesDifferUnderTheSameSecond)
{
    // The nonce comes from the CSPRNG: two signatures of one digest in quick succession
    // have different r (a repeated k would reveal the key).
    SM2_Init_ECCParameter();
    ECCrefPublicKey pub;
    ECCrefPrivateKey priv;
    SM2_GenerateKeyPair(&pub, &priv);
    uint8_t e[32] = {9};
    ECCSignature a, b;
    ASSERT_EQ(SM2_Sign(1, &priv, e, 32, &a), 0);
    ASSERT_EQ(SM2_Sign(1, &priv, e, 32, &b), 0);
    // Key and digest are the same for both calls, so only the nonce can make r differ.
    EXPECT_NE(std::memcmp(a.r, b.r, 64), 0);
    ECCrefPublicKey pub2;
    ECCrefPrivateKey priv2;
    SM2_GenerateKeyPair(&pub2, &priv2);
    EXPECT_NE(std::memcmp(priv.K, priv2.K, 64), 0);
}

TEST(Sm2, EncryptDecryptAndTamper)
{
    SM2_Init_ECCParameter();
    ECCrefPublicKey pub;
    ECCrefPrivateKey priv;
    SM2_GenerateKeyPair(&pub, &priv);
    // SM3 yields 32 bytes at a time, so 31, 32 and 33 straddle the first key stream block. 0 and
    // 136 are the smallest and largest message lengths accepted.
    for (int length : {0, 1, 5, 31, 32, 33, 136}) {
        // The spare byte keeps data() pointing at real storage when length is 0.
        std::vector<uint8_t> m(size_t(length) + 1);
        for (int i = 0; i < length; ++i) m[size_t(i)] = uint8_t(i * 7);
        ECCCipher c;
        ASSERT_EQ(SM2_Encrypt(&pub, m.data(), length, &c), 0);
        EXPECT_EQ(c.L, uint32_t(length));
        uint8_t out[136];
        int outLength = -1;
        ASSERT_EQ(SM2_Decrypt(&priv, &c, out, &outLength), 0) << length;
        EXPECT_EQ(outLength, length);
        EXPECT_EQ(std::memcmp(out, m.data(), size_t(length)), 0);
        // With one bit changed, decryption must fail and leave outLength at its -1 marker, even
        // for the empty message.
        c.M[5] ^= 1;
        outLength = -1;
        EXPECT_EQ(SM2_Decrypt(&priv, &c, out, &outLength), SM2_ERR_DECRYPT);
        EXPECT_EQ(outLength, -1);
    }
    // 137 is one byte over the largest message.
    std::vector<uint8_t> big(137);
    ECCCipher c;
    EXPECT_NE(SM2_Encrypt(&pub, big.data(), 137, &c), 0);
    ECCrefPublicKey off = pub;
    // Changing the lowest bit moves y by one, which takes the point off the curve. Encryption must
    // refuse such a key.
    off.y[63] ^= 1;
    EXPECT_EQ(SM2_Encrypt(&off, big.data(), 10, &c), SM2_ERR_PUBLIC_KEY);
    // A C1 off the curve fails.
    ASSERT_EQ(SM2_Encrypt(&pub, big.data(), 10, &c), 0);
    c.y[63] ^= 1;
    uint8_t out[136];
    int outLength = 0;
    EXPECT_EQ(SM2_Decrypt(&priv, &c, out, &outLength), SM2_ERR_DECRYPT);
}

TEST(Sm2, DigestWithIdentityForms)
{
    SM2_Init_ECCParameter();
    ECCrefPublicKey pub;
    ECCrefPrivateKey priv;
    SM2_GenerateKeyPair(&pub, &priv);
    const uint8_t* id = reinterpret_cast<const uint8_t*>(kSm2DefaultId);
    const uint8_t m[] = {1, 2, 3};
    uint8_t d[32], z[32], ref[32];
    // With neither identity nor key the result is plain SM3 of the message. On success the
    // function returns its output pointer.
    EXPECT_EQ(SM2_Sm3Hash(m, 3, nullptr, 0, nullptr, d), d);
    EXPECT_EQ(ToHex(d, 32), ToHex(sm3(m, 3, ref), 32));
    std::memset(d, 0xCC, 32);
    // Identity and key go together: giving only one of them, or an identity of length 0, returns
    // null. The 0xCC marker checked below shows that none of the three refused calls wrote to d.
    EXPECT_EQ(SM2_Sm3Hash(m, 3, id, 16, nullptr, d), nullptr);
    EXPECT_EQ(SM2_Sm3Hash(m, 3, nullptr, 0, &pub, d), nullptr);
    EXPECT_EQ(SM2_Sm3Hash(m, 3, id, 0, &pub, d), nullptr);
    EXPECT_EQ(d[0], 0xCC);
    // Pins the message limit from both sides: 8161 bytes are refused, 8160 accepted.
    std::vector<uint8_t> big(8161);
    EXPECT_EQ(SM2_Sm3Hash(big.data(), 8161, nullptr, 0, nullptr, d), nullptr);
    EXPECT_EQ(SM2_Sm3Hash(big.data(), 8160, nullptr, 0, nullptr, d), d);
    ASSERT_EQ(SM2_Sm3Hash(m, 3, id, 16, &pub, d), d);
    // Rebuilds the combined digest by hand: the 32-byte identity hash z goes in first, then the
    // message.
    SM2_Sm3HashGall(id, 16, &pub, z);
    sm3_context ctx;
    sm3_starts(&ctx);
    sm3_update(&ctx, z, 32);
    sm3_update(&ctx, m, 3);
    sm3_finish(&ctx, ref);
    EXPECT_EQ(ToHex(d, 32), ToHex(ref, 32));
}

TEST(Sm2, CrossChecksWithOpenssl)
{
    if (!HaveOpenssl()) GTEST_SKIP() << "no openssl";
    SM2_Init_ECCParameter();
    OpensslKey key;
    ASSERT_TRUE(MakeOpensslKey(key, "sm2key"));
    std::string dir = WorkDir();
    // Our 68-byte key encoding is the tail of openssl's SubjectPublicKeyInfo.
    uint8_t der[300];
    int derLength = 0;
    ASSERT_EQ(EncodePublicKey(&key.pub, der, &derLength), 0);
    auto spki = ReadFile(dir + "sm2key_pub.der");
    EXPECT_EQ(ToHex(der, 68), ToHex(spki.data() + spki.size() - 68, 68));
    ECCrefPublicKey check;
    ASSERT_EQ(SM2_Init_ECCParameter(), 0);
    uint8_t px[32], py[32];
    // Recomputes x from the private number, which confirms that the text dump and the DER were
    // parsed into a matching pair.
    ASSERT_TRUE(Sm2PublicFromPrivate(key.priv.K + 32, px, py));
    EXPECT_EQ(ToHex(px, 32), ToHex(key.pub.x + 32, 32));
    (void)check;

    // Both sides hash the identity into the digest, so this string has to equal kSm2DefaultId or
    // no signature would verify across them.
    const std::string distid = " -digest sm3 -pkeyopt distid:0527841340120717";
    const uint8_t* id = reinterpret_cast<const uint8_t*>(kSm2DefaultId);
    // The fixed seed repeats the same messages on each run; the nonces still vary.
    std::mt19937 rng(21);
    int rounds = 0, topBit = 0;
    for (int i = 0; i < 200; ++i) {
        auto m = RandomBytes(rng, 1 + rng() % 300);
        WriteFile(dir + "sm2_m.bin", m);
        uint8_t e[32];
        ASSERT_NE(SM2_Sm3Hash(m.data(), int(m.size()), id, 16, &key.pub, e), nullptr);
        ECCSignature sig;
        ASSERT_EQ(SM2_Sign(1, &key.priv, e, 32, &sig), 0);
        // A set top bit makes DER put a 0x00 byte in front of the INTEGER. This counts the rounds
        // in which r or s needed it, so the check after the loop can show that this form occurred.
        topBit += (sig.r[32] & 0x80) || (sig.s[32] & 0x80);
        ASSERT_EQ(EncodeECCSignature(&sig, der, &derLength), 0);
        WriteFile(dir + "sm2_sig.der", std::vector<uint8_t>(der, der + derLength));
        // With -rawin openssl receives the message itself and computes the identity digest on its
        // own, so SM2_Sm3Hash is checked along with the signature.
        ASSERT_EQ(RunCommand("openssl pkeyutl -verify -pubin -inkey " + key.pubPath + " -rawin -in " + dir +
                             "sm2_m.bin -sigfile " + dir + "sm2_sig.der" + distid + " >/dev/null"),
                  0)
            << "round " << i << " sig " << ToHex(der, size_t(derLength));
        // Every fourth round, 50 in total, also runs the other way: openssl signs and the library
        // decodes and verifies.
        if (i % 4 == 0) {
            ASSERT_EQ(RunCommand("openssl pkeyutl -sign -inkey " + key.keyPath + " -rawin -in " + dir + "sm2_m.bin -out " +
                                 dir + "sm2_osig.der" + distid),
                      0);
            auto osig = ReadFile(dir + "sm2_osig.der");
            ECCSignature theirs;
            ASSERT_EQ(DecodeECCSignature(&theirs, osig.data(), int(osig.size())), 0) << ToHex(osig);
            EXPECT_EQ(SM2_Verify(1, &key.pub, e, 32, &theirs), 0);
        }
        ++rounds;
    }
    EXPECT_EQ(rounds, 200);
    EXPECT_GT(topBit, 0); // both INTEGER forms were exercised

    // Ciphers both ways.
    for (int length : {1, 20, 136}) {
        auto m = RandomBytes(rng, size_t(length));
        ECCCipher c;
        ASSERT_EQ(SM2_Encrypt(&key.pub, m.data(), length, &c), 0);
        ASSERT_EQ(EncodeECCCipher(&c, der, &derLength), 0);
        WriteFile(dir + "sm2_ct.der", std::vector<uint8_t>(der, der + derLength));
        ASSERT_EQ(RunCommand("openssl pkeyutl -decrypt -inkey " + key.keyPath + " -in " + dir + "sm2_ct.der -out " + dir +
                             "sm2_pt.bin"),
                  0);
        EXPECT_EQ(ReadFile(dir + "sm2_pt.bin"), m);
        WriteFile(dir + "sm2_m.bin", m);
        ASSERT_EQ(RunCommand("openssl pkeyutl -encrypt -pubin -inkey " + key.pubPath + " -in " + dir + "sm2_m.bin -out " +
                             dir + "sm2_oct.der"),
                  0);
        auto oct = ReadFile(dir + "sm2_oct.der");
        ECCCipher theirs;
        ASSERT_EQ(DecodeECCCipher(&theirs, oct.data(), int(oct.size())), 0) << ToHex(oct);
        uint8_t out[136];
        int outLength = 0;
        ASSERT_EQ(SM2_Decrypt(&key.priv, &theirs, out, &outLength), 0);
        EXPECT_EQ(ToHex(out, size_t(outLength)), ToHex(m));
    }
}

TEST(Sm2Der, PublicKeyRules)
{
    ECCrefPublicKey pub{};
    pub.bits = 256;
    // x counts up from 0x00 and y counts down from 0xF0 to 0xD1, so swapped or shifted coordinates
    // would show.
    for (int i = 0; i < 32; ++i) pub.x[32 + i] = uint8_t(i), pub.y[32 + i] = uint8_t(0xF0 - i);
    uint8_t der[68];
    int n = 0;
    ASSERT_EQ(EncodePublicKey(&pub, der, &n), 0);
    ASSERT_EQ(n, 68);
    ECCrefPublicKey back;
    std::memset(&back, 0x11, sizeof(back));
    EXPECT_EQ(DecodePublicKey(&back, der, 67), SM2_ERR_DER_LENGTH);
    EXPECT_EQ(back.bits, 0x11111111u); // untouched on failure
    // A valid encoding starts with 0x03, the BIT STRING tag. Any other tag is a format error, not
    // a length error.
    der[0] = 0x04;
    EXPECT_EQ(DecodePublicKey(&back, der, 68), SM2_ERR_DER_FORMAT);
    der[0] = 0x03;
    ASSERT_EQ(DecodePublicKey(&back, der, 68), 0);
    // Comparing whole structs also proves that decoding replaced the 0x11 fill in the upper
    // halves.
    EXPECT_EQ(std::memcmp(&back, &pub, sizeof(pub)), 0);
}

TEST(Sm2Der, SignatureForms)
{
    // Lengths follow from the INTEGER rules. Two 32-byte numbers take 2 + 34 + 34 = 70 bytes, and
    // each one with a set top bit adds a 0x00 byte, giving 71 or 72. Three leading zeros shorten r
    // to 29 bytes: 2 + 31 + 34 = 67.
    struct Case {
        uint8_t rHead, sHead;
        int rLeadingZeros;
        int expectLength;
    } cases[] = {
        {0x7F, 0x7F, 0, 70},
        {0x80, 0x7F, 0, 71},
        {0x80, 0x80, 0, 72},
        {0x00, 0x7F, 3, 67}, // minimal INTEGER: r shortened
    };
    for (const Case& c : cases) {
        ECCSignature sig{};
        for (int i = 0; i < 32; ++i) sig.r[32 + i] = sig.s[32 + i] = uint8_t(i + 1);
        std::memset(sig.r + 32, 0, size_t(c.rLeadingZeros));
        // rHead applies only when r has no leading zeros, since otherwise it would overwrite the
        // first of them.
        if (!c.rLeadingZeros) sig.r[32] = c.rHead;
        sig.s[32] = c.sHead;
        uint8_t der[80];
        int n = 0;
        ASSERT_EQ(EncodeECCSignature(&sig, der, &n), 0);
        EXPECT_EQ(n, c.expectLength);
        ECCSignature back;
        ASSERT_EQ(DecodeECCSignature(&back, der, n), 0);
        EXPECT_EQ(std::memcmp(&back, &sig, sizeof(sig)), 0);
        // One byte after a complete signature must be refused, not ignored.
        der[n] = 0;
        EXPECT_EQ(DecodeECCSignature(&back, der, n + 1), SM2_ERR_DER_LENGTH);
    }
    // The fixed 32-byte form of older writers still decodes.
    std::vector<uint8_t> fixed = {0x30, 0x44, 0x02, 0x20};
    // r begins with a 0x00 byte followed by 0x01, which the minimal form would drop. The header
    // length 0x44 is 68, two items of 2 + 32 bytes.
    for (int i = 0; i < 32; ++i) fixed.push_back(uint8_t(i == 0 ? 0 : i));
    fixed.insert(fixed.end(), {0x02, 0x20});
    for (int i = 0; i < 32; ++i) fixed.push_back(uint8_t(i + 1));
    ECCSignature back;
    EXPECT_EQ(DecodeECCSignature(&back, fixed.data(), int(fixed.size())), 0);
    // Malformed inputs with the error expected for each: a wrong tag gives the format code, while
    // a zero, overrunning or mismatched length and cut-off input give the length code.
    struct Bad {
        std::vector<uint8_t> der;
        int code;
    } bad[] = {
        {{0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}, SM2_ERR_DER_FORMAT},
        {{0x30, 0x06, 0x03, 0x01, 0x01, 0x02, 0x01, 0x01}, SM2_ERR_DER_FORMAT},
        {{0x30, 0x06, 0x02, 0x00, 0x02, 0x01, 0x01}, SM2_ERR_DER_LENGTH},
        {{0x30, 0x06, 0x02, 0x22, 0x01, 0x02, 0x01, 0x01}, SM2_ERR_DER_LENGTH},
        {{0x30, 0x06, 0x02, 0x01, 0x01, 0x04, 0x01, 0x01}, SM2_ERR_DER_FORMAT},
        {{0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}, SM2_ERR_DER_LENGTH},
        {{0x30}, SM2_ERR_DER_LENGTH},
        {{0x30, 0x06, 0x02, 0x01}, SM2_ERR_DER_LENGTH},
    };
    for (const Bad& b : bad) EXPECT_EQ(DecodeECCSignature(&back, b.der.data(), int(b.der.size())), b.code) << ToHex(b.der);
}

TEST(Sm2Der, CipherForms)
{
    ECCCipher c{};
    // Bytes run from 0x40 to 0x5F, so no number needs a prefix or loses a leading zero. The total
    // is 2 + 34 + 34 + 34 + 7 = 111, and der[1] is 109.
    for (int i = 0; i < 32; ++i) c.x[32 + i] = c.y[32 + i] = c.M[i] = uint8_t(0x40 + i);
    c.L = 5;
    std::memset(c.C, 0x33, 5);
    uint8_t der[300];
    int n = 0;
    ASSERT_EQ(EncodeECCCipher(&c, der, &n), 0);
    EXPECT_EQ(der[1], n - 2); // short form
    ECCCipher back;
    ASSERT_EQ(DecodeECCCipher(&back, der, n), 0);
    EXPECT_EQ(std::memcmp(&back, &c, sizeof(c)), 0);

    c.L = 136;
    std::memset(c.x + 32, 0, 3); // three leading zero bytes
    c.y[32] = 0x80;              // needs the 0x00 prefix
    ASSERT_EQ(EncodeECCCipher(&c, der, &n), 0);
    // The largest possible cipher: 3 header bytes, two prefixed INTEGERs of 35, the 34-byte hash
    // item and 3 + 136 for the data make 246.
    EXPECT_LE(n, 246);
    // Content of 128 bytes or more needs the form 0x81 plus one length byte, which moves the first
    // INTEGER to der[3]. Its length is 32 - 3 = 29.
    EXPECT_EQ(der[1], 0x81);
    EXPECT_EQ(der[3], 0x02);
    EXPECT_EQ(der[4], 29);
    ASSERT_EQ(DecodeECCCipher(&back, der, n), 0);
    EXPECT_EQ(std::memcmp(&back, &c, sizeof(c)), 0);
    // Truncations at every length fail cleanly.
    for (int cut = 0; cut < n; ++cut) EXPECT_NE(DecodeECCCipher(&back, der, cut), 0) << cut;
    // A declared C2 above 136 bytes is refused.
    std::vector<uint8_t> big = {0x30, 0x81, 0xB4, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x04, 0x20};
    big.insert(big.end(), 32, 0);
    big.insert(big.end(), {0x04, 0x81, 0x89});
    big.insert(big.end(), 137, 0);
    // The total is 11 + 32 + 3 + 137 = 183, so the outer length is 180, or 0xB4. With the outer
    // header consistent, the refusal comes from the 137-byte data item.
    big[2] = uint8_t(big.size() - 3);
    EXPECT_EQ(DecodeECCCipher(&back, big.data(), int(big.size())), SM2_ERR_DER_LENGTH);
    // Empty message: one 0x00 byte.
    c.L = 0;
    ASSERT_EQ(EncodeECCCipher(&c, der, &n), 0);
    EXPECT_EQ(der[n - 3], 0x04);
    EXPECT_EQ(der[n - 2], 0x01);
    EXPECT_EQ(der[n - 1], 0x00);
}
}  // namespace Sm2Test_cpp
