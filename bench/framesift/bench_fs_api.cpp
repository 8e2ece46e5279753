// The flat API's cost over the bare analyzer: the same KLAV stream of real H.264 payloads
// (the access units of --es=<file>, repeated up to --size=<MB>) cut into frames by a
// CKLAVStream directly and through FS_ParseData + FS_GetOneFrame on a judged handle, at
// input pieces of 4 KB, 64 KB and 1 MB, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framesift/FrameSiftAPI.h"
#include "StreamAnalzyer/KLAVStream.h"

using namespace Tarvo::FrameSift;

namespace {
std::string g_esPath;
size_t g_sizeMB = 1024;

// Stores v low byte first, whatever the byte order of the host.
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t g_frameCount = 0;  // frames written into the stream

// Built on the first call and kept, so both benchmarks read identical bytes; they call it ahead of
// their timed loops. It stays empty when the input has no access unit delimiter, and the callers
// then skip.
const std::vector<uint8_t>& Stream()
{
    static std::vector<uint8_t> out;
    if (!out.empty()) return out;
    std::ifstream in(g_esPath, std::ios::binary);
    std::vector<uint8_t> s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;
    // Each access unit starts at its delimiter (NAL type 9). The extra zero of a 4-byte start code
    // goes to the unit it opens, not to the end of the one before.
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9)
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    if (starts.empty()) return out;
    const size_t want = g_sizeMB << 20;
    out.reserve(want + (1 << 20));
    uint32_t seq = 0;
    // The units are repeated in order until the wanted size is reached. The last frame is written
    // whole, so the stream can end a little past it.
    while (out.size() < want) {
        for (size_t k = 0; k < starts.size() && out.size() < want; ++k) {
            const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
            const uint8_t* u = s.data() + starts[k];
            const size_t n = end - starts[k];
            const bool key = (n > 5 && (u[5] & 0x1F) == 5) || seq == 0;
            const uint8_t items[4] = {0x81, 0, 8, 25};
            // Header, 4 item bytes, payload and an 8-byte trailer: a payload of 1000 bytes makes a
            // frame of 1036.
            const uint32_t L = static_cast<uint32_t>(24 + 4 + n + 8);
            const size_t at = out.size();
            out.resize(at + L);
            // Taken after the resize, which may move the buffer.
            uint8_t* f = out.data() + at;
            std::memcpy(f, "KLAV", 4);
            f[4] = key ? 0xFD : 0xFC;
            f[5] = 0;
            f[6] = 1;
            f[7] = 0;
            Put32(f + 8, seq++);
            Put32(f + 12, L);
            Put32(f + 16, (24u << 26) | (5u << 22) | (1u << 17));
            // seq has already moved on, so the first frame stores 40. Only the low 16 bits are
            // kept: at 1639 the product 65560 is stored as 24.
            f[20] = static_cast<uint8_t>(seq * 40);
            f[21] = static_cast<uint8_t>((seq * 40) >> 8);
            f[22] = 4;
            uint8_t sum = 0;
            // Byte sum of the 23 header bytes before it, modulo 256, so every header field must be
            // set by now.
            for (int i = 0; i < 23; ++i) sum = static_cast<uint8_t>(sum + f[i]);
            f[23] = sum;
            std::memcpy(f + 24, items, 4);
            std::memcpy(f + 28, u, n);
            // The trailer repeats the frame length in its last 4 bytes.
            std::memcpy(f + L - 8, "klav", 4);
            Put32(f + L - 4, L);
            ++g_frameCount;
        }
    }
    return out;
}

// Counts what the analyzer reports without touching the payload; a record with a nonzero valid
// field counts as damaged.
class CountingSink : public IFrameCallBack {
public:
    int64_t frames = 0;
    int64_t bytes = 0;
    int64_t damaged = 0;
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        ++frames;
        bytes += r->framedatalen;
        damaged += r->valid != 0;
        return 0;
    }
};

