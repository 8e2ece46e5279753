// The KLAV analyzer against frames made by the test tree's own writer, with real H.264 and
// H.265 payloads from ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "KlavFixture.h"
#include "TestSupport.h"
#include "Tools/FSTools.h"
#include "StreamAnalzyer/KLAVFormat.h"
#include "StreamAnalzyer/KLAVStream.h"

// This file's own names, apart from the other test sources built with it.
namespace KlavStreamTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// The two lists are parallel: units[i] and probe[i] describe the same picture. Both stay empty
// when no source file could be made, so a user has to check their sizes before indexing.
struct Stream {
    std::vector<Bytes> units;
    std::vector<ProbeFrame> probe;
};

// Access units of a small stream made by ffmpeg (cached in the work folder).
const Stream& RealStream(bool h265)
{
    // One entry per codec for the life of the process, so the parameterized cases share a single
    // ffmpeg and probe run. Later insertions into a std::map do not move existing entries, which
    // keeps the returned reference usable.
    static std::map<bool, Stream> cache;
    auto it = cache.find(h265);
    if (it != cache.end()) return it->second;
    const std::string path = Fixture(h265 ? "klav_src.265" : "klav_src.264");
    Stream s;
    if (!path.empty()) {
        s.units = SplitAtDelimiters(ReadFile(path), h265);
        s.probe = ProbeFrames(path);
    }
    // A failed fixture is cached too, as an empty Stream. It is not retried, and the caller's size
    // check turns it into a failure.
    return cache[h265] = s;
}

// Walks the Annex B start codes and reports whether a NAL unit after one of them is a random
// access picture. A four-byte start code is found through its last three bytes. The bound i + 3
// keeps the NAL header byte in range, so a unit under four bytes gives false.
bool IsKeyUnit(const Bytes& u, bool h265)
{
    for (size_t i = 0; i + 3 < u.size(); ++i)
        if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) {
            // H.264 keeps the type in the low five bits: 0x65 & 0x1F = 5, an IDR slice. H.265
            // keeps it in the six bits above the lowest: (0x26 >> 1) & 0x3F = 19, inside the 16 to
            // 21 range accepted below.
            const int t = h265 ? (u[i + 3] >> 1) & 0x3F : u[i + 3] & 0x1F;
            if ((!h265 && t == 5) || (h265 && t >= 16 && t <= 21)) return true;
        }
    return false;
}

// A KLAV stream of the units: key units as I-frames with codec and scan items, others as
// P-frames with no items of their own.
Bytes WrapUnits(const std::vector<Bytes>& units, bool h265, std::vector<Bytes>* frames = nullptr)
{
    Bytes out;
    for (size_t i = 0; i < units.size(); ++i) {
        KlavFrame f;
        // Consecutive numbers matter: a jump would add a notice record, as
        // SequenceGapGivesANoticeRecord shows, and frames would no longer line up with units.
        f.seq = static_cast<uint32_t>(100 + i);
        // 40 ms steps match the 25 frames per second written in Item81. The 16-bit field would
        // wrap after 1638 units, far above the ten used here.
        f.timestamp = static_cast<uint16_t>(40 * i);
        // The index serves as the seconds value, so this only makes a proper time for fewer than
        // 60 units.
        f.packedTime = PackTime(2024, 5, 17, 13, 45, static_cast<int>(i));
        f.payload = units[i];
        if (IsKeyUnit(units[i], h265)) {
            f.code = 0xFD;
            // The scan item carries 0 x 0 on purpose: the width and height expected later cannot
            // come from the items, only from the payload. The P-frames have no items at all, so
            // their codec, rate and size have to come from the key frame before them.
            f.items = {Item81(h265 ? 12 : 8, 25), Item80(2, 0, 0)};
        } else {
            f.code = 0xFC;
        }
        Bytes b = WriteKlav(f);
        // Keeps each frame's exact bytes so that a delivered frame can be compared with what was
        // written, not just with its payload.
        if (frames) frames->push_back(b);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Feeds the bytes in chunks of at most the given piece size and returns what the sink collected.
// Without a passed analyzer each call starts from a new one, so no sequence number or inherited
// picture data carries over between calls.
std::vector<Delivered> Parse(const Bytes& bytes, size_t piece, CKLAVStream* analyzer = nullptr)
{
    CKLAVStream own;
    CKLAVStream& a = analyzer ? *analyzer : own;
    CLogicData data;
    data.Init(0);
    CollectSink sink;
    Feed(a, data, sink, bytes, piece);
    return sink.frames;
}

// Uses EXPECT and not ASSERT because gtest's fatal assertions need a function returning void. With
// no frame delivered it hands back an empty Delivered, so the caller fails on values and does not
// index an empty vector.
Delivered ParseOne(const KlavFrame& f)
{
    auto frames = Parse(WriteKlav(f), 1 << 20);
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? Delivered{} : frames[0];
}

} // namespace

// The parameters are the codec (true for H.265) and the size of the pieces the stream is fed in.
class KlavRealStream : public ::testing::TestWithParam<std::tuple<bool, size_t>> {};

TEST_P(KlavRealStream, FramesMatchTheWriterAndFfprobe)
{
    const bool h265 = std::get<0>(GetParam());
    const size_t piece = std::get<1>(GetParam());
    const Stream& s = RealStream(h265);
    // These two checks also guard the loop below, which indexes units, probe and written with the
    // frame index.
    ASSERT_EQ(s.units.size(), 10u) << "ffmpeg did not make the source stream";
    ASSERT_EQ(s.probe.size(), 10u);
    std::vector<Bytes> written;
    const Bytes stream = WrapUnits(s.units, h265, &written);
    const auto frames = Parse(stream, piece);
    ASSERT_EQ(frames.size(), s.units.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& r = frames[i].record;
        SCOPED_TRACE(i);
        EXPECT_EQ(r.valid, 0);
        EXPECT_EQ(r.frametype, FS_FRAME_VIDEO);
        EXPECT_EQ(r.framesubtype, s.probe[i].pictType == "I" ? 0 : 1);
        // The record does not repeat the codec code from the item: code 8 is reported as 4, while
        // code 12 stays 12.
        EXPECT_EQ(r.encodetype, h265 ? 12 : 4);
        EXPECT_EQ(r.streamtype, 8);
        EXPECT_EQ(r.width, s.probe[i].width);
        EXPECT_EQ(r.height, s.probe[i].height);
        EXPECT_EQ(r.rate, 25);
        EXPECT_EQ(r.deinterlace, 0);
        EXPECT_EQ(r.frameseq, static_cast<int>(100 + i));
        EXPECT_EQ(r.timestamp, static_cast<int>(40 * i));
        EXPECT_EQ(r.year, 2024);
        EXPECT_EQ(r.month, 5);
        EXPECT_EQ(r.day, 17);
        EXPECT_EQ(r.hour, 13);
        EXPECT_EQ(r.minute, 45);
        EXPECT_EQ(r.second, static_cast<int>(i));
        EXPECT_EQ(frames[i].data, written[i]);
        EXPECT_EQ(frames[i].body, s.units[i]);
    }
}

// Two codecs times four piece sizes give eight runs. Sizes 1 and 7 cut inside headers, items and
// tails, while 1 << 20 is meant to hand over the stream in one go.
INSTANTIATE_TEST_SUITE_P(Pieces, KlavRealStream,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20)));

