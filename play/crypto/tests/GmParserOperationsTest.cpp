// The GM operations handed to the parser copy, checked against the openssl command: SM4
// payloads and wrapped keys it encrypted, and SM2 signatures it made with the default user
// identity over a message whose SM3-with-identity digest the operations compute.
#include "CryptoTestUtil.h"
#include "GmCryptoTables.h"
#include "GmParserOperations.h"

#include <gtest/gtest.h>

#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace GmParserOperationsTest_cpp {
using namespace klplay;
using namespace klplay::test;
using Tarvo::FrameSift::FS_GM_PARAMS;
namespace {

// Sixteen characters, the length passed to hashWithId below. openssl gets the same text as distid,
// so both sides hash one identity.
const char* const kId = "0527841340120717";

// Passes data through files in the work directory, whose fixed names each call overwrites. With
// -nopad the output is as long as the input, so ECB input must be a multiple of 16 bytes. A null
// iv leaves out the -iv option, as the ECB call needs.
std::vector<uint8_t> Openssl(const std::string& cipher, const std::vector<uint8_t>& key, const std::vector<uint8_t>* iv,
                             const std::vector<uint8_t>& data)
{
    const std::string in = WorkDir() + "/gmops_in.bin", out = WorkDir() + "/gmops_out.bin";
    WriteFile(in, data);
    std::string command = "openssl enc -" + cipher + " -nopad -K " + ToHex(key);
    if (iv) command += " -iv " + ToHex(*iv);
    EXPECT_EQ(RunCommand(command + " -in " + in + " -out " + out), 0);
    return ReadFile(out);
}

// Repeatable test bytes, each 17 above the one before, modulo 256: seed 1 gives 1, 18, 35.
// Different seeds keep the keys, the vector and the payload distinct.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 17);
    return v;
}

} // namespace

TEST(GmParserOperations, DecryptsOpensslSm4WithEitherKeyWrap)
{
    ASSERT_TRUE(HaveOpenssl());
    const auto* ops = GmParserOperations();
    const std::vector<uint8_t> kek = Bytes(16, 1), content = Bytes(16, 2), iv = Bytes(16, 3);
    // 333 is 20 * 16 + 13, so the payload ends in a partial block. OFB keeps the length, which the
    // size check below relies on.
    const std::vector<uint8_t> plain = Bytes(333, 4);
    const std::vector<uint8_t> cipher = Openssl("sm4-ofb", content, &iv, plain);
    ASSERT_EQ(cipher.size(), plain.size());
    struct Case {
        uint8_t keyAlgorithm;
        std::vector<uint8_t> wrapped;
    } cases[] = {
        {3, Openssl("sm4-ecb", kek, nullptr, content)},
        {2, Openssl("sm4-ofb", kek, &iv, content)},
    };
    const size_t before = GmSymmetricObjectCount();
    for (const Case& c : cases) {
        FS_GM_PARAMS p{};
        std::memcpy(p.iv, iv.data(), 16);
        // One vector served both the payload and the OFB key wrap, so both fields take the same
        // bytes.
        std::memcpy(p.iv2, iv.data(), 16);
        p.ivPresent = 1;
        std::memcpy(p.wrappedKey, c.wrapped.data(), 16);
        p.wrappedPresent = 1;
        std::memcpy(p.kek, kek.data(), 16);
        p.kekPresent = 1;
        EXPECT_EQ(ops->setKeyRecord(p.keyId), 0);
        void* session = nullptr;
        ASSERT_EQ(ops->createSession(c.keyAlgorithm, 2, &session), 0);
        std::vector<uint8_t> data = cipher;
        // Input and output are the same buffer, so this also covers decryption in place.
        EXPECT_EQ(ops->decrypt(session, data.data(), uint32_t(data.size()), data.data(), &p), 0);
        EXPECT_EQ(data, plain) << int(c.keyAlgorithm);
        // A missing vector is refused.
        p.ivPresent = 0;
        EXPECT_NE(ops->decrypt(session, data.data(), uint32_t(data.size()), data.data(), &p), 0);
        EXPECT_EQ(ops->releaseSession(session), 0);
    }
    // Equal counts show that each session's object was freed, even after a refused decrypt.
    EXPECT_EQ(GmSymmetricObjectCount(), before);
}

TEST(GmParserOperations, VerifiesOpensslSm2SignaturesOverTheIdentityDigest)
{
    ASSERT_TRUE(HaveOpenssl());
    const std::string dir = WorkDir();
    const std::string key = dir + "/gmops_sm2.pem", pub = dir + "/gmops_sm2.der", msg = dir + "/gmops_msg.bin",
                      sig = dir + "/gmops_sig.der";
    ASSERT_EQ(RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + key), 0);
    ASSERT_EQ(RunCommand("openssl pkey -in " + key + " -pubout -outform DER -out " + pub), 0);
    const std::vector<uint8_t> der = ReadFile(pub);
    ASSERT_GE(der.size(), 64u);
    // The DER form of an uncompressed EC key ends with X and Y, 32 bytes each, so the last 64
    // bytes are the raw point without its 04 prefix.
    const std::vector<uint8_t> publicKey(der.end() - 64, der.end());
    const std::vector<uint8_t> message = Bytes(500, 9);
    WriteFile(msg, message);
    // With -rawin openssl hashes the message itself, identity included, so the signature covers
    // the digest that hashWithId must reproduce.
    ASSERT_EQ(RunCommand("openssl pkeyutl -sign -rawin -digest sm3 -inkey " + key + " -pkeyopt distid:" + kId + " -in " +
                         msg + " -out " + sig),
              0);
    std::vector<uint8_t> signature = ReadFile(sig);
    ASSERT_FALSE(signature.empty());

    const auto* ops = GmParserOperations();
    uint8_t digest[32];
    ASSERT_EQ(ops->hashWithId(message.data(), uint32_t(message.size()), publicKey.data(),
                              reinterpret_cast<const uint8_t*>(kId), 16, digest),
              0);
    EXPECT_EQ(ops->verify(publicKey.data(), signature.data(), uint32_t(signature.size()), digest, 32), 0);
    // A flipped signature byte, or another message, fails.
    signature[signature.size() - 5] ^= 1;
    // The fifth byte from the end lies inside the last integer, s, so the DER structure stays
    // intact and only the signature's value is wrong.
    EXPECT_NE(ops->verify(publicKey.data(), signature.data(), uint32_t(signature.size()), digest, 32), 0);
    // The same XOR restores the signature, so the next failure comes from the digest alone.
    signature[signature.size() - 5] ^= 1;
    digest[0] ^= 1;
    EXPECT_NE(ops->verify(publicKey.data(), signature.data(), uint32_t(signature.size()), digest, 32), 0);
    // Another identity gives another digest.
    uint8_t other[32];
    ASSERT_EQ(ops->hashWithId(message.data(), uint32_t(message.size()), publicKey.data(),
                              reinterpret_cast<const uint8_t*>("1234567812345678"), 16, other),
              0);
    // Undo the flip first; otherwise the digests would differ even if the identity were ignored.
    digest[0] ^= 1;
    EXPECT_NE(std::memcmp(other, digest, 32), 0);
}
}  // namespace GmParserOperationsTest_cpp
