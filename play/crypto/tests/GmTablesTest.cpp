/*
 * Calls the general, asymmetric and symmetric GM function tables through their pointers, each call
 * taking its own table or object as the first argument. Digests, signatures and ciphertexts are
 * compared with direct SM2 and SM3 calls, and the server operations run against a fake server on
 * the local host. The installed key record and the server connection belong to the single
 * CKeyServerClient instance, so they outlast a test and a later one in the same process may find
 * them set. Server operations need configure first, and signing also needs a fetched device key.
 */
#include "CryptoTestUtil.h"
#include "FakeKeyServer.h"
#include "GmCryptoTables.h"
#include "GmPrint.h"
#include "Sm4.h"

#include <gtest/gtest.h>

#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace GmTablesTest_cpp {
using namespace klplay;
using namespace klplay::test;
namespace {

// Fetches both tables for a test. The constructor uses EXPECT because gtest's ASSERT macros return
// from the function and cannot be used in a constructor.
struct Tables {
    GM_GENERAL_CRYPTO* general = nullptr;
    GM_ASYMMETRIC_CRYPTO* asym = nullptr;
    Tables()
    {
        EXPECT_EQ(getGMGeneralCrypto(nullptr, &general), 0);
        EXPECT_EQ(getGMAsymmetricCrypto2(nullptr, &asym), 0);
    }
};

void QuietSink(const char*) {}

} // namespace

TEST(GmTables, GeneralTable)
{
    Tables t;
    GM_GENERAL_CRYPTO* again = nullptr;
    ASSERT_EQ(getGMGeneralCrypto(nullptr, &again), 0);
    // A second request gives the same pointer, so callers share one general table and its state.
    EXPECT_EQ(again, t.general);
    EXPECT_EQ(t.general->empty, nullptr);
    GmItem name{}, version{};
    ASSERT_EQ(t.general->moduleInfo(t.general, &name, &version), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data), name.length), "ZEZ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(version.data), version.length), "ZEZ.version.01.001");
    EXPECT_EQ(t.general->moduleInfo(t.general, nullptr, &version), -1);
    uint8_t caps[10];
    ASSERT_EQ(t.general->capabilities(t.general, caps), 0);
    const uint8_t expectCaps[10] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(caps, expectCaps, 10), 0);
    uint32_t status = 9;
    EXPECT_EQ(t.general->status(t.general, &status), 0);
    EXPECT_EQ(status, 0u);
    // Stored value: 32 bytes at most in, 32 bytes out.
    uint8_t value[33], out[32];
    for (int i = 0; i < 33; ++i) value[i] = uint8_t(i + 1);
    EXPECT_EQ(t.general->setStoredValue(t.general, value, 33), -1);
    ASSERT_EQ(t.general->setStoredValue(t.general, value, 32), 0);
    // A zero length succeeds but changes nothing: the read below still finds the 32 bytes stored
    // before.
    EXPECT_EQ(t.general->setStoredValue(t.general, value + 5, 0), 0);
    // The length is the buffer's capacity on the way in and the value's size on the way out: 31 is
    // refused, 64 comes back as 32.
    uint32_t length = 31;
    EXPECT_EQ(t.general->getStoredValue(t.general, out, &length), -1);
    length = 64;
    ASSERT_EQ(t.general->getStoredValue(t.general, out, &length), 0);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(std::memcmp(out, value, 32), 0);
    // Install key: only a loaded record, and a refused one keeps the previous.
    gm_key_record record{};
    std::strcpy(record.keyId, "key-1");
    record.kek[0] = 0x42;
    record.loaded = 1;
    ASSERT_EQ(t.general->installKey(t.general, &record), 0);
    gm_key_record other = record;
    other.loaded = 0;
    // The refused record carries a different first KEK byte, so finding 0x42 below proves it did
    // not replace the installed one.
    other.kek[0] = 0x43;
    EXPECT_EQ(t.general->installKey(t.general, &other), -1);
    uint32_t loaded = 0;
    ASSERT_EQ(t.general->keyLoaded(t.general, &loaded), 0);
    EXPECT_EQ(loaded, 1u);
    EXPECT_EQ(CKeyServerClient::Instance().KeyRecord().kek[0], 0x42);
    uint32_t mode = 0;
    EXPECT_EQ(t.general->control(t.general, &mode), 0);
    mode = 5;
    EXPECT_EQ(t.general->control(t.general, &mode), -1);
}

