// The GM security component: items and their mask, the key ring, decryption of SM4
// payloads that OpenSSL encrypted, and chained SM3 digests verified against SM2 signatures
// that OpenSSL made.
#include <gtest/gtest.h>

#include <cstring>

#include "GmOpenSsl.h"
#include "Tools/GmFrameSecurity.h"
#include "framesift/FSDecryptParam.h"

// This file's own names, apart from the other test sources built with it.
namespace GmFrameSecurityTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// Both the signatures and the expected digests in these tests are made with this id. SM2 mixes the
// id into the hashed bytes, so a signature verifies only if the component hashes with the same 16
// characters.
const std::string kId = "0527841340120717";

// Gives repeatable bytes that differ by seed: seed 1 starts 32, 45, 58. As 13 is odd, the sequence
// does not repeat before 256 bytes, so a shifted or swapped block shows up in a comparison.
Bytes Filled(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 13 + 1);
    return b;
}

// Offers a key and its id to the ring. Without a public key the flag and the block pointer stay
// zero from the initialisation. The casts are there only because the parameter's pointers are not
// const. Callers pass temporaries, so the pointers are good for the length of the call and no
// longer.
bool AddPair(CGmFrameSecurity& s, const Bytes& key, const Bytes& id, const Bytes* publicKey = nullptr)
{
    DECRYPT_PARAM p{};
    p.pKey = const_cast<uint8_t*>(key.data());
    p.nKeyLen = static_cast<uint32_t>(key.size());
    p.pKey2 = const_cast<uint8_t*>(id.data());
    p.nKey2Len = static_cast<uint32_t>(id.size());
    if (publicKey) {
        p.nFlag = 1;
        p.pBlock64 = const_cast<uint8_t*>(publicKey->data());
    }
    return s.SetKeyPair(&p);
}

// Everything a decryption needs: a content key wrapped with a key-encryption key that the
// ring holds under `id`.
struct Keys {
    Bytes kek = Filled(16, 1);
    Bytes content = Filled(16, 2);
    Bytes iv = Filled(16, 3);
    Bytes id = Filled(20, 4);
    // Algorithm 3 wraps the content key with SM4-ECB, which takes no vector. Any other value wraps
    // it with SM4-OFB under the same vector that the payload uses.
    Bytes Wrapped(int keyAlgorithm) const
    {
        return keyAlgorithm == 3 ? Sm4EcbEncrypt(kek, content) : Sm4Ofb(kek, iv, content);
    }
    // An ASSERT that fails in here leaves only this function; the calling test goes on and then
    // fails at its decryption as well.
    void Give(CGmFrameSecurity& s, int keyAlgorithm) const
    {
        const Bytes w = Wrapped(keyAlgorithm);
        ASSERT_TRUE(AddPair(s, kek, id));
        ASSERT_TRUE(s.SetItem(CGmFrameSecurity::kWrappedKey, w.data(), 16));
        ASSERT_TRUE(s.SetItem(CGmFrameSecurity::kKeyId, id.data(), 20));
        ASSERT_TRUE(s.SetItem(CGmFrameSecurity::kIv, iv.data(), 16));
        ASSERT_TRUE(s.SetItemCode(CGmFrameSecurity::kKeyAlgorithm, static_cast<uint32_t>(keyAlgorithm)));
        ASSERT_TRUE(s.SetItemCode(CGmFrameSecurity::kDataAlgorithm, 2));
    }
};

} // namespace

// The rows run in order on one object, so each expected mask includes what the rows before it set,
// and a refused value must leave the mask as it was. Items 4 and 5 are codes carried in the
// pointer itself and need size 4: item 5 with value 2 is refused at size 2 and accepted at size 4.
// Setting item n gives bit n, so item 3 takes 0x17 to 0x1F. Bits 1 and 2 are already expected
// after the first row, which sets item 4 alone.
TEST(GmFrameSecurity, ItemsSetTheirMaskBitsAndRefuseBadValues)
{
    CGmFrameSecurity s;
    const Bytes b = Filled(40, 9);
    struct Case {
        int item;
        const void* value;
        int size;
        bool ok;
        uint32_t maskAfter;
    } cases[] = {
        {4, reinterpret_cast<const void*>(uintptr_t(1)), 4, true, 0x16},
        {4, reinterpret_cast<const void*>(uintptr_t(4)), 4, false, 0x16},
        {5, reinterpret_cast<const void*>(uintptr_t(2)), 2, false, 0x16},
        {0, b.data(), 17, false, 0x16},
        {0, nullptr, 16, false, 0x16},
        {0, b.data(), 16, true, 0x17},
        {2, b.data(), 33, false, 0x17},
        {2, b.data(), 32, true, 0x17},
        {3, b.data(), 12, true, 0x1F},
        {5, reinterpret_cast<const void*>(uintptr_t(2)), 4, true, 0x3F},
        {6, b.data(), 4, false, 0x3F},
        {-1, b.data(), 4, false, 0x3F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.SetItem(c.item, c.value, c.size), c.ok) << c.item << " " << c.size;
        EXPECT_EQ(s.Mask(), c.maskAfter) << c.item << " " << c.size;
    }
    // A short vector is zero-padded and written twice; the defaults stay until set.
    EXPECT_EQ(0, std::memcmp(s.Params().iv, b.data(), 12));
    EXPECT_EQ(0, std::memcmp(s.Params().iv2, s.Params().iv, 16));
    EXPECT_EQ(s.Params().iv[12], 0);
    EXPECT_EQ(s.Params().ivPresent, 1u);
    // The 1 was stored by the first row, so the refused 4 in the second row did not overwrite it.
    EXPECT_EQ(s.Params().keyAlgorithm, 1u);
    EXPECT_EQ(s.Params().dataAlgorithm, 2u);
}

