// Cutting a KLAV file of real H.264 payloads into frames, read in pieces of 4 KB, 64 KB and
// 1 MB: plain, with the CRC-32 check item, and with AES decryption. The payloads are the
// access units of an H.264 elementary stream given with --es=<file>; the stream is repeated
// until --size=<MB> of KLAV is reached and written once per mode into --work=<folder>
// (plain.klav, crc32.klav, aes.klav). Every run reads its file with read(2) and checks the
// frame count, that no frame is damaged and that the frames cover every byte of the file.
// BM_ReadFile reads the same file in the same pieces and checks its byte count: the floor
// that `dd bs=<piece>` also measures. BM_CutFile cuts the file as the parser's file layer
// does (the KLAV file analyzer over a local file, which it maps view by view instead of
// reading it into a buffer), with the same checks. See compare_klav_cut.sh for the
// side-by-side with dd. BM_CutFile also reports the bytes the frame index holds per frame
// (index_bytes_per_frame).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FileAnalzyer/KLAVFile.h"
#include "memory/CPageBuffer.h"
#include "Tools/FSDecrypt.h"
#include "Tools/FSFile.h"
#include "StreamAnalzyer/KLAVFormat.h"
#include "StreamAnalzyer/KLAVStream.h"

using namespace Tarvo::FrameSift;

namespace {
std::string g_esPath;
std::string g_work = "/tmp";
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

// The KLAV stream of one mode and its frame count.
std::vector<uint8_t> BuildStream(Mode mode, int64_t* frameCount)
{
    std::vector<uint8_t> out;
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
            ++*frameCount;
            if (out.size() >= want) break;
        }
    }
    return out;
}

const char* const kNames[3] = {"plain", "crc32", "aes"};

struct KlavFile {
    std::string path;
    int64_t bytes = 0;
    int64_t frames = 0;
};

// The file of one mode: written once (kept with its frame count beside it for later runs).
const KlavFile& File(Mode mode)
{
    static KlavFile files[3];
    KlavFile& f = files[mode];
    if (!f.path.empty()) return f;
    const std::string path = g_work + "/" + kNames[mode] + ".klav";
    const std::string countPath = path + ".frames";
    if (std::FILE* c = std::fopen(countPath.c_str(), "r")) {
        long long frames = 0, bytes = 0;
        const bool ok = std::fscanf(c, "%lld %lld", &frames, &bytes) == 2;
        std::fclose(c);
        std::ifstream probe(path, std::ios::binary | std::ios::ate);
        if (ok && probe && static_cast<long long>(probe.tellg()) == bytes) {
            f = {path, bytes, frames};
            return f;
        }
    }
    int64_t frames = 0;
    const std::vector<uint8_t> stream = BuildStream(mode, &frames);
    if (stream.empty()) return f;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(stream.data(), 1, stream.size(), out) != stream.size() || std::fclose(out) != 0) return f;
    std::FILE* c = std::fopen(countPath.c_str(), "w");
    if (c) {
        std::fprintf(c, "%lld %lld\n", static_cast<long long>(frames), static_cast<long long>(stream.size()));
        std::fclose(c);
    }
    f = {path, static_cast<int64_t>(stream.size()), frames};
    return f;
}

// Fails the run unless every frame of the file came out whole and covered its bytes.
void Report(benchmark::State& state, const KlavFile& file, int64_t frames, int64_t damaged, int64_t bytes)
{
    if (frames != file.frames || damaged != 0 || bytes != file.bytes) {
        char why[160];
        std::snprintf(why, sizeof why, "frames %lld of %lld, damaged %lld, bytes %lld of %lld",
                      static_cast<long long>(frames), static_cast<long long>(file.frames),
                      static_cast<long long>(damaged), static_cast<long long>(bytes),
                      static_cast<long long>(file.bytes));
        state.SkipWithError(why);
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.bytes);
    state.counters["frames"] = static_cast<double>(frames);
}

class CountingSink : public IFrameCallBack {
public:
    int64_t frames = 0;
    int64_t damaged = 0;
    int64_t bytes = 0;
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        ++frames;
        bytes += r->framedatalen;
        if (r->valid != 0) ++damaged;
        return 0;
    }
};