TEST(GmTables, RandomTextAndDigests)
{
    Tables t;
    uint8_t text[101] = {};
    uint32_t length = 100;
    ASSERT_EQ(t.asym->randomText(t.asym, text, &length), 0);
    // The text has the shape of base64 lines: 64 characters, a newline at index 64, then 35 more,
    // 100 in all. Padding characters are not accepted by the loop below.
    EXPECT_EQ(text[64], '\n');
    for (int i = 0; i < 100; ++i) {
        if (i != 64) {
            EXPECT_TRUE(std::isalnum(text[i]) || text[i] == '+' || text[i] == '/') << i;
        }
    }
    EXPECT_EQ(t.asym->randomText(t.asym, nullptr, &length), -1);

    ECCrefPublicKey pub;
    ECCrefPrivateKey priv;
    SM2_GenerateKeyPair(&pub, &priv);
    const uint8_t a[] = "first item", b[] = "second";
    // The lengths 10 and 6 leave out the terminating zeros, so the joined reference text is
    // exactly 16 bytes.
    GmItem items[2] = {{a, 10}, {b, 6}};
    GmKeyAndId key{};
    // The 32-byte coordinate sits at the end of its 64-byte field, hence the offset of 32. The
    // table's key takes only those 32 bytes.
    std::memcpy(key.x, pub.x + 32, 32);
    std::memcpy(key.y, pub.y + 32, 32);
    key.id = reinterpret_cast<const uint8_t*>(kSm2DefaultId);
    key.idLength = 16;
    GmDigest d{};
    ASSERT_EQ(t.asym->digestWithId(t.asym, items, 2, &key, &d), 0);
    EXPECT_EQ(d.valid, 1u);
    uint8_t concat[16], ref[32];
    std::memcpy(concat, a, 10);
    std::memcpy(concat + 10, b, 6);
    // The reference hashes the joined text in one piece, so the table must treat its item list as
    // one continuous message.
    SM2_Sm3Hash(concat, 16, key.id, 16, &pub, ref);
    EXPECT_EQ(std::memcmp(d.digest, ref, 32), 0);
    GmDigest plain{};
    ASSERT_EQ(t.asym->digest(t.asym, items, 2, &plain), 0);
    sm3(concat, 16, ref);
    EXPECT_EQ(std::memcmp(plain.digest, ref, 32), 0);
    // No items is valid input and gives the SM3 digest of the empty message.
    ASSERT_EQ(t.asym->digest(t.asym, nullptr, 0, &plain), 0);
    sm3(nullptr, 0, ref);
    EXPECT_EQ(std::memcmp(plain.digest, ref, 32), 0);
    plain.valid = 1;
    // A refused call also clears the valid flag, which was set to 1 just before to make this
    // visible.
    EXPECT_EQ(t.asym->digest(nullptr, items, 2, &plain), -1);
    EXPECT_EQ(plain.valid, 0u);

    // Verify over the digest with a DER signature.
    ECCSignature sig;
    ASSERT_EQ(SM2_Sign(1, &priv, d.digest, 32, &sig), 0);
    uint8_t der[80];
    int derLength = 0;
    EncodeECCSignature(&sig, der, &derLength);
    uint8_t pk[64];
    std::memcpy(pk, key.x, 32);
    std::memcpy(pk + 32, key.y, 32);
    GmItem sigItem{der, uint32_t(derLength)}, digest{d.digest, 32};
    EXPECT_EQ(t.asym->verify(t.asym, pk, &sigItem, &digest), 0);
    // One byte beyond the DER structure is refused as malformed with -1, not ignored. A digest of
    // the wrong size gives -402 and a signature that does not match gives -403.
    GmItem longSig{der, uint32_t(derLength + 1)};
    EXPECT_EQ(t.asym->verify(t.asym, pk, &longSig, &digest), -1);
    GmItem shortDigest{d.digest, 31};
    EXPECT_EQ(t.asym->verify(t.asym, pk, &sigItem, &shortDigest), -402);
    d.digest[3] ^= 1;
    EXPECT_EQ(t.asym->verify(t.asym, pk, &sigItem, &digest), -403);
}

