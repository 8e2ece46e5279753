// Throughput of the standard-format stream analyzers: each input of --dir=<folder> (made by
// compare_ts_demux.sh; the mapped program stream is made from its a.m2v) cut into frames at input pieces of 1 MiB and of 1316 bytes, and, for
// --ts=<file>, the transport stream analyzer reading a large file from disk in 1 MiB
// blocks beside a plain read of the same file. Every run checks that it found the frames
// the first run found.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ParserMethod/ParserCreator.h"
#include "StreamAnalzyer/IStreamAnalzyer.h"
#include "Tools/LogicData.h"

using namespace Tarvo::FrameSift;

namespace {
// Both paths are filled by main before the benchmarks run. While g_dir is empty the per-format
// benchmarks are not registered, and while g_ts is empty the two ts_file ones are not.
std::string g_dir;
std::string g_ts;

// Tallies what an analyzer reports, so that two runs can be compared by two numbers. Records whose
// frametype is neither 1 nor 2 are passed over, and the byte sum uses the body length, not
// framedatalen.
class CountSink : public IFrameCallBack {
public:
    int64_t frames = 0;
    int64_t bytes = 0;
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        if (r->frametype == 1 || r->frametype == 2) {
            ++frames;
            bytes += r->framebodylen;
        }
        return 0;
    }
};

std::vector<uint8_t> Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One full pass over `bytes`: each piece is handed to the CLogicData and parsed before the next
// replaces it, and FlushData comes last so that a frame still held at the end of input is counted
// too. With 3000 bytes and a piece of 1316 the pieces are 1316, 1316 and 368.
CountSink Cut(int type, const std::vector<uint8_t>& bytes, size_t piece)
{
    std::unique_ptr<IStreamAnalzyer> a(CParserCreator::CreateStreamAnalyzer(type));
    CountSink sink;
    if (!a) return sink;
    CLogicData data;
    data.Init(0);
    for (size_t off = 0; off < bytes.size(); off += piece) {
        const size_t n = std::min(piece, bytes.size() - off);
        data.SetInputData(bytes.data() + off, static_cast<int>(n));
        a->ParseData(&data, &sink);
    }
    a->FlushData(&data, &sink);
    return sink;
}