// The payload is encrypted here and decrypted through the operations table, once with the content
// key wrapped by OFB (2) and once by ECB (3).
TEST(GmFrameSecurity, DecryptsWhatOpensslEncryptedWithEitherKeyWrap)
{
    GmOperationsScope ops(OpenSslGmOperations());
    // 1000 is not a multiple of the 16-byte SM4 block (62 blocks and 8 bytes), so the short tail
    // is covered too.
    const Bytes plain = Filled(1000, 7);
    for (int keyAlgorithm : {2, 3}) {
        Keys k;
        CGmFrameSecurity s;
        k.Give(s, keyAlgorithm);
        Bytes data = Sm4Ofb(k.content, k.iv, plain);
        ASSERT_EQ(data.size(), plain.size());
        int produced = 0;
        // Input and output are the same buffer, so decrypting in place has to work.
        ASSERT_TRUE(s.Decrypt(data.data(), static_cast<int>(data.size()), data.data(), &produced)) << keyAlgorithm;
        EXPECT_EQ(produced, static_cast<int>(plain.size()));
        EXPECT_EQ(data, plain) << keyAlgorithm;
    }
}

// Each row takes away one thing from a setup that would otherwise decrypt. A refused call must
// also leave its outputs alone, which is why both the buffer and the count are compared
// afterwards.
TEST(GmFrameSecurity, DecryptionNeedsEveryItemAKnownKeyIdAndTheTables)
{
    Keys k;
    const Bytes cipher = Sm4Ofb(k.content, k.iv, Filled(64, 5));
    struct Case {
        const char* name;
        bool tables;
        int skipItem;  // an item left unset, -1 none
        bool knownId;
    } cases[] = {
        {"no wrapped key", true, 0, true},      {"no key id", true, 2, true},
        {"no vector", true, 3, true},           {"no key algorithm", true, 4, true},
        {"no data algorithm", true, 5, true},   {"key id not in the ring", true, -1, false},
        {"no tables", false, -1, true},
    };
    for (const Case& c : cases) {
        // Declared before the component, so it is destroyed after it: the component's destructor
        // still runs with this row's table installed.
        GmOperationsScope ops(c.tables ? OpenSslGmOperations() : nullptr);
        CGmFrameSecurity s;
        if (c.knownId) {
            ASSERT_TRUE(AddPair(s, k.kek, k.id));
        }
        const Bytes w = k.Wrapped(3);
        // The literal item numbers are those that skipItem names. Key algorithm 3 below has to
        // agree with the ECB wrapping made by Wrapped(3).
        if (c.skipItem != 0) s.SetItem(0, w.data(), 16);
        if (c.skipItem != 2) s.SetItem(2, k.id.data(), 20);
        if (c.skipItem != 3) s.SetItem(3, k.iv.data(), 16);
        if (c.skipItem != 4) s.SetItemCode(4, 3);
        if (c.skipItem != 5) s.SetItemCode(5, 2);
        Bytes data = cipher;
        // A value that no decryption could report, so any write to the count is noticed.
        int produced = -5;
        EXPECT_FALSE(s.Decrypt(data.data(), static_cast<int>(data.size()), data.data(), &produced)) << c.name;
        EXPECT_EQ(data, cipher) << c.name;
        EXPECT_EQ(produced, -5) << c.name;
    }
}