// The frame code picks the type and byte5 refines the subtype. With 0xF1, byte5 values without a
// meaning of their own (3 and 24) fall to subtype 0. Code 0x55 still counts as type 3, with 256
// for byte5 0 and byte5 itself otherwise, while 0x42 gives type 0.
TEST(KlavStream, FrameTypeCodesAndSubtypes)
{
    struct Case {
        uint8_t code, byte5;
        int type, subtype;
    } cases[] = {
        {0xFD, 0, 1, 0},   {0xFD, 1, 1, 18},  {0xFD, 2, 1, 20},  {0xFC, 0, 1, 1},   {0xFC, 1, 1, 19},
        {0xFE, 0, 1, 2},   {0xFB, 0, 1, 8},   {0xF0, 0, 2, 0},   {0xF1, 0, 3, 15},  {0xF1, 5, 3, 7},
        {0xF2, 8, 3, 13},  {0xF1, 9, 3, 12},  {0xF1, 10, 3, 10}, {0xF1, 11, 3, 9},  {0xF1, 12, 3, 17},
        {0xF1, 13, 3, 14}, {0xF1, 14, 3, 11}, {0xF1, 17, 3, 22}, {0xF1, 19, 3, 23}, {0xF1, 21, 3, 24},
        {0xF1, 23, 3, 26}, {0xF1, 3, 3, 0},   {0xF1, 24, 3, 0},  {0x55, 0, 3, 256}, {0x55, 7, 3, 7},
        {0x42, 0, 0, 0},
    };
    uint32_t seq = 0;
    for (const auto& c : cases) {
        KlavFrame f;
        f.code = c.code;
        f.byte5 = c.byte5;
        f.seq = seq++;
        // Filler that suits no particular subtype. The row with byte5 17 reads a prefix length
        // from it that exceeds the 16 bytes, so this test looks at type and subtype and leaves
        // valid alone.
        f.payload = Bytes(16, 0x11);
        const Delivered d = ParseOne(f);
        EXPECT_EQ(d.record.frametype, c.type) << std::hex << int(c.code) << " " << int(c.byte5);
        EXPECT_EQ(d.record.framesubtype, c.subtype) << std::hex << int(c.code) << " " << int(c.byte5);
        if (c.type == 1) {
            EXPECT_EQ(d.ext.videoframesubtype, c.subtype);
        }
    }
}

