// Throughput of the standard-format stream analyzers: each input of --dir=<folder> (made by
// make_inputs.sh) cut into frames at input pieces of 1 MiB and of 1316 bytes, and, for
// --ts=<file>, the transport stream analyzer reading a large file from disk in 1 MiB
// blocks beside a plain read of the same file. Every run checks that it found the frames
// the first run found.
#include <benchmark/benchmark.h>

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
std::string g_dir;
std::string g_ts;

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

void BM_Analyzer(benchmark::State& state, std::string file, int type, size_t piece)
{
    const std::vector<uint8_t> bytes = Load(g_dir + "/" + file);
    if (bytes.empty()) {
        state.SkipWithError(("no input " + file).c_str());
        return;
    }
    const CountSink want = Cut(type, bytes, 1 << 20);
    for (auto _ : state) {
        const CountSink got = Cut(type, bytes, piece);
        if (got.frames != want.frames || got.bytes != want.bytes) {
            state.SkipWithError("frames differ from the 1 MiB run");
            return;
        }
        benchmark::DoNotOptimize(got.frames);
    }
    state.counters["frames"] = static_cast<double>(want.frames);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes.size()) / 1048576.0,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The transport stream analyzer on a file read from disk in 1 MiB blocks.
void BM_TsFile(benchmark::State& state, bool parse)
{
    int64_t first = -1;
    int64_t total = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(g_ts.c_str(), "rb");
        if (!f) {
            state.SkipWithError("cannot open --ts");
            return;
        }
        std::vector<uint8_t> block(1 << 20);
        std::unique_ptr<IStreamAnalzyer> a(CParserCreator::CreateStreamAnalyzer(12));
        CLogicData data;
        data.Init(0);
        CountSink sink;
        uint64_t sum = 0;
        size_t n;
        total = 0;
        while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
            total += static_cast<int64_t>(n);
            if (parse) {
                data.SetInputData(block.data(), static_cast<int>(n));
                a->ParseData(&data, &sink);
            } else {
                for (size_t k = 0; k < n; k += 4096) sum += block[k];
            }
        }
        std::fclose(f);
        if (parse) {
            a->FlushData(&data, &sink);
            if (first < 0) first = sink.frames;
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

struct Input {
    const char* name;
    const char* file;
    int type;
};
const Input kInputs[] = {
    {"ts_h264_aac", "a.ts", 12}, {"ps_mpeg2_mp2", "a.vob", 7},  {"h264", "a.264", 22}, {"h265", "a.265", 23},
    {"mpeg2", "a.m2v", 25},      {"mpeg4", "a.m4v", 21},       {"h263", "a.h263", 29}, {"avi", "a.avi", 14},
    {"wav", "a.wav", 17},        {"flv_h264_aac", "a.flv", 18},
};
} // namespace

int main(int argc, char** argv)
{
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
                benchmark::RegisterBenchmark(name.c_str(), [in, piece](benchmark::State& s) {
                    BM_Analyzer(s, in.file, in.type, piece);
                })->Unit(benchmark::kMillisecond);
            }
        }
    }
    if (!g_ts.empty()) {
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
