// Decryption of KLAV payloads, checked against the openssl command-line tool.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstring>

#include "KlavFixture.h"
#include "TestSupport.h"
#include "Tools/FSDecrypt.h"
#include "StreamAnalzyer/KLAVStream.h"

// This file's own names, apart from the other test sources built with it.
namespace DecryptTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// Builds KLAV streams whose payloads were encrypted by the openssl tool, runs them through
// CKLAVStream and checks the record fields and body bytes that come out. Keys are either set on
// the analyzer before the stream is fed or carried by an earlier frame of the stream itself.
// ExpectedCheck supplies the value a key ring item must carry for its key to be accepted. Two
// tests drive CFSAes and CFSDecrypt directly, and the last two cut one stream at many piece sizes
// to show that deciphering does not depend on the cuts.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    // Wraps at 256: Pattern(3, 9) is 9, 16, 23. Since 7 shares no factor with 256, no value
    // repeats within 256 bytes, so a shifted or swapped block cannot pass for the right one.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// openssl enc over `plain` with the given cipher, key and optional IV, no padding.
Bytes OpensslEncrypt(const std::string& cipher, const Bytes& key, const Bytes& iv, const Bytes& plain)
{
    // Gives each call its own pair of files. Both names must carry the same number, so the
    // increment sits in the second one.
    static int counter = 0;
    const std::string in = WorkDir() + "/enc_in_" + std::to_string(counter);
    const std::string out = WorkDir() + "/enc_out_" + std::to_string(counter++);
    WriteFile(in, plain);
    // With -nopad an ECB input must be a multiple of 16 bytes or the tool fails and the result is
    // empty. Callers therefore encrypt whole blocks and append the remaining bytes in plain; OFB
    // takes any length.
    std::string cmd = "openssl enc -" + cipher + " -nopad -K " + Hex(key.data(), key.size());
    if (!iv.empty()) cmd += " -iv " + Hex(iv.data(), iv.size());
    cmd += " -in '" + in + "' -out '" + out + "'";
    if (!Run(cmd)) return {};
    return ReadFile(out);
}

// Returns an empty vector when the tool fails, so the caller has to check for 32 bytes before
// using the result as a key.
Bytes OpensslSha256(const Bytes& material)
{
    const std::string in = WorkDir() + "/sha_in";
    WriteFile(in, material);
    const std::string out = WorkDir() + "/sha_out";
    if (!Run("openssl dgst -sha256 -binary -out '" + out + "' '" + in + "'")) return {};
    return ReadFile(out);
}

// The check value of a key ring slot, computed here from the format's definition.
uint16_t ExpectedCheck(const uint8_t id[16], const Bytes& key)
{
    // The hashed bytes are the two prefix bytes, the 16 identifier bytes, the separator and the
    // key, in that order: 2 + 16 + 1 + 32 = 51 bytes for a 32-byte key.
    Bytes input{kKeyCheckPrefix[0], kKeyCheckPrefix[1]};
    input.insert(input.end(), id, id + 16);
    input.push_back(kKeyCheckSeparator);
    input.insert(input.end(), key.begin(), key.end());
    uint8_t digest[32];
    SHA256(input.data(), input.size(), digest);
    // A bitwise CRC-16 over the digest, lowest bit first, starting from 0 with the reflected
    // polynomial 0xA001. A lone byte 0x01 would give 0xC0C1.
    uint16_t crc = 0;
    for (uint8_t b : digest) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// The analyzer comes from the caller so that keys can be set on it first, while the data buffer
// and the sink are new for each call.
std::vector<Delivered> ParseWith(CKLAVStream& a, const Bytes& stream)
{
    CLogicData data;
    data.Init(0);
    CollectSink sink;
    // A piece size beyond the stream's length keeps the whole stream in one piece.
    Feed(a, data, sink, stream, stream.size() + 1);
    return sink.frames;
}

} // namespace