TEST(KlavStream, EveryItemReachesItsField)
{
    // Three blocks of 16 bytes, numbered 0 to 47, so a table offset that is wrong by even one byte
    // shows up in the comparison.
    Bytes entries(16 * 3, 0);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>(i);
    KlavFrame f;
    f.code = 0xFD;
    f.seq = 7;
    f.payload = Bytes(40, 0x5A);
    // Arguments are mostly distinct so that swapped fields are noticed. The raw 0xB7 and 0x70
    // items at the end have no field checked below; valid staying 0 shows that they are stepped
    // over without harm.
    f.items = {Item82(1, 1280, 720), Item8A(9, 30000, 1001), Item8B(3), Item85(1, 2, 3), Item84(),
               Item91(4, 5, 6), Item92(0x1234, 40), Item93(7, 8, 9, 10), Item96(2, 1), Item99(3, 1, 640, 360, entries),
               Item9A(1, 100, 200, 300), Item9B(16, 9, 4, 3), Item9C(0x123456, 0, 1, Bytes{1, 2, 3, 4, 5}),
               ItemA0(789), ItemA1(0x80), ItemB0(0xBEEF, Bytes{9, 8, 7}), ItemB1(Bytes{6, 5, 4, 3}), ItemB2(5),
               ItemB3(0xA1B2C3D4, 0x11, 0x22), ItemB4(2, 1, Bytes(16, 0x77)), Bytes{0xB7, 6, 0, 0, 0, 0}, Bytes{0x70, 0, 0, 0}};
    size_t itemBytes = 0;
    for (const auto& it : f.items) itemBytes += it.size();
    // The item area may not exceed 255 bytes. Anyone adding an item here has to stay under that,
    // or shorten another one.
    ASSERT_LE(itemBytes, 255u);
    const Delivered d = ParseOne(f);
    const auto& r = d.record;
    const auto& e = d.ext;
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.deinterlace, 1);
    EXPECT_EQ(r.width, 1280);  // no parser for codec 9 payloads: the item's size stands
    EXPECT_EQ(r.height, 720);
    EXPECT_EQ(r.encodetype, 9);
    EXPECT_EQ(r.ratevalue, 30000);
    EXPECT_EQ(r.ratedenominator, 1001);
    EXPECT_EQ(r.rotationangle, 3);
    EXPECT_EQ(e.customchangetype, 1);
    EXPECT_EQ(e.custonchangelen, 2);
    EXPECT_EQ(e.custonchangevalue, 3);
    EXPECT_EQ(e.fisheyegain, 4);
    EXPECT_EQ(e.fisheyedenoiselevel, 5);
    EXPECT_EQ(e.fishinstallstyle, 6);
    EXPECT_EQ(r.tpcompanytype, 0x1234);
    EXPECT_EQ(r.tpstreamheaderlen, 40);
    EXPECT_EQ(e.fogflag, 1);
    EXPECT_EQ(e.fogthmode, 7);
    EXPECT_EQ(e.fogairlightintension, 10);
    EXPECT_EQ(r.matotalchannels, 2);
    EXPECT_EQ(r.macurchannel, 1);
    EXPECT_EQ(e.n_slice, 3);
    EXPECT_EQ(e.m_slice, 1);
    EXPECT_EQ(e.width, 640);
    EXPECT_EQ(e.height, 360);
    // 3 x 1 blocks of 16 bytes each make 48.
    EXPECT_EQ(e.blocktablelen, 48);
    // The offset counts from the start of the frame, not of the item. This has to hold before the
    // slice below, which would otherwise read past the vector.
    ASSERT_LE(e.blocktableoffset + 48u, d.data.size());
    EXPECT_EQ(Bytes(d.data.begin() + e.blocktableoffset, d.data.begin() + e.blocktableoffset + 48), entries);
    EXPECT_EQ(e.fisheyecorrectmode, 1);
    EXPECT_EQ(e.fisheyecircle_x, 100);
    EXPECT_EQ(e.fisheyecircle_y, 200);
    EXPECT_EQ(e.fisheyeradius, 300);
    EXPECT_EQ(e.ratiowidth, 16);
    EXPECT_EQ(e.ratioencodeheight, 3);
    EXPECT_EQ(e.digtalsignaturesamplelen, 0x123456);
    EXPECT_EQ(e.digtalsignatureencdeclen, 5);
    EXPECT_EQ(e.digtalsignaturedigestalgorithm, 1);
    EXPECT_EQ(e.digtalsignatureencryptalogrithm, 0);
    EXPECT_EQ(d.signature, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.millisecond, 789);
    EXPECT_EQ(r.pictureflag, 1);
    EXPECT_EQ(e.itemB0value, 0xBEEF);
    EXPECT_EQ(d.b0, (Bytes{9, 8, 7}));
    EXPECT_EQ(d.b1, (Bytes{6, 5, 4, 3}));
    // A derived value, not a copy of the item: 5 gives 2 here, and 3 also gives 2 in
    // InheritanceByLayerAndPendingRate.
    EXPECT_EQ(e.refdistance, 2);
    // The value has its top bit set, so the cast compares the 32 bits without regard to the
    // field's sign.
    EXPECT_EQ(static_cast<uint32_t>(e.itemB3value), 0xA1B2C3D4u);
    EXPECT_EQ(e.itemB3bytes[0], 0x11);
    EXPECT_EQ(e.itemB3bytes[1], 0x22);
    EXPECT_EQ(e.itemB4cols, 2);
    EXPECT_EQ(e.itemB4rows, 1);
    // Two columns by one row at 8 bytes a cell make 16, the same rule by which 4 x 4 announces 128
    // bytes in the overrun test.
    EXPECT_EQ(e.itemB4len, 16);
    EXPECT_EQ(d.data[e.itemB4offset], 0x77);
    EXPECT_EQ(r.framebodylen, 40);
    EXPECT_EQ(d.body, Bytes(40, 0x5A));
}

