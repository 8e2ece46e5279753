// Cost of starting a child and throughput of draining its output, on a pipe and on a
// pseudo-terminal.
#include "platform/ProcessRunner.h"

#include <benchmark/benchmark.h>

using namespace vqr::platform;

static void BM_StartAndReap(benchmark::State& state)
{
    ProcessRunner runner;
    ProcessOptions o;
    o.argv = {"/bin/true"};
    o.pseudoTerminal = state.range(0) != 0;
    for (auto _ : state) {
        auto r = runner.run(o);
        if (!r.ok()) state.SkipWithError(r.error.c_str());
    }
}
BENCHMARK(BM_StartAndReap)->Arg(0)->Arg(1)->ArgName("terminal")->Unit(benchmark::kMicrosecond);

static void BM_DrainOutput(benchmark::State& state)
{
    const long bytes = state.range(1) << 20;
    ProcessRunner runner;
    ProcessOptions o;
    o.argv = {"/usr/bin/head", "-c", std::to_string(bytes), "/dev/zero"};
    o.pseudoTerminal = state.range(0) != 0;
    o.maxCapture = 0;   // measure the draining, not the copy into the result
    for (auto _ : state) {
        auto r = runner.run(o);
        if (!r.ok()) state.SkipWithError(r.error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_DrainOutput)->Args({0, 64})->Args({1, 64})->ArgNames({"terminal", "MB"})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
