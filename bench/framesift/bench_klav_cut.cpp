// Cutting a KLAV stream of real H.264 payloads into frames, at input pieces of 4 KB, 64 KB
// and 1 MB: plain, with the CRC-32 check item, and with AES decryption. The payloads are
// the access units of an H.264 elementary stream given with --es=<file>; the stream is
// repeated until --size=<MB> of KLAV is reached. A plain read of the same bytes in the
// same pieces runs beside it. See compare_klav_cut.sh for the side-by-side with ffmpeg.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Tools/FSDecrypt.h"
#include "StreamAnalzyer/KLAVFormat.h"
#include "StreamAnalzyer/KLAVStream.h"

using namespace Tarvo::FrameSift;

namespace {
std::string g_esPath;
size_t g_sizeMB = 1024;

std::vector<std::vector<uint8_t>> AccessUnits()
{
    std::ifstream in(g_esPath, std::ios::binary);
    std::vector<uint8_t> s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9)
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
    }
    return units;
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

enum Mode { kPlain = 0, kCrc = 1, kAes = 2 };

// The KLAV stream of one mode, built once.
const std::vector<uint8_t>& Stream(Mode mode)
{
    static std::vector<uint8_t> streams[3];
    std::vector<uint8_t>& out = streams[mode];
    if (!out.empty()) return out;
    for (auto& s : streams)
        if (&s != &out) std::vector<uint8_t>().swap(s);  // one stream in memory at a time
    const auto units = AccessUnits();
    if (units.empty()) return out;
    CFSAes aes;
    aes.SetKey(kKey, 16);
    const size_t want = g_sizeMB << 20;
    out.reserve(want + (1 << 20));
    uint32_t seq = 0;
    std::vector<uint8_t> payload;
    while (out.size() < want) {
        for (const auto& u : units) {
            payload = u;
            uint8_t items[16];
            int E = 0;
            const bool key = (u.size() > 5 && (u[5] & 0x1F) == 5) || seq == 0;
            items[E++] = 0x81;
            items[E++] = 0;
            items[E++] = 8;
            items[E++] = 25;
            if (mode == kCrc) {
                items[E] = 0x88;
                Put32(items + E + 1, Crc32(payload.data(), static_cast<int>(payload.size())));
                items[E + 5] = items[E + 6] = 0;
                items[E + 7] = 2;
                E += 8;
            } else if (mode == kAes) {
                items[E++] = 0x89;
                items[E++] = 0;
                items[E++] = 0;
                items[E++] = 0;
                int n = static_cast<int>(payload.size());
                if (n >= 16) aes.Encrypt(u.data(), n, payload.data(), &n);
            }
            const uint32_t L = static_cast<uint32_t>(24 + E + payload.size() + 8);
            const size_t at = out.size();
            out.resize(at + L);
            uint8_t* f = out.data() + at;
            std::memcpy(f, "KLAV", 4);
            f[4] = key ? 0xFD : 0xFC;
            f[5] = 0;
            f[6] = 1;
            f[7] = 0;
            Put32(f + 8, seq++);
            Put32(f + 12, L);
            Put32(f + 16, (24u << 26) | (5u << 22) | (1u << 17));
            f[20] = static_cast<uint8_t>(seq * 40);
            f[21] = static_cast<uint8_t>((seq * 40) >> 8);
            f[22] = static_cast<uint8_t>(E);
            uint8_t sum = 0;
            for (int i = 0; i < 23; ++i) sum = static_cast<uint8_t>(sum + f[i]);
            f[23] = sum;
            std::memcpy(f + 24, items, static_cast<size_t>(E));
            std::memcpy(f + 24 + E, payload.data(), payload.size());
            std::memcpy(f + L - 8, "klav", 4);
            Put32(f + L - 4, L);
            if (out.size() >= want) break;
        }
    }
    return out;
}

class CountingSink : public IFrameCallBack {
public:
    int64_t frames = 0;
    int64_t damaged = 0;
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        ++frames;
        if (r->valid != 0) ++damaged;
        return 0;
    }
};

void BM_Cut(benchmark::State& state, Mode mode)
{
    const auto& stream = Stream(mode);
    if (stream.empty()) {
        state.SkipWithError("no H.264 input (--es=<file>)");
        return;
    }
    const size_t piece = static_cast<size_t>(state.range(0));
    int64_t frames = 0, damaged = 0;
    for (auto _ : state) {
        CKLAVStream analyzer;
        if (mode == kAes) analyzer.SetDecryptKey(1, kKey, 16);
        CLogicData data;
        data.Init(0);
        CountingSink sink;
        for (size_t off = 0; off < stream.size(); off += piece) {
            const size_t n = std::min(piece, stream.size() - off);
            data.SetInputData(stream.data() + off, static_cast<int>(n));
            analyzer.ParseData(&data, &sink);
        }
        frames = sink.frames;
        damaged = sink.damaged;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["damaged"] = static_cast<double>(damaged);
}

// The floor: the same bytes copied piece by piece, as a read of the file would.
void BM_PlainRead(benchmark::State& state)
{
    const auto& stream = Stream(kPlain);
    if (stream.empty()) {
        state.SkipWithError("no H.264 input (--es=<file>)");
        return;
    }
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buffer(piece);
    for (auto _ : state) {
        for (size_t off = 0; off < stream.size(); off += piece) {
            const size_t n = std::min(piece, stream.size() - off);
            std::memcpy(buffer.data(), stream.data() + off, n);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--es=", 0) == 0) g_esPath = a.substr(5);
        else if (a.rfind("--size=", 0) == 0) g_sizeMB = static_cast<size_t>(std::atol(a.c_str() + 7));
        else rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    const char* names[3] = {"plain", "crc32", "aes"};
    // Modes in order, so that only one stream is held at a time.
    for (int mode = 0; mode < 3; ++mode) {
        for (int64_t piece : {int64_t{4096}, int64_t{65536}, int64_t{1} << 20}) {
            benchmark::RegisterBenchmark((std::string("BM_Cut/") + names[mode]).c_str(),
                                         [mode](benchmark::State& s) { BM_Cut(s, static_cast<Mode>(mode)); })
                ->Arg(piece)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        }
        if (mode == 0)
            benchmark::RegisterBenchmark("BM_PlainRead", BM_PlainRead)
                ->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