// Item83 takes channels, codec and a rate index; Item8C adds a bitrate index. Codec 10 is reported
// as 22, and codecs 7 and 48 as 8 bits per sample against 16 for the others listed. Indexes
// outside the tables fall back: rate 200 gives 8000, like index 0, and bitrate 99 gives 0.
TEST(KlavStream, AudioItemsAndTables)
{
    struct Case {
        Bytes item;
        int encodetype, bits, rate, channels, bitrate;
    } cases[] = {
        {Item83(1, 14, 0), 14, 16, 8000, 1, 0},
        {Item83(2, 7, 9), 7, 8, 48000, 2, 0},
        {Item83(1, 10, 8), 22, 16, 44100, 1, 0},
        {Item83(1, 26, 200), 26, 16, 8000, 1, 0},
        {Item8C(2, 26, 4, 14), 26, 16, 16000, 2, 128000},
        {Item8C(1, 48, 13, 3), 48, 8, 64000, 1, 5300},
        {Item8C(1, 16, 1, 99), 16, 16, 4000, 1, 0},
    };
    for (const auto& c : cases) {
        KlavFrame f;
        f.code = 0xF0;
        f.items = {c.item};
        f.payload = Bytes(20, 1);
        const Delivered d = ParseOne(f);
        EXPECT_EQ(d.record.frametype, FS_FRAME_AUDIO);
        EXPECT_EQ(d.record.encodetype, c.encodetype);
        EXPECT_EQ(d.record.bitspersample, c.bits);
        EXPECT_EQ(d.record.samplespersec, c.rate);
        EXPECT_EQ(d.record.channels, c.channels);
        EXPECT_EQ(d.record.bitspersec, c.bitrate);
    }
}

TEST(KlavStream, VideoCodecCodesAndScanCodes)
{
    // Pairs of the written codec code and the reported type. Codes 1 and 3 share type 1, and codes
    // with no mapping, such as 4 and 77, give 0 without making the frame fail.
    const std::pair<int, int> codecs[] = {{1, 1}, {3, 1}, {2, 2}, {5, 3}, {8, 4}, {9, 9}, {10, 10}, {11, 11},
                                          {12, 12}, {13, 35}, {14, 129}, {15, 13}, {4, 0}, {77, 0}};
    for (auto [code, type] : codecs) {
        KlavFrame f;
        f.code = 0xFB;  // subtype 8: no picture-size parse of the dummy payload matters
        f.items = {Item81(static_cast<uint8_t>(code), 30), Item80(2, 10, 20)};
        f.payload = Bytes(8, 0xEE);
        const Delivered d = ParseOne(f);
        EXPECT_EQ(d.record.encodetype, type) << code;
        // Codes 1 and 2 report "not stated" whatever the scan item says.
        EXPECT_EQ(d.record.deinterlace, (type == 1 || type == 2) ? 2 : 0) << code;
    }
    // Scan code 2 gives 0, code 1 gives 1, and both 0 and the unlisted 7 give 2. Codec 9 is used
    // because its payload is not parsed and its type does not force the result to 2.
    const std::pair<int, int> scans[] = {{0, 2}, {1, 1}, {2, 0}, {7, 2}};
    for (auto [scan, de] : scans) {
        KlavFrame f;
        f.items = {Item81(9, 30), Item80(static_cast<uint8_t>(scan), 10, 20)};
        f.payload = Bytes(8, 0xEE);
        const Delivered d = ParseOne(f);
        EXPECT_EQ(d.record.deinterlace, de);
        // The scan item states the size in units of 8 pixels: 10 x 8 = 80 and 20 x 8 = 160.
        EXPECT_EQ(d.record.width, 80);
        EXPECT_EQ(d.record.height, 160);
    }
}

TEST(KlavStream, EmptyFrameIs32BytesAndTrailingShortFrameIsDelivered)
{
    KlavFrame f;
    f.code = 0xF1;
    const Bytes b = WriteKlav(f);
    // A 24-byte header and an 8-byte tail with nothing between them, the smallest frame there is.
    ASSERT_EQ(b.size(), 32u);
    // A stream that ends with a well-formed frame shorter than 48 bytes.
    KlavFrame g;
    g.code = 0xF1;
    g.seq = 1;
    // Makes a frame of 32 + 10 = 42 bytes, below the 48 bytes that a parser waiting for a fixed
    // amount of look-ahead would want. Nothing follows it, so waiting for more would lose it.
    g.payload = Bytes(10, 3);
    Bytes stream = WriteKlav(f);
    const Bytes tail = WriteKlav(g);
    stream.insert(stream.end(), tail.begin(), tail.end());
    for (size_t piece : {size_t{1}, size_t{5}, stream.size()}) {
        const auto frames = Parse(stream, piece);
        ASSERT_EQ(frames.size(), 2u) << piece;
        EXPECT_EQ(frames[0].record.framedatalen, 32);
        EXPECT_EQ(frames[0].record.framebodylen, 0);
        EXPECT_EQ(frames[1].record.framedatalen, 42);
        EXPECT_EQ(frames[1].body, Bytes(10, 3));
    }
}

TEST(KlavStream, SplitFrameWaitsForTheRest)
{
    KlavFrame f;
    f.payload = Bytes(300, 9);
    f.items = {Item81(9, 25)};
    const Bytes b = WriteKlav(f);
    CKLAVStream a;
    CLogicData data;
    data.Init(0);
    CollectSink sink;
    // The first 100 bytes hold the whole header and item but only part of the 300-byte payload, so
    // the frame's length is known while its end is not.
    data.SetInputData(b.data(), 100);
    // An unfinished frame is no error: the call returns 0, delivers nothing and relies on the
    // first part being kept until the next input.
    EXPECT_EQ(a.ParseData(&data, &sink), 0);
    EXPECT_TRUE(sink.frames.empty());
    data.SetInputData(b.data() + 100, static_cast<int>(b.size() - 100));
    EXPECT_EQ(a.ParseData(&data, &sink), 0);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].data, b);
}

