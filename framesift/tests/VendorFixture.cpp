/*
 * Builds vendor streams byte by byte for the tests and runs the analyzers over them. The byte
 * writers append to a buffer or overwrite it in place, and the header builders set fields at fixed
 * offsets in a zeroed block. Media makes the video and audio material on its first call and
 * returns the same object afterwards; callers check its ok flag before using the lists. Finished
 * streams go to RunVendor or ExpectCutInvariant for parsing, or to JudgeType for recognition.
 */
#include "VendorFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ParserMethod/ParserCreator.h"
#include "StdStreamSupport.h"
#include "Tools/LogicData.h"

namespace fstest {

using namespace Tarvo::FrameSift;

// Keeps the low 16 bits only: 0x12345 is appended as 45 23.
void PutLE16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLE32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBE16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void PutBE32(Bytes& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites bytes that must already exist; the buffer does not grow, so at + 1 has to be below
// b.size().
void SetLE16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void SetLE32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void AppendText(Bytes& b, const char* text)
{
    while (*text) b.push_back(static_cast<uint8_t>(*text++));
}
Bytes Zeros(size_t n) { return Bytes(n, 0); }

// Each unit runs from behind its start code to the next one. For 00 00 00 01 09 10 00 00 00 01 65
// the starts are 4 and 10 and the ends 6 and 11, which gives 09 10 and 65.
std::vector<Bytes> Nals(const Bytes& au)
{
    std::vector<size_t> starts, ends;
    for (size_t i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            // A zero right before 00 00 01 is taken as part of a four-byte start code, not as the
            // last byte of the unit before.
            if (!starts.empty()) ends.push_back(i > 0 && au[i - 1] == 0 ? i - 1 : i);
            starts.push_back(i + 3);
            i += 2;
        }
    }
    ends.push_back(au.size());
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k) out.emplace_back(au.begin() + starts[k], au.begin() + ends[k]);
    return out;
}

// Units keep their order in `au`, whatever the order of `types`, and three-byte start codes come
// out as four-byte ones. Each unit needs at least one byte, since the type is read from its first:
// 0x65 & 0x1F is 5.
Bytes KeepNals(const Bytes& au, std::initializer_list<int> types)
{
    Bytes out;
    for (const Bytes& nal : Nals(au)) {
        const int t = nal[0] & 0x1F;
        for (int want : types)
            if (t == want) {
                Append(out, {0, 0, 0, 1});
                Append(out, nal);
            }
    }
    return out;
}

// Fields are not masked, so an out-of-range value spills into the field above it. 2024-03-05
// 06:07:08 packs to 0x60CA61C8.
uint32_t PackedTime(int year, int month, int day, int hour, int minute, int second)
{
    return (static_cast<uint32_t>(year - 2000) << 26) | (static_cast<uint32_t>(month) << 22) |
           (static_cast<uint32_t>(day) << 17) | (static_cast<uint32_t>(hour) << 12) |
           (static_cast<uint32_t>(minute) << 6) | static_cast<uint32_t>(second);
}

Bytes HikMediaIMKH(uint16_t system, uint16_t videoCodec, uint16_t audioCodec, uint8_t channels, uint8_t bits,
                   uint32_t rate, uint32_t bitRate)
{
    Bytes h = Zeros(40);
    h[0] = 'I'; h[1] = 'M'; h[2] = 'K'; h[3] = 'H';
    SetLE16(h, 8, system);
    SetLE16(h, 10, videoCodec);
    SetLE16(h, 12, audioCodec);
    h[14] = channels;
    h[15] = bits;
    SetLE32(h, 16, rate);
    SetLE32(h, 20, bitRate);
    return h;
}

Bytes HikMedia4HKH(uint16_t videoSystem, uint16_t audioCodec, uint16_t channels, uint16_t bits, uint32_t rate)
{
    Bytes h = Zeros(40);
    h[0] = '4'; h[1] = 'H'; h[2] = 'K'; h[3] = 'H';
    SetLE16(h, 18, videoSystem);
    SetLE16(h, 20, channels + 0x1000);
    SetLE16(h, 22, bits);
    SetLE32(h, 24, rate);
    SetLE16(h, 32, audioCodec);
    return h;
}

// The block count and the rate get 0x1000 added here, so 25 is stored as 0x1019; `cls` and `kind`
// are stored as given, and the caller passes them complete. The blocks themselves are appended by
// the caller.
Bytes HikGroup(uint32_t seq, uint32_t cls, uint32_t blocks, uint32_t size, uint32_t kind, uint32_t rate,
               uint32_t dateTime)
{
    Bytes g = Zeros(48);
    SetLE32(g, 0, 1);
    SetLE32(g, 4, seq);
    SetLE32(g, 12, cls);
    SetLE32(g, 16, 0x1000 + blocks);
    SetLE32(g, 20, size);
    SetLE32(g, 24, kind);
    SetLE32(g, 28, 0x1000 + rate);
    SetLE32(g, 44, dateTime);
    return g;
}

// The length at offset 16 counts the payload only, without the 20 header bytes.
Bytes HikBlock(uint16_t type, uint32_t flags, const Bytes& payload)
{
    Bytes b = Zeros(20);
    SetLE16(b, 0, type);
    SetLE32(b, 8, flags);
    SetLE32(b, 16, static_cast<uint32_t>(payload.size()));
    Append(b, payload);
    return b;
}

