// ZLAV streams: frames, items, checks, decryption and the damage rules.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>

#include "StreamAnalzyer/Company/ZLAVStream.h"
#include "VendorFixture.h"

// This file's own names, apart from the other test sources built with it.
namespace ZLAVStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// Builds ZLAV streams byte by byte and checks the records and bodies that come back from the
// analyzer. A test fills ZFrame values, Write lays each one out as header, items, payload and
// tail, and the joined bytes go through RunVendor, or through RunAnalyzer when a decryption key
// has to be set on the stream object first. Damage is chosen by fields of ZFrame, so a test can
// break one part of a frame while the rest stays consistent. The CRC-32 and AES helpers work out
// their values here, apart from the parser under test. One test skips the parser run and calls the
// header check directly.
uint32_t RefCrc32(const Bytes& b)
{
    // Starting from all ones and inverting at the end means an empty input gives 0.
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t x : b) {
        c ^= x;
        // The subtraction turns the low bit into a mask: 1 becomes 0xFFFFFFFF and lets the
        // polynomial through, 0 stays 0 and leaves a plain shift. This is the reflected,
        // low-bit-first form.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The defaults describe an undamaged frame with no items. The items must total at most 255 bytes,
// because Write stores their size in a single byte.
struct ZFrame {
    uint8_t kind = 0xFD, detail = 0;
    uint32_t seq = 0, when = PackedTime(2023, 11, 2, 8, 9, 10);
    uint16_t ts = 0;
    Bytes items, payload;
    bool badSum = false, badTail = false, badTailLength = false;
    // A negative value means the true length is written. Any other value replaces the length in
    // the header only; the tail still holds the true one.
    int64_t lengthOverride = -1;
};

// Lays out a 24-byte header, the items, the payload and an 8-byte tail. With no items and a
// 40-byte payload the length is 24 + 40 + 8 = 72, stored in both header and tail.
Bytes Write(const ZFrame& f)
{
    const uint32_t length = static_cast<uint32_t>(24 + f.items.size() + f.payload.size() + 8);
    Bytes b;
    AppendText(b, "ZLAV");
    b.push_back(f.kind);
    b.push_back(f.detail);
    b.push_back(0);
    b.push_back(0);
    PutLE32(b, f.seq);
    PutLE32(b, f.lengthOverride >= 0 ? static_cast<uint32_t>(f.lengthOverride) : length);
    PutLE32(b, f.when);
    PutLE16(b, f.ts);
    b.push_back(static_cast<uint8_t>(f.items.size()));
    // The sum covers the 23 header bytes before it, modulo 256, so it has to be taken before
    // anything else is appended. It also covers an overridden length, which therefore comes with a
    // right sum.
    uint8_t sum = 0;
    for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
    b.push_back(f.badSum ? static_cast<uint8_t>(sum + 1) : sum);
    Append(b, f.items);
    Append(b, f.payload);
    AppendText(b, f.badTail ? "zlaX" : "zlav");
    // One too many keeps the tail magic right, so that only the comparison of lengths can fail.
    PutLE32(b, f.badTailLength ? length + 1 : length);
    return b;
}

Bytes Item(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// Makes an 8-byte item: tag, little-endian CRC-32, two zero bytes and the method. Passing bytes
// other than the frame's own payload gives a well-formed item whose check must fail.
Bytes CrcItem(const Bytes& payload, uint8_t method = 2)
{
    Bytes it = {0x88};
    PutLE32(it, RefCrc32(payload));
    it.push_back(0);
    it.push_back(0);
    it.push_back(method);
    return it;
}

// Video access units and A-law audio, as a recorder writes them.
Bytes Stream(const VendorMedia& m)
{
    Bytes s;
    // Video and audio frames are numbered separately, both from 0, so each number appears twice in
    // the stream.
    uint32_t seq = 0;
    for (size_t k = 0; k < m.h264.size(); ++k) {
        ZFrame v;
        v.seq = seq++;
        v.ts = static_cast<uint16_t>(k * 40);
        v.payload = m.h264[k];
        if (m.h264Key[k]) {
            v.kind = 0xFD;
            // Codec byte 8 is expected back as encodetype 4, and 25 as the rate. Only key frames
            // carry this item and the size item.
            v.items = Item({0x81, 0, 8, 25});
            Bytes size = {0x82, 0, 0, 0};
            PutLE16(size, 320);
            PutLE16(size, 180);
            Append(v.items, size);
        } else {
            v.kind = 0xFC;
        }
        Append(v.items, CrcItem(v.payload));
        Append(s, Write(v));
        ZFrame a;
        a.kind = 0xF0;
        a.seq = static_cast<uint32_t>(k);
        a.ts = static_cast<uint16_t>(k * 40);
        // The expected audio record is one channel, encodetype 14 and 8000 samples per second, so
        // the last byte, 2, is a code and not the rate itself.
        a.items = Item({0x83, 1, 14, 2});
        a.payload = m.alaw[k];
        Append(s, Write(a));
    }
    return s;
}

TEST(ZLAV, FramesCarryTheirHeadersAndItems)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    const Bytes s = Stream(m);
    DumpSeed("zlav", "stream", 0, s);
    const auto frames = RunVendor(150, s, s.size());
    const auto video = OfKind(frames, 1);
    const auto audio = OfKind(frames, 2);
    ASSERT_EQ(video.size(), m.h264.size());
    ASSERT_EQ(audio.size(), m.h264.size());
    for (size_t k = 0; k < video.size(); ++k) {
        const auto& r = video[k]->record;
        EXPECT_EQ(r.valid, 0) << k;
        EXPECT_EQ(r.streamtype, 150);
        EXPECT_EQ(r.framesubtype, m.h264Key[k] ? 0 : 1);
        EXPECT_EQ(r.encodetype, 4);
        // Checked on every video frame, though only key frames state rate and size: the parser has
        // to carry both over to the frames that follow.
        EXPECT_EQ(r.rate, 25);
        EXPECT_EQ(r.width, m.width);
        EXPECT_EQ(r.height, m.height);
        EXPECT_EQ(r.deinterlace, 2);
        EXPECT_EQ(r.timestamp, static_cast<int>(k) * 40);
        EXPECT_EQ(r.year, 2023);
        EXPECT_EQ(r.month, 11);
        EXPECT_EQ(r.second, 10);
        EXPECT_EQ(video[k]->body, m.h264[k]);
        const auto& a = audio[k]->record;
        EXPECT_EQ(a.encodetype, 14);
        EXPECT_EQ(a.samplespersec, 8000);
        EXPECT_EQ(a.bitspersample, 16);
        EXPECT_EQ(a.channels, 1);
        EXPECT_EQ(audio[k]->body, m.alaw[k]);
    }
    ExpectCutInvariant(150, s);
    EXPECT_EQ(JudgeType(s), 150);
}

TEST(ZLAV, H265VideoAndAacAudio)
{
    const VendorMedia& m = Media();
    ASSERT_TRUE(m.ok);
    Bytes s;
    for (size_t k = 0; k < 5; ++k) {
        ZFrame v;
        v.kind = k == 0 ? 0xFD : 0xFC;
        v.seq = static_cast<uint32_t>(k);
        v.payload = m.h265[k];
        if (k == 0) {
            v.items = Item({0x81, 0, 12, 25});
            Bytes size = {0x82, 0, 0, 0};
            PutLE16(size, 352);
            PutLE16(size, 200);
            Append(v.items, size);
        }
        Append(s, Write(v));
        ZFrame a;
        a.kind = 0xF0;
        // Here the item spells out what the record must show: codec 26, sample code 4 for 16000
        // Hz, and one channel.
        a.items = Item({0x8C, 0, 1, 26, 4, 2, 0, 0});
        a.payload = m.aac[k];
        Append(s, Write(a));
    }
    const auto frames = RunVendor(150, s, s.size());
    const auto video = OfKind(frames, 1);
    const auto audio = OfKind(frames, 2);
    ASSERT_EQ(video.size(), 5u);
    ASSERT_EQ(audio.size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(video[k]->record.encodetype, 12);
        EXPECT_EQ(video[k]->record.width, 352);
        EXPECT_EQ(video[k]->body, m.h265[k]);
        EXPECT_EQ(audio[k]->record.encodetype, 26);
        EXPECT_EQ(audio[k]->record.samplespersec, 16000);
        EXPECT_EQ(audio[k]->record.channels, 1);
        EXPECT_EQ(audio[k]->record.bitspersec, 32000);
        EXPECT_EQ(audio[k]->body, m.aac[k]);
    }
}

TEST(ZLAV, ChecksMarkDamagedFrames)
{
    const Bytes payload(64, 0x5A);
    // The valid field is the code expected for the first frame of the run; the frame after it must
    // come back as 0 in every case.
    struct Case {
        const char* name;
        ZFrame frame;
        int valid;
    };
    std::vector<Case> cases;
    {
        ZFrame f;
        f.kind = 0xF1;
        f.payload = payload;
        f.badTail = true;
        cases.push_back({"tail magic", f, 2});
    }
    {
        ZFrame f;
        f.kind = 0xF1;
        f.payload = payload;
        f.badTailLength = true;
        cases.push_back({"tail length", f, 11});
    }
    {
        ZFrame f;
        f.kind = 0xF1;
        f.payload = payload;
        // The CRC is taken over 64 bytes of 0x5B while the payload holds 0x5A, so header and tail
        // are right and only the payload check fails.
        f.items = CrcItem(Bytes(64, 0x5B));
        cases.push_back({"crc", f, 4});
    }
    {
        ZFrame f;
        f.kind = 0xF1;
        f.payload = payload;
        f.items = CrcItem(payload);
        cases.push_back({"good crc", f, 0});
    }
    {
        // A picture record: tag, CRC-32 and length before the data.
        ZFrame f;
        f.kind = 0xF1;
        f.detail = 6;
        AppendText(f.payload, "JPEG");
        PutLE32(f.payload, RefCrc32(payload));
        PutLE32(f.payload, static_cast<uint32_t>(payload.size()));
        Append(f.payload, payload);
        cases.push_back({"picture", f, 0});
        ZFrame bad = f;
        // Index 4 is the first CRC byte, just after the four letters of the tag. The picture data
        // itself stays intact.
        bad.payload[4] ^= 1;
        cases.push_back({"picture crc", bad, 8});
    }
    for (const Case& c : cases) {
        Bytes s = Write(c.frame);
        // An undamaged frame follows directly, showing that the parser finds the next frame at the
        // right place after each kind of damage.
        ZFrame next;
        next.kind = 0xF0;
        next.payload = Bytes(10, 1);
        Append(s, Write(next));
        const auto frames = RunVendor(150, s, s.size());
        ASSERT_EQ(frames.size(), 2u) << c.name;
        EXPECT_EQ(frames[0].record.valid, c.valid) << c.name;
        // A damaged frame still counts with its whole written size, for example 24 + 64 + 8 = 96
        // bytes in the tail magic case.
        EXPECT_EQ(frames[0].record.framedatalen, static_cast<int>(Write(c.frame).size())) << c.name;
        EXPECT_EQ(frames[1].record.valid, 0) << c.name;
        if (std::string(c.name) == "picture") {
            EXPECT_EQ(frames[0].record.framesubtype, 5);
            // The body is the bare picture data, without the 12 bytes of tag, CRC and length in
            // front of it.
            EXPECT_EQ(frames[0].body, payload);
        }
    }
}

TEST(ZLAV, DamagedHeadersAreSkippedAndEveryFrameAdvancesTheScan)
{
    ZFrame good;
    good.kind = 0xF0;
    good.payload = Bytes(40, 7);
    // A wrong header sum: skipped in 4-byte steps, the next frame is found.
    ZFrame bad = good;
    bad.badSum = true;
    Bytes s = Write(bad);
    Append(s, Write(good));
    auto frames = RunVendor(150, s, s.size());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().record.valid, 0);
    EXPECT_EQ(frames.back().body, good.payload);
    // Skip records, and the damaged frame's own tail met as a stray tail.
    for (size_t k = 0; k + 1 < frames.size(); ++k)
        EXPECT_TRUE(frames[k].record.valid == 2 || frames[k].record.valid == 5) << frames[k].record.valid;
    // A stream that starts inside a frame meets its tail first.
    const Bytes whole = Write(good);
    // Cutting 30 bytes removes the header and 6 payload bytes, leaving 34 payload bytes and the
    // tail ahead of the whole frame.
    Bytes mid(whole.begin() + 30, whole.end());
    Append(mid, whole);
    frames = RunVendor(150, mid, mid.size());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].record.valid, 5);
    EXPECT_EQ(frames[0].record.framedatalen, 4);
    EXPECT_EQ(frames[1].record.valid, 0);
    // Lengths of 1 to 3 (and any too short for the header, items and tail) with a right
    // sum do not stall the scan.
    for (uint32_t length : {0u, 1u, 2u, 3u, 20u, 31u}) {
        ZFrame tiny = good;
        tiny.lengthOverride = length;
        Bytes t = Write(tiny);
        Append(t, Write(good));
        frames = RunVendor(150, t, t.size());
        ASSERT_FALSE(frames.empty()) << length;
        EXPECT_EQ(frames.back().record.valid, 0) << length;
        EXPECT_EQ(frames.back().body, good.payload) << length;
    }
    ExpectCutInvariant(150, s);
}