namespace {
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The payload is filled with the sequence number, so frames with different small numbers also
// differ in their bytes and cannot be mistaken for each other.
KlavFrame Plain(uint32_t seq, uint8_t code = 0xF1)
{
    KlavFrame f;
    f.code = code;
    f.seq = seq;
    f.payload = Bytes(24, static_cast<uint8_t>(seq));
    return f;
}
} // namespace

TEST(KlavStream, DamagedHeadsCostFourBytesAndTheScanGoesOn)
{
    struct Case {
        const char* name;
        KlavFrame bad;
    };
    KlavFrame sum = Plain(1);
    sum.badHeaderSum = true;
    KlavFrame magic = Plain(1);
    magic.badTailMagic = true;
    KlavFrame tailLength = Plain(1);
    tailLength.tailLengthDelta = 3;
    KlavFrame shortLength = Plain(1);
    // The written length is normally items + 24 payload bytes + 32. Taking 40 away leaves items +
    // 16, which is below the items + 32 that any frame needs.
    shortLength.items = {Item84(), Item84(), Item84()};
    shortLength.headerLengthDelta = -40;  // shorter than items + 32
    for (const auto& c : {Case{"header sum", sum}, Case{"tail magic", magic}, Case{"tail length", tailLength},
                          Case{"length below items", shortLength}}) {
        SCOPED_TRACE(c.name);
        const Bytes bad = WriteKlav(c.bad);
        const Bytes good = WriteKlav(Plain(2));
        const auto frames = Parse(Concat({bad, good}), 1 << 20);
        // Only a lower bound, because the scan resumes four bytes into the damaged frame and what
        // is left of it may yield further records.
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[0].record.valid, 2);
        EXPECT_EQ(frames[0].record.framedatalen, 4);
        EXPECT_EQ(frames[0].data, Bytes(bad.begin(), bad.begin() + 4));
        // Whatever the remains of the damaged frame give, the good frame comes out whole.
        const auto& last = frames.back();
        EXPECT_EQ(last.record.valid, 0);
        EXPECT_EQ(last.data, good);
        bool strayTail = false;
        for (const auto& fr : frames) strayTail |= fr.record.valid == 5;
        // Since the damaged head costs only four bytes, the frame's own tail is later met without
        // a head and reported with valid 5. In the tail magic case that tail is unrecognizable, so
        // no such record appears.
        EXPECT_EQ(strayTail, std::string(c.name) != "tail magic");
    }
}

// Damaged heads, stray tails and damage in the last bytes of the stream, between good
// frames: the same records however the stream is cut, down to one byte at a time.
Bytes DamagedStream()
{
    KlavFrame sum = Plain(2);
    sum.badHeaderSum = true;
    KlavFrame magic = Plain(4);
    magic.badTailMagic = true;
    KlavFrame tailLength = Plain(6);
    tailLength.tailLengthDelta = 3;
    KlavFrame shortLength = Plain(8);
    shortLength.items = {Item84(), Item84(), Item84()};
    shortLength.headerLengthDelta = -40;
    KlavFrame checked = Plain(10);
    // Kind 2 is the CRC-32 of the payload. Head and tail are sound here, so this frame is
    // delivered whole with valid 4 and not broken up like the others.
    checked.items = {Item88(2, 0xDEADBEEF)};  // a payload check that fails
    // The odd numbers 1 to 11 are the six good frames. The bare KLAV stands directly before frame
    // 11, so reading it as a header runs into that frame; skipping more than four bytes would lose
    // it. The closing klav has nothing after it and still has to come out.
    return Concat({WriteKlav(Plain(1)), WriteKlav(sum), WriteKlav(Plain(3)), WriteKlav(magic), WriteKlav(Plain(5)),
                   WriteKlav(tailLength), WriteKlav(Plain(7)), WriteKlav(shortLength), Bytes{'k', 'l', 'a', 'v', 1},
                   WriteKlav(Plain(9)), WriteKlav(checked), Bytes{'K', 'L', 'A', 'V'}, WriteKlav(Plain(11)),
                   Bytes{'k', 'l', 'a', 'v'}});
}

// Returns void so that the fatal assertions can be used. They leave only this function, so the
// caller has to ask HasFatalFailure before going on.
void ExpectSameFrames(const std::vector<Delivered>& got, const std::vector<Delivered>& want, size_t piece)
{
    ASSERT_EQ(got.size(), want.size()) << "piece " << piece;
    for (size_t k = 0; k < got.size(); ++k) {
        // Works on copies because the pointers are cleared first: they refer to different buffers
        // in each run, while the rest of the record must match byte for byte. memcmp also covers
        // any padding, so records have to be filled the same way each time.
        FS_FRAME_RECORD a = got[k].record, b = want[k].record;
        a.framedata = b.framedata = a.framebody = b.framebody = nullptr;
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "piece " << piece << " frame " << k;
        ASSERT_EQ(got[k].data, want[k].data) << "piece " << piece << " frame " << k;
        ASSERT_EQ(got[k].body, want[k].body) << "piece " << piece << " frame " << k;
    }
}