TEST(Decrypt, AesWholePayloadLeavesThePartialBlockAndTheInput)
{
    const Bytes key = Pattern(16, 3);
    const Bytes plain = Pattern(20, 50);
    // Just the first 16 of the 20 bytes are encrypted. The last 4 do not fill a block, so they are
    // appended in plain and must come out unchanged.
    Bytes cipher = OpensslEncrypt("aes-128-ecb", key, {}, Bytes(plain.begin(), plain.begin() + 16));
    ASSERT_EQ(cipher.size(), 16u);
    cipher.insert(cipher.end(), plain.begin() + 16, plain.end());
    KlavFrame f;
    f.code = 0xFD;
    // The CRC covers the payload as stored, cipher text included. That is why the frame counts as
    // valid both with the key and without it.
    f.items = {Item81(9, 25), Item89(0), Item88(2, Crc32Ieee(cipher))};
    f.payload = cipher;
    const Bytes stream = WriteKlav(f);
    const Bytes before = stream;

    CKLAVStream withKey;
    ASSERT_EQ(withKey.SetDecryptKey(1, key.data(), 16), 0);
    auto frames = ParseWith(withKey, stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].record.valid, 0);
    EXPECT_EQ(frames[0].record.encrypttype, 1);
    EXPECT_EQ(frames[0].record.encryptlen, 20);
    EXPECT_EQ(frames[0].record.decrypted, 1);
    // Item81 stands before the encryption item and accounts for the 4; the 24 is where the items
    // begin.
    EXPECT_EQ(frames[0].record.encryptitempos, 24 + 4);
    EXPECT_EQ(frames[0].body, plain);
    EXPECT_EQ(stream, before);  // the caller's bytes are never written

    // A second analyzer without a key has to report the encryption and hand the cipher text
    // through untouched.
    CKLAVStream noKey;
    frames = ParseWith(noKey, stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].record.valid, 0);  // check over the bytes as they stand
    EXPECT_EQ(frames[0].record.encrypttype, 1);
    EXPECT_EQ(frames[0].record.decrypted, 0);
    EXPECT_EQ(frames[0].body, cipher);
}

TEST(Decrypt, AesPartialRangeWith256BitKey)
{
    const Bytes key = Pattern(32, 9);
    const Bytes plain = Pattern(40, 1);
    Bytes payload = plain;
    // Encrypts bytes 4 to 35, two whole blocks, and leaves 4 plain bytes on either side.
    // Deciphering from a wrong offset or over a wrong length would spoil the comparison with the
    // full plain text.
    const Bytes middle = OpensslEncrypt("aes-256-ecb", key, {}, Bytes(plain.begin() + 4, plain.begin() + 36));
    ASSERT_EQ(middle.size(), 32u);
    std::copy(middle.begin(), middle.end(), payload.begin() + 4);
    KlavFrame f;
    f.code = 0xF0;
    f.items = {Item83(1, 14, 0), Item95(0, 4, 32)};
    f.payload = payload;
    CKLAVStream a;
    ASSERT_EQ(a.SetDecryptKey(1, key.data(), 32), 0);
    const auto frames = ParseWith(a, WriteKlav(f));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].record.encryptoffset, 4);
    EXPECT_EQ(frames[0].record.encryptlen, 32);
    EXPECT_EQ(frames[0].body, plain);
}

TEST(Decrypt, AesRangeOutsideThePayloadFails)
{
    KlavFrame f;
    f.code = 0xF0;
    // The range would end at 30 + 32 = 62, past the 40-byte payload. It must be refused as a
    // whole: valid becomes 13 and the body stays as it was, with no part deciphered.
    f.items = {Item95(0, 30, 32)};
    f.payload = Pattern(40, 1);
    CKLAVStream a;
    const Bytes key = Pattern(16, 1);
    ASSERT_EQ(a.SetDecryptKey(1, key.data(), 16), 0);
    const auto frames = ParseWith(a, WriteKlav(f));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].record.valid, 13);
    EXPECT_EQ(frames[0].body, Pattern(40, 1));
}

