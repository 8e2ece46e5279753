// GM-protected SVAC 2.0 access units: NAL splitting, emulation prevention both ways (also on
// ffmpeg's H.264 units), security parameters, encrypted and signed units and the
// authentication unit, with SM4 and SM2 from OpenSSL.
#include <gtest/gtest.h>

#include <cstring>

#include "ESParse/SvacESParser.h"
#include "GmOpenSsl.h"
#include "TestSupport.h"
#include "Tools/GmFrameSecurity.h"
#include "framesift/FSFrameInfo.h"
#include "framesift/FSDecryptParam.h"

// This file's own names, apart from the other test sources built with it.
namespace SvacGmUnitsTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// The signer's identity, which SM2 mixes into the signed digest. No call here hands it to the
// parser, so it has to equal the one the verifying side uses. It is not the 20-byte id in
// Material.
const std::string kId = "0527841340120717";
const Bytes kStart4{0, 0, 0, 1};
const Bytes kStart3{0, 0, 1};

Bytes Filled(size_t n, uint8_t seed)
{
    Bytes b(n);
    // Neighbouring bytes differ by 11 modulo 256, so two zeros never stand together and filler
    // cannot contain a start code by accident.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 29 + i * 11 + 5);
    return b;
}

// The tests put cipher text, wrapped key and signature into units without escaping them. That
// works only while they hold no 00 00, which could otherwise be read as part of a start code or of
// an escape.
bool HasZeroPair(const Bytes& b)
{
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0) return true;
    return false;
}

uint8_t Header(int type, bool encrypted, bool signedUnit) { return SvacHeader(type, encrypted, signedUnit); }

FS_FRAME_RECORD Svac2Record(int seq)
{
    FS_FRAME_RECORD r{};
    // 13 is the type ParseGmEncryptFrame accepts as SVAC 2.0; with 11 it refuses the frame.
    r.encodetype = 13;
    r.frameseq = seq;
    return r;
}

// Builds a unit of type 10 whose length byte holds the size minus one, so 64 bytes of signature
// are written as 0x3F. The signature must have 1 to 256 bytes and, being copied in unescaped, no
// zero pair.
Bytes AuthenticationUnit(const Bytes& signature)
{
    Bytes u{0, 0, 0, 1, Header(10, false, false), 0x00, static_cast<uint8_t>(signature.size() - 1)};
    u.insert(u.end(), signature.begin(), signature.end());
    return u;
}

// Key material for one protected frame: kek encrypts the content key, and content with iv encrypts
// the slices. The security unit carries the wrapped key, id and iv, while Ring gives the receiving
// side kek under the same id, which lets it unwrap the content key.
struct Material {
    Bytes kek = Filled(16, 1);
    Bytes content = Filled(16, 2);
    Bytes iv = Filled(16, 3);
    Bytes id = Filled(20, 4);
    Bytes Wrapped() const { return Sm4EcbEncrypt(kek, content); }
    // Registers kek under id, with the public key for verification if one is given. The parameter
    // block points into this Material and into the caller's key without copying them. A failed
    // ASSERT leaves only this function, and the calling test goes on.
    void Ring(CGmFrameSecurity& s, const Bytes* publicKey) const
    {
        DECRYPT_PARAM p{};
        p.pKey = const_cast<uint8_t*>(kek.data());
        p.nKeyLen = 16;
        p.pKey2 = const_cast<uint8_t*>(id.data());
        p.nKey2Len = 20;
        if (publicKey) {
            p.nFlag = 1;
            p.pBlock64 = const_cast<uint8_t*>(publicKey->data());
        }
        ASSERT_TRUE(s.SetKeyPair(&p));
    }
};

} // namespace