TEST(GmFrameSecurity, KeyRingOrderAndOverwrite)
{
    GmOperationsScope ops(OpenSslGmOperations());
    Keys k;
    const Bytes plain = Filled(48, 6);
    const Bytes cipher = Sm4Ofb(k.content, k.iv, plain);
    // Loads the complete set of items, then decrypts. The comparison with the plain text matters:
    // unwrapping with a wrong key still yields 16 bytes, so the decryption can report success and
    // return garbage.
    auto decrypts = [&](CGmFrameSecurity& s) {
        const Bytes w = k.Wrapped(3);
        s.SetItem(0, w.data(), 16);
        s.SetItem(2, k.id.data(), 20);
        s.SetItem(3, k.iv.data(), 16);
        s.SetItemCode(4, 3);
        s.SetItemCode(5, 2);
        Bytes data = cipher;
        int n = 0;
        return s.Decrypt(data.data(), static_cast<int>(data.size()), data.data(), &n) && data == plain;
    };
    {
        // The id twice: the lower slot (the right key) wins over the later wrong one.
        CGmFrameSecurity s;
        ASSERT_TRUE(AddPair(s, k.kek, k.id));
        ASSERT_TRUE(AddPair(s, Filled(16, 99), k.id));
        EXPECT_TRUE(decrypts(s));
    }
    {
        // The eleventh pair replaces the first.
        CGmFrameSecurity s;
        ASSERT_TRUE(AddPair(s, k.kek, k.id));
        // Together with the pair above this makes eleven. The ids from seeds 60 to 69 differ from
        // the one looked up, so the failure below means that the first pair is gone.
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(AddPair(s, Filled(16, uint8_t(50 + i)), Filled(20, uint8_t(60 + i))));
        EXPECT_FALSE(decrypts(s));
    }
    {
        CGmFrameSecurity s;
        const Bytes none;
        DECRYPT_PARAM p{};
        EXPECT_FALSE(s.SetKeyPair(nullptr));
        EXPECT_FALSE(s.SetKeyPair(&p));
        p.pKey = const_cast<uint8_t*>(k.kek.data());
        p.nKeyLen = 16;
        EXPECT_FALSE(s.SetKeyPair(&p));  // no key id
        // Longer keys and ids are cut to 16 and 20 bytes.
        Bytes longKey = k.kek;
        // The padding follows the real bytes, so cutting gives back exactly the key and the id
        // that the items refer to.
        longKey.resize(24, 0xEE);
        Bytes longId = k.id;
        longId.resize(32, 0xEE);
        ASSERT_TRUE(AddPair(s, longKey, longId));
        EXPECT_TRUE(decrypts(s));
    }
}

// Each frame's parts are joined and hashed with the id and public key, then the 32-byte digests
// are put together by frame number. Here that is the digest of frame 3 followed by that of frame
// 5, 64 bytes, although frame 5 arrives first.
TEST(GmFrameSecurity, SignedPartsChainInSequenceOrderAndVerifyAgainstOpensslSignatures)
{
    GmOperationsScope ops(OpenSslGmOperations());
    Sm2Key key;
    const Bytes pub = key.PublicKey();
    ASSERT_EQ(pub.size(), 64u);
    const Bytes p3 = Filled(300, 3), p5a = Filled(40, 5), p5b = Filled(77, 55);
    Bytes p5 = p5a;
    // Frame 5 gets one digest over both pieces, 40 + 77 = 117 bytes, not one for each piece.
    p5.insert(p5.end(), p5b.begin(), p5b.end());
    const Bytes d3 = Sm3WithId(p3, pub, kId);
    const Bytes d5 = Sm3WithId(p5, pub, kId);
    Bytes chained = d3;
    chained.insert(chained.end(), d5.begin(), d5.end());

    struct Case {
        const char* name;
        bool flip;
        bool ok;
    } cases[] = {{"as signed", false, true}, {"a flipped byte", true, false}};
    for (const Case& c : cases) {
        CGmFrameSecurity s;
        const Bytes id = Filled(20, 1), k = Filled(16, 1);
        ASSERT_TRUE(AddPair(s, k, id, &pub));
        // The signed bytes of frame 5 arrive first, in two pieces; those of frame 3 after them.
        s.AppendSignedData(5, p5a.data(), static_cast<int>(p5a.size()));
        s.AppendSignedData(5, p5b.data(), static_cast<int>(p5b.size()));
        s.AppendSignedData(3, p3.data(), static_cast<int>(p3.size()));
        // Signing hashes its message with the id again, so the signature covers a digest of the
        // chained digests.
        Bytes sig = key.Sign(chained, kId);
        ASSERT_FALSE(sig.empty());
        // Changes a single bit in the middle of the signature and leaves its length alone.
        if (c.flip) sig[sig.size() / 2] ^= 0x40;
        EXPECT_EQ(s.VerifySignature(sig.data(), static_cast<int>(sig.size())), c.ok) << c.name;
        // The digests are used up whether or not the signature was good.
        EXPECT_EQ(s.DigestCount(), 0u) << c.name;
        // Nothing is left for the next verification.
        EXPECT_FALSE(s.VerifySignature(sig.data(), static_cast<int>(sig.size()))) << c.name;
    }
    {
        // One part: its own digest is signed.
        CGmFrameSecurity s;
        const Bytes id = Filled(20, 1), k = Filled(16, 1);
        ASSERT_TRUE(AddPair(s, k, id, &pub));
        s.AppendSignedData(9, p3.data(), static_cast<int>(p3.size()));
        // The signature is over the part itself, not over its digest: with a single part there is
        // no second round of hashing.
        const Bytes sig = key.Sign(p3, kId);
        EXPECT_TRUE(s.VerifySignature(sig.data(), static_cast<int>(sig.size())));
    }
    {
        // Without tables nothing verifies.
        GmOperationsScope none(nullptr);
        CGmFrameSecurity s;
        s.AppendSignedData(1, p3.data(), 10);
        const Bytes sig = key.Sign(p3, kId);
        EXPECT_FALSE(s.VerifySignature(sig.data(), static_cast<int>(sig.size())));
    }
}