TEST(Decrypt, KeyRingRecordsSelectTheSlotByIdentifier)
{
    uint8_t id1[16], id2[16];
    for (int i = 0; i < 16; ++i) {
        id1[i] = static_cast<uint8_t>(0x10 + i);
        id2[i] = static_cast<uint8_t>(0x40 + i);
    }
    const Bytes key1 = Pattern(32, 100), key2 = Pattern(32, 200);
    Bytes ring;
    // Writes one record per key: a leading 1, the 16-byte identifier and the 32-byte key, 49 bytes
    // in all, so two records make the 98 checked below.
    for (auto [id, key] : {std::pair<const uint8_t*, const Bytes*>{id1, &key1}, {id2, &key2}}) {
        ring.push_back(1);
        ring.insert(ring.end(), id, id + 16);
        ring.insert(ring.end(), key->begin(), key->end());
    }
    ASSERT_EQ(ring.size(), 98u);
    const Bytes iv = Pattern(16, 77);
    const Bytes plain = Pattern(45, 5);  // not a whole number of blocks: OFB takes all
    for (bool shortForm : {true, false}) {
        SCOPED_TRACE(shortForm);
        // Encrypted with the second key, so an analyzer that took the first slot without looking
        // at the identifier would fail.
        const Bytes cipher = OpensslEncrypt("aes-256-ofb", key2, iv, plain);
        ASSERT_EQ(cipher.size(), plain.size());
        // Three plain bytes come before the cipher text, so the range in the item starts at 3 and
        // its 45 bytes end exactly at the payload's 48.
        Bytes payload = Pattern(3, 9);
        payload.insert(payload.end(), cipher.begin(), cipher.end());
        KlavFrame f;
        f.code = 0xFD;
        // Unlike the CRC in the AES tests, the word check here is computed over the plain payload,
        // so the short form is valid only if deciphering comes before the check.
        f.items = {Item81(9, 25), ItemB5(shortForm, 3, 45, id2, ExpectedCheck(id2, key2), iv.data()),
                   Item88(1, WordXor([&] {
                              Bytes p = Pattern(3, 9);
                              p.insert(p.end(), plain.begin(), plain.end());
                              return p;
                          }()))};
        f.payload = payload;
        CKLAVStream a;
        ASSERT_EQ(a.SetDecryptKey(8, ring.data(), static_cast<int>(ring.size())), 0);
        const auto frames = ParseWith(a, WriteKlav(f));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].record.encrypttype, shortForm ? 8 : 9);
        if (shortForm) {
            EXPECT_EQ(frames[0].record.valid, 0);
            EXPECT_EQ(frames[0].record.decrypted, 1);
            EXPECT_EQ(frames[0].record.keyringitempos, 24 + 4);
            EXPECT_EQ(Bytes(frames[0].body.begin() + 3, frames[0].body.end()), plain);
        } else {
            EXPECT_EQ(frames[0].record.decrypted, 0);  // kind 9 is not decrypted here
        }
    }
}

TEST(Decrypt, KeyRingFailuresMarkTheFrame)
{
    uint8_t id[16] = {1};
    uint8_t other[16] = {2};
    const Bytes key = Pattern(32, 1);
    Bytes ring{1};
    ring.insert(ring.end(), id, id + 16);
    ring.insert(ring.end(), key.begin(), key.end());
    const Bytes iv = Pattern(16, 2);
    // Two ways to miss a key: an identifier that is in the ring with a check value one too high,
    // and an identifier that is not in the ring with a check value correct for it. Both must give
    // 13 and an untouched body.
    struct Case {
        const uint8_t* id;
        uint16_t check;
    } cases[] = {{id, static_cast<uint16_t>(ExpectedCheck(id, key) + 1)}, {other, ExpectedCheck(other, key)}};
    for (const auto& c : cases) {
        KlavFrame f;
        f.code = 0xF1;
        f.items = {ItemB5(true, 0, 16, c.id, c.check, iv.data())};
        f.payload = Pattern(16, 3);
        CKLAVStream a;
        ASSERT_EQ(a.SetDecryptKey(8, ring.data(), static_cast<int>(ring.size())), 0);
        const auto frames = ParseWith(a, WriteKlav(f));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].record.valid, 13);
        EXPECT_EQ(frames[0].body, Pattern(16, 3));
    }
}

