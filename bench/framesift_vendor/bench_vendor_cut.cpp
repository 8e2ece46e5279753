// Cutting streams of the three most common vendor formats (HIK private, HIK PS, ZLAV) into
// frames, beside the KLAV analyzer on the same payloads, at input pieces of 4 KB and 1 MiB.
// The payloads are the access units of an H.264 elementary stream given with --es=<file>
// (run_vendor_cut.sh makes one with ffmpeg); each stream repeats them until --size=<MB>.
// Every run checks that it found every frame and every payload byte.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ParserMethod/ParserCreator.h"
#include "Tools/LogicData.h"

using namespace Tarvo::FrameSift;

namespace {
std::string g_esPath;
size_t g_sizeMB = 256;

using Bytes = std::vector<uint8_t>;

// Cuts the stream at access unit delimiters (NAL type 9). Bytes before the first delimiter are
// dropped, and a stream without delimiters gives an empty list, which BM_Cut reports as a missing
// stream.
std::vector<Bytes> AccessUnits()
{
    std::ifstream in(g_esPath, std::ios::binary);
    Bytes s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;
    // A zero before the three-byte start code belongs to the four-byte form, so the unit starts
    // one byte earlier. For 00 00 00 01 09 at the start of the file the match is at i = 1 and the
    // recorded start is 0.
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9)
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit runs up to the next delimiter's start code, the last one to the end of the file,
        // so the units join without gaps.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
    }
    return units;
}

// True when the unit holds an IDR slice (NAL type 5). The frame writers use it to choose their key
// frame marks, and HikPsFrame to decide whether to write a map.
bool IsKey(const Bytes& au)
{
    for (size_t i = 0; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 5) return true;
    return false;
}

void LE16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void LE32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Keeps only the low 16 bits of `v`. HikPsFrame relies on this when it passes a shifted time
// stamp.
void BE16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// KLAV and ZLAV share the frame layout under their own magics.
void LavFrame(Bytes& out, const char* head, const char* tail, uint32_t seq, const Bytes& au)
{
    const bool key = IsKey(au);
    // The length covers the whole frame: 24 header bytes with the checksum, the 4 item bytes, the
    // payload, and 8 bytes of tail magic and repeated length. A payload of 1000 bytes gives 1036.
    // Any change to the fields below must be matched here.
    const uint32_t length = static_cast<uint32_t>(24 + 4 + au.size() + 8);
    const size_t at = out.size();
    out.insert(out.end(), head, head + 4);
    out.push_back(key ? 0xFD : 0xFC);
    out.push_back(0);
    out.push_back(1);
    out.push_back(0);
    LE32(out, seq);
    LE32(out, length);
    LE32(out, 0);
    // The 16-bit time advances by 40 per frame and wraps: frame 1639 would be 65560 and is written
    // as 24.
    LE16(out, static_cast<uint16_t>(seq * 40));
    out.push_back(4);
    uint8_t sum = 0;
    // The checksum is the sum, modulo 256, of the 23 header bytes before it. It starts at `at`
    // because `out` already holds the earlier frames, and it must come after every other header
    // field is in place.
    for (size_t i = at; i < out.size(); ++i) sum = static_cast<uint8_t>(sum + out[i]);
    out.push_back(sum);
    const uint8_t item[4] = {0x81, 0, 8, 25};
    out.insert(out.end(), item, item + 4);
    out.insert(out.end(), au.begin(), au.end());
    out.insert(out.end(), tail, tail + 4);
    LE32(out, length);
}

// Writes a 48-byte group header, a 20-byte block header and then the payload. Fields not set below
// stay zero.
void HikPrivateFrame(Bytes& out, uint32_t seq, const Bytes& au)
{
    const bool key = IsKey(au);
    Bytes g(48, 0);
    g[0] = 1;
    // Copies the number in the byte order of the machine, which matches the low-byte-first fields
    // around it on a little-endian host. The size in the block header is written the same way.
    std::memcpy(g.data() + 4, &seq, 4);
    g[12] = 0x01; g[13] = 0x10;             // class 0x1001
    g[16] = 0x01; g[17] = 0x10;             // one block
    g[20] = 0x40; g[21] = 0x01; g[22] = 0xB4; g[23] = 0x00;  // 320 x 180
    g[24] = key ? 0x01 : 0x04; g[25] = 0x10;
    g[28] = 25; g[29] = 0x10;
    out.insert(out.end(), g.begin(), g.end());
    Bytes b(20, 0);
    b[0] = key ? 0x03 : 0x04;
    b[1] = 0x10;
    const uint32_t size = static_cast<uint32_t>(au.size());
    // This is the one place where the frame states its payload length, so it must equal the bytes
    // appended below.
    std::memcpy(b.data() + 16, &size, 4);
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), au.begin(), au.end());
}

