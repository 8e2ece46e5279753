// The stream type judge: a table of inputs with the type it gives and the bytes it keeps,
// the same answer however the input is cut, and the analyzer factories.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "KlavFixture.h"
#include "TestSupport.h"
#include "ParserMethod/ParserCreator.h"

// This file's own names, apart from the other test sources built with it.
namespace ParserCreatorTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Filler(size_t n, uint8_t v = 0x11) { return Bytes(n, v); }

// TS packets: sync byte and filler.
Bytes Ts(int packets, int missingAt = -1)
{
    Bytes out;
    for (int i = 0; i < packets; ++i) {
        Bytes p(188, 0x22);
        // missingAt spoils the sync byte of that packet; the default -1 matches no index, so each
        // one gets 0x47. The 0x22 filler cannot pass for a sync byte.
        p[0] = i == missingAt ? 0x48 : 0x47;
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes Pes(uint8_t id, int payload)
{
    // The length is stored high byte first in two bytes, so payload must not exceed 65535.
    Bytes b = {0, 0, 1, id, static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload)};
    b.insert(b.end(), static_cast<size_t>(payload), 0x33);
    return b;
}
Bytes Pack()
{
    Bytes b = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    return b;
}

// An old-format frame: 00 00 01 FC, 8-byte header, the body length at offset 4.
Bytes OldFrame(uint8_t code, int body)
{
    // The length is stored low byte first, unlike in Pes, and body must be at least 4, since the
    // start code 00 00 01 B6 is written over its first four bytes.
    Bytes b = {0, 0, 1, code, static_cast<uint8_t>(body), static_cast<uint8_t>(body >> 8), 0, 0};
    Bytes payload(static_cast<size_t>(body), 0x44);
    payload[0] = payload[1] = 0;
    payload[2] = 1;
    payload[3] = 0xB6;
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A type of 0 means no decision yet; kept, the number of bytes still in the stream buffer, is
// filled in only then.
struct Result {
    int type = 0;
    int kept = 0;
};

// Feeds input in pieces to a fresh judge and stream, and stops at the first type found. piece must
// be above 0 unless input is empty, or the loop would not advance.
Result Judge(const Bytes& input, size_t piece)
{
    CParserCreator judge;
    CLogicData stream;
    stream.Init();
    Result r;
    for (size_t off = 0; off < input.size() && r.type == 0; off += piece) {
        const size_t n = std::min(piece, input.size() - off);
        stream.SetInputData(input.data() + off, static_cast<int>(n));
        r.type = judge.JudgeStreamType(&stream);
    }
    if (r.type == 0) {
        const uint8_t* p = nullptr;
        stream.GetRemainData(p, r.kept);
    }
    return r;
}

Bytes Prefix(const std::string& fixture, size_t n)
{
    Bytes b = ReadFile(Fixture(fixture));
    if (b.size() > n) b.resize(n);
    return b;
}

} // namespace

TEST(Judge, TableOfInputs)
{
    KlavFrame k;
    k.payload = Bytes(40, 5);
    const Bytes klav = WriteKlav(k);
    Bytes badKlav = klav;
    badKlav[23] ^= 0xFF;  // header sum broken

    Bytes h264 = Prefix("es_progressive.264", 9000);
    // The 4095-byte case below copies from h264 by iterator, so a fixture that is too short must
    // stop the test here.
    ASSERT_GE(h264.size(), 5000u);
    Bytes hevc = Prefix("klav_src.265", 20000);
    Bytes m2v = Prefix("es_25.m2v", 20000);
    Bytes m4v = Prefix("es.m4v", 20000);

    // Short undecided inputs are kept whole: KLII later keeps 5 + 4 + 40 = 49 bytes. Some
    // neighbouring rows sit on either side of a limit, such as 72 bytes for AAAA (8 + 64 against 8
    // + 60) or 11 sync bytes for TS. Undecided zeros past 4096 bytes leave just 3, the longest
    // front part of a four-byte mark that later input could complete.
    struct Case {
        const char* name;
        Bytes input;
        int type;
        int kept;  // -1: not checked
    } cases[] = {
        {"KLAV at the start", klav, 8, -1},
        {"KLAV after filler", Cat({Filler(37), klav}), 8, -1},
        {"KLAV with a bad header sum", badKlav, 0, static_cast<int>(badKlav.size())},
        {"KLII at the start", Cat({Text("KLII"), Filler(40)}), 8, -1},
        {"KLII later", Cat({Filler(5), Text("KLII"), Filler(40)}), 0, 49},
        {"RIFF AVI", Cat({Text("RIFF"), Filler(4), Text("AVI "), Filler(20)}), 14, -1},
        {"RIFF WAVE", Cat({Text("RIFF"), Filler(4), Text("WAVE"), Filler(20)}), 17, -1},
        {"FLV", Cat({Text("FLV"), Bytes{1, 5}, Filler(20)}), 18, -1},
        {"FLV not at the start", Cat({Filler(3), Text("FLV"), Bytes{1, 5}, Filler(20)}), 0, 28},
        {"ID3", Cat({Text("ID3"), Bytes{4, 0}, Filler(20)}), 155, -1},
        {"MDVR X", Cat({Filler(2), Text("MDVRX"), Filler(20)}), 137, -1},
        {"MDVR other", Cat({Filler(2), Text("MDVRA"), Filler(20)}), 22, -1},
        {"LAUNCHDIGITAL", Cat({Text("LAUNCHDIGITAL"), Filler(20)}), 131, -1},
        {"AAAA", Cat({Text("AAAAAAAA"), Filler(64)}), 157, -1},
        {"AAAA short of 72 bytes", Cat({Text("AAAAAAAA"), Filler(60)}), 0, 68},
        {"one ftyp", Cat({Filler(4), Text("ftyp"), Filler(40)}), 0, 48},
        {"ftyp and moov", Cat({Filler(4), Text("ftyp"), Filler(40), Text("moov"), Filler(8)}), 15, -1},
        {"TS, 11 sync bytes", Ts(11), 12, -1},
        {"TS, 10 sync bytes", Ts(10), 0, 1880},
        {"TS, one missing", Cat({Ts(6, 3), Filler(100)}), 0, -1},
        {"PS packs and PES", Cat({Pack(), Pes(0xE0, 30), Pes(0xC0, 20), Pack()}), 7, -1},
        {"old-format frames at the start", Cat({OldFrame(0xFC, 40), OldFrame(0xFA, 40)}), 194, -1},
        {"H.264, 4095 bytes", Bytes(h264.begin(), h264.begin() + 4095), 0, 4095},
        {"H.264, 9000 bytes", h264, 22, -1},
        {"H.265", hevc, 23, -1},
        {"MPEG-2 video", m2v, 25, -1},
        {"MPEG-4 visual", m4v, 21, -1},
        {"zeros past 4096 bytes", Bytes(5000, 0), 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result whole = Judge(c.input, c.input.size());
        EXPECT_EQ(whole.type, c.type);
        if (c.kept >= 0) {
            EXPECT_EQ(whole.kept, c.kept);
        }
        // However the input is cut, the answer is the same.
        for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{100}, size_t{4095}, size_t{4096}}) {
            // Piece 1 splits marks and length fields at each possible place; 4095 and 4096 sit at
            // the limit where undecided data is dropped. A piece longer than the input is the same
            // as a single feed.
            const Result cut = Judge(c.input, piece);
            EXPECT_EQ(cut.type, c.type) << "piece " << piece;
        }
    }
}