TEST(KlavStream, DamagedStreamsGiveTheSameFramesAtEveryPieceSize)
{
    const Bytes stream = DamagedStream();
    const auto whole = Parse(stream, stream.size());
    // Every damage shows once, and the good frames come out whole.
    std::map<int, int> byValid;
    for (const auto& f : whole) ++byValid[f.record.valid];
    EXPECT_EQ(byValid[0], 6);
    EXPECT_EQ(byValid[4], 1);
    // The four damaged heads plus the bare KLAV give at least five. Remains of the damaged frames
    // could add more.
    EXPECT_GE(byValid[2], 5);
    ASSERT_GE(whole.size(), 3u);
    EXPECT_EQ(whole.back().record.valid, 5);
    EXPECT_EQ(whole.back().data, Bytes({'k', 'l', 'a', 'v'}));
    EXPECT_EQ(whole[whole.size() - 2].record.valid, 0);
    EXPECT_EQ(whole[whole.size() - 2].record.frameseq, 11);
    EXPECT_EQ(whole[whole.size() - 3].record.valid, 2);
    EXPECT_EQ(whole[whole.size() - 3].data, Bytes({'K', 'L', 'A', 'V'}));
    // Tries each cut size from one byte to the whole stream, so the work grows with the square of
    // its length. Keep DamagedStream short.
    for (size_t piece = 1; piece <= stream.size(); ++piece) {
        ExpectSameFrames(Parse(stream, piece), whole, piece);
        if (HasFatalFailure()) return;
    }
}

TEST(KlavStream, StrayTailIsAFourByteRecord)
{
    const Bytes stream = Concat({Bytes{'k', 'l', 'a', 'v', 1, 2}, WriteKlav(Plain(3))});
    const auto frames = Parse(stream, 1 << 20);
    // The bytes 1 and 2 after the tail magic match nothing and are dropped without a record,
    // leaving just the tail and the good frame.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].record.valid, 5);
    EXPECT_EQ(frames[0].record.framedatalen, 4);
    EXPECT_EQ(frames[1].record.valid, 0);
}