// Numbers 5, 6, 8, 8, 9 give six records: the five frames and one empty notice, placed before the
// first 8 and bearing the missing number 7. Neither the starting number 5 nor the repeated 8
// causes a notice.
TEST(ZLAV, SequenceGapsGiveANotice)
{
    Bytes s;
    for (uint32_t seq : {5u, 6u, 8u, 8u, 9u}) {
        ZFrame f;
        f.kind = 0xFC;
        f.seq = seq;
        f.payload = Bytes(16, static_cast<uint8_t>(seq));
        Append(s, Write(f));
    }
    const auto frames = RunVendor(150, s, s.size());
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[2].record.valid, 7);
    EXPECT_EQ(frames[2].record.frameseq, 7);
    EXPECT_EQ(frames[2].record.framedatalen, 0);
    EXPECT_EQ(frames[3].record.frameseq, 8);
    EXPECT_EQ(frames[4].record.frameseq, 8);
    EXPECT_EQ(frames[5].record.frameseq, 9);
}

TEST(ZLAV, ItemsFillTheExtensionRecord)
{
    ZFrame f;
    f.kind = 0xFD;
    f.detail = 1;
    f.payload = Bytes(20, 3);
    // Region of interest n = 2, m = 3: the next item starts 8 + 96 bytes later.
    Bytes roi = {0x99, 2, 3};
    PutLE16(roi, 640);
    PutLE16(roi, 480);
    roi.push_back(0);
    // The table takes 16 bytes for each of the 2 x 3 cells, 96 in all. A parser that stepped over
    // only the 8 fixed bytes would read 0xEE as the next tag.
    Append(roi, Bytes(96, 0xEE));
    Append(f.items, roi);
    Append(f.items, {0x8B, 90, 0, 0});
    Append(f.items, {0x96, 4, 2, 0});
    Append(f.items, {0x94, 3, 1, 0});
    Bytes fish = {0x9A, 2};
    PutLE16(fish, 100);
    PutLE16(fish, 200);
    PutLE16(fish, 300);
    Append(f.items, fish);
    // The second byte is the size of the whole item, tag and size byte included: 6 bytes, of which
    // 4 are text.
    Append(f.items, {0xB1, 6, 'a', 'b', 'c', 'd'});
    Append(f.items, {0x8A, 0, 12, 0, 30, 0, 1, 0});
    const Bytes s = Write(f);
    DumpSeed("zlav", "items", 0, s);
    const auto frames = RunVendor(150, s, s.size());
    ASSERT_EQ(frames.size(), 1u);
    const auto& r = frames[0].record;
    const auto& e = frames[0].ext;
    EXPECT_EQ(r.framesubtype, 18);
    EXPECT_EQ(e.n_slice, 2);
    EXPECT_EQ(e.m_slice, 3);
    EXPECT_EQ(e.width, 640);
    // The offset counts from the start of the frame: 24 header bytes plus the 8 fixed bytes of
    // this item, which comes first.
    EXPECT_EQ(e.blocktableoffset, 32);
    EXPECT_EQ(e.blocktablelen, 96);
    EXPECT_EQ(r.rotationangle, 90);
    EXPECT_EQ(r.matotalchannels, 4);
    EXPECT_EQ(r.macurchannel, 2);
    // Frames in the earlier tests report the general stream type 150; this one, with its fuller
    // set of items, must report 13.
    EXPECT_EQ(r.streamtype, 13);
    EXPECT_EQ(r.svcalllevels, 3);
    EXPECT_EQ(e.fisheyecircle_y, 200);
    EXPECT_EQ(e.fisheyeradius, 300);
    EXPECT_EQ(frames[0].b1, Bytes({'a', 'b', 'c', 'd'}));
    EXPECT_EQ(r.encodetype, 12);
    EXPECT_EQ(r.ratevalue, 30);
    EXPECT_EQ(r.ratedenominator, 1);
    EXPECT_EQ(frames[0].body, f.payload);
}