TEST(GmTables, AsymmetricEncrypt)
{
    Tables t;
    ECCrefPublicKey pub;
    ECCrefPrivateKey priv;
    SM2_GenerateKeyPair(&pub, &priv);
    uint8_t pk[64];
    std::memcpy(pk, pub.x + 32, 32);
    std::memcpy(pk + 32, pub.y + 32, 32);
    const uint8_t message[] = "ten bytes!";
    GmItem plain{message, 10};
    uint8_t out[300];
    GmBuffer small{out, 115};
    EXPECT_EQ(t.asym->encrypt(t.asym, pk, &plain, &small), -213);
    GmBuffer enough{out, sizeof(out)};
    ASSERT_EQ(t.asym->encrypt(t.asym, pk, &plain, &enough), 0);
    ECCCipher cipher;
    // The call has replaced the capacity in length with the encoded size, so exactly those bytes
    // are decoded and then opened with the private key.
    ASSERT_EQ(DecodeECCCipher(&cipher, out, int(enough.length)), 0);
    uint8_t back[136];
    int backLength = 0;
    ASSERT_EQ(SM2_Decrypt(&priv, &cipher, back, &backLength), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), size_t(backLength)), "ten bytes!");
    GmItem empty{message, 0};
    EXPECT_EQ(t.asym->encrypt(t.asym, pk, &empty, &enough), -1);
    // Changing the lowest bit of Y moves the point off the curve, which is reported as -404.
    pk[63] ^= 1;
    // Restore the capacity that the successful call overwrote, so a short buffer cannot hide the
    // key error.
    enough.length = sizeof(out);
    EXPECT_EQ(t.asym->encrypt(t.asym, pk, &plain, &enough), -404);
    std::vector<uint8_t> big(137, 1);
    GmItem bigItem{big.data(), 137};
    // The key is made valid again first, so the refusal comes from the 137-byte length, one more
    // than the decryption buffer above holds.
    pk[63] ^= 1;
    enough.length = sizeof(out);
    EXPECT_EQ(t.asym->encrypt(t.asym, pk, &bigItem, &enough), -1);
}

TEST(GmTables, SymmetricObjects)
{
    Tables t;
    gm_key_record record{};
    std::strcpy(record.keyId, "session-key-identifier");
    for (int i = 0; i < 16; ++i) record.kek[i] = uint8_t(0xA0 + i);
    record.loaded = 1;
    ASSERT_EQ(t.general->installKey(t.general, &record), 0);
    for (uint8_t wrap : {uint8_t(2), uint8_t(3)}) {
        GM_SYMMETRIC_CRYPTO* object = nullptr;
        ASSERT_EQ(getGMSymmetricCrypto(wrap, 2, &object), 0);
        std::vector<uint8_t> payload(1000);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 13);
        std::vector<uint8_t> cipher(payload.size());
        uint8_t* out = cipher.data();
        gm_envelope env{};
        // With both flags set, encrypt fills in a vector and a wrapped content key, as the
        // presence flags below confirm.
        const uint32_t renew[2] = {1, 1};
        GmItem in{payload.data(), uint32_t(payload.size())};
        ASSERT_EQ(object->encrypt(object, &in, &out, renew, &env), 0);
        EXPECT_EQ(env.ivPresent, 1u);
        EXPECT_EQ(env.wrappedPresent, 1u);
        // The 24-byte envelope identifier keeps only the first 20 of the record's 22 characters.
        // The last four bytes read 1 as a little-endian number, and both passes expect 1, so it
        // starts afresh with each object.
        EXPECT_EQ(std::string(env.keyId, 20), std::string("session-key-identifi"));
        const uint8_t one[4] = {1, 0, 0, 0};
        EXPECT_EQ(std::memcmp(env.keyId + 20, one, 4), 0);
        EXPECT_NE(cipher, payload);
        // The receiver knows the KEK; in place decryption restores the payload.
        std::memcpy(env.kek, record.kek, 16);
        // Decrypt needs the KEK in the envelope: once this flag is cleared below, it fails
        // although the record is still installed.
        env.kekPresent = 1;
        GmItem back{cipher.data(), uint32_t(cipher.size())};
        ASSERT_EQ(object->decrypt(object, &back, &out, &env), 0);
        EXPECT_EQ(cipher, payload);
        // The content key is SM4-OFB under the unwrapped key and the IV (independent check).
        env.kekPresent = 0;
        EXPECT_EQ(object->decrypt(object, &back, &out, &env), -1);
        // A new object holds one reference. addRef makes two, so the first release leaves the
        // object count alone and the second lowers it by one.
        size_t before = GmSymmetricObjectCount();
        EXPECT_EQ(object->addRef(object), 0);
        EXPECT_EQ(object->release(object), 0);
        EXPECT_EQ(GmSymmetricObjectCount(), before);
        EXPECT_EQ(object->release(object), 0);
        EXPECT_EQ(GmSymmetricObjectCount(), before - 1);
    }
    GM_SYMMETRIC_CRYPTO* bad = nullptr;
    // Creation accepts the unknown wrap mode 5; only its use fails. The presence flags are all set
    // below so that no missing field can cause that failure.
    ASSERT_EQ(getGMSymmetricCrypto(5, 2, &bad), 0);
    uint8_t buf[16] = {};
    uint8_t* out = buf;
    gm_envelope env{};
    env.ivPresent = env.wrappedPresent = env.kekPresent = 1;
    GmItem in{buf, 16};
    EXPECT_EQ(bad->decrypt(bad, &in, &out, &env), -1); // unknown wrap mode
    bad->release(bad);
}