TEST(Decrypt, KeyMaterialFromAKeyFrameDecryptsTheNextFrame)
{
    const Bytes material = Pattern(20, 33);
    // The key is the SHA-256 digest of the material, taken here with the openssl tool so that the
    // expected value does not come from the analyzer.
    const Bytes key = OpensslSha256(material);
    ASSERT_EQ(key.size(), 32u);
    const uint8_t zero[16] = {0};
    const Bytes iv = Pattern(16, 8);
    const Bytes plain = Pattern(64, 4);
    const Bytes cipher = OpensslEncrypt("aes-256-ofb", key, iv, plain);

    KlavFrame keyFrame;
    keyFrame.code = 0xF1;
    keyFrame.byte5 = 22;  // data subtype 25
    keyFrame.seq = 1;
    // The length counts the zero byte after it as well as the material, 20 + 1 = 21, and is stored
    // low byte first. The payload is thus 3, 21, 0, 0 and then the 20 material bytes.
    const uint16_t N = static_cast<uint16_t>(material.size() + 1);
    keyFrame.payload = {3, static_cast<uint8_t>(N), static_cast<uint8_t>(N >> 8), 0};
    keyFrame.payload.insert(keyFrame.payload.end(), material.begin(), material.end());
    KlavFrame f;
    f.code = 0xF1;
    f.seq = 2;
    f.items = {ItemB5(true, 0, 64, zero, ExpectedCheck(zero, key), iv.data())};
    f.payload = cipher;
    // The key frame must come first, because the second frame can be deciphered only once the key
    // has been derived.
    Bytes stream = WriteKlav(keyFrame);
    const Bytes b = WriteKlav(f);
    stream.insert(stream.end(), b.begin(), b.end());
    // No key is set on this analyzer, so a deciphered second frame proves that the key came from
    // the stream.
    CKLAVStream a;
    const auto frames = ParseWith(a, stream);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].record.framesubtype, 25);
    EXPECT_EQ(frames[1].record.valid, 0);
    EXPECT_EQ(frames[1].body, plain);

    // Key material that claims more bytes than the frame holds sets no key.
    keyFrame.payload[1] = 200;
    // A new analyzer, so that a key learnt in the first parse cannot decipher the frame. The
    // claimed length is now 200 while the payload holds 24 bytes.
    CKLAVStream b2;
    Bytes bad = WriteKlav(keyFrame);
    bad.insert(bad.end(), b.begin(), b.end());
    const auto frames2 = ParseWith(b2, bad);
    ASSERT_EQ(frames2.size(), 2u);
    EXPECT_EQ(frames2[1].record.decrypted, 0);
}

TEST(Decrypt, AesKeyLengthRules)
{
    const Bytes key = Pattern(64, 1);
    // There are three outcomes: 16, 24 and 32 replace the key; 0, 33 and 64 are refused and the
    // old key stays; 1, 2 and 20 are refused and the old key is lost.
    struct Case {
        int length;
        bool accepted;
        bool keyAfter;  // starting from a valid key
    } cases[] = {{16, true, true}, {24, true, true}, {32, true, true}, {0, false, true},  {64, false, true},
                 {33, false, true}, {1, false, false}, {2, false, false}, {20, false, false}};
    for (const auto& c : cases) {
        CFSAes aes;
        // Starts from a valid key, so that HasKey afterwards tells whether a refused call kept or
        // dropped it.
        ASSERT_TRUE(aes.SetKey(key.data(), 16));
        EXPECT_EQ(aes.SetKey(key.data(), c.length), c.accepted) << c.length;
        EXPECT_EQ(aes.HasKey(), c.keyAfter) << c.length;
    }
    CFSAes aes;
    EXPECT_FALSE(aes.SetKey(nullptr, 16));
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    uint8_t out[32];
    // Holds the room in the destination before the call and the number of bytes written after it.
    // It has to be set again before each call.
    int outLength = 8;
    const Bytes in = Pattern(32, 1);
    EXPECT_FALSE(aes.Decrypt(in.data(), 20, out, &outLength));  // destination too small
    outLength = 32;
    EXPECT_TRUE(aes.Decrypt(in.data(), 20, out, &outLength));
    // Of 20 input bytes one whole block is deciphered; the 4 left over are not counted in the
    // output length.
    EXPECT_EQ(outLength, 16);
    outLength = 32;
    // Encrypt refuses 15 bytes, which do not fill a block.
    EXPECT_FALSE(aes.Encrypt(in.data(), 15, out, &outLength));
    // Encrypt then decrypt gives the input back.
    uint8_t back[32];
    int backLength = 32;
    outLength = 32;
    ASSERT_TRUE(aes.Encrypt(in.data(), 32, out, &outLength));
    ASSERT_TRUE(aes.Decrypt(out, 32, back, &backLength));
    EXPECT_EQ(Bytes(back, back + 32), in);
}