// Writes one access unit as a pack header ending in the big-endian frame number, a map before key
// frames only, and as many PES packets as the payload needs. Nothing in it marks the end of the
// frame by length, which is why Build adds a closing pack.
void HikPsFrame(Bytes& out, uint32_t seq, const Bytes& au)
{
    const uint8_t pack[20] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xFE, 0xFF, 0xFF,
                              static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16),
                              static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    out.insert(out.end(), pack, pack + 20);
    if (IsKey(au)) {
        const uint8_t map[] = {0, 0, 1, 0xBC, 0, 14, 0x80, 0x01, 0, 0, 0, 4, 0x1B, 0xE0, 0, 0, 0, 0, 0, 0};
        out.insert(out.end(), map, map + sizeof map);
    }
    // At 90 kHz a step of 3600 is 40 ms. The product is kept in 32 bits and wraps after frame
    // 1193046.
    const uint32_t pts = seq * 3600;
    for (size_t off = 0; off < au.size(); off += 60000) {
        const size_t n = std::min<size_t>(60000, au.size() - off);
        const bool last = off + n == au.size();
        out.push_back(0);
        out.push_back(0);
        out.push_back(1);
        out.push_back(0xE0);
        // Three fixed header bytes, six bytes of optional header (five of PTS and the one written
        // last) and the payload: at most 60009, which fits 16 bits.
        BE16(out, static_cast<uint32_t>(3 + 6 + n));
        out.push_back(0x88);
        out.push_back(0x80);
        out.push_back(6);
        // Every packet of the unit repeats the same PTS, in the usual 3, 15 and 15 bits with
        // marker bits. Frame 25 has 90000 and gives 21 00 05 BF 21 in hex.
        out.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
        BE16(out, ((pts >> 14) & 0xFFFE) | 1);
        BE16(out, ((pts << 1) & 0xFFFE) | 1);
        // Tells the packet's place in the unit: FC when it is the only one, FD for the first of
        // several, FF for a middle one and FE for the last.
        out.push_back(static_cast<uint8_t>((off == 0 ? 0xFC : 0xFE) | (last ? 0 : 1)));
        out.insert(out.end(), au.begin() + static_cast<long>(off), au.begin() + static_cast<long>(off + n));
    }
}

// A built stream with the totals that an analyzer has to report for it.
struct Stream {
    Bytes bytes;
    size_t frames = 0;
    uint64_t payload = 0;
};

// The values index kTypeOf, kNameOf and the streams in Build, and are also the first benchmark
// argument, so the order must be the same in all of them.
enum Kind { kKlav = 0, kHikPrivate = 1, kHikPs = 2, kZlav = 3 };
const int kTypeOf[4] = {8, 144, 145, 150};
const char* kNameOf[4] = {"KLAV", "HIK private", "HIK PS", "ZLAV"};

