// GM protection in KLAV streams through the playback build's engine: frames with the GM
// encryption item 0xB6 whose span OpenSSL encrypted with SM4, GM key frames, and SVAC 2.0
// frames with security units, rebuilt into frames that read back whole.
#include <gtest/gtest.h>

#include <cstring>

#include "GmOpenSsl.h"
#include "FileParserSupport.h"
#include "KlavFixture.h"
#include "StreamAnalzyer/KLAVFormat.h"
#include "StreamAnalzyer/KLAVStream.h"
#include "StreamAnalzyer/StreamAnalyzer.h"
#include "TestSupport.h"
#include "Tools/FSBuildMode.h"
#include "Tools/FSTools.h"
#include "framesift/FSDecryptParam.h"

// This file's own names, apart from the other test sources built with it.
namespace KlavGmTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

Bytes Filled(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 37 + i * 7 + 3);
    return b;
}

void Put24(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

struct Material {
    Bytes kek = Filled(16, 1);
    Bytes content = Filled(16, 2);
    Bytes iv = Filled(16, 3);
    Bytes id = Filled(20, 4);
    Bytes Wrapped() const { return Sm4EcbEncrypt(kek, content); }
};

// Item 0xB6 of `length` bytes (80 for the whole item): data algorithm 4 (SM4 output
// feedback), key algorithm 2 (key wrapped by one SM4 block).
Bytes ItemB6(const Material& m, uint32_t offset, uint32_t spanLength, uint8_t length = 80, uint8_t algorithm = 4)
{
    Bytes b(80, 0);
    b[0] = 0xB6;
    b[1] = length;
    b[2] = algorithm;
    Put24(&b[3], offset);
    Put24(&b[6], spanLength);
    std::memcpy(&b[27], m.iv.data(), 16);
    b[43] = 2;
    std::memcpy(&b[44], m.id.data(), 20);
    const Bytes w = m.Wrapped();
    std::memcpy(&b[64], w.data(), 16);
    b.resize(length < 4 ? 4 : length);
    return b;
}

DECRYPT_PARAM Record(const Material& m)
{
    DECRYPT_PARAM p{};
    p.pKey = const_cast<uint8_t*>(m.kek.data());
    p.nKeyLen = 16;
    p.pKey2 = const_cast<uint8_t*>(m.id.data());
    p.nKey2Len = 20;
    return p;
}

struct Frame {
    FS_FRAME_RECORD record{};
    Bytes data;
    Bytes body;
};

// Parses `stream` with the playback build's engine, keys given first (flag 8 = type 13).
std::vector<Frame> ParseEngine(const Bytes& stream, const Material* keys)
{
    CPlaybackBuildScope on(true);
    CStreamAnalyzer engine;
    EXPECT_EQ(engine.Init(), 0);
    if (keys) {
        DECRYPT_PARAM p = Record(*keys);
        EXPECT_EQ(engine.SetKeyRecord(8, &p), 0);
    }
    std::vector<Frame> out;
    EXPECT_EQ(engine.ParseData(stream.data(), static_cast<int>(stream.size())), 0);
    FS_FRAME_RECORD r{};
    FS_FRAME_EXT e{};
    while (engine.GetOneFrame(&r, &e) == 0) {
        Frame f;
        f.record = r;
        if (r.framedata) f.data.assign(r.framedata, r.framedata + r.framedatalen);
        if (r.framebody) f.body.assign(r.framebody, r.framebody + r.framebodylen);
        out.push_back(f);
    }
    return out;
}

// Two frames so that the first is complete without the end of the data.
Bytes TwoFrames(const KlavFrame& f)
{
    KlavFrame next;
    next.code = 0xFC;
    next.seq = f.seq + 1;
    next.payload = Filled(20, 9);
    return Cat({WriteKlav(f), WriteKlav(next)});
}

} // namespace

TEST(KlavGm, ItemB6SpansDecryptWithTheRightKeyOnly)
{
    GmOperationsScope ops(OpenSslGmOperations());
    const Material m;
    const Bytes clear = Filled(300, 5);
    const uint32_t offset = 10, span = 250;
    Bytes cipher = clear;
    const Bytes part = Sm4Ofb(m.content, m.iv, Bytes(clear.begin() + offset, clear.begin() + offset + span));
    std::copy(part.begin(), part.end(), cipher.begin() + offset);
    Material otherId = m;
    otherId.id[0] ^= 1;
    struct Case {
        const char* name;
        const Material* keys;
        uint32_t spanLength;
        int valid;
        bool clearBody;
    } cases[] = {
        {"right key", &m, span, 0, true},
        {"no key", nullptr, span, 13, false},
        {"key id not known", &otherId, span, 13, false},
        {"span past the payload", &m, 400, 13, false},
    };
    for (const Case& c : cases) {
        KlavFrame f;
        f.seq = 7;
        f.payload = cipher;
        f.items = {Item81(8, 25), ItemB6(m, offset, c.spanLength)};
        const std::vector<Frame> frames = ParseEngine(TwoFrames(f), c.keys);
        ASSERT_GE(frames.size(), 1u) << c.name;
        const Frame& got = frames[0];
        EXPECT_EQ(got.record.valid, c.valid) << c.name;
        EXPECT_EQ(got.body, c.clearBody ? clear : cipher) << c.name;
        if (c.clearBody) {
            // Handed out as an unencrypted frame: its item's algorithm byte reads 0.
            EXPECT_EQ(got.record.encrypttype, 0) << c.name;
            EXPECT_EQ(got.record.encryptlen, 0) << c.name;
            const int item = kKlavHeaderSize + 4;  // after item 0x81
            EXPECT_EQ(got.data[item], 0xB6);
            EXPECT_EQ(got.data[item + 2], 0);
        } else {
            EXPECT_EQ(got.record.encrypttype, 13) << c.name;
        }
    }
}