TEST(Decrypt, RingSlotsFillRoundRobin)
{
    CFSDecrypt ring;
    EXPECT_FALSE(ring.HasKey());
    EXPECT_FALSE(ring.SetKey(1, Pattern(10, 1).data(), 10));
    Bytes two(98, 0);
    // Records are 49 bytes long, so the second one starts at offset 49 and its leading 1 goes
    // there. The two records take slots 0 and 1, which also shows that the refused key above used
    // none.
    two[0] = 1;
    two[49] = 1;
    EXPECT_TRUE(ring.SetKey(8, two.data(), 98));
    EXPECT_EQ(ring.NextSlot(), 2);
    // One byte short of two records, so it is not read as records in spite of its leading 1. It is
    // taken as the material of a single key, and the next slot moves from 2 to 3.
    Bytes hashed(97, 0);
    hashed[0] = 1;
    EXPECT_TRUE(ring.SetKey(8, hashed.data(), 97));
    EXPECT_EQ(ring.NextSlot(), 3);
    // Eight more keys of one slot each bring the count to 3 + 8 = 11. With ten slots the next one
    // is 11 - 10 = 1.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(ring.SetKey(8, Pattern(5, static_cast<uint8_t>(i)).data(), 5));
    EXPECT_EQ(ring.NextSlot(), 1);  // the eleventh key went to slot 0
    uint8_t out[8];
    // Missing material is refused even though a length is given; the next call shows that 4 bytes
    // of material can fill an 8-byte key.
    EXPECT_FALSE(ring.DeriveKey(nullptr, 4, out, 8));
    EXPECT_TRUE(ring.DeriveKey(Pattern(4, 1).data(), 4, out, 8));
}

// Frames cut across input pieces are joined in the analyzer's own bytes and deciphered
// there; frames inside one piece are deciphered into a copy. Either way every piece size
// gives the frames the whole stream gives, the caller's bytes stay as they were, and a
// frame after a deciphered one is found from its own bytes.
TEST(Decrypt, EveryPieceSizeGivesTheSameFramesAndLeavesTheInput)
{
    const Bytes key = Pattern(16, 21);
    uint8_t id[16] = {7};
    const Bytes ringKey = Pattern(32, 5);
    Bytes ring{1};
    ring.insert(ring.end(), id, id + 16);
    ring.insert(ring.end(), ringKey.begin(), ringKey.end());
    const Bytes iv = Pattern(16, 90);

    Bytes stream;
    std::vector<Bytes> plains;
    // Takes the frame by value and numbers it by its place in the list, so frameseq can be checked
    // against the index. The second argument is the body expected on delivery, which for a refused
    // range is the payload itself.
    auto add = [&](KlavFrame f, const Bytes& plain) {
        f.seq = static_cast<uint32_t>(plains.size());
        const Bytes b = WriteKlav(f);
        stream.insert(stream.end(), b.begin(), b.end());
        plains.push_back(plain);
    };
    {  // whole payload, a partial block at its end
        const Bytes plain = Pattern(203, 1);
        // 192 of the 203 bytes are twelve whole blocks; the last 11 stay plain.
        Bytes cipher = OpensslEncrypt("aes-128-ecb", key, {}, Bytes(plain.begin(), plain.begin() + 192));
        cipher.insert(cipher.end(), plain.begin() + 192, plain.end());
        KlavFrame f;
        f.code = 0xF0;
        f.items = {Item89(0), Item88(2, Crc32Ieee(cipher))};
        f.payload = cipher;
        add(f, plain);
    }
    {  // a range inside the payload
        const Bytes plain = Pattern(100, 2);
        Bytes payload = plain;
        const Bytes middle = OpensslEncrypt("aes-128-ecb", key, {}, Bytes(plain.begin() + 10, plain.begin() + 74));
        std::copy(middle.begin(), middle.end(), payload.begin() + 10);
        KlavFrame f;
        f.code = 0xFC;
        f.items = {Item95(0, 10, 64)};
        f.payload = payload;
        add(f, plain);
    }
    {  // a range past the payload: refused, delivered as it stands
        KlavFrame f;
        f.code = 0xF0;
        // 90 + 32 = 122 lies past the 100-byte payload.
        f.items = {Item95(0, 90, 32)};
        f.payload = Pattern(100, 3);
        add(f, Pattern(100, 3));
    }
    {  // the key ring's output feedback
        const Bytes plain = Pattern(77, 4);
        KlavFrame f;
        f.code = 0xF0;
        f.items = {ItemB5(true, 0, 77, id, ExpectedCheck(id, ringKey), iv.data())};
        f.payload = OpensslEncrypt("aes-256-ofb", ringKey, iv, plain);
        add(f, plain);
    }
    {  // not encrypted
        KlavFrame f;
        f.code = 0xF1;
        f.items = {Item88(2, Crc32Ieee(Pattern(60, 5)))};
        f.payload = Pattern(60, 5);
        add(f, Pattern(60, 5));
    }
    // Both lists follow the order of the add calls above, and a new frame needs an entry in each.
    // The third frame, with the refused range, is the one marked 13.
    const int valid[] = {0, 0, 13, 0, 0};
    const int decrypted[] = {1, 1, 0, 1, 0};
    const Bytes original = stream;
    std::vector<size_t> pieces;
    // Sizes 1 to 64 move the cuts through headers, items and payloads; the larger ones leave some
    // frames whole inside a piece, and the last feeds the stream uncut.
    for (size_t p = 1; p <= 64; ++p) pieces.push_back(p);
    for (size_t p : {100u, 150u, 257u, 400u, 1000u}) pieces.push_back(p);
    pieces.push_back(stream.size() + 1);
    for (size_t piece : pieces) {
        SCOPED_TRACE(piece);
        CKLAVStream a;
        // Both kinds of key are held at once, since the stream mixes frames for the AES key with
        // one for the key ring.
        ASSERT_EQ(a.SetDecryptKey(1, key.data(), 16), 0);
        ASSERT_EQ(a.SetDecryptKey(8, ring.data(), static_cast<int>(ring.size())), 0);
        CLogicData data;
        data.Init(0);
        CollectSink sink;
        Feed(a, data, sink, stream, piece);
        ASSERT_EQ(sink.frames.size(), plains.size());
        for (size_t i = 0; i < plains.size(); ++i) {
            EXPECT_EQ(sink.frames[i].record.frameseq, static_cast<int32_t>(i));
            EXPECT_EQ(sink.frames[i].record.valid, valid[i]) << i;
            EXPECT_EQ(sink.frames[i].record.decrypted, decrypted[i]) << i;
            EXPECT_EQ(sink.frames[i].body, plains[i]) << i;
        }
        ASSERT_EQ(stream, original);  // the caller's bytes are never written
    }
}