TEST(KlavStream, PayloadChecksOfEachKind)
{
    const Bytes payloads[] = {Bytes{1, 2, 3, 4, 5}, Bytes(64, 0xA5), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    for (const Bytes& p : payloads) {
        // The index is the kind written in Item88: 0 for the word sum, 1 for the word XOR, 2 for
        // CRC-32. The 5 and 7 byte payloads end in a partial word filled up with zeros, and the
        // seven 0xFF bytes also wrap the sum: 0xFFFFFFFF + 0x00FFFFFF gives 0x00FFFFFE.
        const uint32_t values[3] = {WordSum(p), WordXor(p), Crc32Ieee(p)};
        for (uint8_t kind = 0; kind < 3; ++kind) {
            for (int wrong = 0; wrong < 2; ++wrong) {
                KlavFrame f = Plain(1);
                f.payload = p;
                f.items = {Item88(kind, values[kind] + static_cast<uint32_t>(wrong))};
                EXPECT_EQ(ParseOne(f).record.valid, wrong ? 4 : 0) << int(kind) << " " << p.size();
            }
        }
        // Unknown kinds check against 0.
        KlavFrame f = Plain(1);
        f.payload = p;
        f.items = {Item88(9, 0)};
        EXPECT_EQ(ParseOne(f).record.valid, 0);
    }
    // Five bytes: the first four form one word, the fifth another.
    EXPECT_EQ(WordSum(Bytes{1, 0, 0, 0, 2}), 3u);
    KlavFrame empty = Plain(1);
    empty.payload.clear();
    empty.items = {Item88(0, 0)};
    // A sum over nothing would be 0 and match the item, yet a check item on an empty payload is
    // expected to fail.
    EXPECT_EQ(ParseOne(empty).record.valid, 4);
}

// With code 0xF1 and byte5 6 the subtype comes from the tag in the payload: JPEG 5, BMP 6, TEXT 4,
// and 0 for an unknown tag, which is still valid. A wrong checksum or length gives valid 8 but
// leaves the subtype in place.
TEST(KlavStream, PictureSubHeaders)
{
    const Bytes picture(50, 0x3C);
    struct Case {
        const char* kind;
        int crcDelta, lengthDelta;
        int subtype, valid;
    } cases[] = {
        {"JPEG", 0, 0, 5, 0}, {"BMP ", 0, 0, 6, 0}, {"TEXT", 0, 0, 4, 0},  {"XXXX", 0, 0, 0, 0},
        {"JPEG", 1, 0, 5, 8}, {"JPEG", 0, -1, 5, 8}, {"JPEG", 0, 1000, 5, 8},
    };
    for (const auto& c : cases) {
        KlavFrame f;
        f.code = 0xF1;
        f.byte5 = 6;
        f.payload = PicturePayload(c.kind, picture, c.crcDelta, c.lengthDelta);
        const Delivered d = ParseOne(f);
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(d.record.framesubtype, c.subtype);
        EXPECT_EQ(d.record.valid, c.valid);
        // Holds for the damaged cases too: a stated length of 50 + 1000 must not stretch the body
        // beyond the 50 bytes present.
        EXPECT_LE(d.record.framebodylen, 50);
        if (c.valid == 0) {
            EXPECT_EQ(d.body, picture);
        }
    }
}

TEST(KlavStream, SequenceGapGivesANoticeRecord)
{
    Bytes stream;
    // Number 12 is missing and 13 comes twice. The gap adds one record ahead of the first 13,
    // while the repeat adds none, so four frames give five records.
    for (uint32_t seq : {10u, 11u, 13u, 13u}) {
        KlavFrame f = Plain(seq, 0xFB);
        const Bytes b = WriteKlav(f);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    const auto frames = Parse(stream, 1 << 20);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[2].record.valid, 7);
    EXPECT_EQ(frames[2].record.frameseq, 12);
    EXPECT_EQ(frames[2].record.framedatalen, 0);
    EXPECT_FALSE(frames[2].hasExt);
    EXPECT_EQ(frames[3].record.frameseq, 13);
    EXPECT_EQ(frames[3].record.valid, 0);
    EXPECT_EQ(frames[4].record.valid, 0);
}

TEST(KlavStream, OverrunningItemsMarkTheFrameAndStayInside)
{
    // Each item claims more than its own length or the item area holds. For the first, 4 x 4
    // blocks of 16 bytes would need 256.
    const std::vector<Bytes> bad = {
        Bytes{0x99, 4, 4, 0, 0, 0, 0, 0},        // 16 blocks announced, none present
        Bytes{0x9C, 0, 0, 0, 200, 0, 0, 0},      // signature longer than the area
        Bytes{0xB0, 12, 0, 0, 0, 0, 0, 30, 1, 2, 3, 4},  // 30 data bytes in a 12-byte item
        Bytes{0xB4, 8, 4, 4, 1, 2, 3, 4},        // 128 data bytes in an 8-byte item
        Bytes{0xB1, 90, 1, 2},                   // item longer than the area
        Bytes{0x82, 0, 0},                       // cut fixed item
    };
    for (const Bytes& item : bad) {
        KlavFrame f = Plain(1, 0xFD);
        f.items = {Item81(9, 25), item};
        const Bytes b = WriteKlav(f);
        const auto frames = Parse(Concat({b, WriteKlav(Plain(2))}), 1 << 20);
        ASSERT_EQ(frames.size(), 2u) << Hex(item.data(), item.size());
        // Unlike a damaged head, which costs four bytes, the frame's length and tail are sound
        // here. It is therefore delivered whole with valid 2, and the next frame is found right
        // after it.
        EXPECT_EQ(frames[0].record.valid, 2);
        EXPECT_EQ(frames[0].data, b);
        EXPECT_EQ(frames[1].record.valid, 0);
    }
}

TEST(KlavStream, DataPrefixesAndBadPrefixes)
{
    KlavFrame f21;
    f21.code = 0xF1;
    f21.byte5 = 18;  // subtype 21
    // The first byte is the prefix length and counts itself: with 6, the body starts at index 6,
    // at the letter d. The bytes at 1 to 3 go to prefix21.
    f21.payload = {6, 0xA, 0xB, 0xC, 0, 0, 'd', 'a', 't', 'a'};
    Delivered d = ParseOne(f21);
    EXPECT_EQ(d.record.framesubtype, 21);
    EXPECT_EQ(d.record.prefix21[0], 0xA);
    EXPECT_EQ(d.record.prefix21[2], 0xC);
    EXPECT_EQ(d.body, (Bytes{'d', 'a', 't', 'a'}));

    KlavFrame f22;
    f22.code = 0xF1;
    f22.byte5 = 17;  // subtype 22
    // Length 12 puts the body at index 12. The words at 2 and 4 are little-endian, so 0x34, 0x12
    // reads as 0x1234; the two single bytes come from indexes 6 and 10.
    f22.payload = {12, 0, 0x34, 0x12, 0x78, 0x56, 0x9A, 0xBC, 0, 0, 0x42, 0, 'x'};
    d = ParseOne(f22);
    EXPECT_EQ(d.record.framesubtype, 22);
    EXPECT_EQ(d.record.prefix22word[0], 0x1234);
    EXPECT_EQ(d.record.prefix22word[1], 0x5678);
    EXPECT_EQ(d.record.prefix22byte[0], 0x9A);
    EXPECT_EQ(d.record.prefix22byte[1], 0x42);
    EXPECT_EQ(d.body, (Bytes{'x'}));

    // Prefix lengths beyond the payload never move the payload outside the frame.
    f21.payload = {200, 1, 2, 3};
    EXPECT_EQ(ParseOne(f21).record.valid, 2);
    f22.payload = {0xFF, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(ParseOne(f22).record.valid, 2);
}

TEST(KlavStream, InheritanceByLayerAndPendingRate)
{
    Bytes stream;
    auto add = [&](KlavFrame f) {
        const Bytes b = WriteKlav(f);
        stream.insert(stream.end(), b.begin(), b.end());
    };
    KlavFrame i0;
    i0.code = 0xFD;
    i0.seq = 1;
    // Item94 names the layer in its second argument. This I-frame sets up layer 0 and the next one
    // layer 1 with other values, so data taken from the wrong layer shows in the P-frames.
    i0.items = {Item81(9, 25), Item82(2, 704, 576), Item8A(9, 25, 1), Item8B(2), Item9B(4, 3, 4, 3), Item94(2, 0)};
    i0.payload = Bytes(10, 1);
    add(i0);
    KlavFrame i1 = i0;
    i1.seq = 2;
    i1.items = {Item81(9, 12), Item82(2, 352, 288), Item94(2, 1)};
    add(i1);
    KlavFrame p0;
    p0.code = 0xFC;
    p0.seq = 3;
    p0.items = {Item94(2, 0)};
    p0.payload = Bytes(5, 2);
    add(p0);
    KlavFrame p1 = p0;
    p1.seq = 4;
    p1.items = {Item94(2, 1), Item81(9, 6)};  // own rate outranks the inherited one
    add(p1);
    KlavFrame p19 = p0;
    p19.byte5 = 1;
    p19.seq = 5;
    p19.items = {Item94(2, 0), ItemB2(3)};
    add(p19);
    const auto frames = Parse(stream, 1 << 20);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].record.streamtype, 13);
    // Layer 1's I-frame came last, so 704 x 576 shows that the lookup goes by layer and not by the
    // most recent I-frame.
    EXPECT_EQ(frames[2].record.width, 704);
    EXPECT_EQ(frames[2].record.height, 576);
    EXPECT_EQ(frames[2].record.rate, 25);
    EXPECT_EQ(frames[2].record.ratevalue, 25);
    EXPECT_EQ(frames[2].record.rotationangle, 2);
    EXPECT_EQ(frames[2].record.encodetype, 9);
    EXPECT_EQ(frames[3].record.width, 352);
    EXPECT_EQ(frames[3].record.rate, 6);
    EXPECT_EQ(frames[4].record.framesubtype, 19);
    EXPECT_EQ(frames[4].ext.ratiowidth, 4);  // the layer's I-frame extension, whole
    // Copying the whole extension must not overwrite what belongs to this frame: its sequence
    // number, reference distance and subtype are its own.
    EXPECT_EQ(frames[4].ext.frameseq, 5);
    EXPECT_EQ(frames[4].ext.refdistance, 2);
    EXPECT_EQ(frames[4].ext.videoframesubtype, 19);
}

