// Stream security: DES and AES against published vectors and the openssl tool, digests,
// security parameter sets and encrypted NAL units.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "StreamTestUtil.h"
#include "SvacStreamWriter.h"
#include "security.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamSecurityTest_cpp {
using namespace svac_test;
namespace {

// Reads two digits at a time, high digit first. The bound i + 1 < size drops an odd last digit, so
// 33 digits give 16 bytes.
std::vector<uint8_t> hex(const std::string& h)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const std::vector<uint8_t>& b)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        // High half first, so 0xA5 becomes "a5" and the result compares directly with the
        // lower-case vectors.
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// One full life of a cipher object: make, set the key, decrypt the whole input, free. In this file
// type 1 is DES and type 2 is AES. The output has the size of the input, since the decryption
// neither adds nor strips padding.
std::vector<uint8_t> decrypt_with(int type, const std::vector<uint8_t>& key, const std::vector<uint8_t>& in)
{
    SVAC_Cipher* c = svac_cipher_make(type);
    EXPECT_NE(c, nullptr);
    // EXPECT_NE records a failure but carries on, and ASSERT_NE cannot be used in a function that
    // returns a value, so the null case has to leave here.
    if (!c)
        return {};
    svac_cipher_set_key(c, key.data(), int32_t(key.size()));
    std::vector<uint8_t> out(in.size());
    svac_cipher_decrypt(c, out.data(), in.data(), int32_t(in.size()));
    svac_cipher_free(&c);
    // The free function takes the address of the pointer and is expected to reset it to null.
    EXPECT_EQ(c, nullptr);
    return out;
}

TEST(StreamCipher, PublishedVectors)
{
    // FIPS 81, electronic codebook example.
    EXPECT_EQ(to_hex(decrypt_with(1, hex("0123456789abcdef"),
                                  hex("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"))),
              to_hex(std::vector<uint8_t>{'N', 'o', 'w', ' ', 'i', 's', ' ', 't', 'h', 'e', ' ', 't',
                                          'i', 'm', 'e', ' ', 'f', 'o', 'r', ' ', 'a', 'l', 'l', ' '}));
    // FIPS 197 appendix C.1 to C.3.
    const auto pt = std::string("00112233445566778899aabbccddeeff");
    // The three AES cases share one plaintext and one type. The key size of 16, 24 or 32 bytes
    // alone selects the variant.
    EXPECT_EQ(to_hex(decrypt_with(2, hex("000102030405060708090a0b0c0d0e0f"),
                                  hex("69c4e0d86a7b0430d8cdb78070b4c55a"))), pt);
    EXPECT_EQ(to_hex(decrypt_with(2, hex("000102030405060708090a0b0c0d0e0f1011121314151617"),
                                  hex("dda97ca4864cdfe06eaf70a0ec0d7191"))), pt);
    EXPECT_EQ(to_hex(decrypt_with(2, hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                                  hex("8ea2b7ca516745bfeafc49904b496089"))), pt);
    // In place.
    auto buf = hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    SVAC_Cipher* c = svac_cipher_make(2);
    auto key = hex("000102030405060708090a0b0c0d0e0f");
    svac_cipher_set_key(c, key.data(), 16);
    // Source and destination are the same buffer here, so the cipher must not write a block before
    // it has finished reading it.
    svac_cipher_decrypt(c, buf.data(), buf.data(), 16);
    EXPECT_EQ(to_hex(buf), pt);
    svac_cipher_free(&c);
}