// A deciphered data frame whose prefix is damaged is searched for its end over the bytes
// as they came, however the stream is cut: deciphered in place, a head word in its plain
// text would end it early and cut the rest into stray frames.
TEST(Decrypt, DamagedDataPrefixIsSearchedOverTheBytesAsTheyCame)
{
    const Bytes key = Pattern(16, 61);
    // The head word lies at bytes 40 to 43 of the plain text, so it shows up only after
    // deciphering. The search for the frame's end must not meet it there.
    Bytes plain(96, 0x11);
    plain[0] = 0;  // a prefix length below 4: damaged
    std::memcpy(plain.data() + 40, "KLAV", 4);
    KlavFrame data;
    data.code = 0xF1;
    data.byte5 = 18;  // data subtype 21
    data.seq = 1;
    data.items = {Item89(0)};
    // 96 bytes are six whole blocks, so nothing of the plain text is left readable in the payload.
    data.payload = OpensslEncrypt("aes-128-ecb", key, {}, plain);
    ASSERT_EQ(data.payload.size(), plain.size());
    KlavFrame next;
    next.code = 0xF1;
    next.seq = 2;
    next.payload = Pattern(30, 9);
    Bytes stream = WriteKlav(data);
    const Bytes b = WriteKlav(next);
    stream.insert(stream.end(), b.begin(), b.end());

    std::vector<Delivered> whole;
    // The uncut run has to stay first: the first pass fills whole, and the later passes are
    // compared with it.
    for (size_t piece : {stream.size() + 1, size_t(1), size_t(7), size_t(50), size_t(100)}) {
        SCOPED_TRACE(piece);
        CKLAVStream a;
        ASSERT_EQ(a.SetDecryptKey(1, key.data(), 16), 0);
        CLogicData d;
        d.Init(0);
        CollectSink sink;
        Feed(a, d, sink, stream, piece);
        if (whole.empty()) {
            whole = sink.frames;
            ASSERT_EQ(whole.size(), 2u);
            EXPECT_EQ(whole[0].record.valid, FS_VALID_HEAD_DAMAGED);
            // Sequence number 2 shows that the search ended at the real next frame and not at the
            // head word inside the plain text.
            EXPECT_EQ(whole[1].record.frameseq, 2);
            continue;
        }
        ASSERT_EQ(sink.frames.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(sink.frames[i].record.valid, whole[i].record.valid) << i;
            EXPECT_EQ(sink.frames[i].data, whole[i].data) << i;
        }
    }
}
}  // namespace DecryptTest_cpp