// Builds the stream on first use and keeps it for later runs of the same kind. The reference
// points at static storage, but asking for another kind empties that stream, so it must not be
// held across such a call.
const Stream& Build(Kind kind)
{
    static Stream streams[4];
    Stream& s = streams[kind];
    if (!s.bytes.empty()) return s;
    // The swap hands the old buffer to a temporary that frees it at the end of the statement,
    // before the new stream is allocated. The second loop then resets the totals.
    for (auto& other : streams)
        if (&other != &s) Stream().bytes.swap(other.bytes);  // one stream in memory at a time
    for (auto& other : streams)
        if (&other != &s) other = Stream();
    const auto units = AccessUnits();
    if (units.empty()) return s;
    const size_t want = g_sizeMB << 20;
    // The size is tested only between passes over all units, so the stream can run past `want`.
    // The extra 2 MiB avoids a costly regrowth when the overshoot is small.
    s.bytes.reserve(want + (2 << 20));
    if (kind == kHikPrivate || kind == kHikPs) {
        const uint8_t imkh[40] = {'I', 'M', 'K', 'H', 0, 0, 0, 0, static_cast<uint8_t>(kind == kHikPs ? 2 : 1), 0};
        s.bytes.insert(s.bytes.end(), imkh, imkh + 40);
    }
    uint32_t seq = 0;
    while (s.bytes.size() < want) {
        for (const Bytes& au : units) {
            switch (kind) {
            case kKlav: LavFrame(s.bytes, "KLAV", "klav", seq, au); break;
            case kZlav: LavFrame(s.bytes, "ZLAV", "zlav", seq, au); break;
            case kHikPrivate: HikPrivateFrame(s.bytes, seq, au); break;
            case kHikPs: HikPsFrame(s.bytes, seq, au); break;
            }
            // The number runs on across the repeats of the payloads, so frame numbers and times
            // derived from it keep rising although the pictures start again.
            ++seq;
            ++s.frames;
            s.payload += au.size();
        }
    }
    // A closing pack lets the last PS frame end; the other formats end on their own.
    if (kind == kHikPs) {
        const uint8_t end[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
        s.bytes.insert(s.bytes.end(), end, end + 14);
    }
    return s;
}

// Counts only video records with `valid` equal to 0, so a frame reported with another value shows
// up as missing in BM_Cut.
class CountSink : public IFrameCallBack {
public:
    size_t frames = 0;
    uint64_t payload = 0;
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        if (r->frametype == FS_FRAME_VIDEO && r->valid == 0) {
            ++frames;
            payload += static_cast<uint64_t>(r->framebodylen);
        }
        return 0;
    }
};

void BM_Cut(benchmark::State& state)
{
    const Kind kind = static_cast<Kind>(state.range(0));
    const size_t piece = static_cast<size_t>(state.range(1));
    // Building happens before the timed loop, so reading and wrapping the payloads is not
    // measured.
    const Stream& s = Build(kind);
    if (s.bytes.empty()) {
        state.SkipWithError("no elementary stream: give --es=<file>");
        return;
    }
    // Each iteration starts with a fresh analyzer and an empty sink, so no state carries over and
    // the totals can be compared exactly with those of Build.
    for (auto _ : state) {
        std::unique_ptr<IStreamAnalzyer> a(CParserCreator::CreateStreamAnalyzer(kTypeOf[kind]));
        CLogicData data;
        data.Init(0);
        CountSink sink;
        for (size_t off = 0; off < s.bytes.size(); off += piece) {
            const size_t n = std::min(piece, s.bytes.size() - off);
            data.SetInputData(s.bytes.data() + off, static_cast<int>(n));
            a->ParseData(&data, &sink);
        }
        a->FlushData(&data, &sink);
        if (sink.frames != s.frames || sink.payload != s.payload) {
            char text[160];
            std::snprintf(text, sizeof text, "%s: %zu of %zu frames, %llu of %llu payload bytes", kNameOf[kind],
                          sink.frames, s.frames, static_cast<unsigned long long>(sink.payload),
                          static_cast<unsigned long long>(s.payload));
            state.SkipWithError(text);
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.bytes.size()));
    state.SetLabel(kNameOf[kind]);
}

} // namespace

// Four formats by two piece sizes make eight runs. Rates are worked out from wall-clock time.
BENCHMARK(BM_Cut)
    ->ArgsProduct({{kKlav, kHikPrivate, kHikPs, kZlav}, {4096, 1 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // The numbers 5 and 7 are the lengths of the two prefixes. Arguments that match neither
        // are passed on to the library.
        if (std::strncmp(argv[i], "--es=", 5) == 0) g_esPath = argv[i] + 5;
        else if (std::strncmp(argv[i], "--size=", 7) == 0) g_sizeMB = std::strtoul(argv[i] + 7, nullptr, 10);
        else rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