TEST(KlavStream, PFrameBeforeAnyIFrameHasNoSize)
{
    KlavFrame p;
    p.code = 0xFC;
    p.payload = Bytes(5, 2);
    // ParseOne starts a new analyzer, so there is no I-frame to inherit from and the fields stay
    // 0.
    const Delivered d = ParseOne(p);
    EXPECT_EQ(d.record.width, 0);
    EXPECT_EQ(d.record.height, 0);
    EXPECT_EQ(d.record.encodetype, 0);
}

// Codes 0xF2 and 0x55 are refused here although the stream parser delivers them. The largest
// accepted length is 10485760: the frame is 42 bytes, so a delta of 10485760 - 42 lands on the
// limit and one more goes over it. The buffer holds just those 42 bytes, so the check may not
// follow the stated length.
TEST(KlavFormat, DetectionRuleIsStricter)
{
    struct Case {
        uint8_t code;
        int lengthDelta;
        bool sum;
        bool accepted;
    } cases[] = {
        {0xFD, 0, true, true},  {0x80, 0, true, true},   {0xF0, 0, true, true}, {0xF1, 0, true, true},
        {0xF2, 0, true, false}, {0x55, 0, true, false},  {0xFA, 0, true, false}, {0xFE, 0, false, false},
        {0xFB, 10485760 - 42, true, true}, {0xFB, 10485761 - 42, true, false},
    };
    for (const auto& c : cases) {
        KlavFrame f = Plain(1, c.code);
        f.payload = Bytes(10, 0);
        f.headerLengthDelta = c.lengthDelta;
        f.badHeaderSum = !c.sum;
        const Bytes b = WriteKlav(f);
        EXPECT_EQ(KlavHeaderLooksValid(b.data()), c.accepted) << std::hex << int(c.code) << " " << std::dec << c.lengthDelta;
    }
    EXPECT_FALSE(KlavHeaderLooksValid(nullptr));
}

TEST(KlavStream, ParseFrameReadsItemsOnly)
{
    KlavFrame f;
    f.code = 0xF0;
    // 12345 is not the word sum of thirty bytes of 4. ParseDataless checking is visible below:
    // valid stays 0, because ParseFrame does not verify the payload.
    f.items = {Item83(2, 26, 9), Item88(0, 12345)};
    f.payload = Bytes(30, 4);
    Bytes b = WriteKlav(f);
    CKLAVStream a;
    FS_FRAME_RECORD r{};
    r.framedata = b.data();
    // The length is an input to ParseFrame and tells it how many bytes are present, so it has to
    // be set before the call.
    r.framedatalen = static_cast<int32_t>(b.size());
    EXPECT_EQ(a.ParseFrame(b.data(), &r), 0);
    EXPECT_EQ(r.frametype, 2);
    EXPECT_EQ(r.samplespersec, 48000);
    EXPECT_EQ(r.framebodylen, 30);
    // The body pointer refers into the caller's buffer, after the 24-byte header and 12 bytes of
    // items, so the record is usable only as long as that buffer lives.
    EXPECT_EQ(r.framebody, b.data() + 24 + 12);
    EXPECT_EQ(r.valid, 0);
    // A read-back shorter than the frame: the payload is cut at what is present.
    r.framedatalen = 50;
    EXPECT_EQ(a.ParseFrame(b.data(), &r), 0);
    EXPECT_EQ(r.framebodylen, 50 - 24 - 12);
    r.framedatalen = 10;
    // Ten bytes cannot hold the 24-byte header, which gives the same error code, 6, as a null
    // buffer.
    EXPECT_EQ(a.ParseFrame(b.data(), &r), 6);
    EXPECT_EQ(a.ParseFrame(nullptr, &r), 6);
}
}  // namespace KlavStreamTest_cpp