TEST(StreamCipher, KeyChecks)
{
    {
        // The capture has to exist before the call whose message is checked. Its destructor puts
        // the previous hook back, so each block closes its own capture before the next one opens.
        PrintCapture cap;
        // 33 digits: hex() ignores the last one, which leaves the 16 bytes named in the message
        // below. DES reports the length but still keys itself.
        auto key = hex("0123456789abcdef00112233445566778");
        auto out = decrypt_with(1, key, hex("3fa40e8a984d4815"));
        EXPECT_EQ(cap.str(), "DES: key len 16 error\n");
        EXPECT_EQ(std::string(out.begin(), out.end()), "Now is t"); // first 8 key bytes
    }
    {
        PrintCapture cap;
        auto key = hex("fefefefefefefefe");
        decrypt_with(1, key, hex("0000000000000000"));
        EXPECT_EQ(cap.str(), "DES: weak key was set\n");
        // Messages accumulate in one string, so without this the next comparison would see both.
        cap.clear();
        key = hex("1fe01fe00ef10ef0"); // semi-weak, parity bit of the last byte differs
        // DES ignores bit 0 of each key byte. The last byte 0xf0 differs from 0xf1 in that bit
        // alone, so the weak-key check has to disregard it to report this key.
        decrypt_with(1, key, hex("0000000000000000"));
        EXPECT_EQ(cap.str(), "DES: weak key was set\n");
    }
    {
        PrintCapture cap;
        SVAC_Cipher* c = svac_cipher_make(2);
        std::vector<uint8_t> key(20, 7);
        svac_cipher_set_key(c, key.data(), 20);
        EXPECT_EQ(cap.str(), "AES: key len 20 error, must 16, 24 or 32 bytes\n");
        // Unlike DES, which goes on with the first 8 bytes, AES refuses a wrong length and stays
        // unkeyed.
        EXPECT_EQ(c->keyed, 0);
        // An unkeyed cipher leaves the data as it is.
        std::vector<uint8_t> in = {1, 2, 3, 4, 5}, out(5);
        svac_cipher_decrypt(c, out.data(), in.data(), 5);
        EXPECT_EQ(out, in);
        svac_cipher_free(&c);
    }
    {
        PrintCapture cap;
        EXPECT_EQ(svac_cipher_make(0), nullptr);
        EXPECT_EQ(cap.str(), "unimplemented encryption type: 0\n");
        cap.clear();
        // These types also give null but print nothing. The empty capture below checks that
        // difference from type 0.
        EXPECT_EQ(svac_cipher_make(3), nullptr);
        EXPECT_EQ(svac_cipher_make(15), nullptr);
        EXPECT_EQ(svac_cipher_make(-1), nullptr);
        EXPECT_EQ(cap.str(), "");
    }
}

TEST(StreamCipher, DigestTable)
{
    // Digests of "abc" (RFC 1321, FIPS 180-4 examples).
    const char* want[6] = {
        "900150983cd24fb0d6963f7d28e17f72",
        "a9993e364706816aba3e25717850c26c9cd0d89d",
        "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
    };
    // The type number is the index in the table: 0 is MD5, 1 SHA-1, then 2 to 5 are SHA-224,
    // SHA-256, SHA-384 and SHA-512.
    for (int t = 0; t < 6; ++t) {
        SVAC_Hash* h = svac_hash_make(t);
        ASSERT_NE(h, nullptr);
        // Two hex digits per byte: MD5 has 16 bytes and a 32-character string. The digest buffer
        // below is sized from the same field.
        EXPECT_EQ(h->desc->digest_size * 2, int(std::strlen(want[t])));
        std::vector<uint8_t> digest(size_t(h->desc->digest_size));
        h->desc->init(h->context);
        h->desc->update(h->context, reinterpret_cast<const uint8_t*>("abc"), 3);
        h->desc->final(h->context, digest.data());
        EXPECT_EQ(to_hex(digest), want[t]) << t;
        svac_hash_free(&h);
    }
    PrintCapture cap;
    EXPECT_EQ(svac_hash_make(6), nullptr);
    EXPECT_EQ(cap.str(), "unimplemented hash type: 6\n");
    cap.clear();
    EXPECT_EQ(svac_hash_make(9), nullptr);
    EXPECT_EQ(svac_signer_make(1), nullptr);
    EXPECT_EQ(svac_signer_make(7), nullptr);
    // Hash type 9 and sign type 7 return null silently, so sign type 1 leaves the sole message
    // since the clear.
    EXPECT_EQ(cap.str(), "unimplemented sign type: 1\n");
}