TEST(Judge, CountsEachMarkOnce)
{
    // One "ftyp" fed over many calls stays one mark: scanning it again must not count it again.
    const Bytes input = Cat({Filler(4), Text("ftyp"), Filler(40)});
    CParserCreator judge;
    CLogicData stream;
    stream.Init();
    for (int round = 0; round < 5; ++round) {
        // A length of 0 adds no bytes, so these calls judge an empty stream, and the ones after
        // the real feed judge the same 48 bytes again.
        stream.SetInputData(input.data(), 0);
        EXPECT_EQ(judge.JudgeStreamType(&stream), 0);
    }
    stream.SetInputData(input.data(), static_cast<int>(input.size()));
    EXPECT_EQ(judge.JudgeStreamType(&stream), 0);
    for (int round = 0; round < 5; ++round) {
        stream.SetInputData(input.data(), 0);
        // ftyp and moov together give type 15 in the table above, so counting this one ftyp twice
        // could reach the same total.
        EXPECT_EQ(judge.JudgeStreamType(&stream), 0);
    }
}

TEST(Judge, LengthsFromTheDataNeverReachFarOrOutside)
{
    // Lengths that point past the end or far ahead fail the rule instead of reading there.
    const Bytes cases[] = {
        Cat({Text("SSAV"), Filler(17), Bytes{0xFF, 0xFF, 0xFF, 0x7F}, Filler(10)}),
        Cat({Text("####"), Bytes{0x7F, 0xFF, 0xFF, 0xFF}, Filler(10)}),
        Cat({Bytes{0, 0x0D, 0x53, 0x54}, Bytes{0xF0, 0xFF, 0xFF, 0xFF}, Filler(40)}),
        Cat({Bytes{1, 0, 0, 0, 1, 0, 0, 0}, Filler(8), Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Filler(40)}),
        Cat({Text("KLPT"), Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Filler(10)}),
        Cat({Bytes{0, 0, 1, 0xFC, 0xFF, 0xFF, 0xFF, 0}, Filler(30)}),
    };
    // 0x7FFFFFFF overflows a signed int as soon as a positive offset is added, and FF FF FF FF
    // reads as -1 when signed, so a bounds check made on the sum could pass by mistake. The FC row
    // declares 0x00FFFFFF bytes, about 16 million, with 30 present.
    for (const auto& input : cases) {
        for (size_t piece : {size_t{1}, input.size()}) {
            const Result r = Judge(input, piece);
            EXPECT_EQ(r.type, 0);
        }
    }
}