// Every frame written, none damaged, and the frames cover every byte of the stream.
bool Check(benchmark::State& state, int64_t frames, int64_t bytes, int64_t damaged, size_t total)
{
    if (frames == g_frameCount && bytes == static_cast<int64_t>(total) && damaged == 0) return true;
    char why[160];
    std::snprintf(why, sizeof why, "frames %lld of %lld, bytes %lld of %zu, damaged %lld",
                  static_cast<long long>(frames), static_cast<long long>(g_frameCount),
                  static_cast<long long>(bytes), total, static_cast<long long>(damaged));
    // A run with wrong counts is reported as an error instead of a speed.
    state.SkipWithError(why);
    return false;
}

// Each iteration starts with a new analyzer and input object, so no partial frame carries over;
// their construction is part of the measured time.
void BM_Analyzer(benchmark::State& state)
{
    const auto& stream = Stream();
    if (stream.empty()) {
        state.SkipWithError("no H.264 input (--es=<file>)");
        return;
    }
    const size_t piece = static_cast<size_t>(state.range(0));
    CountingSink last;
    for (auto _ : state) {
        CKLAVStream analyzer;
        CLogicData data;
        data.Init(0);
        CountingSink sink;
        for (size_t off = 0; off < stream.size(); off += piece) {
            // The last piece may be shorter: 10000 bytes at 4096 a piece go in as 4096, 4096 and
            // 1808.
            data.SetInputData(stream.data() + off, static_cast<int>(std::min(piece, stream.size() - off)));
            analyzer.ParseData(&data, &sink);
        }
        // The sink ends with the iteration, so its counts are copied out for the check after the
        // timed loop.
        last = sink;
    }
    if (!Check(state, last.frames, last.bytes, last.damaged, stream.size())) return;
    const int64_t frames = last.frames;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["frames"] = static_cast<double>(frames);
}

// The same pieces as in BM_Analyzer, but the frames are pulled from a handle instead of arriving
// by callback. Creating and destroying the handle is timed too.
void BM_FlatApi(benchmark::State& state)
{
    const auto& stream = Stream();
    if (stream.empty()) {
        state.SkipWithError("no H.264 input (--es=<file>)");
        return;
    }
    const size_t piece = static_cast<size_t>(state.range(0));
    int64_t frames = 0, bytes = 0, damaged = 0;
    for (auto _ : state) {
        const int h = FS_CreateFrameSift(1 << 20);
        FS_FRAME_INFO info;
        // Reset per iteration, since the check compares the counts with a single pass over the
        // stream.
        frames = bytes = damaged = 0;
        for (size_t off = 0; off < stream.size(); off += piece) {
            FS_ParseData(h, stream.data() + off, static_cast<int>(std::min(piece, stream.size() - off)));
            // Takes out every frame that is ready before the next piece goes in; a nonzero result
            // ends the draining.
            while (FS_GetOneFrame(h, &info) == 0) {
                ++frames;
                bytes += info.framedatalen;
                damaged += info.valid != 0;
            }
        }
        FS_Destroy(h);
    }
    if (!Check(state, frames, bytes, damaged, stream.size())) return;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["frames"] = static_cast<double>(frames);
}
} // namespace

int main(int argc, char** argv)
{
    // The two options of this program are taken out here and the rest, with the program name, goes
    // to the benchmark library. Both must be set before the benchmarks run, because the stream is
    // built only once.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--es=", 0) == 0) g_esPath = a.substr(5);
        else if (a.rfind("--size=", 0) == 0) g_sizeMB = static_cast<size_t>(std::atol(a.c_str() + 7));
        else rest.push_back(argv[i]);
    }
    // Both ways are registered next to each other for each piece size, with one iteration each: a
    // single pass over the whole stream, measured in wall time.
    for (int64_t piece : {int64_t{4096}, int64_t{65536}, int64_t{1} << 20}) {
        benchmark::RegisterBenchmark("BM_Analyzer", BM_Analyzer)->Arg(piece)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_FlatApi", BM_FlatApi)->Arg(piece)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