TEST(SvacGmUnits, EscapingTable)
{
    // After two zeros, a next byte of 3 or less gets a 03 in front of it, and the count of zeros
    // starts again. Five zeros therefore become 00 00 03 00 00 03 00, while zeros at the very end
    // get nothing.
    struct Case {
        Bytes rbsp;
        Bytes nal;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 3, 0}},
        {{0, 0, 1}, {0, 0, 3, 1}},
        {{0, 0, 2}, {0, 0, 3, 2}},
        {{0, 0, 3}, {0, 0, 3, 3}},
        {{0, 0, 4}, {0, 0, 4}},
        {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
        {{0, 5, 0, 0}, {0, 5, 0, 0}},
        {{7, 0, 0, 1, 0, 0, 1}, {7, 0, 0, 3, 1, 0, 0, 3, 1}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // Length plus half of it rounded up, and one spare byte so that the empty row has a buffer
        // as well: 5 bytes get room for 9 and the longest result uses 7.
        Bytes out(c.rbsp.size() + (c.rbsp.size() + 1) / 2 + 1, 0xAA);
        int count = -1;
        EXPECT_EQ(CSvacESParser::RbspToNal(c.rbsp.data(), static_cast<int>(c.rbsp.size()), out.data(), &count),
                  static_cast<int>(c.nal.size()));
        EXPECT_EQ(count, static_cast<int>(c.nal.size()));
        out.resize(static_cast<size_t>(count));
        EXPECT_EQ(out, c.nal);
        Bytes back(c.nal.size() + 1);
        // The length comes back as the return value here, whereas RbspToNal also reports it
        // through its last argument.
        const int n = CSvacESParser::NalToRbsp(c.nal.data(), static_cast<int>(c.nal.size()), back.data(),
                                               static_cast<int>(back.size()));
        back.resize(static_cast<size_t>(n));
        EXPECT_EQ(back, c.rbsp);
    }
    // The worst case fills the room the callers give: length plus half of it.
    const Bytes zeros(101, 0);
    // A 03 goes in before every second zero from the third on, 50 in all, so 101 zeros grow to 151
    // bytes.
    Bytes out(101 + 51);
    int count = 0;
    CSvacESParser::RbspToNal(zeros.data(), 101, out.data(), &count);
    EXPECT_LE(count, 152);
}

TEST(SvacGmUnits, EscapingRoundTripsFfmpegH264Units)
{
    const std::string path = Fixture("klav_src.264");
    ASSERT_FALSE(path.empty());
    const Bytes stream = ReadFile(path);
    // Units between start codes, without their start codes and trailing zero bytes.
    std::vector<Bytes> units;
    size_t begin = std::string::npos;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (begin != std::string::npos) {
                size_t end = i;
                while (end > begin && stream[end - 1] == 0) --end;
                units.emplace_back(stream.begin() + static_cast<long>(begin), stream.begin() + static_cast<long>(end));
            }
            begin = i + 3;
            // Together with the loop's own step this moves past the 3-byte start code. Units are
            // added only when the next start code is met, so the last one of the stream is not
            // among them.
            i += 2;
        }
    }
    ASSERT_GT(units.size(), 20u);
    int escaped = 0;
    for (const Bytes& unit : units) {
        Bytes rbsp(unit.size());
        // Removing escapes never lengthens a unit, so a buffer of the unit's own size is enough.
        rbsp.resize(static_cast<size_t>(
            CSvacESParser::NalToRbsp(unit.data(), static_cast<int>(unit.size()), rbsp.data(), static_cast<int>(unit.size()))));
        // Counts the units that became shorter. Without at least one of them the round trip would
        // pass without having tested any escape.
        escaped += rbsp.size() != unit.size();
        Bytes nal(rbsp.size() + (rbsp.size() + 1) / 2);
        int count = 0;
        CSvacESParser::RbspToNal(rbsp.data(), static_cast<int>(rbsp.size()), nal.data(), &count);
        nal.resize(static_cast<size_t>(count));
        EXPECT_EQ(nal, unit);
    }
    EXPECT_GT(escaped, 0) << "no unit of the stream carries an emulation-prevention byte";
}