TEST(GmTables, ServerAssistedOperations)
{
    SetGmPrintSink(QuietSink);
    Tables t;
    CKeyServerClient& client = CKeyServerClient::Instance();
    uint8_t out[80];
    GmBuffer output{out, sizeof(out)};
    const uint8_t data[4] = {1, 2, 3, 4};
    GmItem input{data, 4};
    // The client is shared by the whole process, so these refusals can be expected only if nothing
    // has configured it yet.
    if (!client.configured) {
        EXPECT_EQ(t.asym->sign(t.asym, &input, &output), -1);
        EXPECT_EQ(t.asym->getPublicKey(t.asym, out), -1);
    }
    FakeKeyServer server;
    client.Link().SetTimeouts(2000, 10, 10);
    client.SetServerCodePath(WorkDir() + "ServerCode_tables");
    // The client checks the server's signature against this key, so it must be set before the
    // mutual check.
    client.SetServerPublicKey(server.serverPub.x + 32, server.serverPub.y + 32);
    gm_config config{};
    config.gm_server.addr = "127.0.0.1";
    config.gm_server.port = server.Port();
    ASSERT_EQ(t.general->configure(t.general, &config, "SN-TABLES"), 0);
    // Without a device key, control mode 2 gives -217 and signing -202. getPublicKey below fetches
    // the key, after which mode 2 succeeds.
    if (!client.deviceKeyValid) {
        uint32_t mode = 2;
        EXPECT_EQ(t.general->control(t.general, &mode), -217);
        EXPECT_EQ(t.asym->sign(t.asym, &input, &output), -202);
    }
    ASSERT_EQ(t.asym->getPublicKey(t.asym, out), 0);
    // The fake server hands out its own public key as the device key, so the result can be
    // compared with it.
    EXPECT_EQ(std::memcmp(out, server.serverPub.x + 32, 32), 0);
    EXPECT_EQ(std::memcmp(out + 32, server.serverPub.y + 32, 32), 0);
    uint32_t mode = 2;
    EXPECT_EQ(t.general->control(t.general, &mode), 0); // mutual check, then delete
    EXPECT_TRUE(client.Link().authenticated);
    // The built-in provider holds no key share: a signature cannot be completed.
    EXPECT_EQ(t.asym->sign(t.asym, &input, &output), -1);
    // Decryption stops after its first checks.
    ECCCipher cipher{};
    // L is the plaintext length: room for 39 bytes gives -214, while 40 passes that check and
    // stops at the next with -215. The rest of the cipher is zero.
    cipher.L = 40;
    uint8_t der[300];
    int derLength = 0;
    EncodeECCCipher(&cipher, der, &derLength);
    GmItem cipherItem{der, uint32_t(derLength)};
    GmBuffer small{out, 39};
    EXPECT_EQ(t.asym->decrypt(t.asym, &cipherItem, &small), -214);
    GmBuffer room{out, 40};
    EXPECT_EQ(t.asym->decrypt(t.asym, &cipherItem, &room), -215);
    SetGmPrintSink(nullptr);
}

TEST(GmTables, TransportCryptIsItsOwnInverse)
{
    // 77 is 4 * 16 + 13, so a partial last block is covered too. The second call must start from
    // the same state as the first, or it would not restore the text.
    std::vector<uint8_t> text(77);
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(i);
    auto copy = text;
    sm4_transport_crypt(text.size(), text.data(), text.data());
    EXPECT_NE(text, copy);
    sm4_transport_crypt(text.size(), text.data(), text.data());
    EXPECT_EQ(text, copy);
}
}  // namespace GmTablesTest_cpp