namespace {
std::vector<Bytes> SplitAdts(const Bytes& s)
{
    std::vector<Bytes> out;
    size_t i = 0;
    while (i + 7 <= s.size() && s[i] == 0xFF && (s[i + 1] & 0xF0) == 0xF0) {
        // The 13-bit frame length is spread over three bytes and includes the header: 80 2E 7F
        // gives 0 + 368 + 3 = 371.
        const size_t length = ((s[i + 3] & 3u) << 11) | (static_cast<size_t>(s[i + 4]) << 3) | (s[i + 5] >> 5);
        // A length below 7 cannot cover the header, and 0 would keep the loop in place for good. A
        // frame cut off at the end is dropped.
        if (length < 7 || i + length > s.size()) break;
        out.emplace_back(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + length));
        i += length;
    }
    return out;
}

VendorMedia MakeMediaOnce()
{
    VendorMedia m;
    const std::string h264 = Fixture("klav_src.264");
    const std::string h265 = Fixture("klav_src.265");
    const std::string alaw = MakeMedia("vendor_tone.al", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.4 -c:a pcm_alaw -f alaw");
    const std::string aac = MakeMedia("vendor_tone.aac", "-f lavfi -i sine=frequency=440:sample_rate=16000 -t 0.5 -c:a aac -f adts");
    if (h264.empty() || h265.empty() || alaw.empty() || aac.empty()) return m;
    m.h264 = SplitAtDelimiters(ReadFile(h264), false);
    m.h265 = SplitAtDelimiters(ReadFile(h265), true);
    for (const Bytes& au : m.h264) {
        bool idr = false;
        // One flag per access unit, pushed in the same order, so h264Key[k] belongs to h264[k].
        for (const Bytes& nal : Nals(au)) idr = idr || (nal[0] & 0x1F) == 5;
        m.h264Key.push_back(idr);
    }
    const Bytes a = ReadFile(alaw);
    // 160 samples are 20 ms at 8000 Hz, so 0.4 s gives 20 frames; a shorter tail is left out.
    for (size_t i = 0; i + 160 <= a.size(); i += 160) m.alaw.emplace_back(a.begin() + static_cast<long>(i), a.begin() + static_cast<long>(i + 160));
    m.aac = SplitAdts(ReadFile(aac));
    const auto probe = ProbeFrames(h264);
    if (!probe.empty()) {
        m.width = probe[0].width;
        m.height = probe[0].height;
    }
    m.ok = m.h264.size() >= 10 && m.h265.size() >= 10 && m.alaw.size() >= 10 && m.aac.size() >= 5 && m.width > 0;
    return m;
}
} // namespace

const VendorMedia& Media()
{
    // Built once, even when making the media fails, so a failure stays for the whole run.
    // References into it stay valid until the program exits.
    static const VendorMedia m = MakeMediaOnce();
    return m;
}

std::vector<Delivered> RunVendor(int type, const Bytes& bytes, size_t piece, bool flush)
{
    return RunType(type, bytes, piece, flush);
}

// The reference run uses a piece larger than the stream, so nothing is cut. Pieces of 13 bytes are
// shorter than the vendor frame headers and split them across calls. A failed ASSERT leaves only
// this function; the calling test goes on.
void ExpectCutInvariant(int type, const Bytes& bytes, bool flush)
{
    const auto whole = RunVendor(type, bytes, bytes.size() + 1, flush);
    ASSERT_FALSE(whole.empty()) << type;
    for (size_t piece : {size_t(13), size_t(333), size_t(4096)}) {
        const auto cut = RunVendor(type, bytes, piece, flush);
        ASSERT_EQ(cut.size(), whole.size()) << "type " << type << " piece " << piece;
        for (size_t k = 0; k < cut.size(); ++k) {
            const auto& a = whole[k].record;
            const auto& b = cut[k].record;
            EXPECT_EQ(b.frametype, a.frametype) << type << " piece " << piece << " frame " << k;
            EXPECT_EQ(b.framesubtype, a.framesubtype) << type << " piece " << piece << " frame " << k;
            EXPECT_EQ(b.valid, a.valid) << type << " piece " << piece << " frame " << k;
            EXPECT_EQ(b.frameseq, a.frameseq) << type << " piece " << piece << " frame " << k;
            EXPECT_EQ(b.timestamp, a.timestamp) << type << " piece " << piece << " frame " << k;
            EXPECT_EQ(b.width, a.width) << type << " piece " << piece << " frame " << k;
            EXPECT_EQ(b.encodetype, a.encodetype) << type << " piece " << piece << " frame " << k;
            EXPECT_EQ(cut[k].data, whole[k].data) << type << " piece " << piece << " frame " << k;
            EXPECT_EQ(cut[k].body, whole[k].body) << type << " piece " << piece << " frame " << k;
        }
    }
}

void DumpSeed(const char* family, const char* name, int member, const Bytes& bytes)
{
    const char* dir = std::getenv("FRAMESIFT_VENDOR_SEEDS");
    if (!dir || !*dir) return;
    const std::string folder = std::string(dir) + "/" + family;
    std::filesystem::create_directories(folder);
    // The low three bits are set and the member sits above them: member 2 gives 0x17. Only members
    // below 32 fit in the byte.
    Bytes seed = {static_cast<uint8_t>(7 | (member << 3))};
    seed.insert(seed.end(), bytes.begin(), bytes.begin() + static_cast<long>(std::min<size_t>(bytes.size(), 16384)));
    WriteFile(folder + "/" + name, seed);
}

// The same judge and data objects serve all pieces, and the first non-zero answer ends the feed. 0
// means that no piece led to a type.
int JudgeType(const Bytes& bytes)
{
    CParserCreator judge;
    CLogicData data;
    data.Init(0);
    // Fed in pieces, as the engine gets them.
    for (size_t off = 0; off < bytes.size(); off += 512) {
        const size_t n = std::min<size_t>(512, bytes.size() - off);
        data.SetInputData(bytes.data() + off, static_cast<int>(n));
        const int t = judge.JudgeStreamType(&data);
        if (t != 0) return t;
    }
    return 0;
}

} // namespace fstest