TEST(KlavGm, DamagedItemB6)
{
    GmOperationsScope ops(OpenSslGmOperations());
    const Material m;
    const Bytes payload = Filled(64, 6);
    struct Case {
        const char* name;
        uint8_t length;
        uint8_t algorithm;
        int valid;
        int encrypttype;
    } cases[] = {
        {"length 2 is skipped", 2, 4, 0, 0},
        {"length 1 is skipped", 1, 4, 0, 0},
        {"short item: the fields past it read as zero", 9, 4, 13, 13},
        {"unknown algorithm", 80, 9, 0, 0},
    };
    for (const Case& c : cases) {
        KlavFrame f;
        f.payload = payload;
        f.items = {Item81(8, 25), ItemB6(m, 0, 32, c.length, c.algorithm)};
        const std::vector<Frame> frames = ParseEngine(TwoFrames(f), &m);
        ASSERT_GE(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].record.valid, c.valid) << c.name;
        EXPECT_EQ(frames[0].record.encrypttype, c.encrypttype) << c.name;
        EXPECT_EQ(frames[0].body, payload) << c.name;
    }
    // An item longer than the extension area: the frame is delivered, marked damaged.
    KlavFrame f;
    f.payload = payload;
    Bytes item = ItemB6(m, 0, 32);
    item.resize(40);
    f.items = {Item81(8, 25), item};
    const std::vector<Frame> frames = ParseEngine(TwoFrames(f), &m);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_NE(frames[0].record.valid, 0);
}

TEST(KlavGm, KeyFrameMaterialReplacesTheItemsKey)
{
    GmOperationsScope ops(OpenSslGmOperations());
    const Material m;
    // The item carries a wrong wrapped key; the key frame before it the right one.
    Material wrongWrap = m;
    wrongWrap.content = Filled(16, 77);
    const Bytes clear = Filled(128, 8);
    const Bytes cipher = Sm4Ofb(m.content, m.iv, clear);
    KlavFrame keyFrame;
    keyFrame.code = 0xF1;
    keyFrame.byte5 = 22;  // data subtype 25
    keyFrame.seq = 1;
    const Bytes wrapped = m.Wrapped();
    // byte 4, key-id length, list length, mode, 3 bytes, key id; then a skipped entry and
    // entry 1: key algorithm 3, two 16-byte values, the wrapped key.
    const Bytes skipped{7, 2, 0xAA, 0xBB};
    const Bytes entry = Cat({{1, 49, 3}, Filled(16, 11), Filled(16, 12), m.Wrapped()});
    const uint16_t D = static_cast<uint16_t>(skipped.size() + entry.size());
    keyFrame.payload = Cat({{4, static_cast<uint8_t>(m.id.size()), static_cast<uint8_t>(D), static_cast<uint8_t>(D >> 8), 1,
                             0, 0, 0},
                            m.id, skipped, entry});
    KlavFrame video;
    video.seq = 2;
    video.payload = cipher;
    video.items = {Item81(8, 25), ItemB6(wrongWrap, 0, static_cast<uint32_t>(cipher.size()))};
    const Bytes stream = Cat({WriteKlav(keyFrame), TwoFrames(video)});
    const std::vector<Frame> frames = ParseEngine(stream, &m);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1].record.valid, 0);
    EXPECT_EQ(frames[1].body, clear);
    // Without the key frame the item's wrong wrapped key is used.
    const std::vector<Frame> without = ParseEngine(TwoFrames(video), &m);
    ASSERT_GE(without.size(), 1u);
    EXPECT_NE(without[0].body, clear);
}