// Runs the openssl tool on `in`; empty when it fails.
std::vector<uint8_t> openssl(const std::string& args, const std::vector<uint8_t>& in)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(SVAC_TEST_WORK) / "openssl";
    fs::create_directories(dir);
    const fs::path src = dir / "in.bin", dst = dir / "out.bin";
    {
        // The inner scope closes the stream, so the data is on disk before the tool opens the
        // file.
        std::ofstream f(src, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
    }
    // Removes the result of an earlier call, so that what is read below can't be a leftover.
    fs::remove(dst);
    // With -nopad the output is as long as the input, which must therefore be whole cipher blocks.
    // The tool's own messages are discarded; a failure shows as an empty result.
    const std::string cmd = "openssl enc " + args + " -nopad -in '" + src.string() + "' -out '" +
                            dst.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream f(dst, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Payload of a type 5 unit whose time and date the decoder copies to ext. The fields add up to 104
// bits, 13 bytes before anything rbsp() appends. The hour has 5 bits, so it must stay within 0 to
// 31. Tests pick different hours to tell which unit was decoded last.
std::vector<uint8_t> time_items(int hour)
{
    BitWriter w;
    w.u(8, 4);
    w.u(8, 0); w.u(8, 0); w.u(16, 0);
    w.u(5, hour); w.u(6, 30); w.u(6, 15); w.u(14, 1234);
    w.flag(true);
    // The last of these three fields is read back as ext.day, and the 0x5A after them as
    // ext.time_last.
    w.u(7, 26); w.u(4, 12); w.u(5, 14);
    w.u(8, 0x5A);
    w.u(8, 0x80);
    return w.rbsp();
}

// Adds a shortcut for security sets to the decoder fixture. The set and the units sent after it go
// through the same ctx, so the security state carries over from one decode() to the next.
class SecurityTest : public DecoderTest {
protected:
    int send_security(const SecurityValues& v) { return decode(security_unit(v)); }
};

TEST_F(SecurityTest, EncryptionNeedsAKey)
{
    SecurityValues v;
    v.encryption = true;
    // No key was set on the fresh context. The set is reported as an error, yet its encryption
    // flag is stored.
    EXPECT_EQ(send_security(v), SVAC_ERR_NO_KEY);
    EXPECT_EQ(ctx->sec.encryption_flag, 1);
    EXPECT_EQ(ctx->sec.cipher, nullptr);
    // Encrypted units are then used as they are.
    NalOptions enc;
    enc.encrypted = true;
    // The unit is marked as encrypted but carries plain data, so reading hour 7 proves that
    // nothing was decrypted.
    ASSERT_GE(decode(nal_unit(5, time_items(7), enc)), 0);
    EXPECT_EQ(ext.hour, 7);
}

// One run against the tool: the decoder's cipher type, the key in hex and the matching openssl
// arguments.
struct CipherCase {
    int type;
    std::string key;
    std::string tool;
};

TEST_F(SecurityTest, EncryptedPayloadsAgainstOpenssl)
{
    const CipherCase cases[] = {
        {2, "000102030405060708090a0b0c0d0e0f", "-aes-128-ecb"},
        {2, "8899aabbccddeeff0011223344556677001122334455667", "-aes-192-ecb"},
        {2, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeef0", "-aes-256-ecb"},
        {1, "133457799bbcdff1", "-des-ecb -provider legacy -provider default"},
    };
    for (const CipherCase& c : cases) {
        // Each case needs a fresh context. Three cases share type 2, and a cipher that already
        // exists for a type keeps its old key, so the second AES key would otherwise have no
        // effect.
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        // The 192-bit key is written with 47 digits. The added "8" makes 48, or 24 bytes; without
        // it hex() would return 23.
        auto key = hex(c.key + (c.key.size() % 2 ? "8" : ""));
        ASSERT_EQ(SVAC_SetKey(ctx, key.data(), uint32_t(key.size())), 0);
        SecurityValues v;
        v.encryption = true;
        v.encryption_type = c.type;
        ASSERT_GE(send_security(v), 0) << c.tool;
        ASSERT_NE(ctx->sec.cipher, nullptr);
        EXPECT_EQ(ctx->sec.cipher_made_for, c.type);

        // 37 payload bytes: whole blocks from openssl, and a 5-byte tail that the decoder
        // decrypts from a zero-padded block.
        auto plain = time_items(21);
        // 32 bytes are two AES blocks or four DES blocks, so one length suits every case.
        plain.resize(32, 0);
        const std::string k = "-K " + to_hex(key) + " " + c.tool;
        auto cipher = openssl("-e " + k, plain);
        ASSERT_EQ(cipher.size(), 32u) << "openssl " << c.tool;
        const std::vector<uint8_t> tail = {0x00, 0x00, 0x01, 0xC3, 0x5E};
        std::vector<uint8_t> padded = tail;
        const size_t block = c.type == 1 ? 8 : 16;
        padded.resize(block, 0);
        // The expected tail comes from openssl decrypting the same zero-padded block: 5 bytes plus
        // 3 zeros for DES, plus 11 for AES.
        auto tail_plain = openssl("-d " + k, padded);
        ASSERT_EQ(tail_plain.size(), block);
        append(cipher, tail);

        NalOptions enc;
        enc.encrypted = true;
        const auto unit = nal_unit(5, cipher, enc); // escaped: the tail holds 00 00 01
        // On success decode() returns the number of bytes consumed, here the whole unit including
        // its escape bytes.
        ASSERT_EQ(decode(unit), int(unit.size())) << c.tool;
        EXPECT_EQ(ext.hour, 21) << c.tool;
        EXPECT_EQ(ext.day, 14);
        EXPECT_EQ(ext.time_last, 0x5A);
        // After the call nal_buf holds the unescaped and decrypted payload from its start: 32
        // bytes of whole blocks and the 5 of the tail.
        std::vector<uint8_t> got(ctx->nal_buf, ctx->nal_buf + 37);
        std::vector<uint8_t> want = plain;
        want.insert(want.end(), tail_plain.begin(), tail_plain.begin() + 5);
        EXPECT_EQ(to_hex(got), to_hex(want)) << c.tool;

        // The same unit without encryption_idc is read undecrypted (and so fails).
        ext.hour = -1;
        // The hour was reset to -1 because the previous decode left 21 in ext, which would make
        // the check below fail. The return value doesn't matter here.
        decode(nal_unit(5, cipher));
        EXPECT_NE(ext.hour, 21);
    }
}

TEST_F(SecurityTest, CipherObjectLifetime)
{
    auto key = hex("000102030405060708090a0b0c0d0e0f");
    SVAC_SetKey(ctx, key.data(), 16);
    SecurityValues v;
    v.encryption = true;
    ASSERT_GE(send_security(v), 0);
    SVAC_Cipher* first = ctx->sec.cipher;
    ASSERT_NE(first, nullptr);
    // A new key with the same type keeps the object (and the old key).
    auto other = hex("ffeeddccbbaa99887766554433221100");
    SVAC_SetKey(ctx, other.data(), 16);
    ASSERT_GE(send_security(v), 0);
    EXPECT_EQ(ctx->sec.cipher, first);
    auto plain = time_items(9);
    plain.resize(16, 0);
    auto cipher = openssl("-e -aes-128-ecb -K " + to_hex(key), plain);
    NalOptions enc;
    enc.encrypted = true;
    // The data was encrypted with the first key, so hour 9 can come out only if the cipher still
    // uses that key and not the one set since.
    ASSERT_GE(decode(nal_unit(5, cipher, enc)), 0);
    EXPECT_EQ(ext.hour, 9);
    // Encryption switched off: encrypted units are used as they are.
    SecurityValues off;
    ASSERT_GE(send_security(off), 0);
    // The unit is still marked as encrypted; the latest security set decides whether that mark has
    // any effect.
    ASSERT_GE(decode(nal_unit(5, time_items(4), enc)), 0);
    EXPECT_EQ(ext.hour, 4);
    // Type 0 has no cipher.
    PrintCapture cap;
    SecurityValues zero;
    zero.encryption = true;
    zero.encryption_type = 0;
    // An unknown type is not an error for the caller: the set is accepted, a message is printed
    // and the AES cipher from before is gone.
    ASSERT_GE(send_security(zero), 0);
    EXPECT_EQ(cap.str(), "unimplemented encryption type: 0\n");
    EXPECT_EQ(ctx->sec.cipher, nullptr);
    ASSERT_GE(decode(nal_unit(5, time_items(5), enc)), 0);
    EXPECT_EQ(ext.hour, 5);
}

TEST_F(SecurityTest, RefusedAesKeyMakesNoCipher)
{
    std::vector<uint8_t> key(20, 0x42);
    SVAC_SetKey(ctx, key.data(), 20);
    SecurityValues v;
    v.encryption = true;
    PrintCapture cap;
    // A key that is present but refused does not fail the set, whereas a missing key gives
    // SVAC_ERR_NO_KEY.
    ASSERT_GE(send_security(v), 0);
    EXPECT_EQ(cap.str(), "AES: key len 20 error, must 16, 24 or 32 bytes\n");
    EXPECT_EQ(ctx->sec.cipher, nullptr);
    NalOptions enc;
    enc.encrypted = true;
    ASSERT_GE(decode(nal_unit(5, time_items(3), enc)), 0);
    EXPECT_EQ(ext.hour, 3); // the payload stays as it is
    // With a valid key the next security set makes the cipher.
    auto good = hex("000102030405060708090a0b0c0d0e0f");
    SVAC_SetKey(ctx, good.data(), 16);
    // The refused key left no cipher object behind, so this set makes a new one. Had one existed
    // for the type, the new key would have been ignored.
    ASSERT_GE(send_security(v), 0);
    EXPECT_NE(ctx->sec.cipher, nullptr);
}

TEST_F(SecurityTest, Authentication)
{
    SecurityValues v;
    v.authentication = true;
    v.hash_type = 3;
    v.sign_type = 2;
    v.sign_param_1 = 200;
    v.sign_param_2 = 256;
    PrintCapture cap;
    // Sign type 2 has no implementation, yet the set is accepted, both hash objects are made, and
    // the sign type and its two parameters are stored.
    ASSERT_GE(send_security(v), 0);
    EXPECT_EQ(cap.str(), "unimplemented sign type: 2\n");
    EXPECT_NE(ctx->sec.hash_a, nullptr);
    EXPECT_NE(ctx->sec.hash_b, nullptr);
    EXPECT_EQ(ctx->sec.hash_made_for, 3);
    EXPECT_EQ(ctx->sec.signer_made_for, 2);
    EXPECT_EQ(ctx->sec.sign_param_1, 200);
    EXPECT_EQ(ctx->sec.sign_param_2, 256);
    EXPECT_EQ(ctx->sec.auth_flags[0], 1);
    EXPECT_EQ(ctx->sec.auth_flags[1], 0);
    cap.clear();
    v.hash_type = 6;
    v.sign_type = 1;
    ASSERT_GE(send_security(v), 0);
    EXPECT_EQ(cap.str(), "unimplemented hash type: 6\n"); // the signature part is skipped
    // The second set asked for sign type 1. The value is still 2 because the unknown hash type
    // ended the processing before the signature.
    EXPECT_EQ(ctx->sec.signer_made_for, 2);
    // Out of data.
    EXPECT_EQ(decode(nal_unit(9, {0x40 | 0x10})), SVAC_ERR_OUT_OF_DATA);
}

} // namespace
}  // namespace StreamSecurityTest_cpp