// A recorder-like program stream made of the MPEG-2 pictures of `m2v`: a map naming the
// video stream, then one pack per picture whose PES (at most 60000 payload bytes each, the
// first with a PTS) carry it; the program stream analyzer's frame assembler path.
std::vector<uint8_t> MappedPs(const std::vector<uint8_t>& m2v)
{
    // Copies each picture out of its record, because the program stream is put together only after
    // the analyzer has been flushed. It takes framedata with framedatalen, and only frametype 1.
    struct Pictures : IFrameCallBack {
        std::vector<std::vector<uint8_t>> list;
        int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
        {
            if (r->frametype == 1) list.emplace_back(r->framedata, r->framedata + r->framedatalen);
            return 0;
        }
    } pictures;
    // Type 25 is the same analyzer that the "mpeg2" input runs on. The whole file goes in as one
    // piece here, so its size has to fit an int.
    std::unique_ptr<IStreamAnalzyer> raw(CParserCreator::CreateStreamAnalyzer(25));
    CLogicData data;
    data.Init(0);
    data.SetInputData(m2v.data(), static_cast<int>(m2v.size()));
    raw->ParseData(&data, &pictures);
    raw->FlushData(&data, &pictures);
    std::vector<uint8_t> ps;
    const uint8_t pack[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0x60, 0x1B, 0xF8};
    const uint8_t map[20] = {0, 0, 1, 0xBC, 0, 14, 0xE0, 0xFF, 0, 0, 0, 4, 0x02, 0xE0, 0, 0, 0, 0, 0, 0};
    // The PTS counts a 90 kHz clock: it starts at one second, and a step of 3600 is 40 ms, or 25
    // pictures per second.
    uint64_t pts = 90000;
    for (size_t k = 0; k < pictures.list.size(); ++k, pts += 3600) {
        ps.insert(ps.end(), pack, pack + 14);
        if (k == 0) ps.insert(ps.end(), map, map + 20);
        const auto& pic = pictures.list[k];
        // A picture of 130000 bytes becomes three PES packets of 60000, 60000 and 10000 bytes. The
        // cap keeps the length below inside its 16 bits.
        for (size_t off = 0; off < pic.size(); off += 60000) {
            const size_t n = std::min<size_t>(60000, pic.size() - off);
            const bool first = off == 0;
            // The PES length counts what follows the length field: three fixed header bytes, the
            // five PTS bytes in the first packet only, and the payload. A full first packet gives
            // 60008, a full later one 60003.
            const size_t length = 3 + (first ? 5 : 0) + n;
            // The last two bytes must agree with `first`: 0x80 announces a PTS and 5 is the size
            // of the optional header. Both are 0 in later packets, where the payload follows at
            // once.
            const uint8_t head[9] = {0, 0, 1, 0xE0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                     0x80, static_cast<uint8_t>(first ? 0x80 : 0), static_cast<uint8_t>(first ? 5 : 0)};
            ps.insert(ps.end(), head, head + 9);
            if (first) {
                // The 33-bit PTS is split into 3, 15 and 15 bits, each group closed by a marker
                // bit of 1. For 90000 the five bytes are 21 00 05 BF 21 in hex.
                const uint8_t t[5] = {static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                                      static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
                                      static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
                ps.insert(ps.end(), t, t + 5);
            }
            ps.insert(ps.end(), pic.begin() + static_cast<long>(off), pic.begin() + static_cast<long>(off + n));
        }
    }
    return ps;
}

void BM_Analyzer(benchmark::State& state, std::string file, int type, size_t piece)
{
    // "mapped_ps" is a marker and not a file in the folder: the stream is built in memory from
    // a.m2v.
    const bool mapped = file == "mapped_ps";
    const std::vector<uint8_t> bytes = mapped ? MappedPs(Load(g_dir + "/a.m2v")) : Load(g_dir + "/" + file);
    // Load gives an empty vector for a file it cannot open, so a missing input ends up here, as
    // does an a.m2v in which no picture was found.
    if (bytes.empty()) {
        state.SkipWithError(("no input " + file).c_str());
        return;
    }
    // The reference pass runs outside the timed loop and uses 1 MiB pieces whatever `piece` is, so
    // the 1316-byte run is checked against a different way of cutting the same bytes.
    const CountSink want = Cut(type, bytes, 1 << 20);
    for (auto _ : state) {
        const CountSink got = Cut(type, bytes, piece);
        // Comparing the byte sum as well catches a run that finds the right number of frames with
        // wrong lengths.
        if (got.frames != want.frames || got.bytes != want.bytes) {
            state.SkipWithError("frames differ from the 1 MiB run");
            return;
        }
        benchmark::DoNotOptimize(got.frames);
    }
    state.counters["frames"] = static_cast<double>(want.frames);
    // The value is the MiB of one pass; the flag makes the library multiply it by the iterations
    // and divide by the time. The frame counter above has no flag and stays the count of one pass.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes.size()) / 1048576.0,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The transport stream analyzer on a file read from disk in 1 MiB blocks.
void BM_TsFile(benchmark::State& state, bool parse)
{
    // Holds the frame count of the first parsing run, with -1 meaning none yet. The plain read
    // never sets it.
    int64_t first = -1;
    int64_t total = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(g_ts.c_str(), "rb");
        if (!f) {
            state.SkipWithError("cannot open --ts");
            return;
        }
        // The block, the analyzer and the sink are made in both modes, so the two benchmarks
        // differ only in what they do with the bytes read.
        std::vector<uint8_t> block(1 << 20);
        std::unique_ptr<IStreamAnalzyer> a(CParserCreator::CreateStreamAnalyzer(12));
        CLogicData data;
        data.Init(0);
        CountSink sink;
        uint64_t sum = 0;
        size_t n;
        // Restarted for each pass, so that after the loop it is the size of one pass, as the rate
        // counter needs.
        total = 0;
        while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
            total += static_cast<int64_t>(n);
            if (parse) {
                data.SetInputData(block.data(), static_cast<int>(n));
                a->ParseData(&data, &sink);
            } else {
                // Reads one byte in every 4096, 256 for a full block, so the data is touched at
                // little cost. DoNotOptimize on the sum keeps the compiler from dropping these
                // reads.
                for (size_t k = 0; k < n; k += 4096) sum += block[k];
            }
        }
        std::fclose(f);
        if (parse) {
            a->FlushData(&data, &sink);
            if (first < 0) first = sink.frames;
            // The first run sets the count it is then compared with, so the test for zero is what
            // catches a file that yields no frames at all.
            if (sink.frames != first || sink.frames == 0) {
                state.SkipWithError("frame count changed between runs");
                return;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["frames"] = static_cast<double>(first);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(total) / 1048576.0, benchmark::Counter::kIsIterationInvariantRate);
}

// `type` is the number handed to CreateStreamAnalyzer and must suit the content of `file`; `name`
// only labels the benchmark.
struct Input {
    const char* name;
    const char* file;
    int type;
};
const Input kInputs[] = {
    {"ts_h264_aac", "a.ts", 12}, {"ps_mpeg2_mp2", "a.vob", 7},  {"ps_map_mpeg2", "mapped_ps", 7},
    {"h264", "a.264", 22},       {"h265", "a.265", 23},
    {"mpeg2", "a.m2v", 25},      {"mpeg4", "a.m4v", 21},       {"h263", "a.h263", 29}, {"avi", "a.avi", 14},
    {"wav", "a.wav", 17},        {"flv_h264_aac", "a.flv", 18},
};
} // namespace

int main(int argc, char** argv)
{
    // Keeps argv[0] and every argument not taken here, so the library's own flags still reach it.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--dir=", 0) == 0) g_dir = a.substr(6);
        else if (a.rfind("--ts=", 0) == 0) g_ts = a.substr(5);
        else rest.push_back(argv[i]);
    }
    if (!g_dir.empty()) {
        for (const auto& in : kInputs) {
            for (size_t piece : {size_t(1) << 20, size_t(1316)}) {
                const std::string name = std::string(in.name) + (piece == 1316 ? "/1316B" : "/1MiB");
                // The lambda runs later, inside RunSpecifiedBenchmarks, when the loop variables
                // are gone, so it captures both by value.
                benchmark::RegisterBenchmark(name.c_str(), [in, piece](benchmark::State& s) {
                    BM_Analyzer(s, in.file, in.type, piece);
                })->Unit(benchmark::kMillisecond);
            }
        }
    }
    if (!g_ts.empty()) {
        // One iteration means the file is read once per run, which suits a large file.
        benchmark::RegisterBenchmark("ts_file/plain_read", [](benchmark::State& s) { BM_TsFile(s, false); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark("ts_file/demux", [](benchmark::State& s) { BM_TsFile(s, true); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