// A reader that jumps (a seek, backward play) restarts the chain: parts read before the
// jump are dropped; a run restarted in its middle cannot be checked and is let through
// without a verification, and the run after it is verified again, a wrong signature
// refused.
TEST(GmFrameSecurity, RestartedChainDropsEarlierPartsAndSkipsOnlyARunReadFromItsMiddle)
{
    GmOperationsScope ops(OpenSslGmOperations());
    Sm2Key key;
    const Bytes pub = key.PublicKey();
    const Bytes p3 = Filled(300, 3), p4 = Filled(90, 4);
    // Each signature covers one part alone, so a part left over from before the jump would change
    // the hashed bytes and make it fail.
    const Bytes sig3 = key.Sign(p3, kId);
    const Bytes sig4 = key.Sign(p4, kId);
    Bytes wrong = sig4;
    wrong[wrong.size() / 2] ^= 0x40;
    struct Case {
        const char* name;
        bool whole;
        const Bytes* second;  // the next run's signature
        bool firstChecked;
        bool secondOk;
    } cases[] = {
        {"restarted whole", true, &sig4, true, true},
        {"restarted inside a run", false, &sig4, false, true},
        {"inside a run, then a wrong signature", false, &wrong, false, false},
    };
    for (const Case& c : cases) {
        CGmFrameSecurity s;
        ASSERT_TRUE(AddPair(s, Filled(16, 1), Filled(20, 1), &pub));
        // Parts of frames read before the jump.
        s.AppendSignedData(1, p4.data(), static_cast<int>(p4.size()));
        s.AppendSignedData(2, p4.data(), static_cast<int>(p4.size()));
        // True says that the reading resumes at the start of a run, so its signature can be
        // checked. False says that it resumes inside one, and the next signature then has nothing
        // complete to be checked against.
        s.RestartChain(c.whole);
        EXPECT_EQ(s.DigestCount(), 0u) << c.name;
        s.AppendSignedData(3, p3.data(), static_cast<int>(p3.size()));
        bool checked = false;
        // Accepted in every row, but for different reasons; the checked flag tells a verified run
        // from one let through.
        EXPECT_TRUE(s.Authenticate(sig3.data(), static_cast<int>(sig3.size()), &checked)) << c.name;
        EXPECT_EQ(checked, c.firstChecked) << c.name;
        s.AppendSignedData(4, p4.data(), static_cast<int>(p4.size()));
        EXPECT_EQ(s.Authenticate(c.second->data(), static_cast<int>(c.second->size()), &checked), c.secondOk)
            << c.name;
        // In the rows restarted inside a run the flag was false after the first call, so the
        // second call must have set it. The exemption covers one run only.
        EXPECT_TRUE(checked) << c.name;
        // Both calls count, including one that was let through and one that was refused.
        EXPECT_EQ(s.AuthenticationUnits(), 2u) << c.name;
    }
    {
        // A wrong signature of a whole run is refused.
        CGmFrameSecurity s;
        ASSERT_TRUE(AddPair(s, Filled(16, 1), Filled(20, 1), &pub));
        s.RestartChain(true);
        s.AppendSignedData(4, p4.data(), static_cast<int>(p4.size()));
        bool checked = false;
        EXPECT_FALSE(s.Authenticate(wrong.data(), static_cast<int>(wrong.size()), &checked));
        // Shows that the refusal came from a real verification.
        EXPECT_TRUE(checked);
    }
}
}  // namespace GmFrameSecurityTest_cpp
