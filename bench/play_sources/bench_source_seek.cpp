// Seeks by absolute time in the index of a one-hour 25 fps recording (key frame every 50
// frames), at random times: the cost of one seek.
#include "FileSource/CFrameQueue.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

// In UTC this second falls on 14 November 2023 at 22:13:20, which agrees with the date fields
// below; the hour ends before midnight.
constexpr uint32_t kT0 = 1700000000;
constexpr uint32_t kFrames = 25 * 3600;

klplay::CFrameQueue& Hour()
{
    // The 90000 entries are built once, on the first call, and shared by both benchmarks.
    static klplay::CFrameQueue* queue = [] {
        auto* q = new klplay::CFrameQueue();
        for (uint32_t n = 0; n < kFrames; ++n) {
            klplay::SF_INDEX_INFO e;
            std::memset(&e, 0, sizeof e);
            e.filePos = uint64_t(n) * 20000;
            e.nFrameNum = n;
            // Each frame lasts 40 ms, while absolute time counts whole seconds: frames 25 to 49
            // all carry kT0 + 1, with play times from 1000 to 1960 ms.
            e.nPlayTimeMs = n * 40;
            e.nAbsTime = kT0 + n / 25;
            e.stFrameInfo.nFrameType = 1;
            e.stFrameInfo.nFrameSubType = n % 50 == 0 ? 0 : 1;
            e.stFrameInfo.nFrameLen = 20000;
            e.stFrameInfo.nYear = 2023;
            e.stFrameInfo.nMonth = 11;
            e.stFrameInfo.nDay = 14;
            q->PushBack(e);
        }
        return q;
    }();
    return *queue;
}

void BM_SeekByAbsTime(benchmark::State& state)
{
    klplay::CFrameQueue& q = Hour();
    // A fixed seed repeats the same targets in every run.
    std::mt19937 rng(1);
    for (auto _ : state) {
        // The offsets run from 0 to 3599, and the index has 25 frames for each of those seconds.
        benchmark::DoNotOptimize(q.Seek(kT0 + rng() % 3600, klplay::CFrameQueue::kByAbsTime));
    }
}
BENCHMARK(BM_SeekByAbsTime)->Unit(benchmark::kMicrosecond);

void BM_SeekByPlayTime(benchmark::State& state)
{
    klplay::CFrameQueue& q = Hour();
    std::mt19937 rng(2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(q.Seek(rng() % (3600 * 1000), klplay::CFrameQueue::kByPlayTime));
    }
}
BENCHMARK(BM_SeekByPlayTime)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