TEST(KlavGm, Svac2FramesAreRebuiltClearAndReadBackWhole)
{
    GmOperationsScope ops(OpenSslGmOperations());
    const Material m;
    const Bytes clearSlice{0x31, 0x00, 0x00, 0x02, 0x41, 0x51, 0x61, 0x71, 0x81, 0x91, 0xA1, 0xB1, 0xC1, 0x5E};
    const Bytes span(clearSlice.begin(), clearSlice.end() - 1);
    const Bytes cipher = Sm4Ofb(m.content, m.iv, span);
    const Bytes slice = Cat({{0, 0, 0, 1, SvacHeader(5, true, false)}, cipher, {clearSlice.back()}});
    const Bytes plainUnit = Cat({{0, 0, 0, 1, SvacHeader(1, false, false), 0x9A, 0x8B, 0x7C}});
    KlavFrame f;
    f.seq = 3;
    f.items = {Item81(15, 25)};
    f.payload = Cat({SvacSecurityUnit(m.Wrapped(), m.id, m.iv), slice, plainUnit});
    const Bytes expectedBody = Cat({{0, 0, 0, 1, SvacHeader(5, false, false), 0x31, 0x00, 0x00, 0x03, 0x02, 0x41, 0x51,
                                     0x61, 0x71, 0x81, 0x91, 0xA1, 0xB1, 0xC1, 0x5E},
                                    plainUnit});
    const std::vector<Frame> frames = ParseEngine(TwoFrames(f), &m);
    // The rebuilt frame is shorter than the one in the stream: the next frame still
    // begins where the stream's frame ended.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].record.valid, 0);
    EXPECT_EQ(frames[1].body, Filled(20, 9));
    const Frame& got = frames[0];
    EXPECT_EQ(got.record.encodetype, 13);
    EXPECT_EQ(got.record.valid, 0);
    EXPECT_EQ(got.record.encrypttype, 0);
    EXPECT_EQ(got.body, expectedBody);
    // The rebuilt frame states its new length and reads back as one good frame.
    ASSERT_EQ(got.data.size(), kKlavHeaderSize + 4 + expectedBody.size() + kKlavTailSize);
    EXPECT_EQ(ReadLe32(got.data.data() + 12), got.data.size());
    EXPECT_EQ(ReadLe32(got.data.data() + got.data.size() - 4), got.data.size());
    const std::vector<Frame> again = ParseEngine(Cat({got.data, WriteKlav(KlavFrame{})}), nullptr);
    ASSERT_GE(again.size(), 1u);
    EXPECT_EQ(again[0].record.valid, 0);
    EXPECT_EQ(again[0].body, expectedBody);

    // The parsing library leaves GM frames as they are.
    {
        CPlaybackBuildScope off(false);
        CStreamAnalyzer engine;
        ASSERT_EQ(engine.Init(), 0);
        const Bytes stream = TwoFrames(f);
        ASSERT_EQ(engine.ParseData(stream.data(), static_cast<int>(stream.size())), 0);
        FS_FRAME_RECORD r{};
        FS_FRAME_EXT e{};
        ASSERT_EQ(engine.GetOneFrame(&r, &e), 0);
        EXPECT_EQ(Bytes(r.framebody, r.framebody + r.framebodylen), f.payload);
        EXPECT_EQ(r.valid, 0);
    }

    // Without the key: status 13, the slice reduced to its start code.
    const std::vector<Frame> noKey = ParseEngine(TwoFrames(f), nullptr);
    ASSERT_GE(noKey.size(), 1u);
    EXPECT_EQ(noKey[0].record.valid, 13);
    EXPECT_EQ(noKey[0].body, Cat({{0, 0, 0, 1}, plainUnit}));
}

TEST(KlavGm, FileParserHandsGmKeyRecordsToItsAnalyzer)
{
    GmOperationsScope ops(OpenSslGmOperations());
    CPlaybackBuildScope on(true);
    const Material m;
    const Bytes clear = Filled(200, 12);
    const Bytes cipher = Sm4Ofb(m.content, m.iv, clear);
    Bytes file;
    for (uint32_t i = 0; i < 3; ++i) {
        KlavFrame f;
        f.code = i == 0 ? 0xFD : 0xFC;
        f.seq = i;
        f.payload = cipher;
        f.items = {ItemB6(m, 0, static_cast<uint32_t>(cipher.size()))};
        if (i == 0) f.items.insert(f.items.begin(), Item81(8, 25));
        file = Cat({file, WriteKlav(f)});
    }
    const std::string path = WorkDir() + "/gm_b6.kav";
    WriteFile(path, file);
    struct Case {
        const char* name;
        const Material* keys;
        int size;
        int setResult;
        bool clearBody;
    } cases[] = {
        {"record of 44 bytes", &m, 44, 0, true},
        {"record of another size", &m, 40, 6, false},
        {"no record", nullptr, 44, 6, false},
    };
    for (const Case& c : cases) {
        FileRun run;
        run.handle = FS_CreateFileHandle(0, path.c_str());
        ASSERT_GT(run.handle, 0);
        DECRYPT_PARAM p = Record(m);
        EXPECT_EQ(FS_FileEncryptKey(run.handle, 13, c.keys ? &p : nullptr, c.size), c.setResult) << c.name;
        ASSERT_EQ(FS_FileParser(run.handle, FileRun::OnFrame, FileRun::OnIndex, &run), 0);
        run.Wait();
        // Frames that fail to decrypt are damaged frames to the file index.
        if (c.clearBody) {
            ASSERT_EQ(run.frames.size(), 3u) << c.name;
        }
        for (const IndexedFrame& f : run.frames) EXPECT_EQ(f.body, c.clearBody ? clear : cipher) << c.name;
        FS_Destroy(run.handle);
    }
}
}  // namespace KlavGmTest_cpp