// Encrypts whole blocks only. Padding is off, so the input length must be a multiple of 16, and
// the output is exactly as long as the input.
Bytes AesEcb(const uint8_t key[16], const Bytes& plain)
{
    // One spare block is allowed for while encrypting; the resize below cuts the buffer to what
    // was really written.
    Bytes out(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

TEST(ZLAV, EncryptedPayloadsAreDecryptedWithTheCallersKey)
{
    static const uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                    0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    Bytes plain(20);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    // The first whole block is encrypted; the last 4 bytes of the 20-byte region are not.
    Bytes cipher = AesEcb(key, Bytes(plain.begin(), plain.begin() + 16));
    cipher.insert(cipher.end(), plain.begin() + 16, plain.end());
    ZFrame f;
    f.kind = 0xF1;
    f.payload = cipher;
    Bytes item = {0x95, 0, 0, 0};
    // The item gives the full 20-byte region, not the 16 bytes that are really encrypted, and
    // encryptlen must report the same 20.
    PutLE32(item, 20);
    f.items = item;
    const Bytes s = Write(f);
    DumpSeed("zlav", "encrypted", 0, s);
    const Bytes original = s;

    CZLAVStream keyed;
    // An unsupported type is refused with 6, and the refusal must not stop the next call from
    // setting the key.
    EXPECT_EQ(keyed.SetDecryptKey(8, key, 16), 6);
    EXPECT_EQ(keyed.SetDecryptKey(1, key, 16), 0);
    const auto decrypted = RunAnalyzer(keyed, s, s.size());
    ASSERT_EQ(decrypted.size(), 1u);
    EXPECT_EQ(decrypted[0].record.encrypttype, 1);
    EXPECT_EQ(decrypted[0].record.encryptlen, 20);
    EXPECT_EQ(decrypted[0].body, plain);
    EXPECT_EQ(s, original);  // the caller's bytes are left alone

    // Without a key the body must come back exactly as stored, still encrypted.
    const auto still = RunVendor(150, s, s.size());
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].body, cipher);

    // A region that reaches past the payload is cut at its end.
    Bytes longItem = {0x95, 0, 4, 0};
    // The stated length is far larger than the 20-byte payload. The body must keep its size and
    // the parser must not read beyond the data.
    PutLE32(longItem, 0x7FFFFFFF);
    f.items = longItem;
    const Bytes t = Write(f);
    CZLAVStream other;
    other.SetDecryptKey(1, key, 16);
    const auto cut = RunAnalyzer(other, t, t.size());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].body.size(), 20u);
}