TEST(Judge, FactoriesCreateWhatTheLibraryHas)
{
    // The factory returns a raw pointer that the caller owns, hence the unique_ptr around each
    // result.
    std::unique_ptr<IStreamAnalzyer> klav(CParserCreator::CreateStreamAnalyzer(8));
    ASSERT_NE(klav, nullptr);
    EXPECT_EQ(klav->GetStreamType(), 8);
    std::unique_ptr<IStreamAnalzyer> old(CParserCreator::CreateStreamAnalyzer(194));
    EXPECT_NE(old, nullptr);
    // Each stream type gets the analyzer of its format, which reports its own type.
    const std::pair<int, int> kCreated[] = {{7, 7},   {31, 7},  {12, 12}, {1, 21},  {21, 21}, {22, 22},
                                            {23, 23}, {25, 25}, {26, 26}, {29, 29}, {14, 14}, {17, 17},
                                            {18, 18}, {20, 20}};
    // Types 31 and 1 share the analyzers of 7 and 21 and report those numbers; the other rows
    // report the type asked for.
    for (const auto& [type, reported] : kCreated) {
        std::unique_ptr<IStreamAnalzyer> a(CParserCreator::CreateStreamAnalyzer(type));
        ASSERT_NE(a, nullptr) << type;
        EXPECT_EQ(a->GetStreamType(), reported) << type;
    }
    // A type without an analyzer gives null, not a default object, so callers have to test the
    // result.
    for (int type : {0, 2, 151, 9999, -1}) {
        std::unique_ptr<IStreamAnalzyer> none(CParserCreator::CreateStreamAnalyzer(type));
        EXPECT_EQ(none, nullptr) << type;
    }
    for (int type : {0, 1000}) EXPECT_EQ(CParserCreator::CreateFileAnalyzer(type), nullptr) << type;
}
}  // namespace ParserCreatorTest_cpp