TEST(SvacGmUnits, SplittingFindsUnitsAndPassesClearOnesThrough)
{
    CSvacESParser parser;
    CGmFrameSecurity security;
    // Both units are 8 bytes long, one with a 4-byte and one with a 3-byte start code, and the
    // output must keep each start code as it was.
    const Bytes a = Cat({kStart4, {Header(1, false, false), 0x88, 0x99, 0x77}});
    const Bytes b = Cat({kStart3, {Header(2, false, false), 0x10, 0x20, 0x30, 0x40}});
    // Result and output are separate answers: input without a start code succeeds with nothing
    // written, while 6 bytes are refused. In the row with the late start code, it begins at offset
    // 9 of 14, so those bytes stay part of the first unit.
    struct Case {
        const char* name;
        Bytes input;
        bool result;
        Bytes output;
    } cases[] = {
        {"two clear units", Cat({a, b}), true, Cat({a, b})},
        {"bytes before the first start code are dropped", Cat({{0x55, 0x66}, a, b}), true, Cat({a, b})},
        {"no start code", Filled(40, 1), true, {}},
        {"a start code in the last 6 bytes is not found", Cat({a, {0x44, 0, 0, 1, 0x08, 0x11}}), true,
         Cat({a, {0x44, 0, 0, 1, 0x08, 0x11}})},
        {"too short", {0, 0, 1, 4, 5, 6}, false, {}},
    };
    // The record and output are new for each row, but parser and security serve all rows, and no
    // key is ever registered: clear units must pass without one.
    for (const Case& c : cases) {
        FS_FRAME_RECORD r = Svac2Record(1);
        Bytes out;
        EXPECT_EQ(parser.ParseGmEncryptFrame(c.input.data(), static_cast<int>(c.input.size()), &r, &security, &out),
                  c.result)
            << c.name;
        EXPECT_EQ(out, c.output) << c.name;
    }
    // Only SVAC 2.0 frames are handled.
    FS_FRAME_RECORD r = Svac2Record(1);
    r.encodetype = 11;
    Bytes out;
    const Bytes two = Cat({a, b});
    EXPECT_FALSE(parser.ParseGmEncryptFrame(two.data(), static_cast<int>(two.size()), &r, &security, &out));
    EXPECT_FALSE(parser.ParseGmEncryptFrame(nullptr, 100, &r, &security, &out));
}

TEST(SvacGmUnits, ProtectedAccessUnitDecryptsVerifiesAndDropsTheSecurityUnits)
{
    // Declared first so that it outlives every parser and security object of this test.
    GmOperationsScope ops(OpenSslGmOperations());
    Sm2Key key;
    const Bytes pub = key.PublicKey();
    Material m;
    // The clear slice payload holds 00 00 01, which must come out escaped; its last byte
    // is neither encrypted nor escaped.
    const Bytes clearSlice{0x11, 0x00, 0x00, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAB};
    const Bytes sliceSpan(clearSlice.begin(), clearSlice.end() - 1);
    // OFB keeps the length, so 12 clear bytes give 12 cipher bytes and the unit can be put
    // together by simple joining.
    Bytes cipher = Sm4Ofb(m.content, m.iv, sliceSpan);
    // The key, iv and slice are fixed, so this outcome is the same on every run and repeating
    // would not help.
    ASSERT_FALSE(HasZeroPair(cipher)) << "choose other key material";
    const Bytes wrapped = m.Wrapped();
    ASSERT_FALSE(HasZeroPair(wrapped));
    const Bytes signedOnly{0x21, 0x42, 0x63, 0x84, 0xA5};
    // The frame's signed data: the decrypted slice (last byte included), then the signed unit.
    const Bytes signedData = Cat({clearSlice, signedOnly});
    Bytes signature;
    // SM2 signs with a fresh random number each time, so another try gives other bytes. The loop
    // ends at the first signature without a zero pair.
    for (int tries = 0; tries < 50 && (signature.empty() || HasZeroPair(signature)); ++tries)
        signature = key.Sign(signedData, kId);
    ASSERT_FALSE(HasZeroPair(signature));

    const Bytes sps = Cat({kStart4, {Header(7, false, false), 0x42, 0x00, 0x1E, 0x95, 0xA8, 0x28, 0x0F, 0x64, 0x40, 0x01}});
    const Bytes encryptedSlice = Cat({kStart4, {Header(5, true, true)}, cipher, {clearSlice.back()}});
    const Bytes signedUnit = Cat({kStart3, {Header(1, false, true)}, signedOnly});
    // The order matters: the security unit brings the wrapped key and iv before the slice that
    // needs them, and the authentication unit comes after the units its signature covers.
    const Bytes input = Cat({sps, SvacSecurityUnit(wrapped, m.id, m.iv), encryptedSlice, signedUnit,
                             AuthenticationUnit(signature)});
    // Both flags are cleared in the output headers, and the slice's 00 00 01 becomes 00 00 03 01.
    // The security and authentication units are gone.
    const Bytes expected = Cat({sps, kStart4, {Header(5, false, false), 0x11, 0x00, 0x00, 0x03, 0x01, 0x22, 0x33, 0x44, 0x55,
                                              0x66, 0x77, 0x88, 0x99, 0xAB},
                                kStart3, {Header(1, false, false)}, signedOnly});
    struct Case {
        const char* name;
        bool flipSignature;
        bool result;
    } cases[] = {{"verifies", false, true}, {"flipped signature byte", true, false}};
    for (const Case& c : cases) {
        // New objects for each case, so that no key or signed data is carried from one frame into
        // the next.
        CSvacESParser parser;
        CGmFrameSecurity security;
        m.Ring(security, &pub);
        Bytes in = input;
        // The signature ends the input, so the third byte from the end lies inside it.
        if (c.flipSignature) in[in.size() - 3] ^= 0x10;
        FS_FRAME_RECORD r = Svac2Record(7);
        Bytes out;
        EXPECT_EQ(parser.ParseGmEncryptFrame(in.data(), static_cast<int>(in.size()), &r, &security, &out), c.result)
            << c.name;
        // A signature that does not match changes only the result: the decrypted output is the
        // same in both cases.
        EXPECT_EQ(out, expected) << c.name;
        EXPECT_EQ(r.encrypttype, 13);
    }
    {
        // Without the key in the ring the slice fails: only its start code stays, the
        // other units go on.
        CSvacESParser parser;
        CGmFrameSecurity security;
        FS_FRAME_RECORD r = Svac2Record(7);
        Bytes out;
        // The authentication unit is left out, so the false below comes from the slice alone and
        // not from verification.
        const Bytes noAuth = Cat({sps, SvacSecurityUnit(wrapped, m.id, m.iv), encryptedSlice, signedUnit});
        EXPECT_FALSE(parser.ParseGmEncryptFrame(noAuth.data(), static_cast<int>(noAuth.size()), &r, &security, &out));
        EXPECT_EQ(out, Cat({sps, kStart4, kStart3, {Header(1, false, false)}, signedOnly}));
    }
}