TEST(ZLAV, HeaderCheckAsTheJudgeUsesIt)
{
    ZFrame f;
    f.payload = Bytes(8, 0);
    for (uint8_t kind : {0x80, 0xF0, 0xF1, 0xFB, 0xFC, 0xFD, 0xFE, 0x55, 0x00, 0xF2}) {
        f.kind = kind;
        const Bytes b = Write(f);
        const bool known = kind == 0x80 || kind >= 0xFB || kind == 0xF0 || kind == 0xF1;
        // The cast makes a failure print the kind as a number and not as a character.
        EXPECT_EQ(IsValidZLAVHeader(b.data()), known && kind != 0xFF) << int(kind);
    }
    f.kind = 0xF0;
    // One more than 0xA00000, which is 10 MiB. The sum is right for this length, so the length
    // alone makes the header fail.
    f.lengthOverride = 0xA00001;
    // The temporary buffer lives until the end of the full expression, so the pointer stays valid
    // during the call.
    EXPECT_FALSE(IsValidZLAVHeader(Write(f).data()));
    // The true length is restored first, so that the wrong sum is the only fault left.
    f.lengthOverride = -1;
    f.badSum = true;
    EXPECT_FALSE(IsValidZLAVHeader(Write(f).data()));
}

} // namespace
}  // namespace ZLAVStreamTest_cpp