void BM_Cut(benchmark::State& state, Mode mode)
{
    const KlavFile& file = File(mode);
    if (file.path.empty()) {
        state.SkipWithError("no KLAV file (--es=<H.264 file>, --work=<folder>)");
        return;
    }
    const size_t piece = static_cast<size_t>(state.range(0));
    // Page-aligned, as dd's buffer is: a buffer a few bytes off a page slows the kernel's copy.
    Tarvo::Memory::CPageBuffer buffer(piece);
    CountingSink last;
    for (auto _ : state) {
        const int fd = ::open(file.path.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("cannot open the KLAV file");
            return;
        }
        CKLAVStream analyzer;
        if (mode == kAes) analyzer.SetDecryptKey(1, kKey, 16);
        CLogicData data;
        data.Init(0);
        CountingSink sink;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), piece);
            if (n <= 0) break;
            data.SetInputData(buffer.data(), static_cast<int>(n));
            analyzer.ParseData(&data, &sink);
        }
        ::close(fd);
        last = sink;
    }
    Report(state, file, last.frames, last.damaged, last.bytes);
}

class CountingIndex : public IIndexCallBack {
public:
    int64_t frames = 0;
    int64_t damaged = 0;
    int64_t bytes = 0;
    int OnIndex(FS_INDEX_INFO*, FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        ++frames;
        bytes += r->framedatalen;
        if (r->valid != 0) ++damaged;
        return 0;
    }
    int OnParseEnd(FS_FILE_INFO*) override { return 0; }
};

// The file layer: the KLAV file analyzer over the local file.
void BM_CutFile(benchmark::State& state, Mode mode)
{
    const KlavFile& file = File(mode);
    if (file.path.empty()) {
        state.SkipWithError("no KLAV file (--es=<H.264 file>, --work=<folder>)");
        return;
    }
    CountingIndex last;
    double indexBytes = 0;
    for (auto _ : state) {
        CFSSmartPtr<IFileManipulate> f = CreateFileManipulate(file.path.c_str(), FS_FILE_READ);
        if (!f || !f->IsOpen()) {
            state.SkipWithError("cannot open the KLAV file");
            return;
        }
        CKLAVFile analyzer;
        if (mode == kAes) analyzer.SetEncryptKey(1, kKey, 16);
        CountingIndex sink;
        if (analyzer.ParseFile(f, &sink) != 0) {
            state.SkipWithError("the file analyzer failed");
            return;
        }
        last = sink;
        indexBytes = static_cast<double>(analyzer.Index().MemoryBytes());
    }
    Report(state, file, last.frames, last.damaged, last.bytes);
    // What the frame index holds for each frame.
    if (last.frames > 0) state.counters["index_bytes_per_frame"] = indexBytes / static_cast<double>(last.frames);
}

// The floor: the same file read in the same pieces, as dd does.
void BM_ReadFile(benchmark::State& state, Mode mode)
{
    const KlavFile& file = File(mode);
    if (file.path.empty()) {
        state.SkipWithError("no KLAV file (--es=<H.264 file>, --work=<folder>)");
        return;
    }
    const size_t piece = static_cast<size_t>(state.range(0));
    // Page-aligned, as dd's buffer is: a buffer a few bytes off a page slows the kernel's copy.
    Tarvo::Memory::CPageBuffer buffer(piece);
    int64_t total = 0;
    for (auto _ : state) {
        const int fd = ::open(file.path.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("cannot open the KLAV file");
            return;
        }
        total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), piece);
            if (n <= 0) break;
            total += n;
            benchmark::DoNotOptimize(buffer.data());
        }
        ::close(fd);
    }
    if (total != file.bytes) {
        state.SkipWithError("short read");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.bytes);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    bool prepareOnly = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--es=", 0) == 0) g_esPath = a.substr(5);
        else if (a.rfind("--size=", 0) == 0) g_sizeMB = static_cast<size_t>(std::atol(a.c_str() + 7));
        else if (a.rfind("--work=", 0) == 0) g_work = a.substr(7);
        else if (a == "--prepare") prepareOnly = true;
        else rest.push_back(argv[i]);
    }
    if (prepareOnly) {
        // Writes the three files and exits.
        for (int mode = 0; mode < 3; ++mode)
            if (File(static_cast<Mode>(mode)).path.empty()) return 1;
        return 0;
    }
    int restCount = static_cast<int>(rest.size());
    for (int mode = 0; mode < 3; ++mode) {
        benchmark::RegisterBenchmark((std::string("BM_CutFile/") + kNames[mode]).c_str(),
                                     [mode](benchmark::State& s) { BM_CutFile(s, static_cast<Mode>(mode)); })
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        for (int64_t piece : {int64_t{4096}, int64_t{65536}, int64_t{1} << 20}) {
            benchmark::RegisterBenchmark((std::string("BM_Cut/") + kNames[mode]).c_str(),
                                         [mode](benchmark::State& s) { BM_Cut(s, static_cast<Mode>(mode)); })
                ->Arg(piece)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
            benchmark::RegisterBenchmark((std::string("BM_ReadFile/") + kNames[mode]).c_str(),
                                         [mode](benchmark::State& s) { BM_ReadFile(s, static_cast<Mode>(mode)); })
                ->Arg(piece)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        }
    }
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