TEST(SvacGmUnits, DamagedUnitsNeverReadOutside)
{
    GmOperationsScope ops(OpenSslGmOperations());
    CSvacESParser parser;
    CGmFrameSecurity security;
    // Units cut right after their headers or inside their fields, and counts that point
    // far past the unit.
    const std::vector<Bytes> units = {
        {0, 0, 0, 1, Header(9, false, true)},
        {0, 0, 0, 1, Header(9, false, false), 0xFF, 0xFF, 0xFF},
        {0, 0, 0, 1, Header(10, false, false), 0x00, 0xFF},
        {0, 0, 0, 1, Header(10, false, false)},
        {0, 0, 0, 1, Header(5, true, true)},
        {0, 0, 0, 1, Header(5, true, false), 0x01},
        {0, 0, 0, 1, Header(1, false, true)},
        {0, 0, 0, 1, Header(7, false, false), 0xFF},
        {0, 0, 1},
        {0, 0, 0, 1},
    };
    // Return values are not checked, since only the memory accesses matter. Parser and security
    // are shared, so each damaged unit also meets whatever state the ones before it left behind.
    for (const Bytes& u : units) {
        // On the heap at its exact size, so that a read past it is caught by the sanitizers.
        std::vector<uint8_t> exact(u);
        FS_FRAME_RECORD r = Svac2Record(1);
        Bytes out;
        parser.ParseGmEncryptNal(exact.data(), static_cast<int>(exact.size()),
                                 exact.size() > 3 && exact[2] == 0 ? 4 : 3, &r, &security, &out);
        // The 8 filler bytes keep the start code out of the last 6 bytes, where the frame search
        // would not find it, so the damaged unit is also reached by way of the splitter.
        const Bytes frame = Cat({u, Filled(8, 3)});
        parser.ParseGmEncryptFrame(frame.data(), static_cast<int>(frame.size()), &r, &security, &out);
    }
    // A unit larger than the 1024-byte work area.
    Bytes big = Cat({kStart4, {Header(9, false, true)}, Filled(3000, 9)});
    FS_FRAME_RECORD r = Svac2Record(2);
    Bytes out;
    // The unit is 3005 bytes long with its start code and header. It is accepted, and like other
    // units of type 9 it leaves nothing in the output.
    EXPECT_TRUE(parser.ParseGmEncryptNal(big.data(), static_cast<int>(big.size()), 4, &r, &security, &out));
    EXPECT_TRUE(out.empty());
}
}  // namespace SvacGmUnitsTest_cpp
